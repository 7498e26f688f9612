#ifndef HEARTH_DIALOG_H
#define HEARTH_DIALOG_H

#include <QDialog>

#include "VirtualKeyboard.h"
#include "WidgetEventFilter.h"

// Base of the device's dialogs: a QDialog with an on-screen keyboard for its
// text and number fields.
class Dialog : public QDialog, public WidgetEventFilter
{
    Q_OBJECT
public:
    explicit Dialog(QWidget* parent)
        : QDialog(parent)
        , WidgetEventFilter(this)
        , keyboard_(new VirtualKeyboard(this))
    {
        keyboard_->hide();
    }
    ~Dialog() override {}

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    VirtualKeyboard* getVirtualKeyboard() override;
    void showVirtualKeyboard(QWidget* target) override;
    // Called once by the subclass after its form is built: watches its fields.
    virtual void init();

    using QDialog::exec;
    // Runs the dialog modally; fullScreen shows it over the whole screen.
    int exec(bool fullScreen);

private:
    VirtualKeyboard* keyboard_;
};

#endif // HEARTH_DIALOG_H
