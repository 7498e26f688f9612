#include <QtTest>

#include "FileAccessRules.h"
#include "LauncherProcess.h"
#include "ProcessProbe.h"
#include "SimulatedDevice.h"

#include <cerrno>
#include <QRegularExpression>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// The start script of the application directory, run on a simulated device
// with a stand-in for the launcher that records the environment it was given
// and, like the launcher, waits for a command on the pipe. The script looks
// at no input device: the launcher asks them itself.

namespace {

// The environment goes to a second name and is then renamed, so launcher.env is complete from the
// moment it exists and a test may wait for its existence alone. Reading the pipe blocks until
// somebody writes. The 7 is a status of its own, which tells the launcher's result from the
// script's success or an ordinary shell error.
const QByteArray standIn =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "env > \"$dir/launcher.env.new\" && mv \"$dir/launcher.env.new\" \"$dir/launcher.env\"\n"
    "read -r line < \"$NORTHQUILL_FIFO\"\n"
    "echo \"$line\" > \"$dir/launcher.command\"\n"
    "exit 7\n";

// Splits at the first equals sign only, since values hold more of them:
// "QT_QPA_PLATFORM=linuxfb:fb=/x" gives the value "linuxfb:fb=/x". An empty value stays in the map
// as an entry, which lets callers tell it from an unset variable. A file that can't be opened
// gives an empty map.
QMap<QString, QString> readEnvironment(const QString& file)
{
    QMap<QString, QString> env;
    QFile f(file);
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0)
                env.insert(QString::fromLocal8Bit(line.left(eq)), QString::fromLocal8Bit(line.mid(eq + 1)));
        }
    return env;
}

// The application directory of a device: its name has a blank, as a folder
// on a reader's storage may.
QString appDirOf(const SimulatedDevice& device)
{
    return device.path() + "/reader apps/launcher";
}

// Data rows are built before a device exists, so they carry placeholders that are filled in here
// once its temporary paths are known. The text is taken by value because replace() changes it in
// place.
QString expand(const SimulatedDevice& device, QString text)
{
    return text.replace("@PREFIX@", device.sysfsPath())
        .replace("@APP@", appDirOf(device))
        .replace("@DEV@", device.path());
}

// Lays out the script and the stand-in, and gives the script a clean
// environment that names the device's prefix and a private runtime folder;
// the device has a framebuffer unless told otherwise.
bool layOut(const SimulatedDevice& device, QProcessEnvironment& env, bool framebuffer = true)
{
    const QString dir = appDirOf(device);
    const QString source = QStringLiteral(LAUNCHER_START_SCRIPT);
    if (!QDir().mkpath(dir) || !QFile::copy(source, dir + "/launcher-start.sh")
        || !QFile::setPermissions(dir + "/launcher-start.sh", QFile::permissions(source)))
        return false;
    QFile stub(dir + "/launcher");
    if (!stub.open(QIODevice::WriteOnly) || stub.write(standIn) != standIn.size())
        return false;
    stub.close();
    stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    if (framebuffer) {
        QFile fb(device.sysfsPath() + "/dev/fb0");
        if (!QDir().mkpath(device.sysfsPath() + "/dev") || !fb.open(QIODevice::WriteOnly))
            return false;
    }

    for (const QString& name : env.keys())
        if (name.startsWith("HEARTH_") || name.startsWith("QT_QPA_") || name.startsWith("LAUNCHER_")
            || name == "NORTHQUILL_FIFO" || name == "XDG_RUNTIME_DIR" || name == "TMPDIR" || name == "DISPLAY"
            || name == "WAYLAND_DISPLAY")
            env.remove(name);
    env.insert("HEARTH_SYSFS", device.sysfsPath());
    // One run of the launcher: its status (the stand-in's 7 is a failure)
    // ends the script. The way back has tests of its own.
    env.insert("LAUNCHER_LOOP_FAILURES", "1");
    const QString run = device.path() + "/run";
    env.insert("XDG_RUNTIME_DIR", run);
    return QDir().mkpath(run) && QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Three forms are told apart: "NAME=value" sets the variable, "NAME=" sets it to an empty string,
// and "NAME" alone removes it. "XDG_RUNTIME_DIR" in a row thus takes away what layOut has set.
// Placeholders are filled in only in the value, and later entries win over earlier ones.
void applyAssignments(const SimulatedDevice& device, const QStringList& assignments, QProcessEnvironment& env)
{
    for (const QString& assignment : assignments) {
        const int eq = assignment.indexOf('=');
        if (eq < 0)
            env.remove(assignment);
        else
            env.insert(assignment.left(eq), expand(device, assignment.mid(eq + 1)));
    }
}

} // namespace

class tst_InstallScript : public QObject
{
    Q_OBJECT
private slots:
    void environment_data();
    void environment();
    void pipeLifecycle_data();
    void pipeLifecycle();
    void stopsLauncherOnTerm();
    void unansweredExitFallsBack_data();
    void unansweredExitFallsBack();
    void refusesPathThatIsNoPipe();
    void afterExit_data();
    void afterExit();
    void startLoop_data();
    void startLoop();
    void environmentFile_data();
    void environmentFile();
    void wayBack_data();
    void wayBack();
    void failureIsLogged();
    void noScreen();
    void initScript_data();
    void initScript();
    void initScriptWithoutFolder_data();
    void initScriptWithoutFolder();
    void nothingLeftAfterKill();
    void initScriptKillsStuckStart_data();
    void initScriptKillsStuckStart();
};

