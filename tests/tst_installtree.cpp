/*
 * Runs the build's install step into a temporary directory, then checks the file list and starts
 * the program from copies of that tree. The stage filled at the beginning is only read afterwards:
 * a test that starts something first copies it below its own simulated device. The running program
 * is observed from outside, through the device's log and through /proc, which tells its mapped
 * libraries, its parent and its environment. It is steered by key records and by lines written to
 * its command pipe. Steps are held in order by waiting for a log line before the next input is
 * sent.
 */
#include <QtTest>

#include "FileAccessRules.h"
#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "SimulatedDevice.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// The application directory as `cmake --install` lays it out, copied to
// another place and started there: by itself, and through its start script.
namespace {

// copiedTreeRuns() wants each of these mapped into the running launcher, and from the copied
// directory alone.
const char* const libraries[] = { "libSleepGovernor.so", "libhearth.so", "libDisplayWarden.so" };

// Copies depth first and stops at the first failure, leaving what was copied so far. The target
// should be new, since QFile::copy() does not overwrite an existing file.
bool copyTree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    // Hidden entries are asked for explicitly, or dot files would be missing from the copy without
    // an error. The dot entries must stay out, or the recursion would walk into the directory
    // itself and its parent.
    const QFileInfoList entries = QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        const QString target = to + "/" + entry.fileName();
        // Either branch is true on failure. Permissions are set explicitly because the scripts and
        // the program must stay executable in the copy.
        if (entry.isDir() ? !copyTree(entry.filePath(), target)
                          : !QFile::copy(entry.filePath(), target)
                              || !QFile::setPermissions(target, entry.permissions()))
            return false;
    }
    return true;
}

// The shared objects mapped into a process, by file name: their paths.
QMultiMap<QString, QString> mappedLibraries(qint64 pid)
{
    QMultiMap<QString, QString> libs;
    QFile maps(QString("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return libs;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // The path is the last column of a maps line and the first to hold a slash, as in
        // "7f00-7f10 r-xp 0000 08:01 42 /opt/libhearth.so". Anonymous mappings and names such as
        // "[heap]" have none and are skipped.
        const int slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QFile::decodeName(line.mid(slash));
        const QString name = QFileInfo(path).fileName();
        // A library is mapped in several segments, each with its own line, so equal pairs are
        // stored once. Two different paths under one name are both kept, which lets the callers
        // notice a second copy.
        if (!libs.contains(name, path))
            libs.insert(name, path);
    }
    return libs;
}

// The child of a process that runs the given program.
qint64 childRunning(qint64 parent, const QString& program)
{
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs);
    for (const QString& pid : pids) {
        // Entries of /proc that are no process have no such file, or one may have ended since the
        // listing; both are passed over.
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks.
        const QByteArray text = stat.readAll();
        // The search is for the last ')', as the name may hold that too. From "123 (a b) S 45 6"
        // this leaves "S 45 6": field 0 is the state, field 1 the parent, 45.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // The parent alone is not enough: a freshly forked child still runs its parent's program
        // until it executes another. The exe link holds a resolved path, so callers must pass a
        // canonical one.
        if (fields.value(1).toLongLong() == parent
            && QFile::symLinkTarget("/proc/" + pid + "/exe") == program)
            return pid.toLongLong();
    }
    // No process has the number 0, so callers can poll until the result differs from it, and
    // ProcessGuard ignores it.
    return 0;
}

// The kernel shows the environment the process was started with, so this tells what its parent
// handed over. An unreadable process gives an empty map.
QMap<QString, QString> environmentOf(qint64 pid)
{
    QMap<QString, QString> env;
    QFile f(QString("/proc/%1/environ").arg(pid));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& item : f.readAll().split('\0')) {
            // Only the first '=' separates: "QT_QPA_PLATFORM=eink:fb=/dev/fb0" keeps
            // "eink:fb=/dev/fb0" as its value. The empty piece behind the final NUL has no '=' and
            // is dropped.
            const int eq = item.indexOf('=');
            if (eq > 0)
                env.insert(QString::fromLocal8Bit(item.left(eq)), QString::fromLocal8Bit(item.mid(eq + 1)));
        }
    return env;
}

