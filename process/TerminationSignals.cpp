#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "Log.h"

namespace {

const int kSignals[] = { SIGTERM, SIGINT, SIGHUP };

// The handler may only touch what is async-signal-safe: the write end of
// this pipe and a counter. They live outside the object for that reason.
int pipeFds[2] = { -1, -1 };
std::atomic<int> signalsSeen { 0 };
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free counter");

void onSignal(int sig)
{
    // Only the first signal starts the exit. Later ones, however many and
    // however soon, are counted and let it go on to its end: it is bounded
    // (the application's grace, the property tool's bound), and cutting it
    // short would leave the application running or the light not stored.
    if (signalsSeen.fetch_add(1) > 0)
        return;
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

bool ignoredAtStart(int sig)
{
    struct sigaction old;
    return ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

} // namespace

void TerminationSignals::catchSignals()
{
    if (pipeFds[0] >= 0)
        return;
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pLog->write(2, Log::Info, "Cannot watch for termination signals: %s", strerror(errno));
        return;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    // System calls of every thread go on after the handler.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals)
        sigaddset(&action.sa_mask, sig);
    for (int sig : kSignals) {
        if (!ignoredAtStart(sig))
            ::sigaction(sig, &action, nullptr);
    }
}

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    catchSignals();
    if (pipeFds[0] < 0)
        return;
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);
}

TerminationSignals::~TerminationSignals()
{
    const int later = signalsSeen.load() - 1;
    if (later > 0)
        g_pLog->write(2, Log::Info, "%d more termination signals during the exit: counted, not acted on", later);
}

const char* TerminationSignals::name(int sig)
{
    switch (sig) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal";
    }
}

void TerminationSignals::readSignals()
{
    unsigned char bytes[16];
    ssize_t n;
    while ((n = ::read(pipeFds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            emit received(bytes[i]);
    }
}
