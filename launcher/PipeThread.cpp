#include "PipeThread.h"

#include <QFile>
#include <QTextStream>

#include "AfterFirstFrame.h"
#include "DisplayWarden.h"
#include "Log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// The reader wakes within microseconds of stop(); the bound only guards
// against a thread stuck in something outside this class.
static const int StopTimeoutMs = 3000;

// A failed open is tried again after this long, doubling up to the bound;
// a change at the path tries again at once.
static const int FirstRetryMs = 100;
static const int MaxRetryMs = 10000;

// Opens the command pipe for one command. Non-blocking, so that waiting for a
// writer happens in poll(), next to the wake-up. Returns -1 when there is no
// usable named pipe at the path, with *why set to the error, or left empty
// for a path that names something else.
static int openCommandPipe(const QByteArray& path, QByteArray* why)
{
    struct stat st;
    if (::stat(path.constData(), &st) < 0) {
        *why = strerror(errno);
        return -1;
    }
    // Anything but a named pipe would hand the same bytes back on every
    // opening; refuse it before opening (a device file may act on open).
    if (!S_ISFIFO(st.st_mode)) {
        why->clear();
        return -1;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = strerror(errno);
        return -1;
    }
    // The path may have been replaced between stat() and open().
    if (::fstat(fd, &st) < 0 || !S_ISFIFO(st.st_mode)) {
        why->clear();
        ::close(fd);
        return -1;
    }
    return fd;
}

static void logOpenFailure(const QByteArray& path, const QByteArray& why)
{
    if (why.isEmpty())
        g_pLog->write(2, Log::Info, "Command pipe %s is not a named pipe", path.constData());
    else
        g_pLog->write(2, Log::Info, "Cannot open command pipe %s: %s", path.constData(), why.constData());
}

// Whether fd is still the file the path names (a pipe removed and made
// again, or a link pointed elsewhere, is another file).
static bool isFileAt(int fd, const QByteArray& path)
{
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0
        && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

namespace {

// Watches the directory that holds the pipe's path, and the one that holds
// the pipe a link there points to, for names made, removed, moved or
// changed (chmod). The kernel reports these; nothing is polled, so a reader
// waiting for a writer stays asleep until something happens.
class PathWatch
{
public:
    explicit PathWatch(const QByteArray& path)
        : path_(path)
        , fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        rewatch();
    }
    ~PathWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PathWatch(const PathWatch&) = delete;
    PathWatch& operator=(const PathWatch&) = delete;

    int fd() const { return fd_; }

    // Follows a link that now points elsewhere.
    void rewatch()
    {
        if (fd_ < 0)
            return;
        for (int wd : watches_)
            ::inotify_rm_watch(fd_, wd);
        watches_.clear();
        QList<QByteArray> dirs { directoryOf(path_) };
        char target[PATH_MAX];
        if (::realpath(path_.constData(), target))
            dirs << directoryOf(QByteArray(target));
        for (const QByteArray& dir : dirs) {
            const uint32_t events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB
                | IN_DELETE_SELF | IN_MOVE_SELF;
            const int wd = ::inotify_add_watch(fd_, dir.constData(), events);
            if (wd >= 0 && !watches_.contains(wd))
                watches_ << wd;
        }
    }

    // Reads what the kernel has reported so far.
    void drain()
    {
        char buffer[4096];
        while (fd_ >= 0 && ::read(fd_, buffer, sizeof buffer) > 0) {
        }
    }

private:
    static QByteArray directoryOf(const QByteArray& path)
    {
        const int slash = path.lastIndexOf('/');
        if (slash < 0)
            return ".";
        return slash == 0 ? QByteArray("/") : path.left(slash);
    }

    QByteArray path_;
    int fd_;
    QList<int> watches_;
};

enum class Wait { Readable, PathChanged, TimedOut, Stopped };

// Waits for data on fd (if any), a change at the watched path, the wake-up,
// or the time-out (-1: none).
Wait waitFor(int fd, int wakeFd, PathWatch& watch, int timeoutMs)
{
    for (;;) {
        struct pollfd fds[3] = { { wakeFd, POLLIN, 0 }, { watch.fd(), POLLIN, 0 }, { fd, POLLIN, 0 } };
        // Without a wake-up descriptor, look for a stop request now and then.
        const int bound = wakeFd >= 0 ? timeoutMs : (timeoutMs < 0 ? 100 : qMin(timeoutMs, 100));
        const int ready = ::poll(fds, fd >= 0 ? 3 : 2, bound);
        if (ready < 0 && errno == EINTR)
            continue;
        if (fds[0].revents || QThread::currentThread()->isInterruptionRequested())
            return Wait::Stopped;
        if (ready < 0) {
            // Out of memory, most likely: wait a little rather than spin.
            QThread::msleep(100);
            return Wait::TimedOut;
        }
        // Bytes already there are read before the pipe is let go.
        if (fd >= 0 && fds[2].revents)
            return Wait::Readable;
        if (fds[1].revents) {
            watch.drain();
            return Wait::PathChanged;
        }
        if (ready == 0 && (wakeFd >= 0 || timeoutMs >= 0))
            return Wait::TimedOut;
    }
}

} // namespace

