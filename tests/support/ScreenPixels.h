#ifndef SCREENPIXELS_H
#define SCREENPIXELS_H

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QtGlobal>

// Pixel counts for the tests that look at the screen through the VNC viewer.
namespace ScreenPixels {

// Pixels of the area darker than mid-grey: text, frames, a drawn picture.
inline int dark(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                ++n;
    return n;
}

inline int dark(const QImage& image)
{
    return dark(image, image.rect());
}

// Pixels of the area whose colour channels differ by more than tolerance
// (the viewer may carry the server's pixels at a reduced depth).
inline int differing(const QImage& a, const QImage& b, const QRect& area, int tolerance = 0)
{
    if (a.size() != b.size())
        return area.width() * area.height();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (qAbs(qRed(p) - qRed(q)) > tolerance || qAbs(qGreen(p) - qGreen(q)) > tolerance
                || qAbs(qBlue(p) - qBlue(q)) > tolerance)
                ++n;
        }
    }
    return n;
}

// What the tests' children draw straight to the framebuffer: four bands of
// grey, darkest at the left.
inline QImage greyBands(const QSize& size)
{
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    const int band = size.width() / 4;
    for (int i = 0; i < 4; ++i) {
        const int v = 30 + i * 60;
        painter.fillRect(i * band, 0, i == 3 ? size.width() - 3 * band : band, size.height(), QColor(v, v, v));
    }
    return picture;
}

} // namespace ScreenPixels

#endif // SCREENPIXELS_H
