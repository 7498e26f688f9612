#include "AfterFirstFrame.h"

#include <QObject>
#include <QTimer>

void AfterFirstFrame::run(QObject* context, std::function<void()> work)
{
    // The exposure of a window shown before the loop starts is waiting when
    // the loop's first pass begins, and is handled in that pass beside the
    // posted call below; the zero timer it starts comes due only in a later
    // pass, after the paint.
    QTimer::singleShot(0, context, [context, work = std::move(work)]() mutable {
        QTimer::singleShot(0, context, std::move(work));
    });
}
