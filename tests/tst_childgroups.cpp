#include <QtTest>

#include "LauncherProcess.h"
#include "SimulatedDevice.h"

// Applications and "suspend.sh" of the real program, with real scripts that
// start children of their own: what the launcher ends goes as a whole
// process group, within its bounds, and nobody waits on standard input.
class tst_ChildGroups : public QObject
{
    Q_OBJECT
private slots:
    void exitEndsApplicationGroup_data();
    void exitEndsApplicationGroup();
    void applicationEndEndsWhatItLeft_data();
    void applicationEndEndsWhatItLeft();
    void wakeEndsScriptGroup_data();
    void wakeEndsScriptGroup();
    void standardInputIsEmpty_data();
    void standardInputIsEmpty();
};

namespace {

QByteArray quoted(const QString& path)
{
    return "'" + QFile::encodeName(path) + "'";
}

// Empty when every process is gone, else the ids still running.
QString stillRunning(const QList<qint64>& pids)
{
    QStringList running;
    for (qint64 pid : pids)
        if (!LauncherProcess::processGone(pid))
            running << QString::number(pid);
    return running.join(' ');
}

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
    QTRY_COMPARE_WITH_TIMEOUT(LauncherProcess::readPids(pids).size(), 2, 10000);
    const QList<qint64> started = LauncherProcess::readPids(pids);

    QVERIFY(launcher.sendCommand("exit\n"));
    QElapsedTimer ending;
    ending.start();
    QVERIFY2(launcher.waitForExit(LAUNCHER_CHILD_GRACE_MS + 1000), launcher.logTail());
    QVERIFY2(ending.elapsed() <= LAUNCHER_CHILD_GRACE_MS + 1000, qPrintable(QString::number(ending.elapsed())));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(stillRunning(started), QString(), 2000);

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
    const QList<qint64> left = LauncherProcess::readPids(pids);
    QCOMPARE(left.size(), 1);
    QVERIFY2(launcher.waitForLog(runner + " left processes running: ending them"), launcher.logTail());

    QTRY_COMPARE_WITH_TIMEOUT(stillRunning(left), QString(), LAUNCHER_CHILD_GRACE_MS + 2000);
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
    QVERIFY(launcher.pressPower());
    QTRY_COMPARE_WITH_TIMEOUT(LauncherProcess::readPids(pids).size(), 2, 10000);
    const QList<qint64> started = LauncherProcess::readPids(pids);
    if (scriptEndsFirst)
        QVERIFY2(launcher.waitForLog("Change state: Suspending -> Resume -> Resuming"), launcher.logTail());

    QVERIFY(launcher.pressPower());
    QVERIFY2(launcher.waitForLog("Resumed. battery: 87"), launcher.logTail());
    // Gone within the wake, so it can never write the sleep state later.
    QCOMPARE(stillRunning(started), QString());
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
        QVERIFY(launcher.pressPower());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(trace), 10000);
    const QString ended = application ? "reader.sh exited with code 0" : "suspend.sh exited with code 0";
    QVERIFY2(launcher.waitForLog(ended), launcher.logTail());
    if (!application)
        QVERIFY2(launcher.waitForLog("Change state: Suspending -> Resume -> Resuming"), launcher.logTail());
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

QTEST_GUILESS_MAIN(tst_ChildGroups)
#include "tst_childgroups.moc"