// Ends a process the test found, should the test stop half-way.
struct ProcessGuard {
    // 0 means nothing to end. Set it back to 0 once the process is known to be gone, because its
    // number may be given to another process.
    qint64 pid = 0;
    ~ProcessGuard() { if (pid > 0) ::kill(pid_t(pid), SIGKILL); }
};

} // namespace

// Qt Test runs initTestCase() first and skips the other slots if it fails, so they may take the
// installed tree for granted.
class tst_InstallTree : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void layout();
    void copiedTreeRuns();
    void startScriptRunsLauncher();
    void startScriptPicksOwnPlatform();
    void unusableScreenEndsInFallback();

private:
    QString installed() const { return stage_.path() + "/launcher"; }
    // Lives as long as the test object, and its directory is removed with it.
    QTemporaryDir stage_;
};

void tst_InstallTree::initTestCase()
{
    QVERIFY(stage_.isValid());
    QProcess install;
    // With both channels merged, the failure message below also holds what the install step wrote
    // to its error output.
    install.setProcessChannelMode(QProcess::MergedChannels);
    // The prefix given here replaces the configured one, so the installation goes below the stage.
    install.start(QStringLiteral(CMAKE_COMMAND_PATH),
                  { "--install", QStringLiteral(LAUNCHER_BUILD_DIR), "--prefix", stage_.path() });
    QVERIFY(install.waitForFinished(60000));
    // The exit status comes first, since the exit code means nothing after a crash.
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().constData());
}

void tst_InstallTree::layout()
{
    QStringList files = QDir(installed()).entryList(QDir::Files);
    files.sort();
    // The comparison is exact, so an extra file fails as well as a missing one. The list is
    // written in sorted order, where capitals precede small letters: "libSleepGovernor.so" comes
    // before "libhearth.so".
    QStringList expected{ "applications.ini", "launcher", "launcher-start.env", "launcher-start.sh",
                          "launcher.init", "launcher.service", "libDisplayWarden.so", "libSleepGovernor.so",
                          "libhearth.so", "suspend.sh", "system-check.sh" };
#ifdef LAUNCHER_CLIENT_COMPOSITOR
    // The window server for other programs, loaded when the first starts.
    expected << "libclientserver.so";
    expected.sort();
#endif
    QCOMPARE(files, expected);
    for (const char* program : { "launcher", "launcher-start.sh", "suspend.sh", "system-check.sh", "launcher.init" })
        QVERIFY2(QFileInfo(installed() + "/" + program).isExecutable(), program);
    // The environment file documents the settings and changes none.
    QFile env(installed() + "/launcher-start.env");
    QVERIFY(env.open(QIODevice::ReadOnly));
    int comments = 0;
    for (const QByteArray& line : env.readAll().split('\n')) {
        QVERIFY2(line.trimmed().isEmpty() || line.startsWith('#'), line.constData());
        // The bool adds 0 or 1 for a line, so the three settings, each documented once, make 3.
        comments += line.startsWith("#LAUNCHER_FALLBACK=") || line.startsWith("#HEARTH_KEYS=")
            || line.startsWith("#HEARTH_ROOT=");
    }
    QCOMPARE(comments, 3);
    // A sample sleep picture of the screen's size.
    QCOMPARE(QDir(installed() + "/sleep").entryList(QDir::Files), QStringList{ "moon.png" });
    // An image that cannot be decoded has the size 0 x 0 and fails here too.
    QCOMPARE(QImage(installed() + "/sleep/moon.png").size(), QSize(600, 800));
    QCOMPARE(QDir(installed() + "/platforms").entryList(QDir::Files), QStringList{ "libeinkplatform.so" });
}

