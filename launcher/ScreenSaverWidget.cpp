#include "ScreenSaverWidget.h"

ScreenSaverWidget::ScreenSaverWidget(QWidget* parent, const QString&)
    : QWidget(parent)
{
    setAttribute(Qt::WA_DeleteOnClose, true);
    showFullScreen();
}

ScreenSaverWidget::~ScreenSaverWidget() {}
void ScreenSaverWidget::paintEvent(QPaintEvent*) {}
