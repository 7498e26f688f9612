#ifndef HEARTH_EVDEVKEYTABLE_H
#define HEARTH_EVDEVKEYTABLE_H

#include <QString>

// The Qt key each evdev key code stands for, for the keys a reader has:
// power button, light key, Escape, Home, Back, Menu, Enter, Select, the
// arrows, page forward and back, digits and letters. Any other code is
// Qt::Key_unknown; the code itself travels with the key as its scan code.
class EvdevKeyTable
{
public:
    struct Entry {
        int qtKey;
        QString text;   // what the key types, empty for keys that type nothing
    };

    static Entry lookup(int evdevCode);
};

#endif // HEARTH_EVDEVKEYTABLE_H