void tst_InstallTree::copiedTreeRuns()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString dir = device.path() + "/elsewhere/launcher";
    QVERIFY(copyTree(installed(), dir));
    QVERIFY(QDir(device.sysfsPath()).mkpath("sys/power"));
    // The file starts empty, so the "mem" read later must have been written during this run.
    device.writeSysfs("sys/power/state", "");
    device.writeConfig("[General]\nautorun=System check\n");

    LauncherProcess launcher(device, dir + "/launcher");
    // An inherited search path could supply the libraries from elsewhere and hide that the copy
    // does not find its own.
    launcher.environment().remove("LD_LIBRARY_PATH");
    QVERIFY(launcher.startInPlace());
    QVERIFY2(launcher.waitForLog("Sleep timeout: 10"), device.readLog().constData());

    // Its own libraries, from its own directory.
    const QMultiMap<QString, QString> libs = mappedLibraries(launcher.pid());
    // This loop compares nothing for a library that is not mapped; the one after it demands that
    // each is there.
    for (const char* lib : libraries)
        for (const QString& path : libs.values(lib))
            QCOMPARE(path, dir + "/" + lib);
    for (const char* lib : libraries)
        QVERIFY2(libs.contains(lib), lib);

    // "applications.ini" from its directory, the relative command against it.
    QVERIFY2(launcher.waitForLog("Executing: " + dir + "/system-check.sh"), device.readLog().constData());
    QVERIFY2(launcher.waitForLog("system-check: done"), device.readLog().constData());

    // "suspend.sh" from its directory: it asks the kernel for sleep.
    QVERIFY(KeyDeviceInput(device).pressPower());
    QTRY_COMPARE_WITH_TIMEOUT(device.readSysfs("sys/power/state"), QString("mem"), 10000);
    QVERIFY(launcher.waitForLog("Change state: Suspending -> Resume -> Resuming"));
    // Sent only after the change to Resuming is logged, so that this press is not taken for part
    // of the one before.
    QVERIFY(KeyDeviceInput(device).pressPower());
    QVERIFY2(launcher.waitForLog("Resumed."), device.readLog().constData());

    QVERIFY(launcher.sendCommand("exit\n"));
    QVERIFY(launcher.waitForExit());
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
}

void tst_InstallTree::startScriptRunsLauncher()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString dir = device.path() + "/opt/launcher";
    QVERIFY(copyTree(installed(), dir));
    QVERIFY(device.addInputDevice("event1", { KEY_POWER }));
    QVERIFY(device.addInputDevice("event2", {}, { SW_LID }));
    const QString run = device.path() + "/run";
    QVERIFY(QDir().mkpath(run));
    // The XDG convention wants the runtime directory open to its owner only, mode 0700.
    QVERIFY(QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    LauncherProcess script(device, dir + "/launcher-start.sh");
    // With the inherited names gone, whatever the launcher's environment holds for them below was
    // put there by the start script.
    script.environment().remove("NORTHQUILL_FIFO");
    script.environment().remove("HEARTH_KEYS");
    script.environment().remove("LD_LIBRARY_PATH");
    script.environment().insert("XDG_RUNTIME_DIR", run);
    script.environment().insert("LAUNCHER_ON_EXIT", "none");
    script.useSimulatedInputDevices();
    QVERIFY(script.startInPlace());

    // Declared after the script's process, so it is destroyed first: on an early return the
    // launcher is killed before the script is dealt with.
    ProcessGuard launcher;
    const QString program = QFileInfo(dir + "/launcher").canonicalFilePath();
    // The assignment is part of the polled expression, so the search is repeated until the script
    // has started the launcher.
    QTRY_VERIFY_WITH_TIMEOUT((launcher.pid = childRunning(script.pid(), program)) != 0, 10000);
    const qint64 pid = launcher.pid;
    QVERIFY2(script.waitForLog("Sleep timeout: 10"), device.readLog().constData());

    const QMap<QString, QString> env = environmentOf(pid);
    // The launcher finds its key devices itself.
    QVERIFY(!env.contains("HEARTH_KEYS"));
    const QString fifo = env.value("NORTHQUILL_FIFO");
    // The pipe lies two levels down, in a directory of its own: for "run/a/b" the parent's parent
    // is "run".
    QCOMPARE(QFileInfo(QFileInfo(fifo).path()).path(), run);
    bool isFifo = false;
    QCOMPARE(modeOf(fifo, &isFifo), 0600);
    QVERIFY(isFifo);

    // The power button found by the launcher reaches it: it sleeps
    // and wakes.
    const QByteArray press = KeyDeviceInput::keyRecords(EV_KEY, KEY_POWER, 1) + KeyDeviceInput::keyRecords(EV_KEY, KEY_POWER, 0);
    QVERIFY(LauncherProcess::writeToPipe(device.inputDevicePath("event1"), press));
    QVERIFY2(script.waitForLog("Change state: Active -> PowerBtn -> Suspending"), device.readLog().constData());
    QVERIFY(script.waitForLog("Change state: Suspending -> Resume -> Resuming"));
    QVERIFY(LauncherProcess::writeToPipe(device.inputDevicePath("event1"), press));
    QVERIFY2(script.waitForLog("Resumed."), device.readLog().constData());

    QVERIFY(LauncherProcess::writeToPipe(fifo, "exit\n"));
    QVERIFY(script.waitForExit());
    // The script has ended, so the guard is disarmed before the number can belong to another
    // process.
    launcher.pid = 0;
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), 0);
    QCOMPARE(modeOf(fifo), -1);
    // QDir lists pipes only with the System flag; without it a pipe left behind would go
    // unnoticed.
    QVERIFY(QDir(run).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
}

