#include <QtTest>

#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "ProcessProbe.h"
#include "ScriptText.h"
#include "SimulatedDevice.h"

#include <atomic>
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// What a hostile or unlucky program does to the launcher's processes: a
// helper that re-spawns when it is ended or changes its id, a launcher
// killed just after a fork, a storm of termination signals while the exit
// waits for an application. Each ends with nothing of the launcher's left.
class tst_ProcessFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void respawningStraysEnd_data();
    void respawningStraysEnd();
    void suspendHelperCannotActAfterWake();
    void killedJustAfterForkLeavesNoCopy();
    void signalStormKeepsExitBound_data();
    void signalStormKeepsExitBound();
    void logLeavesRoomForSettings();
    void withoutInotifyPathsArePolled();
    void keyDevicesShareOneInotify();
    void reapsWhenSlotsRanOut();
};

namespace {

using ScriptText::quoted;
using ScriptText::readFile;

// How often a path is looked at without inotify.
const int PathChangeWatchPollMs = 2000;

const QByteArray kLeaveGroup = "'" LEAVE_GROUP_PROGRAM "'";

// helper.sh PIDS [copy]: notes its id in PIDS and runs until killed. What
// it does when asked to end is how: "respawn" starts a fresh double-forked
// copy of itself on SIGTERM and exits; "hop" changes its id every 20 ms
// (a copy in the background, then exit), ignoring SIGTERM. A copy (second
// argument) writes "acted" into the trace a second after it started.
void writeHelper(const SimulatedDevice& device, const QByteArray& how, const QString& trace)
{
    const QByteArray act = "if [ -n \"$2\" ]; then (sleep 1; echo acted >> " + quoted(trace) + ") & fi\n";
    QByteArray body;
    if (how == "respawn") {
        body = "trap '" + kLeaveGroup + " daemon \"$0\" \"$1\" copy > /dev/null 2>&1; exit 0' TERM\n"
               "echo $$ >> \"$1\"\n" + act +
               "while :; do sleep 0.05; done\n";
    } else {
        body = "trap '' TERM\n"
               "echo $$ >> \"$1\"\n"
               "sleep 0.02\n"
               "(\"$0\" \"$1\" copy > /dev/null 2>&1 &)\n"
               "exit 0\n";
    }
    device.writeScript("helper.sh", body);
}

// Sends SIGTERM, SIGHUP and SIGINT in turn to one process as fast as it
// can, until stopped, through a descriptor of the process (never another
// that reuses its id).
class SignalStorm
{
public:
    explicit SignalStorm(qint64 pid)
        : fd_(int(::syscall(SYS_pidfd_open, pid_t(pid), 0)))
    {
    }
    ~SignalStorm()
    {
        stop();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isValid() const { return fd_ >= 0; }
    void start()
    {
        thread_ = std::thread([this] {
            const int kinds[] = { SIGTERM, SIGHUP, SIGINT };
            for (unsigned long i = 0; !stop_.load(); ++i) {
                if (::syscall(SYS_pidfd_send_signal, fd_, kinds[i % 3], nullptr, 0) != 0)
                    break;
                sent_.fetch_add(1);
            }
        });
    }
    void stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    long sent() const { return sent_.load(); }

private:
    const int fd_;
    std::atomic<bool> stop_ { false };
    std::atomic<long> sent_ { 0 };
    std::thread thread_;
};

} // namespace

void tst_ProcessFaults::initTestCase()
{
    // What loses its parent comes here, not to init: nothing may escape
    // this process's tree unseen.
    QVERIFY(ProcessProbe::adoptOrphans());
    for (int sig : { SIGTERM, SIGINT, SIGHUP })
        ::signal(sig, SIG_DFL);
}

void tst_ProcessFaults::cleanup()
{
    ProcessProbe::killLiveDescendants(::getpid());
}

void tst_ProcessFaults::respawningStraysEnd_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::addColumn<bool>("endsItself");
    for (const char* how : { "respawn", "hop" }) {
        QTest::addRow("%s, application ends", how) << QByteArray(how) << true;
        QTest::addRow("%s, launcher exits", how) << QByteArray(how) << false;
    }
}

