#include "UpdatePolicy.h"

#include <cstring>
#include <utility>

#include "WardenLog.h"

namespace {

// Unchanged rows that end a part of a composed rectangle.
constexpr int kBandGapRows = 16;

qint64 areaOf(const QRect& r)
{
    return qint64(r.width()) * r.height();
}

// Two rectangles become one while their bounding box is at most this much
// larger than the two together: a little more area driven beats a second
// request, much more does not.
bool worthMerging(const QRect& a, const QRect& b)
{
    return areaOf(a.united(b)) * 4 <= (areaOf(a) + areaOf(b)) * 5;
}

QVector<QRect> merged(QVector<QRect> rects)
{
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 0; i < rects.size() && !changed; ++i) {
            for (int j = i + 1; j < rects.size(); ++j) {
                if (worthMerging(rects.at(i), rects.at(j))) {
                    rects[i] = rects.at(i).united(rects.at(j));
                    rects.remove(j);
                    changed = true;
                    break;
                }
            }
        }
    }
    return rects;
}

QRect boundingRect(const QVector<QRect>& rects)
{
    QRect bounds;
    for (const QRect& r : rects)
        bounds = bounds.united(r);
    return bounds;
}

} // namespace

UpdatePolicy::UpdatePolicy(std::shared_ptr<PanelBackend> backend, const QImage& screen,
                           const Settings& settings)
    : backend_(std::move(backend))
    , settings_(settings)
{
    setScreen(screen);
}

void UpdatePolicy::setScreen(const QImage& screen)
{
    // A view of the same memory, not a shared copy: the compositor's next
    // write would detach its image from a copy and leave the mapping behind.
    screen_ = screen.isNull() ? QImage()
                              : QImage(screen.constBits(), screen.width(), screen.height(),
                                       screen.bytesPerLine(), screen.format());
    shadow_ = QImage(screen.size(), screen.format());
    recent_.clear();
    wholeNext_ = true;
}

void UpdatePolicy::setHeld(bool held)
{
    if (held == held_)
        return;
    held_ = held;
    restoreNext_ = false;
    // What the child left on the panel is not in the copy.
    if (!held)
        wholeNext_ = true;
}

void UpdatePolicy::compose(const QRegion& region, qint64 nowMs, bool allowFullUpdate)
{
    if (!sending_ || screen_.isNull() || !backend_->takesRequests())
        return;
    if (held_) {
        // Only the sleep picture over the child, and the pass after it that
        // puts the child's screen back; the copy knows neither's surroundings.
        if (!flashNext_ && !restoreNext_)
            return;
        const Kind kind = flashNext_ ? Kind::SleepPicture : Kind::WholeScreen;
        restoreNext_ = flashNext_;
        flashNext_ = false;
        sendPass({ screen_.rect() }, kind, nowMs, allowFullUpdate);
        return;
    }
    if (wholeNext_) {
        wholeNext_ = false;
        const Kind kind = flashNext_ ? Kind::SleepPicture : Kind::WholeScreen;
        flashNext_ = false;
        sendPass({ screen_.rect() }, kind, nowMs, allowFullUpdate);
        return;
    }
    const QVector<QRect> rects = changedRects(region);
    if (rects.isEmpty())
        return;
    if (flashNext_ || isWholeScreenChange(rects)) {
        const Kind kind = flashNext_ ? Kind::SleepPicture : Kind::WholeScreen;
        flashNext_ = false;
        sendPass({ boundingRect(rects) }, kind, nowMs, allowFullUpdate);
        return;
    }
    sendPass(merged(rects), Kind::Ordinary, nowMs, allowFullUpdate);
}

QVector<QRect> UpdatePolicy::changedRects(const QRegion& region) const
{
    QVector<QRect> rects;
    for (const QRect& composed : region) {
        const QRect clamped = composed & screen_.rect();
        if (clamped.width() <= 1 || clamped.height() <= 1)
            continue;
        const QVector<QRect> parts = changedParts(clamped);
        for (const QRect& part : parts)
            rects.append(thickened(part));
    }
    return rects;
}

