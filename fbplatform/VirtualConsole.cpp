#include "VirtualConsole.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The escape sequences of Qt's own framebuffer platform: screen blanking
// and the blinking cursor off, and back on.
const char kCursorOff[] = "\033[9;0]\033[?33l\033[?25l\033[?1c";
const char kCursorOn[] = "\033[9;15]\033[?33h\033[?25h\033[?0c";

// The signals whose default action ends the program.
const int kEndingSignals[] = { SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                               SIGSEGV, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU,
                               SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS };

// What the signal handler puts back. A handler can reach nothing but
// static storage: this is the one console a process draws over, and its
// state as it was before the switch.
volatile sig_atomic_t g_consoleFd = -1;
volatile sig_atomic_t g_savedMode = KD_TEXT;
volatile sig_atomic_t g_savedKeyboard = K_UNICODE;

// Async-signal-safe: system calls only.
void restoreConsole()
{
    const int fd = g_consoleFd;
    if (fd < 0)
        return;
    ::ioctl(fd, KDSETMODE, static_cast<long>(g_savedMode));
    ::ioctl(fd, KDSKBMODE, static_cast<long>(g_savedKeyboard));
    if (::write(fd, kCursorOn, sizeof kCursorOn - 1) < 0) {
        // The mode is back; a cursor left hidden is all that is lost.
    }
}

void restoreAndEnd(int signal)
{
    const int saved = errno;
    restoreConsole();
    g_consoleFd = -1;
    // The handler was reset to the default on entry (SA_RESETHAND): the
    // signal, raised again, ends the program once this handler returns, as
    // it would have without it (a fault faults again).
    ::raise(signal);
    errno = saved;
}

bool writeAll(int fd, const char* text, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, text, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text += written;
        size -= size_t(written);
    }
    return true;
}

} // namespace

VirtualConsole::VirtualConsole(const QString& device, const QString& prefix)
{
    QString tried;
    const int fd = openConsole(device, prefix, &tried);
    if (fd < 0) {
        qWarning("eink: no console to switch to graphics mode (%s); its cursor may show over the screen",
                 qPrintable(tried));
        return;
    }
    int mode = KD_TEXT;
    int keyboard = K_UNICODE;
    if (::ioctl(fd, KDGETMODE, &mode) < 0 || ::ioctl(fd, KDGKBMODE, &keyboard) < 0) {
        const int error = errno;
        ::close(fd);
        qWarning("eink: %s is no virtual console (%s); it is left as it is", qPrintable(tried),
                 std::strerror(error));
        return;
    }
    fd_ = fd;
    g_savedMode = mode;
    g_savedKeyboard = keyboard;
    switchToGraphics();
}

VirtualConsole::~VirtualConsole()
{
    if (fd_ < 0)
        return;
    releaseEndingSignals();
    restoreConsole();
    g_consoleFd = -1;
    ::close(fd_);
}

int VirtualConsole::openConsole(const QString& device, const QString& prefix, QString* tried)
{
    const QStringList candidates = device.isEmpty()
        ? QStringList{ prefix + QStringLiteral("/dev/tty0"), prefix + QStringLiteral("/dev/tty"),
                       prefix + QStringLiteral("/dev/console") }
        : QStringList{ device };
    QStringList failures;
    for (const QString& path : candidates) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            *tried = path;
            return fd;
        }
        failures << path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    *tried = failures.join(QStringLiteral(", "));
    return -1;
}

void VirtualConsole::switchToGraphics()
{
    // The handlers first: from the first change on, an ending signal puts
    // the console back.
    g_consoleFd = fd_;
    catchEndingSignals();
    if (!writeAll(fd_, kCursorOff, sizeof kCursorOff - 1))
        qWarning("eink: the console's cursor cannot be hidden: %s", std::strerror(errno));
    if (::ioctl(fd_, KDSKBMODE, static_cast<long>(K_OFF)) < 0)
        qWarning("eink: the console's keyboard cannot be turned off: %s", std::strerror(errno));
    if (::ioctl(fd_, KDSETMODE, static_cast<long>(KD_GRAPHICS)) < 0)
        qWarning("eink: the console cannot be switched to graphics mode: %s", std::strerror(errno));
}

void VirtualConsole::catchEndingSignals()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = restoreAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigfillset(&action.sa_mask);
    for (int signal : kEndingSignals) {
        // A signal the program handles or ignores is left to it.
        struct sigaction old;
        if (::sigaction(signal, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO)
            && old.sa_handler == SIG_DFL)
            ::sigaction(signal, &action, nullptr);
    }
}

void VirtualConsole::releaseEndingSignals()
{
    for (int signal : kEndingSignals) {
        // Only where the handler is still this one: one the program has
        // set since stays.
        struct sigaction current;
        if (::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
            && current.sa_handler == restoreAndEnd)
            ::signal(signal, SIG_DFL);
    }
}
