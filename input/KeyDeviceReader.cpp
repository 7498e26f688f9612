#include "KeyDeviceReader.h"

#include "EvdevKeyTable.h"
#include "Log.h"
#include "NamedPipe.h"
#include "PathWatch.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Reads per wakeup, so that a flooding device cannot starve the event loop.
static const int MaxReadsPerWakeup = 16;
// The first retry after a failed open; each further one waits twice as long.
static const int FirstRetryMs = 100;

KeyDeviceReader::KeyDeviceReader(const QString& path, QObject* parent)
    : QObject(parent), path_(path), state_(State::Closed), fd_(-1), kind_(Kind::Device), dropping_(false),
      coverClosed_(false), writerLeftLogged_(false), retriesLeft_(kMaxRetries), endedDevice_(0), endedInode_(0),
      notifier_(nullptr), watch_(nullptr), watchNotifier_(nullptr), retryTimer_(new QTimer(this))
{
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &QTimer::timeout, this, &KeyDeviceReader::retryOpen);
}

KeyDeviceReader::~KeyDeviceReader()
{
    close();
}

void KeyDeviceReader::open()
{
    if (state_ != State::Closed)
        return;
    retriesLeft_ = kMaxRetries;
    endedDevice_ = endedInode_ = 0;
    watchPath(true);
    attempt();
}

void KeyDeviceReader::close()
{
    state_ = State::Closed;
    retryTimer_->stop();
    watchPath(false);
    closeDevice();
}

// Opens the device; logs the loss once when that fails and "back" when it
// works after a loss.
void KeyDeviceReader::attempt()
{
    if (!openDevice()) {
        const int error = errno;
        lose(std::strerror(error));
        retryLater(error);
        return;
    }
    if (state_ == State::Lost)
        g_pLog->write(2, Log::Info, "Key device %s: back", QFile::encodeName(path_).constData());
    state_ = State::Open;
    // Later, so that the filters installed after the server's start hear a
    // cover that is closed already.
    QMetaObject::invokeMethod(this, "syncCoverSwitch", Qt::QueuedConnection);
}

void KeyDeviceReader::lose(const char* why)
{
    closeDevice();
    if (state_ == State::Lost)
        return;
    state_ = State::Lost;
    g_pLog->write(2, Log::Info, "Key device %s: %s", QFile::encodeName(path_).constData(), why);
}

// Nothing at the path, or no folder on the way to it: the watch tells when
// that changes. Anything else (refused, busy, no driver yet) may pass by
// itself, and is tried again a few times.
void KeyDeviceReader::retryLater(int error)
{
    const bool watched = watch_ && watch_->isWatching();
    if (watched && (error == ENOENT || error == ENOTDIR))
        return;
    if (retriesLeft_ > 0 && !retryTimer_->isActive())
        retryTimer_->start(FirstRetryMs << (kMaxRetries - retriesLeft_));
}

void KeyDeviceReader::retryOpen()
{
    if (state_ != State::Lost || retriesLeft_ <= 0)
        return;
    --retriesLeft_;
    attempt();
}

void KeyDeviceReader::watchPath(bool on)
{
    delete watchNotifier_;
    watchNotifier_ = nullptr;
    delete watch_;
    watch_ = nullptr;
    if (!on)
        return;
    watch_ = new PathWatch(QFile::encodeName(path_));
    if (watch_->fd() < 0 || !watch_->isWatching()) {
        g_pLog->write(2, Log::Info, "Key device %s: path not watched", QFile::encodeName(path_).constData());
        return;
    }
    watchNotifier_ = new QSocketNotifier(watch_->fd(), QSocketNotifier::Read, this);
    connect(watchNotifier_, &QSocketNotifier::activated, this, &KeyDeviceReader::pathChanged);
}

bool KeyDeviceReader::isEndedFile() const
{
    struct stat st;
    // A freed inode's number may come back at once for the next file.
    return endedInode_ != 0 && ::stat(QFile::encodeName(path_).constData(), &st) == 0 && S_ISREG(st.st_mode)
        && quint64(st.st_dev) == endedDevice_ && quint64(st.st_ino) == endedInode_;
}

void KeyDeviceReader::pathChanged()
{
    if (!watch_->takeChanges() || state_ == State::Closed)
        return;
    // Something came or went on the way to the path: a fresh budget.
    retriesLeft_ = kMaxRetries;
    if (state_ == State::Open) {
        if (!NamedPipe::isReplaced(fd_, QFile::encodeName(path_)))
            return;
        lose(QFile::exists(path_) ? "replaced" : std::strerror(ENOENT));
    }
    if (!isEndedFile())
        attempt();
}

