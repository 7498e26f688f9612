/*
 * Turns an evdev key code into a Qt key and the text it types. The lookup goes through the special
 * keys first, then digits, then letters, and the first match wins; it keeps no state, so calls may
 * come in any order.
 */
#include "EvdevKeyTable.h"

#include <linux/input.h>

namespace {

// A text of 0 means the key types nothing; lookup() turns it into an empty string, not a zero
// character.
struct Mapping {
    int code;
    int qtKey;
    char text;
};

// Keys that type nothing, or something other than their own letter.
const Mapping kKeys[] = {
    { KEY_POWER, Qt::Key_PowerDown, 0 },
    { KEY_LIGHTS_TOGGLE, Qt::Key_BrightnessAdjust, 0 },
    { KEY_ESC, Qt::Key_Escape, 27 },
    { KEY_HOME, Qt::Key_Home, 0 },
    { KEY_HOMEPAGE, Qt::Key_HomePage, 0 },
    { KEY_BACK, Qt::Key_Back, 0 },
    { KEY_MENU, Qt::Key_Menu, 0 },
    { KEY_COMPOSE, Qt::Key_Menu, 0 },
    { KEY_ENTER, Qt::Key_Return, '\r' },
    { KEY_KPENTER, Qt::Key_Enter, '\r' },
    { KEY_OK, Qt::Key_Select, 0 },
    { KEY_SELECT, Qt::Key_Select, 0 },
    { KEY_UP, Qt::Key_Up, 0 },
    { KEY_DOWN, Qt::Key_Down, 0 },
    { KEY_LEFT, Qt::Key_Left, 0 },
    { KEY_RIGHT, Qt::Key_Right, 0 },
    { KEY_PAGEUP, Qt::Key_PageUp, 0 },
    { KEY_PAGEDOWN, Qt::Key_PageDown, 0 },
    // The page-turn keys of a reader's case.
    { KEY_NEXT, Qt::Key_PageDown, 0 },
    { KEY_PREVIOUS, Qt::Key_PageUp, 0 },
    { KEY_FORWARD, Qt::Key_Forward, 0 },
    { KEY_SPACE, Qt::Key_Space, ' ' },
    { KEY_BACKSPACE, Qt::Key_Backspace, 8 },
    { KEY_TAB, Qt::Key_Tab, '\t' },
    { KEY_DELETE, Qt::Key_Delete, 127 },
    { KEY_VOLUMEUP, Qt::Key_VolumeUp, 0 },
    { KEY_VOLUMEDOWN, Qt::Key_VolumeDown, 0 },
};

// The kernel numbers digits and letters by their place on a PC keyboard.
const int kDigits[] = { KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9 };
// Must stay in alphabetical order, since lookup() adds the index to Qt::Key_A and 'a': KEY_C at
// index 2 gives Qt::Key_C and "c". The loop bounds there, 26 here and 10 for the digits, have to
// match the array sizes.
const int kLetters[] = { KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                         KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                         KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z };

} // namespace

EvdevKeyTable::Entry EvdevKeyTable::lookup(int evdevCode)
{
    for (const Mapping& m : kKeys) {
        if (m.code == evdevCode)
            return Entry{ m.qtKey, m.text ? QString(QChar(m.text)) : QString() };
    }
    for (int i = 0; i < 10; ++i) {
        if (kDigits[i] == evdevCode)
            return Entry{ Qt::Key_0 + i, QString(QChar('0' + i)) };
    }
    for (int i = 0; i < 26; ++i) {
        if (kLetters[i] == evdevCode)
            return Entry{ Qt::Key_A + i, QString(QChar('a' + i)) };
    }
    // Not an error: KeyDeviceReader::decodeRecord still delivers such a key, with its code as the
    // scan code.
    return Entry{ Qt::Key_unknown, QString() };
}
