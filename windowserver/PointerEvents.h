#ifndef HEARTH_POINTEREVENTS_H
#define HEARTH_POINTEREVENTS_H

#include <QEvent>
#include <QPoint>
#include <QVector>

// Which events are the pointer's (mouse, touch, tablet, wheel, gesture),
// and where on the screen one lands: the one list of them the window
// server goes by.
class PointerEvents
{
public:
    static bool isPointer(QEvent::Type type);
    // One place for a mouse, a pen or a wheel, one per point for a touch;
    // none for what has no place (a pen entering proximity, a gesture, a
    // touch cancelled).
    static QVector<QPoint> globalPositions(const QEvent* event);

private:
    enum class Kind { None, Mouse, Wheel, Tablet, Touch, Placeless };
    static Kind kindOf(QEvent::Type type);
};

#endif // HEARTH_POINTEREVENTS_H
