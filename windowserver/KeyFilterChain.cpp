#include "KeyFilterChain.h"

#include <QKeyEvent>
#include <QString>

void KeyFilterChain::add(KeyboardFilter* filter)
{
    if (filter)
        filters_.prepend(filter);
}

void KeyFilterChain::removeNewest()
{
    if (!filters_.isEmpty())
        filters_.removeFirst();
}

bool KeyFilterChain::filter(int unicode, int keycode, int modifiers, bool isPress, bool autoRepeat) const
{
    // A filter may add or remove filters while it runs.
    const QList<KeyboardFilter*> filters = filters_;
    for (KeyboardFilter* f : filters) {
        if (f->filter(unicode, keycode, modifiers, isPress, autoRepeat))
            return true;
    }
    return false;
}

bool KeyFilterChain::filter(const QString& text, int keycode, int modifiers, bool isPress, bool autoRepeat) const
{
    const int unicode = text.isEmpty() ? 0 : text.at(0).unicode();
    return filter(unicode, keycode, modifiers, isPress, autoRepeat);
}

bool KeyFilterChain::filter(const QKeyEvent* event, bool isPress) const
{
    return filter(event->text(), event->key(), int(event->modifiers()), isPress, event->isAutoRepeat());
}
