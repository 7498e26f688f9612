/*
 * Turns a framebuffer node into checked geometry and a block of shared memory that pictures are
 * written to. Opening reads the geometry first and maps second, because the mapped length is line
 * length times height. The geometry fields are replaced together after the last check, so a
 * refused answer leaves the former ones standing. A null memory pointer means nothing is mapped,
 * and the error text outlives a close, so a caller can still ask why opening failed.
 */
#include "FramebufferDevice.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Depth alone does not settle the format: at 32 bits, red at bit 16 and blue at bit 0 is RGB32,
// the two swapped is RGBX8888. Any other layout, 24-bit pixels among them, gives Format_Invalid,
// which readGeometry() refuses.
QImage::Format formatOf(const fb_var_screeninfo& var)
{
    switch (var.bits_per_pixel) {
    case 8:
        // E-ink controllers scan 8-bit memory out as grey levels.
        return QImage::Format_Grayscale8;
    case 16:
        if (var.red.offset == 11 && var.red.length == 5 && var.green.offset == 5
            && var.green.length == 6 && var.blue.offset == 0 && var.blue.length == 5)
            return QImage::Format_RGB16;
        break;
    case 32:
        if (var.red.length != 8 || var.green.length != 8 || var.blue.length != 8 || var.green.offset != 8)
            break;
        if (var.red.offset == 16 && var.blue.offset == 0)
            return QImage::Format_RGB32;
        if (var.red.offset == 0 && var.blue.offset == 16)
            return QImage::Format_RGBX8888;
        break;
    default:
        break;
    }
    return QImage::Format_Invalid;
}

} // namespace

FramebufferDevice::~FramebufferDevice()
{
    close();
}

bool FramebufferDevice::setError(const QString& why)
{
    error_ = QStringLiteral("%1: %2").arg(path_, why);
    return false;
}

bool FramebufferDevice::fail(const QString& why)
{
    setError(why);
    close();
    return false;
}

bool FramebufferDevice::open(const QString& path)
{
    close();
    path_ = path;
    error_.clear();
    // Read and write access are both needed: map() asks for a shared writable mapping, which the
    // kernel refuses on a read-only descriptor.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (!readGeometry() || !map()) {
        close();
        return false;
    }
    return true;
}

