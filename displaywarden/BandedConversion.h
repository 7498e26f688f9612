#ifndef DISPLAYWARDEN_BANDEDCONVERSION_H
#define DISPLAYWARDEN_BANDEDCONVERSION_H

#include <QImage>
#include <QPoint>
#include <QRect>

// Converts pixels between formats on the calling thread. Qt's own
// conversion spreads a large picture over its thread pool and waits for
// every part: when the system refuses new threads (a program has used all
// the processes its user may have) the parts never run and the wait never
// ends. An image of fewer than 64 Ki pixels Qt converts on the calling
// thread, so the area goes in bands well below that.
class BandedConversion
{
public:
    // Writes area of source, converted to target's format, into target at
    // to (target may be a device's memory). False when a band could not
    // be allocated; target then holds part of the area.
    static bool convertInto(const QImage& source, const QRect& area, QImage& target, const QPoint& to);

    // The whole of source in format; a null image when memory ran out.
    static QImage converted(const QImage& source, QImage::Format format);
};

#endif // DISPLAYWARDEN_BANDEDCONVERSION_H