void tst_InstallScript::environment_data()
{
    QTest::addColumn<bool>("framebuffer");
    // Files of the sysfs tree written as they are: path=content.
    QTest::addColumn<QStringList>("rawFiles");
    QTest::addColumn<QStringList>("outside");
    // NAME=value, or NAME alone for a variable that must stay unset.
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("reader with framebuffer")
        << true << QStringList() << QStringList()
        << QStringList{ "HEARTH_SYSFS=@PREFIX@",
                        "HEARTH_ROOT=@APP@",
                        "HEARTH_CONFIG=@APP@/launcher.ini",
                        "HEARTH_LOG=@APP@/launcher.log",
                        // The launcher finds its key devices itself.
                        "HEARTH_KEYS",
                        "QT_QPA_PLATFORM=linuxfb:fb=@PREFIX@/dev/fb0",
                        "QT_QPA_FB_DISABLE_INPUT=1",
                        "QT_QPA_GENERIC_PLUGINS=evdevtouch" };

    // With the reader's own platform beside the program: it reads the touch
    // screen itself; keys left to Qt still go to its keyboard plugin.
    const QStringList ownPlatform{ "@APP@/platforms/libeinkplatform.so=" };
    QTest::newRow("reader with its own platform")
        << true << ownPlatform << QStringList()
        << QStringList{ "QT_QPA_PLATFORM=eink:fb=@PREFIX@/dev/fb0", "QT_QPA_FB_DISABLE_INPUT",
                        "QT_QPA_GENERIC_PLUGINS=" };
    // The keyboard plugin without a device: the launcher gives it the key
    // devices it leaves out before Qt starts.
    QTest::newRow("own platform, key devices left to Qt")
        << true << ownPlatform
        << QStringList{ "HEARTH_KEYS=@PREFIX@/dev/input/event1" }
        << QStringList{ "QT_QPA_PLATFORM=eink:fb=@PREFIX@/dev/fb0", "QT_QPA_FB_DISABLE_INPUT",
                        "QT_QPA_GENERIC_PLUGINS=evdevkeyboard:" };
    QTest::newRow("own platform, linuxfb asked from outside")
        << true << ownPlatform
        << QStringList{ "QT_QPA_PLATFORM=linuxfb" }
        << QStringList{ "QT_QPA_PLATFORM=linuxfb", "QT_QPA_FB_DISABLE_INPUT=1",
                        "QT_QPA_GENERIC_PLUGINS=evdevtouch" };

    // Qt's own platform for a display (no framebuffer without one is a
    // failed start: see noScreen).
    QTest::newRow("no framebuffer, an X display")
        << false << QStringList() << QStringList{ "DISPLAY=:97" }
        << QStringList{ "HEARTH_KEYS", "QT_QPA_PLATFORM", "QT_QPA_FB_DISABLE_INPUT", "QT_QPA_GENERIC_PLUGINS" };
    // Qt's runtime folder in the data folder, hidden from what the launcher
    // starts (which gets none, as the script was given none).
    QTest::newRow("no runtime folder")
        << true << QStringList() << QStringList{ "XDG_RUNTIME_DIR" }
        << QStringList{ "XDG_RUNTIME_DIR=@APP@/runtime", "HEARTH_OUTER=XDG_RUNTIME_DIR", "HEARTH_OUTER_XDG_RUNTIME_DIR" };

    // With the key devices named from outside, even as none, the other
    // keyboards go to Qt; plugins named from outside stay as they are.
    QTest::newRow("key devices named from outside")
        << true << QStringList() << QStringList{ "HEARTH_KEYS=" }
        << QStringList{ "HEARTH_KEYS=", "QT_QPA_GENERIC_PLUGINS=evdevtouch,evdevkeyboard:" };
    QTest::newRow("plugins named from outside")
        << true << QStringList()
        << QStringList{ "HEARTH_KEYS=@PREFIX@/dev/input/event1", "QT_QPA_GENERIC_PLUGINS=evdevtouch" }
        << QStringList{ "QT_QPA_GENERIC_PLUGINS=evdevtouch" };

    // Values from outside stay, even empty ones.
    QTest::newRow("values from outside")
        << true << QStringList()
        << QStringList{ "HEARTH_KEYS=@PREFIX@/dev/input/event0", "QT_QPA_PLATFORM=offscreen",
                        "HEARTH_ROOT=@DEV@/data", "HEARTH_LOG=" }
        << QStringList{ "HEARTH_KEYS=@PREFIX@/dev/input/event0",
                        "QT_QPA_PLATFORM=offscreen",
                        "HEARTH_ROOT=@DEV@/data",
                        "HEARTH_CONFIG=@DEV@/data/launcher.ini",
                        "HEARTH_LOG=",
                        "QT_QPA_GENERIC_PLUGINS=evdevtouch,evdevkeyboard:" };
}

void tst_InstallScript::environment()
{
    QFETCH(bool, framebuffer);
    QFETCH(QStringList, rawFiles);
    QFETCH(QStringList, outside);
    QFETCH(QStringList, expected);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    for (const QString& file : rawFiles) {
        const int eq = file.indexOf('=');
        const QString path = file.startsWith("@APP@") ? expand(device, file.left(eq))
                                                      : device.sysfsPath() + "/" + file.left(eq);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file.mid(eq + 1).toLatin1() + '\n');
    }
    LauncherProcess script(device, appDirOf(device) + "/launcher-start.sh");
    QVERIFY(layOut(device, script.environment(), framebuffer));
    applyAssignments(device, outside, script.environment());
    QVERIFY(script.startInPlace());

    const QString envFile = appDirOf(device) + "/launcher.env";
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(envFile), 10000);
    const QMap<QString, QString> env = readEnvironment(envFile);
    for (const QString& item : expected) {
        const int eq = item.indexOf('=');
        if (eq < 0) {
            QVERIFY2(!env.contains(item), qPrintable(item + " is set: " + env.value(item)));
        } else {
            const QString name = item.left(eq);
            QVERIFY2(env.contains(name), qPrintable(name + " is not set"));
            QCOMPARE(env.value(name), expand(device, item.mid(eq + 1)));
        }
    }
    QVERIFY(LauncherProcess::writeToPipe(env.value("NORTHQUILL_FIFO"), "exit\n"));
    QVERIFY(script.waitForExit());
}

// In each row just one of "inFolder" and "path" is filled. With "inFolder" the script chooses the
// names and the test checks the place; with "path" the pipe must be at that very path.
void tst_InstallScript::pipeLifecycle_data()
{
    QTest::addColumn<QStringList>("outside");
    // Where the pipe must be: a folder the script makes in this one, or this
    // very path.
    QTest::addColumn<QString>("inFolder");
    QTest::addColumn<QString>("path");
    // True when the test makes the pipe before the start. Such a pipe belongs to somebody else,
    // and the script must leave it in place.
    QTest::addColumn<bool>("existing");

    QTest::newRow("runtime folder") << QStringList() << "@DEV@/run" << QString() << false;
    QTest::newRow("no runtime folder") << QStringList{ "XDG_RUNTIME_DIR", "TMPDIR=@DEV@/tmp" }
                                       << "@DEV@/tmp" << QString() << false;
    QTest::newRow("path from outside") << QStringList{ "NORTHQUILL_FIFO=@DEV@/given.fifo" }
                                       << QString() << "@DEV@/given.fifo" << false;
    QTest::newRow("existing pipe from outside") << QStringList{ "NORTHQUILL_FIFO=@DEV@/given.fifo" }
                                                << QString() << "@DEV@/given.fifo" << true;
}

