#ifndef HEARTH_KEYBOARDGATE_H
#define HEARTH_KEYBOARDGATE_H

#include <QEvent>
#include <QObject>
#include <QVector>

class KeyDeviceManager;
class KeyFilterChain;
class QKeyEvent;
class QString;
class QWidget;
class ScreenOwnership;
class WindowStack;

// Every key of the process, Qt's own key events and the hardware key
// devices' alike, passes the filters exactly once, where it first enters
// the process; one no filter swallows goes on only to a window that may
// take keys now. While closed, the key devices are released (so another
// process can open them) and Qt's key events are dropped.
class KeyboardGate : public QObject
{
    Q_OBJECT
public:
    KeyboardGate(const KeyFilterChain& filters, const ScreenOwnership& ownership, const WindowStack& stack);
    ~KeyboardGate() override;

    // Opening re-reads $HEARTH_KEYS (or looks for key devices again) and
    // opens every device not open yet.
    void open();
    void close();
    bool isOpen() const { return open_; }

    static bool isKeyEvent(QEvent::Type type);
    // A key event before its delivery; true means drop it. One not dropped
    // is followed by delivered() once its delivery has ended.
    bool intercept(QObject* receiver, QKeyEvent* event);
    void delivered(const QEvent* event);

private:
    // A press already filtered at its ShortcutOverride, waiting for the key
    // event that follows it.
    struct PendingPress {
        bool valid = false;
        int key = 0;
        int modifiers = 0;
        bool autoRepeat = false;
        bool swallowed = false;

        bool announces(const QKeyEvent* event) const;
    };

    bool filterOnce(const QKeyEvent* event, const PendingPress& pending);
    bool takesKeys(const QWidget* window) const;
    void onDeviceKey(int keycode, bool isPress, bool autoRepeat, int scanCode, const QString& text);
    void deliverToFocusWindow(int keycode, bool isPress, bool autoRepeat, int scanCode, const QString& text);

    const KeyFilterChain& filters_;
    const ScreenOwnership& ownership_;
    const WindowStack& stack_;
    KeyDeviceManager* keyDevices_;
    // Key events a window is delivering right now; the focus widget gets the
    // same objects and must not filter them again. A stack, since a key
    // handler may run a nested event loop.
    QVector<const QEvent*> windowKeysInFlight_;
    PendingPress pendingPress_;
    bool open_ = true;
};

#endif // HEARTH_KEYBOARDGATE_H
