#include <QtTest>

#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "ProcessProbe.h"
#include "ScriptText.h"
#include "SimulatedDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// The real program ended by the signals a service manager, init's shutdown
// or a terminal sends: the same orderly end as "exit", in every state; and
// a log reader that goes away does not end it.
class tst_LauncherSignals : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void shutdownAsExit_data();
    void shutdownAsExit();
    void laterSignalsLetExitEnd_data();
    void laterSignalsLetExitEnd();
    void ignoredAtStartStaysIgnored();
    void readerOfLogLeaves_data();
    void readerOfLogLeaves();

private:
    struct Outcome {
        QString frontlightOn;   // as stored
        QByteArray toolRuns;    // what the property tool was asked
    };
    Outcome runToEnd(const QString& state, int sig);

    QMap<QString, Outcome> byExit_;
};

namespace {

using ScriptText::quoted;
using ScriptText::readFile;

QString signalName(int sig)
{
    return sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP";
}

// The state letter of a process ('T' stopped), 0 when it cannot be read.
char processState(qint64 pid)
{
    const QByteArray stat = readFile(QString("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    return close >= 0 && close + 2 < stat.size() ? stat.at(close + 2) : 0;
}

// Reads what a FIFO brings until it holds text (or timeoutMs has passed).
bool drainUntil(int fd, const QByteArray& text, int timeoutMs)
{
    QByteArray seen;
    QElapsedTimer timer;
    timer.start();
    while (!seen.contains(text) && timer.elapsed() < timeoutMs) {
        struct pollfd p = { fd, POLLIN, 0 };
        if (::poll(&p, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                seen.append(buffer, int(n));
        }
    }
    return seen.contains(text);
}

} // namespace

void tst_LauncherSignals::initTestCase()
{
    // What loses its parent comes here, not to init: the checks below walk
    // this process's tree, and nothing may escape it.
    QVERIFY(ProcessProbe::adoptOrphans());
    // The launcher inherits what this process ignores (a test run in the
    // background ignores SIGINT); these tests want the signals to arrive.
    for (int sig : { SIGTERM, SIGINT, SIGHUP })
        ::signal(sig, SIG_DFL);
}

void tst_LauncherSignals::cleanup()
{
    ProcessProbe::killLiveDescendants(::getpid());
}

// The light is on, so the exit stores it and hands its level to the
// property tool. "awake": nothing else runs; "asleep": "suspend.sh" waits
// in a child of its own; "application": a wrapper without exec runs a
// program that stores its work on SIGTERM. sig 0 ends it with "exit".
tst_LauncherSignals::Outcome tst_LauncherSignals::runToEnd(const QString& state, int sig)
{
    Outcome outcome;
    SimulatedDevice device;
    if (!device.isValid()) {
        QTest::qFail("no simulated device", __FILE__, __LINE__);
        return outcome;
    }
    const QString pids = device.path() + "/pids";
    const QString trace = device.path() + "/trace";
    const QString record = device.path() + "/tool.record";
    // The trap is set before the id is written: once the test has the id,
    // SIGTERM is caught.
    device.writeScript("program.sh", "trap 'echo stored >> " + quoted(trace) + "; exit 0' TERM\n"
                       "echo $$ >> " + quoted(pids) + "\n"
                       "while :; do sleep 0.05; done\n");
    device.writeScript("run.sh", "echo $$ >> " + quoted(pids) + "\n\"$(dirname \"$0\")/program.sh\"\n");
    device.writeScript("suspend.sh", "echo $$ >> " + quoted(pids) + "\nsleep 60\n");
    device.writeApplications("Reader=run.sh\n");
    device.setLight(false, 12);
    device.writeConfig(QByteArray("[General]\nfrontlight_on=1\nsleep_timeout=0\n")
                       + (state == "application" ? "autorun=Reader\n" : ""));

    LauncherProcess launcher(device, LauncherProcess::testToolBinary());
    launcher.environment().insert("PROPERTY_TOOL_RECORD", record);
    [&] {
        QVERIFY(launcher.start());
        QVERIFY2(launcher.waitForLog("front_light_set_on( 1 )"), launcher.logTail());
        if (state == "application")
            QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::readPids(pids).size(), 2, 10000);
        if (state == "asleep") {
            QVERIFY(KeyDeviceInput(device).pressPower());
            QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::readPids(pids).size(), 1, 10000);
        }
        const QList<qint64> groups = ProcessProbe::readPids(pids);

        if (sig == 0) {
            QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
        } else {
            QVERIFY(launcher.sendSignal(sig));
            QVERIFY2(launcher.waitForExit(10000), launcher.logTail());
            QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
            QCOMPARE(launcher.exitCode(), 0);
            QCOMPARE(launcher.countLog(QString("Received %1, exiting").arg(signalName(sig))), 1);
        }
        // The first id of each file names its process group.
        if (!groups.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::groupGone(groups.first()), 2000);
        if (state == "application")
            QVERIFY2(readFile(trace) == "stored\n", launcher.logTail());
    }();
    QSettings stored(device.configPath(), QSettings::IniFormat);
    outcome.frontlightOn = stored.value("frontlight_on").toString();
    outcome.toolRuns = readFile(record);
    return outcome;
}

void tst_LauncherSignals::shutdownAsExit_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("sig");
    for (const char* state : { "awake", "asleep", "application" }) {
        QTest::addRow("%s, SIGTERM", state) << QString(state) << int(SIGTERM);
        QTest::addRow("%s, SIGINT", state) << QString(state) << int(SIGINT);
        QTest::addRow("%s, SIGHUP", state) << QString(state) << int(SIGHUP);
    }
}

