/*
 * Copies the process table out of /proc once, when a ProcessTree is built, and answers questions
 * about parents, groups and descendants from that copy. The constructor passes each numeric
 * directory name to read(), which fetches one stat line and has parseStat() take it apart. The
 * copy does not follow later changes, so a caller that waits for processes to end builds a new
 * tree for each look. read() and mayHaveChildren() go to /proc directly and need no tree.
 */
#include "ProcessTree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt
// cmajflt utime stime cutime cstime priority nice threads itrealvalue
// starttime ...": the name may hold blanks and brackets, so the fields are
// counted from its last closing bracket.
bool parseStat(const char* stat, ProcessTree::Process* process)
{
    const char* open = strchr(stat, '(');
    // The last bracket, as the name may hold one: "42 (a) b) S 1 42" gives the name "a) b".
    const char* close = strrchr(stat, ')');
    if (!open || !close || close < open)
        return false;
    process->pid = pid_t(atoi(stat));
    process->name = QByteArray(open + 1, int(close - open - 1));
    int parent = 0;
    int group = 0;
    if (sscanf(close + 1, " %c %d %d", &process->state, &parent, &group) != 3)
        return false;
    process->parent = pid_t(parent);
    process->group = pid_t(group);
    // starttime is the 22nd field, the 20th after the name: 19 blanks
    // after the one in front of the state.
    const char* field = close + 1;
    // Each step moves to the next blank: the first lands before field 4 (the parent), the 19th
    // before field 22. A line that is too short ends the loop with null, and the start time
    // becomes 0.
    for (int i = 0; i < 19 && field; ++i)
        field = strchr(field + 1, ' ');
    process->startTime = field ? strtoull(field + 1, nullptr, 10) : 0;
    return process->pid > 0;
}

} // namespace

bool ProcessTree::read(pid_t pid, Process* process)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char stat[1024];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    // A process can end between the open and the read.
    if (n <= 0)
        return false;
    stat[n] = '\0';
    return parseStat(stat, process);
}

bool ProcessTree::mayHaveChildren(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", int(pid));
    DIR* tasks = ::opendir(path);
    // Unknown counts as yes: false is returned only when at least one list could be read and none
    // held a child.
    if (!tasks)
        return true;
    bool listed = false;
    bool found = false;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        char file[sizeof path + sizeof entry->d_name + 16];
        snprintf(file, sizeof file, "%s/%s/children", path, entry->d_name);
        const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        listed = true;
        char byte;
        // The kernel lists children per thread, so one byte in one thread's list settles it.
        found = ::read(fd, &byte, 1) > 0;
        ::close(fd);
        if (found)
            break;
    }
    ::closedir(tasks);
    return found || !listed;
}

ProcessTree::ProcessTree()
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        Process process;
        // A process that ended since readdir() named it is left out.
        if (read(pid_t(atoi(entry->d_name)), &process))
            processes_.append(process);
    }
    ::closedir(proc);
}

const ProcessTree::Process* ProcessTree::find(pid_t pid) const
{
    for (const Process& process : processes_) {
        if (process.pid == pid)
            return &process;
    }
    return nullptr;
}

bool ProcessTree::running(pid_t pid, unsigned long long startTime) const
{
    const Process* process = find(pid);
    // An id can be reused, so the start time must match too.
    return process && process->alive() && process->startTime == startTime;
}

bool ProcessTree::groupAlive(pid_t group) const
{
    for (const Process& process : processes_) {
        if (process.group == group && process.alive())
            return true;
    }
    return false;
}

QVector<ProcessTree::Process> ProcessTree::children(pid_t pid) const
{
    QVector<Process> found;
    for (const Process& process : processes_) {
        if (process.parent == pid)
            found.append(process);
    }
    return found;
}

QVector<ProcessTree::Process> ProcessTree::descendants(pid_t pid) const
{
    QVector<Process> found = children(pid);
    // The list grows while it is walked, so children of children are reached level by level; pid
    // itself is not included.
    for (int i = 0; i < found.size(); ++i)
        found += children(found.at(i).pid);
    return found;
}
