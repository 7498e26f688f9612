// Panel update requests per action on the reader's own platform. The real
// launcher runs on the "eink" platform over the simulated device's
// framebuffer file with the simulated panel driver preloaded; every request
// the launcher makes of the panel is in the driver's journal. Each action is
// measured from a settled journal to a settled journal: the requests, the
// area they cover, how many flash, the time from the input to the first
// request, and the floor, the bounding box of the pixels that differ in the
// framebuffer file before and after.
//
//   bench_panel_updates LAUNCHER [--idle-seconds N] [--asleep-seconds N]
//       [--child-seconds N] [--page-changes N] [--quiet-ms N]
//
// Prints one line per action, tab-separated:
//   panel  NAME  REQUESTS  ALLOWED  AREA  CHANGED_AREA  CHANGED_RECT  FLASHES  INPUT_TO_REQUEST_US  NOTE
// (INPUT_TO_REQUEST_US is -1 when there was no request), one line
//   flashes  WHOLE_SCREEN_CHANGES  FLASHES  NOTE
// per run of page-level changes, one line
//   sleep  PRESS_TO_COMPLETE_US  NOTE
// for the power press to the sleep picture's completion on the panel, or
//   error  NAME  MESSAGE
// when an action could not be measured (exit status 1).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QTextStream>
#include <QThread>

#include <linux/input.h>
#include <time.h>

#include <functional>

#include "LauncherProcess.h"
#include "PanelJournal.h"
#include "ScreenChange.h"
#include "SimulatedDevice.h"

namespace {

// Shared by the framebuffer, the child's raw frame and the sleep picture, so that a frame written
// over the framebuffer file covers the same pixels.
const QSize kScreen(1072, 1448);

// main() fills every field from the command line, and its options carry their own default strings.
// A changed default has to be changed there to take effect.
struct Options {
    QString launcher;
    int idleSeconds = 60;
    int asleepSeconds = 60;
    int childSeconds = 10;
    int pageChanges = 100;
    // How long the journal must stay the same length before an action counts as over.
    int quietMs = 800;
};

// The journal's request and completion times are subtracted from this value, so both must come
// from the same clock. 2 s and 5000 ns give 2000005.
qint64 monotonicUs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

using ScreenChange::areaOf;
using ScreenChange::changedBounds;
using ScreenChange::rectText;

// Runs one fixed scenario against one launcher. Each step starts from the screen and focus that
// the step before it left, so steps cannot be reordered or dropped on their own.
class PanelBench
{
public:
    explicit PanelBench(const Options& options);
    int run();

private:
    // act() does the action and returns an empty string, or says why it
    // could not; it sets inputUs_ to when its input went out.
    void measure(const QString& name, int allowed, const std::function<QString()>& act,
                 const QString& note = QString());
    bool settle(int maxMs = 15000);
    QList<PanelRequest> updatesFrom(int from) const;
    QString key(int code);
    QString command(const QByteArray& line);
    QString quiet(int seconds);
    void pageChanges(const QString& name, int count);
    QString measureSleep();
    void report(const QString& line) { QTextStream(stdout) << line << '\n'; }
    bool prepare();