PipeThread::PipeThread(QObject* parent)
    : QThread(parent)
    , wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (wakeFd_ < 0)
        g_pLog->write(2, Log::Info, "Pipe thread: no wake-up descriptor: %s", strerror(errno));
    // Runs when this thread's event loop first gets to it, that is after the
    // owner has been built and has connected the signals.
    QMetaObject::invokeMethod(this, [this] { eventLoopRunning_.release(); }, Qt::QueuedConnection);
    // The page does not need the reader before it is shown; a writer waits
    // in its open() until the reader opens the pipe, so nothing is lost.
    AfterFirstFrame::run(this, [this] {
        if (!stopRequested_)
            start(QThread::InheritPriority);
    });
}

PipeThread::~PipeThread()
{
    // The owner stops the thread first; this is the safety net that keeps a
    // running thread from outliving its object.
    if (isRunning())
        stop();
    if (isRunning()) {
        terminate();
        wait(StopTimeoutMs);
    }
    if (wakeFd_ >= 0 && isFinished())
        ::close(wakeFd_);
}

void PipeThread::stop()
{
    // A thread not started yet is never started (start() would clear the
    // request below).
    stopRequested_ = true;
    requestInterruption();
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        // The counter only grows, so a repeated stop() cannot block here.
        if (::write(wakeFd_, &one, sizeof one) < 0 && errno != EAGAIN)
            g_pLog->write(2, Log::Info, "Pipe thread: wake-up failed: %s", strerror(errno));
    }
    if (!wait(StopTimeoutMs))
        g_pLog->write(2, Log::Info, "Pipe thread did not stop within %d ms", StopTimeoutMs);
}

QString PipeThread::firstLine(const QByteArray& bytes)
{
    QTextStream stream(bytes);
    return stream.readLine();
}

PipeThread::Command PipeThread::commandFor(const QString& line)
{
    static const struct {
        const char* word;
        Command command;
    } table[] = {
        { "quit", Quit },
        { "exit", Exit },
        { "suspend", Suspend },
        { "dfu", DisableFullUpdate },
        { "fld", FrontLightDlg },
        { "flt", FrontLightToggle },
        { "fl+", FrontLightPlus },
        { "fl-", FrontLightMinus },
        { "c-", TurnControlOff },
        { "c+", TurnControlOn },
        { "n+", TurnNotifyOn },
    };
    for (const auto& entry : table) {
        if (line == QLatin1String(entry.word))
            return entry.command;
    }
    return NoCommand;
}

bool PipeThread::continuesAfter(Command command)
{
    return command != Quit && command != Exit;
}

QByteArray PipeThread::readFirstLine(int fd, int wakeFd, bool* stopped)
{
    *stopped = false;
    char buffer[MaxLineBytes];
    int length = 0;
    while (length < MaxLineBytes) {
        struct pollfd fds[2] = { { fd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
        // Without a wake-up descriptor, look for a stop request now and then.
        const nfds_t count = wakeFd >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, wakeFd >= 0 ? -1 : 100);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if ((count == 2 && fds[1].revents) || QThread::currentThread()->isInterruptionRequested()) {
            *stopped = true;
            return QByteArray();
        }
        if (!fds[0].revents)
            continue;
        const ssize_t n = ::read(fd, buffer + length, size_t(MaxLineBytes - length));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break;
        }
        if (n == 0)
            break;   // every writer has closed its end
        const void* lineFeed = memchr(buffer + length, '\n', size_t(n));
        if (lineFeed) {
            length = int(static_cast<const char*>(lineFeed) - buffer) + 1;
            break;
        }
        length += int(n);
    }
    return QByteArray(buffer, length);
}

