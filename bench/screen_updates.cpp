// Screen updates per action on the framebuffer path. The real launcher runs
// on Qt's vnc platform (the same composition as linuxfb on a reader), and a
// VNC viewer asks for incremental updates without pause, so every update
// the launcher's screen would send to an e-ink panel is recorded with its
// rectangles. Each action is measured from a settled screen to a settled
// screen: the updates it caused, the area they cover, and the floor, the
// bounding box of the pixels that really differ between the two frames.
//
//   bench_screen_updates LAUNCHER [--idle-seconds N] [--asleep-seconds N]
//       [--child-seconds N] [--quiet-ms N] [--size WxH] [--port N] [--frames DIR]
//
// Runs only inside a private network namespace (the vnc platform listens on
// every address); bench/run.py starts it under `unshare -rn`. Prints one line
// per action, tab-separated:
//   action  NAME  UPDATES  ALLOWED  AREA  CHANGED_AREA  CHANGED_RECT  NOTE
// where AREA is the area of the union of the action's update rectangles and
// CHANGED_RECT is x,y,w,h (empty when nothing changed); or
//   error   NAME  MESSAGE
// when an action could not be measured (exit status 1).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QRegion>
#include <QRegularExpression>
#include <QTextStream>

#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "LauncherProcess.h"
#include "RfbClient.h"
#include "ScreenChange.h"
#include "SimulatedDevice.h"

namespace {

struct Options {
    QString launcher;
    int idleSeconds = 60;
    int asleepSeconds = 60;
    int childSeconds = 10;
    int quietMs = 700;
    QSize size = QSize(1072, 1448);
    quint16 port = 5900;
    QString framesDir;
    bool verbose = false;
};

using ScreenChange::areaOf;
using ScreenChange::changedBounds;
using ScreenChange::rectText;

class ScreenBench
{
public:
    explicit ScreenBench(const Options& options);
    int run();

private:
    // One action: act() does it and returns an empty string, or says why it
    // could not. allowed is the target's number of updates.
    void measure(const QString& name, int allowed, const std::function<QString()>& act,
                 const QString& note = QString());
    // Reads updates until none has come for the quiet time (bounded).
    void settle(int maxMs = 10000);
    // Reads updates while waiting for a condition; false when it never held.
    bool readUntil(const std::function<bool()>& done, int timeoutMs);
    bool waitForLogCount(const QString& text, int count, int timeoutMs = 10000);
    QString tapAndWaitForChange(const QPoint& pos, const QString& what);
    QString measureStartUp();
    void reportAction(const QString& name, const QVector<RfbClient::Update>& updates, int allowed,
                      const QRect& changed, const QString& note);
    void saveFrame(const QString& name, const QImage& frame) const;
    void report(const QString& line);

    QPoint at(double fx, double fy) const;
    QPoint settingsButton() const;
    QPoint firstApplication() const;
    QPoint sleepTimeoutField() const;
    QPoint closeButton() const;
    QPoint keyboardKey(int row, int column) const;
    QPoint rightArrow() const;
    QPoint levelBar() const;
    QString swipe(int levels);

    Options o_;
    SimulatedDevice device_;
    LauncherProcess launcher_;
    RfbClient screen_;
    QString childFifo_;
    bool failed_ = false;
};

ScreenBench::ScreenBench(const Options& options)
    : o_(options)
    , launcher_(device_, options.launcher)
{
}

void ScreenBench::report(const QString& line)
{
    QTextStream(stdout) << line << '\n';
}

void ScreenBench::saveFrame(const QString& name, const QImage& frame) const
{
    if (o_.framesDir.isEmpty())
        return;
    QString file = name;
    file.replace(QRegularExpression("[^A-Za-z0-9]+"), "-");
    frame.save(o_.framesDir + "/" + file + ".png");
}

QPoint ScreenBench::at(double fx, double fy) const
{
    return QPoint(int(o_.size.width() * fx), int(o_.size.height() * fy));
}

void ScreenBench::settle(int maxMs)
{
    QElapsedTimer timer;
    timer.start();
    int seen = -1;
    while (seen != screen_.updates().size() && timer.elapsed() < maxMs && screen_.isConnected()) {
        seen = screen_.updates().size();
        screen_.readFor(o_.quietMs);
    }
}

bool ScreenBench::readUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs || !screen_.isConnected())
            return false;
        screen_.readFor(10);
    }
    return true;
}

