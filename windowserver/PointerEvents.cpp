#include "PointerEvents.h"

#include <QMouseEvent>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWheelEvent>

PointerEvents::Kind PointerEvents::kindOf(QEvent::Type type)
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
        return Kind::Mouse;
    case QEvent::Wheel:
        return Kind::Wheel;
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        return Kind::Tablet;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return Kind::Touch;
    case QEvent::TouchCancel:
    case QEvent::TabletEnterProximity:
    case QEvent::TabletLeaveProximity:
    case QEvent::NativeGesture:
        return Kind::Placeless;
    default:
        return Kind::None;
    }
}

bool PointerEvents::isPointer(QEvent::Type type)
{
    return kindOf(type) != Kind::None;
}

QVector<QPoint> PointerEvents::globalPositions(const QEvent* event)
{
    switch (kindOf(event->type())) {
    case Kind::Mouse:
        return { static_cast<const QMouseEvent*>(event)->globalPos() };
    case Kind::Wheel:
        return { static_cast<const QWheelEvent*>(event)->globalPosition().toPoint() };
    case Kind::Tablet:
        return { static_cast<const QTabletEvent*>(event)->globalPos() };
    case Kind::Touch: {
        QVector<QPoint> points;
        for (const QTouchEvent::TouchPoint& point : static_cast<const QTouchEvent*>(event)->touchPoints())
            points << point.screenPos().toPoint();
        return points;
    }
    case Kind::None:
    case Kind::Placeless:
        break;
    }
    return {};
}
