#ifndef HEARTH_PAGEPICTURE_H
#define HEARTH_PAGEPICTURE_H

#include <QImage>
#include <QWidget>

// Laid over a launcher window while a child owns the screen: the picture of
// what the child showed, so that whatever closes above that window (the
// sleep picture, a dialog) puts the child's screen back, even for a child
// that never repaints.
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
