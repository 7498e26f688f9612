#include "ChildProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMetaMethod>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "Log.h"

namespace {

// How often a grace wait looks whether the group has ended.
const int kPollMs = 20;
// Looks in a row, kPollMs apart, that must find nothing for the program's
// processes to count as gone: /proc is not read at one instant, and a
// process on its way to a fresh copy of itself (forks in a row, each parent
// gone at once) can be missed by a look, more so on a loaded system.
const int kQuietLooks = 3;
// Time to reap the program after SIGKILL; it cannot refuse to die. Also
// the bound on looking again for what the killed processes started while
// they were being killed.
const int kReapMs = 1000;

// The launcher's own id, taken just before each fork of the process (on
// whichever thread forks) and seen by the child as a copy.
pid_t forkingProcess = 0;
// The launcher and its GUI thread, which starts every program.
pid_t launcherProcess = 0;
pthread_t launcherThread;

void beforeFork()
{
    forkingProcess = ::getpid();
}

// Runs in every child the launcher's GUI thread forks, inside fork() itself:
// before QProcess's child waits for its parent's go-ahead (a launcher killed
// in that wait would leave a copy of itself blocked for good) and long
// before setupChildProcess(). What a child forks in turn is left alone.
void inForkedChild()
{
    if (forkingProcess != launcherProcess || !pthread_equal(pthread_self(), launcherThread))
        return;
    // A launcher killed outright must not leave its application on the
    // screen reading the keys. The signal comes when the forking thread
    // ends: the GUI thread, which lives as long as the launcher.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Dead before the line above: no death signal would come any more.
    if (::getppid() != launcherProcess)
        ::raise(SIGKILL);
}

void setDeathSignalAtFork()
{
    if (launcherProcess != 0)
        return;
    launcherProcess = ::getpid();
    launcherThread = pthread_self();
    ::pthread_atfork(beforeFork, nullptr, inForkedChild);
}

// Every object of the class, so that the reaper leaves the programs that
// QProcess reaps alone and an adopted orphan can be given to the program it
// came from. Used on the GUI thread only, where all of them are made.
QVector<const ChildProcess*>& everyChildProcess()
{
    static QVector<const ChildProcess*> objects;
    return objects;
}

} // namespace

ChildProcess::ChildProcess(QObject* parent)
    : QProcess(parent)
    , launcher_(::getpid())
{
    everyChildProcess().append(this);
    setDeathSignalAtFork();
    // Nobody writes to a child's standard input: one that reads it must see
    // its end at once instead of waiting for ever.
    setStandardInputFile(QProcess::nullDevice());
    setProcessEnvironment(readerEnvironment(QProcessEnvironment::systemEnvironment()));
    // By the time it has started the program has made its own group (in
    // setupChildProcess(), before the exec), named by its id.
    connect(this, &QProcess::started, this, [this] {
        group_ = pid_t(processId());
        ProcessTree::Process program;
        started_ = ProcessTree::read(group_, &program) ? program.startTime : 1;
        ++generation_;
    });
}

QProcessEnvironment ChildProcess::readerEnvironment(QProcessEnvironment env)
{
    static const QString list = QStringLiteral("HEARTH_OUTER");
    const QStringList names = env.value(list).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        const QString saved = list + QLatin1Char('_') + name;
        if (env.contains(saved))
            env.insert(name, env.value(saved));
        else
            env.remove(name);
        env.remove(saved);
    }
    env.remove(list);
    return env;
}

ChildProcess::~ChildProcess()
{
    if (groupAlive())
        killGroup();
    everyChildProcess().removeOne(this);
}

void ChildProcess::setupChildProcess()
{
    // Runs in the child between fork and exec: async-signal-safe calls only.
    ::setpgid(0, 0);
    // The launcher ignores SIGPIPE; an ignored signal would stay ignored
    // across the exec.
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    // Nor may the program inherit what the launcher holds back (termination
    // signals once its exit has begun).
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The death signal was set in the fork itself (inForkedChild()).
}

