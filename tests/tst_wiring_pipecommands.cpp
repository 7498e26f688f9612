#include <QtTest>

#include <signal.h>
#include <unistd.h>

#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "ScriptText.h"
#include "SimulatedDevice.h"

// Every command of the command pipe, written into the real pipe of the real
// program, against what a user of the reader sees afterwards: the light's
// level and state in sysfs, the key device held or let go, the child told of
// sleep, the device asleep, the program ended. Words that are not commands
// must change nothing of that.
//
// Each run has a child application running (started by "autorun"): it
// records the signals it gets, and sends the commands a child sends on the
// device ("c-", "c+", "n+") itself, on the test's request.
class tst_WiringPipeCommands : public QObject
{
    Q_OBJECT
private slots:
    void commandEffect_data();
    void commandEffect();
    void quitStopsOnlyTheReader();
    void exitClosesTheWindow();
    void suspendPutsToSleep();

private:
    struct Run;
};

namespace {

using ScriptText::readFile;

const int StartLevel = 12;

void writeFileAtomically(const QString& path, const QByteArray& content)
{
    QFile f(path + ".part");
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
    f.close();
    ::rename(QFile::encodeName(path + ".part").constData(), QFile::encodeName(path).constData());
}

} // namespace

// One launcher on a simulated reader: light on at level 12, no inactivity
// timer, a suspend script that leaves a trace and ends, and the child.
struct tst_WiringPipeCommands::Run
{
    SimulatedDevice device;
    LauncherProcess launcher;

    Run() : launcher(device) {}

    QString file(const QString& name) const { return device.path() + "/" + name; }

    bool start()
    {
        if (!device.isValid())
            return false;
        const QByteArray dir = QFile::encodeName(device.path());
        device.writeConfig("[General]\nfrontlight_on=1\nsleep_timeout=0\nautorun=Relay\n");
        device.setLight(false, StartLevel);
        device.writeScript("suspend.sh", "echo $$ >> '" + dir + "/suspended'\n");
        // Requests come as files: "send" holds a command for the pipe,
        // "ping" asks for a "pong" once every signal so far is recorded
        // (the shell runs its traps between two commands of the loop). It
        // gives up by itself after a while, should the test leave it behind.
        device.writeScript("relay.sh",
                           "d='" + dir + "'\n"
                           "trap 'echo USR1 >> \"$d/signals\"' USR1\n"
                           "trap 'echo USR2 >> \"$d/signals\"' USR2\n"
                           "echo $$ > \"$d/child.pid\"\n"
                           "i=0\n"
                           "while [ $i -lt 1500 ]; do\n"
                           "  if [ -f \"$d/send\" ]; then\n"
                           "    c=$(cat \"$d/send\"); rm -f \"$d/send\"\n"
                           "    printf '%s\\n' \"$c\" > \"$NORTHQUILL_FIFO\"\n"
                           "  fi\n"
                           "  if [ -f \"$d/ping\" ]; then rm -f \"$d/ping\"; touch \"$d/pong\"; fi\n"
                           "  sleep 0.02; i=$((i+1))\n"
                           "done\n");
        device.writeApplications("Relay=relay.sh\n");
        if (!launcher.start())
            return false;
        // Start-up is over once the pipe serves commands; the child then
        // runs and the key device is open.
        if (!launcher.waitForLog("front_light_set_on( 1 )"))
            return false;
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(file("child.pid")) || !keyDeviceOpen()) {
            if (timer.elapsed() > 10000)
                return false;
            QThread::msleep(10);
        }
        return true;
    }

    // Whether the launcher holds the key device pipe open.
    bool keyDeviceOpen() const
    {
        const QString fdDir = QString("/proc/%1/fd").arg(launcher.pid());
        const QStringList fds = QDir(fdDir).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& fd : fds)
            if (QFile::symLinkTarget(fdDir + "/" + fd) == device.keysPath())
                return true;
        return false;
    }

    // Has the child write one command into the pipe, as a child does on
    // the device; true once it has been written.
    bool childSends(const QByteArray& command)
    {
        writeFileAtomically(file("send"), command);
        QElapsedTimer timer;
        timer.start();
        while (QFile::exists(file("send")) || QFile::exists(file("send.part"))) {
            if (timer.elapsed() > 10000)
                return false;
            QThread::msleep(5);
        }
        // The child's write is done once its next request is taken.
        return childSettled();
    }

    // Waits until the child has recorded every signal sent so far.
    bool childSettled()
    {
        QFile::remove(file("pong"));
        writeFileAtomically(file("ping"), QByteArray());
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(file("pong"))) {
            if (timer.elapsed() > 10000)
                return false;
            QThread::msleep(5);
        }
        return true;
    }

    QByteArray childSignals() const { return readFile(file("signals")); }

    void stopChild() const
    {
        const pid_t pid = pid_t(readFile(file("child.pid")).trimmed().toInt());
        if (pid > 0)
            ::kill(pid, SIGTERM);
    }

    ~Run() { stopChild(); }
};