// A helper an application leaves outside its group, which re-spawns when it
// is ended or keeps changing its id, is gone within the grace and a moment
// after the application, every copy of it; the launcher serves on.
void tst_ProcessFaults::respawningStraysEnd()
{
    QFETCH(QByteArray, how);
    QFETCH(bool, endsItself);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString pids = device.path() + "/helper.pids";
    const QString trace = device.path() + "/trace";
    writeHelper(device, how, trace);
    device.writeScript("run.sh", kLeaveGroup + " session \"$(dirname \"$0\")/helper.sh\" " + quoted(pids)
                       + " > /dev/null 2>&1 &\n"
                       "while [ ! -s " + quoted(pids) + " ]; do sleep 0.05; done\n"
                       + (endsItself ? "exit 0\n" : "while :; do sleep 0.05; done\n"));
    device.writeApplications("Reader=run.sh\n");
    device.writeConfig("[General]\nautorun=Reader\nsleep_timeout=0\n");

    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessProbe::readPids(pids).isEmpty(), 10000);
    const QString runner = device.appDir() + "/run.sh";
    QElapsedTimer ending;
    if (endsItself) {
        QVERIFY2(launcher.waitForLog(runner + " exited with code 0"), launcher.logTail());
        ending.start();
    } else {
        ending.start();
        QVERIFY(launcher.sendCommand("exit\n"));
        QVERIFY2(launcher.waitForExit(LAUNCHER_CHILD_GRACE_MS + 5000), launcher.logTail());
        QCOMPARE(launcher.exitCode(), 0);
    }
    // The grace, the kill and its second look, and the time the scripts
    // take to be gone on a loaded machine.
    // What the launcher adopted is below it while it runs, then below this
    // process.
    const qint64 root = endsItself ? launcher.pid() : qint64(::getpid());
    // Nothing for ten looks in a row: a look at /proc can miss a process
    // on its way to a fresh copy of itself.
    QElapsedTimer waited;
    waited.start();
    for (int quiet = 0; quiet < 10 && waited.elapsed() < LAUNCHER_CHILD_GRACE_MS + 3000; QTest::qWait(20))
        quiet = ProcessProbe::liveDescendants(root).isEmpty() ? quiet + 1 : 0;
    QVERIFY2(ProcessProbe::liveDescendants(root).isEmpty(),
             qPrintable(ProcessProbe::liveDescendants(root).join(", ") + "\n" + launcher.logTail(20)));
    QVERIFY2(ending.elapsed() < LAUNCHER_CHILD_GRACE_MS + 3000, qPrintable(QString::number(ending.elapsed())));
    const QList<qint64> copies = ProcessProbe::readPids(pids);
    QCOMPARE(ProcessProbe::stillRunning(copies), QString());
    QVERIFY2(launcher.countLog("Ending helper.sh (") >= 1, launcher.logTail());
    // Waits out the time a copy takes to act: none may act any more.
    QTest::qWait(1500);
    QCOMPARE(ProcessProbe::readPids(pids), copies);
    QCOMPARE(readFile(trace), QByteArray());
    if (endsItself) {
        QVERIFY2(launcher.answersCommand(), launcher.logTail());
        QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
    }
}

// "suspend.sh" leaves a helper that answers SIGTERM with a fresh copy, which
// would put the device back to sleep a second later: the user's wake ends
// every copy before it is reported.
void tst_ProcessFaults::suspendHelperCannotActAfterWake()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString pids = device.path() + "/helper.pids";
    const QString trace = device.path() + "/trace";
    writeHelper(device, "respawn", trace);
    device.writeScript("suspend.sh", kLeaveGroup + " daemon \"$(dirname \"$0\")/helper.sh\" " + quoted(pids)
                       + " > /dev/null 2>&1\nsleep 60\n");
    device.writeConfig("[General]\nsleep_timeout=0\n");

    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on("), launcher.logTail());
    QVERIFY(KeyDeviceInput(device).pressPower());
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessProbe::readPids(pids).isEmpty(), 10000);
    QVERIFY(KeyDeviceInput(device).pressPower());
    QVERIFY2(launcher.waitForLog("Resumed. battery: 87", 35000), launcher.logTail());
    // Seen as soon as it is logged: every copy must be gone already.
    const QList<qint64> copies = ProcessProbe::readPids(pids);
    QVERIFY2(ProcessProbe::stillRunning(copies).isEmpty(), launcher.logTail(30));
    // Waits out the time a copy takes to act: none may act any more.
    QTest::qWait(1500);
    QCOMPARE(ProcessProbe::readPids(pids), copies);
    QCOMPARE(readFile(trace), QByteArray());
    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

