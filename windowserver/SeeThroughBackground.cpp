/*
 * Paints a stored picture of the screen beneath a window's own contents. The object is an event
 * filter and a child of its window: apply() finds or creates it, beneathChanged() alters the
 * picture and asks for a repaint, and eventFilter() draws the matching part at each paint event.
 */
#include "SeeThroughBackground.h"

#include "PlatformAbilities.h"

#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

SeeThroughBackground::SeeThroughBackground(QWidget* window, const QImage& screen)
    : QObject(window), window_(window), picture_(screen)
{
    window->installEventFilter(this);
}

bool SeeThroughBackground::isNeeded(const QWidget* window)
{
    return window && window->testAttribute(Qt::WA_TranslucentBackground) && window->windowType() != Qt::Popup
        && window->windowType() != Qt::ToolTip && !PlatformAbilities::blendsTranslucentWindows();
}

SeeThroughBackground* SeeThroughBackground::apply(QWidget* window, const QImage& screen)
{
    // A second call swaps the picture only, so the window never gets two filters through here;
    // asking for a repaint is left to the caller.
    if (SeeThroughBackground* existing = window->findChild<SeeThroughBackground*>(QString(), Qt::FindDirectChildrenOnly)) {
        existing->picture_ = screen;
        return existing;
    }
    return new SeeThroughBackground(window, screen);
}

void SeeThroughBackground::beneathChanged(const QRegion& screenRegion, const PaintBeneath& paint)
{
    if (picture_.isNull() || !window_->isVisible())
        return;
    const QRegion area = screenRegion & QRect(QPoint(0, 0), picture_.size());
    if (area.isEmpty())
        return;
    {
        QPainter painter(&picture_);
        paint(&painter, area);
    }
    // From screen to window coordinates: with the window at (100, 50), a change at (120, 60)
    // repaints from (20, 10).
    window_->update(area.translated(-window_->mapToGlobal(QPoint(0, 0))));
}

bool SeeThroughBackground::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Paint && !picture_.isNull()) {
        // Painted before the window's own paint event: its contents lie on
        // top, and every pixel of it is opaque.
        const QRect area = static_cast<QPaintEvent*>(event)->rect();
        const QPoint origin = window_->mapToGlobal(QPoint(0, 0));
        QPainter painter(window_);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // White stays where the window reaches beyond the picture.
        painter.fillRect(area, Qt::white);
        painter.drawImage(area, picture_, area.translated(origin));
    }
    // False lets the window's own paint event follow.
    return false;
}

#include "moc_SeeThroughBackground.cpp"
