/*
 * Loaded into the launcher by process tests (LD_PRELOAD): makes the named
 * pipes of a simulated device's input devices answer the evdev questions a
 * real input device answers, so that the program's own ioctl() calls are
 * what the tests exercise.
 *
 * A descriptor is answered for when it is a named pipe at
 * PREFIX/dev/input/NAME and PREFIX/sys/class/input/NAME/device/capabilities
 * exists (SimulatedDevice::addInputDevice lays both out). Then:
 *   EVIOCGVERSION   the evdev protocol version;
 *   EVIOCGBIT(0)    the event types that have capabilities;
 *   EVIOCGBIT(t)    the bitmap in capabilities/{key,sw,abs,rel} for
 *                   EV_KEY, EV_SW, EV_ABS, EV_REL (the kernel's text form);
 *   EVIOCGSW        the bitmap in the simulation's own file "switch_state"
 *                   beside it (SimulatedDevice::setSwitch), none set if it
 *                   is missing.
 * Every other descriptor and request goes to the C library's ioctl().
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/input.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define BITS_PER_LONG (8 * sizeof(unsigned long))
/* Room for a device folder, and for a file below it. */
#define FOLDER_MAX 4000
#define FILE_MAX (FOLDER_MAX + 64)

typedef int (*ioctl_fn)(int, unsigned long, ...);

/* The sysfs folder of the simulated device behind fd, or 0. */
static int device_folder(int fd, char folder[FOLDER_MAX])
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    char* input = strstr(path, "/dev/input/");
    if (!input || strchr(input + strlen("/dev/input/"), '/'))
        return 0;
    *input = '\0';
    const int written = snprintf(folder, FOLDER_MAX, "%s/sys/class/input/%s/device", path, input + strlen("/dev/input/"));
    if (written < 0 || written >= FOLDER_MAX)
        return 0;
    char capabilities[FILE_MAX];
    snprintf(capabilities, sizeof capabilities, "%s/capabilities", folder);
    return access(capabilities, F_OK) == 0;
}

/* Reads a bitmap in the kernel's text form (hexadecimal words of a C long,
 * most significant first) into bits (words longs, zeroed first); returns
 * whether any bit is set. */
static int read_bitmap(const char* file, unsigned long* bits, size_t words)
{
    memset(bits, 0, words * sizeof *bits);
    FILE* f = fopen(file, "re");
    if (!f)
        return 0;
    char text[4096];
    const size_t length = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[length] = '\0';
    unsigned long found[64];
    size_t count = 0;
    for (char* word = strtok(text, " \n"); word && count < 64; word = strtok(NULL, " \n"))
        found[count++] = strtoul(word, NULL, 16);
    int any = 0;
    for (size_t i = 0; i < count && i < words; ++i) {
        bits[i] = found[count - 1 - i];
        any |= bits[i] != 0;
    }
    return any;
}

/* Copies a bitmap into the caller's buffer of len bytes; returns the bytes
 * written, as the kernel does. */
static int answer_bits(const char* folder, const char* name, void* out, size_t len)
{
    char file[FILE_MAX];
    unsigned long bits[(KEY_MAX + 1) / BITS_PER_LONG + 1];
    snprintf(file, sizeof file, "%s/%s", folder, name);
    read_bitmap(file, bits, sizeof bits / sizeof *bits);
    if (len > sizeof bits)
        len = sizeof bits;
    memcpy(out, bits, len);
    return (int)len;
}

static int answer_types(const char* folder, void* out, size_t len)
{
    static const struct { int type; const char* name; } types[] = {
        { EV_KEY, "capabilities/key" }, { EV_SW, "capabilities/sw" },
        { EV_ABS, "capabilities/abs" }, { EV_REL, "capabilities/rel" },
    };
    unsigned long present = 1UL << EV_SYN;
    for (size_t i = 0; i < sizeof types / sizeof *types; ++i) {
        char file[FILE_MAX];
        unsigned long bits[(KEY_MAX + 1) / BITS_PER_LONG + 1];
        snprintf(file, sizeof file, "%s/%s", folder, types[i].name);
        if (read_bitmap(file, bits, sizeof bits / sizeof *bits))
            present |= 1UL << types[i].type;
    }
    if (len > sizeof present)
        len = sizeof present;
    memcpy(out, &present, len);
    return (int)len;
}

static int answer(int fd, unsigned long request, void* arg, int* result)
{
    char folder[FOLDER_MAX];
    if (_IOC_TYPE(request) != 'E' || !device_folder(fd, folder))
        return 0;
    const unsigned nr = _IOC_NR(request);
    const size_t len = _IOC_SIZE(request);
    if (request == EVIOCGVERSION) {
        *(int*)arg = EV_VERSION;
        *result = 0;
    } else if (nr == _IOC_NR(EVIOCGSW(0)) && _IOC_DIR(request) == _IOC_READ) {
        *result = answer_bits(folder, "switch_state", arg, len);
    } else if (nr == _IOC_NR(EVIOCGBIT(0, 0))) {
        *result = answer_types(folder, arg, len);
    } else if (nr == _IOC_NR(EVIOCGBIT(EV_KEY, 0))) {
        *result = answer_bits(folder, "capabilities/key", arg, len);
    } else if (nr == _IOC_NR(EVIOCGBIT(EV_SW, 0))) {
        *result = answer_bits(folder, "capabilities/sw", arg, len);
    } else if (nr == _IOC_NR(EVIOCGBIT(EV_ABS, 0))) {
        *result = answer_bits(folder, "capabilities/abs", arg, len);
    } else if (nr == _IOC_NR(EVIOCGBIT(EV_REL, 0))) {
        *result = answer_bits(folder, "capabilities/rel", arg, len);
    } else {
        errno = EINVAL;
        *result = -1;
    }
    return 1;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    int result;
    if (answer(fd, request, arg, &result))
        return result;
    static ioctl_fn next;
    if (!next)
        next = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    return next(fd, request, arg);
}
