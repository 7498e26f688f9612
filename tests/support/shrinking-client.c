/* A Wayland client that shrinks its shared-memory pool under the server:
 * it shows one black 200 x 200 buffer (wl_shell, so no full-screen state
 * stands in the way), then cuts the pool's file to nothing and commits the
 * same buffer again, damaged, so that the server reads memory that is no
 * longer there. A server that reads it unguarded dies of SIGBUS; a guarded
 * one disconnects the client. Exits 0 once disconnected, 1 when the server
 * let it be, 2 when it could not show its buffer at all. */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

enum { Width = 200, Height = 200, Stride = Width * 4, Size = Stride * Height };

static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct wl_shell* shell;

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

static void commitDamaged(struct wl_surface* surface, struct wl_buffer* buffer)
{
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, Width, Height);
    wl_surface_commit(surface);
}

int main(void)
{
    struct wl_display* display = wl_display_connect(NULL);
    if (!display)
        return 2;
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, NULL);
    if (wl_display_roundtrip(display) < 0 || !compositor || !shm || !shell)
        return 2;

    int fd = memfd_create("shrinking-client", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, Size) != 0)
        return 2;
    void* pixels = mmap(NULL, Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED)
        return 2;
    memset(pixels, 0, Size);
    struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, Size);
    struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, Width, Height, Stride, WL_SHM_FORMAT_XRGB8888);
    struct wl_surface* surface = wl_compositor_create_surface(compositor);
    struct wl_shell_surface* shellSurface = wl_shell_get_shell_surface(shell, surface);
    wl_shell_surface_add_listener(shellSurface, &shellSurfaceListener, NULL);
    wl_shell_surface_set_toplevel(shellSurface);
    commitDamaged(surface, buffer);
    if (wl_display_roundtrip(display) < 0)
        return 2;
    /* Shown: the server has read the pool once. */
    struct wl_callback* frame = wl_surface_frame(surface);
    (void)frame;
    commitDamaged(surface, buffer);
    wl_display_flush(display);
    sleep(1);

    munmap(pixels, Size);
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