    Options o_;
    // Must stay declared before launcher_, which is constructed from it.
    SimulatedDevice device_;
    LauncherProcess launcher_;
    // Time of the last input in microseconds, or -1 for an action without one; measure() then
    // prints -1 as the latency even if requests were made.
    qint64 inputUs_ = -1;
    // Once set it stays set: later steps still run, and run() returns 1 at the end.
    bool failed_ = false;
};

PanelBench::PanelBench(const Options& options)
    : o_(options)
    , launcher_(device_, options.launcher)
{
}

// Polls the journal every 20 ms and returns true once its length has not changed for quietMs. With
// the default of 800, a request 700 ms after the last one starts the wait over. Returns false when
// maxMs runs out first, so maxMs has to be longer than quietMs.
bool PanelBench::settle(int maxMs)
{
    QElapsedTimer timer;
    timer.start();
    // No journal has this length, so the first read always counts as a change and the quiet time
    // starts from there.
    int seen = -1;
    QElapsedTimer still;
    still.start();
    while (timer.elapsed() < maxMs) {
        const int now = PanelJournal::read(device_.panelJournalPath()).size();
        if (now != seen) {
            seen = now;
            still.restart();
        } else if (still.elapsed() >= o_.quietMs) {
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

// "from" is an index into the whole journal, entries of every kind included, so the filter for
// updates may only be applied after indexing.
QList<PanelRequest> PanelBench::updatesFrom(int from) const
{
    const QList<PanelRequest> all = PanelJournal::read(device_.panelJournalPath());
    QList<PanelRequest> found;
    for (int i = from; i < all.size(); ++i) {
        if (all.at(i).kind == PanelRequest::Update)
            found << all.at(i);
    }
    return found;
}

QString PanelBench::key(int code)
{
    // Taken before the key is sent, so the latency includes the delivery of the input.
    inputUs_ = monotonicUs();
    // A key is a press (1) followed by a release (0); if the press fails, the release is not sent.
    return launcher_.sendKey(EV_KEY, code, 1) && launcher_.sendKey(EV_KEY, code, 0) ? QString()
                                                                                    : "the key device took no key";
}

QString PanelBench::command(const QByteArray& line)
{
    inputUs_ = monotonicUs();
    return launcher_.sendCommand(line + "\n") ? QString() : "the command pipe took no command";
}

QString PanelBench::quiet(int seconds)
{
    inputUs_ = -1;
    QThread::sleep(ulong(seconds));
    return QString();
}

// Settles, saves the frame and the journal length, acts, settles again, and then compares. Both
// snapshots must be taken before act(), or the first requests and pixels would be missed. The
// allowed count is only printed; going over it does not make the run fail.
void PanelBench::measure(const QString& name, int allowed, const std::function<QString()>& act,
                         const QString& note)
{
    settle();
    const QImage before = device_.framebuffer();
    // The length now is the index of the first entry the action will add.
    const int from = PanelJournal::read(device_.panelJournalPath()).size();
    const QString error = act();
    if (error.isEmpty())
        settle();
    if (!error.isEmpty()) {
        report(QString("error\t%1\t%2").arg(name, error));
        failed_ = true;
        return;
    }
    const QList<PanelRequest> updates = updatesFrom(from);
    // A region is a union, so an area that two requests both cover is counted once, while REQUESTS
    // still counts both.
    QRegion covered;
    int flashes = 0;
    for (const PanelRequest& r : updates) {
        covered += r.region;
        flashes += r.mode == 1;
    }
    // Only the first request matters for the latency; later ones show up in the request count.
    const qint64 latency = updates.isEmpty() || inputUs_ < 0 ? -1 : updates.first().timeUs - inputUs_;
    // If nothing changed the rectangle is null, which prints as area 0 and an empty rectangle
    // column.
    const QRect changed = changedBounds(before, device_.framebuffer());
    report(QString("panel\t%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\t%9")
               .arg(name)
               .arg(updates.size())
               .arg(allowed)
               .arg(areaOf(covered))
               .arg(qint64(changed.width()) * changed.height())
               .arg(rectText(changed))
               .arg(flashes)
               .arg(latency)
               .arg(note));
}

// Settings opened and closed, count times in all: each a page-level change.
void PanelBench::pageChanges(const QString& name, int count)
{
    settle();
    const int from = PanelJournal::read(device_.panelJournalPath()).size();
    for (int i = 0; i < count; ++i) {
        // Even steps open Settings with Space and odd steps close it with Escape. An even count
        // ends with Settings closed, as the steps after this one expect.
        const QString error = key(i % 2 ? KEY_ESC : KEY_SPACE);
        // Each change has to come to rest before the next key, so that it stands as a change of
        // its own. Here a screen that does not settle is an error.
        if (!error.isEmpty() || !settle()) {
            report(QString("error\t%1\t%2").arg(name, error.isEmpty() ? "the screen did not settle" : error));
            failed_ = true;
            return;
        }
    }
    int flashes = 0;
    const QList<PanelRequest> updates = updatesFrom(from);
    for (const PanelRequest& r : updates)
        flashes += r.mode == 1;
    // The first figure is the number of changes asked for; only the flashes are counted from the
    // journal.
    report(QString("flashes\t%1\t%2\t%3").arg(count).arg(flashes).arg(name));
}

QString PanelBench::measureSleep()
{
    settle();
    const int from = PanelJournal::read(device_.panelJournalPath()).size();
    const qint64 pressed = monotonicUs();
    if (!launcher_.pressPower())
        return "the key device took no key";
    // The log line tells that the launcher is going to sleep; the journal is read only after
    // settling, so that the picture's completion has time to be recorded.
    if (!launcher_.waitForLog("Suspending...reason:") || !settle())
        return "the launcher did not go to sleep";
    for (const PanelRequest& r : updatesFrom(from)) {
        // Takes the first flashing request that has a completion time, and skips those without
        // one.
        if (r.mode == 1 && r.doneUs > 0) {
            report(QString("sleep\t%1\tpower press to the sleep picture complete on the panel").arg(r.doneUs - pressed));
            return QString();
        }
    }
    return "no flashing request of the sleep picture";
}

bool PanelBench::prepare()
{
    if (!device_.isValid())
        return false;
    // exec puts sleep in the shell's place, so the script does not return for an hour; the time
    // asleep has to fit within that.
    device_.writeScript("suspend.sh", "exec sleep 3600\n");
    device_.writeConfig("[General]\nsleep_timeout=0\n");
    QImage grey(kScreen, QImage::Format_RGB32);
    grey.fill(QColor(90, 90, 90));
    QFile raw(device_.path() + "/child.raw");
    if (!raw.open(QIODevice::WriteOnly) || raw.write(SimulatedDevice::framebufferBytes(grey, 8, kScreen.width())) < 0)
        return false;
    raw.close();
    // The 1<> redirection opens the framebuffer file without truncating it, so cat overwrites the
    // frame in place. The script then prints the word that run() waits for in the log, and stays
    // alive until the file child.stop exists.
    device_.writeScript("child.sh", "cat '" + QFile::encodeName(raw.fileName()) + "' 1<>\"$HEARTH_SYSFS/dev/fb0\"\n"
                                    "echo drawn\n"
                                    "while [ ! -e '" + QFile::encodeName(device_.path() + "/child.stop") + "' ]; do sleep 0.05; done\n");
    device_.writeApplications("Child=child.sh\nReader=reader.sh\n");
    QImage black(kScreen, QImage::Format_RGB32);
    black.fill(Qt::black);
    QImage night(kScreen, QImage::Format_RGB32);
    night.fill(QColor(40, 40, 40));
    // The temporary painter is destroyed at the end of this statement, so the drawing is finished
    // before the picture is saved.
    QPainter(&night).fillRect(100, 100, 400, 400, Qt::white);
    return device_.addFramebuffer(black, 8, kScreen.width()) && night.save(device_.sleepPath() + "/night.png");
}

int PanelBench::run()
{
    if (!prepare()) {
        report("error\tstart\tthe simulated device could not be laid out");
        return 1;
    }
    // Chooses the screen before the launcher is started in the first measurement.
    launcher_.useEinkScreen();
    // There is no input to time, so the latency column is -1. Reader is the last application in
    // the list, so its log line stands for a filled list.
    measure("start-up to the list page", 1, [&]() -> QString {
        inputUs_ = -1;
        return launcher_.start() && launcher_.waitForLog("Added: Reader") ? QString() : "the launcher did not start";
    });
    measure("focus to the next button", 1, [&] { return key(KEY_DOWN); });
    measure("front light dialog opened", 1, [&] { return command("fld"); }, "the page loses its focus frame too");
    measure("front light dialog closed", 1, [&] { return key(KEY_ESC); });
    // The second press of Down: the first went to the second application, this one goes on to
    // Settings, which the next Space opens.
    measure("focus to Settings", 1, [&] { return key(KEY_DOWN); });
    measure("Settings opened", 1, [&] { return key(KEY_SPACE); });
    measure("Settings closed", 1, [&] { return key(KEY_ESC); });
    pageChanges("Settings opened and closed, full updates allowed", o_.pageChanges);
    // Nothing may be requested while idle, so the allowed count is 0.
    measure(QString("%1 s idle").arg(o_.idleSeconds), 0, [&] { return quiet(o_.idleSeconds); });
    const QString sleepError = measureSleep();
    if (!sleepError.isEmpty()) {
        report("error\tpower button to the sleep picture\t" + sleepError);
        failed_ = true;
    }
    measure(QString("%1 s asleep").arg(o_.asleepSeconds), 0, [&] { return quiet(o_.asleepSeconds); });
    measure("wake", 1, [&]() -> QString {
        inputUs_ = monotonicUs();
        return launcher_.pressPower() && launcher_.waitForLog("Resumed. battery:") ? QString() : "no wake";
    });
    // pageChanges() settles before it takes its starting index, so requests caused by the command
    // itself are left out. Twelve changes are six openings and six closings.
    if (command("dfu").isEmpty())
        pageChanges("Settings opened and closed after \"dfu\"", 12);
    measure("focus up", 1, [&] { return key(KEY_UP); });
    // Brings the focus back to Child, the first entry written by prepare(), so that the next Space
    // starts it.
    measure("focus up to the first application", 1, [&] { return key(KEY_UP); });
    measure("a child started", 1, [&]() -> QString {
        // If the key was not taken, its error is returned at once and the log is not waited for.
        const QString error = key(KEY_SPACE);
        return error.isEmpty() && !launcher_.waitForLog("process >> drawn") ? "the child did not start" : error;
    });
    measure(QString("%1 s of a child that owns the screen").arg(o_.childSeconds), 0,
            [&] { return quiet(o_.childSeconds); });
    measure("the child ended", 1, [&]() -> QString {
        QFile stop(device_.path() + "/child.stop");
        // The child looks for the stop file every 0.05 s, so this latency can include up to about
        // 50 ms of the child's own waiting.
        inputUs_ = monotonicUs();
        if (!stop.open(QIODevice::WriteOnly))
            return "no stop file";
        stop.close();
        return launcher_.waitForLog("exited") ? QString() : "the child did not end";
    });
    launcher_.exitsOnCommand();
    return failed_ ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument("launcher", "the launcher binary");
    const QCommandLineOption idle("idle-seconds", "idle time measured", "N", "60");
    const QCommandLineOption asleep("asleep-seconds", "time asleep measured", "N", "60");
    const QCommandLineOption child("child-seconds", "time with a child measured", "N", "10");
    const QCommandLineOption pages("page-changes", "page-level changes for the flash count", "N", "100");
    const QCommandLineOption quiet("quiet-ms", "journal quiet time that ends an action", "N", "800");
    parser.addOptions({ idle, asleep, child, pages, quiet });
    parser.process(app);
    // showHelp() exits the program with status 2, so the argument read below always exists.
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);
    Options o;
    o.launcher = parser.positionalArguments().at(0);
    // toInt() turns text that is not a number into 0, so such a value gives a wait or count of 0
    // instead of an error.
    o.idleSeconds = parser.value(idle).toInt();
    o.asleepSeconds = parser.value(asleep).toInt();
    o.childSeconds = parser.value(child).toInt();
    o.pageChanges = parser.value(pages).toInt();
    o.quietMs = parser.value(quiet).toInt();
    return PanelBench(o).run();
}
