#include <QtTest>

#include "BuildSpeed.h"
#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "ProcessProbe.h"
#include "ScriptText.h"
#include "SimulatedDevice.h"

#include <signal.h>
#include <unistd.h>

// Applications and "suspend.sh" of the real program, with real scripts that
// start children of their own: what the launcher ends goes as a whole
// process group, within its bounds, and nobody waits on standard input.
class tst_ChildGroups : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void exitEndsApplicationGroup_data();
    void exitEndsApplicationGroup();
    void applicationEndEndsWhatItLeft_data();
    void applicationEndEndsWhatItLeft();
    void wakeEndsScriptGroup_data();
    void wakeEndsScriptGroup();
    void standardInputIsEmpty_data();
    void standardInputIsEmpty();
    void straysEndWithTheirApplication_data();
    void straysEndWithTheirApplication();
    void straysGoWithTheirOwnProgram();
    void scriptLeftoversEndBeforeWakeReport_data();
    void scriptLeftoversEndBeforeWakeReport();
    void killedLauncherTakesItsChild_data();
    void killedLauncherTakesItsChild();
};

namespace {

using ScriptText::quoted;
using ScriptText::readFile;

// The program a wrapper starts: it runs until it is ended, doing onTerm at
// SIGTERM, and notes its id in pids.
void writeProgram(const SimulatedDevice& device, const QByteArray& onTerm, const QString& pids, const QString& trace)
{
    device.writeScript("program.sh", "trace=" + quoted(trace) + "\n"
                       "trap '" + onTerm + "' TERM\n"
                       "echo $$ >> " + quoted(pids) + "\n"
                       "while :; do sleep 0.05; done\n");
}

} // namespace

void tst_ChildGroups::initTestCase()
{
    // What loses its parent comes here, not to init: a launcher that lets
    // a process escape leaves it in this process's tree, where the tests
    // look for it (and a killed launcher's child comes here to be reaped).
    QVERIFY(ProcessProbe::adoptOrphans());
}

void tst_ChildGroups::cleanup()
{
    ProcessProbe::killLiveDescendants(::getpid());
}

void tst_ChildGroups::exitEndsApplicationGroup_data()
{
    QTest::addColumn<QByteArray>("onTerm");
    QTest::addColumn<bool>("needsKill");

    // The program a wrapper runs without exec: it stores its work on SIGTERM,
    // and says so on its output, which must still be open then although the
    // wrapper has long gone.
    QTest::newRow("grandchild ends on SIGTERM")
        << QByteArray("sleep 0.2; echo storing; echo term >> \"$trace\"; exit 0") << false;
    // One that ignores SIGTERM is killed once the grace has passed.
    QTest::newRow("grandchild ignores SIGTERM") << QByteArray() << true;
}

void tst_ChildGroups::exitEndsApplicationGroup()
{
    QFETCH(QByteArray, onTerm);
    QFETCH(bool, needsKill);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString pids = device.path() + "/pids";
    const QString trace = device.path() + "/trace";
    writeProgram(device, onTerm, pids, trace);
    device.writeScript("run.sh", "echo $$ >> " + quoted(pids) + "\n"
                       "\"$(dirname \"$0\")/program.sh\"\n"
                       "echo wrapper went on >> " + quoted(trace) + "\n");
    device.writeApplications("Reader=run.sh\n");
    device.writeConfig("[General]\nautorun=Reader\n");

    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::readPids(pids).size(), 2, 10000);
    const QList<qint64> started = ProcessProbe::readPids(pids);

    QVERIFY(launcher.sendCommand("exit\n"));
    QElapsedTimer ending;
    ending.start();
    // The grace is the launcher's own time; the rest of its exit (and
    // under the sanitizers the leak check) grows with the build.
    const int exitBound = LAUNCHER_CHILD_GRACE_MS + BuildSpeed::scaled(1000);
    QVERIFY2(launcher.waitForExit(exitBound), launcher.logTail());
    QVERIFY2(ending.elapsed() <= exitBound, qPrintable(QString::number(ending.elapsed())));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::stillRunning(started), QString(), 2000);

    QFile traceFile(trace);
    const QByteArray traced = traceFile.open(QIODevice::ReadOnly) ? traceFile.readAll() : QByteArray();
    // The wrapper went with its group, so it never ran on past its program.
    QCOMPARE(traced, QByteArray(needsKill ? "" : "term\n"));
    QCOMPARE(launcher.countLog(QString("Killed %1/run.sh after %2 ms").arg(device.appDir()).arg(LAUNCHER_CHILD_GRACE_MS)),
             needsKill ? 1 : 0);
    QVERIFY2(launcher.countLog(QString("%1/run.sh killed by signal 15").arg(device.appDir())) == 1, launcher.logTail());
}

