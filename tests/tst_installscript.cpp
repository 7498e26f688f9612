#include <QtTest>

#include "FileAccessRules.h"
#include "LauncherProcess.h"
#include "SimulatedDevice.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

// The start script of the application directory, run on a simulated device
// with a stand-in for the launcher that records the environment it was given
// and, like the launcher, waits for a command on the pipe.
struct InputDevice {
    QString name;
    QList<int> keys;
    QList<int> switches;
    bool touch;
};
Q_DECLARE_METATYPE(QList<InputDevice>)

namespace {

const QByteArray standIn =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "env > \"$dir/launcher.env.new\" && mv \"$dir/launcher.env.new\" \"$dir/launcher.env\"\n"
    "read -r line < \"$NORTHQUILL_FIFO\"\n"
    "echo \"$line\" > \"$dir/launcher.command\"\n"
    "exit 7\n";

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

QString expand(const SimulatedDevice& device, QString text)
{
    return text.replace("@PREFIX@", device.sysfsPath())
        .replace("@APP@", appDirOf(device))
        .replace("@DEV@", device.path());
}

// Lays out the script and the stand-in, and gives the script a clean
// environment that names the device's prefix and a private runtime folder.
bool layOut(const SimulatedDevice& device, QProcessEnvironment& env)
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

    for (const QString& name : env.keys())
        if (name.startsWith("HEARTH_") || name.startsWith("QT_QPA_") || name == "NORTHQUILL_FIFO"
            || name == "XDG_RUNTIME_DIR" || name == "TMPDIR")
            env.remove(name);
    env.insert("HEARTH_SYSFS", device.sysfsPath());
    const QString run = device.path() + "/run";
    env.insert("XDG_RUNTIME_DIR", run);
    return QDir().mkpath(run) && QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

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
};

void tst_InstallScript::environment_data()
{
    QTest::addColumn<QList<InputDevice>>("devices");
    QTest::addColumn<bool>("framebuffer");
    // Files of the sysfs tree written as they are: path=content.
    QTest::addColumn<QStringList>("rawFiles");
    QTest::addColumn<QStringList>("outside");
    // NAME=value, or NAME alone for a variable that must stay unset.
    QTest::addColumn<QStringList>("expected");

    const InputDevice keyboard{ "event0", { KEY_A, KEY_HOME, KEY_PAGEUP }, {}, false };
    const InputDevice power{ "event1", { KEY_POWER }, {}, false };
    const InputDevice cover{ "event2", {}, { SW_LID }, false };
    const InputDevice touch{ "event3", { BTN_TOUCH }, {}, true };
    const InputDevice light{ "event6", { KEY_LIGHTS_TOGGLE }, {}, false };

    QTest::newRow("reader with framebuffer")
        << QList<InputDevice>{ keyboard, power, cover, touch, light } << true << QStringList() << QStringList()
        << QStringList{ "HEARTH_SYSFS=@PREFIX@",
                        "HEARTH_ROOT=@APP@",
                        "HEARTH_CONFIG=@APP@/launcher.ini",
                        "HEARTH_LOG=@APP@/launcher.log",
                        "HEARTH_KEYS=@PREFIX@/dev/input/event1:@PREFIX@/dev/input/event2:@PREFIX@/dev/input/event6"
                        ":@PREFIX@/dev/input/event0",
                        "QT_QPA_PLATFORM=linuxfb:fb=@PREFIX@/dev/fb0",
                        "QT_QPA_FB_DISABLE_INPUT=1",
                        "QT_QPA_GENERIC_PLUGINS=evdevtouch" };

    // With the reader's own platform beside the program: it reads the touch
    // screen itself; keys left to Qt still go to its keyboard plugin.
    const QStringList ownPlatform{ "@APP@/platforms/libeinkplatform.so=" };
    QTest::newRow("reader with its own platform")
        << QList<InputDevice>{ keyboard, power, touch } << true << ownPlatform << QStringList()
        << QStringList{ "QT_QPA_PLATFORM=eink:fb=@PREFIX@/dev/fb0", "QT_QPA_FB_DISABLE_INPUT",
                        "QT_QPA_GENERIC_PLUGINS=" };
    QTest::newRow("own platform, a key device left to Qt")
        << QList<InputDevice>{ keyboard, power, touch } << true << ownPlatform
        << QStringList{ "HEARTH_KEYS=@PREFIX@/dev/input/event1" }
        << QStringList{ "QT_QPA_PLATFORM=eink:fb=@PREFIX@/dev/fb0", "QT_QPA_FB_DISABLE_INPUT",
                        "QT_QPA_GENERIC_PLUGINS=evdevkeyboard:@PREFIX@/dev/input/event0" };
    QTest::newRow("own platform, linuxfb asked from outside")
        << QList<InputDevice>{ power, touch } << true << ownPlatform
        << QStringList{ "QT_QPA_PLATFORM=linuxfb" }
        << QStringList{ "QT_QPA_PLATFORM=linuxfb", "QT_QPA_FB_DISABLE_INPUT=1",
                        "QT_QPA_GENERIC_PLUGINS=evdevtouch" };

    // The power button among keys in higher words of the bitmap; a device
    // with only the neighbours of KEY_POWER and SW_LID is no power device:
    // it comes after it, as a key device like any other.
    QTest::newRow("bits beside and above")
        << QList<InputDevice>{ { "event4", { KEY_POWER, KEY_SLEEP, BTN_TRIGGER_HAPPY40 }, { SW_LID }, false },
                               { "event5", { KEY_VOLUMEUP, KEY_KPEQUAL, KEY_LIGHTS_TOGGLE - 1,
                                             KEY_LIGHTS_TOGGLE + 1 }, { SW_TABLET_MODE }, false } }
        << true << QStringList() << QStringList()
        << QStringList{ "HEARTH_KEYS=@PREFIX@/dev/input/event4:@PREFIX@/dev/input/event5",
                        "QT_QPA_GENERIC_PLUGINS=evdevtouch" };

    QTest::newRow("no framebuffer, no input devices")
        << QList<InputDevice>() << false << QStringList() << QStringList()
        << QStringList{ "HEARTH_KEYS=", "QT_QPA_PLATFORM", "QT_QPA_FB_DISABLE_INPUT", "QT_QPA_GENERIC_PLUGINS" };

    QTest::newRow("only the power button and touch")
        << QList<InputDevice>{ power, touch } << true << QStringList() << QStringList()
        << QStringList{ "HEARTH_KEYS=@PREFIX@/dev/input/event1", "QT_QPA_GENERIC_PLUGINS=evdevtouch" };

    // Unreadable bitmaps make no key device and do not stop the script.
    QTest::newRow("garbage bitmaps")
        << QList<InputDevice>{ power } << true
        << QStringList{ "sys/class/input/event7/device/capabilities/key=g* zz 1x",
                        "sys/class/input/event7/device/capabilities/sw=-" }
        << QStringList()
        << QStringList{ "HEARTH_KEYS=@PREFIX@/dev/input/event1", "QT_QPA_GENERIC_PLUGINS=evdevtouch" };

    // Values from outside stay, even empty ones; a device named in
    // HEARTH_KEYS is left to the launcher, every other one goes to Qt.
    QTest::newRow("values from outside")
        << QList<InputDevice>{ keyboard, power } << true << QStringList()
        << QStringList{ "HEARTH_KEYS=@PREFIX@/dev/input/event0", "QT_QPA_PLATFORM=offscreen",
                        "HEARTH_ROOT=@DEV@/data", "HEARTH_LOG=" }
        << QStringList{ "HEARTH_KEYS=@PREFIX@/dev/input/event0",
                        "QT_QPA_PLATFORM=offscreen",
                        "HEARTH_ROOT=@DEV@/data",
                        "HEARTH_CONFIG=@DEV@/data/launcher.ini",
                        "HEARTH_LOG=",
                        "QT_QPA_GENERIC_PLUGINS=evdevtouch,evdevkeyboard:@PREFIX@/dev/input/event1" };
}

