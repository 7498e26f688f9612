#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <signal.h>
#include <ucontext.h>

#include "Log.h"
#include "SignalPipe.h"

namespace {

const int kSignals[] = { SIGTERM, SIGINT, SIGHUP };

// The handler may only touch what is async-signal-safe: the write end of
// the pipe and a counter. They live outside the object for that reason.
SignalPipe terminationPipe;
std::atomic<int> signalsSeen { 0 };
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free counter");

void onSignal(int sig, siginfo_t*, void* context)
{
    // The thread that took the signal holds the three back from now on (the
    // mask the kernel puts back on return is the one changed here): a storm
    // of them then costs it nothing, where each delivery would interrupt
    // its work and its waits. Later ones stay pending, one of each number,
    // and are counted at the end.
    sigset_t* mask = &static_cast<ucontext_t*>(context)->uc_sigmask;
    for (int held : kSignals)
        sigaddset(mask, held);
    // Only the first signal starts the exit. Later ones, however many and
    // however soon, are counted and let it go on to its end: it is bounded
    // (the application's grace, the property tool's bound), and cutting it
    // short would leave the application running or the light not stored.
    if (signalsSeen.fetch_add(1) > 0)
        return;
    terminationPipe.wake(static_cast<unsigned char>(sig));
}

// The signals held back and not taken yet.
int pendingSignals()
{
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0)
        return 0;
    int count = 0;
    for (int sig : kSignals)
        count += sigismember(&pending, sig) == 1 ? 1 : 0;
    return count;
}

bool ignoredAtStart(int sig)
{
    struct sigaction old;
    return ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

} // namespace

void TerminationSignals::catchSignals()
{
    if (terminationPipe.isOpen() || !terminationPipe.open("termination signals"))
        return;
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : kSignals)
        sigaddset(&blocked, sig);
    for (int sig : kSignals) {
        // System calls of every thread go on after the handler.
        if (!ignoredAtStart(sig))
            SignalPipe::handle(sig, onSignal, SA_RESTART, blocked);
    }
}

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    catchSignals();
    notifier_ = terminationPipe.watch(this);
    if (!notifier_)
        return;
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);
}

TerminationSignals::~TerminationSignals()
{
    const int later = signalsSeen.load() - 1 + pendingSignals();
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
    for (const char byte : terminationPipe.take())
        emit received(static_cast<unsigned char>(byte));
}
