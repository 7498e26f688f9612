#ifndef EINK_FRAMEBUFFERDEVICE_H
#define EINK_FRAMEBUFFERDEVICE_H

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

// One open framebuffer device and its mapped memory: geometry and pixel
// format as the driver reports them (FBIOGET_VSCREENINFO and
// FBIOGET_FSCREENINFO), lines of the driver's line length, which may be
// wider than the visible line. 8-bit grey, RGB565, XRGB8888 and XBGR8888.
//
// A geometry is taken only when it holds together: the same answer before
// and after the fixed information (a driver turning the screen between the
// two requests gives two), lines at least as long as the visible line, the
// driver's buffer (smem_len) holding every line of the screen, and a screen
// small enough for the composition: kMaxScreenBytes for one RGB32 picture of
// it (the compositor keeps one, each full-screen window another).
class FramebufferDevice
{
public:
    // 64 MiB: 4096 x 4096 pixels, four times the largest panel made.
    static constexpr qint64 kMaxScreenBytes = qint64(64) << 20;

    enum class Reread { Unchanged, Changed, Failed };

    FramebufferDevice() = default;
    ~FramebufferDevice();
    FramebufferDevice(const FramebufferDevice&) = delete;
    FramebufferDevice& operator=(const FramebufferDevice&) = delete;

    // Opens and maps the device; on failure errorString() says why and
    // nothing is left open.
    bool open(const QString& path);
    void close();
    // Asks the driver for its geometry again (after a rotation) and maps
    // the memory again when the line length or the size changed. Failed
    // when the driver's answer cannot be used (errorString() says why) or
    // the new memory cannot be mapped: the device stays open, unmapped, for
    // the next try.
    Reread reread();

    bool isOpen() const { return memory_ != nullptr; }
    int fd() const { return fd_; }
    QString path() const { return path_; }
    QString errorString() const { return error_; }

    // The mapped memory as an image of the device's own format and line
    // length; it writes straight into the device.
    QImage image() const;
    QImage::Format format() const { return format_; }
    QSize size() const { return size_; }
    int lineLength() const { return lineLength_; }
    int bitsPerPixel() const { return bitsPerPixel_; }
    // Millimetres as the driver reports them; empty when it does not know.
    QSizeF physicalSize() const { return physicalSize_; }
    QByteArray driverId() const { return driverId_; }

private:
    bool readGeometry();
    bool setError(const QString& why);
    bool map();
    bool readsTo(size_t bytes);
    void unmap();
    bool fail(const QString& why);

    QString path_;
    QString error_;
    int fd_ = -1;
    uchar* memory_ = nullptr;
    size_t mappedBytes_ = 0;
    QImage::Format format_ = QImage::Format_Invalid;
    QSize size_;
    int lineLength_ = 0;
    int bitsPerPixel_ = 0;
    QSizeF physicalSize_;
    QByteArray driverId_;
};

#endif // EINK_FRAMEBUFFERDEVICE_H
