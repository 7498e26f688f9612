#include "WidgetEventFilter.h"

#include <QAbstractSpinBox>
#include <QEvent>
#include <QLineEdit>

QWidget* WidgetEventFilter::fieldFor(QObject* watched)
{
    // A spin box's text sits in a line edit of its own; the keys go to the
    // spin box, which checks them against its range.
    if (QLineEdit* edit = qobject_cast<QLineEdit*>(watched)) {
        if (QAbstractSpinBox* spin = qobject_cast<QAbstractSpinBox*>(edit->parentWidget()))
            return spin->isReadOnly() ? nullptr : spin;
        return edit->isReadOnly() ? nullptr : edit;
    }
    if (QAbstractSpinBox* spin = qobject_cast<QAbstractSpinBox*>(watched))
        return spin->isReadOnly() ? nullptr : spin;
    return nullptr;
}

bool WidgetEventFilter::filter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    QWidget* field = fieldFor(watched);
    if (field && field->isEnabled())
        showVirtualKeyboard(field);
    // The field still gets the tap (focus, cursor).
    return false;
}
