#include <QtTest>

#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "SimulatedDevice.h"
#ifdef LIVE_X_CHILD
#include "XScreen.h"
#endif

#include <linux/input.h>

// The launcher on a bare X server (Xvfb, no window manager): nothing there
// makes a window full screen or keeps one on top but the launcher itself.
class tst_LauncherXScreen : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void windowsCoverTheScreen();
    void sleepPictureStaysOnTop();
    void sleepPictureAboveOpenDialog_data();
    void sleepPictureAboveOpenDialog();
    void childShowsLiveAfterDialog_data();
    void childShowsLiveAfterDialog();
    void simulatorShowsApplicationFullScreen();

private:
    struct Window {
        QString title;
        QSize size;
    };
    // The launcher's windows, topmost first.
    QList<Window> windows() const;
    bool managesScreen() const;
    QProcessEnvironment displayEnvironment() const;
    // The standard output of an X tool run on the test's server.
    QByteArray runOnDisplay(const QString& program, const QStringList& arguments) const;
    bool waitForWindows(const std::function<bool(const QList<Window>&)>& accept) const;
    bool startLauncher(SimulatedDevice& device, LauncherProcess& launcher,
                       const QString& applications = "Reader=reader.sh\n") const;
    // The simulator's window manager, as scripts/run.sh starts it, but from
    // another folder and with a home of its own; ended after the test.
    static bool hasWindowManager();
    bool startWindowManager(const SimulatedDevice& device);
    // Where an X client's window lies on the screen (its frame's inside).
    QRect geometryOf(const QString& name) const;

    QProcess xserver_;
    QProcess manager_;
    QString display_;
};

static const QSize kScreen(600, 800);

// The simulator's window manager for the rest of the test function; skips it
// on a machine without one.
#define START_SIMULATOR_WINDOW_MANAGER(device)                                                                     \
    do {                                                                                                           \
        if (!hasWindowManager())                                                                                   \
            QSKIP("needs openbox and xprop (Debian: openbox, x11-utils)");                                        \
        QVERIFY(startWindowManager(device));                                                                       \
    } while (false)

void tst_LauncherXScreen::initTestCase()
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xwininfo").isEmpty())
        QSKIP("needs Xvfb and xwininfo (Debian: xvfb, x11-utils)");
    // The server picks a free display and names it on its standard output.
    xserver_.start("Xvfb", { "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                             QString("%1x%2x24").arg(kScreen.width()).arg(kScreen.height()) });
    QVERIFY(xserver_.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(xserver_.canReadLine(), 10000);
    display_ = ":" + QString::fromLatin1(xserver_.readLine().trimmed());
}

void tst_LauncherXScreen::cleanupTestCase()
{
    if (xserver_.state() != QProcess::NotRunning) {
        xserver_.terminate();
        xserver_.waitForFinished(5000);
    }
}

void tst_LauncherXScreen::cleanup()
{
    if (manager_.state() != QProcess::NotRunning) {
        manager_.terminate();
        manager_.waitForFinished(5000);
    }
}

QList<tst_LauncherXScreen::Window> tst_LauncherXScreen::windows() const
{
    // The whole tree: under a window manager the windows lie in its frames.
    const QByteArray output = runOnDisplay("xwininfo", { "-root", "-tree" });
    // Lines like:  0x200011 "Dialog": ("launcher" "launcher")  600x800+0+0  +0+0
    static const QRegularExpression line("^\\s*0x[0-9a-f]+ \"([^\"]*)\": \\(\"launcher\" \"launcher\"\\)\\s+(\\d+)x(\\d+)");
    QList<Window> list;
    for (const QByteArray& text : output.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromLocal8Bit(text));
        if (m.hasMatch())
            list << Window{ m.captured(1), QSize(m.captured(2).toInt(), m.captured(3).toInt()) };
    }
    return list;
}

// Whether a window manager has taken the screen.
bool tst_LauncherXScreen::managesScreen() const
{
    return runOnDisplay("xprop", { "-root", "_NET_SUPPORTING_WM_CHECK" }).contains("window id");
}

QProcessEnvironment tst_LauncherXScreen::displayEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    return env;
}

