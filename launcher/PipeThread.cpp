#include "PipeThread.h"

#include <QDeadlineTimer>
#include <QFile>

#include "AfterFirstFrame.h"
#include "DisplayWarden.h"
#include "Log.h"
#include "NamedPipe.h"
#include "PathChangeWatch.h"
#include "TextLines.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

// The reader wakes within microseconds of stop(); the bound only guards
// against a thread stuck in something outside this class.
static const int StopTimeoutMs = 3000;

// A failed open is tried again after this long, doubling up to the bound;
// a change at the path tries again at once.
static const int FirstRetryMs = 100;
static const int MaxRetryMs = 10000;

static void logOpenFailure(const QByteArray& path, int error)
{
    if (error == 0)
        g_pLog->write(2, Log::Info, "Command pipe %s is not a named pipe", path.constData());
    else
        g_pLog->write(2, Log::Info, "Cannot open command pipe %s: %s", path.constData(), strerror(error));
}

namespace {

enum class Wait { Readable, PathChanged, TimedOut, Stopped };

// Waits for data on fd (if any), a change at the watched path, the wake-up,
// or the time-out (-1: none).
Wait waitFor(int fd, int wakeFd, PathChangeWatch& watch, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
    for (;;) {
        struct pollfd fds[3] = { { wakeFd, POLLIN, 0 }, { watch.fd(), POLLIN, 0 }, { fd, POLLIN, 0 } };
        const int remaining = int(deadline.remainingTime());
        // Without a wake-up descriptor, look for a stop request now and then;
        // without inotify, at the path.
        int bound = wakeFd >= 0 ? remaining : (remaining < 0 ? 100 : qMin(remaining, 100));
        if (watch.isPolled())
            bound = bound < 0 ? PathChangeWatch::PollMs : qMin(bound, PathChangeWatch::PollMs);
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
        // Only news about the path itself wakes the reader; what else
        // happens in the watched folders is read and let go.
        if ((fds[1].revents || watch.isPolled()) && watch.takeChanges())
            return Wait::PathChanged;
        if (deadline.hasExpired())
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
    return TextLines::first(bytes);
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

// Reads commands until stop(), "quit" or "exit": one read end of the pipe
// per command, the first line of each opening.
void PipeThread::readCommands(const QByteArray& path)
{
    PathChangeWatch watch(path);
    bool failing = false;
    int fd = -1;
    for (;;) {
        if (fd < 0 && (fd = openWhenThere(path, watch, &failing)) < 0)
            return;   // stopped
        const Wait waited = waitFor(fd, wakeFd_, watch, -1);
        if (waited == Wait::Stopped)
            break;
        if (waited == Wait::PathChanged) {
            fd = followPath(fd, path);
            continue;
        }
        if (waited != Wait::Readable)
            continue;

        bool stopped = false;
        const QByteArray bytes = readFirstLine(fd, wakeFd_, &stopped);
        if (stopped)
            break;
        if (bytes.isEmpty()) {
            // An opening that brought nothing, often the previous writer's
            // close seen only after our reopen.
            fd = reopenEmpty(fd, path, &failing);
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
    ::close(fd);
}

// Opens the pipe at the path, waiting as long as there is none; -1 once
// stopped. The path is followed: a pipe made there, or a link pointed at
// one, is taken as soon as the path changes, and a failed open is tried
// again (logged when it starts failing and when it works again).
int PipeThread::openWhenThere(const QByteArray& path, PathChangeWatch& watch, bool* failing)
{
    int retryMs = FirstRetryMs;
    for (;;) {
        int error = 0;
        const int fd = NamedPipe::open(path, &error);
        if (fd >= 0) {
            if (*failing)
                g_pLog->write(2, Log::Info, "Command pipe %s can be read again", path.constData());
            *failing = false;
            return fd;
        }
        if (!*failing)
            logOpenFailure(path, error);
        *failing = true;
        // What the watch sees (nothing there, something else there) needs no
        // retry; an open that failed for another reason does.
        const bool seenByWatch = watch.isWatching() && (error == 0 || error == ENOENT || error == ENOTDIR);
        if (waitFor(-1, wakeFd_, watch, seenByWatch ? -1 : retryMs) == Wait::Stopped)
            return -1;
        retryMs = qMin(retryMs * 2, MaxRetryMs);
    }
}

// The path changed while a writer was awaited: the read end is kept while
// it is still the pipe the path names, else let go (-1).
int PipeThread::followPath(int fd, const QByteArray& path)
{
    if (!NamedPipe::isReplaced(fd, path))
        return fd;
    g_pLog->write(2, Log::Info, "Command pipe %s changed, opening it again", path.constData());
    ::close(fd);
    return -1;
}

// The next read end is taken before this one is let go: a writer arriving
// in between must never find the pipe without a reader, or its command is
// lost.
int PipeThread::reopenEmpty(int fd, const QByteArray& path, bool* failing)
{
    int error = 0;
    const int next = NamedPipe::reopen(fd, path, &error);
    if (next < 0) {
        logOpenFailure(path, error);
        *failing = true;
    }
    return next;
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