void tst_InstallScript::environment()
{
    QFETCH(QList<InputDevice>, devices);
    QFETCH(bool, framebuffer);
    QFETCH(QStringList, rawFiles);
    QFETCH(QStringList, outside);
    QFETCH(QStringList, expected);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    for (const InputDevice& d : devices)
        QVERIFY(device.addInputDevice(d.name, d.keys, d.switches, d.touch));
    for (const QString& file : rawFiles) {
        const int eq = file.indexOf('=');
        const QString path = file.startsWith("@APP@") ? expand(device, file.left(eq))
                                                      : device.sysfsPath() + "/" + file.left(eq);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file.mid(eq + 1).toLatin1() + '\n');
    }
    if (framebuffer) {
        QVERIFY(QDir(device.sysfsPath()).mkpath("dev"));
        QFile fb(device.sysfsPath() + "/dev/fb0");
        QVERIFY(fb.open(QIODevice::WriteOnly));
    }
    LauncherProcess script(device, appDirOf(device) + "/launcher-start.sh");
    QVERIFY(layOut(device, script.environment()));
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

void tst_InstallScript::pipeLifecycle_data()
{
    QTest::addColumn<QStringList>("outside");
    // Where the pipe must be: a folder the script makes in this one, or this
    // very path.
    QTest::addColumn<QString>("inFolder");
    QTest::addColumn<QString>("path");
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
    inFolder = expand(device, inFolder);
    path = expand(device, path);
    if (existing) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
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
    if (existing) {
        QCOMPARE(modeOf(fifo), 0620);
    } else {
        QCOMPARE(modeOf(fifo), -1);
        if (path.isEmpty())
            QVERIFY(QDir(inFolder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    }
}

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
    const qint64 launcher = LauncherProcess::readPids(pidFile).value(0);
    QVERIFY(launcher > 0);

    QElapsedTimer stopping;
    stopping.start();
    script.process().terminate();
    QVERIFY(script.waitForExit(40000));
    QVERIFY2(stopping.elapsed() >= atLeastMs, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), status);
    QCOMPARE(QFile::exists(appDirOf(device) + "/launcher.signal"), !onTerm.isEmpty());
    QVERIFY(LauncherProcess::processGone(launcher));
}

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
    script.environment().insert("NORTHQUILL_FIFO", file);
    QVERIFY(script.startInPlace());
    QVERIFY(script.waitForExit());
    QVERIFY(script.exitCode() != 0);
    QVERIFY(script.standardError().contains("is not a named pipe"));
    QVERIFY(!QFile::exists(appDirOf(device) + "/launcher.env"));
    QVERIFY(plain.open(QIODevice::ReadOnly));
    QCOMPARE(plain.readAll(), QByteArray("suspend\n"));
}

QTEST_GUILESS_MAIN(tst_InstallScript)
#include "tst_installscript.moc"
