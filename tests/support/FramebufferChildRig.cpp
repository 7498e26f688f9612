/*
 * Prepares a simulated device, runs the launcher on it and tells when the launcher has gone quiet.
 * start() comes first: it writes the scripts, pictures and configuration, then launches. After
 * that, look() takes one sample of the launcher's activity, and settle() compares successive
 * samples until they stay equal for long enough. An optional viewer both supplies a count to the
 * samples and is served during the pauses between them.
 */
#include "FramebufferChildRig.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QThread>

#include <linux/input.h>

#include "KeyDeviceInput.h"
#include "ProcessProbe.h"

#include <ctime>
#include "ScreenPixels.h"

// One reading of everything that shows whether the launcher is at work.
namespace {

// The simulated panel driver's clock.
qint64 monotonicUs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Widened before multiplying: in 32 bits the product would overflow after 2147 seconds.
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

} // namespace

struct FramebufferChildRig::Look {
    int journalEntries = 0;
    // An update the panel has not completed yet: a launcher waiting for it
    // uses no CPU time and has no thread running, yet has more to send.
    bool panelBusy = false;
    QByteArray framebuffer;               // a digest of the file
    int viewerUpdates = -1;
    QMap<QString, qint64> threadTicks;

    bool operator==(const Look& o) const
    {
        return journalEntries == o.journalEntries && panelBusy == o.panelBusy && framebuffer == o.framebuffer
                && viewerUpdates == o.viewerUpdates && threadTicks == o.threadTicks;
    }
    bool operator!=(const Look& o) const { return !(*this == o); }
};

bool FramebufferChildRig::start(const Setup& setup)
{
    if (!device_.isValid())
        return false;
    device_.writeScript("suspend.sh", "exec sleep 30\n");
    device_.writeConfig("[General]\nsleep_timeout=0\n" + setup.config
                        + (setup.childAtStart ? "autorun=Child\n" : ""));
    // The child draws on the framebuffer itself (without truncating it: the
    // launcher may have the file mapped), then waits to be stopped.
    const QImage picture = setup.childPicture.isNull() ? ScreenPixels::greyBands(QSize(600, 800))
                                                       : setup.childPicture;
    // The child only copies these bytes, so they must already have the framebuffer's depth and
    // stride.
    QFile raw(device_.path() + "/child.raw");
    if (!raw.open(QIODevice::WriteOnly)
        || raw.write(SimulatedDevice::framebufferBytes(picture, setup.bitsPerPixel, setup.stride)) < 0)
        return false;
    raw.close();
    device_.writeScript("child.sh", "cat '" + QFile::encodeName(raw.fileName()) + "' 1<>\"$HEARTH_SYSFS/dev/fb0\"\n"
                                    "echo drawn\n"
                                    "while [ ! -e '" + QFile::encodeName(childStop()) + "' ]; do sleep 0.05; done\n");
    device_.writeApplications("Child=child.sh\nReader=reader.sh\n" + setup.applications);
    // The child's picture sets the size for the whole rig: the blank framebuffer, the sleep
    // picture and the vnc screen follow it.
    QImage blank(picture.size(), QImage::Format_RGB32);
    blank.fill(setup.blank);
    if (!device_.addFramebuffer(blank, setup.bitsPerPixel, setup.stride))
        return false;
    QImage night(picture.size(), QImage::Format_RGB32);
    night.fill(QColor(0, 0, 160));
    if (!night.save(device_.sleepPath() + "/night.png"))
        return false;
    // The constructor takes its copy of the device's environment here, so later changes to that
    // environment don't reach this launcher.
    launcher_.reset(new LauncherProcess(device_));
    if (setup.vncPort != 0)
        launcher_->useVncScreen(setup.vncPort, picture.size());
    else
        launcher_->useEinkScreen(setup.driver);
    return launcher_->start() && launcher_->waitForLog("Added: Reader")
        && (!setup.childAtStart || launcher_->waitForLog("process >> drawn"));
}

