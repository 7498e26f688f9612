/* The writer side of the command pipe figures, kept in C so that the
 * measuring costs next to nothing beside what it measures.
 *
 *   bench_pipe_client latency FIFO BL_POWER_FILE COUNT
 *     COUNT times: write "flt" in one opening and wait until the light's power
 *     file shows the other state; prints each wait in nanoseconds, or "lost"
 *     for a command that changed nothing within a second (the protocol loses
 *     a command whose writer opens just as the reader closes).
 *   bench_pipe_client burst FIFO BL_POWER_FILE COUNT
 *     writes COUNT "flt" commands back to back, one per opening, then waits
 *     until the power file has been quiet for half a second; prints the time
 *     from the first opening to the file's last change in nanoseconds.
 *   bench_pipe_client pairs FIFO BL_POWER_FILE COUNT
 *     COUNT times: two "flt" commands, each in an opening of its own, one
 *     right after the other (as two commands of a shell script), then waits
 *     until the power file has been quiet for 200 ms; prints the time taken
 *     in nanoseconds. The reader's own count tells how many were acted on.
 *
 * Changes are seen through inotify on the file's directory, so that both an
 * in-place write and a rename over the file are caught.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

static long long nowNs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* -1 while the file is empty or unreadable (a writer between truncate and
 * write), else 1 for on ("0") and 0 for any other state. */
static int lightState(const char* path)
{
    char value[16] = "";
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = read(fd, value, sizeof value - 1);
    close(fd);
    if (n <= 0 || value[0] == '\n')
        return -1;
    return value[0] == '0' && (n == 1 || value[1] == '\n');
}

static int writeCommand(const char* fifo, const char* command)
{
    int fd;
    while ((fd = open(fifo, O_WRONLY | O_CLOEXEC)) < 0)
        if (errno != EINTR)
            return -1;
    /* A reader that has already taken its line may close first: EPIPE is
     * part of the protocol, not an error of the writer. */
    if (write(fd, command, strlen(command)) < 0 && errno != EPIPE) {
        close(fd);
        return -1;
    }
    close(fd);
    return 0;
}

static int watchDirectoryOf(const char* file)
{
    char dir[PATH_MAX];
    snprintf(dir, sizeof dir, "%s", file);
    char* slash = strrchr(dir, '/');
    if (slash)
        *slash = '\0';
    else
        snprintf(dir, sizeof dir, ".");
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, dir, IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) {
        perror("inotify");
        exit(1);
    }
    return fd;
}

/* Waits up to timeoutMs for any change below the watched directory; true
 * when one came. */
static int waitForChange(int inotifyFd, int timeoutMs)
{
    struct pollfd p = { inotifyFd, POLLIN, 0 };
    const int ready = poll(&p, 1, timeoutMs);
    if (ready <= 0)
        return 0;
    char events[4096];
    while (read(inotifyFd, events, sizeof events) > 0) {
    }
    return 1;
}

static int latency(const char* fifo, const char* light, long count)
{
    const int watch = watchDirectoryOf(light);
    for (long i = 0; i < count; ++i) {
        const int before = lightState(light);
        waitForChange(watch, 0); /* drop events of the last command */
        const long long start = nowNs();
        if (writeCommand(fifo, "flt\n") < 0) {
            perror("write command");
            return 1;
        }
        int state = lightState(light);
        int lost = 0;
        while (!lost && (state == -1 || state == before)) {
            lost = !waitForChange(watch, 1000);
            state = lightState(light);
        }
        if (lost)
            printf("lost\n");
        else
            printf("%lld\n", nowNs() - start);
    }
    return 0;
}

static int burst(const char* fifo, const char* light, long count)
{
    const int watch = watchDirectoryOf(light);
    const long long start = nowNs();
    long long lastChange = start;
    for (long i = 0; i < count; ++i) {
        if (writeCommand(fifo, "flt\n") < 0) {
            perror("write command");
            return 1;
        }
        if (waitForChange(watch, 0))
            lastChange = nowNs();
    }
    while (waitForChange(watch, 500))
        lastChange = nowNs();
    printf("%lld\n", lastChange - start);
    return 0;
}

static int pairs(const char* fifo, const char* light, long count)
{
    const int watch = watchDirectoryOf(light);
    const long long start = nowNs();
    for (long i = 0; i < count; ++i) {
        if (writeCommand(fifo, "flt\n") < 0 || writeCommand(fifo, "flt\n") < 0) {
            perror("write command");
            return 1;
        }
        while (waitForChange(watch, 200)) {
        }
    }
    printf("%lld\n", nowNs() - start);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s latency|burst|pairs FIFO BL_POWER_FILE COUNT\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const long count = strtol(argv[4], NULL, 10);
    if (strcmp(argv[1], "latency") == 0)
        return latency(argv[2], argv[3], count);
    if (strcmp(argv[1], "burst") == 0)
        return burst(argv[2], argv[3], count);
    if (strcmp(argv[1], "pairs") == 0)
        return pairs(argv[2], argv[3], count);
    fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