void tst_WiringPipeCommands::commandEffect_data()
{
    QTest::addColumn<QByteArray>("command");
    // "child": written by the running child, as on the device; else by
    // another process (the test).
    QTest::addColumn<bool>("byChild");
    // "c-" here: the child lets go of the devices first.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("lightOn");
    QTest::addColumn<bool>("keysOpen");
    // What the child has recorded after one sleep through the pipe.
    QTest::addColumn<QByteArray>("signalsOnSleep");

    const int same = StartLevel;
    QTest::newRow("fl+") << QByteArray("fl+\n") << false << QByteArray() << same + 1 << true << true << QByteArray();
    QTest::newRow("fl-") << QByteArray("fl-\n") << false << QByteArray() << same - 1 << true << true << QByteArray();
    QTest::newRow("flt") << QByteArray("flt\n") << false << QByteArray() << same << false << true << QByteArray();
    // Neither shows outside the program: the display-update flag and the
    // dialog are looked at by tst_wiring_pipewindow. Here: nothing else.
    QTest::newRow("dfu") << QByteArray("dfu\n") << false << QByteArray() << same << true << true << QByteArray();
    QTest::newRow("fld") << QByteArray("fld\n") << false << QByteArray() << same << true << true << QByteArray();
    QTest::newRow("c-") << QByteArray("c-") << true << QByteArray() << same << true << false << QByteArray();
    QTest::newRow("c+ after c-") << QByteArray("c+") << true << QByteArray("c-") << same << true << true << QByteArray();
    QTest::newRow("c+ alone") << QByteArray("c+") << true << QByteArray() << same << true << true << QByteArray();
    QTest::newRow("n+") << QByteArray("n+") << true << QByteArray() << same << true << true << QByteArray("USR1\n");

    // How a command may end: carriage return and line feed, or the
    // writer's close; only the first line of an opening counts.
    QTest::newRow("fl+ CR LF") << QByteArray("fl+\r\n") << false << QByteArray() << same + 1 << true << true << QByteArray();
    QTest::newRow("fl+ no line feed") << QByteArray("fl+") << false << QByteArray() << same + 1 << true << true << QByteArray();
    QTest::newRow("fl+ twice in one opening") << QByteArray("fl+\nfl+\n") << false << QByteArray()
                                              << same + 1 << true << true << QByteArray();
    QTest::newRow("fl- then fl+ in one opening") << QByteArray("fl-\nfl+\n") << false << QByteArray()
                                                 << same - 1 << true << true << QByteArray();

    // Not commands: nothing happens, and the reader goes on.
    for (const char* word : { "QUIT", "Fl+", "fl+ ", " fl+", "fl", "flx", "c", "n-", "N+", "suspend now", "exit!", "" }) {
        QTest::newRow(qPrintable(QString("not a command: \"%1\"").arg(word)))
            << QByteArray(word) + '\n' << false << QByteArray() << same << true << true << QByteArray();
    }
    QTest::newRow("not a command, from the child: \"c\"") << QByteArray("c") << true << QByteArray()
                                                          << same << true << true << QByteArray();
}

