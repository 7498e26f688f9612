/*
 * Answers questions about processes from snapshots of /proc, helped by kill(), waitid() and
 * prctl(). Questions about parents and groups go through readProcesses(), those about threads
 * through threadStats(), and those about memory through statusKiB(). Nothing is kept between
 * calls, so a process may start or end between two answers. CPU use is measured by taking
 * threadTicks() first and handing the result to busyThreadsSince() later.
 */
#include "ProcessProbe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

struct ProcStat {
    qint64 pid;
    qint64 parent;
    qint64 group;
    QByteArray state;
    QByteArray name;

    bool alive() const { return state != "Z" && state != "X"; }
};

// Every process of /proc/<pid>/stat: "pid (name) state ppid pgrp ...", where
// the name may hold blanks and brackets.
QList<ProcStat> readProcesses()
{
    QList<ProcStat> processes;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int open = text.indexOf('(');
        // The last bracket ends the name: "12 (a) b) S 1 12" gives the name "a) b", and the fields
        // after it start with state S, parent 1 and group 12.
        const int close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (open < 0 || close < open || fields.size() < 3)
            continue;
        processes.append({ text.left(open).trimmed().toLongLong(), fields.at(1).toLongLong(),
                           fields.at(2).toLongLong(), fields.at(0), text.mid(open + 1, close - open - 1) });
    }
    return processes;
}

} // namespace

QList<qint64> ProcessProbe::readPids(const QString& file)
{
    QList<qint64> pids;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return pids;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const qint64 id = line.trimmed().toLongLong();
        if (id > 0)
            pids << id;
    }
    return pids;
}

bool ProcessProbe::processGone(qint64 pid)
{
    // Signal 0 is not delivered, it only tests the id. A failure other than ESRCH, such as EPERM
    // for another user's process, means that the process exists.
    if (::kill(pid_t(pid), 0) != 0)
        return errno == ESRCH;
    QFile stat(QString("/proc/%1/stat").arg(pid));
    // The id was there a moment ago, so a stat file that cannot be opened is taken to mean that
    // the process has ended since.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int afterName = text.lastIndexOf(')');
    return afterName >= 0 && (text.mid(afterName, 4) == ") Z " || text.mid(afterName, 4) == ") X ");
}

bool ProcessProbe::groupGone(qint64 group)
{
    const QList<ProcStat> processes = readProcesses();
    return std::none_of(processes.cbegin(), processes.cend(), [group](const ProcStat& process) {
        return process.group == group && process.alive();
    });
}

bool ProcessProbe::adoptOrphans()
{
    // Orphaned descendants now go to this process instead of init, so it also has to reap them:
    // until waited for, as waitForDeathSignal() does, each one that ends stays a zombie.
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

QStringList ProcessProbe::liveDescendants(qint64 root)
{
    const QList<ProcStat> processes = readProcesses();
    QList<qint64> below { root };
    QStringList found;
    // The list grows while it is walked, which is why the loop goes by index and asks for the size
    // each time. With 11 below 10 and 12 below 11, root 10 makes it 10, then 10 11, then 10 11 12.
    // Root itself is not put into the result.
    for (int i = 0; i < below.size(); ++i) {
        for (const ProcStat& process : processes) {
            if (process.parent == below.at(i) && process.alive()) {
                below.append(process.pid);
                found << QString("%1 %2").arg(process.pid).arg(QString::fromLocal8Bit(process.name));
            }
        }
    }
    return found;
}

void ProcessProbe::killLiveDescendants(qint64 root)
{
    // Each entry is "<pid> <name>", and the name may hold blanks, so only the part before the
    // first blank is converted.
    for (const QString& process : liveDescendants(root))
        ::kill(pid_t(process.section(' ', 0, 0).toLongLong()), SIGKILL);
}

QList<qint64> ProcessProbe::zombieChildren(qint64 parent)
{
    QList<qint64> zombies;
    for (const ProcStat& process : readProcesses()) {
        if (process.parent == parent && !process.alive())
            zombies << process.pid;
    }
    return zombies;
}

qint64 ProcessProbe::parentOf(qint64 pid)
{
    for (const ProcStat& process : readProcesses()) {
        if (process.pid == pid)
            return process.parent;
    }
    // Process 1 gives 0 as well, as that is what its parent field holds.
    return 0;
}

int ProcessProbe::waitForDeathSignal(qint64 pid, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The child is looked at once even when the timeout is 0.
    do {
        siginfo_t info;
        // With WNOHANG waitid() also succeeds while the child still runs; si_pid is then 0, which
        // tells that case from an ended child.
        memset(&info, 0, sizeof info);
        // This fails at once, without using up the timeout, when pid is no child of this process
        // or has already been reaped.
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG) != 0)
            return -1;
        // The successful wait has reaped the child, so a second call for the same pid returns -1.
        // Any exit code gives 0; a child ended by SIGKILL gives 9.
        if (info.si_pid == pid_t(pid))
            return info.si_code == CLD_EXITED ? 0 : info.si_status;
        QThread::msleep(10);
    } while (timer.elapsed() < timeoutMs);
    return -1;
}

