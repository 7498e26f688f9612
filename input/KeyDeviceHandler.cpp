#include "KeyDeviceHandler.h"

#include "EvdevKeyTable.h"
#include "NamedPipe.h"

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

KeyDeviceHandler* KeyDeviceHandler::open(const QString& path, QObject* parent)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    Kind kind = Kind::Device;
    if (fd < 0 || check(fd, &kind) != 0)
        return nullptr;
    return new KeyDeviceHandler(fd, kind, parent);
}

// 0 when fd can be read as a key device (its kind set), else the error,
// with fd closed and errno set.
int KeyDeviceHandler::check(int fd, Kind* kind)
{
    struct stat st;
    int error = 0;
    int version = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    // A pipe carries records without answering; a device that does not
    // answer is no input device.
    else if (S_ISCHR(st.st_mode) && ::ioctl(fd, EVIOCGVERSION, &version) != 0)
        error = ENOTTY;
    if (error) {
        ::close(fd);
        errno = error;
        return error;
    }
    *kind = S_ISFIFO(st.st_mode) ? Kind::Pipe : S_ISREG(st.st_mode) ? Kind::File : Kind::Device;
    return 0;
}

KeyDeviceHandler::KeyDeviceHandler(int fd, Kind kind, QObject* parent)
    : QObject(parent), fd_(fd), kind_(kind), dropping_(false), notifier_(nullptr)
{
    listen();
}

KeyDeviceHandler::~KeyDeviceHandler()
{
    stop();
}

void KeyDeviceHandler::listen()
{
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &KeyDeviceHandler::readRecords);
}

void KeyDeviceHandler::stop()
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
    pending_.clear();
}

bool KeyDeviceHandler::reopen(const QString& path)
{
    delete notifier_;
    notifier_ = nullptr;
    pending_.clear();
    dropping_ = false;
    int error = 0;
    const int next = NamedPipe::reopen(fd_, QFile::encodeName(path), &error);
    fd_ = -1;
    if (next < 0) {
        // Something other than a pipe is there now: as good as gone.
        errno = error ? error : ENOENT;
        return false;
    }
    if (check(next, &kind_) != 0)
        return false;
    fd_ = next;
    listen();
    return true;
}

void KeyDeviceHandler::readRecords()
{
    char buffer[64 * sizeof(input_event)];
    for (int i = 0; i < MaxReadsPerWakeup && fd_ >= 0; ++i) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, int(n));
            frameRecords();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n == 0 && kind_ == Kind::Pipe)
            emit writerLeft();
        else
            emit ended(n == 0 ? 0 : errno);
        return;
    }
}

void KeyDeviceHandler::frameRecords()
{
    const int size = recordSize();
    int offset = 0;
    while (fd_ >= 0 && pending_.size() - offset >= size) {
        input_event ev;
        std::memcpy(&ev, pending_.constData() + offset, sizeof ev);
        offset += size;
        if (ev.type == EV_SYN && ev.code == SYN_DROPPED) {
            dropping_ = true;
            continue;
        }
        if (dropping_) {
            // The kernel's buffer overflowed: what follows up to the next
            // report is a torn picture of the device.
            if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
                dropping_ = false;
                emit recordsLost();
            }
            continue;
        }
        Key key;
        if (decodeRecord(reinterpret_cast<const char*>(&ev), size, &key))
            emit keyDecoded(key.keycode, key.isPress, key.autoRepeat, key.scanCode, key.text);
    }
    // A slot may have stopped the handler, which drops what was left.
    if (fd_ >= 0)
        pending_.remove(0, offset);
}

bool KeyDeviceHandler::decodeRecord(const char* data, int size, Key* key)
{
    if (!data || !key || size != recordSize())
        return false;
    input_event ev;
    std::memcpy(&ev, data, sizeof ev);

    if (ev.type == EV_SW) {
        if (ev.code != SW_LID || (ev.value != 0 && ev.value != 1))
            return false;
        *key = Key{ Qt::Key_PowerOff, ev.value == 1, false, SW_LID, QString() };
        return true;
    }
    if (ev.type != EV_KEY || ev.value < 0 || ev.value > 2)
        return false;

    const EvdevKeyTable::Entry entry = EvdevKeyTable::lookup(ev.code);
    *key = Key{ entry.qtKey, ev.value != 0, ev.value == 2, int(ev.code), entry.text };
    return true;
}

int KeyDeviceHandler::recordSize()
{
    return int(sizeof(input_event));
}

#include "moc_KeyDeviceHandler.cpp"