QByteArray tst_LauncherXScreen::runOnDisplay(const QString& program, const QStringList& arguments) const
{
    QProcess tool;
    tool.setProcessEnvironment(displayEnvironment());
    tool.start(program, arguments);
    tool.waitForFinished(5000);
    return tool.readAllStandardOutput();
}

bool tst_LauncherXScreen::waitForWindows(const std::function<bool(const QList<Window>&)>& accept) const
{
    QElapsedTimer timer;
    timer.start();
    while (!accept(windows())) {
        if (timer.elapsed() > 10000)
            return false;
        QThread::msleep(50);
    }
    return true;
}

bool tst_LauncherXScreen::startLauncher(SimulatedDevice& device, LauncherProcess& launcher,
                                        const QString& applications) const
{
    device.writeApplications(applications.toUtf8());
    device.writeScript("suspend.sh", "exec sleep 30\n");
    device.writeConfig("[General]\nsleep_timeout=0\n");
    if (!device.addPicture("night.png", QSize(60, 80)))
        return false;
    launcher.environment().insert("QT_QPA_PLATFORM", "xcb");
    // xkbcommon's X11 keymap reader copies fixed-length names with strndup;
    // the sanitizer's strict string checks take that for an overflow.
    QString asan = launcher.environment().value("ASAN_OPTIONS");
    if (!asan.isEmpty())
        launcher.environment().insert("ASAN_OPTIONS", asan.replace("strict_string_checks=1", "strict_string_checks=0"));
    launcher.environment().insert("DISPLAY", display_);
    return launcher.start() && launcher.waitForLog("Added: ")
        && waitForWindows([](const QList<Window>& w) { return !w.isEmpty(); });
}

bool tst_LauncherXScreen::hasWindowManager()
{
    return !QStandardPaths::findExecutable("openbox").isEmpty() && !QStandardPaths::findExecutable("xprop").isEmpty();
}

bool tst_LauncherXScreen::startWindowManager(const SimulatedDevice& device)
{
    QProcessEnvironment env = displayEnvironment();
    env.insert("HOME", device.path());
    manager_.setProcessEnvironment(env);
    manager_.setWorkingDirectory(device.path());
    manager_.start("sh", { SIMULATOR_WINDOW_MANAGER });
    if (!manager_.waitForStarted())
        return false;
    QElapsedTimer timer;
    timer.start();
    while (!managesScreen()) {
        if (timer.elapsed() > 10000 || manager_.state() != QProcess::Running)
            return false;
        QThread::msleep(50);
    }
    return true;
}

QRect tst_LauncherXScreen::geometryOf(const QString& name) const
{
    const QString info = QString::fromLocal8Bit(runOnDisplay("xwininfo", { "-name", name }));
    auto field = [&](const char* label) {
        const QRegularExpression re(QString("%1:\\s+(-?\\d+)").arg(QRegularExpression::escape(label)));
        const QRegularExpressionMatch m = re.match(info);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

void tst_LauncherXScreen::windowsCoverTheScreen()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess launcher(device);
    const KeyDeviceInput keys(device);
    QVERIFY2(startLauncher(device, launcher), launcher.logTail());
    const auto titled = [](const QString& title, int count) {
        return [title, count](const QList<Window>& list) {
            int n = 0;
            for (const Window& w : list)
                n += w.title == title && w.size == kScreen;
            return n == count;
        };
    };
    QVERIFY(waitForWindows(titled("Form", 1)));

    // The front light dialog.
    QVERIFY(launcher.sendCommand("fld\n"));
    QVERIFY2(waitForWindows(titled("Dialog", 1)), launcher.logTail());
    QVERIFY(keys.sendKey(EV_KEY, KEY_BACK, 1) && keys.sendKey(EV_KEY, KEY_BACK, 0));
    QVERIFY(waitForWindows(titled("Dialog", 0)));

    // The settings dialog (Dialog::exec(true)): Down to Settings, Select.
    for (int code : { KEY_DOWN, KEY_SELECT })
        QVERIFY(keys.sendKey(EV_KEY, code, 1) && keys.sendKey(EV_KEY, code, 0));
    QVERIFY2(waitForWindows(titled("Dialog", 1)), launcher.logTail());
    QVERIFY(keys.sendKey(EV_KEY, KEY_BACK, 1) && keys.sendKey(EV_KEY, KEY_BACK, 0));
    QVERIFY(waitForWindows(titled("Dialog", 0)));

    // The sleep picture.
    QVERIFY(keys.pressPower());
    QVERIFY2(launcher.waitForLog("Screensaver image: night.png"), launcher.logTail());
    QVERIFY2(waitForWindows([](const QList<Window>& list) {
                 return list.size() == 2 && list.first().size == kScreen && list.first().title != "Form";
             }), launcher.logTail());
    QVERIFY(launcher.exitsOnCommand());
}

void tst_LauncherXScreen::sleepPictureStaysOnTop()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess launcher(device);
    QVERIFY2(startLauncher(device, launcher), launcher.logTail());
    QVERIFY(KeyDeviceInput(device).pressPower());
    QVERIFY2(launcher.waitForLog("Screensaver image: night.png"), launcher.logTail());
    QVERIFY(waitForWindows([](const QList<Window>& list) { return list.size() == 2; }));
    const QString picture = windows().first().title;

    // "fld" while asleep: the dialog opens beneath the sleep picture.
    QVERIFY(launcher.sendCommand("fld\n"));
    QVERIFY2(waitForWindows([&](const QList<Window>& list) {
                 return list.size() == 3 && list.at(0).title == picture && list.at(1).title == "Dialog";
             }), launcher.logTail());
    QVERIFY(launcher.exitsOnCommand());
}

