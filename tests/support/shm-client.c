/* A Wayland client of the core protocol alone (wl_shell, so no full-screen
 * state stands in the way of its 200 x 200 black window), in one of two
 * ways, named by its argument:
 *   shrink      shows the window, then cuts its shared-memory pool's file
 *               to nothing and commits the same buffer again, damaged, so
 *               that the server reads memory that is no longer there. A
 *               server that reads it unguarded dies of SIGBUS; a guarded one
 *               disconnects the client. Exits 0 once disconnected, 1 when
 *               the server let it be.
 *   subsurface  shows the window with a grey 60 x 40 subsurface at
 *               (100, 120) and stays until disconnected (exit 0).
 * Exits 2 when it could not show its window at all. */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

enum { Width = 200, Height = 200 };

static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct wl_shell* shell;
static struct wl_subcompositor* subcompositor;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version)
{
    (void)data;
    (void)version;
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 1);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, wl_shell_interface.name) == 0)
        shell = wl_registry_bind(registry, name, &wl_shell_interface, 1);
    else if (strcmp(interface, wl_subcompositor_interface.name) == 0)
        subcompositor = wl_registry_bind(registry, name, &wl_subcompositor_interface, 1);
}

static void globalRemove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registryListener = { global, globalRemove };

static void ping(void* data, struct wl_shell_surface* surface, uint32_t serial)
{
    (void)data;
    wl_shell_surface_pong(surface, serial);
}

static void configure(void* data, struct wl_shell_surface* surface, uint32_t edges, int32_t w, int32_t h)
{
    (void)data;
    (void)surface;
    (void)edges;
    (void)w;
    (void)h;
}

static void popupDone(void* data, struct wl_shell_surface* surface)
{
    (void)data;
    (void)surface;
}

static const struct wl_shell_surface_listener shellSurfaceListener = { ping, configure, popupDone };


/* A buffer of one colour in a pool of its own; the pool's file in *fd. */
static struct wl_buffer* filledBuffer(int width, int height, uint32_t colour, int* fd)
{
    const int size = width * height * 4;
    *fd = memfd_create("shm-client", MFD_CLOEXEC);
    if (*fd < 0 || ftruncate(*fd, size) != 0)
        return NULL;
    uint32_t* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0);
    if (pixels == MAP_FAILED)
        return NULL;
    for (int i = 0; i < width * height; ++i)
        pixels[i] = colour;
    munmap(pixels, size);
    struct wl_shm_pool* pool = wl_shm_create_pool(shm, *fd, size);
    struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    return buffer;
}

static void commitDamaged(struct wl_surface* surface, struct wl_buffer* buffer)
{
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, Width, Height);
    wl_surface_commit(surface);
}

static int shrink(struct wl_display* display, struct wl_surface* surface)
{
    int fd = -1;
    struct wl_buffer* buffer = filledBuffer(Width, Height, 0xff000000, &fd);
    if (!buffer)
        return 2;
    commitDamaged(surface, buffer);
    if (wl_display_roundtrip(display) < 0)
        return 2;
    /* Shown: the server has read the pool once. */
    sleep(1);
    if (ftruncate(fd, 0) != 0)
        return 2;
    commitDamaged(surface, buffer);
    /* The server reads the buffer when it composes; keep asking until it
     * has had its chance. */
    for (int i = 0; i < 50; ++i) {
        if (wl_display_roundtrip(display) < 0)
            return 0;
        usleep(100000);
    }
    return 1;
}

static int withSubsurface(struct wl_display* display, struct wl_surface* surface)
{
    if (!subcompositor)
        return 2;
    int fd = -1;
    int childFd = -1;
    struct wl_buffer* buffer = filledBuffer(Width, Height, 0xff000000, &fd);
    struct wl_buffer* childBuffer = filledBuffer(60, 40, 0xff808080, &childFd);
    if (!buffer || !childBuffer)
        return 2;
    struct wl_surface* child = wl_compositor_create_surface(compositor);
    struct wl_subsurface* subsurface = wl_subcompositor_get_subsurface(subcompositor, child, surface);
    wl_subsurface_set_position(subsurface, 100, 120);
    wl_subsurface_set_desync(subsurface);
    wl_surface_attach(child, childBuffer, 0, 0);
    wl_surface_damage(child, 0, 0, 60, 40);
    wl_surface_commit(child);
    /* The position takes effect with the parent's commit. */
    commitDamaged(surface, buffer);
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
}

int main(int argc, char** argv)
{
    const int subsurfaceMode = argc > 1 && strcmp(argv[1], "subsurface") == 0;
    struct wl_display* display = wl_display_connect(NULL);
    if (!display)
        return 2;
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, NULL);
    if (wl_display_roundtrip(display) < 0 || !compositor || !shm || !shell)
        return 2;
    struct wl_surface* surface = wl_compositor_create_surface(compositor);
    struct wl_shell_surface* shellSurface = wl_shell_get_shell_surface(shell, surface);
    wl_shell_surface_add_listener(shellSurface, &shellSurfaceListener, NULL);
    wl_shell_surface_set_toplevel(shellSurface);
    return subsurfaceMode ? withSubsurface(display, surface) : shrink(display, surface);
}
