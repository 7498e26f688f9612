/*
 * Copies pixels between images, converting in bands of a few rows when the formats differ. The
 * whole-image call allocates a result and has convertInto fill it; convertInto clips the area, and
 * copyLines writes each piece into place by plain row copies.
 */
#include "BandedConversion.h"

#include <cstring>

namespace {

const int kBandPixels = 8 * 1024;

void copyLines(const QImage& source, const QPoint& from, QImage& target, const QRect& to)
{
    const int bytesPerPixel = target.depth() / 8;
    const size_t lineBytes = size_t(to.width()) * size_t(bytesPerPixel);
    for (int y = 0; y < to.height(); ++y) {
        std::memcpy(target.scanLine(to.top() + y) + to.left() * bytesPerPixel,
                    source.constScanLine(from.y() + y) + from.x() * bytesPerPixel, lineBytes);
    }
}

} // namespace

bool BandedConversion::convertInto(const QImage& source, const QRect& area, QImage& target, const QPoint& to)
{
    // Moves the target's bounds into source coordinates, so one rectangle is clipped to both
    // images. copyLines checks no bounds and relies on this.
    const QRect from = area.intersected(source.rect()).intersected(target.rect().translated(area.topLeft() - to));
    if (from.isEmpty())
        return true;
    const QPoint offset = to - area.topLeft();
    if (source.format() == target.format()) {
        copyLines(source, from.topLeft(), target, from.translated(offset));
        return true;
    }
    // A width of 1072 gives 8192 / 1072 = 7 rows, 7504 pixels. Rows wider than a band still go one
    // at a time.
    const int bandRows = qMax(1, kBandPixels / from.width());
    for (int top = from.top(); top <= from.bottom(); top += bandRows) {
        const QRect band(from.left(), top, from.width(), qMin(bandRows, from.bottom() + 1 - top));
        const QImage part = source.copy(band).convertToFormat(target.format());
        if (part.isNull())
            return false;
        copyLines(part, QPoint(0, 0), target, band.translated(offset));
    }
    return true;
}

QImage BandedConversion::converted(const QImage& source, QImage::Format format)
{
    if (source.format() == format)
        return source;
    QImage result(source.size(), format);
    if (result.isNull() || !convertInto(source, source.rect(), result, QPoint(0, 0)))
        return QImage();
    return result;
}
