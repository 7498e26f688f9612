/*
 * The simulated e-ink panel driver: loaded into a program with LD_PRELOAD
 * (or linked into a test), it answers the framebuffer ioctls on the
 * simulated device, a regular file the size of the screen, which the
 * program maps like the real device's memory.
 *
 * The device is $SIMFB_DEVICE, else $HEARTH_SYSFS/dev/fb0. Its geometry is
 * the driver's state in sys/class/graphics/fb0 below $HEARTH_SYSFS:
 * virtual_size ("w,h"), bits_per_pixel (8 grey, 16 RGB565, 32 XRGB8888),
 * stride (the line length) and rotate. A write of rotate turns the screen,
 * as the driver does: the next FBIOGET_VSCREENINFO reports the turned
 * geometry (the line length follows the new width, keeping the padding)
 * and virtual_size and stride are rewritten to match.
 *
 * The update interface of the EPDC driver: SEND_UPDATE in one layout of
 * update_data (SIMFB_LAYOUT=v1, 64 bytes, the default; v2, 72 bytes with
 * dither fields), WAIT_FOR_UPDATE_COMPLETE in both forms (a bare marker,
 * or marker and collision result), and the SET_ requests. Each update
 * completes after the delay of its waveform (SIMFB_DELAYS, "wf:ms,...";
 * the defaults below) and a wait returns then, with the time left of the
 * driver's own timeout (SIMFB_TIMEOUT_MS, default 5000), or 0 once that
 * has run out.
 *
 * Faults: SIMFB_ANSWER=enotty (a driver without the interface: every
 * update request fails with ENOTTY), einval (every update is refused);
 * SIMFB_NEVER_COMPLETE=1 (no update ever completes). SIMFB_ID is the
 * driver's id (default "mxc_epdc_fb"). Geometry faults, while the file
 * $SIMFB_FAULTS holds the word (read at every geometry request, so a test
 * can start and end them): "zero" (a geometry of 0 x 0), "eio" (both
 * geometry requests fail with EIO), "changing" (every other variable
 * geometry is the turned one, as when the screen turns between two
 * requests). The driver's buffer length (smem_len) is the device file's
 * size.
 *
 * Every request is one line appended to $SIMFB_JOURNAL, the time first
 * (microseconds of CLOCK_MONOTONIC):
 *
 *   <t> update <left>,<top>,<width>,<height> waveform=<n> mode=<n> marker=<n> flags=0x<x> size=<64|72> done=<t|never>
 *   <t> wait marker=<n> form=<marker|collision> result=<n>
 *   <t> set <waveform_modes|temperature|auto_update_mode|update_scheme|pwrdown_delay> <values>
 *   <t> refused <update|wait|set> request=0x<x> errno=<ENOTTY|EINVAL>
 *   <t> put rotate=<n>
 *
 * A wait line is written when the wait returns; "done" is when the
 * update's completion comes (or came).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define UPDATE_V1 0x4040462Eu
#define UPDATE_V2 0x4048462Eu
#define WAIT_MARKER 0x4004462Fu
#define WAIT_COLLISION 0xC008462Fu
#define SET_WAVEFORM_MODES 0x4018462Bu
#define SET_WAVEFORM_MODES_LONG 0x4028462Bu
#define SET_TEMPERATURE 0x4004462Cu
#define SET_AUTO_UPDATE_MODE 0x4004462Du
#define SET_PWRDOWN_DELAY 0x40044630u
#define GET_PWRDOWN_DELAY 0x80044631u
#define SET_UPDATE_SCHEME 0x40044632u

struct Region {
    uint32_t top, left, width, height;
};

/* Both layouts share the first 36 bytes. */
struct UpdateHead {
    struct Region region;
    uint32_t waveform_mode;
    uint32_t update_mode;
    uint32_t update_marker;
    int32_t temp;
    uint32_t flags;
};

struct Pending {
    uint32_t marker;
    int64_t doneAt; /* -1: never */
};

