#include <QtTest>

#include <linux/input.h>

#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "ProcessProbe.h"
#include "SimulatedDevice.h"

// Inputs that arrive faster than they can be served: what they leave behind
// stays bounded.
class tst_Bursts : public QObject
{
    Q_OBJECT
private slots:
    void powerPressesInOneWrite();
    void frontLightDialogRequests();

private:
    // Under AddressSanitizer freed memory is held back (quarantined) to
    // catch late uses, so it would count as growth here; without the
    // quarantine the figures mean what they do without the sanitizer.
    static void withoutQuarantine(LauncherProcess& launcher)
    {
        const QString options = launcher.environment().value("ASAN_OPTIONS");
        if (!options.isEmpty())
            launcher.environment().insert("ASAN_OPTIONS", options + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    }
    static QString grewBy(qint64 growth, qint64 idle)
    {
        return QString("grew by %1 KiB above %2 KiB").arg(growth).arg(idle);
    }
};

// 400 presses read at once: 200 sleeps and 200 wakes in one pass of the
// event loop. Each sleep decodes a screen-sized picture and shows a
// full-screen window (a few MiB each); only the last may still exist.
void tst_Bursts::powerPressesInOneWrite()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.writeConfig("[General]\nsleep_timeout=0\n");
    QVERIFY(device.addPicture("night.png", QSize(1072, 1448)));
    device.writeScript("suspend.sh", "exit 0\n");
    LauncherProcess launcher(device);
    withoutQuarantine(launcher);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on("), launcher.logTail());
    QTest::qWait(200);
    const qint64 idle = ProcessProbe::residentKiB(launcher.pid());
    QVERIFY(idle > 0);
    QVERIFY(ProcessProbe::resetPeakResident(launcher.pid()));

    QByteArray burst;
    for (int i = 0; i < 400; ++i) {
        burst += KeyDeviceInput::keyRecords(EV_KEY, KEY_POWER, 1);
        burst += KeyDeviceInput::keyRecords(EV_KEY, KEY_POWER, 0);
    }
    QVERIFY(KeyDeviceInput(device).sendKeyRecords(burst));
    QVERIFY2(launcher.waitForLog("Resumed. battery: 87", 60000, 200), launcher.logTail());
    QVERIFY2(launcher.answersCommand(), launcher.logTail());

    // Stated bound: 32 MiB above idle (one picture and its window take
    // about 8 MiB here; 200 of them took over 1 GiB).
    const qint64 growth = ProcessProbe::peakResidentKiB(launcher.pid()) - idle;
    qInfo("%s", qPrintable(grewBy(growth, idle)));
    QVERIFY2(growth < 32 * 1024, qPrintable(grewBy(growth, idle)));
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

// 1,000 "fld" with a dialog open: each only logs, and the memory stays
// where it was once the dialog was open.
void tst_Bursts::frontLightDialogRequests()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess launcher(device);
    withoutQuarantine(launcher);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on("), launcher.logTail());
    QVERIFY(launcher.sendCommand("fld\n"));
    QVERIFY2(launcher.commandShows("fld\n", "Front light dialog already open"), launcher.logTail());
    QTest::qWait(200);
    const qint64 open = ProcessProbe::residentKiB(launcher.pid());
    QVERIFY(open > 0);
    QVERIFY(ProcessProbe::resetPeakResident(launcher.pid()));

    // One after another, each sent again until it has been served: the
    // protocol drops a command whose writer comes while the reader still
    // holds the previous opening.
    const QByteArray refused = "Front light dialog already open";
    QFile log(device.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    log.seek(log.size());
    QByteArray unseen;
    for (int i = 0; i < 1000; ++i) {
        QVERIFY(launcher.sendCommand("fld\n"));
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            unseen += log.readAll();
            const int at = unseen.indexOf(refused);
            if (at >= 0) {
                unseen.remove(0, at + refused.size());
                break;
            }
            QThread::usleep(500);
            if (waited.elapsed() > 200) {
                QVERIFY(launcher.sendCommand("fld\n"));
                waited.restart();
            }
        }
    }
    QVERIFY2(launcher.answersCommand(), launcher.logTail());

    // Stated bound: 16 MiB (a second dialog alone is about 1 MiB, 10,000
    // stacked ones took 681 MiB; here it grows by a few KiB, under
    // AddressSanitizer by about 5 MiB of its own bookkeeping).
    const qint64 growth = ProcessProbe::peakResidentKiB(launcher.pid()) - open;
    qInfo("%s", qPrintable(grewBy(growth, open)));
    QVERIFY2(growth < 16 * 1024, qPrintable(grewBy(growth, open)));
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

QTEST_GUILESS_MAIN(tst_Bursts)
#include "tst_bursts.moc"
