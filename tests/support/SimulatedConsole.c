/*
 * The simulated virtual console: linked into a test (or loaded with
 * LD_PRELOAD), it answers the console's mode and keyboard ioctls on the
 * file $SIMCONSOLE_DEVICE as the kernel's virtual terminal does, starting
 * in text mode with a Unicode keyboard (again for each new file), and
 * passes every other ioctl on.
 * Everything written to the file stays in it (the escape sequences the
 * console is sent).
 *
 * Each change is one line appended to $SIMCONSOLE_JOURNAL, written with
 * plain system calls so that it also records what a signal handler does:
 *
 *   mode graphics | mode text
 *   keyboard off | keyboard unicode | keyboard <n>
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/kd.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*IoctlFunction)(int, unsigned long, void*);

static int mode = KD_TEXT;
static int keyboard = K_UNICODE;
static dev_t consoleDevice;
static ino_t consoleInode;

static int isConsole(int fd)
{
    const char* device = getenv("SIMCONSOLE_DEVICE");
    struct stat a, b;
    if (!device || fstat(fd, &a) != 0 || stat(device, &b) != 0 || a.st_dev != b.st_dev
        || a.st_ino != b.st_ino)
        return 0;
    if (a.st_dev != consoleDevice || a.st_ino != consoleInode) {
        consoleDevice = a.st_dev;
        consoleInode = a.st_ino;
        mode = KD_TEXT;
        keyboard = K_UNICODE;
    }
    return 1;
}

static void journal(const char* what, const char* value)
{
    const char* path = getenv("SIMCONSOLE_JOURNAL");
    if (!path)
        return;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[64];
    size_t length = 0;
    for (const char* part = what; *part && length < sizeof line - 2; ++part)
        line[length++] = *part;
    line[length++] = ' ';
    for (const char* part = value; *part && length < sizeof line - 1; ++part)
        line[length++] = *part;
    line[length++] = '\n';
    if (write(fd, line, length) < 0) {
        /* The test sees the line missing. */
    }
    close(fd);
}

static const char* keyboardName(int value)
{
    static char number[16];
    switch (value) {
    case K_OFF: return "off";
    case K_UNICODE: return "unicode";
    default:
        number[0] = (char)('0' + (value / 10) % 10);
        number[1] = (char)('0' + value % 10);
        number[2] = '\0';
        return number;
    }
}

static int consoleIoctl(unsigned long request, void* data)
{
    switch (request) {
    case KDGETMODE:
        *(int*)data = mode;
        return 0;
    case KDSETMODE:
        if ((long)data != KD_TEXT && (long)data != KD_GRAPHICS) {
            errno = EINVAL;
            return -1;
        }
        mode = (int)(long)data;
        journal("mode", mode == KD_GRAPHICS ? "graphics" : "text");
        return 0;
    case KDGKBMODE:
        *(int*)data = keyboard;
        return 0;
    case KDSKBMODE:
        keyboard = (int)(long)data;
        journal("keyboard", keyboardName(keyboard));
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* data = va_arg(args, void*);
    va_end(args);
    if (((request >> 8) & 0xff) == 'K' && isConsole(fd))
        return consoleIoctl(request, data);
    static IoctlFunction next;
    if (!next)
        next = (IoctlFunction)dlsym(RTLD_NEXT, "ioctl");
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, request, data);
}
