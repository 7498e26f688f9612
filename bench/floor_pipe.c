/* The command pipe protocol with nothing around it: open the pipe, read its
 * first line, close it, act on the line. "flt" toggles the light's power file
 * (read it, write the other state), "exit" and "quit" end the loop; the number
 * of "flt" commands acted on is printed at the end.
 *   bench_floor_pipe FIFO BL_POWER_FILE
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Reads in the chunks a buffered line reader would use, up to the first
 * line feed or the writer's close; the rest of the opening is discarded. */
static size_t readFirstLine(int fd, char* line, size_t size)
{
    char chunk[16384];
    size_t used = 0;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const char* end = memchr(chunk, '\n', (size_t)n);
        const size_t take = end ? (size_t)(end - chunk) : (size_t)n;
        const size_t room = size - 1 - used;
        memcpy(line + used, chunk, take < room ? take : room);
        used += take < room ? take : room;
        if (end)
            break;
    }
    if (used > 0 && line[used - 1] == '\r')
        --used;
    line[used] = '\0';
    return used;
}

static int lightIsOn(const char* path)
{
    char value[16] = "";
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t n = read(fd, value, sizeof value - 1);
    close(fd);
    return n > 0 && value[0] == '0' && (n == 1 || value[1] == '\n');
}

static void lightSetOn(const char* path, int on)
{
    const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return;
    const char* value = on ? "0\n" : "4\n";
    if (write(fd, value, strlen(value)) < 0)
        perror("write");
    close(fd);
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s FIFO BL_POWER_FILE\n", argv[0]);
        return 2;
    }
    long acted = 0;
    char line[4096];
    for (;;) {
        const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            perror("open");
            return 1;
        }
        readFirstLine(fd, line, sizeof line);
        close(fd);
        if (strcmp(line, "flt") == 0) {
            lightSetOn(argv[2], !lightIsOn(argv[2]));
            ++acted;
        } else if (strcmp(line, "exit") == 0 || strcmp(line, "quit") == 0) {
            break;
        }
    }
    printf("%ld\n", acted);
    return 0;
}
