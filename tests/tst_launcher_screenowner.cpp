#include <QtTest>

#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "ProcessProbe.h"
#include "SimulatedDevice.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

// Who owns the screen, seen from the key device: the launcher until a child
// starts and again once it has ended, whatever way it ends. Keys no filter
// swallows reach the launcher's window as the keys they are, only while it
// owns the screen.
class tst_LauncherScreenOwner : public QObject
{
    Q_OBJECT
private slots:
    void closeKeys_data();
    void closeKeys();
    void downThenSelectStartsTheSecond_data();
    void downThenSelectStartsTheSecond();
    void powerReachesNoWindowPageKeyReachesTheDialog_data();
    void powerReachesNoWindowPageKeyReachesTheDialog();
    void controlOffEndsWithTheChild();
    void keyDeviceMadeAgainWorksAgain();
    void coverClosedWhileKeysClosedSleepsOnControlOn();
};

namespace {

bool pressAndRelease(const SimulatedDevice& device, int code)
{
    const KeyDeviceInput keys(device);
    return keys.sendKey(EV_KEY, code, 1) && keys.sendKey(EV_KEY, code, 0);
}

// Whether anything reads the key device pipe: nobody does once "c-" has
// let go of the devices.
bool keysRead(const SimulatedDevice& device)
{
    const int fd = ::open(QFile::encodeName(device.keysPath()).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// Keys are handled in order: once the light key has been, so has every key
// before it.
bool keysHandled(const LauncherProcess& launcher, const SimulatedDevice& device)
{
    const int before = launcher.countLog("Light button");
    return KeyDeviceInput(device).pressLightKey() && launcher.waitForLog("Light button", 10000, before + 1);
}

void prepare(SimulatedDevice& device, bool withChild)
{
    device.writeApplications("First=first.sh\nSecond=second.sh\n");
    device.writeScript("first.sh", "echo first started\nexec sleep 60\n");
    device.writeScript("second.sh", "echo second started\nexec sleep 60\n");
    device.writeScript("suspend.sh", "exec sleep 30\n");
    device.writeConfig(withChild ? "[General]\nsleep_timeout=0\nautorun=First\n" : "[General]\nsleep_timeout=0\n");
}

} // namespace

void tst_LauncherScreenOwner::closeKeys_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("withChild");
    for (const auto& key : { std::make_pair(KEY_ESC, "Escape"), std::make_pair(KEY_HOME, "Home"),
                             std::make_pair(KEY_BACK, "Back") }) {
        QTest::newRow(QByteArray(key.second) + ", launcher owns the screen") << int(key.first) << false;
        QTest::newRow(QByteArray(key.second) + ", a child owns it") << int(key.first) << true;
    }
}

void tst_LauncherScreenOwner::closeKeys()
{
    QFETCH(int, code);
    QFETCH(bool, withChild);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    prepare(device, withChild);
    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog(withChild ? "process >> first started" : "Added: Second"), launcher.logTail());
    QVERIFY2(keysHandled(launcher, device), launcher.logTail());

    QVERIFY(pressAndRelease(device, code));
    if (!withChild) {
        QVERIFY2(launcher.waitForExit(), launcher.logTail());
        QCOMPARE(launcher.exitCode(), 0);
        return;
    }
    // The key was the child's: the launcher and its child go on.
    QVERIFY2(keysHandled(launcher, device), launcher.logTail());
    QVERIFY(launcher.isRunning());
    QVERIFY2(launcher.sendCommand("n+\n"), launcher.logTail());
    QCOMPARE(launcher.countLog("Executing:"), 1);
    QVERIFY(launcher.exitsOnCommand());
}

void tst_LauncherScreenOwner::downThenSelectStartsTheSecond_data()
{
    QTest::addColumn<int>("centreKey");
    QTest::newRow("Select") << int(KEY_SELECT);
    QTest::newRow("Enter") << int(KEY_ENTER);
    QTest::newRow("keypad Enter") << int(KEY_KPENTER);
}