bool ScreenBench::waitForLogCount(const QString& text, int count, int timeoutMs)
{
    return readUntil([&] { return launcher_.countLog(text) >= count; }, timeoutMs);
}

QString ScreenBench::tapAndWaitForChange(const QPoint& pos, const QString& what)
{
    const QImage before = screen_.frame();
    if (!screen_.tap(pos))
        return "the viewer lost the server";
    if (!readUntil([&] { return screen_.frame() != before; }, 5000))
        return QString("a tap at %1,%2 did not %3").arg(pos.x()).arg(pos.y()).arg(what);
    return QString();
}

void ScreenBench::measure(const QString& name, int allowed, const std::function<QString()>& act,
                          const QString& note)
{
    settle();
    const QImage before = screen_.frame();
    screen_.clearUpdates();
    const QString error = act();
    if (error.isEmpty())
        settle();
    if (!error.isEmpty() || !screen_.isConnected()) {
        report(QString("error\t%1\t%2").arg(name, error.isEmpty() ? "the viewer lost the server" : error));
        failed_ = true;
        return;
    }
    const QImage after = screen_.frame();
    saveFrame(name, after);
    reportAction(name, screen_.updates(), allowed, changedBounds(before, after), note);
}

void ScreenBench::reportAction(const QString& name, const QVector<RfbClient::Update>& updates, int allowed,
                               const QRect& changed, const QString& note)
{
    QRegion covered;
    for (const RfbClient::Update& u : updates) {
        for (const QRect& r : u.rects) {
            covered += r;
            if (o_.verbose)
                std::fprintf(stderr, "  %s: %lld ms %d,%d %dx%d\n", qPrintable(name), u.elapsedMs, r.x(), r.y(),
                             r.width(), r.height());
        }
    }
    report(QString("action\t%1\t%2\t%3\t%4\t%5\t%6\t%7")
               .arg(name)
               .arg(updates.size())
               .arg(allowed)
               .arg(areaOf(covered))
               .arg(qint64(changed.width()) * changed.height())
               .arg(rectText(changed), note));
}

// Start-up is measured from the launcher's start: the viewer connects as
// soon as the server listens, and its first update is the whole screen as
// it is then. That one counts only if the launcher had drawn something by
// then; on an empty (black) screen it is the viewer's, not the launcher's.
QString ScreenBench::measureStartUp()
{
    const QString name = "start-up to the list page";
    launcher_.useVncScreen(o_.port, o_.size);
    if (!launcher_.start())
        return "the launcher did not start";
    if (!screen_.connectToServer(o_.port, 15000))
        return "no VNC server on the launcher's port";
    if (screen_.size() != o_.size)
        return "the screen is not the size asked for";
    QImage empty(o_.size, QImage::Format_RGB32);
    empty.fill(Qt::black);
    const bool connectedFirst = screen_.frame() == empty;
    if (!waitForLogCount("Pipe thread started", 1, 15000))
        return "the launcher did not get ready";
    settle();
    const QImage page = screen_.frame();
    saveFrame(name, page);
    QVector<RfbClient::Update> updates = screen_.updates();
    if (connectedFirst && !updates.isEmpty())
        updates.removeFirst();
    reportAction(name, updates, 1, changedBounds(empty, page),
                 connectedFirst ? "the viewer connected before the first picture"
                                : "the viewer connected after the first picture: its whole picture counts as one");
    return QString();
}

// Where the controls are on the reader's 1072 × 1448 screen with the
// launcher's 14 pt font; a tap that misses shows as an action that did not
// happen, never as a figure.
QPoint ScreenBench::settingsButton() const
{
    // Settings and Exit share the bottom row, Settings on the left.
    return QPoint(o_.size.width() / 4, o_.size.height() - 38);
}

QPoint ScreenBench::firstApplication() const
{
    return QPoint(o_.size.width() / 2, 50);
}