void tst_LauncherSignals::shutdownAsExit()
{
    QFETCH(QString, state);
    QFETCH(int, sig);

    if (!byExit_.contains(state)) {
        const Outcome reference = runToEnd(state, 0);
        if (QTest::currentTestFailed())
            return;
        byExit_.insert(state, reference);
    }
    const Outcome bySignal = runToEnd(state, sig);
    if (QTest::currentTestFailed())
        return;
    const Outcome& byExit = byExit_.value(state);
    QVERIFY(!byExit.frontlightOn.isEmpty());
    QCOMPARE(bySignal.frontlightOn, byExit.frontlightOn);
    QCOMPARE(bySignal.toolRuns, byExit.toolRuns);
}

void tst_LauncherSignals::laterSignalsLetExitEnd_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("later");
    QTest::addColumn<int>("count");

    // start-up: as soon as the launcher catches SIGTERM, before its window;
    // awake: an application runs; asleep: "suspend.sh" runs as well; dialog:
    // the front light dialog is open over the application; grace: the
    // application ignores SIGTERM and the exit waits out its grace.
    for (const char* moment : { "start-up", "awake", "asleep", "dialog", "grace" }) {
        QTest::addRow("%s, SIGTERM then SIGINT", moment) << QString(moment) << int(SIGTERM) << int(SIGINT) << 1;
        QTest::addRow("%s, storm of 1000 SIGHUP", moment) << QString(moment) << int(SIGHUP) << int(SIGHUP) << 999;
    }
}

