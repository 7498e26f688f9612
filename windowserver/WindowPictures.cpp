#include "WindowPictures.h"

#include "ClientServer.h"
#include "ScreenCapture.h"
#include "ScreenOwnership.h"
#include "SeeThroughBackground.h"
#include "WindowStack.h"

#include <QPainter>
#include <QWidget>

WindowPictures::WindowPictures(ScreenOwnership& ownership, const WindowStack& stack)
    : ownership_(ownership), stack_(stack)
{
}

QImage WindowPictures::screenPicture() const
{
    return ScreenCapture::take(ownership_.isGivenAway(), stack_.visibleWindows());
}

void WindowPictures::windowOpening(QWidget* window)
{
    const QList<QWidget*> visible = stack_.visibleWindows();
    const bool seeThrough = SeeThroughBackground::isNeeded(window);
    const bool pageTakesPicture = ownership_.isGivenAway() && !ownership_.isPage(window)
        && ownership_.onlyPagesShown(visible);
    const bool coversAll = WindowStack::staysOnTop(window) && !WindowStack::coveredBy(visible);
    if (!seeThrough && !pageTakesPicture && !coversAll) {
        ownership_.windowOpening(window, QImage());
        return;
    }

    // Opening beneath a stay-on-top window, a window is shown over what that
    // one covered, not over the window covering it.
    const bool beneath = WindowStack::coveredBy(visible) && !WindowStack::staysOnTop(window);
    const QImage screen = beneath && !screenUnderTop_.isNull() ? screenUnderTop_ : screenPicture();
    if (coversAll) {
        screenUnderTop_ = screen;
        topWindow_ = window;
    }
    ownership_.windowOpening(window, pageTakesPicture ? screen : QImage());
    if (seeThrough)
        followClients(SeeThroughBackground::apply(window, screen), visible);
}

// A picture of the moment the window opened would hide what the clients
// draw while it is up, and the platform does not blend the window over
// them.
void WindowPictures::followClients(SeeThroughBackground* background, const QList<QWidget*>& beneath)
{
    if (following_.contains(background))
        return;
    for (QWidget* window : beneath) {
        ClientServer* clients = ClientServer::of(window);
        if (!clients)
            continue;
        following_.removeAll(nullptr);
        following_.append(background);
        clients->onRepainted(background, [background, clients](const QRegion& region) {
            background->beneathChanged(region, [clients](QPainter* painter, const QRegion& area) {
                clients->paintPicture(painter, area);
            });
        });
        return;
    }
}

void WindowPictures::windowHidden(const QWidget* window)
{
    if (window == topWindow_)
        screenUnderTop_ = QImage();   // a whole screen's worth of memory
}

// A see-through window open over the child showed the child's screen;
// beneath it now lie the launcher's own windows, as they paint.
void WindowPictures::screenTakenBack()
{
    const QList<QWidget*> visible = stack_.visibleWindows();
    for (int i = 0; i < visible.size(); ++i) {
        QWidget* window = visible.at(i);
        if (!SeeThroughBackground::isNeeded(window))
            continue;
        SeeThroughBackground::apply(window, ScreenCapture::render(visible.mid(0, i)));
        window->update();
    }
}
