#include "Subreaper.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "Log.h"
#include "ProcessTree.h"

namespace {

// The handler may only touch what is async-signal-safe: the write end of
// this pipe and the handler it replaced. They live outside the object for
// that reason.
int pipeFds[2] = { -1, -1 };
struct sigaction previous;

void onChildEnded(int sig, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    const unsigned char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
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
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pLog->write(2, Log::Info, "Cannot watch for ended children: %s", strerror(errno));
        return;
    }
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &Subreaper::reap);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onChildEnded;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, &previous);
    // Orphans that ended before the handler was there.
    reap();
}

Subreaper::~Subreaper()
{
    if (!ProcessTree::mayHaveChildren(::getpid()))
        return;
    const ProcessTree tree;
    for (const ProcessTree::Process& process : tree.descendants(::getpid())) {
        if (!process.alive())
            continue;
        g_pLog->write(2, Log::Info, "Killed %s (%d), still running at exit", process.name.constData(), int(process.pid));
        ::kill(process.pid, SIGKILL);
    }
}

void Subreaper::reap()
{
    unsigned char bytes[64];
    while (::read(pipeFds[0], bytes, sizeof bytes) > 0) {
    }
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
