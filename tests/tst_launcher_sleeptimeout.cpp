#include <QtTest>

#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "SimulatedDevice.h"

// A stored sleep timeout too large for the milliseconds to fit an int.
class tst_LauncherSleepTimeout : public QObject
{
    Q_OBJECT
private slots:
    void overflowingTimeoutDoesNotSleepAtOnce();
};

void tst_LauncherSleepTimeout::overflowingTimeoutDoesNotSleepAtOnce()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    // 122048654 minutes in milliseconds, wrapped to 32 bits, are 320 ms.
    device.writeConfig("[General]\nsleep_timeout=122048654\n");
    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY(launcher.waitForLog("Sleep timeout: 122048654"));
    QTest::qWait(1000);
    // Still awake: the first change of state is the one the button causes.
    QVERIFY(KeyDeviceInput(device).pressPower());
    QVERIFY2(launcher.waitForLog("Change state: "), device.readLog().constData());
    const QStringList changes = device.logMessages().filter("Change state: ");
    QCOMPARE(changes.first(), QString("Change state: Active -> PowerBtn -> Suspending"));
}

QTEST_GUILESS_MAIN(tst_LauncherSleepTimeout)
#include "tst_launcher_sleeptimeout.moc"