bool ChildProcess::isProgram(pid_t pid)
{
    for (const ChildProcess* object : everyChildProcess()) {
        if (object->state() != QProcess::NotRunning && pid_t(object->processId()) == pid)
            return true;
    }
    return false;
}

pid_t ChildProcess::groupId() const
{
    if (group_ > 0)
        return group_;
    // Started, but its started() has not been delivered yet.
    return state() == QProcess::Running ? pid_t(processId()) : 0;
}

bool ChildProcess::ownsAdopted(const ProcessTree::Process& orphan) const
{
    const ChildProcess* owner = nullptr;
    for (const ChildProcess* object : everyChildProcess()) {
        if (object->started_ == 0)
            continue;
        // Left in another program's group: that group's end takes it.
        if (object != this && orphan.group == object->groupId())
            return false;
        // A process starts after the program it came from.
        if (object->started_ > orphan.startTime)
            continue;
        if (!owner || object->started_ > owner->started_ || (object->started_ == owner->started_ && object == this))
            owner = object;
    }
    // From a program already ended: the one ending now takes it.
    return !owner || owner == this;
}

QVector<ProcessTree::Process> ChildProcess::findStrays(const ProcessTree& tree) const
{
    QVector<ProcessTree::Process> found;
    const pid_t group = groupId();
    if (started_ == 0 || group <= 0)
        return found;
    const auto outside = [&found, group](const QVector<ProcessTree::Process>& processes) {
        for (const ProcessTree::Process& process : processes) {
            if (process.alive() && process.group != group)
                found.append(process);
        }
    };
    if (state() != QProcess::NotRunning && processId() > 0)
        outside(tree.descendants(pid_t(processId())));
    // What outlived its parent is the launcher's own child now.
    for (const ProcessTree::Process& orphan : tree.children(launcher_)) {
        if (!orphan.alive() || isProgram(orphan.pid) || !ownsAdopted(orphan))
            continue;
        outside({ orphan });
        outside(tree.descendants(orphan.pid));
    }
    return found;
}

void ChildProcess::noteStrays(const ProcessTree& tree, QVector<Stray>* strays) const
{
    const QVector<ProcessTree::Process> found = findStrays(tree);
    const QByteArray name = QFile::encodeName(program());
    for (const ProcessTree::Process& process : found) {
        const bool known = std::any_of(strays->cbegin(), strays->cend(), [&process](const Stray& stray) {
            return stray.pid == process.pid && stray.startTime == process.startTime;
        });
        if (known)
            continue;
        strays->append({ process.pid, process.startTime, false });
        // One line for each that left; what it started goes with it unnamed.
        const bool withParent = std::any_of(found.cbegin(), found.cend(), [&process](const ProcessTree::Process& other) {
            return other.pid == process.parent;
        });
        if (!withParent)
            g_pLog->write(2, Log::Info, "Ending %s (%d), which %s started outside its process group",
                          process.name.constData(), int(process.pid), name.constData());
    }
}

void ChildProcess::killLateStrays(const ProcessTree& tree, QVector<Stray>* strays) const
{
    // Asked to end, a program has no cause to start another outside its
    // group: one that answers SIGTERM with a fresh copy of itself, or
    // changes its id by forking, is not given a grace of its own. What a
    // stray in its grace starts (a shell's next command) goes with it, and
    // is killed once it is left alone.
    const int known = strays->size();
    noteStrays(tree, strays);
    for (int i = known; i < strays->size(); ++i)
        (*strays)[i].late = true;
    const auto inGrace = [&tree, strays](pid_t pid) {
        const ProcessTree::Process* process = tree.find(pid);
        return process && process->alive()
            && std::any_of(strays->cbegin(), strays->cend(), [process](const Stray& stray) {
                   return !stray.late && stray.pid == process->pid && stray.startTime == process->startTime;
               });
    };
    for (const Stray& stray : qAsConst(*strays)) {
        const ProcessTree::Process* process = tree.find(stray.pid);
        if (stray.late && tree.running(stray.pid, stray.startTime) && !inGrace(process->parent))
            ::kill(stray.pid, SIGKILL);
    }
}