void tst_InstallScript::pipeLifecycle()
{
    QFETCH(QStringList, outside);
    QFETCH(QString, inFolder);
    QFETCH(QString, path);
    QFETCH(bool, existing);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    QVERIFY(QDir(device.path()).mkdir("tmp"));
    // QFETCH makes a local copy, so the row's text can be replaced by the expanded path. An empty
    // one stays empty.
    inFolder = expand(device, inFolder);
    path = expand(device, path);
    if (existing) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // mkfifo's mode is cut by the umask, so the mode is set again: with a umask of 022, 0620
        // would come out as 0600. It must differ from the 0600 of the script's own pipes, or a
        // pipe made anew by the script would look the same as the one left alone.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0620), 0);
    }
    LauncherProcess script(device, appDirOf(device) + "/launcher-start.sh");
    QVERIFY(layOut(device, script.environment()));
    applyAssignments(device, outside, script.environment());
    QVERIFY(script.startInPlace());

    const QString envFile = appDirOf(device) + "/launcher.env";
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(envFile), 10000);
    const QString fifo = readEnvironment(envFile).value("NORTHQUILL_FIFO");
    bool isFifo = false;
    if (path.isEmpty()) {
        // The pipe lies two levels below the given folder: run, then a private folder with mode
        // 0700, then the pipe. Going up twice from the pipe must therefore lead back to inFolder.
        const QString folder = QFileInfo(fifo).path();
        QCOMPARE(QFileInfo(folder).path(), inFolder);
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(fifo, &isFifo), 0600);
    } else {
        QCOMPARE(fifo, path);
        QCOMPARE(modeOf(fifo, &isFifo), existing ? 0620 : 0600);
    }
    QVERIFY(isFifo);

    QVERIFY(LauncherProcess::writeToPipe(fifo, "exit\n"));
    QVERIFY(script.waitForExit());
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), 7);   // the launcher's own
    // What the script made it removes, and what it was given it leaves with its mode unchanged.
    // modeOf is expected to give -1 for a path that is gone.
    if (existing) {
        QCOMPARE(modeOf(fifo), 0620);
    } else {
        QCOMPARE(modeOf(fifo), -1);
        // The private folder must be gone as well as the pipe. QDir::System is needed in the
        // filter because QDir counts named pipes as system files and would otherwise pass over one
        // left behind.
        if (path.isEmpty())
            QVERIFY(QDir(inFolder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    }
}

// SIGTERM to the script must reach the launcher as the "exit" command on the pipe. The recorded
// command proves that way was taken, and the 7 shows that the script waited for the launcher and
// passed on its status.
void tst_InstallScript::stopsLauncherOnTerm()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess script(device, appDirOf(device) + "/launcher-start.sh");
    QVERIFY(layOut(device, script.environment()));
    QVERIFY(script.startInPlace());
    const QString envFile = appDirOf(device) + "/launcher.env";
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(envFile), 10000);
    const QString fifo = readEnvironment(envFile).value("NORTHQUILL_FIFO");

    script.process().terminate();
    QVERIFY(script.waitForExit(20000));
    QFile command(appDirOf(device) + "/launcher.command");
    QVERIFY(command.open(QIODevice::ReadOnly));
    QCOMPARE(command.readAll(), QByteArray("exit\n"));
    QCOMPARE(script.exitCode(), 7);
    QCOMPARE(modeOf(fifo), -1);
    QCOMPARE(modeOf(QFileInfo(fifo).path()), -1);
}

// "onTerm" is the shell text of the launcher's trap, and an empty one makes the shell ignore
// SIGTERM. The least times lie one second below the nominal ones: 9000 for 10 s, and 24000 for 10
// s plus 15 s. A launcher killed by SIGKILL, signal 9, gives the shell's status 128 + 9 = 137.
void tst_InstallScript::unansweredExitFallsBack_data()
{
    QTest::addColumn<QByteArray>("onTerm");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("atLeastMs");

    // A launcher that never reads "exit" gets SIGTERM after 10 s, which
    // starts its own orderly shutdown.
    QTest::newRow("ends on SIGTERM") << QByteArray("echo term > \"$dir/launcher.signal\"; exit 5") << 5 << 9000;
    // One that does not end on it either is killed 15 s later.
    QTest::newRow("ignores SIGTERM") << QByteArray() << 128 + SIGKILL << 24000;
}

void tst_InstallScript::unansweredExitFallsBack()
{
    QFETCH(QByteArray, onTerm);
    QFETCH(int, status);
    QFETCH(int, atLeastMs);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess script(device, appDirOf(device) + "/launcher-start.sh");
    QVERIFY(layOut(device, script.environment()));
    const QByteArray deaf = "#!/bin/sh\n"
                            "dir=$(dirname \"$0\")\n"
                            "trap '" + onTerm + "' TERM\n"
                            "echo $$ > \"$dir/launcher.pid\"\n"
                            "while :; do sleep 0.1; done\n";
    QFile stub(appDirOf(device) + "/launcher");
    QVERIFY(stub.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(stub.write(deaf), qint64(deaf.size()));
    stub.close();
    QVERIFY(script.startInPlace());
    const QString pidFile = appDirOf(device) + "/launcher.pid";
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 10000);
    const qint64 launcher = ProcessProbe::readPids(pidFile).value(0);
    QVERIFY(launcher > 0);

    QElapsedTimer stopping;
    stopping.start();
    script.process().terminate();
    QVERIFY(script.waitForExit(40000));
    QVERIFY2(stopping.elapsed() >= atLeastMs, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), status);
    QCOMPARE(QFile::exists(appDirOf(device) + "/launcher.signal"), !onTerm.isEmpty());
    QVERIFY(ProcessProbe::processGone(launcher));
}

