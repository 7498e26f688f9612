#include "CompositionGate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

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

// The platform's compositor, once it has asked to compose; one per process.
QPointer<QObject> theCompositor;

} // namespace

bool CompositionGate::isCompositor(const QObject* receiver)
{
    // The platform's QFbScreen: a QObject that is neither a widget nor a
    // window (the class name is asked last: widgets get update requests too).
    return !receiver->isWidgetType() && !receiver->isWindowType() && receiver->inherits("QFbScreen");
}

bool CompositionGate::aboutToCompose(QObject* compositor, QEvent* event)
{
    theCompositor = compositor;
    if (event->type() != QEvent::UpdateRequest || dynamic_cast<HeldCompositionRequest*>(event))
        return false;
    // Posted while the event loop sends its posted events, it waits for the
    // next pass: after the window system's events of this pass (an
    // activation) and, by its priority, after every update request posted
    // until then.
    QCoreApplication::postEvent(compositor, new HeldCompositionRequest, kAfterPaints);
    return true;
}

void CompositionGate::composeNow()
{
    if (!theCompositor)
        return;
    QCoreApplication::removePostedEvents(theCompositor, QEvent::UpdateRequest);
    HeldCompositionRequest now;
    QCoreApplication::sendEvent(theCompositor, &now);
}
