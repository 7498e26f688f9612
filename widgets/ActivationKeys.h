#ifndef HEARTH_ACTIVATIONKEYS_H
#define HEARTH_ACTIVATIONKEYS_H

class QKeyEvent;
class QObject;

// The keys that activate the focused button as a tap on it would: Enter and
// Return (a reader's centre key may send either) and Select. Qt's buttons
// take Select and Space themselves, but Enter and Return only as a dialog's
// push buttons; a check box, a tool button and a push button outside a
// dialog ignore them.
class ActivationKeys
{
public:
    // Clicks the button the press was sent to when the key is Enter or
    // Return; true when it did (the event is then consumed).
    static bool activate(QObject* receiver, const QKeyEvent* event);
};

#endif // HEARTH_ACTIVATIONKEYS_H