// The plain file holds a line that would be a valid command. The script must refuse the path with
// a message, start no launcher, and neither change nor delete the file.
void tst_InstallScript::refusesPathThatIsNoPipe()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString file = device.path() + "/plain";
    QFile plain(file);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("suspend\n");
    plain.close();
    LauncherProcess script(device, appDirOf(device) + "/launcher-start.sh");
    QVERIFY(layOut(device, script.environment()));
    // Set after layOut, which removes this variable.
    script.environment().insert("NORTHQUILL_FIFO", file);
    QVERIFY(script.startInPlace());
    QVERIFY(script.waitForExit());
    QVERIFY(script.exitCode() != 0);
    QVERIFY(script.standardError().contains("is not a named pipe"));
    QVERIFY(!QFile::exists(appDirOf(device) + "/launcher.env"));
    QVERIFY(plain.open(QIODevice::ReadOnly));
    QCOMPARE(plain.readAll(), QByteArray("suspend\n"));
}

namespace {

// A launcher that counts its starts and ends with 0 on a pipe command (the
// Exit button), or that fails with 3 after a pause of its own.
QByteArray countingStandIn(const QByteArray& run)
{
    // Appends one line per start, before anything that could end the program, so a start that
    // fails at once is counted too.
    return "#!/bin/sh\n"
           "dir=$(dirname \"$0\")\n"
           "echo start >> \"$dir/starts\"\n" + run + "\n";
}
const QByteArray endsOnCommand = "read -r line < \"$NORTHQUILL_FIFO\"\nexit 0";

// Replaces the program written by layOut, which must have run before: it makes the directory and
// sets the execute permission that this file keeps.
bool writeStandIn(const SimulatedDevice& device, const QByteArray& program)
{
    QFile stub(appDirOf(device) + "/launcher");
    return stub.open(QIODevice::WriteOnly | QIODevice::Truncate) && stub.write(program) == program.size();
}

// Zero before the first start, when the file isn't there yet, so a test can poll it from the
// beginning.
int startsOf(const SimulatedDevice& device)
{
    QFile starts(appDirOf(device) + "/starts");
    return starts.open(QIODevice::ReadOnly) ? starts.readAll().count('\n') : 0;
}

// The fallback records whether the command pipe was still there when it ran
// and what it was given of the launcher's own environment.
const QString recordingFallback =
    "{ [ -e \"$NORTHQUILL_FIFO\" ] && echo pipe-left; echo \"lib=${LD_LIBRARY_PATH-unset}\"; "
    "echo \"fonts=${FONTCONFIG_FILE-unset}\"; echo done; } > \"@DEV@/fallback\"";

// Empty as long as the fallback has not run; a finished run ends with "done".
QByteArray fallbackRecord(const SimulatedDevice& device)
{
    QFile f(device.path() + "/fallback");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The choice, and whether a fallback exists, decide together. "run" with nothing to run restarts
// the launcher, and an unknown word behaves as if no choice had been made: the fallback if there
// is one.
void tst_InstallScript::afterExit_data()
{
    QTest::addColumn<QString>("onExit");   // empty: not set
    QTest::addColumn<bool>("withFallback");
    QTest::addColumn<bool>("restarts");
    QTest::addColumn<bool>("fallbackRuns");

    QTest::newRow("restart") << "restart" << true << true << false;
    QTest::newRow("run") << "run" << true << false << true;
    QTest::newRow("none") << "none" << true << false << false;
    // The defaults never leave the reader without a user interface.
    QTest::newRow("default with a fallback") << QString() << true << false << true;
    QTest::newRow("default without one") << QString() << false << true << false;
    QTest::newRow("run without a fallback") << "run" << false << true << false;
    QTest::newRow("unknown choice") << "reboot" << true << false << true;
}

void tst_InstallScript::afterExit()
{
    QFETCH(QString, onExit);
    QFETCH(bool, withFallback);
    QFETCH(bool, restarts);
    QFETCH(bool, fallbackRuns);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess script(device, appDirOf(device) + "/launcher-start.sh");
    QVERIFY(layOut(device, script.environment()));
    QVERIFY(writeStandIn(device, countingStandIn(endsOnCommand)));
    // HEARTH_OUTER lists the variables that had other values outside the launcher. LD_LIBRARY_PATH
    // has its outer value in HEARTH_OUTER_LD_LIBRARY_PATH, so the fallback must see /reader/lib;
    // FONTCONFIG_FILE is listed without one, so it must be unset. The pipe gets a fixed path
    // because this program doesn't record its environment.
    QStringList assignments{ "NORTHQUILL_FIFO=@DEV@/given.fifo", "LD_LIBRARY_PATH=/bundle/lib",
                             "HEARTH_OUTER=LD_LIBRARY_PATH FONTCONFIG_FILE", "HEARTH_OUTER_LD_LIBRARY_PATH=/reader/lib",
                             "FONTCONFIG_FILE=/bundle/fonts.conf" };
    if (!onExit.isEmpty())
        assignments << "LAUNCHER_ON_EXIT=" + onExit;
    if (withFallback)
        assignments << "LAUNCHER_FALLBACK=" + recordingFallback;
    applyAssignments(device, assignments, script.environment());
    QVERIFY(script.startInPlace());
    const QString fifo = device.path() + "/given.fifo";

    QTRY_COMPARE_WITH_TIMEOUT(startsOf(device), 1, 10000);
    QVERIFY(LauncherProcess::writeToPipe(fifo, "exit\n"));
    // layOut has set the failure limit to 1, yet the restart takes place: the program ended with
    // 0, which is no failure.
    if (restarts) {
        QTRY_COMPARE_WITH_TIMEOUT(startsOf(device), 2, 10000);
        // Stopped from outside, it is not started again.
        script.process().terminate();
        QVERIFY(script.waitForExit(20000));
        QCOMPARE(startsOf(device), 2);
    } else {
        QVERIFY(script.waitForExit(20000));
        QCOMPARE(startsOf(device), 1);
    }
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), 0);
    // The fallback runs after the pipe is gone, with the reader's environment.
    QCOMPARE(fallbackRecord(device), fallbackRuns ? QByteArray("lib=/reader/lib\nfonts=unset\ndone\n") : QByteArray());
    QCOMPARE(modeOf(fifo), -1);
    if (onExit == "reboot")
        QVERIFY(script.standardError().contains("LAUNCHER_ON_EXIT=reboot is none of restart, run, none"));
}

