#include "PanelHold.h"

#include "CompositionGate.h"
#include "DisplayWarden.h"
#include "ScreenOwnership.h"
#include "WindowStack.h"

#include <QEvent>

#include <utility>

PanelHold::PanelHold(const ScreenOwnership& ownership, const WindowStack& stack)
    : ownership_(ownership), stack_(stack)
{
}

void PanelHold::screenGivenAway()
{
    setHeld(true);
}

void PanelHold::screenTakenBack()
{
    released_ = false;
    holdAfterComposition_ = false;
    setHeld(false);
}

void PanelHold::windowShowing(const QWidget* window)
{
    if (!ownership_.isGivenAway() || ownership_.isPage(window) || WindowStack::staysOnTop(window))
        return;
    holdAfterComposition_ = false;
    if (!released_)
        release();
}

// The last window over the other program has closed: the pass that
// composes its closing (the pages' picture of that program's screen where
// the window was) still goes to the panel; the hold comes back after it.
void PanelHold::windowHidden(const QWidget* window)
{
    if (!released_ || !ownership_.isGivenAway())
        return;
    QList<QWidget*> visible = stack_.visibleWindows();
    visible.removeAll(const_cast<QWidget*>(window));
    if (ownership_.onlyPagesShown(visible))
        holdAfterComposition_ = true;
}

void PanelHold::eventDelivered(const QObject* receiver, const QEvent* event)
{
    if (holdAfterComposition_ && event->type() == QEvent::UpdateRequest && CompositionGate::isCompositor(receiver))
        hold();
}

void PanelHold::hold()
{
    holdAfterComposition_ = false;
    released_ = false;
    setHeld(true);
}

void PanelHold::release()
{
    released_ = true;
    setHeld(false);
}

void PanelHold::setHeld(bool held)
{
    held_ = held;
    DisplayWarden::instanse()->setHeld(held);
}

void PanelHold::whenNextPassShown(QObject* context, std::function<void()> done)
{
    DisplayWarden::instanse()->whenNextPassShown(context, std::move(done));
}
