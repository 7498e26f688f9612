#include "Dialog.h"

#include "ActivationKeys.h"

#include <QAbstractSpinBox>
#include <QKeyEvent>
#include <QLineEdit>

bool Dialog::eventFilter(QObject* watched, QEvent* event)
{
    return filter(watched, event) || QDialog::eventFilter(watched, event);
}

void Dialog::keyReleaseEvent(QKeyEvent* event)
{
    // A reader has no Escape key; Back is its way out of a dialog.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        reject();
        return;
    }
    QDialog::keyReleaseEvent(event);
}

void Dialog::keyPressEvent(QKeyEvent* event)
{
    // A key the focused control left alone comes here; a push button has
    // taken Enter itself.
    if (ActivationKeys::activate(focusWidget(), event))
        return;
    QDialog::keyPressEvent(event);
}

VirtualKeyboard* Dialog::getVirtualKeyboard()
{
    return keyboard_;
}

void Dialog::showVirtualKeyboard(QWidget* target)
{
    keyboard_->showFor(target);
}

void Dialog::init()
{
    const QList<QAbstractSpinBox*> spinBoxes = findChildren<QAbstractSpinBox*>();
    for (QAbstractSpinBox* spin : spinBoxes)
        spin->installEventFilter(this);
    // Also the spin boxes' own line edits, which take the taps on the text.
    const QList<QLineEdit*> edits = findChildren<QLineEdit*>();
    for (QLineEdit* edit : edits)
        edit->installEventFilter(this);
}

int Dialog::exec(bool fullScreen)
{
    // Full screen as a window state, so that exec() itself shows the window
    // and makes it modal (modality set on a visible window does not apply).
    if (fullScreen)
        setWindowState(windowState() | Qt::WindowFullScreen);
    return QDialog::exec();
}

#include "moc_Dialog.cpp"
