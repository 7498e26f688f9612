#include <QtTest>

#include "LauncherProcess.h"
#include "SimulatedDevice.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

// Hardware keys written to the key device of a running launcher, and the
// front light's hand-over at exit.
class tst_LauncherDeviceKeys : public QObject
{
    Q_OBJECT
private slots:
    void powerButton();
    void lightKeyToggles();
    void exitWithLightOnRunsTheToolOnce();
    void coverReadOnEveryOpen_data();
    void coverReadOnEveryOpen();
};

namespace {

// Whether anything reads the named pipe of a key device.
bool isRead(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

} // namespace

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

void tst_LauncherDeviceKeys::coverReadOnEveryOpen_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("closed at start") << "start";
    QTest::newRow("closed while an application held the keys (c-, c+)") << "control";
    QTest::newRow("closed while the device was away") << "remade";
}

// The cover's position is asked of the device on every open: a cover that
// closed while nobody read the device puts the reader to sleep as soon as
// the device is read again, with no record ever sent. (The simulated device
// answers EVIOCGSW as the kernel does; nothing is written to its pipe.)
void tst_LauncherDeviceKeys::coverReadOnEveryOpen()
{
    QFETCH(QString, when);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    QVERIFY(device.addInputDevice("event0", { KEY_POWER }, { SW_LID }));
    const QString path = device.inputDevicePath("event0");
    device.setSwitches("event0", when == "start" ? QList<int>{ SW_LID } : QList<int>());
    device.writeApplications("Holder=holder.sh\n");
    device.writeScript("holder.sh", "echo holding\nexec sleep 60\n");
    device.writeScript("suspend.sh", "exec sleep 30\n");
    device.writeConfig(when == "control" ? "[General]\nsleep_timeout=0\nautorun=Holder\n"
                                         : "[General]\nsleep_timeout=0\n");
    LauncherProcess launcher(device);
    launcher.environment().insert("HEARTH_KEYS", path);
    launcher.useSimulatedInputDevices();
    QVERIFY(launcher.start());
    const QString asleep = "Change state: Active -> SleepCoverPressed -> Suspending";

    if (when == "control") {
        QVERIFY2(launcher.waitForLog("process >> holding"), launcher.logTail());
        QTRY_VERIFY_WITH_TIMEOUT(isRead(path), 10000);
        QVERIFY(launcher.sendCommand("c-\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!isRead(path), 10000);
        device.setSwitches("event0", { SW_LID });
        QTest::qWait(200);
        QCOMPARE(launcher.countLog(asleep), 0);
        QVERIFY(launcher.sendCommand("c+\n"));
    } else if (when == "remade") {
        QTRY_VERIFY_WITH_TIMEOUT(isRead(path), 10000);
        QVERIFY(QFile::remove(path));
        QVERIFY2(launcher.waitForLog("Key device " + path + ": No such file or directory"), launcher.logTail());
        device.setSwitches("event0", { SW_LID });
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QVERIFY2(launcher.waitForLog("Key device " + path + ": back"), launcher.logTail());
    }
    QVERIFY2(launcher.waitForLog(asleep), launcher.logTail());
    QCOMPARE(launcher.countLog(asleep), 1);
    QVERIFY(launcher.exitsOnCommand());
}

QTEST_GUILESS_MAIN(tst_LauncherDeviceKeys)
#include "tst_launcher_devicekeys.moc"
