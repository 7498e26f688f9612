#include "CompositionGate.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

// Widgets post their update requests at Qt::LowEventPriority.
const int kAfterPaints = Qt::LowEventPriority - 1;

// A composition request put behind the paints; it is not put off again.
class HeldCompositionRequest : public QEvent
{
public:
    HeldCompositionRequest()
        : QEvent(QEvent::UpdateRequest)
    {
    }
};

} // namespace

bool CompositionGate::isCompositor(const QObject* receiver)
{
    // The platform's QFbScreen: a QObject that is neither a widget nor a
    // window (the class name is asked last: widgets get update requests too).
    return !receiver->isWidgetType() && !receiver->isWindowType() && receiver->inherits("QFbScreen");
}

bool CompositionGate::aboutToCompose(QObject* compositor, QEvent* event)
{
    if (event->type() != QEvent::UpdateRequest || dynamic_cast<HeldCompositionRequest*>(event))
        return false;
    // Posted while the event loop sends its posted events, it waits for the
    // next pass: after the window system's events of this pass (an
    // activation) and, by its priority, after every update request posted
    // until then.
    QCoreApplication::postEvent(compositor, new HeldCompositionRequest, kAfterPaints);
    return true;
}

void CompositionGate::composePending()
{
    // The windows' update requests paint and flush, the flush asks for a
    // composition, and that request is put behind the paints once: three
    // rounds see the screen composed.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}
