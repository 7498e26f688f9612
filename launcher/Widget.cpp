#include "Widget.h"

Widget* pMainWnd = nullptr;

Widget::Widget(QWidget* parent)
    : QWidget(parent)
    , notifyChild(false)
{
    ui.setupUi(this);
    showFullScreen();
}

Widget::~Widget()
{
    pipeThread.stop();
}

void Widget::execute(const QString&) {}
void Widget::frontLightPlus() {}
void Widget::frontLightMinus() {}
void Widget::frontLightToggle() {}
void Widget::controlOff() {}
void Widget::controlOn() {}
void Widget::notifyOn() {}
void Widget::onSuspend() {}
void Widget::onResume() {}
void Widget::keyReleaseEvent(QKeyEvent*) {}
void Widget::button() {}
void Widget::execute() {}
void Widget::onSuspendRequest() {}
void Widget::onFrontLightDlg() {}
void Widget::finished(int, QProcess::ExitStatus) {}
void Widget::onReadyReadStandardError() {}
void Widget::onReadyReadStandardOutput() {}
void Widget::on_btnSettings_clicked() {}
void Widget::loadApplications() {}
