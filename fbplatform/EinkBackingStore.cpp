#include "EinkBackingStore.h"

#include <QScreen>
#include <QWindow>
#include <qpa/qplatformscreen.h>

EinkBackingStore::EinkBackingStore(QWindow* window)
    : QFbBackingStore(window)
{
}

void EinkBackingStore::resize(const QSize& size, const QRegion& staticContents)
{
    Q_UNUSED(staticContents);
    // The platform window has no format of its own: the requested one
    // says whether the window wants to be see-through.
    const QImage::Format format = window()->requestedFormat().hasAlpha()
        ? QImage::Format_ARGB32_Premultiplied
        : window()->screen()->handle()->format();
    if (mImage.size() != size || mImage.format() != format) {
        lock();
        mImage = QImage(size, format);
        unlock();
    }
}
