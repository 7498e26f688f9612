#include "ScreenFlush.h"

#include "CompositionGate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformintegration.h>
#include <qpa/qwindowsysteminterface.h>

// The window system has done every request sent so far (an X server: a
// round trip). QGuiApplication::sync() would also run the event loop, and
// with it whatever input and commands are waiting.
void ScreenFlush::syncWithWindowSystem()
{
    if (QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration())
        integration->sync();
}

void ScreenFlush::showNow(const QList<QWidget*>& visibleWindows)
{
    // An X server has mapped what was shown and sent its exposes by now.
    syncWithWindowSystem();
    // An expose paints the window there and then; pointer and key input
    // waits for the event loop.
    QWindowSystemInterface::flushWindowSystemEvents(QEventLoop::ExcludeUserInputEvents);
    // A window just shown has one more whole paint asked for (show() posts
    // it as an UpdateLater); then every repaint asked for is done.
    for (QWidget* window : visibleWindows) {
        QCoreApplication::sendPostedEvents(window, QEvent::UpdateLater);
        QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
    }
    CompositionGate::composeNow();
    syncWithWindowSystem();
}
