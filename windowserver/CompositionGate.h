#ifndef HEARTH_COMPOSITIONGATE_H
#define HEARTH_COMPOSITIONGATE_H

class QEvent;
class QObject;

// Keeps the framebuffer compositor to one screen update per change of the
// windows. Qt's framebuffer platforms (linuxfb, vnc) compose the screen at a
// request (QEvent::UpdateRequest) that the screen object posts to itself, at
// normal priority, as soon as a window is shown or hidden or flushes its
// backing store; on an e-ink panel every composition is an update. The
// repaints that follow a window shown or hidden come after that request: a
// shown window paints at its expose and again at the update that show()
// posts for it, and the window the platform activates repaints its focus
// frame once the activation has been delivered, which happens after the
// posted events of the same pass of the event loop. Each would be one more
// composition a few milliseconds later.
//
// So the compositor's request is put behind them: it is posted again, below
// the priority of the widgets' own update requests, and runs in the next
// pass once every window has painted what it has been asked to paint. Their
// flushes join the one composition (the screen keeps its request pending
// until then, so it posts no other).
class CompositionGate
{
public:
    // Whether the receiver is the framebuffer platform's screen compositor.
    static bool isCompositor(const QObject* receiver);

    // The compositor is about to compose the screen for this event; true
    // when the composition was put off (the event must then be dropped).
    static bool aboutToCompose(QObject* compositor, QEvent* event);

    // Composes the screen now, with what the windows have flushed so far,
    // where the order of what follows matters (a child starting, the
    // device going to sleep). A composition put off before is not run
    // again: it would show nothing new. Nothing happens before the
    // compositor has asked for its first composition, nor on platforms
    // without one.
    static void composeNow();
};

#endif // HEARTH_COMPOSITIONGATE_H