#define PENDING 256

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct Pending pending[PENDING];
static int nextPending;
static int appliedRotation = -1;
static dev_t geometryDevice;
static ino_t geometryInode;
static char geometryPrefix[4096];
static int nativeWidth, nativeHeight, nativeStride;
static int32_t pwrdownDelay;

typedef int (*IoctlFunction)(int, unsigned long, ...);

static int64_t nowUs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static const char* sysfsPrefix(void)
{
    const char* prefix = getenv("HEARTH_SYSFS");
    return prefix ? prefix : "";
}

static void attributePath(char* path, size_t size, const char* name)
{
    snprintf(path, size, "%s/sys/class/graphics/fb0/%s", sysfsPrefix(), name);
}

static int readAttribute(const char* name, char* text, size_t size)
{
    char path[4096];
    attributePath(path, sizeof path, name);
    /* Without blocking, as the driver's attributes never do: a test may put a named pipe there. */
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = read(fd, text, size - 1);
    close(fd);
    if (n < 0)
        return -1;
    text[n] = '\0';
    return 0;
}

static int readNumber(const char* name, int fallback)
{
    char text[64];
    if (readAttribute(name, text, sizeof text) != 0)
        return fallback;
    char* end = NULL;
    const long value = strtol(text, &end, 10);
    return end == text ? fallback : (int)value;
}

