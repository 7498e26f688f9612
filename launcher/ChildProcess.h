#ifndef CHILDPROCESS_H
#define CHILDPROCESS_H

#include <QProcess>

#include <sys/types.h>

// A program the launcher starts (an application, "suspend.sh", the property
// tool): it runs in a process group of its own with standard input from
// /dev/null, and whatever the launcher ends, it ends as that whole group, so
// a wrapper script's children go with it. Signals meant for the program
// alone still go to processId().
class ChildProcess : public QProcess
{
    Q_OBJECT
public:
    explicit ChildProcess(QObject* parent = nullptr);
    // What is left of the group is killed with the object.
    ~ChildProcess() override;

    // Whether any process of the last started group still runs (zombies
    // waiting to be reaped by someone else do not count).
    bool groupAlive() const;
    // SIGTERM to the group, up to graceMs for all of it to end, then SIGKILL
    // for what is left (logged). Blocks for at most graceMs and a moment to
    // reap the program. Returns whether the group ended within the grace.
    bool endGroup(int graceMs);
    // SIGKILL to the group; waits a moment to reap the program.
    void killGroup();
    // The program has ended by itself: what it left running in its group
    // (a wrapper's program started with "&") gets SIGTERM now and, when it
    // is still there graceMs later, SIGKILL. Does not block.
    void endRemains(int graceMs);

    // The environment a program gets: env with the variables the start
    // script changed for the launcher alone put back as the reader had them.
    // HEARTH_OUTER names them; HEARTH_OUTER_<name> holds the reader's value,
    // absent for one the reader had not set. Both are left out.
    static QProcessEnvironment readerEnvironment(QProcessEnvironment env);

    // Logs how the program ended: its exit code or the signal that ended it.
    void logExit() const;
    // Logs that the program was killed after it was given gaveMs.
    void logKilled(int gaveMs) const;

protected:
    void setupChildProcess() override;

private:
    static bool groupAlive(pid_t group);
    pid_t groupId() const;
    void signalGroup(int sig) const;

    pid_t group_ = 0;
};

#endif // CHILDPROCESS_H
