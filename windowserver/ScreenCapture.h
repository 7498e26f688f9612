#ifndef HEARTH_SCREENCAPTURE_H
#define HEARTH_SCREENCAPTURE_H

#include <QImage>
#include <QList>

class QWidget;

// Takes the picture that is on the screen. While this process owns the
// screen that is Qt's own composition (the platform's grab of the whole
// screen); while it is given away, what the other program drew: the framebuffer
// device's memory, or the platform's grab where there is no framebuffer
// device (X). Where the platform grabs nothing (offscreen), the process's
// own windows are rendered in their stacking order.
class ScreenCapture
{
public:
    static QImage take(bool givenAway, const QList<QWidget*>& windowsBottomToTop);
    // The given windows alone, bottom to top, on the screen's background.
    static QImage render(const QList<QWidget*>& windowsBottomToTop);
};

#endif // HEARTH_SCREENCAPTURE_H
