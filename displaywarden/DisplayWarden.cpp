#include "DisplayWarden.h"

DisplayWarden::DisplayWarden()
    : allowFullUpdate_(true), fd_(-1), held_(false)
{
}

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
    fd_ = fd;
    screen_ = screen;
    driverId_ = driverId;
}

void DisplayWarden::detachFramebuffer()
{
    fd_ = -1;
    screen_ = QImage();
    driverId_.clear();
}

void DisplayWarden::screenComposed(const QRegion& region)
{
    // No panel backend yet: the framebuffer's memory is all there is.
    Q_UNUSED(region);
}

void DisplayWarden::setHeld(bool held)
{
    held_ = held;
}

void DisplayWarden::flashNextUpdate()
{
}

bool DisplayWarden::waitForPanel(int timeoutMs)
{
    // Nothing is ever outstanding without a backend.
    Q_UNUSED(timeoutMs);
    return true;
}
