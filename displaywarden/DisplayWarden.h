#ifndef DISPLAYWARDEN_H
#define DISPLAYWARDEN_H

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QRegion>

class QObject;

class UpdatePolicy;
struct DeviceProfile;

// The display-update service: tells an e-ink panel what the framebuffer
// platform composed (UpdatePolicy decides how, a PanelBackend talks to the
// driver). The framebuffer platform attaches the device and reports every
// composition pass; the launcher holds the panel while a child owns the
// screen, marks the sleep picture and waits for the panel before sleep.
//
// instanse(), setAllowFullUpdate() and allowFullUpdate() may be called from
// any thread (the command pipe reader turns "dfu" into
// setAllowFullUpdate(false)); everything else belongs to the GUI thread.
class DisplayWarden
{
public:
    static DisplayWarden* instanse();

    // While false, no request flashes.
    void setAllowFullUpdate(bool allow);
    bool allowFullUpdate() const;

    // The device composed into: screen wraps the mapped memory, fd is the
    // open framebuffer device, driverId its fb_fix_screeninfo id. Chooses
    // the backend (device profile first, then the driver). Called again
    // after the geometry changed.
    void attachFramebuffer(int fd, const QImage& screen, const QByteArray& driverId);
    void detachFramebuffer();
    // The region just written into the screen (device pixels).
    void screenComposed(const QRegion& region);

    // While held nothing is sent; releasing makes the next composition a
    // whole-screen change.
    void setHeld(bool held);
    // The next composition is the sleep picture.
    void flashNextUpdate();
    // Waits, at most timeoutMs, until every request sent so far has
    // completed; true when they have (or nothing is outstanding).
    bool waitForPanel(int timeoutMs);
    // Calls done on the GUI thread, on a later pass of the event loop, once
    // the framebuffer platform's next composition pass (the one a window
    // painted just now goes out with) has been sent and the panel has
    // completed every request so far; at once when no framebuffer is
    // attached. Not when context has gone by then. A client of the window
    // server draws its next frame only then, so that one drawing fast makes
    // no more requests than the panel takes.
    void whenNextPassShown(QObject* context, std::function<void()> done);

private:
    DisplayWarden();
    ~DisplayWarden();
    DisplayWarden(const DisplayWarden&) = delete;
    DisplayWarden& operator=(const DisplayWarden&) = delete;

    void attachNew(int fd, const QImage& screen, const QByteArray& driverId);
    void passShown();

    std::atomic<bool> allowFullUpdate_;
    // Waiting for the next composition pass (whenNextPassShown()).
    std::vector<std::function<void()>> afterPass_;
    std::unique_ptr<DeviceProfile> profile_;
    std::unique_ptr<UpdatePolicy> policy_;
    int fd_ = -1;
    QByteArray driverId_;
    bool held_ = false;
};

#endif // DISPLAYWARDEN_H
