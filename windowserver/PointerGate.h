#ifndef HEARTH_POINTERGATE_H
#define HEARTH_POINTERGATE_H

#include <QObject>

class QEvent;
class ScreenOwnership;
class WindowStack;

// Where the pointer's events (mouse, touch, tablet, wheel) may go: while
// closed, nowhere but to a dialog opened over another program, while it is
// open; while the screen is given away, to no other window; never to a
// window where a stay-on-top window covers it.
class PointerGate : public QObject
{
    Q_OBJECT
public:
    PointerGate(const ScreenOwnership& ownership, const WindowStack& stack);

    void open() { open_ = true; }
    void close() { open_ = false; }
    bool isOpen() const { return open_; }

    // A pointer event before its delivery; true means drop it.
    bool intercept(QObject* receiver, QEvent* event);

signals:
    // Every pointer event the process receives, also one that is dropped.
    void activity();

private:
    const ScreenOwnership& ownership_;
    const WindowStack& stack_;
    bool open_ = true;
};

#endif // HEARTH_POINTERGATE_H
