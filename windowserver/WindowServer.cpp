#include "WindowServer.h"

#include "CompositionGate.h"
#include "KeyDeviceManager.h"
#include "Log.h"
#include "PanelHold.h"
#include "PlatformAbilities.h"
#include "PointerEvents.h"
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

// The top-level widget an event for this receiver belongs to; Qt hands
// system input to the QWindow first.
static QWidget* windowOf(QObject* receiver)
{
    if (receiver->isWidgetType())
        return static_cast<QWidget*>(receiver)->window();
    if (receiver->isWindowType()) {
        const QList<QWidget*> windows = QApplication::topLevelWidgets();
        for (QWidget* w : windows) {
            if (w->windowHandle() == receiver)
                return w;
        }
    }
    return nullptr;
}

WindowServer::WindowServer(QObject* parent)
    : QObject(parent), keyDevices_(new KeyDeviceManager(this)), panelHold_(ownership_, stack_), mouseOpen_(true),
      keyboardOpen_(true)
{
    theServer = this;
    // Qt 5 delivers keys only to the focused window of this process, so
    // while another program owns the screen the filters would never hear a
    // key: the key devices ($HEARTH_KEYS, or those found) are read here
    // directly. A device Qt's own input also reads would reach the filters
    // twice.
    connect(keyDevices_, &KeyDeviceManager::keyEvent, this, &WindowServer::onDeviceKey);
    keyDevices_->open();
}

WindowServer::~WindowServer()
{
    keyDevices_->close();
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
    if (f)
        theServer->filters_.prepend(f);
}

void WindowServer::removeKeyboardFilter()
{
    if (theServer && !theServer->filters_.isEmpty())
        theServer->filters_.removeFirst();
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
    mouseOpen_ = true;
}

void WindowServer::closeMouse()
{
    mouseOpen_ = false;
}

void WindowServer::openKeyboard()
{
    keyboardOpen_ = true;
    keyDevices_->open();
}

void WindowServer::closeKeyboard()
{
    keyboardOpen_ = false;
    pendingPress_ = PendingPress();
    keyDevices_->close();
}

// A device key goes through the filters; one no filter swallows goes to the
// focus window as the Qt key it stands for.
void WindowServer::onDeviceKey(int keycode, bool isPress, bool autoRepeat, int scanCode, const QString& text)
{
    if (!keyboardOpen_)
        return;
    const int unicode = text.isEmpty() ? 0 : text.at(0).unicode();
    if (filterKey(unicode, keycode, 0, isPress, autoRepeat))
        return;
    deliverToFocusWindow(keycode, isPress, autoRepeat, scanCode, text);
}

void WindowServer::deliverToFocusWindow(int keycode, bool isPress, bool autoRepeat, int scanCode,
                                        const QString& text)
{
    // A modal dialog has the keys, even before the platform has made it the
    // focus window.
    QWidget* modal = QApplication::activeModalWidget();
    QWindow* target = modal ? modal->windowHandle() : QGuiApplication::focusWindow();
    if (!target) {
        // Not activated yet (just after the start): the topmost window.
        QWidget* active = QApplication::activeWindow();
        const QList<QWidget*> visible = stack_.visibleWindows();
        if (!active && !visible.isEmpty())
            active = visible.last();
        target = active ? active->windowHandle() : nullptr;
    }
    // The program given the screen reads its own devices; a window beneath
    // a stay-on-top one (the sleep picture) gets nothing.
    const QWidget* window = target ? windowOf(target) : nullptr;
    if (!target || !ownership_.acceptsInput(window) || stack_.beneathStayOnTop(window))
        return;
    // Sent, not posted as system input: it has been through the filters.
    QKeyEvent event(isPress ? QEvent::KeyPress : QEvent::KeyRelease, keycode, Qt::NoModifier,
                    quint32(scanCode), 0, 0, text, autoRepeat);
    QCoreApplication::sendEvent(target, &event);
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
    // A filter may add or remove filters while it runs.
    const QList<KeyboardFilter*> filters = filters_;
    for (KeyboardFilter* f : filters) {
        if (f->filter(unicode, keycode, modifiers, isPress, autoRepeat))
            return true;
    }
    return false;
}

