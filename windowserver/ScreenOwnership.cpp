#include "ScreenOwnership.h"

#include "PagePicture.h"
#include "PlatformAbilities.h"

#include <QWindow>

void ScreenOwnership::giveAway(const QList<QWidget*>& visibleWindows)
{
    if (givenAway_)
        return;
    givenAway_ = true;
    pages_.clear();
    openedOver_.clear();
    for (QWidget* window : visibleWindows) {
        pages_ << window;
        window->setUpdatesEnabled(false);
    }
}

void ScreenOwnership::takeBack()
{
    if (!givenAway_)
        return;
    givenAway_ = false;
    for (const QPointer<QWidget>& page : qAsConst(pages_)) {
        if (!page)
            continue;
        qDeleteAll(page->findChildren<PagePicture*>(QString(), Qt::FindDirectChildrenOnly));
        // Enabling schedules the repaint of the whole window.
        page->setUpdatesEnabled(true);
    }
    pages_.clear();
    openedOver_.clear();
}

bool ScreenOwnership::isPage(const QWidget* window) const
{
    for (const QPointer<QWidget>& page : pages_) {
        if (page == window)
            return true;
    }
    return false;
}

bool ScreenOwnership::onlyPagesShown(const QList<QWidget*>& visibleWindows) const
{
    for (QWidget* window : visibleWindows) {
        if (!isPage(window))
            return false;
    }
    return true;
}

void ScreenOwnership::windowOpening(QWidget* window, const QImage& screen)
{
    if (!givenAway_ || isPage(window))
        return;
    openedOver_.removeAll(QPointer<QWidget>());
    if (!openedOver_.contains(window))
        openedOver_ << window;
    if (screen.isNull())
        return;
    for (const QPointer<QWidget>& page : qAsConst(pages_)) {
        if (page && page->isVisible())
            keepPicture(page, screen);
    }
}

void ScreenOwnership::keepPicture(QWidget* page, const QImage& screen)
{
    PagePicture* picture = page->findChild<PagePicture*>(QString(), Qt::FindDirectChildrenOnly);
    if (!picture)
        picture = new PagePicture(page);
    // Painted now, while the screen still shows what the picture shows, so
    // the flush changes nothing there; later the compositor puts the page's
    // contents back when the window above it closes.
    page->setUpdatesEnabled(true);
    picture->setScreenPicture(screen);
    // The picture itself: it covers the page, so the page has nothing to
    // paint of its own.
    picture->repaint();
    page->setUpdatesEnabled(false);
}

bool ScreenOwnership::acceptsInput(const QWidget* window) const
{
    if (!givenAway_)
        return true;
    if (!window || window->windowType() != Qt::Dialog || !window->isVisible())
        return false;
    for (const QPointer<QWidget>& w : openedOver_) {
        if (w == window)
            return true;
    }
    return false;
}

// Where the window system stacks the other program's window with this
// process's (X), it lies above the pages, whose still picture of it must
// not cover it. A window manager raises the window it activates: Qt
// activates a closed dialog's parent, the manager falls back to the next
// window. Qt's framebuffer platforms and the reader's own stack only what
// this process shows, and the pages beneath what opens over them.
void ScreenOwnership::keepPagesBeneath(const QList<QWidget*>& visibleWindows) const
{
    if (!givenAway_ || !PlatformAbilities::stacksOtherProgramsWindows())
        return;
    for (QWidget* window : visibleWindows) {
        if (isPage(window) && window->windowHandle())
            window->windowHandle()->lower();
    }
}