bool FramebufferChildRig::stopChild() const
{
    // The file's existence is the whole request. True means it was made, not that the child has
    // ended; while it stays, a child started later draws and then ends.
    QFile stop(childStop());
    return stop.open(QIODevice::WriteOnly);
}

FramebufferChildRig::Look FramebufferChildRig::look() const
{
    Look now;
    const QList<PanelRequest> requests = journal();
    now.journalEntries = requests.size();
    const qint64 nowUs = monotonicUs();
    // Completion times can lie ahead: with doneUs 5450000 and nowUs 5000000, the panel stays busy
    // for another 450 ms.
    for (const PanelRequest& r : requests)
        now.panelBusy = now.panelBusy || (r.kind == PanelRequest::Update && r.doneUs > nowUs);
    QFile framebuffer(device_.framebufferPath());
    if (framebuffer.open(QIODevice::ReadOnly))
        now.framebuffer = QCryptographicHash::hash(framebuffer.readAll(), QCryptographicHash::Md5);
    now.viewerUpdates = viewer_ ? viewer_(0) : 0;
    now.threadTicks = ProcessProbe::threadTicks(launcher_->pid());
    return now;
}

void FramebufferChildRig::pause(int ms) const
{
    // The viewer has to be read during the wait, or its update count would lag behind the screen.
    if (viewer_)
        viewer_(ms);
    else
        QThread::msleep(ulong(ms));
}

bool FramebufferChildRig::settle(int quietMs, int timeoutMs)
{
    if (!launcher_)
        return false;
    QElapsedTimer timer;
    timer.start();
    Look last;
    // No journal has -1 entries, so the first sample always counts as a change and starts the
    // quiet period.
    last.journalEntries = -1;
    QElapsedTimer still;
    still.start();
    while (timer.elapsed() < timeoutMs) {
        const Look now = look();
        const bool shown = viewer_ ? now.viewerUpdates >= 0 : now.journalEntries > 0;
        // Any one sign of work restarts the quiet period. With quietMs 800, a change seen at 300
        // ms puts success at 1100 ms or later, so timeoutMs must be larger than quietMs.
        if (now != last || now.panelBusy || ProcessProbe::anyThreadRunnable(launcher_->pid())) {
            last = now;
            still.restart();
        } else if (shown && still.elapsed() >= quietMs) {
            return true;
        }
        pause(50);
    }
    return false;
}

bool FramebufferChildRig::waitForScreen(const std::function<bool(const QImage&)>& wanted, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    // Checks at least once, even with timeoutMs 0. Unlike settle(), this wait does not serve the
    // viewer.
    do {
        if (wanted(screen()))
            return true;
        QThread::msleep(20);
    } while (timer.elapsed() < timeoutMs);
    return false;
}

QList<PanelRequest> FramebufferChildRig::updatesSince(int from) const
{
    const QList<PanelRequest> all = journal();
    QList<PanelRequest> found;
    // The mark counts entries of every kind: from 3 with five entries examines indexes 3 and 4 and
    // keeps just the updates. A mark at the end gives an empty list.
    for (int i = from; i < all.size(); ++i) {
        if (all.at(i).kind == PanelRequest::Update)
            found << all.at(i);
    }
    return found;
}

bool FramebufferChildRig::key(int code) const
{
    const KeyDeviceInput keys(device_);
    // If the press can't be written, no release is sent.
    return keys.sendKey(EV_KEY, code, 1) && keys.sendKey(EV_KEY, code, 0);
}

QByteArray FramebufferChildRig::log() const
{
    QByteArray text = "journal:\n";
    for (const PanelRequest& r : journal())
        text += r.text.left(70).toLatin1() + '\n';
    // Before start() has made a launcher, the journal is all there is to report.
    if (!launcher_)
        return text;
    return text + launcher_->logTail(20) + launcher_->standardError().right(600);
}
