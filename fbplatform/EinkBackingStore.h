#ifndef EINK_EINKBACKINGSTORE_H
#define EINK_EINKBACKINGSTORE_H

#include <QtFbSupport/private/qfbbackingstore_p.h>

// A window's pixels for the compositor. A window that asks for an alpha
// channel (a see-through dialog) gets premultiplied ARGB pixels, so the
// compositor blends it over what lies beneath; any other window gets the
// screen's own format.
class EinkBackingStore : public QFbBackingStore
{
public:
    explicit EinkBackingStore(QWindow* window);

    void resize(const QSize& size, const QRegion& staticContents) override;
};

#endif // EINK_EINKBACKINGSTORE_H
