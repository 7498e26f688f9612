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
    void foundAmongInputDevices_data();
    void foundAmongInputDevices();
    void devicesComeAndGo();
};

struct InputDevice {
    QString name;
    QList<int> keys;
    QList<int> switches;
    bool touch;
    bool read;   // whether the launcher reads it
};
Q_DECLARE_METATYPE(QList<InputDevice>)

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

void tst_LauncherDeviceKeys::foundAmongInputDevices_data()
{
    QTest::addColumn<QList<InputDevice>>("devices");
    QTest::newRow("a reader's devices") << QList<InputDevice>{
        { "event0", { KEY_A, KEY_HOME, KEY_PAGEUP }, {}, false, true },
        { "event1", { KEY_POWER }, {}, false, true },
        { "event2", {}, { SW_LID }, false, true },
        { "event3", { BTN_TOUCH }, {}, true, false },
        { "event6", { KEY_LIGHTS_TOGGLE }, {}, false, true },
    };
    // On devices with pointer axes only the three codes decide: the power
    // key among keys in higher words of the bitmap, the light key in its
    // own, the cover; a touch screen with only their neighbours is none.
    QTest::newRow("the three codes beside and above others") << QList<InputDevice>{
        { "event4", { KEY_POWER, KEY_SLEEP, BTN_TRIGGER_HAPPY40 }, {}, true, true },
        { "event7", { BTN_TOUCH, KEY_LIGHTS_TOGGLE }, {}, true, true },
        { "event8", { BTN_TOUCH }, { SW_TABLET_MODE, SW_LID }, true, true },
        { "event5", { KEY_VOLUMEUP, KEY_KPEQUAL, KEY_LIGHTS_TOGGLE - 1, KEY_LIGHTS_TOGGLE + 1 },
          { SW_TABLET_MODE }, true, false },
    };
    QTest::newRow("a switch only, not the cover") << QList<InputDevice>{
        { "event9", {}, { SW_TABLET_MODE }, false, false },
    };
}

// Without HEARTH_KEYS the launcher asks every input device what it reports
// (EVIOCGBIT, answered by the simulated devices) and reads the key devices.
void tst_LauncherDeviceKeys::foundAmongInputDevices()
{
    QFETCH(QList<InputDevice>, devices);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    for (const InputDevice& d : devices)
        QVERIFY(device.addInputDevice(d.name, d.keys, d.switches, d.touch));
    LauncherProcess launcher(device);
    launcher.environment().remove("HEARTH_KEYS");
    launcher.useSimulatedInputDevices();
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on( 0 )"), launcher.logTail());

    for (const InputDevice& d : devices) {
        const QString path = device.inputDevicePath(d.name);
        if (d.read)
            QTRY_VERIFY2(isRead(path), qPrintable(d.name));
        QCOMPARE(launcher.countLog("Key device " + path + ": found"), d.read ? 1 : 0);
        QCOMPARE(isRead(path), d.read);
    }
    QVERIFY(launcher.exitsOnCommand());
}

// The input devices' folder is watched: a key device that appears after the
// start is read (its power key works), one that goes away is let go and
// logged; the folder itself may come later.
void tst_LauncherDeviceKeys::devicesComeAndGo()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.writeScript("suspend.sh", "exec sleep 30\n");
    device.writeConfig("[General]\nsleep_timeout=0\n");
    LauncherProcess launcher(device);
    launcher.environment().remove("HEARTH_KEYS");
    launcher.useSimulatedInputDevices();
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on( 0 )"), launcher.logTail());

    QVERIFY(device.addInputDevice("event2", { KEY_POWER }));
    QVERIFY(device.addInputDevice("event3", { BTN_TOUCH }, {}, true));
    const QString power = device.inputDevicePath("event2");
    QVERIFY2(launcher.waitForLog("Key device " + power + ": found"), launcher.logTail());
    QTRY_VERIFY(isRead(power));
    const QByteArray press = LauncherProcess::keyRecords(EV_KEY, KEY_POWER, 1)
        + LauncherProcess::keyRecords(EV_KEY, KEY_POWER, 0);
    QVERIFY(LauncherProcess::writeToPipe(power, press));
    QVERIFY2(launcher.waitForLog("Change state: Active -> PowerBtn -> Suspending"), launcher.logTail());
    QVERIFY(!isRead(device.inputDevicePath("event3")));

    QVERIFY(QFile::remove(power));
    QVERIFY2(launcher.waitForLog("Key device " + power + ": removed"), launcher.logTail());
    // A new node under the same name is another device, found again.
    QCOMPARE(::mkfifo(QFile::encodeName(power).constData(), 0600), 0);
    QVERIFY2(launcher.waitForLog("Key device " + power + ": found", 10000, 2), launcher.logTail());
    QTRY_VERIFY(isRead(power));
    QCOMPARE(launcher.countLog("Key device " + power + ": removed"), 1);
    QVERIFY(launcher.exitsOnCommand());
}

QTEST_GUILESS_MAIN(tst_LauncherDeviceKeys)
#include "tst_launcher_devicekeys.moc"
