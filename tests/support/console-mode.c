/*
 * Prints the display mode and the keyboard mode of a virtual console, as
 * the kernel has them, for the emulated reader's scenarios:
 *
 *   console-mode /dev/tty1      ->  "graphics off", "text unicode", ...
 */
#include <fcntl.h>
#include <linux/kd.h>
#include <stdio.h>
#include <string.h>
#include <errno.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *device = argc > 1 ? argv[1] : "/dev/tty0";
    int fd = open(device, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    int mode = -1, keyboard = -1;
    if (fd < 0 || ioctl(fd, KDGETMODE, &mode) < 0 || ioctl(fd, KDGKBMODE, &keyboard) < 0) {
        fprintf(stderr, "console-mode: %s: %s\n", device, strerror(errno));
        return 1;
    }
    const char *keyboards[] = { "raw", "xlate", "mediumraw", "unicode", "off" };
    printf("%s %s\n", mode == KD_GRAPHICS ? "graphics" : mode == KD_TEXT ? "text" : "other",
           keyboard >= 0 && keyboard <= 4 ? keyboards[keyboard] : "other");
    return 0;
}
