#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include "FileAccessRules.h"
#include "LauncherProcess.h"
#include "ProcessProbe.h"
#include "SimulatedDevice.h"

// The real program controlled through its named pipe, written by a shell as
// other processes on the device do: the pipe itself (ended at any moment,
// over-long lines, silent writers, the path changed, no CPU while waiting).
// What each command does is tested where the commands are wired.
class tst_CommandPipe : public QObject
{
    Q_OBJECT
private slots:
    void exitEndsProgram_data();
    void exitEndsProgram();
    void endlessLineIsDiscarded();
    void exitWhileAWriterHoldsThePipe();
    void pipeChangedUnderTheReader_data();
    void pipeChangedUnderTheReader();
    void waitsWithoutCpuInEveryPipeState_data();
    void waitsWithoutCpuInEveryPipeState();

private:
    static bool shellWrite(const SimulatedDevice& device, const QByteArray& script, int timeoutMs = 10000);
    static bool shellSucceeds(const QProcessEnvironment& env, const QByteArray& script);
};

// Runs a shell with the device's environment; false if it did not end in
// time (a write to a pipe nobody reads waits for ever).
bool tst_CommandPipe::shellWrite(const SimulatedDevice& device, const QByteArray& script, int timeoutMs)
{
    QProcess sh;
    sh.setProcessEnvironment(device.environment());
    sh.start("/bin/sh", { "-c", QString::fromLocal8Bit(script) });
    if (!sh.waitForStarted(5000))
        return false;
    if (!sh.waitForFinished(timeoutMs)) {
        sh.kill();
        sh.waitForFinished(5000);
        return false;
    }
    return true;
}

// Runs a shell script to its end; true when it succeeded.
bool tst_CommandPipe::shellSucceeds(const QProcessEnvironment& env, const QByteArray& script)
{
    QProcess sh;
    sh.setProcessEnvironment(env);
    sh.start("/bin/sh", { "-c", QString::fromLocal8Bit(script) });
    return sh.waitForFinished(10000) && sh.exitStatus() == QProcess::NormalExit && sh.exitCode() == 0;
}

void tst_CommandPipe::exitEndsProgram_data()
{
    QTest::addColumn<QString>("state");
    // A script may start the launcher and write to the pipe at once.
    QTest::newRow("during start-up") << "start-up";
    // The sleep picture is a window of its own; it must not keep the
    // program alive once the launcher window has closed.
    QTest::newRow("asleep") << "asleep";
}

void tst_CommandPipe::exitEndsProgram()
{
    QFETCH(QString, state);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.writeScript("suspend.sh", "exec sleep 60\n");
    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    if (state == "asleep") {
        QVERIFY2(launcher.waitForLog("front_light_set_on"), device.readLog().constData());
        QVERIFY(shellWrite(device, "printf 'suspend\\n' > \"$NORTHQUILL_FIFO\""));
        QVERIFY2(launcher.waitForLog("Suspending...reason: Fifo"), device.readLog().constData());
    }

    QVERIFY(shellWrite(device, "printf 'exit\\n' > \"$NORTHQUILL_FIFO\""));
    QVERIFY2(launcher.waitForExit(), device.readLog().constData());
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QCOMPARE(launcher.countLog("Pipe thread finished"), 1);
}

void tst_CommandPipe::endlessLineIsDiscarded()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    // A command served: the start-up, and its allocations, are done.
    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    const qint64 before = ProcessProbe::residentKiB(launcher.pid());
    QVERIFY(before > 0);
    QVERIFY(ProcessProbe::resetPeakResident(launcher.pid()));

    // 100 MB without a line feed; the writer is cut off long before its end.
    QVERIFY(shellWrite(device, "head -c 104857600 /dev/zero | tr '\\0' x > \"$NORTHQUILL_FIFO\"", 60000));
    const qint64 peak = ProcessProbe::peakResidentKiB(launcher.pid());
    // Kept, the line alone would be 100 MB; the bound leaves room for a
    // loaded machine or a sanitizer build.
    QVERIFY2(peak - before < 32 * 1024, qPrintable(QString("resident %1 KiB, peak %2 KiB").arg(before).arg(peak)));
    QVERIFY(launcher.isRunning());

    QVERIFY(shellWrite(device, "printf 'exit\\n' > \"$NORTHQUILL_FIFO\""));
    QVERIFY2(launcher.waitForExit(), device.readLog().constData());
    QCOMPARE(launcher.exitCode(), 0);
}

