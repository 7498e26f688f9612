#ifndef PROCESSTREE_H
#define PROCESSTREE_H

#include <QByteArray>
#include <QVector>

#include <sys/types.h>

// The processes of the system as /proc shows them at one moment: who is
// whose parent, in which process group, since when. Zombies are listed but
// count as gone.
class ProcessTree
{
public:
    struct Process {
        pid_t pid = 0;
        pid_t parent = 0;
        pid_t group = 0;
        char state = 0;
        // Clock ticks after boot: with the id it names one process, whatever
        // reuses the id after it.
        unsigned long long startTime = 0;
        QByteArray name;

        bool alive() const { return state != 'Z' && state != 'X'; }
    };

    // Reads /proc now.
    ProcessTree();

    // The process of this id, or null.
    const Process* find(pid_t pid) const;
    // Whether the process that started at startTime under this id still runs.
    bool running(pid_t pid, unsigned long long startTime) const;
    // Whether any live process is in this process group.
    bool groupAlive(pid_t group) const;
    QVector<Process> children(pid_t pid) const;
    // Children, their children and so on, parents before their children.
    QVector<Process> descendants(pid_t pid) const;

    // /proc/<pid>/stat of one process, read alone.
    static bool read(pid_t pid, Process* process);
    // Whether pid may have children, from the few small files that list a
    // process's children by thread: a walk of the whole of /proc is then
    // only made when there is something to find. True when the kernel keeps
    // no such list.
    static bool mayHaveChildren(pid_t pid);

private:
    QVector<Process> processes_;
};

#endif // PROCESSTREE_H
