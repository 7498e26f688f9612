/* A Wayland client of the benchmarks (xdg-shell, shared memory only), the
 * same for every server it is measured against: it maps one toplevel at the
 * size the server configures (250 x 250 when it names none), and prints
 *   first-frame MS     when the frame callback of its first picture comes,
 *                      MS since main() began;
 * then, with a frame rate given (frame_client FPS SECONDS), draws a 16 x 16
 * square moving along a row at that rate for that long, each frame after
 * the previous one's callback at the earliest, and prints
 *   frames N           the frames it drew;
 * with a rate of 0 it stays mapped, drawing nothing, for that long.
 * Exits 0 when it did all that, 1 when the server went away, 2 when it
 * could not start. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct xdg_wm_base* wmBase;
static int width = 250, height = 250;
static int configured;
static int frameDone;

static double nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static void ping(void* data, struct xdg_wm_base* base, uint32_t serial)
{
    (void)data;
    xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener wmBaseListener = { ping };

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    (void)data;
    (void)version;
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 1);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
        wmBase = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(wmBase, &wmBaseListener, NULL);
    }
}
static void globalRemove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}
static const struct wl_registry_listener registryListener = { global, globalRemove };

static void surfaceConfigure(void* data, struct xdg_surface* surface, uint32_t serial)
{
    (void)data;
    xdg_surface_ack_configure(surface, serial);
    configured = 1;
}
static const struct xdg_surface_listener surfaceListener = { surfaceConfigure };

static void toplevelConfigure(void* data, struct xdg_toplevel* toplevel, int32_t w, int32_t h, struct wl_array* states)
{
    (void)data;
    (void)toplevel;
    (void)states;
    if (w > 0 && h > 0) {
        width = w;
        height = h;
    }
}
static void toplevelClose(void* data, struct xdg_toplevel* toplevel)
{
    (void)data;
    (void)toplevel;
}
static const struct xdg_toplevel_listener toplevelListener = { toplevelConfigure, toplevelClose, NULL, NULL };

static void frameCallbackDone(void* data, struct wl_callback* callback, uint32_t time)
{
    (void)data;
    (void)time;
    wl_callback_destroy(callback);
    frameDone = 1;
}
static const struct wl_callback_listener frameListener = { frameCallbackDone };

/* Two buffers of the configured size, white. */
static struct wl_buffer* buffers[2];
static uint32_t* pixels[2];

static int makeBuffers(void)
{
    const int stride = width * 4, size = stride * height;
    int fd = memfd_create("frame-client", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size * 2) != 0)
        return 0;
    uint32_t* memory = mmap(NULL, size * 2, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED)
        return 0;
    memset(memory, 0xff, size * 2);
    struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size * 2);
    for (int i = 0; i < 2; ++i) {
        buffers[i] = wl_shm_pool_create_buffer(pool, i * size, width, height, stride, WL_SHM_FORMAT_XRGB8888);
        pixels[i] = memory + i * (size / 4);
    }
    wl_shm_pool_destroy(pool);
    close(fd);
    return 1;
}

static void square(uint32_t* to, int x, uint32_t colour)
{
    for (int y = 0; y < 16 && y < height; ++y)
        for (int i = 0; i < 16 && x + i < width; ++i)
            to[y * width + x + i] = colour;
}

static void commitFrame(struct wl_surface* surface, int index, int x, int damageX, int damageWidth)
{
    wl_callback_add_listener(wl_surface_frame(surface), &frameListener, NULL);
    frameDone = 0;
    wl_surface_attach(surface, buffers[index], 0, 0);
    wl_surface_damage(surface, damageX, 0, damageWidth, 16);
    wl_surface_commit(surface);
    (void)x;
}

int main(int argc, char** argv)
{
    const double start = nowMs();
    const int fps = argc > 1 ? atoi(argv[1]) : 0;
    const double seconds = argc > 2 ? atof(argv[2]) : 0;
    struct wl_display* display = wl_display_connect(NULL);
    if (!display)
        return 2;
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, NULL);
    if (wl_display_roundtrip(display) < 0 || !compositor || !shm || !wmBase)
        return 2;
    struct wl_surface* surface = wl_compositor_create_surface(compositor);
    struct xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(wmBase, surface);
    xdg_surface_add_listener(xdgSurface, &surfaceListener, NULL);
    struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
    xdg_toplevel_add_listener(toplevel, &toplevelListener, NULL);
    xdg_toplevel_set_fullscreen(toplevel, NULL);
    wl_surface_commit(surface);
    while (!configured)
        if (wl_display_dispatch(display) < 0)
            return 1;
    if (!makeBuffers())
        return 2;
    commitFrame(surface, 0, 0, 0, width);
    while (!frameDone)
        if (wl_display_dispatch(display) < 0)
            return 1;
    printf("first-frame %.1f\n", nowMs() - start);
    fflush(stdout);

    int frames = 0;
    const double end = nowMs() + seconds * 1000;
    const double interval = fps > 0 ? 1000.0 / fps : 0;
    double next = nowMs();
    int x = 0;
    while (fps > 0 && nowMs() < end) {
        while (!frameDone)
            if (wl_display_dispatch(display) < 0)
                return 1;
        const double wait = next - nowMs();
        if (wait > 0)
            usleep((useconds_t)(wait * 1000));
        next += interval;
        const int index = (frames + 1) % 2;
        const int old = x;
        x = (x + 16) % (width - 16 > 0 ? width - 16 : 1);
        /* Both buffers carry every square drawn so far in black; the one
         * drawn now is grey, the last one black again. */
        square(pixels[index], old, 0xff000000);
        square(pixels[index], x, 0xff808080);
        square(pixels[1 - index], x, 0xff808080);
        commitFrame(surface, index, x, old < x ? old : x, (old < x ? x - old : old - x) + 16);
        ++frames;
        wl_display_flush(display);
    }
    if (fps > 0)
        printf("frames %d\n", frames);
    else if (seconds > 0)
        usleep((useconds_t)(seconds * 1e6));   /* idle, mapped */
    return 0;
}
