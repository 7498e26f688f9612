#include <QtTest>

#include "LauncherProcess.h"
#include "SimulatedDevice.h"

#include <linux/input.h>

// Hardware keys written to the key device of a running launcher, and the
// front light's hand-over at exit.
class tst_LauncherDeviceKeys : public QObject
{
    Q_OBJECT
private slots:
    void powerButton();
    void lightKeyToggles();
    void exitWithLightOnRunsTheToolOnce();
};

void tst_LauncherDeviceKeys::powerButton()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY(launcher.waitForLog("Sleep timeout: "));
    // The press alone is swallowed silently; the release counts.
    QVERIFY(launcher.sendKey(EV_KEY, KEY_POWER, 1));
    QVERIFY(launcher.sendKey(EV_KEY, KEY_POWER, 0));
    QVERIFY2(launcher.waitForLog("Power button"), device.readLog().constData());
    QCOMPARE(launcher.countLog("Power button"), 1);
}

void tst_LauncherDeviceKeys::lightKeyToggles()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    // Nothing stored: the light is switched off at start.
    QVERIFY(launcher.waitForLog("front_light_set_on( 0 )"));
    QVERIFY(!device.lightOn());

    QVERIFY(launcher.pressLightKey());
    QVERIFY2(launcher.waitForLog("front_light_set_on( 1 )"), device.readLog().constData());
    QVERIFY(device.lightOn());
    QVERIFY(launcher.pressLightKey());
    QVERIFY2(launcher.waitForLog("front_light_set_on( 0 )", 10000, 2), device.readLog().constData());
    QVERIFY(!device.lightOn());
    QCOMPARE(launcher.countLog("Light button"), 2);
}

void tst_LauncherDeviceKeys::exitWithLightOnRunsTheToolOnce()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.setLight(false, 12);
    device.writeConfig("[General]\nfrontlight_on=1\n");
    const QString record = device.path() + "/property-tool.record";

    LauncherProcess launcher(device, LauncherProcess::testToolBinary());
    launcher.environment().insert("PROPERTY_TOOL_RECORD", record);
    QVERIFY(launcher.start());
    QVERIFY(launcher.waitForLog("front_light_set_on( 1 )"));
    QVERIFY(device.lightOn());

    QVERIFY(launcher.sendCommand("exit\n"));
    QVERIFY2(launcher.waitForExit(), device.readLog().constData());
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);

    QFile f(record);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(f.readAll()),
             QString("%1 flIntensity 12\n").arg(LAUNCHER_POWER_SERVICE));
    QSettings stored(device.configPath(), QSettings::IniFormat);
    QCOMPARE(stored.value("frontlight_on").toInt(), 1);
}

QTEST_GUILESS_MAIN(tst_LauncherDeviceKeys)
#include "tst_launcher_devicekeys.moc"
