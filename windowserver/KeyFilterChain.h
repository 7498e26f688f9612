#ifndef HEARTH_KEYFILTERCHAIN_H
#define HEARTH_KEYFILTERCHAIN_H

#include <QList>

#include "KeyboardFilter.h"

class QKeyEvent;
class QString;

// The keyboard filters, newest first; a key one of them swallows goes to
// none after it. The chain never deletes a filter.
class KeyFilterChain
{
public:
    void add(KeyboardFilter* filter);
    // Removes the newest filter.
    void removeNewest();

    // True when a filter swallowed the key.
    bool filter(int unicode, int keycode, int modifiers, bool isPress, bool autoRepeat) const;
    // The key's unicode is the first character of its text, 0 for none.
    bool filter(const QString& text, int keycode, int modifiers, bool isPress, bool autoRepeat) const;
    bool filter(const QKeyEvent* event, bool isPress) const;

private:
    QList<KeyboardFilter*> filters_;
};

#endif // HEARTH_KEYFILTERCHAIN_H
