#ifndef SCREENSAVERWIDGET_H
#define SCREENSAVERWIDGET_H

#include <QImage>
#include <QWidget>

// Full-screen, always-on-top window showing one sleep picture while the
// device sleeps. Shows itself on construction and deletes itself on close.
//
// The picture is decoded straight at the screen's size. Decoders that can
// (non-interlaced PNG, sequential JPEG) then hold a few rows at a time; every
// other one builds the whole picture first, so a picture is refused when
// that whole decode would take more than kMaxDecodeBytes, and any picture
// above kMaxScaledDecodePixels (the decode time grows with it). A refused or
// unreadable picture leaves the window empty, with one line saying why.
class ScreenSaverWidget : public QWidget
{
    Q_OBJECT
public:
    // The most memory one whole decode may take: the picture at full size
    // plus what its decoder keeps beside it. A 12-megapixel photo (4000 x
    // 3000) fits as a progressive JPEG (4 bytes of picture and up to 6 of
    // coefficients per pixel) and as a PNG with 16-bit channels (8 bytes).
    static constexpr qint64 kMaxDecodeBytes = 128LL * 1024 * 1024;
    // 64 megapixels (8192 x 8192), decoded row by row in about a second.
    static constexpr qint64 kMaxScaledDecodePixels = 64LL * 1024 * 1024;

    // What decoding a picture of this size and format takes in memory.
    static qint64 decodeBytes(const QSize& size, QImage::Format format, bool progressiveJpeg);

    ScreenSaverWidget(QWidget* parent, const QString& fileName);
    ~ScreenSaverWidget() override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // Under a window manager: above a modal dialog that is open now.
    void stayAboveModalDialog();
    static QImage loadTurned(const QString& path, const QByteArray& name);

    QImage image;
};

#endif // SCREENSAVERWIDGET_H
