#include "WindowServer.h"

#include "CompositionGate.h"
#include "Log.h"
#include "PanelHold.h"
#include "PlatformAbilities.h"
#include "PointerEvents.h"
#include "PointerGate.h"
#include "ScreenCapture.h"
#include "SeeThroughBackground.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformintegration.h>
#include <qpa/qwindowsysteminterface.h>

static WindowServer* theServer = nullptr;

WindowServer::WindowServer(QObject* parent)
    : QObject(parent), keyboard_(filters_, ownership_, stack_), pointer_(ownership_, stack_),
      panelHold_(ownership_, stack_)
{
    theServer = this;
    connect(&pointer_, &PointerGate::activity, this, &WindowServer::pointerActivity);
    keyboard_.open();
}

WindowServer::~WindowServer()
{
    if (theServer == this)
        theServer = nullptr;
}

WindowServer* WindowServer::instance()
{
    return theServer;
}

void WindowServer::addKeyboardFilter(KeyboardFilter* f)
{
    if (!theServer) {
        g_pLog->write(2, Log::Info, "Keyboard filter ignored: no window server");
        return;
    }
    theServer->filters_.add(f);
}

void WindowServer::removeKeyboardFilter()
{
    if (theServer)
        theServer->filters_.removeNewest();
}

void WindowServer::setBackground(const QBrush& brush)
{
    if (!theServer) {
        g_pLog->write(2, Log::Info, "Background ignored: no window server");
        return;
    }
    theServer->background_ = brush;
    QPalette palette = QApplication::palette();
    palette.setBrush(QPalette::Window, brush);
    QApplication::setPalette(palette);
}

QBrush WindowServer::background()
{
    return theServer ? theServer->background_ : QBrush();
}

void WindowServer::openMouse()
{
    pointer_.open();
}

void WindowServer::closeMouse()
{
    pointer_.close();
}

bool WindowServer::isMouseOpen() const
{
    return pointer_.isOpen();
}

void WindowServer::openKeyboard()
{
    keyboard_.open();
}

void WindowServer::closeKeyboard()
{
    keyboard_.close();
}

bool WindowServer::isKeyboardOpen() const
{
    return keyboard_.isOpen();
}

void WindowServer::giveScreenAway()
{
    ownership_.giveAway(stack_.visibleWindows());
    panelHold_.screenGivenAway();
}

void WindowServer::takeScreenBack()
{
    const bool wasGivenAway = ownership_.isGivenAway();
    ownership_.takeBack();
    panelHold_.screenTakenBack();
    if (wasGivenAway)
        seeThroughAgain();
}

// The window system has done every request sent so far (an X server: a
// round trip). QGuiApplication::sync() would also run the event loop, and
// with it whatever input and commands are waiting.
static void syncWithWindowSystem()
{
    if (QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration())
        integration->sync();
}

void WindowServer::showNow()
{
    // An X server has mapped what was shown and sent its exposes by now.
    syncWithWindowSystem();
    // An expose paints the window there and then; pointer and key input
    // waits for the event loop.
    QWindowSystemInterface::flushWindowSystemEvents(QEventLoop::ExcludeUserInputEvents);
    // A window just shown has one more whole paint asked for (show() posts
    // it as an UpdateLater); then every repaint asked for is done.
    const QList<QWidget*> windows = stack_.visibleWindows();
    for (QWidget* window : windows) {
        QCoreApplication::sendPostedEvents(window, QEvent::UpdateLater);
        QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
    }
    CompositionGate::composeNow();
    syncWithWindowSystem();
}

QImage WindowServer::screenPicture() const
{
    return ScreenCapture::take(ownership_.isGivenAway(), stack_.visibleWindows());
}

// A window shown full screen takes the screen's geometry first; a
// see-through window (Qt::WA_TranslucentBackground) paints what the screen
// showed under it when it opened, since Qt's framebuffer compositor cannot
// blend. A platform that blends in its compositor, and keeps stay-on-top
// windows above there too, is left both (PlatformAbilities).
void WindowServer::windowShowing(QWidget* window)
{
    fitToScreen(window);
    takePictures(window);
    panelHold_.windowShowing(window);
}

void WindowServer::windowHidden(QWidget* window)
{
    if (window == topWindow_)
        screenUnderTop_ = QImage();   // a whole screen's worth of memory
    panelHold_.windowHidden(window);
}

