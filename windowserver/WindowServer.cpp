/*
 * Joins the parts of the window server and routes the process's events to them. interceptEvent()
 * looks at an event before delivery: keys, pointer events and the compositor's update requests go
 * to their own gates, whose answer decides whether the event is dropped, while changes of
 * top-level windows are only noted and pass on. eventDelivered() closes the round afterwards. The
 * parts share one ScreenOwnership and one WindowStack, so they agree on who owns the screen and
 * which window lies above which.
 */
#include "WindowServer.h"

#include "CompositionGate.h"
#include "FullScreenGeometry.h"
#include "Log.h"
#include "PointerEvents.h"
#include "ScreenFlush.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QWidget>

static WindowServer* theServer = nullptr;

// The parts keep references to filters_, ownership_ and stack_, which are therefore declared ahead
// of them in the class: members are built in that order and destroyed in reverse.
WindowServer::WindowServer(QObject* parent)
    : QObject(parent), keyboard_(filters_, ownership_, stack_), pointer_(ownership_, stack_),
      pictures_(ownership_, stack_), panelHold_(ownership_, stack_)
{
    theServer = this;
    connect(&pointer_, &PointerGate::activity, this, &WindowServer::pointerActivity);
    keyboard_.open();
}

WindowServer::~WindowServer()
{
    // Only the registered server clears the pointer, so destroying another one leaves it alone.
    if (theServer == this)
        theServer = nullptr;
}

WindowServer* WindowServer::instance()
{
    return theServer;
}

void WindowServer::addKeyboardFilter(KeyboardFilter* f)
{
    // A filter added before the server exists is not kept for later; it has to be added again.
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
    // Only the Window brush of the current palette is replaced; its other roles stay as they were.
    palette.setBrush(QPalette::Window, brush);
    QApplication::setPalette(palette);
}

QBrush WindowServer::background()
{
    // Without a server this is a default brush, which paints nothing.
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
    // The windows visible at this moment become the pages, so one shown later counts as opened
    // over the other program.
    ownership_.giveAway(stack_.visibleWindows());
    panelHold_.screenGivenAway();
}

void WindowServer::takeScreenBack()
{
    // Read first, since takeBack() clears it; without it, a call while the screen is already ours
    // would render the see-through backgrounds anew.
    const bool wasGivenAway = ownership_.isGivenAway();
    ownership_.takeBack();
    panelHold_.screenTakenBack();
    if (wasGivenAway)
        pictures_.screenTakenBack();
}

void WindowServer::showNow()
{
    ScreenFlush::showNow(stack_.visibleWindows());
}

QImage WindowServer::screenPicture() const
{
    return pictures_.screenPicture();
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
    // Child widgets are passed over: only top-level windows have a place in the stack.
    if (receiver->isWidgetType() && static_cast<QWidget*>(receiver)->isWindow()) {
        QWidget* window = static_cast<QWidget*>(receiver);
        // Qt sends Show before the window is put on the screen and ShowToParent after it, so the
        // pictures are taken first and the stacking order is updated then.
        if (type == QEvent::Show)
            windowShowing(window);
        else if (type == QEvent::ShowToParent || type == QEvent::ZOrderChange)
            stack_.raised(window);
        else if (type == QEvent::Hide)
            windowHidden(window);
        if (type == QEvent::Hide || type == QEvent::WindowActivate)
            ownership_.keepPagesBeneath(stack_.visibleWindows());
    }
    return false;
}

// A window shown full screen takes the screen's geometry first, so that
// the pictures it needs are taken for the place it opens at.
void WindowServer::windowShowing(QWidget* window)
{
    FullScreenGeometry::fit(window);
    pictures_.windowOpening(window);
    panelHold_.windowShowing(window);
}

void WindowServer::windowHidden(QWidget* window)
{
    pictures_.windowHidden(window);
    panelHold_.windowHidden(window);
}

void WindowServer::eventDelivered(QObject* receiver, QEvent* event)
{
    panelHold_.eventDelivered(receiver, event);
    keyboard_.delivered(event);
}

#include "moc_WindowServer.cpp"