// "run" is the last part of the program and decides how it ends; "starts" is how often it must
// have been started by then. With a fallback the script's status is the fallback's 0, without one
// it is the launcher's last: 3, or 137 after SIGKILL.
void tst_InstallScript::startLoop_data()
{
    QTest::addColumn<QByteArray>("run");
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<bool>("withFallback");
    QTest::addColumn<int>("starts");
    QTest::addColumn<int>("status");

    QTest::newRow("fallback after three failures")
        << QByteArray("exit 3") << QStringList() << true << 3 << 0;
    QTest::newRow("no fallback: the launcher's status")
        << QByteArray("exit 3") << QStringList{ "LAUNCHER_LOOP_FAILURES=2" } << false << 2 << 3;
    QTest::newRow("killed counts as failed")
        << QByteArray("kill -KILL $$") << QStringList{ "LAUNCHER_LOOP_FAILURES=2" } << false << 2 << 128 + SIGKILL;
    QTest::newRow("bad settings: defaults")
        << QByteArray("exit 3") << QStringList{ "LAUNCHER_LOOP_FAILURES=-1", "LAUNCHER_LOOP_SECONDS=x" } << true << 3 << 0;
    // Failures further apart than the window are no loop: it goes on
    // restarting (stopped from outside after the fourth start).
    QTest::newRow("failures spread out")
        << QByteArray("sleep 3; exit 3") << QStringList{ "LAUNCHER_LOOP_FAILURES=2", "LAUNCHER_LOOP_SECONDS=2" } << true
        << 4 << 3;
}

void tst_InstallScript::startLoop()
{
    QFETCH(QByteArray, run);
    QFETCH(QStringList, settings);
    QFETCH(bool, withFallback);
    QFETCH(int, starts);
    QFETCH(int, status);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess script(device, appDirOf(device) + "/launcher-start.sh");
    QVERIFY(layOut(device, script.environment()));
    // layOut's limit of 1 would hide the script's default. Without it, the rows that set no usable
    // limit show three starts.
    script.environment().remove("LAUNCHER_LOOP_FAILURES");
    QVERIFY(writeStandIn(device, countingStandIn(run)));
    if (withFallback)
        settings << "LAUNCHER_FALLBACK=" + recordingFallback;
    applyAssignments(device, settings, script.environment());
    QVERIFY(script.startInPlace());

    // In this row two failures within 2 s would be a loop, but each run sleeps 3 s before it
    // fails, so the limit is never reached and the script has to be stopped. The fourth start
    // comes after about 9 s, well within the 30 s allowed.
    const bool stopFromOutside = QByteArray(QTest::currentDataTag()) == "failures spread out";
    if (stopFromOutside) {
        QTRY_COMPARE_WITH_TIMEOUT(startsOf(device), starts, 30000);
        // The fourth run is asleep and doesn't read the pipe. It ends by itself with 3 before the
        // script's 10 s wait for an answer is over, which gives the row's status of 3.
        script.process().terminate();
    }
    QVERIFY(script.waitForExit(30000));
    QCOMPARE(startsOf(device), starts);
    QCOMPARE(script.exitCode(), status);
    // A stop from outside must not bring up the fallback, even though this row has one.
    QCOMPARE(fallbackRecord(device).endsWith("done\n"), withFallback && !stopFromOutside);
    // The message belongs to reaching the limit, so it is expected in the rows without a fallback
    // too.
    QCOMPARE(script.standardError().contains("start loop"), !stopFromOutside);
}

void tst_InstallScript::environmentFile_data()
{
    QTest::addColumn<QStringList>("outside");
    QTest::addColumn<QString>("log");

    QTest::newRow("the file's value") << QStringList() << "@DEV@/file.log";
    QTest::newRow("a value from outside stays") << QStringList{ "HEARTH_LOG=@DEV@/outside.log" } << "@DEV@/outside.log";
    QTest::newRow("an empty one too") << QStringList{ "HEARTH_LOG=" } << QString();
    // The script's own settings, given from outside, do not reach the
    // launcher either.
    QTest::newRow("the script's settings from outside")
        << QStringList{ "LAUNCHER_ON_EXIT=restart", "LAUNCHER_LOOP_SECONDS=9" } << "@DEV@/file.log";
}

// The environment file takes the place of the defaults, not of what is given
// from outside; another one can be named. Its values reach the launcher, but
// for the start script's own settings.
void tst_InstallScript::environmentFile()
{
    QFETCH(QStringList, outside);
    QFETCH(QString, log);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess script(device, appDirOf(device) + "/launcher-start.sh");
    QVERIFY(layOut(device, script.environment()));
    QFile file(device.path() + "/start.env");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# the reader's settings\nHEARTH_ROOT=" + QFile::encodeName(device.path()) + "/var\n"
               "HEARTH_LOG=$HEARTH_ROOT/../file.log\nLAUNCHER_ON_EXIT=none\nLAUNCHER_LOOP_SECONDS=30\n"
               "QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS=rotate=90\n");
    file.close();
    applyAssignments(device, QStringList{ "LAUNCHER_START_ENV=@DEV@/start.env" } + outside, script.environment());
    QVERIFY(writeStandIn(device, standIn));
    QVERIFY(script.startInPlace());
    const QString envFile = appDirOf(device) + "/launcher.env";
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(envFile), 10000);
    const QMap<QString, QString> env = readEnvironment(envFile);
    QCOMPARE(env.value("HEARTH_ROOT"), device.path() + "/var");
    QCOMPARE(env.value("HEARTH_CONFIG"), device.path() + "/var/launcher.ini");
    QVERIFY(env.contains("HEARTH_LOG"));
    QCOMPARE(QFileInfo(env.value("HEARTH_LOG")).absoluteFilePath(), QFileInfo(expand(device, log)).absoluteFilePath());
    QCOMPARE(env.value("QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS"), QString("rotate=90"));
    for (const QString& name : env.keys())
        QVERIFY2(!name.startsWith("LAUNCHER_"), qPrintable(name + " reached the launcher"));
    QVERIFY(LauncherProcess::writeToPipe(env.value("NORTHQUILL_FIFO"), "exit\n"));
    QVERIFY(script.waitForExit());
    QCOMPARE(script.exitCode(), 7);
}