qint64 ProcessProbe::statusKiB(qint64 pid, const QByteArray& field)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

qint64 ProcessProbe::residentKiB(qint64 pid)
{
    return statusKiB(pid, "VmRSS:");
}

qint64 ProcessProbe::peakResidentKiB(qint64 pid)
{
    return statusKiB(pid, "VmHWM:");
}

bool ProcessProbe::resetPeakResident(qint64 pid)
{
    QFile f(QString("/proc/%1/clear_refs").arg(pid));
    // Writing 5 sets VmHWM, the value peakResidentKiB() reads, back to the present size.
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

int ProcessProbe::openDescriptors(qint64 pid)
{
    // QDir::System is needed because descriptors of sockets and pipes appear as links to no
    // existing file, which would otherwise not be listed. A directory that cannot be read counts
    // as 0.
    return QDir(QString("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

// Each live thread's /proc stat fields after its name, by "name/thread id":
// the state is the first of them, utime and stime the 12th and 13th.
QMap<QString, QList<QByteArray>> ProcessProbe::threadStats(qint64 pid)
{
    QMap<QString, QList<QByteArray>> stats;
    const QString tasks = QString("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + "/" + tid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;   // the thread has ended
        // "tid (name) state ppid ...": the name may hold blanks and brackets.
        const QByteArray text = stat.readAll();
        const int open = text.indexOf('('), close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        // threadTicks() reads fields 11 and 12 without checking, so shorter entries must not get
        // into the map.
        if (open < 0 || close < open || fields.size() < 13)
            continue;
        // The thread id in the key keeps threads of the same name apart.
        stats.insert(QString::fromLocal8Bit(text.mid(open + 1, close - open - 1)) + "/" + tid, fields);
    }
    return stats;
}

bool ProcessProbe::anyThreadRunnable(qint64 pid)
{
    for (const QList<QByteArray>& fields : threadStats(pid))
        if (fields.at(0) == "R")
            return true;
    return false;
}

QMap<QString, qint64> ProcessProbe::threadTicks(qint64 pid)
{
    QMap<QString, qint64> ticks;
    const QMap<QString, QList<QByteArray>> stats = threadStats(pid);
    for (auto it = stats.cbegin(); it != stats.cend(); ++it)
        ticks.insert(it.key(), it.value().at(11).toLongLong() + it.value().at(12).toLongLong());
    return ticks;
}

QStringList ProcessProbe::busyThreadsSince(qint64 pid, const QMap<QString, qint64>& before)
{
    QStringList busy;
    const QMap<QString, qint64> now = threadTicks(pid);
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        // A thread that was not there before counts from 0, so a new one shows up with all its
        // time; one that has ended since is not in the new map and is not reported. 40 ticks
        // before and 52 now give "+12".
        const qint64 grown = it.value() - before.value(it.key(), 0);
        if (grown > 0)
            busy << QString("%1 +%2").arg(it.key()).arg(grown);
    }
    return busy;
}

QString ProcessProbe::stillRunning(const QList<qint64>& pids)
{
    QStringList running;
    for (qint64 pid : pids)
        if (!processGone(pid))
            running << QString::number(pid);
    return running.join(' ');
}