bool WindowServer::filterQtKey(const QKeyEvent* event, bool isPress)
{
    const QString text = event->text();
    const int unicode = text.isEmpty() ? 0 : text.at(0).unicode();
    return filterKey(unicode, event->key(), int(event->modifiers()), isPress, event->isAutoRepeat());
}

bool WindowServer::interceptEvent(QObject* receiver, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (!receiver)
        return false;
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride)
        return interceptKey(receiver, static_cast<QKeyEvent*>(event));
    if (PointerEvents::isPointer(type))
        return interceptPointer(receiver, event);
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

// A window that asks to stay on top stays above every other one on every
// platform (WindowStack), and a tap on a window where a stay-on-top window
// covers it is dropped.
bool WindowServer::interceptPointer(QObject* receiver, QEvent* event)
{
    if (!event->spontaneous())
        return false;
    // Qt hands system input to the window, then to a widget: one event may
    // count twice, which restarts the same timer twice.
    emit pointerActivity();
    const QWidget* window = windowOf(receiver);
    // Closed at the child's request ("c-"), the pointer is still the
    // launcher's for a dialog opened over the child, while it is open: one
    // that could not be worked or dismissed by touch would stay.
    const bool dialogOverChild = ownership_.isGivenAway() && ownership_.acceptsInput(window);
    if (!mouseOpen_ && !dialogOverChild)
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

// Qt delivers a key first to the QWindow and then hands the same event
// object on to the focus widget; before that it offers a press to the
// shortcut map as a ShortcutOverride event at the window. The filters run
// where a key first enters the process: at the ShortcutOverride or key
// event a window receives from the system, or at a system key event sent
// straight to a widget (as test tools do).
bool WindowServer::interceptKey(QObject* receiver, QKeyEvent* event)
{
    // Synthetic keys (an on-screen keyboard's) are not filtered, and the
    // focus widget's copy of a window's key has been already.
    if (!event->spontaneous() || windowKeysInFlight_.contains(event))
        return false;
    const bool atWindow = receiver->isWindowType();
    if (event->type() == QEvent::ShortcutOverride && !atWindow)
        return false;

    // The press announced by a ShortcutOverride can only be the next key.
    const PendingPress pending = pendingPress_;
    pendingPress_ = PendingPress();
    // While the screen is given away the key has been heard by the filters
    // and goes no further, unless a dialog over the other program has it;
    // nor does a window beneath a stay-on-top one (the sleep picture) get it.
    const QWidget* window = windowOf(receiver);
    const bool swallowed = !keyboardOpen_ || filterOnce(event, pending)
        || !ownership_.acceptsInput(window) || stack_.beneathStayOnTop(window);
    if (swallowed) {
        // An accepted override keeps the key from the shortcut map; the key
        // event that follows is then dropped as well.
        event->accept();
        return true;
    }
    if (atWindow)
        windowKeysInFlight_.append(event);
    return false;
}

// A press reaches the window twice, as its ShortcutOverride and as the
// KeyPress after it: the filters hear it at the first, and the second
// takes that answer.
bool WindowServer::filterOnce(const QKeyEvent* event, const PendingPress& pending)
{
    if (event->type() == QEvent::ShortcutOverride) {
        const bool swallowed = filterQtKey(event, true);
        pendingPress_ = { true, event->key(), int(event->modifiers()), event->isAutoRepeat(), swallowed };
        return swallowed;
    }
    if (event->type() == QEvent::KeyPress && pending.announces(event))
        return pending.swallowed;
    return filterQtKey(event, event->type() == QEvent::KeyPress);
}

bool WindowServer::PendingPress::announces(const QKeyEvent* event) const
{
    return valid && key == event->key() && modifiers == int(event->modifiers())
        && autoRepeat == event->isAutoRepeat();
}

void WindowServer::eventDelivered(QObject* receiver, QEvent* event)
{
    panelHold_.eventDelivered(receiver, event);
    if (!windowKeysInFlight_.isEmpty() && windowKeysInFlight_.last() == event)
        windowKeysInFlight_.removeLast();
}

#include "moc_WindowServer.cpp"