QPoint ScreenBench::sleepTimeoutField() const
{
    return QPoint(o_.size.width() * 3 / 4, 127);
}

QPoint ScreenBench::closeButton() const
{
    return QPoint(o_.size.width() / 2, o_.size.height() - 38);
}

// The on-screen keyboard: four rows of three keys along the bottom.
QPoint ScreenBench::keyboardKey(int row, int column) const
{
    return QPoint(o_.size.width() * (2 * column + 1) / 6, o_.size.height() - 37 - 59 * (3 - row));
}

// The front light panel along the bottom: the arrows at both ends of the
// level bar, a screen height's twentieth high.
QPoint ScreenBench::rightArrow() const
{
    return QPoint(o_.size.width() - 50, o_.size.height() - 50);
}

QPoint ScreenBench::levelBar() const
{
    return QPoint(o_.size.width() / 2, o_.size.height() - 50);
}

// A finger on the level bar moving right a few pixels at a time, as a touch
// screen reports it, until the light is the given number of levels higher.
QString ScreenBench::swipe(int levels)
{
    const int start = device_.lightBrightness();
    QPoint pos = levelBar();
    if (!screen_.sendPointer(pos, 1))
        return "the viewer lost the server";
    screen_.readFor(50);
    while (device_.lightBrightness() < start + levels && pos.x() < o_.size.width() - 100) {
        pos.rx() += 4;
        if (!screen_.sendPointer(pos, 1))
            return "the viewer lost the server";
        screen_.readFor(15);
    }
    screen_.sendPointer(pos, 0);
    return device_.lightBrightness() == start + levels ? QString() : QString("the swipe did not move the light");
}

int ScreenBench::run()
{
    if (!device_.isValid()) {
        report("error\tdevice\tcannot lay out the simulated device");
        return 1;
    }
    childFifo_ = device_.path() + "/child.fifo";
    if (::mkfifo(QFile::encodeName(childFifo_).constData(), 0600) != 0) {
        report("error\tdevice\tcannot make the child's pipe");
        return 1;
    }
    // The child waits on its pipe: it draws nothing and wakes nobody until
    // it is told to end.
    device_.writeScript("child.sh", QString("#!/bin/sh\nread line < '%1'\n").arg(childFifo_).toUtf8());
    device_.writeApplications("Child=child.sh\nBook 1=/bin/true\nBook 2=/bin/true\nBook 3=/bin/true\n");
    device_.writeConfig("[General]\nsleep_timeout=10\n");
    device_.writeScript("suspend.sh", "#!/bin/sh\nexit 0\n");
    device_.addPicture("sleep.png", o_.size);

    const QString error = measureStartUp();
    if (!error.isEmpty()) {
        report(QString("error\tstart-up to the list page\t%1").arg(error));
        launcher_.process().kill();
        return 1;
    }

    measure("Settings opened", 1, [&] { return tapAndWaitForChange(settingsButton(), "open Settings"); });
    // The sleep timeout field is the form's third row; a tap on it brings
    // the on-screen keyboard up with the number selected.
    measure("on-screen keyboard shown", 1, [&] { return tapAndWaitForChange(sleepTimeoutField(), "show the keyboard"); });
    measure("a setting changed with the on-screen keyboard", 1, [&] {
        if (!screen_.tap(keyboardKey(2, 2)))
            return QString("the viewer lost the server");
        return waitForLogCount("Suspend timeout: 9", 1) ? QString() : QString("the 9 key did not set the timeout");
    });
    measure("on-screen keyboard done", 1, [&] { return tapAndWaitForChange(keyboardKey(3, 2), "hide the keyboard"); });
    measure("Settings closed", 1, [&] { return tapAndWaitForChange(closeButton(), "close Settings"); });

    measure("front light dialog opened", 1, [&] {
        const QImage before = screen_.frame();
        if (!launcher_.sendCommand("fld\n"))
            return QString("the command pipe took no \"fld\"");
        return readUntil([&] { return screen_.frame() != before; }, 5000) ? QString()
                                                                            : QString("\"fld\" showed nothing");
    });
    const int level = device_.lightBrightness();
    measure("front light: one arrow step", 1, [&] {
        if (!screen_.tap(rightArrow()))
            return QString("the viewer lost the server");
        return readUntil([&] { return device_.lightBrightness() == level + 1; }, 5000)
            ? QString() : QString("the right arrow did not raise the light");
    });
    measure("front light: a swipe of three levels", 3, [&] { return swipe(3); });
    measure("front light dialog closed", 1, [&] { return tapAndWaitForChange(at(0.5, 0.25), "close the dialog"); });

    measure(QString("%1 s idle").arg(o_.idleSeconds), 0, [&] {
        screen_.readFor(o_.idleSeconds * 1000);
        return QString();
    });

    measure("power button to the sleep picture", 1, [&] {
        if (!launcher_.pressPower())
            return QString("the key device took no power button");
        return waitForLogCount("Suspending...reason", 1) ? QString() : QString("the device did not go to sleep");
    });
    measure(QString("%1 s asleep").arg(o_.asleepSeconds), 0, [&] {
        screen_.readFor(o_.asleepSeconds * 1000);
        return QString();
    });
    measure("wake", 1, [&] {
        if (!launcher_.pressPower())
            return QString("the key device took no power button");
        return waitForLogCount("Resumed. battery", 1) ? QString() : QString("the device did not wake");
    });

    measure("a child started", 1, [&] {
        if (!screen_.tap(firstApplication()))
            return QString("the viewer lost the server");
        return waitForLogCount("Executing:", 1) ? QString() : QString("the child did not start");
    });
    measure(QString("%1 s of a child that draws nothing").arg(o_.childSeconds), 0, [&] {
        screen_.readFor(o_.childSeconds * 1000);
        return QString();
    }, "updates from the launcher while the child owns the screen");
    measure("the child ended", 1, [&] {
        const QImage before = screen_.frame();
        if (!LauncherProcess::writeToPipe(childFifo_, "end\n"))
            return QString("the child did not read its pipe");
        return readUntil([&] { return screen_.frame() != before; }, 5000) ? QString()
                                                                            : QString("the list page did not come back");
    });

    if (!launcher_.exitsOnCommand())
        failed_ = true;
    return failed_ ? 1 : 0;
}