void tst_ChildGroups::applicationEndEndsWhatItLeft_data()
{
    QTest::addColumn<QByteArray>("onTerm");
    QTest::addColumn<bool>("needsKill");

    QTest::newRow("left program ends on SIGTERM") << QByteArray("echo term >> \"$trace\"; exit 0") << false;
    QTest::newRow("left program ignores SIGTERM") << QByteArray() << true;
}

void tst_ChildGroups::applicationEndEndsWhatItLeft()
{
    QFETCH(QByteArray, onTerm);
    QFETCH(bool, needsKill);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString pids = device.path() + "/pids";
    const QString trace = device.path() + "/trace";
    writeProgram(device, onTerm, pids, trace);
    // A wrapper that starts its program in the background and ends.
    device.writeScript("run.sh", "\"$(dirname \"$0\")/program.sh\" > /dev/null 2>&1 &\n"
                       "while [ ! -s " + quoted(pids) + " ]; do sleep 0.05; done\n");
    device.writeApplications("Reader=run.sh\n");
    device.writeConfig("[General]\nautorun=Reader\n");

    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    const QString runner = device.appDir() + "/run.sh";
    QVERIFY2(launcher.waitForLog(runner + " exited with code 0"), launcher.logTail());
    const QList<qint64> left = ProcessProbe::readPids(pids);
    QCOMPARE(left.size(), 1);
    QVERIFY2(launcher.waitForLog(runner + " left processes running: ending them"), launcher.logTail());

    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::stillRunning(left), QString(), LAUNCHER_CHILD_GRACE_MS + 2000);
    QFile traceFile(trace);
    const QByteArray traced = traceFile.open(QIODevice::ReadOnly) ? traceFile.readAll() : QByteArray();
    QCOMPARE(traced, QByteArray(needsKill ? "" : "term\n"));
    if (needsKill)
        QVERIFY2(launcher.waitForLog(QString("Killed what %1 left after %2 ms").arg(runner).arg(LAUNCHER_CHILD_GRACE_MS)),
                 launcher.logTail());
    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    QCOMPARE(launcher.countLog("Killed what " + runner), needsKill ? 1 : 0);
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

void tst_ChildGroups::wakeEndsScriptGroup_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<bool>("scriptEndsFirst");

    // "suspend.sh" waits for its tool, as one that sleeps, syncs or
    // suspends does, when the user wakes the device.
    QTest::newRow("tool running in the script") << QByteArray("\"$tool\"\n") << false;
    // A tool it left behind when it ended.
    QTest::newRow("tool left behind") << QByteArray("\"$tool\" &\nexit 0\n") << true;
}

