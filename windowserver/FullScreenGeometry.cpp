#include "FullScreenGeometry.h"

#include <QScreen>
#include <QWidget>

void FullScreenGeometry::fit(QWidget* window)
{
    const Qt::WindowStates states = window->windowState();
    const QScreen* display = window->screen();
    if ((states & Qt::WindowFullScreen) && display && window->geometry() != display->geometry()) {
        // A geometry set by hand ends the full-screen state; it is set again.
        window->setGeometry(display->geometry());
        window->setWindowState(states);
    }
}
