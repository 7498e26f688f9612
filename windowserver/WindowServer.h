#ifndef HEARTH_WINDOWSERVER_H
#define HEARTH_WINDOWSERVER_H

#include <QBrush>
#include <QImage>
#include <QObject>

#include "KeyFilterChain.h"
#include "KeyboardGate.h"
#include "PanelHold.h"
#include "PointerGate.h"
#include "ScreenOwnership.h"
#include "WindowPictures.h"
#include "WindowStack.h"

class QWidget;

// The process's window server, as the program sees it: every event of the
// process passes here before any widget sees it (Application::notify())
// and goes to the part whose job it is. Keys go to KeyboardGate, through
// the KeyFilterChain (a filter that returns true swallows the key); the
// pointer to PointerGate; the compositor's requests to CompositionGate; a
// window shown, raised or hidden to WindowStack, WindowPictures and
// PanelHold. Who owns the screen is ScreenOwnership's. Created by
// Application; GUI thread only. Each rule is explained in the part that
// applies it.
class WindowServer : public QObject
{
    Q_OBJECT
public:
    using KeyboardFilter = ::KeyboardFilter;

    explicit WindowServer(QObject* parent = nullptr);
    ~WindowServer() override;

    // The one instance while an Application exists, else null.
    static WindowServer* instance();

    // Every key of the process, Qt's own key events and the hardware key
    // devices' alike, passes the filters exactly once. Filters run newest
    // first; the server never deletes them.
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
    // them) and drops system key events; opening re-reads $HEARTH_KEYS (or
    // looks for key devices again) and opens every device not open yet.
    void openKeyboard();
    void closeKeyboard();
    bool isMouseOpen() const;
    bool isKeyboardOpen() const;

    // Puts what the windows have been asked to show on the screen before it
    // returns: the windows' exposes and pending repaints are run, the
    // compositor composes, and an X server has drawn it. Called where what
    // follows must find it there (another program starting to draw into the
    // same framebuffer, the device going to sleep). A panel's own update
    // (DisplayWarden::waitForPanel()) is the caller's to wait for.
    void showNow();

    // While the screen is given away, this process's windows take no key or
    // pointer input, except a dialog opened over the other program, and
    // paint nothing over it but the windows opened above it (a stay-on-top
    // window, such a dialog); the windows beneath keep the picture of the
    // screen, so closing those puts the other program's screen back (see
    // ScreenOwnership). When, and whether mouse and keyboard are open
    // meanwhile, is the caller's choice.
    void giveScreenAway();
    void takeScreenBack();
    bool screenGivenAway() const { return ownership_.isGivenAway(); }
    // Whether the panel shows nothing this process composes (PanelHold).
    bool panelHeld() const { return panelHold_.isHeld(); }
    // The picture that is on the screen now (ScreenCapture).
    QImage screenPicture() const;

    // Runs one key through the filters; true when a filter swallowed it.
    bool filterKey(int unicode, int keycode, int modifiers, bool isPress, bool autoRepeat);

    // Called by Application::notify() for every event before delivery; true
    // means drop it. Every event passed here that is not dropped must be
    // followed by eventDelivered() once its delivery has ended.
    bool interceptEvent(QObject* receiver, QEvent* event);
    void eventDelivered(QObject* receiver, QEvent* event);

signals:
    // Every pointer event (mouse, touch, tablet, wheel) the process
    // receives, also one that is dropped; keys are activity through the
    // filters.
    void pointerActivity();

private:
    void windowShowing(QWidget* window);
    void windowHidden(QWidget* window);

    KeyFilterChain filters_;
    QBrush background_;
    WindowStack stack_;
    ScreenOwnership ownership_;
    KeyboardGate keyboard_;
    PointerGate pointer_;
    WindowPictures pictures_;
    PanelHold panelHold_;
};

#endif // HEARTH_WINDOWSERVER_H