void tst_LauncherScreenOwner::downThenSelectStartsTheSecond()
{
    QFETCH(int, centreKey);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    prepare(device, false);
    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("Added: Second"), launcher.logTail());
    QVERIFY2(keysHandled(launcher, device), launcher.logTail());

    // The first application has the focus at start.
    QVERIFY(pressAndRelease(device, KEY_DOWN));
    QVERIFY(pressAndRelease(device, centreKey));
    QVERIFY2(launcher.waitForLog("process >> second started"), launcher.logTail());
    QCOMPARE(launcher.countLog("process >> first started"), 0);
    // Keys go to the child now, not to the launcher (the close keys above
    // show it; the list page is not shown while a child runs). Once the
    // child has ended the keys are the list page's again, its focus where
    // it was: on the second application.
    QVERIFY(pressAndRelease(device, KEY_UP));
    QVERIFY(pressAndRelease(device, KEY_ENTER));
    QVERIFY2(keysHandled(launcher, device), launcher.logTail());
    QCOMPARE(launcher.countLog("Executing:"), 1);
    QVERIFY(launcher.isRunning());
    QCOMPARE(launcher.countLog("process >> second started"), 1);
    ProcessProbe::killLiveDescendants(launcher.pid());
    QVERIFY2(launcher.waitForLog("second.sh killed by signal 9"), launcher.logTail());
    QVERIFY2(keysHandled(launcher, device), launcher.logTail());
    QVERIFY(pressAndRelease(device, centreKey));
    QVERIFY2(launcher.waitForLog("process >> second started", 10000, 2), launcher.logTail());
    QCOMPARE(launcher.countLog("process >> first started"), 0);
    QVERIFY(launcher.exitsOnCommand());
}

void tst_LauncherScreenOwner::powerReachesNoWindowPageKeyReachesTheDialog_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("dialogCloses");
    QTest::newRow("power: sleep and wake") << int(KEY_POWER) << false;
    QTest::newRow("page forward") << int(KEY_NEXT) << true;
    QTest::newRow("page back") << int(KEY_PREVIOUS) << true;
}

void tst_LauncherScreenOwner::powerReachesNoWindowPageKeyReachesTheDialog()
{
    QFETCH(int, code);
    QFETCH(bool, dialogCloses);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    prepare(device, false);
    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("Added: Second"), launcher.logTail());
    QVERIFY2(keysHandled(launcher, device), launcher.logTail());
    QVERIFY(launcher.sendCommand("fld\n"));
    QVERIFY2(launcher.commandShows("fld\n", "Front light dialog already open"), launcher.logTail());

    if (code == KEY_POWER) {
        // The press that sleeps, and the one that wakes: the second one's
        // release comes while the dialog is on the screen again.
        QVERIFY(KeyDeviceInput(device).pressPower());
        QVERIFY2(launcher.waitForLog("Suspending...reason: PowerBtn"), launcher.logTail());
        QVERIFY(KeyDeviceInput(device).pressPower());
        QVERIFY2(launcher.waitForLog("Change state: Suspending -> PowerBtn -> Active"), launcher.logTail());
    } else {
        QVERIFY(pressAndRelease(device, code));
    }
    QVERIFY2(keysHandled(launcher, device), launcher.logTail());

    // The front light dialog closes on the release of any key it gets. With
    // it closed, Down and Select start the second application; with it
    // still open, Down closes it and Select starts the first.
    QVERIFY(pressAndRelease(device, KEY_DOWN));
    QVERIFY(pressAndRelease(device, KEY_SELECT));
    const QString started = dialogCloses ? "process >> second started" : "process >> first started";
    const QString notStarted = dialogCloses ? "process >> first started" : "process >> second started";
    QVERIFY2(launcher.waitForLog(started), launcher.logTail());
    QCOMPARE(launcher.countLog(notStarted), 0);
    QCOMPARE(launcher.countLog("Executing:"), 1);
    QVERIFY(launcher.exitsOnCommand());
}

