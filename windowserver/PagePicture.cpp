/*
 * Cuts a page's share out of a screen picture and paints it over the whole page, letting mouse
 * events through to it.
 */
#include "PagePicture.h"

#include <QPaintEvent>
#include <QPainter>

PagePicture::PagePicture(QWidget* page)
    : QWidget(page)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PagePicture::setScreenPicture(const QImage& screen)
{
    QWidget* page = parentWidget();
    // A page at (0, 100) starts with the picture's row 100.
    picture_ = screen.copy(QRect(page->mapToGlobal(QPoint(0, 0)), page->size()));
    setGeometry(page->rect());
    raise();
    show();
}

void PagePicture::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::white);
    painter.drawImage(event->rect(), picture_, event->rect());
}

#include "moc_PagePicture.cpp"
