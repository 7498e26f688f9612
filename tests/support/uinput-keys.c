/*
 * The sleep cover and the front light key of the emulated reader: two input
 * devices made through the kernel's uinput, as a reader's own drivers would
 * make them (a switch device with SW_LID, a key device with
 * KEY_LIGHTS_TOGGLE), driven by one command a line on standard input:
 *
 *   lid 1        the cover closes (SW_LID 1)
 *   lid 0        the cover opens
 *   light        the light key is pressed and released
 *
 * It prints "ready" once both devices exist and "ok" after each command,
 * so that whoever drives it knows when the events are in the kernel's
 * queues; a bad line gets "unknown command: ..." and is skipped. It ends at
 * the end of its input, and the devices go with it.
 *
 *   uinput-keys [uinput device]     (default /dev/uinput)
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static int fail(const char *what)
{
    fprintf(stderr, "uinput-keys: %s: %s\n", what, strerror(errno));
    return -1;
}

static int makeDevice(const char *uinput, const char *name, int type, int code)
{
    int fd = open(uinput, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(uinput);
    struct uinput_setup setup;
    memset(&setup, 0, sizeof setup);
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x1;
    setup.id.product = type == EV_SW ? 0x1 : 0x2;
    snprintf(setup.name, sizeof setup.name, "%s", name);
    if (ioctl(fd, UI_SET_EVBIT, type) < 0
        || ioctl(fd, type == EV_SW ? UI_SET_SWBIT : UI_SET_KEYBIT, code) < 0
        || ioctl(fd, UI_DEV_SETUP, &setup) < 0
        || ioctl(fd, UI_DEV_CREATE) < 0) {
        fail(name);
        close(fd);
        return -1;
    }
    return fd;
}

static int emit(int fd, int type, int code, int value)
{
    struct input_event events[2];
    memset(events, 0, sizeof events);
    events[0].type = (unsigned short)type;
    events[0].code = (unsigned short)code;
    events[0].value = value;
    events[1].type = EV_SYN;
    events[1].code = SYN_REPORT;
    if (write(fd, events, sizeof events) != (ssize_t)sizeof events)
        return fail("write");
    return 0;
}

int main(int argc, char **argv)
{
    const char *uinput = argc > 1 ? argv[1] : "/dev/uinput";
    int cover = makeDevice(uinput, "Sleep cover", EV_SW, SW_LID);
    int light = makeDevice(uinput, "Front light key", EV_KEY, KEY_LIGHTS_TOGGLE);
    if (cover < 0 || light < 0)
        return 1;
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("ready\n");

    char line[128];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = '\0';
        int status;
        if (strcmp(line, "lid 1") == 0 || strcmp(line, "lid 0") == 0)
            status = emit(cover, EV_SW, SW_LID, line[4] - '0');
        else if (strcmp(line, "light") == 0)
            status = emit(light, EV_KEY, KEY_LIGHTS_TOGGLE, 1) || emit(light, EV_KEY, KEY_LIGHTS_TOGGLE, 0);
        else if (line[0] == '\0')
            continue;
        else {
            printf("unknown command: %s\n", line);
            continue;
        }
        printf(status == 0 ? "ok\n" : "failed\n");
    }
    ioctl(cover, UI_DEV_DESTROY);
    ioctl(light, UI_DEV_DESTROY);
    return 0;
}