void tst_InstallTree::startScriptPicksOwnPlatform()
{
    // A reader with a framebuffer: the start script puts the launcher on
    // the platform beside it, which Qt loads from there, with the service
    // library from the application directory.
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString dir = device.path() + "/opt/launcher";
    QVERIFY(copyTree(installed(), dir));
    // Starting from black, a light pixel found later must have been drawn during this run.
    QImage black(600, 800, QImage::Format_RGB32);
    black.fill(Qt::black);
    QVERIFY(device.addFramebuffer(black));

    LauncherProcess script(device, dir + "/launcher-start.sh");
    // An inherited platform or plugin path could decide in place of the start script.
    for (const char* name : { "QT_QPA_PLATFORM", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_PLUGIN_PATH", "LD_LIBRARY_PATH" })
        script.environment().remove(name);
    // No touch screen here; the panel is the simulated one.
    script.environment().insert("QT_QPA_FB_DISABLE_INPUT", "1");
    LauncherProcess::preload(script.environment(), LauncherProcess::simulatedPanelLibrary());
    script.environment().insert("LAUNCHER_ON_EXIT", "none");
    QVERIFY(script.startInPlace());

    ProcessGuard launcher;
    const QString program = QFileInfo(dir + "/launcher").canonicalFilePath();
    QTRY_VERIFY_WITH_TIMEOUT((launcher.pid = childRunning(script.pid(), program)) != 0, 10000);
    QVERIFY2(script.waitForLog("Sleep timeout: 10"), device.readLog().constData());
    QCOMPARE(environmentOf(launcher.pid).value("QT_QPA_PLATFORM"), "eink:fb=" + device.framebufferPath());
    // Composed into the device: the light page instead of black.
    QTRY_VERIFY_WITH_TIMEOUT(qGray(device.framebuffer().pixel(300, 400)) > 200, 10000);
    const QMultiMap<QString, QString> libs = mappedLibraries(launcher.pid);
    // Comparing with a list of one path also fails if a second copy were mapped from another
    // directory.
    QCOMPARE(libs.values("libeinkplatform.so"), QStringList{ dir + "/platforms/libeinkplatform.so" });
    QCOMPARE(libs.values("libDisplayWarden.so"), QStringList{ dir + "/libDisplayWarden.so" });

    // The pipe's name is read from the launcher's own environment, so the command goes to the pipe
    // it was started with.
    QVERIFY(LauncherProcess::writeToPipe(environmentOf(launcher.pid).value("NORTHQUILL_FIFO"), "exit\n"));
    QVERIFY(script.waitForExit());
    launcher.pid = 0;
    QCOMPARE(script.exitCode(), 0);
}

// A framebuffer the platform cannot use (a plain empty file in its place):
// each start of the real launcher fails at once, the start script logs why,
// and after the start loop the fallback runs.
void tst_InstallTree::unusableScreenEndsInFallback()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString dir = device.path() + "/opt/launcher";
    QVERIFY(copyTree(installed(), dir));
    // No framebuffer is added to the device in this test, so the folder for the plain file has to
    // be made first.
    QVERIFY(QDir().mkpath(QFileInfo(device.framebufferPath()).path()));
    QFile plain(device.framebufferPath());
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    LauncherProcess script(device, dir + "/launcher-start.sh");
    for (const char* name : { "QT_QPA_PLATFORM", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_PLUGIN_PATH", "LD_LIBRARY_PATH" })
        script.environment().remove(name);
    script.environment().insert("QT_QPA_FB_DISABLE_INPUT", "1");
    LauncherProcess::preload(script.environment(), LauncherProcess::simulatedPanelLibrary());
    // Two failures are enough to count as a start loop, which gives the expected log one restart
    // between two failed starts.
    script.environment().insert("LAUNCHER_LOOP_FAILURES", "2");
    const QString fallback = device.path() + "/fallback";
    // The command leaves a file behind as proof that it ran. The quotes keep a path with blanks in
    // one piece for the shell.
    script.environment().insert("LAUNCHER_FALLBACK", "echo ran > '" + fallback + "'");
    QVERIFY(script.startInPlace());
    QVERIFY(script.waitForExit(30000));
    QCOMPARE(script.exitCode(), 0);
    QVERIFY(QFile::exists(fallback));

    const QString fb = device.framebufferPath();
    const QStringList lines = device.logMessages().filter("launcher-start.sh: ");
    // These are beginnings of lines, in order; the varying rest, such as the last words, is left
    // open.
    const QStringList expected{ "launcher-start.sh: starting the launcher: framebuffer " + fb + ", platform eink:fb=" + fb,
                                "launcher-start.sh: the launcher ended with status 1",
                                "launcher-start.sh: the launcher's last words: ",
                                "launcher-start.sh: starting the launcher again in a second",
                                "launcher-start.sh: starting the launcher: framebuffer",
                                "launcher-start.sh: the launcher ended with status 1",
                                "launcher-start.sh: the launcher failed 2 times within 60 s (status 1): start loop",
                                "launcher-start.sh: start loop: running echo ran" };
    // Other lines may stand between the expected ones, so the search moves on until one fits.
    // Stepping past each match keeps a single line from serving twice, which matters for "ended
    // with status 1", expected two times.
    int at = 0;
    for (const QString& text : expected) {
        while (at < lines.size() && !lines.at(at).startsWith(text))
            ++at;
        QVERIFY2(at < lines.size(), qPrintable(text + "\nnot in order in:\n" + lines.join('\n')));
        ++at;
    }
    // Its last words say why (behind the log's own prefix).
    const QStringList lastWords = lines.filter("the launcher's last words: ");
    QVERIFY(!lastWords.isEmpty());
    QVERIFY2(lastWords.first().contains("eink: " + fb + ": ")
                 && lastWords.first().contains("nothing can be shown; the program ends"),
             qPrintable(lastWords.first()));
    // Nothing of the launcher's own ran.
    QCOMPARE(device.logMessages().filter("Sleep timeout").size(), 0);
}

// Creates a QCoreApplication, so the test itself needs no display; QImage works without a GUI
// application.
QTEST_GUILESS_MAIN(tst_InstallTree)
#include "tst_installtree.moc"
