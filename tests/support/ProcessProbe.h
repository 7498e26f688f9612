#ifndef PROCESSPROBE_H
#define PROCESSPROBE_H

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// What /proc tells about processes: who is below whom, who is gone, and
// what one process holds (memory, descriptors, CPU time per thread).
class ProcessProbe
{
public:
    ProcessProbe() = delete;

    // Process ids that scripts wrote into a file, one per line.
    static QList<qint64> readPids(const QString& file);
    // Whether no process runs under this id any more (a zombie waiting for
    // someone else to reap it counts as gone).
    static bool processGone(qint64 pid);
    // Empty when every process is gone, else the ids still running.
    static QString stillRunning(const QList<qint64>& pids);
    // Whether no live process is left in the process group of this id.
    static bool groupGone(qint64 group);

    // Makes this process the parent of whatever loses its own (the launcher
    // killed, a daemon's double fork after the launcher has gone), so that
    // nothing the launcher started can leave this process's tree.
    static bool adoptOrphans();
    // The live processes below root, as "<pid> <name>", found through the
    // parent field of every process in /proc (zombies do not count).
    static QStringList liveDescendants(qint64 root);
    // SIGKILL to every live process below root: what a failed test left is
    // not blamed on the next.
    static void killLiveDescendants(qint64 root);
    // Ended processes whose parent has not reaped them yet.
    static QList<qint64> zombieChildren(qint64 parent);
    // The parent process of pid, 0 when there is none.
    static qint64 parentOf(qint64 pid);
    // Waits for a child of this process (one it adopted) to end: the signal
    // that ended it, 0 when it exited, -1 when it has not ended in time.
    static int waitForDeathSignal(qint64 pid, int timeoutMs);

    // Resident set size, its peak, and open descriptors of a running process.
    static qint64 residentKiB(qint64 pid);
    static qint64 peakResidentKiB(qint64 pid);
    // Lets the peak start again from the current resident size.
    static bool resetPeakResident(qint64 pid);
    static int openDescriptors(qint64 pid);
    // CPU time (user and system, in clock ticks) of each thread of a running
    // process so far, by "name/thread id"; idle means none of them grows.
    // Context switches alone would miss a thread that burns a core.
    static QMap<QString, qint64> threadTicks(qint64 pid);
    // The threads whose CPU time grew from before to now, with the growth
    // ("main/1234 +12"); empty while every thread slept.
    static QStringList busyThreadsSince(qint64 pid, const QMap<QString, qint64>& before);
    // Whether a thread of the process is running or waiting for a core
    // ("R"): on a loaded machine a thread with work to do may use no CPU
    // time for a long while, yet it is not idle.
    static bool anyThreadRunnable(qint64 pid);

private:
    static qint64 statusKiB(qint64 pid, const QByteArray& field);
    static QMap<QString, QList<QByteArray>> threadStats(qint64 pid);
};

#endif // PROCESSPROBE_H