QVector<QRect> UpdatePolicy::changedParts(const QRect& rect) const
{
    const int bytesPerPixel = screen_.depth() / 8;
    if (bytesPerPixel == 0 || shadow_.size() != screen_.size())
        return { rect };
    const size_t rowBytes = size_t(rect.width()) * size_t(bytesPerPixel);
    const size_t offset = size_t(rect.left()) * size_t(bytesPerPixel);
    QVector<QRect> parts;
    QRect band;
    int unchangedRows = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const uchar* now = screen_.constScanLine(y) + offset;
        const uchar* sent = shadow_.constScanLine(y) + offset;
        if (std::memcmp(now, sent, rowBytes) == 0) {
            // Changes far apart in one composed rectangle (a dialog's panel
            // and the focus frame the page lost) are parts of their own;
            // the merge joins them again where that is cheaper.
            if (!band.isNull() && ++unchangedRows >= kBandGapRows) {
                parts.append(band);
                band = QRect();
            }
            continue;
        }
        unchangedRows = 0;
        int x = 0;
        while (std::memcmp(now + x * bytesPerPixel, sent + x * bytesPerPixel, size_t(bytesPerPixel)) == 0)
            ++x;
        int last = rect.width() - 1;
        while (std::memcmp(now + last * bytesPerPixel, sent + last * bytesPerPixel, size_t(bytesPerPixel)) == 0)
            --last;
        band |= QRect(rect.left() + x, y, last - x + 1, 1);
    }
    if (!band.isNull())
        parts.append(band);
    return parts;
}

QRect UpdatePolicy::thickened(const QRect& rect) const
{
    // A real change one pixel thin is sent two pixels thick instead of being
    // dropped with the composed slivers.
    QRect r = rect;
    if (r.width() < 2)
        r.right() < screen_.rect().right() ? r.setRight(r.right() + 1) : r.setLeft(r.left() - 1);
    if (r.height() < 2)
        r.bottom() < screen_.rect().bottom() ? r.setBottom(r.bottom() + 1) : r.setTop(r.top() - 1);
    return r & screen_.rect();
}

bool UpdatePolicy::isWholeScreenChange(const QVector<QRect>& rects) const
{
    // By the area changed, not its bounds: two small changes far apart are
    // no page-level change.
    qint64 changed = 0;
    for (const QRect& r : rects)
        changed += areaOf(r);
    return changed * 2 >= areaOf(screen_.rect());
}

bool UpdatePolicy::wantsFlash(Kind kind, bool allowFullUpdate)
{
    if (kind == Kind::Ordinary)
        return false;
    ++wholeChanges_;
    const bool due = kind == Kind::SleepPicture || wholeChanges_ >= settings_.flashEvery;
    if (!due || !allowFullUpdate)
        return false;
    wholeChanges_ = 0;
    return true;
}

Waveform UpdatePolicy::waveformFor(const QRect& rect, Kind kind, qint64 nowMs) const
{
    if (kind != Kind::Ordinary)
        return Waveform::Gc16;
    for (const Recent& r : recent_) {
        if (nowMs - r.time <= settings_.repeatMs && r.rect.intersects(rect))
            return Waveform::Du;
    }
    return Waveform::Auto;
}

void UpdatePolicy::sendPass(const QVector<QRect>& rects, Kind kind, qint64 nowMs, bool allowFullUpdate)
{
    const bool flash = wantsFlash(kind, allowFullUpdate);
    // A flash over an update still running leaves parts of either behind.
    if (flash && !waiter_.waitAll(settings_.flashWaitMs))
        qCWarning(lcDisplayWarden, "previous panel update not complete after %d ms, flashing anyway",
                  settings_.flashWaitMs);
    QVector<Recent> sent;
    for (const QRect& rect : rects) {
        UpdateRequest request;
        request.rect = rect;
        request.waveform = waveformFor(rect, kind, nowMs);
        request.flash = flash;
        request.marker = markers_.next();
        if (sendOne(request))
            sent.append({ rect, nowMs });
        if (!sending_)
            return;
    }
    // Older than the repeat time: no longer a repeat.
    QVector<Recent> kept;
    for (const Recent& r : qAsConst(recent_)) {
        if (nowMs - r.time <= settings_.repeatMs)
            kept.append(r);
    }
    recent_ = kept + sent;
}

bool UpdatePolicy::sendOne(const UpdateRequest& request)
{
    switch (backend_->send(request)) {
    case PanelBackend::SendResult::Sent:
        waiter_.sent(backend_, request.marker);
        remember(request.rect);
        return true;
    case PanelBackend::SendResult::Refused:
        return false;
    case PanelBackend::SendResult::Unsupported:
    case PanelBackend::SendResult::Gone:
        sending_ = false;
        waiter_.clear();
        return false;
    }
    return false;
}

void UpdatePolicy::remember(const QRect& rect)
{
    const int bytesPerPixel = qMax(1, screen_.depth() / 8);
    const size_t offset = size_t(rect.left()) * size_t(bytesPerPixel);
    const size_t rowBytes = size_t(rect.width()) * size_t(bytesPerPixel);
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        std::memcpy(shadow_.scanLine(y) + offset, screen_.constScanLine(y) + offset, rowBytes);
}

bool UpdatePolicy::waitForPanel(int timeoutMs)
{
    if (!sending_)
        return true;
    return waiter_.waitAll(timeoutMs);
}

void UpdatePolicy::whenPanelDone(std::function<void()> done)
{
    if (!sending_)
        done();
    else
        waiter_.whenDone(std::move(done));
}
