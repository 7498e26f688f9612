#ifndef DISPLAYWARDEN_H
#define DISPLAYWARDEN_H

#include <QByteArray>
#include <QImage>
#include <QRegion>

#include <atomic>

// Display-update service: what the framebuffer platform composed goes from
// here to the panel. Whether the panel may do full (flashing) refreshes is
// callable from any thread; everything else runs on the GUI thread.
class DisplayWarden
{
public:
    static DisplayWarden* instanse();

    void setAllowFullUpdate(bool allow);
    bool allowFullUpdate() const;

    // The device the framebuffer platform composes into: the open device
    // (fd), its mapped memory (screen, in the device's format and line
    // length) and the driver's id. Called again after the geometry changed.
    void attachFramebuffer(int fd, const QImage& screen, const QByteArray& driverId);
    void detachFramebuffer();
    // The region (device pixels) just written into the attached screen.
    void screenComposed(const QRegion& region);

    // While held nothing is sent: a child owns the screen and draws itself.
    void setHeld(bool held);
    // The next composition is the sleep picture.
    void flashNextUpdate();
    // Waits, at most timeoutMs, until every request sent has completed;
    // true when done or when nothing is outstanding.
    bool waitForPanel(int timeoutMs);

private:
    DisplayWarden();
    DisplayWarden(const DisplayWarden&) = delete;
    DisplayWarden& operator=(const DisplayWarden&) = delete;

    std::atomic<bool> allowFullUpdate_;
    int fd_;
    QImage screen_;
    QByteArray driverId_;
    bool held_;
};

#endif // DISPLAYWARDEN_H