// However many signals come and whenever: the first one's orderly exit goes
// on to its end. The light switched on in this run is stored, the
// application stores its work on SIGTERM (or is killed after its grace), and
// nothing the launcher started is left anywhere below this process.
void tst_LauncherSignals::laterSignalsLetExitEnd()
{
    QFETCH(QString, moment);
    QFETCH(int, first);
    QFETCH(int, later);
    QFETCH(int, count);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString pids = device.path() + "/pids";
    const QString scriptPids = device.path() + "/script.pids";
    const QString trace = device.path() + "/trace";
    const QString record = device.path() + "/tool.record";
    const QString sent = device.path() + "/signals.sent";
    const bool stubborn = moment == "grace";
    // The application stores its work once the test has sent every later
    // signal: the exit lasts until then, so each of them comes during it.
    device.writeScript("program.sh", (stubborn ? QByteArray("trap '' TERM\n")
                                               : "trap 'while [ ! -e " + quoted(sent) + " ]; do sleep 0.02; done; "
                                                 "echo stored >> " + quoted(trace) + "; exit 0' TERM\n")
                       + "echo $$ >> " + quoted(pids) + "\n"
                       "while :; do sleep 0.05; done\n");
    device.writeScript("suspend.sh", "echo $$ >> " + quoted(scriptPids) + "\nsleep 60\n");
    device.writeApplications("Reader=program.sh\n");
    device.setLight(false, 12);
    device.writeConfig("[General]\nfrontlight_on=0\nsleep_timeout=0\nautorun=Reader\n");

    LauncherProcess launcher(device, LauncherProcess::testToolBinary());
    launcher.environment().insert("PROPERTY_TOOL_RECORD", record);
    QVERIFY(launcher.start());
    if (moment == "start-up") {
        QTRY_VERIFY_WITH_TIMEOUT(launcher.catches(SIGTERM), 10000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::readPids(pids).size(), 1, 10000);
        // Switched on now, so only the exit can store it.
        QVERIFY2(launcher.answersCommand(), launcher.logTail());
        if (moment == "asleep") {
            QVERIFY(KeyDeviceInput(device).pressPower());
            QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::readPids(scriptPids).size(), 1, 10000);
        } else if (moment == "dialog") {
            QVERIFY(launcher.sendCommand("fld\n"));
            QVERIFY2(launcher.commandShows("fld\n", "Front light dialog already open"), launcher.logTail());
        }
    }

    // At start-up the signals come at once: sent while the launcher is
    // stopped, every one of them is pending when it goes on. Pending at the
    // same moment, the lower-numbered signal is delivered first: either may
    // be the one acted on.
    const bool atOnce = moment == "start-up";
    if (atOnce) {
        QCOMPARE(::kill(pid_t(launcher.pid()), SIGSTOP), 0);
        QTRY_COMPARE(processState(launcher.pid()), 'T');
    }
    QVERIFY(launcher.sendSignal(first));
    if (!atOnce)
        QVERIFY2(launcher.waitForLog(QString("Received %1, exiting").arg(signalName(first))), launcher.logTail());
    if (stubborn) {
        // The light is stored and handed on before the application's grace.
        QVERIFY2(launcher.waitForLog("record-property-tool.sh exited with code 0"), launcher.logTail());
        QVERIFY2(launcher.isRunning(), launcher.logTail());
    }
    for (int i = 0; i < count; ++i)
        QVERIFY(launcher.sendSignal(later));
    if (atOnce)
        QCOMPARE(::kill(pid_t(launcher.pid()), SIGCONT), 0);
    QFile(sent).open(QIODevice::WriteOnly);

    QVERIFY2(launcher.waitForExit(LAUNCHER_CHILD_GRACE_MS + 10000), launcher.logTail());
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QCOMPARE(launcher.countLog("Received "), 1);
    // Signals of one number that arrive while one of them is still pending
    // merge into it (the kernel keeps one of each): at start-up the whole
    // storm is one delivery.
    const int counted = launcher.countLog("more termination signals during the exit: counted, not acted on");
    QVERIFY2(counted == (atOnce && first == later ? 0 : 1), launcher.logTail());
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::liveDescendants(::getpid()), QStringList(), 3000);

    QSettings stored(device.configPath(), QSettings::IniFormat);
    const bool lightSwitched = moment != "start-up";
    QCOMPARE(stored.value("frontlight_on").toString(), QString(lightSwitched ? "1" : "0"));
    // The light is handed on only while it is on: a sleep has switched it off.
    const bool lightOn = lightSwitched && moment != "asleep";
    QCOMPARE(readFile(record), QByteArray(lightOn ? LAUNCHER_POWER_SERVICE " flIntensity 12\n" : ""));
    const QString program = device.appDir() + "/program.sh";
    if (stubborn) {
        QCOMPARE(launcher.countLog(QString("Killed %1 after %2 ms").arg(program).arg(LAUNCHER_CHILD_GRACE_MS)), 1);
    } else if (lightSwitched) {
        QCOMPARE(readFile(trace), QByteArray("stored\n"));
        // The application ended by itself. (What the suspend script left may
        // be killed at the exit: not the application's.)
        QVERIFY2(launcher.countLog("Killed " + program) == 0, launcher.logTail(30));
    }
}

// As under nohup: a signal ignored when the launcher started is no order to
// end.
void tst_LauncherSignals::ignoredAtStartStaysIgnored()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess launcher(device);
    ::signal(SIGHUP, SIG_IGN);
    const bool started = launcher.start();
    ::signal(SIGHUP, SIG_DFL);
    QVERIFY(started);
    QVERIFY2(launcher.waitForLog("front_light_set_on("), launcher.logTail());
    QVERIFY(launcher.sendSignal(SIGHUP));
    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    QCOMPARE(launcher.countLog("Received SIGHUP, exiting"), 0);
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

void tst_LauncherSignals::readerOfLogLeaves_data()
{
    QTest::addColumn<bool>("logFile");
    QTest::newRow("standard error on a pipe") << false;
    QTest::newRow("HEARTH_LOG a FIFO") << true;
}

void tst_LauncherSignals::readerOfLogLeaves()
{
    QFETCH(bool, logFile);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString fifo = device.path() + "/reader.fifo";
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The reader is there before the launcher opens its end for writing.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);

    LauncherProcess launcher(device);
    if (logFile)
        launcher.environment().insert("HEARTH_LOG", fifo);
    else
        launcher.process().setStandardErrorFile(fifo);
    QVERIFY(launcher.start());
    QVERIFY(drainUntil(reader, "front_light_set_on(", 10000));
    ::close(reader);

    // Every change of the light is logged, into the pipe nobody reads now.
    QVERIFY(launcher.answersCommand());
    QVERIFY(launcher.answersKey());
    QVERIFY(launcher.answersCommand());
    QVERIFY(launcher.exitsOnCommand());
}

QTEST_GUILESS_MAIN(tst_LauncherSignals)
#include "tst_launcher_signals.moc"