// Killed while the child of a fork still waits for its parent's go-ahead
// (held there by a preloaded fork()), the launcher leaves no copy of itself:
// the child has its death signal from the fork on.
void tst_ProcessFaults::killedJustAfterForkLeavesNoCopy()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString flag = device.path() + "/hold-fork";
    device.writeScript("program.sh", "while :; do sleep 0.05; done\n");
    device.writeApplications("Reader=program.sh\n");
    device.writeConfig("[General]\nautorun=Reader\nsleep_timeout=0\n");
    QFile(flag).open(QIODevice::WriteOnly);

    LauncherProcess launcher(device);
    LauncherProcess::preload(launcher.environment(), HOLD_FORK_LIBRARY);
    launcher.environment().insert("HOLD_FORK_FILE", flag);
    QVERIFY(launcher.start());
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessProbe::readPids(flag + ".pid").isEmpty(), 10000);
    const qint64 copy = ProcessProbe::readPids(flag + ".pid").first();
    QCOMPARE(ProcessProbe::parentOf(copy), launcher.pid());

    QVERIFY(launcher.sendSignal(SIGKILL));
    QVERIFY(launcher.waitForExit(5000));
    QCOMPARE(ProcessProbe::waitForDeathSignal(copy, 3000), SIGKILL);
    QCOMPARE(ProcessProbe::liveDescendants(::getpid()), QStringList());
}

void tst_ProcessFaults::signalStormKeepsExitBound_data()
{
    QTest::addColumn<int>("first");
    QTest::newRow("SIGTERM, then a storm") << int(SIGTERM);
    QTest::newRow("SIGHUP, then a storm") << int(SIGHUP);
}

// A storm of termination signals for as long as the exit waits out the
// grace of an application that ignores SIGTERM: the exit keeps its bound,
// the application is killed after its grace and the storm is counted.
void tst_ProcessFaults::signalStormKeepsExitBound()
{
    QFETCH(int, first);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString pids = device.path() + "/pids";
    device.writeScript("program.sh", "trap '' TERM\necho $$ >> " + quoted(pids) + "\nwhile :; do sleep 0.05; done\n");
    device.writeApplications("Reader=program.sh\n");
    device.writeConfig("[General]\nautorun=Reader\nsleep_timeout=0\n");

    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::readPids(pids).size(), 1, 10000);
    SignalStorm storm(launcher.pid());
    QVERIFY(storm.isValid());

    QElapsedTimer exit;
    exit.start();
    QVERIFY(launcher.sendSignal(first));
    QVERIFY2(launcher.waitForLog("Received "), launcher.logTail());
    storm.start();
    const bool ended = launcher.waitForExit(LAUNCHER_CHILD_GRACE_MS + 30000);
    const qint64 took = exit.elapsed();
    storm.stop();
    QVERIFY2(ended, launcher.logTail());
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    // The grace and the rest of the exit, with room for a loaded machine.
    QVERIFY2(took < LAUNCHER_CHILD_GRACE_MS + 3000,
             qPrintable(QString("%1 ms with %2 signals").arg(took).arg(storm.sent())));
    QCOMPARE(launcher.countLog("Received "), 1);
    QCOMPARE(launcher.countLog(QString("Killed %1/program.sh after %2 ms").arg(device.appDir()).arg(LAUNCHER_CHILD_GRACE_MS)), 1);
    QCOMPARE(launcher.countLog("more termination signals during the exit: counted, not acted on"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::liveDescendants(::getpid()), QStringList(), 3000);
}

