/*
 * Key presses are tried first as activation, then as a focus move, and last as ordinary button
 * input.
 */
#include "PageButton.h"

#include <QKeyEvent>
#include <QScrollArea>

#include "ActivationKeys.h"

PageButton::PageButton(QWidget* parent)
    : QPushButton(parent)
{
}

PageButton::PageButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
}

void PageButton::keyPressEvent(QKeyEvent* event)
{
    if (ActivationKeys::activate(this, event))
        return;
    const int key = event->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        focusNextPrevChild(key == Qt::Key_Down);
        return;
    }
    QPushButton::keyPressEvent(event);
}

void PageButton::focusInEvent(QFocusEvent* event)
{
    QPushButton::focusInEvent(event);
    // The content of a scroll area is a child of its viewport, so checking the direct parent is
    // not enough. The innermost area found is the one scrolled.
    for (QWidget* above = parentWidget(); above; above = above->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(above)) {
            area->ensureWidgetVisible(this);
            return;
        }
    }
}
