#ifndef HEARTH_KEYBOARDFILTER_H
#define HEARTH_KEYBOARDFILTER_H

// Hears every key of the process before any window does; returning true
// swallows the key. Known to programs as WindowServer::KeyboardFilter.
class KeyboardFilter
{
public:
    virtual ~KeyboardFilter() {}
    virtual bool filter(int unicode, int keycode, int modifiers, bool isPress, bool autoRepeat) = 0;
};

#endif // HEARTH_KEYBOARDFILTER_H