void tst_ChildGroups::wakeEndsScriptGroup()
{
    QFETCH(QByteArray, start);
    QFETCH(bool, scriptEndsFirst);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString pids = device.path() + "/pids";
    const QString state = device.path() + "/state";
    // Writes the sleep state after a while, as a suspend tool would.
    device.writeScript("tool.sh", "echo $$ >> " + quoted(pids) + "\nsleep 5\necho mem >> " + quoted(state) + "\n");
    device.writeScript("suspend.sh", "echo $$ >> " + quoted(pids) + "\ntool=\"$(dirname \"$0\")/tool.sh\"\n" + start);
    device.writeConfig("[General]\nsleep_timeout=0\n");

    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on("), launcher.logTail());
    QVERIFY(KeyDeviceInput(device).pressPower());
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::readPids(pids).size(), 2, 10000);
    const QList<qint64> started = ProcessProbe::readPids(pids);
    if (scriptEndsFirst)
        QVERIFY2(launcher.waitForLog("Change state: Suspending -> Resume -> Resuming"), launcher.logTail());

    QVERIFY(KeyDeviceInput(device).pressPower());
    QVERIFY2(launcher.waitForLog("Resumed. battery: 87"), launcher.logTail());
    // Gone within the wake, so it can never write the sleep state later.
    QCOMPARE(ProcessProbe::stillRunning(started), QString());
    QVERIFY(!QFile::exists(state));
    QCOMPARE(launcher.countLog(QString("%1/suspend.sh %2").arg(device.appDir(),
             scriptEndsFirst ? "exited with code 0" : "killed by signal 15")), 1);
    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

void tst_ChildGroups::standardInputIsEmpty_data()
{
    QTest::addColumn<bool>("application");
    QTest::newRow("suspend.sh") << false;
    QTest::newRow("application") << true;
}

void tst_ChildGroups::standardInputIsEmpty()
{
    QFETCH(bool, application);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString trace = device.path() + "/trace";
    const QByteArray reader = "cat > /dev/null\necho read to the end >> " + quoted(trace) + "\n";
    device.writeScript(application ? "reader.sh" : "suspend.sh", reader);
    device.writeApplications("Reader=reader.sh\n");
    device.writeConfig(application ? "[General]\nautorun=Reader\nsleep_timeout=0\n" : "[General]\nsleep_timeout=0\n");

    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on("), launcher.logTail());
    if (!application)
        QVERIFY(KeyDeviceInput(device).pressPower());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(trace), 10000);
    const QString ended = application ? "reader.sh exited with code 0" : "suspend.sh exited with code 0";
    QVERIFY2(launcher.waitForLog(ended), launcher.logTail());
    if (!application)
        QVERIFY2(launcher.waitForLog("Change state: Suspending -> Resume -> Resuming"), launcher.logTail());
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

void tst_ChildGroups::straysEndWithTheirApplication_data()
{
    QTest::addColumn<QByteArray>("leave");
    QTest::addColumn<bool>("endsItself");
    QTest::addColumn<bool>("stubborn");

    for (const char* leave : { "group", "session", "daemon" }) {
        // The wrapper ends by itself: the launcher takes the screen back.
        QTest::addRow("%s, application ends", leave) << QByteArray(leave) << true << false;
        // The wrapper runs on until the launcher's exit ends it.
        QTest::addRow("%s, launcher exits", leave) << QByteArray(leave) << false << false;
    }
    QTest::newRow("daemon ignoring SIGTERM, application ends") << QByteArray("daemon") << true << true;
    QTest::newRow("session ignoring SIGTERM, launcher exits") << QByteArray("session") << false << true;
}

// A program an application starts in a group or a session of its own, or as
// a daemon that loses its parent, is still the launcher's: adopted, ended
// with its application (SIGTERM, SIGKILL after the grace), named in the log
// and reaped.
void tst_ChildGroups::straysEndWithTheirApplication()
{
    QFETCH(QByteArray, leave);
    QFETCH(bool, endsItself);
    QFETCH(bool, stubborn);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString pids = device.path() + "/pids";
    const QString strayPids = device.path() + "/stray.pids";
    const QString trace = device.path() + "/trace";
    writeProgram(device, stubborn ? QByteArray() : QByteArray("echo term >> \"$trace\"; exit 0"), strayPids, trace);
    // A daemon comes back at once; the others run in the background.
    device.writeScript("run.sh", "echo $$ >> " + quoted(pids) + "\n"
                       "'" LEAVE_GROUP_PROGRAM "' " + leave + " \"$(dirname \"$0\")/program.sh\" > /dev/null 2>&1"
                       + (leave == "daemon" ? "\n" : " &\n")
                       + "while [ ! -s " + quoted(strayPids) + " ]; do sleep 0.05; done\n"
                       + (endsItself ? "exit 0\n" : "while :; do sleep 0.05; done\n"));
    device.writeApplications("Reader=run.sh\n");
    device.writeConfig("[General]\nautorun=Reader\n");

    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::readPids(strayPids).size(), 1, 10000);
    const QList<qint64> stray = ProcessProbe::readPids(strayPids);
    const QString runner = device.appDir() + "/run.sh";
    const QString named = QString("Ending program.sh (%1), which %2 started outside its process group")
                              .arg(stray.first()).arg(runner);
    if (endsItself) {
        QVERIFY2(launcher.waitForLog(runner + " exited with code 0"), launcher.logTail());
        QVERIFY2(launcher.waitForLog(named), launcher.logTail());
    } else {
        // Its parent gone, the daemon is the launcher's own child.
        if (leave == "daemon")
            QCOMPARE(ProcessProbe::parentOf(stray.first()), launcher.pid());
        QVERIFY(launcher.sendCommand("exit\n"));
        QVERIFY2(launcher.waitForExit(LAUNCHER_CHILD_GRACE_MS + 5000), launcher.logTail());
        QCOMPARE(launcher.exitCode(), 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::stillRunning(stray), QString(), LAUNCHER_CHILD_GRACE_MS + 2000);
    QCOMPARE(readFile(trace), QByteArray(stubborn ? "" : "term\n"));
    QCOMPARE(launcher.countLog(named), 1);
    QCOMPARE(launcher.countLog("Ending "), 1);
    if (stubborn) {
        const QString killed = endsItself ? QString("Killed what %1 left after %2 ms")
                                          : QString("Killed %1 after %2 ms");
        QVERIFY2(launcher.waitForLog(killed.arg(runner).arg(LAUNCHER_CHILD_GRACE_MS)), launcher.logTail());
    }
    if (endsItself) {
        // Reaped: no ended process waits for the launcher.
        QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::zombieChildren(launcher.pid()), QList<qint64>(), 2000);
        QVERIFY2(launcher.answersCommand(), launcher.logTail());
        QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
    }
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::liveDescendants(::getpid()), QStringList(), 3000);
}

