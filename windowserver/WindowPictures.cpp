#include "WindowPictures.h"

#include "ScreenCapture.h"
#include "ScreenOwnership.h"
#include "SeeThroughBackground.h"
#include "WindowStack.h"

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
        SeeThroughBackground::apply(window, screen);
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