// Can be called repeatedly, since pointer and descriptor are reset to their empty values. Geometry
// and error text stay as they were.
void FramebufferDevice::close()
{
    unmap();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool FramebufferDevice::readGeometry()
{
    fb_fix_screeninfo fix;
    fb_var_screeninfo var;
    fb_var_screeninfo varAfter;
    std::memset(&fix, 0, sizeof fix);
    std::memset(&var, 0, sizeof var);
    std::memset(&varAfter, 0, sizeof varAfter);
    if (::ioctl(fd_, FBIOGET_VSCREENINFO, &var) != 0)
        return setError(QStringLiteral("no variable screen info (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (::ioctl(fd_, FBIOGET_FSCREENINFO, &fix) != 0)
        return setError(QStringLiteral("no fixed screen info (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (::ioctl(fd_, FBIOGET_VSCREENINFO, &varAfter) != 0)
        return setError(QStringLiteral("no variable screen info (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (var.xres != varAfter.xres || var.yres != varAfter.yres || var.bits_per_pixel != varAfter.bits_per_pixel)
        return setError(QStringLiteral("geometry changed while it was read (%1x%2, then %3x%4)")
                            .arg(var.xres).arg(var.yres).arg(varAfter.xres).arg(varAfter.yres));

    const QImage::Format format = formatOf(var);
    if (format == QImage::Format_Invalid)
        return setError(QStringLiteral("pixel format of %1 bits (red %2/%3, green %4/%5, blue %6/%7) is not supported")
                            .arg(var.bits_per_pixel).arg(var.red.offset).arg(var.red.length)
                            .arg(var.green.offset).arg(var.green.length).arg(var.blue.offset).arg(var.blue.length));
    const qint64 visibleLine = qint64(var.xres) * var.bits_per_pixel / 8;
    // Counted at four bytes a pixel whatever the device's depth, because the composed picture is
    // RGB32: 600 x 800 counts as 1,920,000 bytes even on an 8-bit panel.
    const qint64 screenBytes = qint64(var.xres) * qint64(var.yres) * 4;
    if (var.xres == 0 || var.yres == 0 || screenBytes > kMaxScreenBytes)
        return setError(QStringLiteral("geometry %1x%2 is not usable (at most %3 MiB for a picture of the screen)")
                            .arg(var.xres).arg(var.yres).arg(kMaxScreenBytes >> 20));
    // At 600 pixels of 16 bits a visible line takes 1200 bytes, so 1280 passes as a padded line
    // and 1000 is refused.
    if (fix.line_length < visibleLine)
        return setError(QStringLiteral("line length %1 is shorter than a line of %2 pixels").arg(fix.line_length).arg(var.xres));
    const qint64 mappedBytes = qint64(fix.line_length) * qint64(var.yres);
    if (qint64(fix.smem_len) < mappedBytes)
        return setError(QStringLiteral("driver's buffer of %1 bytes is shorter than %2 lines of %3 bytes")
                            .arg(fix.smem_len).arg(var.yres).arg(fix.line_length));

    format_ = format;
    size_ = QSize(int(var.xres), int(var.yres));
    lineLength_ = int(fix.line_length);
    bitsPerPixel_ = int(var.bits_per_pixel);
    physicalSize_ = (var.width > 0 && var.height > 0) ? QSizeF(var.width, var.height) : QSizeF();
    // The id is a fixed array that need not end in a zero byte, so the search for its end is
    // bounded by the array's size.
    driverId_ = QByteArray(fix.id, int(strnlen(fix.id, sizeof fix.id)));
    return true;
}

bool FramebufferDevice::map()
{
    // The visible screen only: a driver with panning memory keeps the rest.
    const size_t bytes = size_t(lineLength_) * size_t(size_.height());
    if (!readsTo(bytes))
        return false;
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    // A failed mmap() returns MAP_FAILED, not null, so it must be caught before memory_ is set:
    // isOpen() and unmap() take any non-null pointer for a mapping.
    if (memory == MAP_FAILED)
        return setError(QStringLiteral("cannot map %1 bytes (%2)").arg(bytes).arg(QString::fromLocal8Bit(std::strerror(errno))));
    memory_ = static_cast<uchar*>(memory);
    mappedBytes_ = bytes;
    return true;
}

bool FramebufferDevice::readsTo(size_t bytes)
{
    // Memory mapped beyond what a plain file in the device's place holds
    // faults at the first touch (SIGBUS). A device node tells its size by
    // the driver's buffer length, checked with the geometry.
    struct stat st;
    if (::fstat(fd_, &st) != 0)
        return fail(QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (S_ISREG(st.st_mode) && st.st_size < off_t(bytes))
        return fail(QStringLiteral("holds less than the %1 bytes of the screen").arg(bytes));
    return true;
}

void FramebufferDevice::unmap()
{
    if (memory_)
        ::munmap(memory_, mappedBytes_);
    memory_ = nullptr;
    mappedBytes_ = 0;
}

FramebufferDevice::Reread FramebufferDevice::reread()
{
    if (fd_ < 0)
        return Reread::Failed;
    const QSize oldSize = size_;
    const int oldLine = lineLength_;
    if (!readGeometry())
        return Reread::Failed;
    // The mapped length depends on these two values only, so a half turn, which keeps both, keeps
    // the mapping. With nothing mapped, equal values do not count as unchanged and the mapping is
    // tried again.
    if (memory_ && size_ == oldSize && lineLength_ == oldLine)
        return Reread::Unchanged;
    // The old mapping goes first, while mappedBytes_ still holds its length; map() overwrites both
    // fields.
    unmap();
    return map() ? Reread::Changed : Reread::Failed;
}

// The image borrows the mapping and does not own it: it must not be used after close() or after a
// reread() that maps again. Writing to it while a copy shares its data detaches it into ordinary
// memory, and the device no longer sees the pixels.
QImage FramebufferDevice::image() const
{
    if (!memory_)
        return QImage();
    return QImage(memory_, size_.width(), size_.height(), lineLength_, format_);
}