// The application and "suspend.sh" each leave a daemon, which the launcher
// adopts: the script's end takes the script's own, not the one of the
// application that still runs; that goes at the launcher's exit.
void tst_ChildGroups::straysGoWithTheirOwnProgram()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString appPids = device.path() + "/app.pids";
    const QString scriptPids = device.path() + "/script.pids";
    const QByteArray body = "trap 'exit 0' TERM\necho $$ >> \"$1\"\nwhile :; do sleep 0.05; done\n";
    device.writeScript("helper.sh", body);
    device.writeScript("daemon.sh", body);
    const QByteArray daemon = "'" LEAVE_GROUP_PROGRAM "' daemon \"$(dirname \"$0\")/";
    device.writeScript("run.sh", daemon + "helper.sh\" " + quoted(appPids) + " > /dev/null 2>&1\n"
                       "while :; do sleep 0.05; done\n");
    device.writeScript("suspend.sh", daemon + "daemon.sh\" " + quoted(scriptPids) + " > /dev/null 2>&1\n"
                       "while [ ! -s " + quoted(scriptPids) + " ]; do sleep 0.05; done\n");
    device.writeApplications("Reader=run.sh\n");
    device.writeConfig("[General]\nautorun=Reader\nsleep_timeout=0\n");

    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::readPids(appPids).size(), 1, 10000);
    const QList<qint64> helper = ProcessProbe::readPids(appPids);
    QCOMPARE(ProcessProbe::parentOf(helper.first()), launcher.pid());
    QVERIFY(KeyDeviceInput(device).pressPower());
    QVERIFY2(launcher.waitForLog("Change state: Suspending -> Resume -> Resuming", LAUNCHER_CHILD_GRACE_MS + 10000),
             launcher.logTail());
    const QList<qint64> scriptDaemon = ProcessProbe::readPids(scriptPids);
    QCOMPARE(scriptDaemon.size(), 1);
    QVERIFY2(ProcessProbe::stillRunning(scriptDaemon).isEmpty(), launcher.logTail(30));
    QVERIFY2(ProcessProbe::stillRunning(helper) == QString::number(helper.first()), launcher.logTail(30));
    QCOMPARE(launcher.countLog(QString("Ending daemon.sh (%1), which %2/suspend.sh started outside its process group")
                               .arg(scriptDaemon.first()).arg(device.appDir())), 1);
    QCOMPARE(launcher.countLog("Ending "), 1);

    QVERIFY(KeyDeviceInput(device).pressPower());
    QVERIFY2(launcher.waitForLog("Resumed. battery: 87"), launcher.logTail());
    QVERIFY2(launcher.exitsOnCommand(LAUNCHER_CHILD_GRACE_MS + 10000), launcher.logTail());
    QCOMPARE(ProcessProbe::stillRunning(helper), QString());
    QCOMPARE(launcher.countLog(QString("Ending helper.sh (%1), which %2/run.sh started outside its process group")
                               .arg(helper.first()).arg(device.appDir())), 1);
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::liveDescendants(::getpid()), QStringList(), 3000);
}

void tst_ChildGroups::scriptLeftoversEndBeforeWakeReport_data()
{
    QTest::addColumn<bool>("stubborn");
    QTest::newRow("leftover ends on SIGTERM") << false;
    QTest::newRow("leftover ignores SIGTERM") << true;
}

