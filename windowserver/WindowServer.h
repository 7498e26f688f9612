#ifndef HEARTH_WINDOWSERVER_H
#define HEARTH_WINDOWSERVER_H

#include <QBrush>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QVector>

#include "ScreenOwnership.h"
#include "WindowStack.h"

class KeyDeviceReader;
class QKeyEvent;
class QWidget;

// The process's window-server layer. Every key of the process (Qt's own key
// events and the hardware key devices listed in $HEARTH_KEYS) passes the
// installed keyboard filters exactly once, before any widget sees it; a filter
// that returns true swallows the key. It also owns the input devices (open and
// close of mouse and keyboard) and the background brush. Created by
// Application; GUI thread only.
//
// Qt delivers a key first to the QWindow and then hands the same event object
// on to the focus widget; before that it offers the press to the shortcut map
// as a ShortcutOverride event. The filters therefore run where a key first
// enters the process: at the ShortcutOverride or key event a window receives
// from the system, or at a system key event sent straight to a widget (as
// test tools do). Synthetic key events (sendEvent/postEvent, e.g. from an
// on-screen keyboard) are not filtered.
//
// Hardware key devices: Qt 5 delivers keys only to the focused window of this
// process, so while a child application owns the screen the filters would
// never hear the power button. The devices in $HEARTH_KEYS are therefore read
// here directly (KeyDeviceReader); their keys go through the filters, and a
// key no filter swallows goes to the focus window as the Qt key it stands for,
// while the launcher owns the screen. List there every key device that Qt's
// own input does not also read, or a key would reach the filters twice.
//
// The screen (ScreenOwnership): the launcher owns it until a child starts
// (giveScreenToChild()) and again once the child has ended
// (takeScreenBack(), which also opens mouse and keyboard again). While a
// child owns it, the launcher's windows take no key or pointer input, except
// a dialog opened over the child, and paint nothing over the child but the
// windows opened above it (the sleep picture, such a dialog); the windows
// beneath keep the picture of the child's screen, so closing those puts the
// child's screen back.
//
// Windows (WindowStack): a window that asks to stay on top stays above every
// other one on every platform, a tap (of any pointer kind) on a window where
// a stay-on-top window covers it is dropped, and so is every key for a
// window beneath one; a window shown full screen takes the screen's
// geometry first (X servers without a window manager ignore the state); a
// see-through window (Qt::WA_TranslucentBackground) paints what the screen
// showed under it when it opened (SeeThroughBackground), since Qt's
// framebuffer compositor cannot blend. The reader's own platform ("eink")
// does both in its compositor; there this layer leaves them to it.
//
// On the framebuffer platforms the screen's composition waits until the
// windows have painted what a show, a hide or an activation asked of them
// (CompositionGate), so that each change is one screen update.
//
// Every key and pointer event the process receives is activity: keys through
// the filters, pointer events (mouse, touch, tablet, wheel) as the signal
// pointerActivity(), also while they are dropped.
class WindowServer : public QObject
{
    Q_OBJECT
public:
    class KeyboardFilter
    {
    public:
        virtual ~KeyboardFilter() {}
        virtual bool filter(int unicode, int keycode, int modifiers, bool isPress, bool autoRepeat) = 0;
    };

    explicit WindowServer(QObject* parent = nullptr);
    ~WindowServer() override;

    // The one instance while an Application exists, else null.
    static WindowServer* instance();

    // Filters run newest first; the server never deletes them.
    static void addKeyboardFilter(KeyboardFilter* f);
    // Removes the newest filter.
    static void removeKeyboardFilter();

    // Becomes the Window brush of the application palette.
    static void setBackground(const QBrush& brush);
    static QBrush background();

    // While closed, system mouse, touch, tablet and wheel events are dropped,
    // but for a dialog opened over a child, while it is open.
    void openMouse();
    void closeMouse();
    // Closing releases the hardware key devices (so another process can open
    // them) and drops system key events; opening re-reads $HEARTH_KEYS and
    // opens every listed device that is not open yet.
    void openKeyboard();
    void closeKeyboard();
    bool isMouseOpen() const { return mouseOpen_; }
    bool isKeyboardOpen() const { return keyboardOpen_; }

    // The screen's owner; see above.
    void giveScreenToChild();
    void takeScreenBack();
    bool childOwnsScreen() const { return ownership_.childOwnsScreen(); }
    // Puts what the windows have been asked to show on the screen before it
    // returns: the windows' exposes and pending repaints are run, the
    // compositor composes, and an X server has drawn it. A panel's own
    // update (DisplayWarden::waitForPanel()) is the caller's to wait for.
    void showNow();
    // The picture that is on the screen now (ScreenCapture).
    QImage screenPicture() const;

    // The environment a child starts with: the process's own, without the
    // Qt input settings made for the launcher, as a program started on its
    // own would have it.
    static QProcessEnvironment childEnvironment();

    // Runs one key through the filters; true when a filter swallowed it.
    bool filterKey(int unicode, int keycode, int modifiers, bool isPress, bool autoRepeat);

    // Called by Application::notify() for every event before delivery; true
    // means drop it. Every event passed here that is not dropped must be
    // followed by eventDelivered() once its delivery has ended.
    bool interceptEvent(QObject* receiver, QEvent* event);
    void eventDelivered(QEvent* event);

signals:
    void pointerActivity();

private:
    // A press already filtered at its ShortcutOverride, waiting for the key
    // event that follows it.
    struct PendingPress {
        bool valid = false;
        int key = 0;
        int modifiers = 0;
        bool autoRepeat = false;
        bool swallowed = false;
    };

    bool interceptKey(QObject* receiver, QKeyEvent* event);
    bool filterQtKey(const QKeyEvent* event, bool isPress);
    bool interceptPointer(QObject* receiver, QEvent* event);
    void windowShowing(QWidget* window);
    void fitToScreen(QWidget* window);
    void takePictures(QWidget* window);
    void seeThroughAgain();
    void windowRaised(QWidget* window);
    void onDeviceKey(int keycode, bool isPress, bool autoRepeat, int scanCode, const QString& text);
    void deliverToFocusWindow(int keycode, bool isPress, bool autoRepeat, int scanCode, const QString& text);
    void openKeyDevices();
    void closeKeyDevices();

    QList<KeyboardFilter*> filters_;
    QList<KeyDeviceReader*> keyDevices_;
    QBrush background_;
    // Key events a window is delivering right now; the focus widget gets the
    // same objects and must not filter them again. A stack, since a key
    // handler may run a nested event loop.
    QVector<const QEvent*> windowKeysInFlight_;
    PendingPress pendingPress_;
    WindowStack stack_;
    ScreenOwnership ownership_;
    // What the screen showed when the first stay-on-top window opened, while
    // that window is up.
    QImage screenUnderTop_;
    QPointer<QWidget> topWindow_;
    bool mouseOpen_;
    bool keyboardOpen_;
};

#endif // HEARTH_WINDOWSERVER_H