void tst_CommandPipe::exitWhileAWriterHoldsThePipe()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("Pipe thread started"), device.readLog().constData());

    // A writer that opened the pipe and never writes keeps the reader in
    // the middle of its line; another writer's "exit" joins that opening.
    const QByteArray fifo = QFile::encodeName(device.fifoPath());
    int silent = -1;
    QElapsedTimer timer;
    timer.start();
    while ((silent = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0
           && errno == ENXIO && timer.elapsed() < 5000)
        QThread::msleep(1);
    QVERIFY(silent >= 0);

    QVERIFY(shellWrite(device, "printf 'exit\\n' > \"$NORTHQUILL_FIFO\""));
    // Shutting down must not wait for the silent writer nor for a reader of
    // its own wake-up.
    const bool exited = launcher.waitForExit(10000);
    ::close(silent);
    QVERIFY2(exited, device.readLog().constData());
    QCOMPARE(launcher.exitCode(), 0);
    QCOMPARE(launcher.countLog("Pipe thread finished"), 1);
}

void tst_CommandPipe::pipeChangedUnderTheReader_data()
{
    QTest::addColumn<QByteArray>("change");   // shell commands
    QTest::addColumn<QString>("logLine");     // %1: the pipe's path
    QTest::newRow("removed and made again")
        << QByteArray("rm \"$NORTHQUILL_FIFO\" && mkfifo -m 600 \"$NORTHQUILL_FIFO\"")
        << "Command pipe %1 changed, opening it again";
    QTest::newRow("link pointed at a new pipe")
        << QByteArray("mkfifo -m 600 \"$NORTHQUILL_FIFO.new\" && ln -sfn \"$NORTHQUILL_FIFO.new\" \"$NORTHQUILL_FIFO\"")
        << "Command pipe %1 changed, opening it again";
    // The writer is in before the mode changes; the reader's open after
    // this command fails until the mode is back.
    QTest::newRow("mode 000 for a second")
        << QByteArray("exec 3>\"$NORTHQUILL_FIFO\" && chmod 000 \"$NORTHQUILL_FIFO\" && echo n+ >&3 && exec 3>&- "
                      "&& sleep 1 && chmod 600 \"$NORTHQUILL_FIFO\"")
        << "Cannot open command pipe %1: Permission denied";
}

// Whoever provides the pipe may make it again, point a link at another one
// or change its mode for a moment: the next command still works.
void tst_CommandPipe::pipeChangedUnderTheReader()
{
    QFETCH(QByteArray, change);
    QFETCH(QString, logLine);
    QVERIFY(obeyFileModeBits());

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const bool linked = QTest::currentDataTag() == QLatin1String("link pointed at a new pipe");
    const QString path = linked ? device.path() + "/link.fifo" : device.fifoPath();
    if (linked)
        QVERIFY(QFile::link(device.fifoPath(), path));
    LauncherProcess launcher(device);
    launcher.environment().insert("NORTHQUILL_FIFO", path);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on( 0 )"), launcher.logTail());
    QVERIFY(LauncherProcess::writeToPipe(path, "fl+\n"));
    QVERIFY2(launcher.waitForLog("front_light_set_level( 13 )"), launcher.logTail());

    QProcessEnvironment env = device.environment();
    env.insert("NORTHQUILL_FIFO", path);
    QVERIFY(shellSucceeds(env, change));
    QVERIFY2(launcher.waitForLog(logLine.arg(path)), launcher.logTail());

    // The next command, as a shell writes it, works.
    QVERIFY(!device.lightOn());
    QVERIFY2(shellWrite(device, "echo flt > '" + QFile::encodeName(path) + "'"), launcher.logTail());
    QTRY_VERIFY(device.lightOn());
    QCOMPARE(launcher.countLog(logLine.arg(path)), 1);
    QVERIFY(LauncherProcess::writeToPipe(path, "exit\n"));
    QVERIFY2(launcher.waitForExit(), launcher.logTail());
    QCOMPARE(launcher.exitCode(), 0);
}

