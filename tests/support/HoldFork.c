/*
 * Loaded into the launcher with LD_PRELOAD by the process fault tests: holds
 * the launcher in the moment just after a fork, where a child of QProcess
 * still waits for its parent's go-ahead, so that a test can kill the
 * launcher right there. While the file $HOLD_FORK_FILE exists, a fork made
 * by the launcher itself writes the child's id into "$HOLD_FORK_FILE.pid"
 * and then waits in the parent until it is killed. Forks of the children
 * (before their exec) are left alone.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static pid_t launcher;

__attribute__((constructor)) static void noteLauncher(void)
{
    launcher = getpid();
}

static void writeChild(const char* flag, pid_t child)
{
    char path[4096];
    char line[32];
    snprintf(path, sizeof path, "%s.pid", flag);
    const int length = snprintf(line, sizeof line, "%d\n", (int)child);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, line, (size_t)length) != length)
        unlink(path);
    close(fd);
}

pid_t fork(void)
{
    static pid_t (*next)(void);
    if (!next)
        next = (pid_t (*)(void))dlsym(RTLD_NEXT, "fork");
    const pid_t self = getpid();
    const pid_t child = next();
    const char* flag = getenv("HOLD_FORK_FILE");
    if (child > 0 && self == launcher && flag && access(flag, F_OK) == 0) {
        writeChild(flag, child);
        for (;;)
            pause();
    }
    return child;
}
