#ifndef HEARTH_PANELHOLD_H
#define HEARTH_PANELHOLD_H

#include <functional>

class QEvent;
class QObject;
class QWidget;
class ScreenOwnership;
class WindowStack;

// Holds the panel while another program draws the screen itself: the panel
// shows nothing this process composes then. A dialog this process opens
// over that program must reach the panel, so the hold is released while it
// is up (the composition carries the other program's picture under it, and
// the first pass after a release goes whole); the sleep picture keeps the
// held path, which sends it flashing and puts the other program's screen
// back after it. The window server's one way to the display-update service
// (DisplayWarden), also for the pace of the clients it composes.
class PanelHold
{
public:
    PanelHold(const ScreenOwnership& ownership, const WindowStack& stack);

    void screenGivenAway();
    void screenTakenBack();
    void windowShowing(const QWidget* window);
    void windowHidden(const QWidget* window);
    // Every event delivered; the compositor's pass that composes the last
    // window over the other program closing brings the hold back.
    void eventDelivered(const QObject* receiver, const QEvent* event);

    // done, on the GUI thread, once the platform's next composition pass is
    // on the panel (DisplayWarden::whenNextPassShown()); not when context
    // has gone by then.
    static void whenNextPassShown(QObject* context, std::function<void()> done);

    // What the display-update service was told last.
    bool isHeld() const { return held_; }

private:
    void hold();
    void release();
    void setHeld(bool held);

    const ScreenOwnership& ownership_;
    const WindowStack& stack_;
    // A window of this process is open over the other program.
    bool released_ = false;
    // It has closed: held again once its closing pass is composed.
    bool holdAfterComposition_ = false;
    bool held_ = false;
};

#endif // HEARTH_PANELHOLD_H
