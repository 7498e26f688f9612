/*
 * Connects a screen's composition to the panel behind its framebuffer. Attaching picks a backend
 * from the profile and the driver's id and builds an update policy around it; each composed region
 * then goes to that policy. Callers who want to know when a pass is on the panel are queued,
 * handed to the policy after the next composition, and called back through the application's event
 * loop. With no framebuffer attached there is no policy, and waits end at once.
 */
#include "DisplayWarden.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QRegion>

#include "DeviceProfile.h"
#include "MxcfbBackend.h"
#include "NoPanelBackend.h"
#include "UpdatePolicy.h"
#include "WardenLog.h"

Q_LOGGING_CATEGORY(lcDisplayWarden, "displaywarden")

namespace {

qint64 monotonicMs()
{
    static QElapsedTimer clock;
    // The clock starts at the first call, which makes that moment about 0; only differences
    // between times mean anything.
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// The EPDC v2 controllers' drivers name themselves so; the driver's answer
// to the first request corrects a wrong guess.
MxcfbBackend::Layout layoutForDriver(const QByteArray& driverId)
{
    const QByteArray id = driverId.toLower();
    return id.contains("epdc") && id.contains("v2") ? MxcfbBackend::Layout::V2 : MxcfbBackend::Layout::V1;
}

std::shared_ptr<PanelBackend> chooseBackend(const DeviceProfile& profile, int fd, const QByteArray& driverId)
{
    switch (profile.backend) {
    case DeviceProfile::Backend::None:
        return std::make_shared<NoPanelBackend>(QStringLiteral("set by the profile"));
    case DeviceProfile::Backend::Mxcfb:
        return std::make_shared<MxcfbBackend>(fd, driverId, MxcfbBackend::Layout::V1, true, profile.waveforms);
    case DeviceProfile::Backend::MxcfbV2:
        return std::make_shared<MxcfbBackend>(fd, driverId, MxcfbBackend::Layout::V2, true, profile.waveforms);
    case DeviceProfile::Backend::Auto:
        break;
    }
    return std::make_shared<MxcfbBackend>(fd, driverId, layoutForDriver(driverId), false, profile.waveforms);
}

} // namespace

DisplayWarden::DisplayWarden()
    : allowFullUpdate_(true)
{
}

DisplayWarden::~DisplayWarden() = default;

DisplayWarden* DisplayWarden::instanse()
{
    // Thread-safe creation on first use; lives until the process ends.
    static DisplayWarden warden;
    return &warden;
}

void DisplayWarden::setAllowFullUpdate(bool allow)
{
    allowFullUpdate_.store(allow);
}

bool DisplayWarden::allowFullUpdate() const
{
    return allowFullUpdate_.load();
}

void DisplayWarden::attachFramebuffer(int fd, const QImage& screen, const QByteArray& driverId)
{
    // The environment is read once, at the first attach; later changes to it have no effect.
    if (!profile_)
        profile_.reset(new DeviceProfile(DeviceProfile::fromEnvironment()));
    // Same device, new geometry: the driver's answers still hold.
    if (policy_ && fd == fd_ && driverId == driverId_) {
        policy_->setScreen(screen);
        return;
    }
    attachNew(fd, screen, driverId);
}

void DisplayWarden::attachNew(int fd, const QImage& screen, const QByteArray& driverId)
{
    // Callbacks still queued in afterPass_ are left alone here: they go to the new policy with its
    // next pass.
    fd_ = fd;
    driverId_ = driverId;
    std::shared_ptr<PanelBackend> backend;
    if (fd < 0)
        backend = std::make_shared<NoPanelBackend>(QStringLiteral("no framebuffer device"));
    else
        backend = chooseBackend(*profile_, fd, driverId);
    // In auto mode the driver's answer to the first request is logged then.
    if (profile_->backend != DeviceProfile::Backend::Auto || !backend->takesRequests())
        qCInfo(lcDisplayWarden, "panel updates: %s", qUtf8Printable(backend->describe()));
    UpdatePolicy::Settings settings;
    settings.flashEvery = profile_->flashEvery;
    policy_.reset(new UpdatePolicy(backend, screen, settings));
    // A hold may have been set while no policy existed or on the one just replaced, so it is
    // carried over.
    policy_->setHeld(held_);
}

void DisplayWarden::detachFramebuffer()
{
    // The policy must go first: passShown then calls the queued callbacks directly instead of
    // handing them to the panel's wait.
    policy_.reset();
    // No pass will come: nobody waits for one.
    passShown();
    fd_ = -1;
    driverId_.clear();
}

void DisplayWarden::screenComposed(const QRegion& region)
{
    if (policy_)
        policy_->compose(region, monotonicMs(), allowFullUpdate_.load());
    // Comes after compose, so that the callbacks' wait also covers requests made by this pass.
    passShown();
}

void DisplayWarden::setHeld(bool held)
{
    held_ = held;
    if (policy_)
        policy_->setHeld(held);
}

void DisplayWarden::flashNextUpdate()
{
    if (policy_)
        policy_->flashNextUpdate();
}

void DisplayWarden::whenNextPassShown(QObject* context, std::function<void()> done)
{
    QPointer<QObject> guard(context);
    // From the completion thread: only the GUI thread may look at guard.
    auto onGuiThread = [guard, done]() {
        // Being queued, done never runs inside whenNextPassShown itself, even when no policy
        // exists. If context is destroyed first, or was null, done is dropped.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, done] {
            if (guard)
                done();
        }, Qt::QueuedConnection);
    };
    if (policy_)
        afterPass_.push_back(onGuiThread);
    else
        onGuiThread();
}

void DisplayWarden::passShown()
{
    std::vector<std::function<void()>> waiting;
    // The list is emptied before any call, so a callback registered from now on waits for the
    // following pass.
    waiting.swap(afterPass_);
    for (std::function<void()>& done : waiting) {
        if (policy_)
            policy_->whenPanelDone(std::move(done));
        else
            done();
    }
}

bool DisplayWarden::waitForPanel(int timeoutMs)
{
    // Having no policy counts as complete, since there is nothing to wait for.
    if (!policy_ || policy_->waitForPanel(timeoutMs))
        return true;
    qCWarning(lcDisplayWarden, "panel updates not complete after %d ms", timeoutMs);
    return false;
}
