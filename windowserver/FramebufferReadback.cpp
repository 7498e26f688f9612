#include "FramebufferReadback.h"

#include "LoggedOpen.h"
#include "SafeFile.h"

#include <QFile>

namespace {

// The largest picture read: far beyond a reader's screen, small enough that
// a nonsense geometry cannot exhaust memory.
const qint64 kMaxBytes = 64LL * 1024 * 1024;

QImage::Format formatFor(int bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 8:
        return QImage::Format_Grayscale8;
    case 16:
        return QImage::Format_RGB16;
    case 24:
        return QImage::Format_BGR888;
    case 32:
        return QImage::Format_RGB32;
    default:
        return QImage::Format_Invalid;
    }
}

} // namespace

FramebufferReadback::FramebufferReadback(const QString& sysfsPrefix)
    : prefix_(sysfsPrefix)
{
}

FramebufferReadback FramebufferReadback::fromEnvironment()
{
    return FramebufferReadback(QFile::decodeName(qgetenv("HEARTH_SYSFS")));
}

int FramebufferReadback::readNumber(const char* attribute, int index) const
{
    // virtual_size reads "width,height".
    const QList<QByteArray> parts =
        SafeFile::readAttribute(prefix_ + "/sys/class/graphics/fb0/" + attribute).trimmed().split(',');
    bool ok = false;
    const int value = parts.value(index).trimmed().toInt(&ok);
    return ok ? value : -1;
}

bool FramebufferReadback::hasFramebuffer() const
{
    return QFile::exists(prefix_ + "/dev/fb0") || QFile::exists(prefix_ + "/sys/class/graphics/fb0/virtual_size");
}

static QImage noPicture(QByteArray* whyNot, const QByteArray& why)
{
    if (whyNot)
        *whyNot = why;
    return QImage();
}

QImage FramebufferReadback::read(QByteArray* whyNot) const
{
    const int width = readNumber("virtual_size", 0);
    const int height = readNumber("virtual_size", 1);
    const int bits = readNumber("bits_per_pixel");
    const QImage::Format format = formatFor(bits);
    if (width <= 0 || height <= 0)
        return noPicture(whyNot, "no geometry");
    if (format == QImage::Format_Invalid)
        return noPicture(whyNot, "depth " + QByteArray::number(bits) + " not read");
    int stride = readNumber("stride");
    // A width near the largest int would overflow an int's bytes.
    const qint64 lineBytes = qint64(width) * (bits / 8);
    if (lineBytes * height > kMaxBytes || qint64(stride) * height > kMaxBytes)
        return noPicture(whyNot, "larger than " + QByteArray::number(kMaxBytes) + " bytes");
    if (stride <= 0)
        stride = int(lineBytes);
    if (stride < lineBytes)
        return noPicture(whyNot, "line length " + QByteArray::number(stride) + " shorter than a line");

    // A character device on the reader (a plain file in the simulator);
    // never an open that could wait.
    QFile device(prefix_ + "/dev/fb0");
    if (!LoggedOpen::forReading(device, SafeFile::RegularFileOrStream, true))
        return noPicture(whyNot, "device not opened");
    QImage image(width, height, format);
    if (image.isNull())
        return noPicture(whyNot, "out of memory");
    for (int y = 0; y < height; ++y) {
        const QByteArray line = device.read(stride);
        if (line.size() < lineBytes)
            return noPicture(whyNot, "device shorter than its geometry");
        memcpy(image.scanLine(y), line.constData(), size_t(lineBytes));
    }
    return image;
}
