#include "KeyDeviceReader.h"

#include "EvdevKeyTable.h"
#include "Log.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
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
    : QObject(parent), path_(path), fd_(-1), isFifo_(false), isRegularFile_(false), wanted_(false),
      lost_(false), endLogged_(false), dropping_(false), coverClosed_(false),
      retriesLeft_(kMaxRetries), notifier_(nullptr), watcher_(nullptr), retryTimer_(new QTimer(this))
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
    if (wanted_ && (isOpen() || lost_))
        return;
    wanted_ = true;
    retriesLeft_ = kMaxRetries;
    watchPath(true);
    if (!tryOpen())
        retryTimer_->start(FirstRetryMs);
}

void KeyDeviceReader::close()
{
    wanted_ = false;
    retryTimer_->stop();
    watchPath(false);
    closeDevice();
}

// Opens the device; logs the loss once when that fails and "back" when it
// works after a loss.
bool KeyDeviceReader::tryOpen()
{
    if (openDevice()) {
        if (lost_) {
            lost_ = false;
            g_pLog->write(2, Log::Info, "Key device %s: back", QFile::encodeName(path_).constData());
        }
        // Later, so that the filters installed after the server's start
        // hear a cover that is closed already.
        QMetaObject::invokeMethod(this, "syncCoverSwitch", Qt::QueuedConnection);
        return true;
    }
    lose(std::strerror(errno));
    return false;
}

void KeyDeviceReader::lose(const char* why)
{
    closeDevice();
    if (lost_)
        return;
    lost_ = true;
    g_pLog->write(2, Log::Info, "Key device %s: %s", QFile::encodeName(path_).constData(), why);
}

void KeyDeviceReader::retryOpen()
{
    if (!wanted_ || isOpen() || retriesLeft_ <= 0)
        return;
    --retriesLeft_;
    if (!tryOpen() && retriesLeft_ > 0)
        retryTimer_->start(FirstRetryMs << (kMaxRetries - retriesLeft_));
}

void KeyDeviceReader::watchPath(bool on)
{
    if (!on) {
        delete watcher_;
        watcher_ = nullptr;
        return;
    }
    if (watcher_)
        return;
    // The folder, not the file: a file that is gone cannot be watched, and
    // a new device node appears as a change of its folder.
    watcher_ = new QFileSystemWatcher(this);
    const QString folder = QFileInfo(path_).absolutePath();
    if (!watcher_->addPath(folder))
        g_pLog->write(2, Log::Info, "Key device %s: folder not watched", QFile::encodeName(path_).constData());
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &KeyDeviceReader::pathChanged);
}

bool KeyDeviceReader::replacedAtPath() const
{
    struct stat now, held;
    if (::stat(QFile::encodeName(path_).constData(), &now) != 0)
        return true;
    return ::fstat(fd_, &held) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino;
}

void KeyDeviceReader::pathChanged()
{
    if (!wanted_)
        return;
    // Something came or went in the folder: a fresh budget of retries.
    retriesLeft_ = kMaxRetries;
    if (isOpen()) {
        if (!replacedAtPath())
            return;
        const int error = QFile::exists(path_) ? 0 : ENOENT;
        lose(error ? std::strerror(error) : "replaced");
    }
    if (isRegularFile_)
        return;
    if (QFile::exists(path_) && !tryOpen())
        retryTimer_->start(FirstRetryMs);
}

bool KeyDeviceReader::openDevice()
{
    const QByteArray name = QFile::encodeName(path_);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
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
    isRegularFile_ = S_ISREG(st.st_mode);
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
        if (n == 0 && isFifo_) {
            reopenFifo();
            return;
        }
        const int error = errno;
        lose(n == 0 ? "end of file" : std::strerror(error));
        // A device that failed may come back at once; a file has ended.
        if (!isRegularFile_ && wanted_)
            retryTimer_->start(FirstRetryMs);
        return;
    }
}

void KeyDeviceReader::reopenFifo()
{
    // The writer has left. The old descriptor would report hang-up for
    // ever; a fresh one waits quietly for the next writer. It is opened
    // before the old one is closed: with no reader at all in between, a
    // writer that came just then would lose its records with the pipe's
    // buffer.
    const int oldFd = fd_;
    QSocketNotifier* oldNotifier = notifier_;
    oldNotifier->setEnabled(false);
    fd_ = -1;
    notifier_ = nullptr;
    const bool reopened = openDevice();
    const int error = errno;
    delete oldNotifier;
    ::close(oldFd);
    if (!endLogged_) {
        endLogged_ = true;
        g_pLog->write(2, Log::Info, "Key device %s: writer left, reopening",
                      QFile::encodeName(path_).constData());
    }
    if (!reopened) {
        lose(std::strerror(error));
        retryTimer_->start(FirstRetryMs);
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
    if (fd_ < 0 || isFifo_ || isRegularFile_)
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
