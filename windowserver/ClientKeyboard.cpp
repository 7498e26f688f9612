/*
 * Sends keys to the focused client, followed by the modifiers they leave in force, worked out in
 * an xkb state kept here. sendKey() passes a key through the seat and feeds the same code to
 * state_; sendModifiers() then compares the outcome with the values last recorded and goes on only
 * when one differs. reset() puts a fresh state in place and ends in the same comparison. Where the
 * context, keymap or state could not be made, keys still go out, without modifiers.
 */
#include "ClientKeyboard.h"

#include <QWaylandClient>
#include <QWaylandCompositor>
#include <QWaylandKeymap>
#include <QWaylandSeat>
#include <QWaylandSurface>

#include <cstring>
#include <wayland-server-core.h>
#include <wayland-server-protocol.h>
#include <xkbcommon/xkbcommon.h>

// An evdev code is an XKB key code less 8, for historical reasons; the seat
// takes XKB key codes.
static const int XkbOffset = 8;

ClientKeyboard::ClientKeyboard(QWaylandCompositor* compositor) : compositor_(compositor)
{
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context_)
        return;
    const QWaylandKeymap* map = compositor_->defaultSeat()->keymap();
    const QByteArray rules = map->rules().toLocal8Bit();
    const QByteArray model = map->model().toLocal8Bit();
    const QByteArray layout = map->layout().toLocal8Bit();
    const QByteArray variant = map->variant().toLocal8Bit();
    const QByteArray options = map->options().toLocal8Bit();
    // names only points into the byte arrays above, which must therefore live until the keymap is
    // compiled.
    xkb_rule_names names = { rules.constData(), model.constData(), layout.constData(),
                             variant.constData(), options.constData() };
    keymap_ = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap_)
        state_ = xkb_state_new(keymap_);
}

ClientKeyboard::~ClientKeyboard()
{
    // The unref calls accept null, so a constructor that stopped halfway needs no checks here.
    xkb_state_unref(state_);
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

void ClientKeyboard::sendKey(int evdevCode, bool isPress)
{
    QWaylandSeat* seat = compositor_->defaultSeat();
    if (!seat->keyboardFocus() || evdevCode <= 0)
        return;
    // Evdev 42, the left Shift, becomes 50.
    const uint code = uint(evdevCode + XkbOffset);
    if (isPress)
        seat->sendKeyPressEvent(code);
    else
        seat->sendKeyReleaseEvent(code);
    if (!state_)
        return;
    // After the key itself: the client reads Shift's own press with the old modifiers and the next
    // key with the new ones.
    xkb_state_update_key(state_, code, isPress ? XKB_KEY_DOWN : XKB_KEY_UP);
    sendModifiers();
}

void ClientKeyboard::reset()
{
    if (!state_)
        return;
    xkb_state_unref(state_);
    // A new state has no latched or locked modifiers either, so Caps Lock is dropped along with
    // held keys.
    state_ = xkb_state_new(keymap_);
    sendModifiers();
}

struct ModifierState {
    uint32_t serial, depressed, latched, locked, group;
};

static enum wl_iterator_result sendToKeyboard(wl_resource* resource, void* data)
{
    // The walk meets all of the client's protocol objects, so keyboards are picked by interface
    // name; a client that bound several gets the event on each, with the same serial.
    if (std::strcmp(wl_resource_get_class(resource), wl_keyboard_interface.name) == 0) {
        const ModifierState* m = static_cast<const ModifierState*>(data);
        wl_keyboard_send_modifiers(resource, m->serial, m->depressed, m->latched, m->locked, m->group);
    }
    return WL_ITERATOR_CONTINUE;
}

void ClientKeyboard::sendModifiers()
{
    const uint32_t depressed = xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED);
    const uint32_t latched = xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED);
    const uint32_t locked = xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED);
    const uint32_t group = xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE);
    if (depressed == depressed_ && latched == latched_ && locked == locked_ && group == group_)
        return;
    depressed_ = depressed;
    latched_ = latched;
    locked_ = locked;
    group_ = group;
    QWaylandSurface* focus = compositor_->defaultSeat()->keyboardFocus();
    if (!focus || !focus->client())
        return;
    ModifierState m = { compositor_->nextSerial(), depressed, latched, locked, group };
    wl_client_for_each_resource(focus->client()->client(), &sendToKeyboard, &m);
}