// X servers without a window manager ignore the full-screen state.
void WindowServer::fitToScreen(QWidget* window)
{
    const Qt::WindowStates states = window->windowState();
    const QScreen* display = window->screen();
    if ((states & Qt::WindowFullScreen) && display && window->geometry() != display->geometry()) {
        // A geometry set by hand ends the full-screen state; it is set again.
        window->setGeometry(display->geometry());
        window->setWindowState(states);
    }
}

// The pictures a window about to open needs: the page's picture of the
// screen given away, the see-through background, what a window covering the
// whole screen covers.
void WindowServer::takePictures(QWidget* window)
{
    const QList<QWidget*> visible = stack_.visibleWindows();
    const bool seeThrough = SeeThroughBackground::isNeeded(window);
    const bool pageTakesPicture = ownership_.isGivenAway() && !ownership_.isPage(window)
        && ownership_.onlyPagesShown(visible);
    const bool coversAll = WindowStack::staysOnTop(window) && !WindowStack::coveredBy(visible);
    if (!seeThrough && !pageTakesPicture && !coversAll) {
        ownership_.windowOpening(window, QImage());
        return;
    }

    // Opening beneath a stay-on-top window, a window is shown over what that
    // one covered, not over the window covering it.
    const bool beneath = WindowStack::coveredBy(visible) && !WindowStack::staysOnTop(window);
    const QImage screen = beneath && !screenUnderTop_.isNull() ? screenUnderTop_ : screenPicture();
    if (coversAll) {
        screenUnderTop_ = screen;
        topWindow_ = window;
    }
    ownership_.windowOpening(window, pageTakesPicture ? screen : QImage());
    if (seeThrough)
        SeeThroughBackground::apply(window, screen);
}

// A see-through window open over the child showed the child's screen;
// beneath it now lie the launcher's own windows, as they paint.
void WindowServer::seeThroughAgain()
{
    const QList<QWidget*> visible = stack_.visibleWindows();
    for (int i = 0; i < visible.size(); ++i) {
        QWidget* window = visible.at(i);
        if (!SeeThroughBackground::isNeeded(window))
            continue;
        SeeThroughBackground::apply(window, ScreenCapture::render(visible.mid(0, i)));
        window->update();
    }
}

// Where the window system stacks the other program's window with this
// process's (X), it lies above the pages, whose still picture of it must
// not cover it. A window manager raises the window it
// activates: Qt activates a closed dialog's parent, the manager falls back
// to the next window. Qt's framebuffer platforms and the reader's own stack
// only what this process shows, and the pages beneath what opens over them.
void WindowServer::keepPagesBeneath()
{
    if (!ownership_.isGivenAway() || !PlatformAbilities::stacksOtherProgramsWindows())
        return;
    const QList<QWidget*> visible = stack_.visibleWindows();
    for (QWidget* window : visible) {
        if (ownership_.isPage(window) && window->windowHandle())
            window->windowHandle()->lower();
    }
}

void WindowServer::windowRaised(QWidget* window)
{
    stack_.raised(window);
}

bool WindowServer::filterKey(int unicode, int keycode, int modifiers, bool isPress, bool autoRepeat)
{
    return filters_.filter(unicode, keycode, modifiers, isPress, autoRepeat);
}

bool WindowServer::interceptEvent(QObject* receiver, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (!receiver)
        return false;
    if (KeyboardGate::isKeyEvent(type))
        return keyboard_.intercept(receiver, static_cast<QKeyEvent*>(event));
    if (PointerEvents::isPointer(type))
        return pointer_.intercept(receiver, event);
    // On the framebuffer platforms the composition waits until the windows
    // have painted what a show, a hide or an activation asked of them, so
    // that each change is one screen update.
    if (type == QEvent::UpdateRequest && CompositionGate::isCompositor(receiver))
        return CompositionGate::aboutToCompose(receiver, event);
    if (receiver->isWidgetType() && static_cast<QWidget*>(receiver)->isWindow()) {
        QWidget* window = static_cast<QWidget*>(receiver);
        if (type == QEvent::Show)
            windowShowing(window);
        else if (type == QEvent::ShowToParent || type == QEvent::ZOrderChange)
            windowRaised(window);
        else if (type == QEvent::Hide)
            windowHidden(window);
        if (type == QEvent::Hide || type == QEvent::WindowActivate)
            keepPagesBeneath();
    }
    return false;
}

void WindowServer::eventDelivered(QObject* receiver, QEvent* event)
{
    panelHold_.eventDelivered(receiver, event);
    keyboard_.delivered(event);
}

#include "moc_WindowServer.cpp"
