#ifndef CHILDPROCESS_H
#define CHILDPROCESS_H

#include <QProcess>
#include <QVector>

#include <sys/types.h>

#include "ProcessTree.h"

// A program the launcher starts (an application, "suspend.sh", the property
// tool): it runs in a process group of its own with standard input from
// /dev/null, and whatever the launcher ends, it ends as that whole group, so
// a wrapper script's children go with it. What the program started outside
// its group (a process that made a group or a session of its own, also after
// its parent has gone: the launcher adopts those, see Subreaper) is ended
// with the group, one log line naming each. Signals meant for the program
// alone still go to processId(). Whatever appears outside the group once it
// has been asked to end is killed at once, and what is killed is looked for
// again until none is left (bounded): a process that re-spawns or changes its
// id does not escape. The program is killed when the launcher's GUI thread,
// which starts it, dies, from the fork on.
class ChildProcess : public QProcess
{
    Q_OBJECT
public:
    explicit ChildProcess(QObject* parent = nullptr);
    // What is left of the group is killed with the object.
    ~ChildProcess() override;

    // Whether any process of the last started group, or one the program
    // started outside it, still runs (zombies do not count).
    bool groupAlive() const;
    // SIGTERM to the group, up to graceMs for all of it to end, then SIGKILL
    // for what is left (logged). Blocks for at most graceMs and a moment to
    // reap the program. Returns whether the group ended within the grace.
    bool endGroup(int graceMs);
    // SIGKILL to the group; waits a moment to reap the program.
    void killGroup();
    // The program has ended by itself: what it left running in its group
    // (a wrapper's program started with "&") gets SIGTERM now and, when it
    // is still there graceMs later, SIGKILL. Does not block; remainsEnded()
    // tells when nothing is left (at once when nothing was).
    void endRemains(int graceMs);

    // The environment a program gets: env with the variables the start
    // script changed for the launcher alone put back as the reader had them.
    // HEARTH_OUTER names them; HEARTH_OUTER_<name> holds the reader's value,
    // absent for one the reader had not set. Both are left out.
    static QProcessEnvironment readerEnvironment(QProcessEnvironment env);

    // What the program writes to its standard output and error goes to the
    // log as it comes, each line it wrote as one log line (a carriage return
    // before the line feed dropped, empty lines left out). The connections
    // are context's: disconnecting context from this object ends them.
    void logOutput(const QObject* context);
    // Logs how the program ended: its exit code or the signal that ended it,
    // after a last line of output that had no line feed.
    void logExit();
    // Logs that the program was killed after it was given gaveMs.
    void logKilled(int gaveMs) const;

    // Whether pid is the running program of one of these objects: QProcess
    // reaps those itself.
    static bool isProgram(pid_t pid);

signals:
    void remainsEnded();

protected:
    void setupChildProcess() override;

private:
    struct Stray {
        pid_t pid;
        unsigned long long startTime;
        // Found after the program was asked to end.
        bool late;
    };

    // The longest line logged as one; a longer one is logged in pieces.
    static constexpr qint64 kLongestLine = 4096;
    // Logs each whole line that has come on the channel; toTheEnd: the rest
    // too.
    void logLines(ProcessChannel channel, bool toTheEnd);
    pid_t groupId() const;
    void signalGroup(int sig) const;
    // Live processes the program started that are not in its group.
    QVector<ProcessTree::Process> findStrays(const ProcessTree& tree) const;
    // Whether a process the launcher adopted came from this program: it is
    // in no other program's group, and this program is the last one started
    // before it.
    bool ownsAdopted(const ProcessTree::Process& orphan) const;
    // Adds the strays not in the list yet, with a log line for each that
    // left (not for what it started in turn).
    void noteStrays(const ProcessTree& tree, QVector<Stray>* strays) const;
    // Looks for strays again once the program has been asked to end: the
    // new ones are killed at once (each logged), unless a stray still in
    // its grace started them.
    void killLateStrays(const ProcessTree& tree, QVector<Stray>* strays) const;
    bool anyLeft(const ProcessTree& tree, pid_t group, const QVector<Stray>& strays) const;
    void killAll(pid_t group, QVector<Stray>* strays, bool lookAgain) const;
    void endedAll(quint64 generation);

    // The launcher itself, seen from the child before its exec.
    const pid_t launcher_;
    pid_t group_ = 0;
    // When the program started (clock ticks after boot), 0 once what it
    // started has been ended: it names the program that adopted orphans
    // belong to.
    unsigned long long started_ = 0;
    // Counts the starts, so that a late end of one run's remains leaves the
    // next run alone.
    quint64 generation_ = 0;
};

#endif // CHILDPROCESS_H
