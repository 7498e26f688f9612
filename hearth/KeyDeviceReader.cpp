/*
 * Turns raw input_event bytes from a device or named pipe into keyEvent signals. Opening attaches
 * a read notifier to a non-blocking descriptor; each wakeup appends what it reads to pending_,
 * from which whole records are cut, decoded and emitted in order, while a partial one waits for
 * more bytes. A slot may close the reader during delivery, so both loops check fd_ again on each
 * pass.
 */
#include "KeyDeviceReader.h"

#include "Log.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Reads per wakeup, so that a flooding device cannot starve the event loop.
static const int MaxReadsPerWakeup = 16;

KeyDeviceReader::KeyDeviceReader(const QString& path, QObject* parent)
    : QObject(parent), path_(path), fd_(-1), isFifo_(false), failureLogged_(false),
      endLogged_(false), notifier_(nullptr)
{
}

KeyDeviceReader::~KeyDeviceReader()
{
    close();
}

void KeyDeviceReader::open()
{
    if (isOpen())
        return;
    if (openDevice())
        return;
    fail(std::strerror(errno));
}

void KeyDeviceReader::close()
{
    closeDevice();
}

bool KeyDeviceReader::openDevice()
{
    const QByteArray name = QFile::encodeName(path_);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // close() may overwrite errno, which open() turns into the logged reason.
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    // Only character devices are asked for the evdev version; a named pipe skips the query.
    int version = 0;
    if (S_ISCHR(st.st_mode) && ::ioctl(fd, EVIOCGVERSION, &version) != 0) {
        ::close(fd);
        errno = ENOTTY;
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return false;
    }
    fd_ = fd;
    isFifo_ = S_ISFIFO(st.st_mode);
    pending_.clear();
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &KeyDeviceReader::readRecords);
    return true;
}

void KeyDeviceReader::closeDevice()
{
    if (notifier_) {
        notifier_->setEnabled(false);
        delete notifier_;
        notifier_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // A half record left here would be joined to the first bytes of the next open and shift every
    // record after it.
    pending_.clear();
}

void KeyDeviceReader::fail(const char* what)
{
    closeDevice();
    if (failureLogged_)
        return;
    // Nothing clears this flag, so after one logged failure later ones close the device silently.
    failureLogged_ = true;
    g_pLog->write(2, Log::Info, "Key device %s: %s", QFile::encodeName(path_).constData(), what);
}

void KeyDeviceReader::readRecords()
{
    char buffer[64 * sizeof(input_event)];
    // When the limit is reached with data still waiting, the notifier fires again and reading
    // resumes from the event loop.
    for (int i = 0; i < MaxReadsPerWakeup && fd_ >= 0; ++i) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, int(n));
            deliverRecords();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The device is drained for now; it stays open and any partial record stays in pending_.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n == 0 && isFifo_) {
            // The writer has left. The old descriptor would report hang-up
            // for ever; a fresh one waits quietly for the next writer.
            closeDevice();
            if (!endLogged_) {
                endLogged_ = true;
                g_pLog->write(2, Log::Info, "Key device %s: writer left, reopening",
                              QFile::encodeName(path_).constData());
            }
            if (!openDevice())
                fail(std::strerror(errno));
            return;
        }
        fail(n == 0 ? "end of file" : std::strerror(errno));
        return;
    }
}

void KeyDeviceReader::deliverRecords()
{
    const int size = recordSize();
    int offset = 0;
    // With 24-byte records and 60 bytes pending, two are decoded, offset ends at 48 and the last
    // 12 bytes are kept.
    while (fd_ >= 0 && pending_.size() - offset >= size) {
        Key key;
        if (decodeRecord(pending_.constData() + offset, size, &key))
            emit keyEvent(key.keycode, key.isPress, key.autoRepeat);
        offset += size;
    }
    // A slot may have closed the device, which drops what was left.
    if (fd_ >= 0)
        pending_.remove(0, offset);
}

bool KeyDeviceReader::decodeRecord(const char* data, int size, Key* key)
{
    if (!data || !key || size != recordSize())
        return false;
    input_event ev;
    // Copied out because a record's position inside the byte buffer need not be aligned for the
    // struct.
    std::memcpy(&ev, data, sizeof ev);

    if (ev.type == EV_SW) {
        if (ev.code != SW_LID || (ev.value != 0 && ev.value != 1))
            return false;
        *key = Key{ Qt::Key_PowerOff, ev.value == 1, false };
        return true;
    }
    // The value splits into two flags below: 0 is a release, 1 a press, and 2 a press with
    // autoRepeat set.
    if (ev.type != EV_KEY || ev.value < 0 || ev.value > 2)
        return false;

    int keycode;
    switch (ev.code) {
    case KEY_POWER:
        keycode = Qt::Key_PowerDown;
        break;
    case KEY_LIGHTS_TOGGLE:
        keycode = Qt::Key_BrightnessAdjust;
        break;
    default:
        keycode = Qt::Key_unknown;
        break;
    }
    *key = Key{ keycode, ev.value != 0, ev.value == 2 };
    return true;
}

int KeyDeviceReader::recordSize()
{
    return int(sizeof(input_event));
}
