#ifndef HEARTH_PAGEPICTURE_H
#define HEARTH_PAGEPICTURE_H

#include <QImage>
#include <QWidget>

// Laid over a window of this process while the screen is given away: the
// picture of what the other program showed, so that whatever closes above
// that window (a stay-on-top window, a dialog) puts that screen back, even
// for a program that never repaints.
class PagePicture : public QWidget
{
    Q_OBJECT
public:
    explicit PagePicture(QWidget* page);

    // The part of a whole-screen picture that lies under the page.
    void setScreenPicture(const QImage& screen);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

#endif // HEARTH_PAGEPICTURE_H
