/*
 * Works out how much of a screen changed between two frames, how many pixels a region covers, and
 * how to print a rectangle in a report.
 */
#ifndef BENCH_SCREENCHANGE_H
#define BENCH_SCREENCHANGE_H

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QString>

// What an action changed on the screen, for the screen and panel figures.
namespace ScreenChange {

// The bounding box of the pixels that differ between two frames.
inline QRect changedBounds(const QImage& beforeFrame, const QImage& afterFrame)
{
    // Frames of different sizes have no matching pixels, so the whole new frame counts as changed.
    if (beforeFrame.size() != afterFrame.size())
        return afterFrame.rect();
    // Both frames need 32 bits a pixel before their lines can be read as QRgb.
    const QImage before = beforeFrame.convertToFormat(QImage::Format_RGB32);
    const QImage after = afterFrame.convertToFormat(QImage::Format_RGB32);
    int top = -1, bottom = -1, left = after.width(), right = -1;
    for (int y = 0; y < after.height(); ++y) {
        const QRgb* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const QRgb* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        bool rowChanged = false;
        for (int x = 0; x < after.width(); ++x) {
            // Ignores the top byte, which carries no colour in RGB32.
            if ((a[x] ^ b[x]) & 0xffffff) {
                rowChanged = true;
                left = qMin(left, x);
                right = qMax(right, x);
            }
        }
        if (rowChanged) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    }
    // QRect corners are inclusive: one changed pixel gives a 1 by 1 rectangle.
    return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

inline qint64 areaOf(const QRegion& region)
{
    // A QRegion's rectangles do not overlap, so no pixel is counted twice.
    qint64 sum = 0;
    for (const QRect& r : region)
        sum += qint64(r.width()) * r.height();
    return sum;
}

inline QString rectText(const QRect& r)
{
    return r.isEmpty() ? QString() : QString("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace ScreenChange

#endif // BENCH_SCREENCHANGE_H
