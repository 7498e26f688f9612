#ifndef SCREENPIXELS_H
#define SCREENPIXELS_H

#include <QImage>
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

} // namespace ScreenPixels

#endif // SCREENPIXELS_H