bool parse(QCoreApplication& app, Options& o)
{
    QCommandLineParser parser;
    parser.addPositionalArgument("launcher", "the launcher binary");
    parser.addOption({ "idle-seconds", "length of the idle figure", "N", "60" });
    parser.addOption({ "asleep-seconds", "length of the asleep figure", "N", "60" });
    parser.addOption({ "child-seconds", "how long the child runs untouched", "N", "10" });
    parser.addOption({ "quiet-ms", "a screen is settled after this long without updates", "N", "700" });
    parser.addOption({ "size", "screen size", "WxH", "1072x1448" });
    parser.addOption({ "port", "VNC port", "N", "5900" });
    parser.addOption({ "frames", "save each action's settled frame here", "DIR" });
    parser.addOption({ "verbose", "print every update's rectangles on standard error" });
    parser.process(app);
    o.verbose = parser.isSet("verbose");
    if (parser.positionalArguments().size() != 1)
        return false;
    o.launcher = parser.positionalArguments().first();
    o.idleSeconds = parser.value("idle-seconds").toInt();
    o.asleepSeconds = parser.value("asleep-seconds").toInt();
    o.childSeconds = parser.value("child-seconds").toInt();
    o.quietMs = parser.value("quiet-ms").toInt();
    const QStringList wh = parser.value("size").split('x');
    if (wh.size() == 2)
        o.size = QSize(wh[0].toInt(), wh[1].toInt());
    o.port = quint16(parser.value("port").toUInt());
    o.framesDir = parser.value("frames");
    if (!o.framesDir.isEmpty())
        QDir().mkpath(o.framesDir);
    return o.size.isValid() && o.port > 0 && o.quietMs > 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!parse(app, options)) {
        std::fprintf(stderr, "usage: bench_screen_updates LAUNCHER [options] (see --help)\n");
        return 2;
    }
    ScreenBench bench(options);
    const int status = bench.run();
    return status;
}
