#include <QtTest>

#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "SimulatedDevice.h"

// What "frontlight_on" holds after "exit": the light as the user left it,
// also when the exit comes while the device sleeps and the sleep has
// switched the light off (a shutdown while asleep is the usual case).
class tst_FrontLightAtExit : public QObject
{
    Q_OBJECT
private slots:
    void storedLight_data();
    void storedLight();
};

void tst_FrontLightAtExit::storedLight_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("lightOn");
    for (const char* way : { "awake", "power button", "cover", "suspend" }) {
        for (bool on : { true, false })
            QTest::newRow(qPrintable(QString("%1, light %2").arg(way, on ? "on" : "off"))) << QString(way) << on;
    }
}

void tst_FrontLightAtExit::storedLight()
{
    QFETCH(QString, way);
    QFETCH(bool, lightOn);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.writeConfig(QByteArray("[General]\nsleep_timeout=0\nfrontlight_on=") + (lightOn ? "1" : "0") + "\n");
    device.writeScript("suspend.sh", "exit 0\n");
    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog(QString("front_light_set_on( %1 )").arg(lightOn ? 1 : 0)), launcher.logTail());
    QTRY_COMPARE(device.lightOn(), lightOn);

    if (way == "power button")
        QVERIFY(KeyDeviceInput(device).pressPower());
    else if (way == "cover")
        QVERIFY(KeyDeviceInput(device).closeCover());
    else if (way == "suspend")
        QVERIFY(launcher.sendCommand("suspend\n"));
    if (way != "awake") {
        // Asleep, the script has ended: the light is off for the sleep.
        QVERIFY2(launcher.waitForLog("Change state: Suspending -> Resume -> Resuming"), launcher.logTail());
        QVERIFY(!device.lightOn());
    }
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());

    QSettings stored(device.configPath(), QSettings::IniFormat);
    QCOMPARE(stored.value("frontlight_on").toString(), QString(lightOn ? "1" : "0"));
    QCOMPARE(stored.value("sleep_timeout").toString(), QString("0"));
}

QTEST_GUILESS_MAIN(tst_FrontLightAtExit)
#include "tst_frontlightatexit.moc"
