/*
 * Keeps the process's top-level windows in a list from bottom to top, with the stay-on-top ones
 * above the others. raised() is what changes the order, and the queries read it together with each
 * window's current visibility, so hidden windows keep their place. The list holds guarded
 * pointers, which turn null when a window is deleted.
 */
#include "WindowStack.h"

#include "PlatformAbilities.h"

#include <QApplication>
#include <QWindow>

bool WindowStack::staysOnTop(const QWidget* window)
{
    return window && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

QWidget* WindowStack::windowOf(const QObject* receiver)
{
    if (receiver->isWidgetType())
        return static_cast<const QWidget*>(receiver)->window();
    // An event may be addressed to the QWindow behind a widget; it is matched by handle, and one
    // that belongs to no widget gives null.
    if (receiver->isWindowType()) {
        const QList<QWidget*> windows = QApplication::topLevelWidgets();
        for (QWidget* w : windows) {
            if (w->windowHandle() == receiver)
                return w;
        }
    }
    return nullptr;
}

bool WindowStack::coveredBy(const QList<QWidget*>& windows)
{
    for (const QWidget* w : windows) {
        if (staysOnTop(w))
            return true;
    }
    return false;
}

void WindowStack::prune()
{
    windows_.removeAll(QPointer<QWidget>());
}

void WindowStack::raised(QWidget* window)
{
    if (!window)
        return;
    prune();
    windows_.removeAll(QPointer<QWidget>(window));
    // A stay-on-top window goes above all; any other below the lowest
    // stay-on-top one.
    int at = windows_.size();
    // With A, B and stay-on-top T in the list, raising A leaves B, T; T is found at index 1, and
    // the result is B, A, T.
    if (!staysOnTop(window)) {
        for (int i = 0; i < windows_.size(); ++i) {
            if (staysOnTop(windows_.at(i))) {
                at = i;
                break;
            }
        }
    }
    windows_.insert(at, window);
    if (!raising_ && !staysOnTop(window) && !PlatformAbilities::keepsStayOnTopAbove())
        raiseStayOnTopWindows();
}

void WindowStack::raiseStayOnTopWindows()
{
    // The platform put the new window on top; give the stay-on-top ones
    // their place back. raise() comes back here through the server.
    raising_ = true;
    // A copy, because each raise() can lead back into raised(), which reorders windows_ during the
    // loop; raising_ keeps that call from starting another round.
    const QList<QPointer<QWidget>> windows = windows_;
    for (const QPointer<QWidget>& w : windows) {
        if (w && staysOnTop(w) && w->isVisible())
            w->raise();
    }
    raising_ = false;
}

QList<QWidget*> WindowStack::visibleWindows() const
{
    QList<QWidget*> list;
    for (const QPointer<QWidget>& w : windows_) {
        if (w && w->isVisible())
            list << w.data();
    }
    return list;
}

bool WindowStack::coveredAt(const QWidget* window, const QPoint& globalPos) const
{
    bool above = false;
    // Only windows after the given one in the list lie above it; if it is not listed, the answer
    // is false.
    for (const QPointer<QWidget>& w : windows_) {
        if (w == window) {
            above = true;
            continue;
        }
        if (above && w && w->isVisible() && staysOnTop(w) && w->frameGeometry().contains(globalPos))
            return true;
    }
    return false;
}

bool WindowStack::beneathStayOnTop(const QWidget* window) const
{
    if (!window || staysOnTop(window))
        return false;
    const QList<QWidget*> visible = visibleWindows();
    // With A and stay-on-top T visible, A has index 0 and the rest is T, hence true. A window not
    // visible has index -1, so the whole list is searched.
    return coveredBy(visible.mid(visible.indexOf(const_cast<QWidget*>(window)) + 1));
}