namespace {

// The start script's own lines in the launcher's log (the default HEARTH_LOG,
// in the application directory), without their time stamps; each line must
// carry the log's format.
QStringList scriptLines(const SimulatedDevice& device)
{
    QStringList lines;
    QFile log(appDirOf(device) + "/launcher.log");
    if (!log.open(QIODevice::ReadOnly))
        return lines;
    static const QRegularExpression format(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[2\\] (launcher-start\\.sh: .*)$");
    for (const QString& line : QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = format.match(line);
        lines << (match.hasMatch() ? match.captured(1) : "badly formed: " + line);
    }
    return lines;
}

// Whether the lines hold each of the texts, in this order (other lines may
// come between them).
bool inOrder(const QStringList& lines, const QStringList& texts, QString* missing)
{
    int at = 0;
    for (const QString& text : texts) {
        while (at < lines.size() && !lines.at(at).contains(text))
            ++at;
        if (at == lines.size()) {
            *missing = text + "\nin:\n" + lines.join('\n');
            return false;
        }
        ++at;
    }
    return true;
}

#define VERIFY_LINES(device, ...)                                                                                  \
    do {                                                                                                           \
        QString missing_;                                                                                          \
        QVERIFY2(inOrder(scriptLines(device), QStringList{ __VA_ARGS__ }, &missing_), qPrintable(missing_));     \
    } while (false)

// A program run to its end: its status, standard output and error.
struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Run runProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& env, int timeoutMs = 60000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    Run run;
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = p.exitCode();
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

// The start-stop-daemon of the given kind, first in the PATH of env; false
// when the machine has none of that kind.
bool useStartStopDaemon(const SimulatedDevice& device, const QString& kind, QProcessEnvironment& env)
{
    const QString tools = device.path() + "/tools";
    QString target;
    if (kind == "debian") {
        for (const char* candidate : { "/usr/sbin/start-stop-daemon", "/sbin/start-stop-daemon" })
            if (QFileInfo(candidate).isExecutable() && !QFileInfo(candidate).isSymLink())
                target = candidate;
    } else {
        target = QStandardPaths::findExecutable("busybox");
    }
    if (target.isEmpty() || !QDir().mkpath(tools) || !QFile::link(target, tools + "/start-stop-daemon"))
        return false;
    env.insert("PATH", tools + ":" + env.value("PATH", "/usr/bin:/bin"));
    return true;
}

QString initScriptOf(const SimulatedDevice& device)
{
    return device.path() + "/etc/init.d/launcher";
}

// The start-stop-daemon of that kind first in the PATH (the test is skipped
// on a machine without it) and the init script laid out.
#define LAY_OUT_INIT_SCRIPT(device, daemonTool, findsDir, env)                                                     \
    do {                                                                                                           \
        if (!useStartStopDaemon(device, daemonTool, env))                                                         \
            QSKIP("no start-stop-daemon of that kind on this machine (busybox: Debian's busybox-static)");        \
        QVERIFY(layOutInitScript(device, findsDir, env));                                                          \
    } while (false)

// The init script run as a reader of that kind runs it: on a busybox reader
// by busybox's own shell.
Run runInit(const SimulatedDevice& device, const QString& daemonTool, const QString& command,
            const QProcessEnvironment& env)
{
    if (daemonTool == "busybox")
        return runProgram(QStandardPaths::findExecutable("busybox"), { "sh", initScriptOf(device), command }, env);
    return runProgram(initScriptOf(device), { command }, env);
}

// The init script in the device's /etc/init.d, its pid file in the device's
// folder; the application directory from the environment, from the defaults
// file, or (placed in the application directory and linked from
// /etc/init.d) from its own place.
bool layOutInitScript(const SimulatedDevice& device, const QString& findsDir, QProcessEnvironment& env)
{
    const QString source = QStringLiteral(LAUNCHER_INIT_SCRIPT);
    const QString init = initScriptOf(device);
    if (!QDir().mkpath(QFileInfo(init).path()))
        return false;
    env.insert("LAUNCHER_PIDFILE", device.path() + "/launcher.pid");
    env.insert("LAUNCHER_DEFAULTS", device.path() + "/etc/default/launcher");
    if (findsDir == "link") {
        const QString inApp = appDirOf(device) + "/launcher.init";
        return QFile::copy(source, inApp) && QFile::setPermissions(inApp, QFile::permissions(source))
            && QFile::link(inApp, init);
    }
    if (!QFile::copy(source, init) || !QFile::setPermissions(init, QFile::permissions(source)))
        return false;
    if (findsDir == "environment") {
        env.insert("LAUNCHER_DIR", appDirOf(device));
        return true;
    }
    QFile defaults(device.path() + "/etc/default/launcher");
    return QDir().mkpath(QFileInfo(defaults).path()) && defaults.open(QIODevice::WriteOnly)
        && defaults.write("# where the bundle is\nLAUNCHER_DIR='" + QFile::encodeName(appDirOf(device)) + "'\n") > 0;
}

// The start script's pid, from the init script's pid file, once its
// launcher runs.
qint64 startScriptPid(const SimulatedDevice& device)
{
    return ProcessProbe::readPids(device.path() + "/launcher.pid").value(0);
}

QStringList workFolders(const SimulatedDevice& device)
{
    return QDir(device.path() + "/run").entryList({ "launcher.*" }, QDir::Dirs | QDir::Hidden);
}

} // namespace

void tst_InstallScript::wayBack_data()
{
    QTest::addColumn<QByteArray>("run");
    QTest::addColumn<int>("sig");   // 0: none
    QTest::addColumn<bool>("withFallback");
    QTest::addColumn<int>("starts");
    QTest::addColumn<bool>("fallbackRuns");
    QTest::addColumn<QStringList>("lines");

    // By hand: ^C (or the terminal gone) is the way back to the reader's own
    // interface, after the launcher has ended as on Exit.
    QTest::newRow("^C: the fallback") << endsOnCommand << int(SIGINT) << true << 1 << true
                                      << QStringList{ "interrupted: the launcher ended with status 0",
                                                      "interrupted: running" };
    QTest::newRow("hang-up: the fallback") << endsOnCommand << int(SIGHUP) << true << 1 << true
                                           << QStringList{ "interrupted: the launcher ended with status 0",
                                                           "interrupted: running" };
    QTest::newRow("^C without a fallback: the end") << endsOnCommand << int(SIGINT) << false << 1 << false
                                                    << QStringList{ "interrupted: the launcher ended with status 0" };
    // The init system's stop is an end: what comes next is its own choice.
    QTest::newRow("SIGTERM: the end") << endsOnCommand << int(SIGTERM) << true << 1 << false
                                      << QStringList{ "stopped: the launcher ended with status 0" };
    // A crash is a failure: started again, and after a start loop the
    // fallback.
    QTest::newRow("crash: again, then the fallback")
        << QByteArray("kill -SEGV $$") << 0 << true << 2 << true
        << QStringList{ "the launcher was killed by signal 11", "starting the launcher again",
                        "the launcher was killed by signal 11", "start loop", "start loop: running" };
}

void tst_InstallScript::wayBack()
{
    QFETCH(QByteArray, run);
    QFETCH(int, sig);
    QFETCH(bool, withFallback);
    QFETCH(int, starts);
    QFETCH(bool, fallbackRuns);
    QFETCH(QStringList, lines);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess script(device, appDirOf(device) + "/launcher-start.sh");
    QVERIFY(layOut(device, script.environment()));
    QVERIFY(writeStandIn(device, countingStandIn(run)));
    QStringList settings{ "LAUNCHER_LOOP_FAILURES=2" };
    if (withFallback)
        settings << "LAUNCHER_FALLBACK=" + recordingFallback;
    applyAssignments(device, settings, script.environment());
    QVERIFY(script.startInPlace());
    if (sig != 0) {
        QTRY_COMPARE_WITH_TIMEOUT(startsOf(device), 1, 10000);
        QVERIFY(::kill(pid_t(script.pid()), sig) == 0);
    }
    QVERIFY(script.waitForExit(30000));
    QCOMPARE(startsOf(device), starts);
    // The fallback runs once the launcher has ended and the pipe is gone.
    QCOMPARE(fallbackRecord(device), fallbackRuns ? QByteArray("lib=unset\nfonts=unset\ndone\n") : QByteArray());
    VERIFY_LINES(device, QStringList{ "starting the launcher" } + lines);
    if (!fallbackRuns)
        QVERIFY(!scriptLines(device).join('\n').contains("running"));
}

// A launcher that fails leaves in the log what the start script saw: how it
// ended and its last words on standard error (Qt's, when it aborts), which
// still pass on to the start script's standard error.
void tst_InstallScript::failureIsLogged()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess script(device, appDirOf(device) + "/launcher-start.sh");
    QVERIFY(layOut(device, script.environment()));
    QVERIFY(writeStandIn(device, countingStandIn(
        "echo 'qt.qpa.plugin: Could not load the Qt platform plugin \"eink\"' >&2\n"
        "printf 'This application failed to start.\\n\\nReinstalling the application may fix this problem.' >&2\n"
        "kill -ABRT $$")));
    applyAssignments(device, { "LAUNCHER_LOOP_FAILURES=2", "LAUNCHER_FALLBACK=" + recordingFallback },
                     script.environment());
    QVERIFY(script.startInPlace());
    QVERIFY(script.waitForExit(30000));
    QCOMPARE(startsOf(device), 2);
    const QString words = "the launcher's last words: ";
    VERIFY_LINES(device, "starting the launcher: framebuffer " + device.sysfsPath() + "/dev/fb0, platform linuxfb:fb="
                             + device.sysfsPath() + "/dev/fb0",
                 "the launcher was killed by signal 6",
                 words + "qt.qpa.plugin: Could not load the Qt platform plugin \"eink\"",
                 words + "This application failed to start.",
                 words + "Reinstalling the application may fix this problem.",
                 "starting the launcher again in a second", "starting the launcher", "was killed by signal 6",
                 "the launcher failed 2 times within 60 s (status 134): start loop", "start loop: running");
    QVERIFY(script.standardError().contains("This application failed to start.\n\nReinstalling"));
    QVERIFY(fallbackRecord(device).endsWith("done\n"));
}

