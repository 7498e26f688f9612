/*
 * Passes keys through a stack of filters and holds back input while mouse or keyboard is closed.
 * Qt events enter at interceptEvent(), keys from the hardware devices at onDeviceKey(), and both
 * end in filterKey(). One physical press can arrive as several Qt events, so pendingPress_ carries
 * the filters' answer from a ShortcutOverride to its KeyPress, and windowKeysInFlight_ marks
 * events already filtered at the window. eventDelivered() has to follow the delivery of an event
 * to take that mark away again.
 */
#include "WindowServer.h"

#include "KeyDeviceReader.h"
#include "Log.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPalette>

static WindowServer* theServer = nullptr;

// Touch, tablet and gesture events count as well, so that closeMouse() silences these pointing
// devices along with the mouse.
static bool isPointerEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TabletEnterProximity:
    case QEvent::TabletLeaveProximity:
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}

WindowServer::WindowServer(QObject* parent)
    : QObject(parent), mouseOpen_(true), keyboardOpen_(true)
{
    theServer = this;
    openKeyDevices();
}

WindowServer::~WindowServer()
{
    closeKeyDevices();
    qDeleteAll(keyDevices_);
    // A server constructed later has taken over the pointer, and the end of an older one must not
    // clear it.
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
    // After adding A and then B, B is asked first and is also the one removeKeyboardFilter() takes
    // off. A null filter is dropped here, since filterKey() calls each entry unchecked.
    if (f)
        theServer->filters_.prepend(f);
}

void WindowServer::removeKeyboardFilter()
{
    // Takes no argument and drops the newest, so filters have to be removed in the reverse order
    // of adding.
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
    // Starts from the current palette so that only the Window role changes.
    QPalette palette = QApplication::palette();
    palette.setBrush(QPalette::Window, brush);
    QApplication::setPalette(palette);
}

QBrush WindowServer::background()
{
    return theServer ? theServer->background_ : QBrush();
}

// Mouse state is a flag only; interceptEvent() acts on it.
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
    openKeyDevices();
}

void WindowServer::closeKeyboard()
{
    keyboardOpen_ = false;
    // An answer remembered from before the close must not decide a press that comes after
    // reopening.
    pendingPress_ = PendingPress();
    closeKeyDevices();
}

void WindowServer::openKeyDevices()
{
    // Brings the readers in line with HEARTH_KEYS as it is now. With readers for a and b and the
    // value "b::c:b", a is dropped, b is kept and c is added; empty and repeated entries are
    // skipped.
    QStringList paths;
    const QList<QByteArray> parts = qgetenv("HEARTH_KEYS").split(':');
    for (const QByteArray& part : parts) {
        if (!part.isEmpty() && !paths.contains(QFile::decodeName(part)))
            paths << QFile::decodeName(part);
    }

    for (auto it = keyDevices_.begin(); it != keyDevices_.end();) {
        if (paths.contains((*it)->path())) {
            // What is left in paths after this loop are the devices that still need a reader.
            paths.removeOne((*it)->path());
            ++it;
        } else {
            // The reader may be the one whose key got us here.
            (*it)->close();
            (*it)->disconnect(this);
            (*it)->deleteLater();
            it = keyDevices_.erase(it);
        }
    }
    for (const QString& path : qAsConst(paths)) {
        KeyDeviceReader* reader = new KeyDeviceReader(path, this);
        connect(reader, &KeyDeviceReader::keyEvent, this, &WindowServer::onDeviceKey);
        keyDevices_ << reader;
    }
    for (KeyDeviceReader* reader : qAsConst(keyDevices_)) {
        // Kept readers may be open already; those shut by closeKeyboard() are opened again here.
        if (!reader->isOpen())
            reader->open();
    }
}

void WindowServer::closeKeyDevices()
{
    // The readers stay in the list, closed, for openKeyDevices() to reuse.
    for (KeyDeviceReader* reader : qAsConst(keyDevices_))
        reader->close();
}

