#ifndef SCREENSAVERWIDGET_H
#define SCREENSAVERWIDGET_H

#include <QImage>
#include <QWidget>

// Full-screen, always-on-top window showing one sleep picture while the
// device sleeps. Shows itself on construction and deletes itself on close.
//
// The picture is decoded straight at the screen's size, so its memory does
// not depend on the file's dimensions. Pictures whose decoder has to hold
// every pixel at once are refused above kMaxWholeDecodePixels, and any
// picture above kMaxScaledDecodePixels (the decode time grows with it); a
// refused picture leaves the window empty, like one that fails to load.
class ScreenSaverWidget : public QWidget
{
    Q_OBJECT
public:
    // 4 megapixels (2048 x 2048, larger than a reader's screen): at most
    // 32 MiB even with 16-bit channels.
    static constexpr qint64 kMaxWholeDecodePixels = 4LL * 1024 * 1024;
    // 64 megapixels (8192 x 8192), decoded row by row in about a second.
    static constexpr qint64 kMaxScaledDecodePixels = 64LL * 1024 * 1024;

    ScreenSaverWidget(QWidget* parent, const QString& fileName);
    ~ScreenSaverWidget() override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    static QImage loadTurned(const QString& path);

    QImage image;
};

#endif // SCREENSAVERWIDGET_H
