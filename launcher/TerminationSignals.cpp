#include "TerminationSignals.h"

#include <QSocketNotifier>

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
volatile sig_atomic_t signalsSeen = 0;

void onSignal(int sig)
{
    if (signalsSeen++ > 0) {
        // The second signal: the orderly shutdown takes too long for whoever
        // sent it. Die by the signal itself, so the sender sees why.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // Only the first signal gets here: one byte, into an empty pipe.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

bool ignoredAtStart(int sig)
{
    struct sigaction old;
    return ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pLog->write(2, Log::Info, "Cannot watch for termination signals: %s", strerror(errno));
        return;
    }
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);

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
