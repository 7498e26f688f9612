#ifndef HEARTH_SCREENFLUSH_H
#define HEARTH_SCREENFLUSH_H

#include <QList>

class QWidget;

// Puts what the windows have been asked to show on the screen before it
// returns: the windows' exposes and pending repaints are run, the
// compositor composes (CompositionGate), and an X server has drawn it.
class ScreenFlush
{
public:
    static void showNow(const QList<QWidget*>& visibleWindows);

private:
    static void syncWithWindowSystem();
};

#endif // HEARTH_SCREENFLUSH_H