// The log and the settings on one small file system (a tmpfs of 1 MiB in a
// mount namespace of this process's own, nearly full): an application that
// writes megabytes of output fills the log, yet the light switched on later
// is stored at the exit, and the log says where it stopped.
void tst_ProcessFaults::logLeavesRoomForSettings()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString small = device.path() + "/small";
    QVERIFY(QDir().mkpath(small));
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        QSKIP("no mount namespace of its own for this test");
    QVERIFY2(::mount("small", QFile::encodeName(small).constData(), "tmpfs", 0, "size=1m") == 0, strerror(errno));
    const auto unmount = qScopeGuard([&small] { ::umount2(QFile::encodeName(small).constData(), MNT_DETACH); });
    struct statvfs fs;
    QVERIFY(::statvfs(QFile::encodeName(small).constData(), &fs) == 0);
    const qint64 room = 160 * 1024;
    QFile filler(small + "/filler");
    QVERIFY(filler.open(QIODevice::WriteOnly));
    QVERIFY(filler.write(QByteArray(int(qint64(fs.f_bavail) * qint64(fs.f_frsize) - room), 'f')) > 0);
    filler.close();

    // The log the fixture reads lies on the small file system.
    QVERIFY(QFile::link(small + "/launcher.log", device.logPath()));
    const QString config = small + "/config.ini";
    QFile store(config);
    QVERIFY(store.open(QIODevice::WriteOnly));
    store.write("[General]\nfrontlight_on=0\nsleep_timeout=0\nautorun=Reader\n");
    store.close();
    const QString pids = device.path() + "/pids";
    device.writeScript("talk.sh", "echo $$ >> " + quoted(pids) + "\n"
                       "head -c 4000000 /dev/zero | tr '\\0' x\nexit 0\n");
    device.writeApplications("Reader=talk.sh\n");
    device.setLight(false, 12);

    LauncherProcess launcher(device);
    launcher.environment().insert("HEARTH_CONFIG", config);
    launcher.environment().insert("HEARTH_LOG_MAX", "100000000");
    QVERIFY(launcher.start());
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessProbe::readPids(pids).isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::processGone(ProcessProbe::readPids(pids).first()), 20000);
    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());

    QSettings stored(config, QSettings::IniFormat);
    QCOMPARE(stored.value("frontlight_on").toString(), QString("1"));
    QCOMPARE(launcher.countLog("stops here: less than 64 KiB left on its file system"), 1);
}

// No inotify to be had: the command pipe made again and a key device that
// appears only after the start are found all the same, by a look every
// 2 s, and the log says so once.
void tst_ProcessFaults::withoutInotifyPathsArePolled()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.writeConfig("[General]\nsleep_timeout=0\n");
    const QByteArray keys = QFile::encodeName(device.keysPath());
    QVERIFY(::unlink(keys.constData()) == 0);

    LauncherProcess launcher(device);
    LauncherProcess::preload(launcher.environment(), NO_INOTIFY_LIBRARY);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("No inotify for the path watches"), launcher.logTail());
    QVERIFY2(launcher.answersCommand(), launcher.logTail());

    QVERIFY(::mkfifo(keys.constData(), 0600) == 0);
    QVERIFY2(launcher.answersKey(3 * PathChangeWatchPollMs), launcher.logTail());

    const QByteArray pipe = QFile::encodeName(device.fifoPath());
    QVERIFY(::unlink(pipe.constData()) == 0);
    QVERIFY(::mkfifo(pipe.constData(), 0600) == 0);
    QVERIFY2(launcher.answersCommand(3 * PathChangeWatchPollMs), launcher.logTail());
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
    QCOMPARE(launcher.countLog("No inotify for the path watches"), 1);
}

// Forty key devices, some of them there only later: the launcher holds one
// inotify instance for all of them (a user may have as few as 128), and the
// light key of the last one still toggles the light.
void tst_ProcessFaults::keyDevicesShareOneInotify()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.writeConfig("[General]\nsleep_timeout=0\n");
    QStringList paths;
    for (int i = 0; i < 40; ++i)
        paths << device.path() + QString("/keys%1.fifo").arg(i);
    paths << device.keysPath();
    for (int i = 0; i < 20; ++i)
        QVERIFY(::mkfifo(QFile::encodeName(paths.at(i)).constData(), 0600) == 0);
    QVERIFY(::unlink(QFile::encodeName(device.keysPath()).constData()) == 0);

    LauncherProcess launcher(device);
    launcher.environment().insert("HEARTH_KEYS", paths.join(':'));
    QVERIFY(launcher.start());
    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    for (int i = 20; i < paths.size(); ++i)
        QVERIFY(::mkfifo(QFile::encodeName(paths.at(i)).constData(), 0600) == 0);
    QVERIFY2(launcher.answersKey(), launcher.logTail());
    int instances = 0;
    const QDir fds(QString("/proc/%1/fd").arg(launcher.pid()));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[256] = {};
        const ssize_t length = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        instances += length > 0 && QByteArray(target, int(length)) == "anon_inode:inotify";
    }
    // The key devices' one, the command pipe reader's and the front light
    // dialog's, when open: never one per device.
    QVERIFY2(instances >= 1 && instances <= 3, qPrintable(QString::number(instances)));
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