void tst_LauncherScreenOwner::controlOffEndsWithTheChild()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    // A child that takes the devices and then crashes without giving them back.
    device.writeApplications("Crasher=crasher.sh\n");
    device.writeScript("crasher.sh", "echo c- > \"$NORTHQUILL_FIFO\"\necho crashing\nkill -SEGV $$\n");
    device.writeScript("suspend.sh", "exec sleep 30\n");
    device.writeConfig("[General]\nsleep_timeout=0\nautorun=Crasher\n");
    LauncherProcess launcher(device);
    const KeyDeviceInput keys(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("process >> crashing"), launcher.logTail());

    // Light, power and cover work at once: the child's "c-" ended with it.
    // (Keys written while "c-" still held are lost with the closed device,
    // as on a reader; the light key is pressed until it is heard.)
    const int toggles = launcher.countLog("Light button");
    QElapsedTimer timer;
    timer.start();
    while (launcher.countLog("Light button") == toggles && timer.elapsed() < 10000) {
        QVERIFY(keys.pressLightKey());
        launcher.waitForLog("Light button", 500, toggles + 1);
    }
    QVERIFY2(launcher.countLog("Light button") > toggles, launcher.logTail());
    // Each step waits for the very event it asserts before the next one is
    // sent: the power press is in only once the launcher has gone to sleep
    // on it, the cover has woken it only once the state says so.
    QVERIFY(keys.pressPower());
    QVERIFY2(launcher.waitForLog("Change state: Active -> PowerBtn -> Suspending"), launcher.logTail());
    QVERIFY2(launcher.waitForLog("Suspending...reason: PowerBtn"), launcher.logTail());
    QVERIFY(keys.closeCover());
    QVERIFY2(launcher.waitForLog("Sleep cover button pressed"), launcher.logTail());
    QVERIFY(keys.openCover());
    QVERIFY2(launcher.waitForLog("Sleep cover button released"), launcher.logTail());
    QVERIFY2(launcher.waitForLog("-> SleepCoverReleased -> Active"), launcher.logTail());
    QVERIFY(launcher.exitsOnCommand());
}

void tst_LauncherScreenOwner::keyDeviceMadeAgainWorksAgain()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    prepare(device, false);
    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.answersKey(), launcher.logTail());
    const QString name = "Key device " + device.keysPath();

    for (int round = 1; round <= 2; ++round) {
        QVERIFY(QFile::remove(device.keysPath()));
        QVERIFY2(launcher.waitForLog(name + ": No such file or directory", 10000, round), launcher.logTail());
        QCOMPARE(::mkfifo(QFile::encodeName(device.keysPath()).constData(), 0600), 0);
        QVERIFY2(launcher.waitForLog(name + ": back", 10000, round), launcher.logTail());
        QVERIFY(KeyDeviceInput(device).pressPower());
        QVERIFY2(launcher.waitForLog("Power button", 10000, 2 * round - 1), launcher.logTail());
        QVERIFY(KeyDeviceInput(device).pressPower());
        QVERIFY2(launcher.waitForLog("Power button", 10000, 2 * round), launcher.logTail());
    }
    // Lost, then back, in that order, once each time.
    const QStringList log = device.logMessages();
    QCOMPARE(log.filter(name + ": No such file").size(), 2);
    QCOMPARE(log.filter(name + ": back").size(), 2);
    QVERIFY(log.indexOf(QRegularExpression(".*: No such file.*")) < log.indexOf(QRegularExpression(".*: back$")));
    QVERIFY(launcher.exitsOnCommand());
}

void tst_LauncherScreenOwner::coverClosedWhileKeysClosedSleepsOnControlOn()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    prepare(device, true);
    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("process >> first started"), launcher.logTail());
    QVERIFY2(launcher.answersKey(), launcher.logTail());

    QVERIFY(launcher.sendCommand("c-\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!keysRead(device), 10000);
    // The cover closes while nobody reads the device. A named pipe keeps
    // the record while someone holds it open (a real device is asked for
    // the switch's position when it is opened again).
    const int holder = ::open(QFile::encodeName(device.keysPath()).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(holder >= 0);
    input_event records[2] = {};
    records[0].type = EV_SW;
    records[0].code = SW_LID;
    records[0].value = 1;
    records[1].type = EV_SYN;
    QCOMPARE(::write(holder, records, sizeof records), ssize_t(sizeof records));
    QTest::qWait(200);
    QCOMPARE(launcher.countLog("Sleep cover button pressed"), 0);

    QVERIFY(launcher.sendCommand("c+\n"));
    QVERIFY2(launcher.waitForLog("Change state: Active -> SleepCoverPressed -> Suspending"), launcher.logTail());
    ::close(holder);
    QVERIFY(launcher.exitsOnCommand());
}

QTEST_GUILESS_MAIN(tst_LauncherScreenOwner)
#include "tst_launcher_screenowner.moc"
