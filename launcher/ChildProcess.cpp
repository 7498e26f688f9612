#include "ChildProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "Log.h"

namespace {

// How often a grace wait looks whether the group has ended.
const int kPollMs = 20;
// Time to reap the program after SIGKILL; it cannot refuse to die.
const int kReapMs = 1000;

// Whether /proc/<name>/stat tells of a live (not zombie) process in group.
bool liveMemberOf(const char* name, pid_t group)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%s/stat", name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char stat[512];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    stat[n] = '\0';
    // "pid (comm) state ppid pgrp ...": the name may hold blanks and brackets.
    const char* afterName = strrchr(stat, ')');
    if (!afterName)
        return false;
    char state = 0;
    int parent = 0;
    int pgrp = 0;
    if (sscanf(afterName + 1, " %c %d %d", &state, &parent, &pgrp) != 3)
        return false;
    return pgrp == group && state != 'Z' && state != 'X';
}

} // namespace

ChildProcess::ChildProcess(QObject* parent)
    : QProcess(parent)
{
    // Nobody writes to a child's standard input: one that reads it must see
    // its end at once instead of waiting for ever.
    setStandardInputFile(QProcess::nullDevice());
    setProcessEnvironment(readerEnvironment(QProcessEnvironment::systemEnvironment()));
    // By the time it has started the program has made its own group (in
    // setupChildProcess(), before the exec), named by its id.
    connect(this, &QProcess::started, this, [this] { group_ = pid_t(processId()); });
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
        signalGroup(SIGKILL);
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
}

pid_t ChildProcess::groupId() const
{
    if (group_ > 0)
        return group_;
    // Started, but its started() has not been delivered yet.
    return state() == QProcess::Running ? pid_t(processId()) : 0;
}

bool ChildProcess::groupAlive() const
{
    return groupAlive(groupId());
}

bool ChildProcess::groupAlive(pid_t group)
{
    if (group <= 0)
        return false;
    if (::kill(-group, 0) != 0 && errno == ESRCH)
        return false;
    // kill() counts zombies too; an orphaned one waits for init, which may
    // be slow to reap it (or, in a container, never do).
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return true;
    bool alive = false;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        if (liveMemberOf(entry->d_name, group)) {
            alive = true;
            break;
        }
    }
    ::closedir(proc);
    return alive;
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


bool ChildProcess::endGroup(int graceMs)
{
    QDeadlineTimer deadline(graceMs);
    if (state() == QProcess::Starting)
        waitForStarted(int(deadline.remainingTime()));
    signalGroup(SIGTERM);
    while (groupAlive()) {
        if (deadline.hasExpired()) {
            logKilled(graceMs);
            killGroup();
            return false;
        }
        // Not waitForFinished(): once the program is reaped its output pipes
        // close, and the rest of its group, still storing its work, would
        // die of SIGPIPE on its next line of output.
        QThread::msleep(ulong(qBound(1, int(deadline.remainingTime()), kPollMs)));
    }
    group_ = 0;
    // The program is a zombie now (which counts as gone above), or reaped.
    if (state() != QProcess::NotRunning)
        waitForFinished(kReapMs);
    return true;
}

void ChildProcess::killGroup()
{
    signalGroup(SIGKILL);
    group_ = 0;
    if (state() != QProcess::NotRunning)
        waitForFinished(kReapMs);
}

void ChildProcess::endRemains(int graceMs)
{
    const pid_t group = groupId();
    if (!groupAlive(group))
        return;
    const QByteArray name = QFile::encodeName(program());
    g_pLog->write(2, Log::Info, "%s left processes running: ending them", name.constData());
    ::kill(-group, SIGTERM);
    // The group keeps its id while any member lives, so the id still names
    // these processes when the grace has passed, even if another program has
    // been started meanwhile.
    QTimer::singleShot(graceMs, this, [group, graceMs, name] {
        if (!groupAlive(group))
            return;
        g_pLog->write(2, Log::Info, "Killed what %s left after %d ms", name.constData(), graceMs);
        ::kill(-group, SIGKILL);
    });
}

void ChildProcess::logKilled(int gaveMs) const
{
    g_pLog->write(2, Log::Info, "Killed %s after %d ms", QFile::encodeName(program()).constData(), gaveMs);
}

void ChildProcess::logExit() const
{
    const QByteArray name = QFile::encodeName(program());
    // For a program ended by a signal the exit code holds the signal's number.
    if (exitStatus() == QProcess::CrashExit)
        g_pLog->write(2, Log::Info, "%s killed by signal %d", name.constData(), exitCode());
    else
        g_pLog->write(2, Log::Info, "%s exited with code %d", name.constData(), exitCode());
}
