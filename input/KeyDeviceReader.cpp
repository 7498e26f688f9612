#include "KeyDeviceReader.h"

#include "CapabilityBitmap.h"
#include "KeyDeviceHandler.h"
#include "Log.h"
#include "NamedPipe.h"
#include "PathChangeNotifier.h"

#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <linux/input.h>
#include <sys/stat.h>

// The first retry after a failed open; each further one waits twice as long.
static const int FirstRetryMs = 100;

KeyDeviceReader::KeyDeviceReader(const QString& path, QObject* parent, InotifyInstance* paths)
    : QObject(parent), path_(path), state_(State::Closed), handler_(nullptr), coverClosed_(false),
      writerLeftLogged_(false), retriesLeft_(kMaxRetries), endedDevice_(0), endedInode_(0), watch_(nullptr),
      paths_(paths), retryTimer_(new QTimer(this))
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
    handler_ = KeyDeviceHandler::open(path_, this);
    if (!handler_) {
        const int error = errno;
        lose(std::strerror(error));
        retryLater(error);
        return;
    }
    connect(handler_, &KeyDeviceHandler::keyDecoded, this, &KeyDeviceReader::deliver);
    connect(handler_, &KeyDeviceHandler::recordsLost, this, &KeyDeviceReader::syncCoverSwitch);
    connect(handler_, &KeyDeviceHandler::writerLeft, this, &KeyDeviceReader::writerLeft);
    connect(handler_, &KeyDeviceHandler::ended, this, &KeyDeviceReader::ended);
    if (state_ == State::Lost)
        g_pLog->write(2, Log::Info, "Key device %s: back", QFile::encodeName(path_).constData());
    state_ = State::Open;
    // Later, so that the filters installed after the server's start hear a
    // cover that is closed already.
    QMetaObject::invokeMethod(this, "syncCoverSwitch", Qt::QueuedConnection);
}

void KeyDeviceReader::closeDevice()
{
    if (!handler_)
        return;
    // Its own signal may have brought us here: deleted once that is over.
    handler_->stop();
    handler_->disconnect(this);
    handler_->deleteLater();
    handler_ = nullptr;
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
    delete watch_;
    watch_ = nullptr;
    if (!on)
        return;
    watch_ = new PathChangeNotifier(QFile::encodeName(path_), PathChangeWatch::Path, this, paths_);
    connect(watch_, &PathChangeNotifier::changed, this, &KeyDeviceReader::pathChanged);
    if (!watch_->isWatching())
        g_pLog->write(2, Log::Info, "Key device %s: path not watched", QFile::encodeName(path_).constData());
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
    if (state_ == State::Closed)
        return;
    // Something came or went on the way to the path: a fresh budget.
    retriesLeft_ = kMaxRetries;
    if (state_ == State::Open) {
        if (!NamedPipe::isReplaced(handler_->fd(), QFile::encodeName(path_)))
            return;
        lose(QFile::exists(path_) ? "replaced" : std::strerror(ENOENT));
    }
    if (!isEndedFile())
        attempt();
}

// The device failed or the file has ended. A device may come back at once;
// a file is not read again until something else is at the path.
void KeyDeviceReader::ended(int error)
{
    struct stat st;
    const bool isFile = handler_->kind() == KeyDeviceHandler::Kind::File;
    if (isFile && ::fstat(handler_->fd(), &st) == 0) {
        endedDevice_ = quint64(st.st_dev);
        endedInode_ = quint64(st.st_ino);
    }
    lose(error == 0 ? "end of file" : std::strerror(error));
    if (!isFile)
        retryLater(error);
}

// A fresh read end waits quietly for the next writer; the old one would
// report hang-up for ever.
void KeyDeviceReader::writerLeft()
{
    if (!writerLeftLogged_) {
        writerLeftLogged_ = true;
        g_pLog->write(2, Log::Info, "Key device %s: writer left, reopening",
                      QFile::encodeName(path_).constData());
    }
    if (handler_->reopen(path_))
        return;
    const int error = errno;
    lose(std::strerror(error));
    retryLater(error);
}

void KeyDeviceReader::deliver(int keycode, bool isPress, bool autoRepeat, int scanCode, const QString& text)
{
    if (keycode == Qt::Key_PowerOff)
        coverClosed_ = isPress;
    emit keyEvent(keycode, isPress, autoRepeat, scanCode, text);
}

void KeyDeviceReader::syncCoverSwitch()
{
    bool closed = false;
    if (!isOpen() || !readCoverSwitch(&closed) || closed == coverClosed_)
        return;
    deliver(Qt::Key_PowerOff, closed, false, SW_LID, QString());
}

bool KeyDeviceReader::readCoverSwitch(bool* closed)
{
    // A named pipe that carries a device's records cannot be asked
    // (ENOTTY), unless something answers for the device.
    if (!handler_ || handler_->kind() == KeyDeviceHandler::Kind::File)
        return false;
    const int fd = handler_->fd();
    if (!CapabilityBitmap::ofDevice(fd, EV_SW).has(SW_LID))
        return false;
    const CapabilityBitmap on = CapabilityBitmap::switchesOn(fd);
    if (!on.isValid())
        return false;
    *closed = on.has(SW_LID);
    return true;
}

#include "moc_KeyDeviceReader.cpp"