void PipeThread::run()
{
    const QByteArray path = QFile::encodeName(QString::fromLocal8Bit(qgetenv("NORTHQUILL_FIFO")));
    g_pLog->write(0, Log::Info, "Pipe thread started");
    // Until then writers wait in their open(): nothing is lost.
    if (!path.isEmpty() && waitForEventLoop())
        readCommands(path);
    g_pLog->write(0, Log::Info, "Pipe thread finished");
}

bool PipeThread::waitForEventLoop()
{
    while (!eventLoopRunning_.tryAcquire(1, 50)) {
        if (isInterruptionRequested())
            return false;
    }
    return true;
}

// Reads commands until stop(), "quit" or "exit". The path is followed: a
// pipe made again there, or a link pointed at a new one, is taken as soon as
// the path changes, and a failed open is tried again (logged when it starts
// failing and when it works again), never given up.
void PipeThread::readCommands(const QByteArray& path)
{
    PathWatch watch(path);
    bool failing = false;
    int retryMs = FirstRetryMs;
    int fd = -1;
    for (;;) {
        if (fd < 0) {
            QByteArray why;
            fd = openCommandPipe(path, &why);
            if (fd < 0) {
                if (!failing)
                    logOpenFailure(path, why);
                failing = true;
                // A new name or mode at the path tries again at once.
                if (waitFor(-1, wakeFd_, watch, retryMs) == Wait::Stopped)
                    return;
                retryMs = qMin(retryMs * 2, MaxRetryMs);
                watch.rewatch();
                continue;
            }
            if (failing)
                g_pLog->write(2, Log::Info, "Command pipe %s can be read again", path.constData());
            failing = false;
            retryMs = FirstRetryMs;
        }

        const Wait waited = waitFor(fd, wakeFd_, watch, -1);
        if (waited == Wait::Stopped) {
            ::close(fd);
            return;
        }
        if (waited != Wait::Readable) {
            if (!isFileAt(fd, path)) {
                g_pLog->write(2, Log::Info, "Command pipe %s changed, opening it again", path.constData());
                watch.rewatch();
                ::close(fd);
                fd = -1;
            }
            continue;
        }

        bool stopped = false;
        const QByteArray bytes = readFirstLine(fd, wakeFd_, &stopped);
        if (stopped) {
            ::close(fd);
            return;
        }
        if (bytes.isEmpty()) {
            // An opening that brought nothing, often the previous writer's
            // close seen only after our reopen. Take the next read end before
            // letting go of this one: a writer arriving in between must never
            // find the pipe without a reader, or its command is lost.
            QByteArray why;
            const int next = openCommandPipe(path, &why);
            ::close(fd);
            fd = next;
            if (fd < 0) {
                logOpenFailure(path, why);
                failing = true;
            }
            continue;
        }
        // Closing with unread bytes left discards the rest of this opening.
        ::close(fd);
        fd = -1;
        const Command command = commandFor(firstLine(bytes));
        dispatch(command);
        if (!continuesAfter(command))
            return;
    }
}

void PipeThread::dispatch(Command command)
{
    switch (command) {
    case NoCommand:
    case Quit:
        break;
    case Exit:
        emit sigExit();
        break;
    case Suspend:
        emit sigSuspend();
        break;
    case DisableFullUpdate:
        DisplayWarden::instanse()->setAllowFullUpdate(false);
        break;
    case FrontLightDlg:
        emit sigFrontLightDlg();
        break;
    case FrontLightToggle:
        emit sigFrontLightToggle();
        break;
    case FrontLightPlus:
        emit sigFrontLightPlus();
        break;
    case FrontLightMinus:
        emit sigFrontLightMinus();
        break;
    case TurnControlOff:
        emit sigTurnControlOff();
        break;
    case TurnControlOn:
        emit sigTurnControlOn();
        break;
    case TurnNotifyOn:
        emit sigTurnNotifyOn();
        break;
    }
}