void tst_LauncherXScreen::sleepPictureAboveOpenDialog_data()
{
    QTest::addColumn<bool>("windowManager");
    QTest::newRow("bare X server") << false;
    QTest::newRow("simulator's window manager") << true;
}

// The device goes to sleep while the front light dialog is open: the sleep
// picture covers the dialog too, and the dialog is back on top once awake.
void tst_LauncherXScreen::sleepPictureAboveOpenDialog()
{
    QFETCH(bool, windowManager);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    if (windowManager)
        START_SIMULATOR_WINDOW_MANAGER(device);
    LauncherProcess launcher(device);
    const KeyDeviceInput keys(device);
    QVERIFY2(startLauncher(device, launcher), launcher.logTail());
    QVERIFY(launcher.sendCommand("fld\n"));
    QVERIFY2(waitForWindows([](const QList<Window>& list) { return !list.isEmpty() && list.first().title == "Dialog"; }),
             launcher.logTail());

    QVERIFY(keys.pressPower());
    QVERIFY2(launcher.waitForLog("Screensaver image: night.png"), launcher.logTail());
    QVERIFY2(waitForWindows([](const QList<Window>& list) {
                 return list.size() == 3 && list.at(0).title != "Dialog" && list.at(0).title != "Form"
                     && list.at(0).size == kScreen && list.at(1).title == "Dialog";
             }), launcher.logTail());
    // Settled, not on top for a moment only: the modal dialog must not be
    // raised over it again.
    QThread::msleep(300);
    QVERIFY(windows().first().title != "Dialog");

    QVERIFY(keys.pressPower());
    QVERIFY2(launcher.waitForLog("Resumed."), launcher.logTail());
    QVERIFY2(waitForWindows([](const QList<Window>& list) { return list.size() == 2 && list.first().title == "Dialog"; }),
             launcher.logTail());
    QVERIFY(launcher.exitsOnCommand());
}

#ifdef LIVE_X_CHILD
// Whether the screen shows pictures that change: two taken apart differ
// within the bound.
static bool screenChanges(const XScreen& screen)
{
    const QImage first = screen.picture();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000) {
        QThread::msleep(20);
        if (screen.picture() != first)
            return true;
    }
    return false;
}

static bool waitForTop(const XScreen& screen, const QString& name)
{
    QElapsedTimer timer;
    timer.start();
    while (screen.topWindowName() != name) {
        if (timer.elapsed() > 10000)
            return false;
        QThread::msleep(20);
    }
    return true;
}
#endif

