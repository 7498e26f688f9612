#ifndef SCREENSAVERWIDGET_H
#define SCREENSAVERWIDGET_H

#include <QImage>
#include <QWidget>

// Full-screen, always-on-top window showing one sleep picture while the
// device sleeps. Shows itself on construction and deletes itself on close.
class ScreenSaverWidget : public QWidget
{
    Q_OBJECT
public:
    ScreenSaverWidget(QWidget* parent, const QString& fileName);
    ~ScreenSaverWidget() override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage image;
};

#endif // SCREENSAVERWIDGET_H
