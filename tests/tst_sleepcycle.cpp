/*
 * Two scenarios start the launcher on a fresh simulated device, press its power button and judge
 * it by its log, its light and its process memory. One checks that sleep and wake run in order and
 * bring the light back, the other that a huge sleep picture raises resident memory only within a
 * bound. The configuration, light state and suspend script have to be in place before the launcher
 * starts. After that, each key press waits for the log line that shows the state it is meant for.
 */
#include <QtTest>

#include "KeyDeviceInput.h"
#include "LargePng.h"
#include "LauncherProcess.h"
#include "ProcessProbe.h"
#include "SimulatedDevice.h"

// A whole sleep cycle of the real program on a simulated device, driven
// through the key device pipe.
class tst_SleepCycle : public QObject
{
    Q_OBJECT
private slots:
    void powerButtonSleepsAndWakes();
    void hugePictureDoesNotExhaustMemory();

private:
    static void prepare(SimulatedDevice& device);
};

void tst_SleepCycle::prepare(SimulatedDevice& device)
{
    // Light on at start, no inactivity timer, a script that leaves a trace.
    device.writeConfig("[General]\nfrontlight_on=1\nsleep_timeout=0\n");
    // Off but at 12, so a lit device later proves the launcher switched it on, and 12 after waking
    // proves the level was kept.
    device.setLight(false, 12);
    device.writeScript("suspend.sh", "echo $$ >> '" + QFile::encodeName(device.path()) + "/suspended'\n");
}

void tst_SleepCycle::powerButtonSleepsAndWakes()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    prepare(device);
    QVERIFY(device.addPicture("night.png", QSize(60, 80)));
    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on( 1 )"), device.readLog().constData());
    QTRY_VERIFY(device.lightOn());

    QVERIFY(KeyDeviceInput(device).pressPower());
    // The second press has to wait for Resuming: while still Suspending it would cancel the sleep
    // instead of ending it.
    QVERIFY2(launcher.waitForLog("Change state: Suspending -> Resume -> Resuming"), device.readLog().constData());
    QVERIFY(!device.lightOn());
    QVERIFY(QFile::exists(device.path() + "/suspended"));

    QVERIFY(KeyDeviceInput(device).pressPower());
    QVERIFY2(launcher.waitForLog("Resumed. battery: 87"), device.readLog().constData());
    QTRY_VERIFY(device.lightOn());
    QCOMPARE(device.lightBrightness(), 12);

    const QStringList expected { "Change state: Active -> PowerBtn -> Suspending",
                                 "front_light_set_on( 0 )",
                                 "Screensaver image: night.png",
                                 "Suspending...reason: PowerBtn, battery: 87",
                                 "Change state: Suspending -> Resume -> Resuming",
                                 "Change state: Resuming -> PowerBtn -> Active",
                                 "Resumed. battery: 87",
                                 "front_light_set_on( 1 )" };
    // Start-up already logged this line once, so the wait is for the second occurrence.
    QVERIFY(launcher.waitForLog("front_light_set_on( 1 )", 10000, 2));
    const QStringList messages = device.logMessages();
    int at = messages.indexOf(expected.first());
    for (const QString& line : expected) {
        // Searching on from the previous match allows other messages in between, but keeps the
        // start-up "front_light_set_on( 1 )" from standing in for the one after waking.
        at = messages.indexOf(line, at);
        QVERIFY2(at >= 0, qPrintable("missing or out of order: " + line + "\n" + messages.join('\n')));
    }
    QCOMPARE(launcher.countLog("Suspending...reason:"), 1);
    QVERIFY(launcher.isRunning());
}

void tst_SleepCycle::hugePictureDoesNotExhaustMemory()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    prepare(device);
    // About 7 MB of file for 1.2 GB of pixels.
    QVERIFY(writeLargeGreyPng(device.sleepPath() + "/huge.png", QSize(20000, 20000), 0x80));
    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on( 1 )"), device.readLog().constData());
    QTest::qWait(200);

    const qint64 idle = ProcessProbe::residentKiB(launcher.pid());
    QVERIFY(idle > 0);
    // Without the reset, a peak reached during start-up would count as growth.
    QVERIFY(ProcessProbe::resetPeakResident(launcher.pid()));
    QVERIFY(KeyDeviceInput(device).pressPower());
    QVERIFY2(launcher.waitForLog("Suspending...reason: PowerBtn, battery: 87", 30000), device.readLog().constData());
    QVERIFY(launcher.isRunning());
    const qint64 growth = ProcessProbe::peakResidentKiB(launcher.pid()) - idle;
    // 400 million pixels at even one byte each would take about 390,000 KiB, far over the 49,152
    // allowed, so a full decode in memory fails here.
    QVERIFY2(growth < 48 * 1024, qPrintable(QString("grew by %1 KiB above %2 KiB").arg(growth).arg(idle)));
    QCOMPARE(launcher.countLog("Screensaver image: huge.png"), 1);

    // And it still wakes.
    QVERIFY(launcher.waitForLog("Change state: Suspending -> Resume -> Resuming"));
    QVERIFY(KeyDeviceInput(device).pressPower());
    QVERIFY2(launcher.waitForLog("Resumed. battery: 87"), device.readLog().constData());
    QVERIFY(launcher.isRunning());
}

QTEST_GUILESS_MAIN(tst_SleepCycle)
#include "tst_sleepcycle.moc"
