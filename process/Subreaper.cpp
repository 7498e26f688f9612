#include "Subreaper.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "Log.h"
#include "ProcessTree.h"
#include "SignalPipe.h"

namespace {

// How long the exit goes on looking for what the killed processes started.
const int kLastLookMs = 1000;

// The handler may only touch what is async-signal-safe: the pipe and the
// handler it replaced. They live outside the object for that reason.
SignalPipe childEndedPipe;
struct sigaction previous;

void onChildEnded(int sig, siginfo_t* info, void* context)
{
    childEndedPipe.wake(1);
    // Whoever watched SIGCHLD before (QProcess, where the kernel has no
    // process descriptors) still sees every one.
    if (previous.sa_flags & SA_SIGINFO)
        previous.sa_sigaction(sig, info, context);
    else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN)
        previous.sa_handler(sig);
}

} // namespace

Subreaper::Subreaper(QObject* parent)
    : QObject(parent)
{
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        g_pLog->write(2, Log::Info, "Cannot adopt what children leave behind: %s", strerror(errno));
    if (!childEndedPipe.open("ended children"))
        return;
    notifier_ = childEndedPipe.watch(this);
    connect(notifier_, &QSocketNotifier::activated, this, &Subreaper::reap);

    sigset_t blocked;
    sigemptyset(&blocked);
    SignalPipe::handle(SIGCHLD, onChildEnded, SA_RESTART | SA_NOCLDSTOP, blocked, &previous);
    // Orphans that ended before the handler was there.
    reap();
}

Subreaper::~Subreaper()
{
    // Looked for again until two looks in a row find nothing (bounded): a
    // process that forks just before its kill lands leaves a child the
    // first look did not see.
    QDeadlineTimer deadline(kLastLookMs);
    QVector<QPair<pid_t, unsigned long long>> killed;
    for (int quietLooks = 0; quietLooks < 2 && !deadline.hasExpired();) {
        quietLooks = killDescendants(&killed) ? 0 : quietLooks + 1;
        if (quietLooks < 2)
            QThread::msleep(1);
    }
}

bool Subreaper::killDescendants(QVector<QPair<pid_t, unsigned long long>>* killed)
{
    if (!ProcessTree::mayHaveChildren(::getpid()))
        return false;
    bool found = false;
    const ProcessTree tree;
    for (const ProcessTree::Process& process : tree.descendants(::getpid())) {
        if (!process.alive())
            continue;
        found = true;
        // One line for each, however long its end takes.
        const QPair<pid_t, unsigned long long> id(process.pid, process.startTime);
        if (!killed->contains(id)) {
            killed->append(id);
            g_pLog->write(2, Log::Info, "Killed %s (%d), still running at exit", process.name.constData(), int(process.pid));
        }
        ::kill(process.pid, SIGKILL);
    }
    return found;
}

void Subreaper::reap()
{
    childEndedPipe.take();
    if (!ProcessTree::mayHaveChildren(::getpid()))
        return;
    // Only by id: a wait for any child would take the exit status of a
    // program from the QProcess that waits for it.
    const ProcessTree tree;
    for (const ProcessTree::Process& child : tree.children(::getpid())) {
        if (child.alive() || ChildProcess::isProgram(child.pid))
            continue;
        siginfo_t info;
        memset(&info, 0, sizeof info);
        ::waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOHANG);
    }
}