void tst_WiringPipeCommands::commandEffect()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, byChild);
    QFETCH(QByteArray, before);
    QFETCH(int, level);
    QFETCH(bool, lightOn);
    QFETCH(bool, keysOpen);
    QFETCH(QByteArray, signalsOnSleep);

    Run run;
    QVERIFY2(run.start(), run.launcher.logTail().constData());
    if (!before.isEmpty()) {
        QVERIFY(run.childSends(before));
        QTRY_VERIFY_WITH_TIMEOUT(!run.keyDeviceOpen(), 10000);
    }

    if (byChild)
        QVERIFY(run.childSends(command));
    else
        QVERIFY(run.launcher.sendCommand(command));

    // A light toggle through the pipe afterwards: once it shows, the
    // command before it has been served (the reader takes them in turn and
    // the window serves them in order).
    QTest::qWait(50);
    QVERIFY2(run.launcher.answersCommand(), run.launcher.logTail().constData());
    QCOMPARE(run.device.lightBrightness(), level);
    QCOMPARE(run.device.lightOn(), !lightOn);
    QCOMPARE(run.keyDeviceOpen(), keysOpen);
    QVERIFY2(run.launcher.countLog("Change state:") == 0, run.launcher.logTail().constData());
    QVERIFY(run.launcher.isRunning());

    // Then one sleep through the pipe: the child hears of it only if it
    // asked to.
    QVERIFY2(run.launcher.commandShows("suspend\n", "Suspending...reason: Fifo"), run.launcher.logTail().constData());
    // The child is told after the sleep picture is on the screen and the
    // script has started, a moment after the line above.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(run.file("suspended")), 10000);
    if (!signalsOnSleep.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(run.childSignals(), signalsOnSleep, 10000);
    QVERIFY(run.childSettled());
    QCOMPARE(run.childSignals(), signalsOnSleep);
    QVERIFY(run.launcher.isRunning());
}

void tst_WiringPipeCommands::quitStopsOnlyTheReader()
{
    Run run;
    QVERIFY2(run.start(), run.launcher.logTail().constData());
    QVERIFY(run.launcher.sendCommand("quit\n"));
    QVERIFY2(run.launcher.waitForLog("Pipe thread finished"), run.launcher.logTail().constData());
    // Nobody reads the pipe any more; the reader still works otherwise.
    QVERIFY(!run.launcher.sendCommand("flt\n", 300));
    QVERIFY(run.launcher.isRunning());
    QCOMPARE(run.device.lightBrightness(), StartLevel);
    QVERIFY(run.device.lightOn());
    QVERIFY(run.keyDeviceOpen());
    QVERIFY2(run.launcher.answersKey(), run.launcher.logTail().constData());
    QCOMPARE(run.launcher.countLog("Change state:"), 0);
}

void tst_WiringPipeCommands::exitClosesTheWindow()
{
    Run run;
    QVERIFY2(run.start(), run.launcher.logTail().constData());
    QVERIFY(run.launcher.sendCommand("exit\n"));
    QVERIFY2(run.launcher.waitForExit(), run.launcher.logTail().constData());
    QCOMPARE(run.launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.launcher.exitCode(), 0);
    QCOMPARE(run.launcher.countLog("Pipe thread finished"), 1);
    QCOMPARE(run.launcher.countLog("Change state:"), 0);
    // The light was on at exit: stored so, and the light left as it was.
    QVERIFY(run.device.lightOn());
    QVERIFY(readFile(run.device.configPath()).contains("frontlight_on=1"));
}

void tst_WiringPipeCommands::suspendPutsToSleep()
{
    Run run;
    QVERIFY2(run.start(), run.launcher.logTail().constData());
    QVERIFY(run.launcher.sendCommand("suspend\n"));
    QVERIFY2(run.launcher.waitForLog("Change state: Active -> Fifo -> Suspending"), run.launcher.logTail().constData());
    // The light goes off right after the line above, before the script.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(run.file("suspended")), 10000);
    QVERIFY(!run.device.lightOn());
    QVERIFY2(run.launcher.waitForLog("Change state: Suspending -> Resume -> Resuming"), run.launcher.logTail().constData());
    // Asleep until woken: the light stays off, the child was not told.
    QVERIFY(run.childSettled());
    QCOMPARE(run.childSignals(), QByteArray());
    QVERIFY(!run.device.lightOn());
    QVERIFY(KeyDeviceInput(run.device).pressPower());
    QVERIFY2(run.launcher.waitForLog("Resumed. battery: 87"), run.launcher.logTail().constData());
    QTRY_VERIFY(run.device.lightOn());
    QCOMPARE(run.device.lightBrightness(), StartLevel);
}

QTEST_GUILESS_MAIN(tst_WiringPipeCommands)
#include "tst_wiring_pipecommands.moc"