void tst_LauncherXScreen::childShowsLiveAfterDialog_data()
{
    // The simulator's window manager (scripts/run.sh) raises a window it
    // activates; without one only the programs' own requests stack.
    QTest::addColumn<bool>("windowManager");
    QTest::newRow("bare X server") << false;
    QTest::newRow("simulator's window manager") << true;
}

// A dialog opened over a running child lies above it while open; once it
// has closed, the child's own window is on top again and its drawing shows,
// not the launcher's still copy of it.
void tst_LauncherXScreen::childShowsLiveAfterDialog()
{
#ifndef LIVE_X_CHILD
    QSKIP("needs Xlib (Debian: libx11-dev)");
#else
    QFETCH(bool, windowManager);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    if (windowManager)
        START_SIMULATOR_WINDOW_MANAGER(device);
    LauncherProcess launcher(device);
    const KeyDeviceInput keys(device);
    QVERIFY2(startLauncher(device, launcher, "Live=" LIVE_X_CHILD "\n"), launcher.logTail());
    XScreen screen(display_);
    QVERIFY(screen.isValid());
    QVERIFY(keys.sendKey(EV_KEY, KEY_SELECT, 1) && keys.sendKey(EV_KEY, KEY_SELECT, 0));
    QVERIFY2(launcher.waitForLog("Executing: " LIVE_X_CHILD), launcher.logTail());
    QVERIFY2(waitForTop(screen, "live-x-child"), qPrintable(screen.topWindowName()));
    QVERIFY(screenChanges(screen));

    QVERIFY(launcher.sendCommand("fld\n"));
    QVERIFY2(waitForTop(screen, "Dialog"), qPrintable(screen.topWindowName()));
    // The list page is kept beneath the child meanwhile: the window manager
    // may raise it with the dialog, and the launcher lowers it again once it
    // is activated.
    QTRY_COMPARE_WITH_TIMEOUT(screen.windowNames().mid(0, 2), QStringList({ "Dialog", "live-x-child" }), 5000);
    QVERIFY(keys.sendKey(EV_KEY, KEY_BACK, 1) && keys.sendKey(EV_KEY, KEY_BACK, 0));
    QVERIFY2(waitForTop(screen, "live-x-child"), qPrintable(screen.windowNames().join(", ")));
    QVERIFY(screenChanges(screen));
    // Settled, not only on top for a moment: a late activation would
    // raise the list page again.
    QThread::msleep(300);
    QCOMPARE(screen.topWindowName(), QString("live-x-child"));
    QVERIFY(screenChanges(screen));
    QVERIFY(launcher.exitsOnCommand());
#endif
}

// A small X client started from the list covers the simulator's screen, on
// top and undecorated, as on the device: the window manager found its
// settings although it was started elsewhere.
void tst_LauncherXScreen::simulatorShowsApplicationFullScreen()
{
#ifndef LIVE_X_CHILD
    QSKIP("needs Xlib (Debian: libx11-dev)");
#else
    const QString clock = QStandardPaths::findExecutable("xclock");
    if (clock.isEmpty())
        QSKIP("needs xclock (Debian: x11-apps)");
    SimulatedDevice device;
    QVERIFY(device.isValid());
    START_SIMULATOR_WINDOW_MANAGER(device);
    LauncherProcess launcher(device);
    const KeyDeviceInput keys(device);
    QVERIFY2(startLauncher(device, launcher, "Clock=" + clock + " -update 1\n"), launcher.logTail());
    XScreen screen(display_);
    QVERIFY(screen.isValid());
    QVERIFY(keys.sendKey(EV_KEY, KEY_SELECT, 1) && keys.sendKey(EV_KEY, KEY_SELECT, 0));
    QVERIFY2(launcher.waitForLog("Executing: " + clock), launcher.logTail());
    QTRY_COMPARE_WITH_TIMEOUT(geometryOf("xclock"), QRect(QPoint(0, 0), kScreen), 10000);
    QVERIFY2(waitForTop(screen, "xclock"), qPrintable(screen.windowNames().join(", ")));
    QVERIFY(launcher.exitsOnCommand());
#endif
}

QTEST_GUILESS_MAIN(tst_LauncherXScreen)
#include "tst_launcher_xscreen.moc"