// With no framebuffer (and no platform or display given) the launcher
// could show nothing: each start counts as failed, so the start loop ends in
// the fallback without the launcher ever started.
void tst_InstallScript::noScreen()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess script(device, appDirOf(device) + "/launcher-start.sh");
    QVERIFY(layOut(device, script.environment(), false));
    script.environment().remove("LAUNCHER_LOOP_FAILURES");
    QVERIFY(writeStandIn(device, countingStandIn(endsOnCommand)));
    applyAssignments(device, { "LAUNCHER_FALLBACK=" + recordingFallback }, script.environment());
    QVERIFY(script.startInPlace());
    QVERIFY(script.waitForExit(30000));
    QCOMPARE(startsOf(device), 0);
    const QString none = "no framebuffer at " + device.sysfsPath() + "/dev/fb0 and no QT_QPA_PLATFORM";
    VERIFY_LINES(device, none, none, none, "failed 3 times", "start loop: running");
    QVERIFY(fallbackRecord(device).endsWith("done\n"));
}

void tst_InstallScript::initScript_data()
{
    QTest::addColumn<QString>("daemonTool");
    QTest::addColumn<QString>("findsDir");

    for (const char* tool : { "debian", "busybox" }) {
        for (const char* finds : { "environment", "defaults", "link" })
            QTest::addRow("%s, folder from %s", tool, finds) << tool << finds;
    }
}

// Start, status and stop through the init script, with either
// start-stop-daemon: each says what is true, a second start starts nothing,
// and a stop ends the launcher the orderly way ("exit" on its pipe).
void tst_InstallScript::initScript()
{
    QFETCH(QString, daemonTool);
    QFETCH(QString, findsDir);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess script(device, appDirOf(device) + "/launcher-start.sh");
    QProcessEnvironment& env = script.environment();
    QVERIFY(layOut(device, env));
    LAY_OUT_INIT_SCRIPT(device, daemonTool, findsDir, env);
    QVERIFY(writeStandIn(device, countingStandIn(standIn)));
    Run run = runInit(device, daemonTool, "status", env);
    QCOMPARE(run.status, 3);
    QVERIFY(run.out.contains("launcher is stopped"));

    run = runInit(device, daemonTool, "start", env);
    QCOMPARE(run.status, 0);
    QTRY_COMPARE_WITH_TIMEOUT(startsOf(device), 1, 10000);
    const qint64 pid = startScriptPid(device);
    QVERIFY(pid > 0);

    run = runInit(device, daemonTool, "status", env);
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.contains("launcher is running (pid " + QByteArray::number(pid) + ")"));
    run = runInit(device, daemonTool, "start", env);
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.contains("is running"));

    run = runInit(device, daemonTool, "stop", env);
    QCOMPARE(run.status, 0);
    QVERIFY(ProcessProbe::processGone(pid));
    QVERIFY(!QFile::exists(device.path() + "/launcher.pid"));
    QFile command(appDirOf(device) + "/launcher.command");
    QVERIFY(command.open(QIODevice::ReadOnly));
    QCOMPARE(command.readAll(), QByteArray("exit\n"));
    QCOMPARE(startsOf(device), 1);
    VERIFY_LINES(device, "starting the launcher", "stopped: the launcher ended with status 7");

    run = runInit(device, daemonTool, "status", env);
    QCOMPARE(run.status, 3);
    run = runInit(device, daemonTool, "stop", env);
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.contains("not running"));
}

