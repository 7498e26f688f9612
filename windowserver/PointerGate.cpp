#include "PointerGate.h"

#include "PointerEvents.h"
#include "ScreenOwnership.h"
#include "WindowStack.h"

PointerGate::PointerGate(const ScreenOwnership& ownership, const WindowStack& stack)
    : ownership_(ownership), stack_(stack)
{
}

// A window that asks to stay on top stays above every other one on every
// platform (WindowStack), and a tap on a window where a stay-on-top window
// covers it is dropped.
bool PointerGate::intercept(QObject* receiver, QEvent* event)
{
    if (!event->spontaneous())
        return false;
    // Qt hands system input to the window, then to a widget: one event may
    // count twice, which restarts the same timer twice.
    emit activity();
    const QWidget* window = WindowStack::windowOf(receiver);
    // Closed at the child's request ("c-"), the pointer is still the
    // launcher's for a dialog opened over the child, while it is open: one
    // that could not be worked or dismissed by touch would stay.
    const bool dialogOverChild = ownership_.isGivenAway() && ownership_.acceptsInput(window);
    if (!open_ && !dialogOverChild)
        return true;
    if (!window)
        return false;
    if (!ownership_.acceptsInput(window))
        return true;
    // A touch with one finger where a stay-on-top window lies is that
    // window's touch, not the window's beneath.
    const QVector<QPoint> positions = PointerEvents::globalPositions(event);
    for (const QPoint& pos : positions) {
        if (stack_.coveredAt(window, pos))
            return true;
    }
    return false;
}

#include "moc_PointerGate.cpp"