void tst_CommandPipe::waitsWithoutCpuInEveryPipeState_data()
{
    // Shell commands run once the launcher is up (the pipe is
    // $DIR/command.fifo), and the log line that shows the reader saw them.
    QTest::addColumn<bool>("madeBeforeStart");
    QTest::addColumn<QByteArray>("change");
    QTest::addColumn<QString>("seen");
    QTest::newRow("present") << true << QByteArray("true") << QString();
    QTest::newRow("removed") << true << QByteArray("rm \"$FIFO\"") << "Cannot open command pipe";
    // The reader may see the path empty for a moment in between.
    QTest::newRow("regular file") << true << QByteArray("rm \"$FIFO\" && echo flt > \"$FIFO\"")
                                  << "changed, opening it again";
    QTest::newRow("folder") << true << QByteArray("rm \"$FIFO\" && mkdir \"$FIFO\"") << "changed, opening it again";
    QTest::newRow("missing at start") << false << QByteArray("true") << "Cannot open command pipe";
    QTest::newRow("its folder removed") << true << QByteArray("rm -r \"$DIR\"") << "Cannot open command pipe";
}

// Whatever is (or is not) at the pipe's path, the reader sleeps until the
// path changes: not one clock tick of CPU in any thread. A retry that woke
// itself (a watch armed again on every try) would burn a core here. Once a
// pipe is there again, the next command a shell writes acts.
void tst_CommandPipe::waitsWithoutCpuInEveryPipeState()
{
    QFETCH(bool, madeBeforeStart);
    QFETCH(QByteArray, change);
    QFETCH(QString, seen);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString dir = device.path() + "/run";
    const QString fifo = dir + "/command.fifo";
    QVERIFY(QDir().mkpath(dir));
    if (madeBeforeStart)
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    LauncherProcess launcher(device);
    launcher.environment().insert("NORTHQUILL_FIFO", fifo);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on( 0 )"), launcher.logTail());
    // The reader starts after the first paint: the change comes once it
    // holds the pipe open.
    if (madeBeforeStart) {
        const auto holdsPipe = [&] {
            const QDir fds(QString("/proc/%1/fd").arg(launcher.pid()));
            for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
                if (fd.symLinkTarget() == fifo)
                    return true;
            return false;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(holdsPipe(), qPrintable(launcher.logTail()), 10000);
    }

    QProcessEnvironment env = device.environment();
    env.insert("DIR", dir);
    env.insert("FIFO", fifo);
    QVERIFY(shellSucceeds(env, change));
    if (!seen.isEmpty())
        QVERIFY2(launcher.waitForLog(seen), launcher.logTail());

    // What the change set off (its log line, one retry) is over by now:
    // the retries log nothing, so there is no event to wait for.
    QTest::qWait(500);
    const QMap<QString, qint64> before = ProcessProbe::threadTicks(launcher.pid());
    QVERIFY(!before.isEmpty());
    // A wait that checks that nothing happens.
    QTest::qWait(3000);
    const QStringList busy = ProcessProbe::busyThreadsSince(launcher.pid(), before);
    QVERIFY2(busy.isEmpty(), qPrintable(busy.join(", ")));

    QVERIFY(shellSucceeds(env, "rm -rf \"$FIFO\" && mkdir -p \"$DIR\" && mkfifo -m 600 \"$FIFO\""));
    QVERIFY(!device.lightOn());
    QVERIFY2(shellWrite(device, "echo flt > '" + QFile::encodeName(fifo) + "'"), launcher.logTail());
    QTRY_VERIFY(device.lightOn());
    QVERIFY(LauncherProcess::writeToPipe(fifo, "exit\n"));
    QVERIFY2(launcher.waitForExit(), launcher.logTail());
    QCOMPARE(launcher.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_CommandPipe)
#include "tst_commandpipe.moc"
