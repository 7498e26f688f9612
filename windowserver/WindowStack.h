#ifndef HEARTH_WINDOWSTACK_H
#define HEARTH_WINDOWSTACK_H

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QWidget>

// The order of the process's top-level windows, bottom to top, kept by the
// window server on every platform. A window that asks to stay on top
// (Qt::WindowStaysOnTopHint) stays above every other window, also on the
// framebuffer platforms whose compositor ignores the hint: after any window
// is shown or raised, the stay-on-top windows are raised again, in their own
// order (not where the platform's compositor keeps them above itself).
class WindowStack
{
public:
    // A window has been shown or raised: it goes to the top of its layer.
    void raised(QWidget* window);
    // Bottom to top, visible windows only.
    QList<QWidget*> visibleWindows() const;
    // Whether a visible stay-on-top window above the given one covers the
    // point (global coordinates): a tap there is not the window's.
    bool coveredAt(const QWidget* window, const QPoint& globalPos) const;

    // Whether a visible stay-on-top window lies above the given one, which
    // then takes no keys: they are not meant for what the user cannot see.
    bool beneathStayOnTop(const QWidget* window) const;

    static bool staysOnTop(const QWidget* window);
    // The top-level widget an event for this receiver belongs to; Qt hands
    // system input to the QWindow first.
    static QWidget* windowOf(const QObject* receiver);
    // Whether any of the windows stays on top.
    static bool coveredBy(const QList<QWidget*>& windows);

private:
    void prune();
    void raiseStayOnTopWindows();

    QList<QPointer<QWidget>> windows_;
    bool raising_ = false;
};

#endif // HEARTH_WINDOWSTACK_H