// A device key has no text or modifiers, hence the zeros. The filters' answer is not used, as
// there is no Qt event to hold back.
void WindowServer::onDeviceKey(int keycode, bool isPress, bool autoRepeat)
{
    // Filters only: our own windows get their keys through Qt's own input,
    // and a child application's keys are its own business. The devices are
    // read so that the power keys are heard while a child owns the screen.
    if (keyboardOpen_)
        filterKey(0, keycode, 0, isPress, autoRepeat);
}

bool WindowServer::filterKey(int unicode, int keycode, int modifiers, bool isPress, bool autoRepeat)
{
    // A filter may add or remove filters while it runs.
    const QList<KeyboardFilter*> filters = filters_;
    // The loop runs over a copy, so a filter removed by another one is still called for this key
    // and must stay alive until the loop ends.
    for (KeyboardFilter* f : filters) {
        if (f->filter(unicode, keycode, modifiers, isPress, autoRepeat))
            return true;
    }
    return false;
}

bool WindowServer::filterQtKey(const QKeyEvent* event, bool isPress)
{
    const QString text = event->text();
    // Only the first UTF-16 unit is passed on; keys without text, such as arrows, give 0.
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
    // Events the program itself sends are not spontaneous and pass even with the mouse closed.
    if (isPointerEvent(type))
        return !mouseOpen_ && event->spontaneous();
    return false;
}

bool WindowServer::interceptKey(QObject* receiver, QKeyEvent* event)
{
    // The same event object comes by again when the window hands it to a widget; its mark keeps
    // the filters from running twice.
    if (!event->spontaneous() || windowKeysInFlight_.contains(event))
        return false;

    // True for a QWindow only; a top-level QWidget does not count.
    const bool atWindow = receiver->isWindowType();
    const QEvent::Type type = event->type();
    // Only a window is offered the press as a system ShortcutOverride.
    if (type == QEvent::ShortcutOverride && !atWindow)
        return false;

    // The press announced by a ShortcutOverride can only be the next key.
    const PendingPress pending = pendingPress_;
    // Forwarded events have returned above and so do not use up the answer; any other key clears
    // it, matching or not.
    pendingPress_ = PendingPress();

    bool swallowed;
    if (!keyboardOpen_) {
        swallowed = true;
    } else if (type == QEvent::ShortcutOverride) {
        // Pressing a key sends a ShortcutOverride, for which the filters run, and then a KeyPress
        // with equal key, modifiers and repeat flag, which takes the stored answer instead of
        // asking them again.
        swallowed = filterQtKey(event, true);
        pendingPress_.valid = true;
        pendingPress_.key = event->key();
        pendingPress_.modifiers = int(event->modifiers());
        pendingPress_.autoRepeat = event->isAutoRepeat();
        pendingPress_.swallowed = swallowed;
    } else if (type == QEvent::KeyPress && pending.valid && pending.key == event->key()
               && pending.modifiers == int(event->modifiers())
               && pending.autoRepeat == event->isAutoRepeat()) {
        swallowed = pending.swallowed;
    } else {
        swallowed = filterQtKey(event, type == QEvent::KeyPress);
    }

    if (swallowed) {
        // An accepted override keeps the key from the shortcut map; the key
        // event that follows is then dropped as well.
        event->accept();
        return true;
    }
    // Swallowed events have returned by now and are never marked, since they are not delivered any
    // further.
    if (atWindow)
        windowKeysInFlight_.append(event);
    return false;
}

void WindowServer::eventDelivered(QEvent* event)
{
    // Deliveries can nest, so marks come off in last-in, first-out order, and events without a
    // mark change nothing. A mark left behind would let a later event at the same address pass
    // unfiltered.
    if (!windowKeysInFlight_.isEmpty() && windowKeysInFlight_.last() == event)
        windowKeysInFlight_.removeLast();
}
