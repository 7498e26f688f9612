#ifndef HEARTH_CLIENTGATE_H
#define HEARTH_CLIENTGATE_H

#include <sys/types.h>

struct wl_client;
struct wl_display;
struct wl_listener;

// Lets only this process's children and their descendants connect to the
// window server: the peer of each new connection (SO_PEERCRED, as the
// socket gives it) must have this process among its ancestors. Any other
// peer is disconnected before it can make a request, with one log line.
class ClientGate
{
public:
    explicit ClientGate(wl_display* display);
    ~ClientGate();

    // Whether pid is a descendant of this process (or this process itself),
    // by the parents /proc shows now.
    static bool isInTree(pid_t pid);

private:
    static void clientCreated(wl_listener* listener, void* data);
    static void admit(wl_client* client);

    wl_listener* listener_;
};

#endif // HEARTH_CLIENTGATE_H
