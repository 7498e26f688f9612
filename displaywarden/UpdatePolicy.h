#ifndef DISPLAYWARDEN_UPDATEPOLICY_H
#define DISPLAYWARDEN_UPDATEPOLICY_H

#include <memory>

#include <QImage>
#include <QRegion>
#include <QVector>

#include "CompletionWaiter.h"
#include "MarkerCounter.h"
#include "PanelBackend.h"

// Turns what the compositor wrote into update requests for the panel:
// - each rectangle is clamped to the screen (one 1 pixel thin or less is
//   dropped: some drivers lock up on them) and shrunk to the pixels that
//   differ from what the panel was last sent (a copy is kept), since a window
//   being shown is composed whole even where it looks like what was there;
//   changes far apart in it (bands of rows) become parts of their own;
// - the rectangles of one pass are merged while the bounding box of two is
//   not much larger than their sum;
// - a pass whose changes cover half the screen or more is a whole-screen change:
//   one request, full quality; every Nth of them flashes (clears the ghosts),
//   as does the sleep picture, but only while full updates are allowed, and
//   not before the previous request has completed (bounded);
// - a region redrawn within a short time of the last request there (a level
//   bar under a swipe, a pressed button) gets the fast waveform;
// - while held (a child owns the screen and draws on it itself) nothing is
//   sent but the sleep picture and the pass after it, which puts the child's
//   screen back; releasing makes the next pass a whole-screen change.
// GUI thread only.
class UpdatePolicy
{
public:
    struct Settings {
        int flashEvery = 6;
        qint64 repeatMs = 500;
        int flashWaitMs = 1000;
    };

    UpdatePolicy(std::shared_ptr<PanelBackend> backend, const QImage& screen, const Settings& settings);

    // screen: the image over the framebuffer's memory; only its memory is
    // used, it must stay valid until the next setScreen() or the end.
    // The framebuffer was mapped again (new geometry): what the panel shows
    // is unknown, so the next pass is a whole-screen change.
    void setScreen(const QImage& screen);

    // nowMs: a monotonic clock in milliseconds.
    void compose(const QRegion& region, qint64 nowMs, bool allowFullUpdate);
    void setHeld(bool held);
    bool isHeld() const { return held_; }
    void flashNextUpdate() { flashNext_ = true; }
    bool waitForPanel(int timeoutMs);
    // done runs once the panel has completed what was sent so far: on the
    // completion thread, or at once when nothing is outstanding.
    void whenPanelDone(std::function<void()> done);

    // False once the driver turned out to have no update interface or went
    // away: nothing is sent any more.
    bool isSending() const { return sending_; }

private:
    struct Recent {
        QRect rect;
        qint64 time;
    };
    enum class Kind { Ordinary, WholeScreen, SleepPicture };

    QVector<QRect> changedRects(const QRegion& region) const;
    QVector<QRect> changedParts(const QRect& rect) const;
    QRect thickened(const QRect& rect) const;
    bool isWholeScreenChange(const QVector<QRect>& rects) const;
    bool wantsFlash(Kind kind, bool allowFullUpdate);
    void sendPass(const QVector<QRect>& rects, Kind kind, qint64 nowMs, bool allowFullUpdate);
    Waveform waveformFor(const QRect& rect, Kind kind, qint64 nowMs) const;
    bool sendOne(const UpdateRequest& request);
    void remember(const QRect& rect);

    std::shared_ptr<PanelBackend> backend_;
    QImage screen_;
    QImage shadow_;               // what the panel was last sent
    Settings settings_;
    CompletionWaiter waiter_;
    MarkerCounter markers_;
    QVector<Recent> recent_;
    int wholeChanges_ = 0;        // since the last flash
    bool wholeNext_ = true;
    bool held_ = false;
    bool flashNext_ = false;
    bool restoreNext_ = false;    // the pass after the sleep picture over a child
    bool sending_ = true;
};

#endif // DISPLAYWARDEN_UPDATEPOLICY_H
