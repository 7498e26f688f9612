#include <QtTest>

#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "SimulatedDevice.h"

#include <linux/input.h>

// The launcher on a bare X server (Xvfb, no window manager): nothing there
// makes a window full screen or keeps one on top but the launcher itself.
class tst_LauncherXScreen : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void windowsCoverTheScreen();
    void sleepPictureStaysOnTop();

private:
    struct Window {
        QString title;
        QSize size;
    };
    // The launcher's windows, topmost first.
    QList<Window> windows() const;
    bool waitForWindows(const std::function<bool(const QList<Window>&)>& accept) const;
    bool startLauncher(SimulatedDevice& device, LauncherProcess& launcher) const;

    QProcess xserver_;
    QString display_;
};

static const QSize kScreen(600, 800);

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

QList<tst_LauncherXScreen::Window> tst_LauncherXScreen::windows() const
{
    QProcess info;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    info.setProcessEnvironment(env);
    info.start("xwininfo", { "-root", "-children" });
    info.waitForFinished(5000);
    // Lines like:  0x200011 "Dialog": ("launcher" "launcher")  600x800+0+0  +0+0
    static const QRegularExpression line("^\\s*0x[0-9a-f]+ \"([^\"]*)\": \\(\"launcher\" \"launcher\"\\)\\s+(\\d+)x(\\d+)");
    QList<Window> list;
    for (const QByteArray& text : info.readAllStandardOutput().split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromLocal8Bit(text));
        if (m.hasMatch())
            list << Window{ m.captured(1), QSize(m.captured(2).toInt(), m.captured(3).toInt()) };
    }
    return list;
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

bool tst_LauncherXScreen::startLauncher(SimulatedDevice& device, LauncherProcess& launcher) const
{
    device.writeApplications("Reader=reader.sh\n");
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
    return launcher.start() && launcher.waitForLog("Added: Reader")
        && waitForWindows([](const QList<Window>& w) { return !w.isEmpty(); });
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

QTEST_GUILESS_MAIN(tst_LauncherXScreen)
#include "tst_launcher_xscreen.moc"
