/* A child program for the X tests: one window covering the whole screen,
 * named "live-x-child", repainted in a new colour every 40 ms for as long
 * as it runs. A still copy of it on the screen shows as pixels that stop
 * changing. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <time.h>

int main(void)
{
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "live-x-child: no X display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const unsigned width = (unsigned)DisplayWidth(display, screen);
    const unsigned height = (unsigned)DisplayHeight(display, screen);
    Window window = XCreateSimpleWindow(display, root, 0, 0, width, height, 0, 0, 0);
    XStoreName(display, window, "live-x-child");
    XClassHint hint = { "live-x-child", "live-x-child" };
    XSetClassHint(display, window, &hint);
    XMapWindow(display, window);
    GC gc = XCreateGC(display, window, 0, NULL);
    const struct timespec pause = { 0, 40 * 1000 * 1000 };
    for (unsigned long n = 0;; ++n) {
        /* Grey levels that differ from one frame to the next. */
        const unsigned long level = (n * 37) % 256;
        XSetForeground(display, gc, level << 16 | level << 8 | level);
        XFillRectangle(display, window, gc, 0, 0, width, height);
        XSync(display, False);
        nanosleep(&pause, NULL);
    }
}
