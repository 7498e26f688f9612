#ifndef HEARTH_FRAMEBUFFERREADBACK_H
#define HEARTH_FRAMEBUFFERREADBACK_H

#include <QImage>
#include <QString>

// Reads back, as a picture, what the framebuffer device holds now: what a
// program drawing straight to the screen has drawn (the platform's
// FramebufferDevice is the device the launcher itself draws into). The
// device is ${HEARTH_SYSFS}/dev/fb0, its geometry and pixel format come from
// sys/class/graphics/fb0/{virtual_size,bits_per_pixel,stride}. 8-bit grey, RGB565, 24-bit and
// XRGB8888 pixels are read, with any stride at least as wide as a line.
// The device is opened for each read and closed again at once.
class FramebufferReadback
{
public:
    explicit FramebufferReadback(const QString& sysfsPrefix);

    // A null image when the device, its geometry or its format cannot be
    // read; whyNot then says which, in words for the log.
    QImage read(QByteArray* whyNot = nullptr) const;
    // Whether there is a framebuffer at all: its device or its geometry.
    // Without one (X) the screen is no framebuffer's.
    bool hasFramebuffer() const;

    static FramebufferReadback fromEnvironment();

private:
    int readNumber(const char* attribute, int index = 0) const;

    QString prefix_;
};

#endif // HEARTH_FRAMEBUFFERREADBACK_H