// "suspend.sh" starts a tool with "&" and exits: the tool is gone (ended,
// or killed after the grace) before the script's end is taken as the wake
// report, so it can never put the device back to sleep after the wake.
void tst_ChildGroups::scriptLeftoversEndBeforeWakeReport()
{
    QFETCH(bool, stubborn);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString pids = device.path() + "/pids";
    // The tool notes its end in the launcher's own log, which the launcher
    // appends to: the order of the lines is the order of the events.
    const QByteArray onTerm = stubborn ? QByteArray("trap '' TERM\n")
                                       : "trap 'sleep 0.3; echo tool stored its work >> \"$HEARTH_LOG\"; exit 0' TERM\n";
    device.writeScript("tool.sh", onTerm + "echo $$ >> " + quoted(pids) + "\nwhile :; do sleep 0.05; done\n");
    device.writeScript("suspend.sh", "\"$(dirname \"$0\")/tool.sh\" > /dev/null 2>&1 &\n"
                       "while [ ! -s " + quoted(pids) + " ]; do sleep 0.05; done\nexit 0\n");
    device.writeConfig("[General]\nsleep_timeout=0\n");

    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on("), launcher.logTail());
    QVERIFY(KeyDeviceInput(device).pressPower());
    const QString report = "Change state: Suspending -> Resume -> Resuming";
    QVERIFY2(launcher.waitForLog(report, LAUNCHER_CHILD_GRACE_MS + 10000), launcher.logTail());
    // Seen as soon as it is logged: the tool must be gone already.
    const QList<qint64> tool = ProcessProbe::readPids(pids);
    QCOMPARE(tool.size(), 1);
    QCOMPARE(ProcessProbe::stillRunning(tool), QString());

    const QString script = device.appDir() + "/suspend.sh";
    const QByteArray log = device.readLog();
    const int ended = log.indexOf(stubborn ? QString("Killed what %1 left after %2 ms").arg(script)
                                                 .arg(LAUNCHER_CHILD_GRACE_MS).toLocal8Bit()
                                           : QByteArray("tool stored its work"));
    QVERIFY2(ended >= 0, launcher.logTail());
    QVERIFY2(log.indexOf(script.toLocal8Bit() + " exited with code 0") < ended, launcher.logTail());
    QVERIFY2(ended < log.indexOf(report.toLocal8Bit()), launcher.logTail());
    QCOMPARE(launcher.countLog(script + " left processes running: ending them"), 1);

    QVERIFY(KeyDeviceInput(device).pressPower());
    QVERIFY2(launcher.waitForLog("Resumed. battery: 87"), launcher.logTail());
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

void tst_ChildGroups::killedLauncherTakesItsChild_data()
{
    QTest::addColumn<bool>("application");
    QTest::newRow("application") << true;
    QTest::newRow("suspend.sh") << false;
}

// A launcher killed outright cannot end its children: the kernel does, with
// the death signal each got at its start. It reaches the direct child only.
void tst_ChildGroups::killedLauncherTakesItsChild()
{
    QFETCH(bool, application);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString pids = device.path() + "/pids";
    device.writeScript(application ? "program.sh" : "suspend.sh",
                       "echo $$ >> " + quoted(pids) + "\nwhile :; do sleep 0.05; done\n");
    device.writeApplications("Reader=program.sh\n");
    device.writeConfig(application ? "[General]\nautorun=Reader\nsleep_timeout=0\n" : "[General]\nsleep_timeout=0\n");

    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on("), launcher.logTail());
    if (!application)
        QVERIFY(KeyDeviceInput(device).pressPower());
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::readPids(pids).size(), 1, 10000);
    const qint64 child = ProcessProbe::readPids(pids).first();
    QCOMPARE(ProcessProbe::parentOf(child), launcher.pid());

    QVERIFY(launcher.sendSignal(SIGKILL));
    QVERIFY(launcher.waitForExit(5000));
    // Its parent gone, the child comes to this process, which reaps it.
    QCOMPARE(ProcessProbe::waitForDeathSignal(child, 3000), int(SIGKILL));
    // Its last "sleep 0.05" ends by itself.
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::liveDescendants(::getpid()), QStringList(), 3000);
}

QTEST_GUILESS_MAIN(tst_ChildGroups)
#include "tst_childgroups.moc"
