#ifndef HEARTH_SCREENOWNERSHIP_H
#define HEARTH_SCREENOWNERSHIP_H

#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

// Who owns the screen: the launcher, until a child starts and again once it
// has ended. While a child owns it, the launcher's windows that were on the
// screen when it started (its pages) paint nothing, so the child's drawing
// stays; they take the picture of the child's screen instead, each time a
// launcher window opens above them while the screen shows only the child.
// Input goes only to a dialog opened over the child, while it is open.
class ScreenOwnership
{
public:
    bool childOwnsScreen() const { return childOwns_; }

    void giveToChild(const QList<QWidget*>& visibleWindows);
    void takeBack();

    // Whether the screen shows the child's drawing alone: no launcher window
    // but the pages is visible.
    bool onlyChildShown(const QList<QWidget*>& visibleWindows) const;
    // A launcher window is about to be shown while the child owns the
    // screen; screen is what the screen showed just before.
    void windowOpening(QWidget* window, const QImage& screen);

    bool acceptsInput(const QWidget* window) const;
    bool isPage(const QWidget* window) const;

private:
    void keepPicture(QWidget* page, const QImage& screen);

    bool childOwns_ = false;
    QList<QPointer<QWidget>> pages_;
    QList<QPointer<QWidget>> overChild_;
};

#endif // HEARTH_SCREENOWNERSHIP_H
