/*
 * Turns a plain Enter or Return press into one click on the focused, enabled button.
 */
#include "ActivationKeys.h"

#include <QAbstractButton>
#include <QKeyEvent>

bool ActivationKeys::activate(QObject* receiver, const QKeyEvent* event)
{
    // A held key repeats its press; only the first one clicks.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat() || event->modifiers() != Qt::NoModifier)
        return false;
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    // A null receiver, as when nothing has the focus, also ends here.
    QAbstractButton* button = qobject_cast<QAbstractButton*>(receiver);
    if (!button || !button->isEnabled() || !button->hasFocus())
        return false;
    button->click();
    return true;
}
