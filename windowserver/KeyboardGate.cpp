#include "KeyboardGate.h"

#include "KeyDeviceManager.h"
#include "KeyFilterChain.h"
#include "ScreenOwnership.h"
#include "WindowStack.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

KeyboardGate::KeyboardGate(const KeyFilterChain& filters, const ScreenOwnership& ownership, const WindowStack& stack)
    : filters_(filters), ownership_(ownership), stack_(stack), keyDevices_(new KeyDeviceManager(this))
{
    // Qt 5 delivers keys only to the focused window of this process, so
    // while another program owns the screen the filters would never hear a
    // key: the key devices ($HEARTH_KEYS, or those found) are read here
    // directly. A device Qt's own input also reads would reach the filters
    // twice.
    connect(keyDevices_, &KeyDeviceManager::keyEvent, this, &KeyboardGate::onDeviceKey);
}

KeyboardGate::~KeyboardGate()
{
    keyDevices_->close();
}

void KeyboardGate::open()
{
    open_ = true;
    keyDevices_->open();
}

void KeyboardGate::close()
{
    open_ = false;
    pendingPress_ = PendingPress();
    keyDevices_->close();
}

bool KeyboardGate::isKeyEvent(QEvent::Type type)
{
    return type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
}

// While the screen is given away a key goes no further than the filters,
// unless a dialog over the other program has it; nor does a window beneath
// a stay-on-top one (the sleep picture) get it.
bool KeyboardGate::takesKeys(const QWidget* window) const
{
    return ownership_.acceptsInput(window) && !stack_.beneathStayOnTop(window);
}

// A device key goes through the filters; one no filter swallows goes to the
// focus window as the Qt key it stands for.
void KeyboardGate::onDeviceKey(int keycode, bool isPress, bool autoRepeat, int scanCode, const QString& text)
{
    if (!open_)
        return;
    if (filters_.filter(text, keycode, 0, isPress, autoRepeat))
        return;
    deliverToFocusWindow(keycode, isPress, autoRepeat, scanCode, text);
}

void KeyboardGate::deliverToFocusWindow(int keycode, bool isPress, bool autoRepeat, int scanCode,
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
    // The program given the screen reads its own devices.
    const QWidget* window = target ? WindowStack::windowOf(target) : nullptr;
    if (!target || !takesKeys(window))
        return;
    // Sent, not posted as system input: it has been through the filters.
    QKeyEvent event(isPress ? QEvent::KeyPress : QEvent::KeyRelease, keycode, Qt::NoModifier,
                    quint32(scanCode), 0, 0, text, autoRepeat);
    QCoreApplication::sendEvent(target, &event);
}

// Qt delivers a key first to the QWindow and then hands the same event
// object on to the focus widget; before that it offers a press to the
// shortcut map as a ShortcutOverride event at the window. The filters run
// where a key first enters the process: at the ShortcutOverride or key
// event a window receives from the system, or at a system key event sent
// straight to a widget (as test tools do).
bool KeyboardGate::intercept(QObject* receiver, QKeyEvent* event)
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
    const bool swallowed = !open_ || filterOnce(event, pending) || !takesKeys(WindowStack::windowOf(receiver));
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
bool KeyboardGate::filterOnce(const QKeyEvent* event, const PendingPress& pending)
{
    if (event->type() == QEvent::ShortcutOverride) {
        const bool swallowed = filters_.filter(event, true);
        pendingPress_ = { true, event->key(), int(event->modifiers()), event->isAutoRepeat(), swallowed };
        return swallowed;
    }
    if (event->type() == QEvent::KeyPress && pending.announces(event))
        return pending.swallowed;
    return filters_.filter(event, event->type() == QEvent::KeyPress);
}

bool KeyboardGate::PendingPress::announces(const QKeyEvent* event) const
{
    return valid && key == event->key() && modifiers == int(event->modifiers())
        && autoRepeat == event->isAutoRepeat();
}

void KeyboardGate::delivered(const QEvent* event)
{
    if (!windowKeysInFlight_.isEmpty() && windowKeysInFlight_.last() == event)
        windowKeysInFlight_.removeLast();
}

#include "moc_KeyboardGate.cpp"