void tst_InstallScript::initScriptWithoutFolder_data()
{
    QTest::addColumn<QString>("daemonTool");
    QTest::newRow("Debian's start-stop-daemon") << "debian";
    QTest::newRow("busybox's") << "busybox";
}

// A folder without the start script fails loudly: an exit status and a
// line saying where to name the folder.
void tst_InstallScript::initScriptWithoutFolder()
{
    QFETCH(QString, daemonTool);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    LAY_OUT_INIT_SCRIPT(device, daemonTool, "environment", env);
    env.insert("LAUNCHER_DIR", device.path() + "/not unpacked");
    Run run = runInit(device, daemonTool, "start", env);
    QCOMPARE(run.status, 5);
    QVERIFY2(run.err.contains("no start script " + QFile::encodeName(device.path()) + "/not unpacked/launcher-start.sh"),
             run.err.constData());
    QVERIFY(run.err.contains("LAUNCHER_DIR"));
    run = runInit(device, daemonTool, "status", env);
    QCOMPARE(run.status, 4);
    QVERIFY(run.err.contains("no start script"));
    QVERIFY(!QFile::exists(device.path() + "/launcher.pid"));
}

// A start script and launcher killed at once (SIGKILL) leave their work
// folder and the pid file; the next start takes both away, and its stop
// leaves nothing.
void tst_InstallScript::nothingLeftAfterKill()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess script(device, appDirOf(device) + "/launcher-start.sh");
    QProcessEnvironment& env = script.environment();
    QVERIFY(layOut(device, env));
    if (!useStartStopDaemon(device, "busybox", env) && !useStartStopDaemon(device, "debian", env))
        QSKIP("no start-stop-daemon on this machine");
    QVERIFY(layOutInitScript(device, "environment", env));
    QVERIFY(writeStandIn(device, countingStandIn(standIn)));
    const QString init = initScriptOf(device);

    QCOMPARE(runProgram(init, { "start" }, env).status, 0);
    QTRY_COMPARE_WITH_TIMEOUT(startsOf(device), 1, 10000);
    const qint64 first = startScriptPid(device);
    QVERIFY(first > 0);
    const QStringList left = workFolders(device);
    QCOMPARE(left.size(), 1);
    QCOMPARE(::kill(-::getpgid(pid_t(first)), SIGKILL), 0);
    QTRY_VERIFY(ProcessProbe::processGone(first));
    QCOMPARE(workFolders(device), left);

    const Run status = runProgram(init, { "status" }, env);
    QCOMPARE(status.status, 1);
    QVERIFY(status.out.contains("pid file"));
    QCOMPARE(runProgram(init, { "start" }, env).status, 0);
    QTRY_COMPARE_WITH_TIMEOUT(startsOf(device), 2, 10000);
    QVERIFY(startScriptPid(device) != first);
    QTRY_VERIFY_WITH_TIMEOUT(!workFolders(device).contains(left.first()), 10000);
    QCOMPARE(workFolders(device).size(), 1);
    VERIFY_LINES(device, "removed " + device.path() + "/run/" + left.first() + ", left by a start script that was killed");

    QCOMPARE(runProgram(init, { "stop" }, env).status, 0);
    QCOMPARE(workFolders(device), QStringList());
    QVERIFY(!QFile::exists(device.path() + "/launcher.pid"));
}

// A start script that does not end on SIGTERM within the stop time is
// killed with its whole process group, the launcher included, and the stop
// says so.
void tst_InstallScript::initScriptKillsStuckStart_data()
{
    initScriptWithoutFolder_data();
}

void tst_InstallScript::initScriptKillsStuckStart()
{
    QFETCH(QString, daemonTool);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    LAY_OUT_INIT_SCRIPT(device, daemonTool, "environment", env);
    QVERIFY(QDir().mkpath(appDirOf(device)));
    // In place of the start script: deaf to SIGTERM, its "launcher" too.
    QFile stuck(appDirOf(device) + "/launcher-start.sh");
    QVERIFY(stuck.open(QIODevice::WriteOnly));
    stuck.write("#!/bin/sh\ntrap '' TERM\ndir=$(dirname \"$0\")\n"
                "sh -c 'trap \"\" TERM; echo $$ > \"$1/launcher.pid\"; while :; do sleep 0.1; done' sh \"$dir\" &\n"
                "while :; do sleep 0.1; done\n");
    stuck.close();
    QVERIFY(stuck.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    env.insert("LAUNCHER_STOP_SECONDS", "2");
    QCOMPARE(runInit(device, daemonTool, "start", env).status, 0);
    const QString launcherPid = appDirOf(device) + "/launcher.pid";
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(launcherPid).size() > 0, 10000);
    const qint64 launcher = ProcessProbe::readPids(launcherPid).value(0);
    const qint64 script = startScriptPid(device);
    QVERIFY(launcher > 0 && script > 0);

    QElapsedTimer stopping;
    stopping.start();
    const Run stop = runInit(device, daemonTool, "stop", env);
    QCOMPARE(stop.status, 0);
    QVERIFY2(stopping.elapsed() >= 2000, qPrintable(QString::number(stopping.elapsed())));
    QVERIFY2(stop.err.contains("has not ended within 2 s: killing it and the launcher"), stop.err.constData());
    QTRY_VERIFY(ProcessProbe::processGone(script));
    QTRY_VERIFY(ProcessProbe::processGone(launcher));
    QVERIFY(!QFile::exists(device.path() + "/launcher.pid"));
}

// The guiless main runs the tests with a QCoreApplication, so they need no display or platform
// plugin of their own.
QTEST_GUILESS_MAIN(tst_InstallScript)
#include "tst_installscript.moc"