bool ChildProcess::groupAlive() const
{
    const pid_t group = groupId();
    if (group <= 0)
        return false;
    const ProcessTree tree;
    return tree.groupAlive(group) || !findStrays(tree).isEmpty();
}

bool ChildProcess::anyLeft(const ProcessTree& tree, pid_t group, const QVector<Stray>& strays) const
{
    if (group > 0 && tree.groupAlive(group))
        return true;
    return std::any_of(strays.cbegin(), strays.cend(), [&tree](const Stray& stray) {
        return tree.running(stray.pid, stray.startTime);
    });
}

void ChildProcess::signalGroup(int sig) const
{
    // A group id of 0 or below would address the launcher's own group.
    const pid_t group = groupId();
    if (group <= 0)
        return;
    // Before its exec the program may not have made its group yet.
    if (::kill(-group, sig) != 0 && errno == ESRCH && state() != QProcess::NotRunning && processId() > 0)
        ::kill(pid_t(processId()), sig);
}

void ChildProcess::killAll(pid_t group, QVector<Stray>* strays, bool lookAgain) const
{
    // What the killed processes start while the kill is on its way (a fork
    // just before the signal lands) is looked for again, until a look finds
    // nothing alive, for a bounded time.
    QDeadlineTimer deadline(kReapMs);
    int quietLooks = 0;
    forever {
        const ProcessTree tree;
        // What was started during the grace, unless another program has
        // been started meanwhile, whose strays these would be.
        if (lookAgain)
            noteStrays(tree, strays);
        bool left = group > 0 && tree.groupAlive(group);
        if (left)
            ::kill(-group, SIGKILL);
        for (const Stray& stray : qAsConst(*strays)) {
            if (tree.running(stray.pid, stray.startTime)) {
                ::kill(stray.pid, SIGKILL);
                left = true;
            }
        }
        quietLooks = left ? 0 : quietLooks + 1;
        // kQuietLooks quiet looks in a row, as in endGroup().
        if (quietLooks == kQuietLooks || !lookAgain || deadline.hasExpired())
            return;
        QThread::msleep(ulong(left ? 1 : kPollMs));
    }
}

void ChildProcess::endedAll(quint64 generation)
{
    // A program started meanwhile keeps its own record.
    if (generation != generation_)
        return;
    group_ = 0;
    started_ = 0;
}

bool ChildProcess::endGroup(int graceMs)
{
    QDeadlineTimer deadline(graceMs);
    if (state() == QProcess::Starting)
        waitForStarted(int(deadline.remainingTime()));
    QVector<Stray> strays;
    noteStrays(ProcessTree(), &strays);
    signalGroup(SIGTERM);
    for (const Stray& stray : qAsConst(strays))
        ::kill(stray.pid, SIGTERM);
    const pid_t group = groupId();
    // Gone is what kQuietLooks looks in a row find.
    int quietLooks = 0;
    forever {
        const ProcessTree tree;
        killLateStrays(tree, &strays);
        quietLooks = anyLeft(tree, group, strays) ? 0 : quietLooks + 1;
        if (quietLooks == kQuietLooks)
            break;
        if (quietLooks == 0 && deadline.hasExpired()) {
            logKilled(graceMs);
            killAll(group, &strays, true);
            endedAll(generation_);
            if (state() != QProcess::NotRunning)
                waitForFinished(kReapMs);
            return false;
        }
        // Not waitForFinished(): once the program is reaped its output pipes
        // close, and the rest of its group, still storing its work, would
        // die of SIGPIPE on its next line of output.
        QThread::msleep(ulong(quietLooks > 0 ? kPollMs : qBound(1, int(deadline.remainingTime()), kPollMs)));
    }
    endedAll(generation_);
    // The program is a zombie now (which counts as gone above), or reaped.
    if (state() != QProcess::NotRunning)
        waitForFinished(kReapMs);
    return true;
}

void ChildProcess::killGroup()
{
    QVector<Stray> strays;
    killAll(groupId(), &strays, true);
    // Before its exec the program may not have made its group yet.
    signalGroup(SIGKILL);
    endedAll(generation_);
    if (state() != QProcess::NotRunning)
        waitForFinished(kReapMs);
}

