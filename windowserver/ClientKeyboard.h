#ifndef HEARTH_CLIENTKEYBOARD_H
#define HEARTH_CLIENTKEYBOARD_H

#include <cstdint>

class QWaylandCompositor;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

// Keys for the focused client surface, by evdev code, with the modifier
// state a client needs to know Shift from no Shift. The seat sends the key
// itself; its own modifier state follows only keys that Qt's window system
// delivers to the compositor's window, which the launcher's keys (read from
// its devices, filtered first) are not: the state is kept here, with the
// same keymap the seat gives its clients, and sent to the focused client
// whenever a key changes it.
class ClientKeyboard
{
public:
    explicit ClientKeyboard(QWaylandCompositor* compositor);
    ~ClientKeyboard();

    void sendKey(int evdevCode, bool isPress);
    // Forgets held modifiers (a key whose release went elsewhere).
    void reset();

private:
    void sendModifiers();

    QWaylandCompositor* compositor_;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    uint32_t depressed_ = 0;
    uint32_t latched_ = 0;
    uint32_t locked_ = 0;
    uint32_t group_ = 0;
};

#endif // HEARTH_CLIENTKEYBOARD_H
