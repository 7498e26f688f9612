/*
 * An application of the emulated reader that draws itself: it maps the
 * framebuffer and fills it with a checkerboard of 40-pixel squares (black
 * and white, whatever the pixel format), then stays until the file named
 * as its second argument appears (or 60 s have passed), and ends with 0.
 * It prints "drawn" once the pattern is in the memory.
 *
 *   fb-pattern /dev/fb0 STOP_FILE
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: fb-pattern FRAMEBUFFER STOP_FILE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    struct fb_var_screeninfo var;
    struct fb_fix_screeninfo fix;
    if (fd < 0 || ioctl(fd, FBIOGET_VSCREENINFO, &var) < 0 || ioctl(fd, FBIOGET_FSCREENINFO, &fix) < 0) {
        fprintf(stderr, "fb-pattern: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    size_t size = (size_t)fix.line_length * var.yres;
    unsigned char *memory = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        fprintf(stderr, "fb-pattern: mmap: %s\n", strerror(errno));
        return 1;
    }
    unsigned bytes = var.bits_per_pixel / 8;
    for (unsigned y = 0; y < var.yres; ++y) {
        unsigned char *line = memory + (size_t)y * fix.line_length;
        for (unsigned x = 0; x < var.xres; ++x)
            memset(line + x * bytes, ((x / 40 + y / 40) % 2) ? 0xff : 0x00, bytes);
    }
    msync(memory, size, MS_SYNC);
    printf("drawn\n");
    fflush(stdout);
    for (int waited = 0; waited < 1200 && access(argv[2], F_OK) != 0; ++waited)
        usleep(50000);
    return 0;
}
