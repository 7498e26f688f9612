/*
 * Loaded into the launcher with LD_PRELOAD by the order tests: a kill() that
 * first notes where the program stood when it sent SIGUSR1 or SIGUSR2, then
 * sends it. One line per signal is appended to $RECORD_SIGNALS_FILE:
 *
 *     <USR1|USR2> <lines in $HEARTH_LOG at that moment> <other children>
 *
 * The log is written by the same thread before and after the call, so the
 * line count tells exactly which log lines came before the signal. "Other
 * children" counts the launcher's child processes besides the one signalled
 * (the suspend script, once started); a signal to a process group leaves out
 * the child that leads it.
 */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int countLines(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buffer[4096];
    int lines = 0;
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            lines += buffer[i] == '\n';
    }
    close(fd);
    return lines;
}

static int otherChildren(pid_t except)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return -1;
    const pid_t self = getpid();
    int count = 0;
    struct dirent* entry;
    while ((entry = readdir(proc)) != NULL) {
        if (!isdigit((unsigned char)entry->d_name[0]))
            continue;
        const pid_t pid = (pid_t)atoi(entry->d_name);
        if (pid == except)
            continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char stat[512];
        const ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0)
            continue;
        stat[n] = '\0';
        /* "pid (name) state ppid ...": the name may hold blanks and ")". */
        const char* end = strrchr(stat, ')');
        int ppid = 0;
        if (end && sscanf(end + 1, " %*c %d", &ppid) == 1 && ppid == self)
            ++count;
    }
    closedir(proc);
    return count;
}

int kill(pid_t pid, int sig)
{
    typedef int (*KillFunction)(pid_t, int);
    static KillFunction realKill = NULL;
    if (!realKill)
        realKill = (KillFunction)dlsym(RTLD_NEXT, "kill");

    const char* record = getenv("RECORD_SIGNALS_FILE");
    if (record && (sig == SIGUSR1 || sig == SIGUSR2)) {
        const char* log = getenv("HEARTH_LOG");
        char line[64];
        const int length = snprintf(line, sizeof line, "%s %d %d\n", sig == SIGUSR1 ? "USR1" : "USR2",
                                    log ? countLines(log) : -1, otherChildren(pid < 0 ? -pid : pid));
        const int fd = open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (write(fd, line, (size_t)length) < 0) {
                /* Nothing to do: the test then misses a record and fails. */
            }
            close(fd);
        }
    }
    return realKill ? realKill(pid, sig) : -1;
}