namespace {

QByteArray readLine(const QString& path)
{
    return readFile(path).trimmed();
}

bool writeLine(const QString& path, const QByteArray& line)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(line + '\n') == line.size() + 1;
}

} // namespace

// The launcher in a process-number cgroup of its own, with room for thirty
// more: an application starts daemons until no process can be made, and
// they end a little later. The launcher reaps every one it adopted (the
// slots come back), and answers the pipe, the power key and SIGTERM.
void tst_ProcessFaults::reapsWhenSlotsRanOut()
{
    const QString cgroup = QString("/sys/fs/cgroup/pids/tst_processfaults-%1").arg(::getpid());
    if (!QDir().mkdir(cgroup) && !QFileInfo(cgroup).isDir())
        QSKIP("no process-number cgroup to be made here");
    const auto removeGroup = qScopeGuard([&cgroup] {
        // What the launcher left to this process, reaped, leaves the group.
        ProcessProbe::killLiveDescendants(::getpid());
        QTest::qWait(200);
        for (qint64 zombie : ProcessProbe::zombieChildren(::getpid()))
            ::waitpid(pid_t(zombie), nullptr, WNOHANG);
        QDir().rmdir(cgroup);
    });

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString scriptPids = device.path() + "/script.pids";
    // The shell gives up at the first fork refused.
    // Started before the launcher was put in the cgroup, it joins it itself
    // once the limit is set.
    device.writeScript("bomb.sh", "while grep -q max " + quoted(cgroup + "/pids.max")
                       + "; do sleep 0.05; done\n"
                       "echo $$ > " + quoted(cgroup + "/cgroup.procs") + "\n"
                       "while " + kLeaveGroup + " daemon sleep 3; do :; done\n");
    device.writeScript("suspend.sh", "echo $$ >> " + quoted(scriptPids) + "\nsleep 60\n");
    device.writeApplications("Bomb=bomb.sh\n");
    device.writeConfig("[General]\nsleep_timeout=0\nautorun=Bomb\n");

    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY(writeLine(cgroup + "/cgroup.procs", QByteArray::number(launcher.pid())));
    // Its threads are all there once it answers.
    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    const int base = readLine(cgroup + "/pids.current").toInt();
    QVERIFY(base > 0);
    QVERIFY(writeLine(cgroup + "/pids.max", QByteArray::number(base + 30)));
    QVERIFY2(launcher.waitForLog(device.appDir() + "/bomb.sh exited with code"), launcher.logTail());
    QVERIFY2(readFile(cgroup + "/pids.events").contains("max ") && !readFile(cgroup + "/pids.events").contains("max 0"),
             readFile(cgroup + "/pids.events").constData());
    // While the daemons hold the slots.
    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    // Ended, reaped: only the launcher's own threads are left.
    const QDir threads(QString("/proc/%1/task").arg(launcher.pid()));
    const auto tasks = [&] { return readLine(cgroup + "/pids.current").toInt(); };
    const auto state = [&] {
        return QString("%1 tasks, %2 threads, %3 zombies, live: %4").arg(tasks())
            .arg(threads.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size())
            .arg(ProcessProbe::zombieChildren(launcher.pid()).size())
            .arg(ProcessProbe::liveDescendants(launcher.pid()).join(','));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(tasks() <= threads.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), qPrintable(state()), 10000);
    QCOMPARE(ProcessProbe::zombieChildren(launcher.pid()), QList<qint64>());

    QVERIFY(KeyDeviceInput(device).pressPower());
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::readPids(scriptPids).size(), 1, 10000);
    QVERIFY(launcher.sendSignal(SIGTERM));
    QVERIFY2(launcher.waitForExit(LAUNCHER_CHILD_GRACE_MS + 10000), launcher.logTail());
    QCOMPARE(launcher.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::liveDescendants(::getpid()), QStringList(), 3000);
}

QTEST_GUILESS_MAIN(tst_ProcessFaults)
#include "tst_processfaults.moc"
