/*
 * Lets filter() claim a watched event before QDialog sees it, passes key releases on unchanged,
 * and switches to full screen before the modal loop if asked.
 */
#include "Dialog.h"

bool Dialog::eventFilter(QObject* watched, QEvent* event)
{
    return filter(watched, event) || QDialog::eventFilter(watched, event);
}

void Dialog::keyReleaseEvent(QKeyEvent* event) { QDialog::keyReleaseEvent(event); }
VirtualKeyboard* Dialog::getVirtualKeyboard() { return keyboard_; }
void Dialog::showVirtualKeyboard(QWidget* target) { keyboard_->showFor(target); }
void Dialog::init() {}

int Dialog::exec(bool fullScreen)
{
    if (fullScreen)
        showFullScreen();
    return QDialog::exec();
}