bool KeyDeviceReader::openDevice()
{
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 && adopt(fd);
}

// Takes fd as the device read from now on, once it is one that can be read
// as a key device; else closes it, with errno set.
bool KeyDeviceReader::adopt(int fd)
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
        return false;
    }
    fd_ = fd;
    kind_ = S_ISFIFO(st.st_mode) ? Kind::Pipe : S_ISREG(st.st_mode) ? Kind::File : Kind::Device;
    pending_.clear();
    dropping_ = false;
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
    pending_.clear();
}

void KeyDeviceReader::readRecords()
{
    char buffer[64 * sizeof(input_event)];
    for (int i = 0; i < MaxReadsPerWakeup && fd_ >= 0; ++i) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, int(n));
            deliverRecords();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n == 0 && kind_ == Kind::Pipe)
            reopenFifo();
        else
            ended(n == 0 ? 0 : errno);
        return;
    }
}

// The device failed or the file has ended. A device may come back at once;
// a file is not read again until something else is at the path.
void KeyDeviceReader::ended(int error)
{
    struct stat st;
    if (kind_ == Kind::File && ::fstat(fd_, &st) == 0) {
        endedDevice_ = quint64(st.st_dev);
        endedInode_ = quint64(st.st_ino);
    }
    const Kind kind = kind_;
    lose(error == 0 ? "end of file" : std::strerror(error));
    if (kind != Kind::File)
        retryLater(error);
}

void KeyDeviceReader::reopenFifo()
{
    // The writer has left. The old descriptor would report hang-up for
    // ever; a fresh one (taken before the old one goes, NamedPipe) waits
    // quietly for the next writer.
    delete notifier_;
    notifier_ = nullptr;
    int error = 0;
    const int next = NamedPipe::reopen(fd_, QFile::encodeName(path_), &error);
    fd_ = -1;
    const bool reopened = next >= 0 && adopt(next);
    if (!reopened && next >= 0)
        error = errno;
    else if (!reopened && error == 0)
        error = ENOENT;   // something else than a pipe is there now
    if (!writerLeftLogged_) {
        writerLeftLogged_ = true;
        g_pLog->write(2, Log::Info, "Key device %s: writer left, reopening",
                      QFile::encodeName(path_).constData());
    }
    if (!reopened) {
        lose(std::strerror(error));
        retryLater(error);
    }
}

void KeyDeviceReader::deliverRecords()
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
            // report is a torn picture of the device; its switch is asked.
            if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
                dropping_ = false;
                syncCoverSwitch();
            }
            continue;
        }
        Key key;
        if (decodeRecord(reinterpret_cast<const char*>(&ev), size, &key))
            deliver(key);
    }
    // A slot may have closed the device, which drops what was left.
    if (fd_ >= 0)
        pending_.remove(0, offset);
}

void KeyDeviceReader::deliver(const Key& key)
{
    if (key.keycode == Qt::Key_PowerOff)
        coverClosed_ = key.isPress;
    emit keyEvent(key.keycode, key.isPress, key.autoRepeat, key.scanCode, key.text);
}

void KeyDeviceReader::syncCoverSwitch()
{
    bool closed = false;
    if (!isOpen() || !readCoverSwitch(&closed) || closed == coverClosed_)
        return;
    deliver(Key{ Qt::Key_PowerOff, closed, false, SW_LID, QString() });
}

bool KeyDeviceReader::readCoverSwitch(bool* closed)
{
    // A named pipe that carries a device's records cannot be asked
    // (ENOTTY), unless something answers for the device.
    if (fd_ < 0 || kind_ == Kind::File)
        return false;
    unsigned long bits[(SW_MAX + 1 + 8 * sizeof(long) - 1) / (8 * sizeof(long))] = {};
    const auto has = [&bits](int bit) {
        return (bits[bit / (8 * sizeof(long))] >> (bit % (8 * sizeof(long)))) & 1UL;
    };
    if (::ioctl(fd_, EVIOCGBIT(EV_SW, sizeof bits), bits) < 0 || !has(SW_LID))
        return false;
    std::memset(bits, 0, sizeof bits);
    if (::ioctl(fd_, EVIOCGSW(sizeof bits), bits) < 0)
        return false;
    *closed = has(SW_LID);
    return true;
}

bool KeyDeviceReader::decodeRecord(const char* data, int size, Key* key)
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

int KeyDeviceReader::recordSize()
{
    return int(sizeof(input_event));
}
