#ifndef HEARTH_SCREENOWNERSHIP_H
#define HEARTH_SCREENOWNERSHIP_H

#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

// Who owns the screen: this process, until it gives the screen away to
// another program that draws on it, and again once it takes it back. While
// it is given away, this process's windows that were on the screen then
// (its pages) paint nothing, so the other program's drawing stays; they take
// the picture of the screen instead, each time a window of this process
// opens above them while the screen shows only the other program. Input
// goes only to a dialog opened over it, while that is open.
class ScreenOwnership
{
public:
    bool isGivenAway() const { return givenAway_; }

    void giveAway(const QList<QWidget*>& visibleWindows);
    void takeBack();

    // Whether the screen shows the other program's drawing alone: no window
    // but the pages is visible.
    bool onlyPagesShown(const QList<QWidget*>& visibleWindows) const;
    // A window is about to be shown while the screen is given away;
    // screen is what the screen showed just before.
    void windowOpening(QWidget* window, const QImage& screen);

    // After a window closed or another was activated: where the window
    // system stacks the other program's window with this process's, the
    // pages go back beneath it.
    void keepPagesBeneath(const QList<QWidget*>& visibleWindows) const;

    bool acceptsInput(const QWidget* window) const;
    bool isPage(const QWidget* window) const;

private:
    void keepPicture(QWidget* page, const QImage& screen);

    bool givenAway_ = false;
    QList<QPointer<QWidget>> pages_;
    QList<QPointer<QWidget>> openedOver_;
};

#endif // HEARTH_SCREENOWNERSHIP_H
