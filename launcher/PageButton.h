#ifndef PAGEBUTTON_H
#define PAGEBUTTON_H

#include <QPushButton>

// A button of the list page, driven by a reader's keys: Enter and Return
// click it, and Up and Down move the focus to the next or the previous
// button, as a reader has no Tab key. The keys are taken before the scroll
// area around the list would scroll by them; a button that gets the focus
// in a scroll area, however it got it, is scrolled into view.
class PageButton : public QPushButton
{
    Q_OBJECT
public:
    explicit PageButton(QWidget* parent = nullptr);
    explicit PageButton(const QString& text, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
};

#endif // PAGEBUTTON_H
