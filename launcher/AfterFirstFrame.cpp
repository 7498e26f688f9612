#include "AfterFirstFrame.h"

#include <QObject>
#include <QTimer>

void AfterFirstFrame::run(QObject* context, std::function<void()> work)
{
    // The exposure of a window shown before the loop starts is waiting when
    // the loop's first pass begins and is painted in that pass, before or
    // after the first call below. The second call is posted while that pass
    // runs and is delivered only in a later one, after the paint.
    QTimer::singleShot(0, context, [context, work = std::move(work)]() mutable {
        QTimer::singleShot(0, context, std::move(work));
    });
}