void ChildProcess::endRemains(int graceMs)
{
    const pid_t group = groupId();
    const quint64 generation = generation_;
    QVector<Stray> strays;
    const ProcessTree tree;
    noteStrays(tree, &strays);
    const bool groupLeft = group > 0 && tree.groupAlive(group);
    if (!groupLeft && strays.isEmpty()) {
        endedAll(generation);
        emit remainsEnded();
        return;
    }
    const QByteArray name = QFile::encodeName(program());
    if (groupLeft) {
        g_pLog->write(2, Log::Info, "%s left processes running: ending them", name.constData());
        ::kill(-group, SIGTERM);
    }
    for (const Stray& stray : qAsConst(strays))
        ::kill(stray.pid, SIGTERM);
    // The group keeps its id while any member lives, so the id still names
    // these processes when the grace has passed, even if another program has
    // been started meanwhile.
    auto* poll = new QTimer(this);
    QDeadlineTimer deadline(graceMs);
    bool killed = false;
    connect(poll, &QTimer::timeout, this,
            [this, poll, deadline, killed, quietLooks = 0, group, strays, generation, graceMs, name]() mutable {
        const ProcessTree tree;
        // A program started meanwhile would own what appears now.
        if (generation == generation_)
            killLateStrays(tree, &strays);
        // kQuietLooks quiet looks in a row, as in endGroup().
        quietLooks = anyLeft(tree, group, strays) ? 0 : quietLooks + 1;
        if (quietLooks > 0 && quietLooks < kQuietLooks)
            return;
        if (quietLooks == 0) {
            if (!deadline.hasExpired())
                return;
            // Gone is what remainsEnded() tells, so SIGKILL is seen through
            // too (bounded: a process stuck in the kernel may take long).
            if (!killed) {
                g_pLog->write(2, Log::Info, "Killed what %s left after %d ms", name.constData(), graceMs);
                killAll(group, &strays, generation == generation_);
                killed = true;
                deadline.setRemainingTime(kReapMs);
                return;
            }
        }
        poll->stop();
        poll->deleteLater();
        endedAll(generation);
        emit remainsEnded();
    });
    poll->start(kPollMs);
}

void ChildProcess::logOutput(const QObject* context)
{
    connect(this, &QProcess::readyReadStandardError, context, [this] { logLines(StandardError, false); });
    connect(this, &QProcess::readyReadStandardOutput, context, [this] { logLines(StandardOutput, false); });
}

void ChildProcess::logLines(ProcessChannel channel, bool toTheEnd)
{
    const ProcessChannel current = readChannel();
    setReadChannel(channel);
    // A line that goes on and on is not held back for good: it is logged in
    // pieces of the longest length.
    while (canReadLine() || bytesAvailable() >= kLongestLine || (toTheEnd && bytesAvailable() > 0)) {
        // (At most one byte less than it is given.)
        QByteArray line = readLine(kLongestLine + 1);
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        // The child's bytes are an argument, never the format.
        if (!line.isEmpty())
            g_pLog->write(2, Log::Info, "process >> %s", line.constData());
    }
    setReadChannel(current);
}

void ChildProcess::logKilled(int gaveMs) const
{
    g_pLog->write(2, Log::Info, "Killed %s after %d ms", QFile::encodeName(program()).constData(), gaveMs);
}

void ChildProcess::logExit()
{
    // A last line without its line feed belongs before the end, when the
    // output is logged still.
    if (isSignalConnected(QMetaMethod::fromSignal(&QProcess::readyReadStandardOutput))) {
        logLines(StandardOutput, true);
        logLines(StandardError, true);
    }
    const QByteArray name = QFile::encodeName(program());
    // For a program ended by a signal the exit code holds the signal's number.
    if (exitStatus() == QProcess::CrashExit)
        g_pLog->write(2, Log::Info, "%s killed by signal %d", name.constData(), exitCode());
    else
        g_pLog->write(2, Log::Info, "%s exited with code %d", name.constData(), exitCode());
}