static void writeAttribute(const char* name, const char* text)
{
    char path[4096];
    attributePath(path, sizeof path, name);
    const int fd = open(path, O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    if (write(fd, text, strlen(text)) < 0) {
        /* The geometry the program asks for is still right. */
    }
    close(fd);
}

static int isDevice(int fd)
{
    const char* device = getenv("SIMFB_DEVICE");
    char path[4096];
    if (!device) {
        if (!getenv("HEARTH_SYSFS"))
            return 0;
        snprintf(path, sizeof path, "%s/dev/fb0", sysfsPrefix());
        device = path;
    }
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(device, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static void journal(const char* format, ...)
{
    const char* path = getenv("SIMFB_JOURNAL");
    if (!path || !*path)
        return;
    char line[512];
    int n = snprintf(line, sizeof line, "%lld ", (long long)nowUs());
    va_list args;
    va_start(args, format);
    n += vsnprintf(line + n, sizeof line - (size_t)n, format, args);
    va_end(args);
    if (n >= (int)sizeof line - 1)
        n = (int)sizeof line - 2;
    line[n++] = '\n';
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    /* One write per line: lines of several threads never interleave. */
    if (write(fd, line, (size_t)n) < 0) {
    }
    close(fd);
}

static int answer(const char* mode)
{
    const char* value = getenv("SIMFB_ANSWER");
    return value && strcmp(value, mode) == 0;
}

static int layoutSize(void)
{
    const char* value = getenv("SIMFB_LAYOUT");
    return value && strcmp(value, "v2") == 0 ? 72 : 64;
}

static int waveformDelayMs(uint32_t waveform)
{
    const char* given = getenv("SIMFB_DELAYS");
    const char* table = given ? given : "0:2000,1:260,2:450,3:450,4:120,5:450,6:120,257:450";
    const char* p = table;
    while (*p) {
        char* end = NULL;
        const unsigned long wf = strtoul(p, &end, 10);
        if (end == p || *end != ':')
            break;
        p = end + 1;
        const long ms = strtol(p, &end, 10);
        if (end == p)
            break;
        if (wf == waveform)
            return (int)ms;
        p = *end == ',' ? end + 1 : end;
    }
    return 450;
}

static int driverTimeoutMs(void)
{
    const char* value = getenv("SIMFB_TIMEOUT_MS");
    return value ? atoi(value) : 5000;
}

static int fail(int error)
{
    errno = error;
    return -1;
}

/* Geometry ------------------------------------------------------------ */

static int geometryFault(const char* word)
{
    const char* path = getenv("SIMFB_FAULTS");
    if (!path || !*path)
        return 0;
    char text[32] = "";
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    return strncmp(text, word, strlen(word)) == 0;
}

static void takeNativeGeometry(int rotation)
{
    char text[64];
    int width = 600, height = 800;
    if (readAttribute("virtual_size", text, sizeof text) == 0)
        sscanf(text, "%d,%d", &width, &height);
    const int bpp = readNumber("bits_per_pixel", 32);
    const int stride = readNumber("stride", width * bpp / 8);
    if (rotation % 2) {
        const int padding = stride - width * bpp / 8;
        nativeWidth = height;
        nativeHeight = width;
        nativeStride = nativeWidth * bpp / 8 + padding;
    } else {
        nativeWidth = width;
        nativeHeight = height;
        nativeStride = stride;
    }
}

/* The geometry for the rotation the rotate attribute holds now. */
static void geometry(int fd, int* width, int* height, int* stride, int* bpp, int* rotation)
{
    *rotation = readNumber("rotate", 0) & 3;
    *bpp = readNumber("bits_per_pixel", 32);
    struct stat device;
    const int known = fstat(fd, &device) == 0;
    if (known && (device.st_dev != geometryDevice || device.st_ino != geometryInode
                  || strcmp(geometryPrefix, sysfsPrefix()) != 0)) {
        /* Another device (a test makes one after the other): its own state. */
        geometryDevice = device.st_dev;
        geometryInode = device.st_ino;
        snprintf(geometryPrefix, sizeof geometryPrefix, "%s", sysfsPrefix());
        appliedRotation = -1;
    }
    if (appliedRotation < 0) {
        takeNativeGeometry(*rotation);
        appliedRotation = *rotation;
    }
    const int padding = nativeStride - nativeWidth * *bpp / 8;
    if (*rotation % 2) {
        *width = nativeHeight;
        *height = nativeWidth;
    } else {
        *width = nativeWidth;
        *height = nativeHeight;
    }
    *stride = *width * *bpp / 8 + padding;
    if (known && (off_t)*stride * *height > device.st_size)
        *stride = *width * *bpp / 8;
    if (*rotation != appliedRotation) {
        char text[64];
        snprintf(text, sizeof text, "%d,%d\n", *width, *height);
        writeAttribute("virtual_size", text);
        snprintf(text, sizeof text, "%d\n", *stride);
        writeAttribute("stride", text);
        appliedRotation = *rotation;
    }
}

static void setField(struct fb_bitfield* field, int offset, int length)
{
    field->offset = (uint32_t)offset;
    field->length = (uint32_t)length;
    field->msb_right = 0;
}

static int variableInfo(int fd, struct fb_var_screeninfo* var)
{
    static int asked;
    int width, height, stride, bpp, rotation;
    geometry(fd, &width, &height, &stride, &bpp, &rotation);
    if (geometryFault("eio"))
        return fail(EIO);
    if (geometryFault("zero"))
        width = height = 0;
    if (geometryFault("changing") && ++asked % 2) {
        const int across = width;
        width = height;
        height = across;
    }
    memset(var, 0, sizeof *var);
    var->xres = var->xres_virtual = (uint32_t)width;
    var->yres = var->yres_virtual = (uint32_t)height;
    var->bits_per_pixel = (uint32_t)bpp;
    var->rotate = (uint32_t)rotation;
    var->activate = FB_ACTIVATE_NOW;
    var->height = var->width = 0;
    if (bpp == 8) {
        var->grayscale = 1;
        setField(&var->red, 0, 8);
        setField(&var->green, 0, 8);
        setField(&var->blue, 0, 8);
    } else if (bpp == 16) {
        setField(&var->red, 11, 5);
        setField(&var->green, 5, 6);
        setField(&var->blue, 0, 5);
    } else {
        setField(&var->red, 16, 8);
        setField(&var->green, 8, 8);
        setField(&var->blue, 0, 8);
    }
    return 0;
}

static int fixedInfo(int fd, struct fb_fix_screeninfo* fix)
{
    int width, height, stride, bpp, rotation;
    geometry(fd, &width, &height, &stride, &bpp, &rotation);
    if (geometryFault("eio"))
        return fail(EIO);
    memset(fix, 0, sizeof *fix);
    const char* id = getenv("SIMFB_ID");
    strncpy(fix->id, id ? id : "mxc_epdc_fb", sizeof fix->id);
    struct stat st;
    fix->smem_len = fstat(fd, &st) == 0 ? (uint32_t)st.st_size : (uint32_t)(stride * height);
    fix->type = FB_TYPE_PACKED_PIXELS;
    fix->visual = bpp == 8 ? FB_VISUAL_STATIC_PSEUDOCOLOR : FB_VISUAL_TRUECOLOR;
    fix->line_length = (uint32_t)stride;
    return 0;
}

static int putVariableInfo(int fd, struct fb_var_screeninfo* var)
{
    struct fb_var_screeninfo now;
    variableInfo(fd, &now);
    if (var->rotate != now.rotate && var->rotate <= 3) {
        char text[16];
        snprintf(text, sizeof text, "%u\n", var->rotate);
        writeAttribute("rotate", text);
    }
    journal("put rotate=%u", var->rotate);
    return variableInfo(fd, var);
}

/* Updates ------------------------------------------------------------- */

static int sendUpdate(int fd, unsigned long request, const void* data)
{
    const int size = request == UPDATE_V2 ? 72 : 64;
    if (answer("enotty") || size != layoutSize()) {
        journal("refused update request=0x%lx errno=%s", request, answer("enotty") ? "ENOTTY" : "EINVAL");
        return fail(answer("enotty") ? ENOTTY : EINVAL);
    }
    struct UpdateHead head;
    memcpy(&head, data, sizeof head);
    int width, height, stride, bpp, rotation;
    geometry(fd, &width, &height, &stride, &bpp, &rotation);
    const int outside = head.region.width == 0 || head.region.height == 0
        || (uint64_t)head.region.left + head.region.width > (uint64_t)width
        || (uint64_t)head.region.top + head.region.height > (uint64_t)height;
    if (answer("einval") || outside) {
        journal("refused update request=0x%lx errno=EINVAL", request);
        return fail(EINVAL);
    }
    const char* never = getenv("SIMFB_NEVER_COMPLETE");
    const int64_t doneAt = never && *never && strcmp(never, "0") != 0
        ? -1
        : nowUs() + (int64_t)waveformDelayMs(head.waveform_mode) * 1000;
    pthread_mutex_lock(&lock);
    pending[nextPending].marker = head.update_marker;
    pending[nextPending].doneAt = doneAt;
    nextPending = (nextPending + 1) % PENDING;
    pthread_mutex_unlock(&lock);
    char done[32];
    if (doneAt < 0)
        snprintf(done, sizeof done, "never");
    else
        snprintf(done, sizeof done, "%lld", (long long)doneAt);
    journal("update %u,%u,%u,%u waveform=%u mode=%u marker=%u flags=0x%x size=%d done=%s",
            head.region.left, head.region.top, head.region.width, head.region.height, head.waveform_mode,
            head.update_mode, head.update_marker, head.flags, size, done);
    return 0;
}

/* When the newest update with this marker completes; 0 when none was sent. */
static int findMarker(uint32_t marker, int64_t* doneAt)
{
    int found = 0;
    pthread_mutex_lock(&lock);
    for (int i = 1; i <= PENDING; ++i) {
        const struct Pending* p = &pending[(nextPending - i + PENDING) % PENDING];
        if (p->marker == marker && (p->doneAt != 0 || p->marker != 0)) {
            *doneAt = p->doneAt;
            found = 1;
            break;
        }
    }
    pthread_mutex_unlock(&lock);
    return found;
}

static int waitForUpdate(unsigned long request, void* data)
{
    const char* form = request == WAIT_COLLISION ? "collision" : "marker";
    if (answer("enotty")) {
        journal("refused wait request=0x%lx errno=ENOTTY", request);
        return fail(ENOTTY);
    }
    uint32_t marker;
    memcpy(&marker, data, sizeof marker);
    int64_t doneAt = 0;
    if (!findMarker(marker, &doneAt)) {
        journal("wait marker=%u form=%s result=-%d", marker, form, EINVAL);
        return fail(EINVAL);
    }
    const int timeoutMs = driverTimeoutMs();
    const int64_t start = nowUs();
    const int64_t end = start + (int64_t)timeoutMs * 1000;
    const int64_t until = doneAt < 0 || doneAt > end ? end : doneAt;
    int64_t left = until - nowUs();
    while (left > 0) {
        struct timespec t = { (time_t)(left / 1000000), (long)(left % 1000000) * 1000 };
        nanosleep(&t, NULL);
        left = until - nowUs();
    }
    int result = 0;
    if (doneAt >= 0 && doneAt <= end) {
        result = (int)((end - nowUs()) / 1000);
        if (result < 1)
            result = 1;
    }
    if (request == WAIT_COLLISION) {
        const uint32_t noCollision = 0;
        memcpy((char*)data + 4, &noCollision, sizeof noCollision);
    }
    journal("wait marker=%u form=%s result=%d", marker, form, result);
    return result;
}

static int setRequest(unsigned long request, const void* data)
{
    if (answer("enotty")) {
        journal("refused set request=0x%lx errno=ENOTTY", request);
        return fail(ENOTTY);
    }
    const int32_t* values = (const int32_t*)data;
    switch (request) {
    case SET_WAVEFORM_MODES:
    case SET_WAVEFORM_MODES_LONG:
        journal("set waveform_modes %d,%d,%d,%d,%d,%d", values[0], values[1], values[2], values[3], values[4], values[5]);
        return 0;
    case SET_TEMPERATURE:
        journal("set temperature %d", values[0]);
        return 0;
    case SET_AUTO_UPDATE_MODE:
        journal("set auto_update_mode %d", values[0]);
        return 0;
    case SET_UPDATE_SCHEME:
        journal("set update_scheme %d", values[0]);
        return 0;
    case SET_PWRDOWN_DELAY:
        pwrdownDelay = values[0];
        journal("set pwrdown_delay %d", values[0]);
        return 0;
    default:
        journal("refused set request=0x%lx errno=EINVAL", request);
        return fail(EINVAL);
    }
}

static int deviceIoctl(int fd, unsigned long request, void* data)
{
    switch (request) {
    case FBIOGET_VSCREENINFO:
        return variableInfo(fd, data);
    case FBIOPUT_VSCREENINFO:
        return putVariableInfo(fd, data);
    case FBIOGET_FSCREENINFO:
        return fixedInfo(fd, data);
    case FBIOPAN_DISPLAY:
    case FBIOBLANK:
        return 0;
    case UPDATE_V1:
    case UPDATE_V2:
        return sendUpdate(fd, request, data);
    case WAIT_MARKER:
    case WAIT_COLLISION:
        return waitForUpdate(request, data);
    case GET_PWRDOWN_DELAY:
        if (answer("enotty"))
            return fail(ENOTTY);
        memcpy(data, &pwrdownDelay, sizeof pwrdownDelay);
        return 0;
    default:
        if (((request >> 8) & 0xff) == 'F' && (request & 0xff) >= 0x2B && (request & 0xff) <= 0x32)
            return setRequest(request, data);
        return fail(answer("enotty") ? ENOTTY : EINVAL);
    }
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* data = va_arg(args, void*);
    va_end(args);
    if (((request >> 8) & 0xff) == 'F' && isDevice(fd))
        return deviceIoctl(fd, request, data);
    static IoctlFunction next;
    if (!next)
        next = (IoctlFunction)dlsym(RTLD_NEXT, "ioctl");
    return next ? next(fd, request, data) : fail(ENOSYS);
}
