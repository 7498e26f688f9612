#ifndef HEARTH_CAPABILITYBITMAP_H
#define HEARTH_CAPABILITYBITMAP_H

#include <QByteArray>
#include <QVector>

// A bitmap of evdev codes as the kernel hands it out: the answer to
// EVIOCGBIT (the codes of one event type a device reports) or EVIOCGSW
// (the switches that are on), or the text of a capabilities file of the
// device in sysfs (sys/class/input/<device>/device/capabilities/<type>:
// hexadecimal words, the highest first, separated by blanks). One that
// could not be had, or a file that is not of that form, has no bit set.
class CapabilityBitmap
{
public:
    CapabilityBitmap() = default;

    // The codes of the event type (EV_KEY, EV_SW, ...) the evdev device
    // at fd reports (EVIOCGBIT).
    static CapabilityBitmap ofDevice(int fd, int type);
    // The switches of the device at fd that are on now (EVIOCGSW).
    static CapabilityBitmap switchesOn(int fd);
    // The bitmap of a capabilities file's text.
    static CapabilityBitmap fromText(const QByteArray& text);
    // The bitmap in the capabilities file of the given type ("key", "sw",
    // "abs", "rel") of the input device whose sysfs folder is deviceFolder.
    static CapabilityBitmap ofSysfsDevice(const QString& deviceFolder, const char* type);

    // Whether it could be had (and was well formed).
    bool isValid() const { return valid_; }
    bool has(int code) const;
    bool any() const;

private:
    QVector<unsigned long> words_;   // the lowest codes first
    bool valid_ = false;
};

#endif // HEARTH_CAPABILITYBITMAP_H
