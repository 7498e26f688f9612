/*
 * Exercises the rules by which UpdatePolicy turns composed regions into panel requests, with a
 * RecordingBackend standing where the driver would be. A test paints into a plain QImage, hands
 * the policy a region and a time, and reads back the rectangles, waveforms, flash flags and
 * markers that reached the backend. The policy keeps a copy of what it last sent, so what a pass
 * sends depends on the passes before it. Time is passed in as a number, so repeat times are tested
 * without sleeping; the tests of bounded waits use a real clock and a backend that blocks until
 * released. Functions ending in _data supply the rows that the test of the same name fetches.
 */
#include <QtTest>

#include <QElapsedTimer>
#include <QPainter>

#include <atomic>
#include <memory>

#include "MarkerCounter.h"
#include "RecordingBackend.h"
#include "UpdatePolicy.h"

// QFETCH and addColumn carry values through QVariant, which needs these enums registered as
// metatypes.
Q_DECLARE_METATYPE(Waveform)
Q_DECLARE_METATYPE(PanelBackend::WaitResult)
Q_DECLARE_METATYPE(PanelBackend::SendResult)

namespace {

// 120000 pixels, with the last column at 399 and the last row at 299. The edge cases and the
// half-screen limit of 60000 in the tables below are worked out from this size, so changing it
// means reworking them.
const QSize kScreen(400, 300);

// A screen in framebuffer memory, the policy that watches it and the panel
// it reports to. Starts settled: the first pass (a whole-screen change, the
// panel's content being unknown) has been sent and forgotten.
struct Panel {
    // The settling pass counts as the first whole-screen change, so with flashEvery at 3 the
    // second one made by a test is the one due to flash.
    explicit Panel(int flashEvery = 6, QImage::Format format = QImage::Format_Grayscale8)
        : screen(kScreen, format)
        , backend(std::make_shared<RecordingBackend>())
    {
        // The policy's copy takes on this white with the first pass, so whatever a test paints in
        // another colour counts as a change.
        screen.fill(Qt::white);
        UpdatePolicy::Settings settings;
        settings.flashEvery = flashEvery;
        // Short enough to keep the stuck-driver test quick; flashWaitIsBounded() measures against
        // this number.
        settings.flashWaitMs = 150;
        // The policy looks at the pixels of screen through a view of its memory, so later painting
        // is seen without handing the image over again.
        policy.reset(new UpdatePolicy(backend, screen, settings));
        // Long before the passes of the test: not a repeat of anything.
        compose(screen.rect(), -100000);
        // Only the list of requests starts afresh. The event list still holds the first send,
        // marker 1 is used up, and that request may still be outstanding, which is why some tests
        // call waitForPanel() first.
        backend->requests.clear();
    }

    // Changes the pixels without telling the policy. The image must not be shared with a copy
    // while painting: QPainter would then detach it to new memory, and the policy would go on
    // watching the old.
    void paint(const QRect& rect, const QColor& colour = Qt::black)
    {
        QPainter p(&screen);
        p.fillRect(rect, colour);
    }

    // Paints the rectangles and composes them as one pass.
    void change(const QVector<QRect>& rects, const QColor& colour = Qt::black, qint64 at = 0)
    {
        // Rectangles that do not touch stay separate in the region, and the policy compares each
        // of them on its own. Two changes inside one large composed rectangle take another path,
        // where nearby rows join into one part.
        QRegion region;
        for (const QRect& r : rects) {
            paint(r, colour);
            region += r;
        }
        compose(region, at);
    }

    // Passes the time on and notes it in now, so that wholeScreenChange() can carry on from the
    // last pass, whichever helper made it.
    void compose(const QRegion& region, qint64 at = 0, bool allowFull = true)
    {
        policy->compose(region, at, allowFull);
        now = at;
    }

    // A page-sized change: everything but a margin, alternately black and
    // white so every one differs from the one before.
    void wholeScreenChange(bool allowFull = true)
    {
        // 390 x 290 is 113100 pixels, well over the 60000 that make a whole-screen change. The
        // first call paints black, which differs from the white of the settled screen; painting
        // the same colour twice would send nothing.
        paint(screen.rect().adjusted(5, 5, -5, -5), (++wholeChanges % 2) ? Qt::black : Qt::white);
        // Further apart than the 500 ms repeat time.
        now += 1000;
        compose(screen.rect(), now, allowFull);
    }

    // In the order of sending, refused requests included, since the backend records a request
    // before it answers.
    QVector<QRect> rects() const
    {
        QVector<QRect> out;
        for (const UpdateRequest& r : backend->requests)
            out.append(r.rect);
        return out;
    }

    QImage screen;
    std::shared_ptr<RecordingBackend> backend;
    // Declared after screen, so it is destroyed first and its view never outlives the pixels.
    std::unique_ptr<UpdatePolicy> policy;
    // The constructor's pass moves this to -100000, so a test that begins with wholeScreenChange()
    // composes at -99000.
    qint64 now = 0;
    int wholeChanges = 0;
};

} // namespace

// Qt Test runs the private slots in the order declared. Each test makes its own policy and
// backend, so none relies on what an earlier one left.
class tst_UpdatePolicy : public QObject
{
    Q_OBJECT
private slots:
    void startIsOneWholeScreenRequest();
    void shrinksToChangedPixels_data();
    void shrinksToChangedPixels();
    void shrinksInEveryScreenFormat_data();
    void shrinksInEveryScreenFormat();
    void clampsAndDropsThin_data();
    void clampsAndDropsThin();
    void mergesWhenBoundsAreNotMuchLarger_data();
    void mergesWhenBoundsAreNotMuchLarger();
    void wholeScreenChangeIsHalfTheScreen_data();
    void wholeScreenChangeIsHalfTheScreen();
    void repeatWithinHalfASecondIsFast_data();
    void repeatWithinHalfASecondIsFast();
    void everyNthWholeScreenChangeFlashes_data();
    void everyNthWholeScreenChangeFlashes();
    void noFlashWhileFullUpdatesForbidden();
    void sleepPictureFlashesAfterThePreviousCompleted();
    void flashWaitIsBounded();
    void markersWrapAndNeverZero();
    void heldSendsNothingAndReleaseIsWholeScreen();
    void sleepPictureOverAChild();
    void waitForPanelIsBounded();
    void panelDoneIsToldWithoutWaiting();
    void waitForPanel_data();
    void waitForPanel();
    void refusedChangeIsSentAgain();
    void driverWithoutInterfaceGetsNoMore_data();
    void driverWithoutInterfaceGetsNoMore();
    void newGeometryIsWholeScreen();
};

// Covers the very first pass, which Panel hides from the other tests. The policy's copy has no
// meaningful content yet, so it skips the comparison and sends the full rectangle. With the
// default flashEvery of 6 the count only reaches 1, hence no flash.
void tst_UpdatePolicy::startIsOneWholeScreenRequest()
{
    QImage screen(kScreen, QImage::Format_Grayscale8);
    screen.fill(Qt::white);
    auto backend = std::make_shared<RecordingBackend>();
    UpdatePolicy policy(backend, screen, UpdatePolicy::Settings());
    // Whatever region the first pass names: the panel's content is unknown.
    policy.compose(QRegion(10, 10, 20, 20), 0, true);
    QCOMPARE(backend->requests.size(), 1);
    QCOMPARE(backend->requests.at(0).rect, screen.rect());
    QCOMPARE(backend->requests.at(0).waveform, Waveform::Gc16);
    QVERIFY(!backend->requests.at(0).flash);
    QVERIFY(backend->requests.at(0).marker != 0);
}

// Rows for the comparison with the copy. In the 16-row case the parts must also be too far apart
// for the merge to join them again: they cover 4000 + 12000 pixels, their bounds 400 x 66 = 26400,
// more than a quarter above the sum. The changes stay below half the screen, as otherwise a single
// bounding rectangle would be sent.
void tst_UpdatePolicy::shrinksToChangedPixels_data()
{
    QTest::addColumn<QRect>("composed");
    QTest::addColumn<QVector<QRect>>("painted");
    QTest::addColumn<QVector<QRect>>("expected");

    const QRect all(QPoint(0, 0), kScreen);
    QTest::newRow("panel-sized change in a full-screen pass")
        << all << QVector<QRect>{ QRect(0, 200, 400, 100) } << QVector<QRect>{ QRect(0, 200, 400, 100) };
    QTest::newRow("small change in a large pass")
        << QRect(0, 0, 300, 200) << QVector<QRect>{ QRect(10, 20, 30, 5) } << QVector<QRect>{ QRect(10, 20, 30, 5) };
    // Rows 15 to 19 are unchanged, fewer than the 16 that end a part, so the band runs from (10,
    // 10) to (34, 24): 25 x 15.
    QTest::newRow("two changes close together: their bounds")
        << QRect(0, 0, 100, 100) << QVector<QRect>{ QRect(10, 10, 5, 5), QRect(30, 20, 5, 5) }
        << QVector<QRect>{ QRect(10, 10, 25, 15) };
    QTest::newRow("15 unchanged rows between: one part")
        << QRect(0, 0, 100, 100) << QVector<QRect>{ QRect(10, 10, 80, 5), QRect(10, 30, 80, 5) }
        << QVector<QRect>{ QRect(10, 10, 80, 25) };
    // A dialog's panel at the bottom and the focus frame the page lost at
    // the top, in one full-screen pass.
    QTest::newRow("16 unchanged rows between: parts of their own")
        << QRect(0, 0, 400, 300) << QVector<QRect>{ QRect(10, 10, 200, 20), QRect(0, 46, 400, 30) }
        << QVector<QRect>{ QRect(10, 10, 200, 20), QRect(0, 46, 400, 30) };
    QTest::newRow("nothing differs") << all << QVector<QRect>{} << QVector<QRect>{};
    // The pixels do differ, but only the composed region is compared; the change waits for a pass
    // that covers it.
    QTest::newRow("change outside the pass is not this pass's")
        << QRect(0, 0, 100, 100) << QVector<QRect>{ QRect(200, 200, 10, 10) } << QVector<QRect>{};
    // The composed rectangle is large, so the thin change in it is real and gets thickened. A
    // composed rectangle that is itself one pixel thin is dropped, as the rows of
    // clampsAndDropsThin() show.
    QTest::newRow("one-pixel column sent two wide")
        << QRect(0, 0, 100, 100) << QVector<QRect>{ QRect(50, 50, 1, 10) } << QVector<QRect>{ QRect(50, 50, 2, 10) };
    QTest::newRow("one-pixel column at the right edge grows inwards")
        << all << QVector<QRect>{ QRect(399, 0, 1, 10) } << QVector<QRect>{ QRect(398, 0, 2, 10) };
    // Grows in both directions, to the left and upwards, as there is no room on the other sides.
    QTest::newRow("single pixel at the bottom right corner")
        << all << QVector<QRect>{ QRect(399, 299, 1, 1) } << QVector<QRect>{ QRect(398, 298, 2, 2) };
}

void tst_UpdatePolicy::shrinksToChangedPixels()
{
    QFETCH(QRect, composed);
    QFETCH(QVector<QRect>, painted);
    QFETCH(QVector<QRect>, expected);

    Panel panel;
    for (const QRect& r : painted)
        panel.paint(r);
    panel.compose(composed);
    QCOMPARE(panel.rects(), expected);

    // What was sent is what the panel now has: the same pass again sends nothing.
    panel.backend->requests.clear();
    // At 2000 ms nothing was repainted. For a widened column this also shows that the extra pixels
    // were copied along with the changed ones.
    panel.compose(composed, 2000);
    QCOMPARE(panel.rects(), QVector<QRect>{});
}

// One, two and four bytes per pixel: the policy compares bytes but has to report pixels.
void tst_UpdatePolicy::shrinksInEveryScreenFormat_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("8-bit grey") << QImage::Format_Grayscale8;
    QTest::newRow("RGB565") << QImage::Format_RGB16;
    QTest::newRow("XRGB8888") << QImage::Format_RGB32;
}

void tst_UpdatePolicy::shrinksInEveryScreenFormat()
{
    QFETCH(QImage::Format, format);
    Panel panel(6, format);
    // Near the right edge, where a pixel taken for a byte would fall short.
    panel.paint(QRect(380, 9, 3, 2), Qt::darkGray);
    // The pass starts at x = 200, so the change is found 180 pixels into the row and the left edge
    // has to be added back to give 380.
    panel.compose(QRect(200, 0, 200, 100));
    QCOMPARE(panel.rects(), QVector<QRect>{ QRect(380, 9, 3, 2) });
}

// Here the composed rectangle itself is at fault, not the change in it: clamping comes first, then
// anything one pixel thin or less is dropped before the pixels are compared.
void tst_UpdatePolicy::clampsAndDropsThin_data()
{
    QTest::addColumn<QRect>("composed");
    QTest::addColumn<QRect>("painted");
    QTest::addColumn<QVector<QRect>>("expected");

    QTest::newRow("reaching past the bottom right")
        << QRect(350, 250, 200, 200) << QRect(350, 250, 50, 50) << QVector<QRect>{ QRect(350, 250, 50, 50) };
    QTest::newRow("reaching past the top left")
        << QRect(-50, -50, 100, 100) << QRect(0, 0, 50, 50) << QVector<QRect>{ QRect(0, 0, 50, 50) };
    // Something on the screen did change, so an empty result shows that the pass was dropped, not
    // that there was nothing to find.
    QTest::newRow("wholly off the screen") << QRect(500, 0, 100, 100) << QRect(0, 0, 10, 10) << QVector<QRect>{};
    QTest::newRow("one pixel wide") << QRect(60, 0, 1, 100) << QRect(60, 0, 1, 100) << QVector<QRect>{};
    QTest::newRow("one pixel high") << QRect(0, 60, 100, 1) << QRect(0, 60, 100, 1) << QVector<QRect>{};
    // 50 wide as composed, but only column 399 lies on the screen, so the thinness has to be
    // judged after clamping.
    QTest::newRow("one pixel wide once clamped")
        << QRect(399, 0, 50, 100) << QRect(399, 0, 1, 100) << QVector<QRect>{};
    QTest::newRow("two pixels wide is kept")
        << QRect(60, 0, 2, 100) << QRect(60, 0, 2, 100) << QVector<QRect>{ QRect(60, 0, 2, 100) };
}

void tst_UpdatePolicy::clampsAndDropsThin()
{
    QFETCH(QRect, composed);
    QFETCH(QRect, painted);
    QFETCH(QVector<QRect>, expected);

    Panel panel;
    panel.paint(painted);
    panel.compose(composed);
    QCOMPARE(panel.rects(), expected);
    for (const QRect& r : panel.rects())
        QVERIFY(panel.screen.rect().contains(r));
}

// Two rectangles merge while bounds * 4 <= sum * 5. In the column of buttons the first and third
// alone would not: 6800 * 4 = 27200 against 4000 * 5 = 20000. Once the first two have become 100 x
// 44, the sum is 6400 and 27200 <= 32000 holds, so the policy has to start over after each merge.
void tst_UpdatePolicy::mergesWhenBoundsAreNotMuchLarger_data()
{
    QTest::addColumn<QVector<QRect>>("changed");
    QTest::addColumn<QVector<QRect>>("expected");

    // Two 40x10 rectangles side by side: 800 pixels; merged while the
    // bounds are at most a quarter larger (1000 pixels: 100 wide).
    QTest::newRow("small gap") << QVector<QRect>{ QRect(0, 0, 40, 10), QRect(45, 0, 40, 10) }
                               << QVector<QRect>{ QRect(0, 0, 85, 10) };
    // Exactly on the limit: 1000 * 4 = 4000 and 800 * 5 = 4000, so equality still merges.
    QTest::newRow("bounds a quarter larger") << QVector<QRect>{ QRect(0, 0, 40, 10), QRect(60, 0, 40, 10) }
                                             << QVector<QRect>{ QRect(0, 0, 100, 10) };
    // One pixel further apart gives 1010 * 4 = 4040, over 4000.
    QTest::newRow("bounds just over a quarter larger")
        << QVector<QRect>{ QRect(0, 0, 40, 10), QRect(61, 0, 40, 10) }
        << QVector<QRect>{ QRect(0, 0, 40, 10), QRect(61, 0, 40, 10) };
    QTest::newRow("far apart") << QVector<QRect>{ QRect(10, 10, 20, 20), QRect(300, 200, 20, 20) }
                               << QVector<QRect>{ QRect(10, 10, 20, 20), QRect(300, 200, 20, 20) };
    // Buttons in a column: each merge makes the next one worth it.
    QTest::newRow("a column of buttons")
        << QVector<QRect>{ QRect(20, 10, 100, 20), QRect(20, 34, 100, 20), QRect(20, 58, 100, 20) }
        << QVector<QRect>{ QRect(20, 10, 100, 68) };
    // The bounds are 70 x 70 = 4900 pixels for only 1800 changed. The 10 rows between them would
    // not split them inside one composed rectangle, but they are composed as two.
    QTest::newRow("diagonal corners stay apart")
        << QVector<QRect>{ QRect(0, 0, 30, 30), QRect(40, 40, 30, 30) }
        << QVector<QRect>{ QRect(0, 0, 30, 30), QRect(40, 40, 30, 30) };
}

void tst_UpdatePolicy::mergesWhenBoundsAreNotMuchLarger()
{
    QFETCH(QVector<QRect>, changed);
    QFETCH(QVector<QRect>, expected);

    Panel panel;
    panel.change(changed);
    QVector<QRect> got = panel.rects();
    auto byPosition = [](const QRect& a, const QRect& b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    };
    // The comparison of the vectors depends on order; sorting keeps the test from fixing the order
    // in which merged rectangles are sent.
    std::sort(got.begin(), got.end(), byPosition);
    QCOMPARE(got, expected);
    for (const UpdateRequest& r : panel.backend->requests)
        QCOMPARE(r.waveform, Waveform::Auto);
}

// The changed areas are summed before any merging and twice the sum is compared with 120000, so
// exactly half counts as the whole screen.
void tst_UpdatePolicy::wholeScreenChangeIsHalfTheScreen_data()
{
    QTest::addColumn<QVector<QRect>>("changed");
    QTest::addColumn<bool>("whole");

    // The screen is 400 x 300: half is 60000 pixels.
    QTest::newRow("half") << QVector<QRect>{ QRect(0, 0, 400, 150) } << true;
    // 400 x 149 = 59600, doubled 119200, just short of 120000.
    QTest::newRow("a line less than half") << QVector<QRect>{ QRect(0, 0, 400, 149) } << false;
    QTest::newRow("two parts, together half")
        << QVector<QRect>{ QRect(0, 0, 400, 75), QRect(0, 225, 400, 75) } << true;
    // Only 800 pixels change although the bounds are the entire screen; judging by the bounds
    // would make this a full-quality update.
    QTest::newRow("small corners far apart")
        << QVector<QRect>{ QRect(0, 0, 20, 20), QRect(380, 280, 20, 20) } << false;
    QTest::newRow("a dialog's panel") << QVector<QRect>{ QRect(0, 200, 400, 100) } << false;
}

void tst_UpdatePolicy::wholeScreenChangeIsHalfTheScreen()
{
    QFETCH(QVector<QRect>, changed);
    QFETCH(bool, whole);

    Panel panel;
    panel.change(changed);
    QVERIFY(!panel.backend->requests.isEmpty());
    if (whole) {
        // One request over everything changed, at full quality.
        QRect bounds;
        for (const QRect& r : changed)
            bounds |= r;
        // With the two strips at top and bottom this is the full screen, unchanged middle
        // included.
        QCOMPARE(panel.rects(), QVector<QRect>{ bounds });
        QCOMPARE(panel.backend->requests.at(0).waveform, Waveform::Gc16);
    } else {
        for (const UpdateRequest& r : panel.backend->requests)
            QCOMPARE(r.waveform, Waveform::Auto);
    }
}

void tst_UpdatePolicy::repeatWithinHalfASecondIsFast_data()
{
    QTest::addColumn<QRect>("second");
    QTest::addColumn<qint64>("afterMs");
    QTest::addColumn<Waveform>("expected");

    const QRect bar(50, 250, 200, 20);
    QTest::newRow("same region at once") << bar << qint64(100) << Waveform::Du;
    QTest::newRow("same region at 500 ms") << bar << qint64(500) << Waveform::Du;
    // The limit is inclusive: 500 ms after the last request is still a repeat, 501 is not.
    QTest::newRow("same region at 501 ms") << bar << qint64(501) << Waveform::Auto;
    // Sharing some pixels with the earlier request is enough; the rectangles need not be equal.
    QTest::newRow("overlapping region") << QRect(200, 260, 100, 20) << qint64(100) << Waveform::Du;
    QTest::newRow("elsewhere") << QRect(50, 50, 100, 20) << qint64(100) << Waveform::Auto;
    // 400 x 280 is a whole-screen change, and that is decided before repeats are looked at, so it
    // gets full quality even 100 ms after a request in the same place.
    QTest::newRow("most of the screen") << QRect(0, 0, 400, 280) << qint64(100) << Waveform::Gc16;
}

void tst_UpdatePolicy::repeatWithinHalfASecondIsFast()
{
    QFETCH(QRect, second);
    QFETCH(qint64, afterMs);
    QFETCH(Waveform, expected);

    Panel panel;
    const qint64 start = 10000;
    panel.change({ QRect(50, 250, 200, 20) }, Qt::black, start);
    QCOMPARE(panel.backend->requests.size(), 1);
    QCOMPARE(panel.backend->requests.at(0).waveform, Waveform::Auto);
    // Another colour than the first time, since the same black would not differ from the copy and
    // no second request would come.
    panel.change({ second }, Qt::gray, start + afterMs);
    QCOMPARE(panel.backend->requests.size(), 2);
    QCOMPARE(panel.backend->requests.at(1).waveform, expected);
    QVERIFY(!panel.backend->requests.at(1).flash);
}

void tst_UpdatePolicy::everyNthWholeScreenChangeFlashes_data()
{
    QTest::addColumn<int>("every");
    QTest::addColumn<QVector<int>>("flashing");   // 1-based, the start being the first

    QTest::newRow("default, six") << 6 << QVector<int>{ 6, 12 };
    QTest::newRow("three") << 3 << QVector<int>{ 3, 6, 9, 12 };
    QTest::newRow("every one") << 1 << QVector<int>{ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
}

void tst_UpdatePolicy::everyNthWholeScreenChangeFlashes()
{
    QFETCH(int, every);
    QFETCH(QVector<int>, flashing);

    QImage screen(kScreen, QImage::Format_Grayscale8);
    screen.fill(Qt::white);
    auto backend = std::make_shared<RecordingBackend>();
    UpdatePolicy::Settings settings;
    settings.flashEvery = every;
    // Made by hand and not through Panel, so that the starting pass is itself number 1 of the
    // count.
    UpdatePolicy policy(backend, screen, settings);

    QVector<int> flashed;
    for (int n = 1; n <= 12; ++n) {
        // The fill and the small square swap colours on each round, so from the second round on
        // the pass is again a page-sized change.
        screen.fill(n % 2 ? Qt::black : Qt::white);
        // Small changes between the page-level ones do not count.
        QPainter(&screen).fillRect(10, 10, 20, 20, n % 2 ? Qt::white : Qt::black);
        policy.compose(QRegion(screen.rect()), n * 1000, true);
        // Lies outside the region composed next, so it has no part in that request.
        screen.setPixel(5, 5, 128);
        QPainter(&screen).fillRect(100, 100, 30, 30, Qt::gray);
        // 600 ms later and 900 pixels large: an ordinary change, which leaves the count of
        // whole-screen changes alone.
        policy.compose(QRegion(100, 100, 30, 30), n * 1000 + 600, true);
        QCOMPARE(backend->requests.size(), 2 * n);
        // Two requests a round: the page-level one at 2n - 2, the small one at 2n - 1.
        const UpdateRequest& whole = backend->requests.at(2 * n - 2);
        QCOMPARE(whole.waveform, Waveform::Gc16);
        QVERIFY(!backend->requests.at(2 * n - 1).flash);
        if (whole.flash)
            flashed.append(n);
    }
    QCOMPARE(flashed, flashing);
}

void tst_UpdatePolicy::noFlashWhileFullUpdatesForbidden()
{
    Panel panel(3);
    // The request for a sleep picture is used up by the next pass even though flashing is
    // forbidden; that pass still goes out at full quality.
    panel.policy->flashNextUpdate();
    panel.wholeScreenChange(false);
    for (int n = 0; n < 8; ++n)
        panel.wholeScreenChange(false);
    // The count of whole-screen changes is reset only by an actual flash, so it has gone on to 10
    // here, past the 3 at which one is due.
    QCOMPARE(panel.backend->requests.size(), 9);
    for (const UpdateRequest& r : panel.backend->requests) {
        QVERIFY(!r.flash);
        QCOMPARE(r.waveform, Waveform::Gc16);
    }
    // Allowed again: the flash owed comes with the next page-level change.
    panel.wholeScreenChange(true);
    QVERIFY(panel.backend->requests.last().flash);
}

void tst_UpdatePolicy::sleepPictureFlashesAfterThePreviousCompleted()
{
    Panel panel;
    panel.change({ QRect(10, 10, 50, 50) });
    // The request that has to be complete before the flash may be sent.
    const quint32 previous = panel.backend->requests.last().marker;
    panel.policy->flashNextUpdate();
    panel.paint(panel.screen.rect(), Qt::darkGray);
    panel.compose(panel.screen.rect(), 5000);

    QCOMPARE(panel.backend->requests.size(), 2);
    const UpdateRequest sleep = panel.backend->requests.last();
    QVERIFY(sleep.flash);
    QCOMPARE(sleep.waveform, Waveform::Gc16);
    QCOMPARE(sleep.rect, panel.screen.rect());
    const QStringList events = panel.backend->eventList();
    const int waited = events.indexOf(QStringLiteral("wait %1").arg(previous));
    QVERIFY2(waited >= 0, qPrintable(events.join(", ")));
    // The order of the events is the point: the wait for the earlier marker has to be entered
    // before the flashing request is sent, or two updates could run over each other.
    QVERIFY2(waited < events.indexOf(QStringLiteral("send %1").arg(sleep.marker)), qPrintable(events.join(", ")));

    // Only the next pass.
    panel.change({ QRect(200, 200, 50, 50) }, Qt::white, 9000);
    QVERIFY(!panel.backend->requests.last().flash);
}

void tst_UpdatePolicy::flashWaitIsBounded()
{
    Panel panel;
    panel.change({ QRect(10, 10, 50, 50) });
    panel.backend->setStuck(true);
    panel.policy->flashNextUpdate();
    panel.paint(panel.screen.rect(), Qt::darkGray);
    QElapsedTimer timer;
    timer.start();
    // Returns although the driver never answers: after flashWaitMs the policy logs a warning and
    // sends the flash anyway.
    panel.compose(panel.screen.rect(), 5000);
    const qint64 took = timer.elapsed();
    QCOMPARE(panel.backend->requests.size(), 2);
    QVERIFY(panel.backend->requests.last().flash);
    // 140 leaves some slack below the 150 ms of the settings; the upper limit is wide so that a
    // busy machine does not fail the test.
    QVERIFY2(took >= 140 && took < 5000, qPrintable(QString::number(took)));
    // A wait blocked in the backend returns only after this, so it has to come before the panel
    // goes away.
    panel.backend->setStuck(false);
}

void tst_UpdatePolicy::markersWrapAndNeverZero()
{
    // Starts three below the wrap: the third step overflows to 0, which is replaced by 1.
    MarkerCounter counter(0xfffffffdu);
    QCOMPARE(counter.next(), 0xfffffffeu);
    QCOMPARE(counter.next(), 0xffffffffu);
    QCOMPARE(counter.next(), 1u);
    QCOMPARE(counter.next(), 2u);

    // Each request its own marker.
    Panel panel;
    // Far enough apart to stay two requests, so markers are compared within one pass as well as
    // between passes.
    panel.change({ QRect(10, 10, 20, 20), QRect(300, 200, 20, 20) });
    panel.wholeScreenChange();
    QSet<quint32> seen;
    for (const UpdateRequest& r : panel.backend->requests) {
        QVERIFY(r.marker != 0);
        seen.insert(r.marker);
    }
    QCOMPARE(seen.size(), panel.backend->requests.size());
}

void tst_UpdatePolicy::heldSendsNothingAndReleaseIsWholeScreen()
{
    Panel panel;
    panel.policy->setHeld(true);
    panel.change({ QRect(10, 10, 50, 50) });
    // Even a page-sized change is dropped while held, and the copy is not updated either.
    panel.wholeScreenChange();
    QCOMPARE(panel.backend->requests.size(), 0);

    // The child drew on the screen itself; the launcher composes only a part.
    panel.policy->setHeld(false);
    panel.change({ QRect(10, 10, 20, 20) }, Qt::gray, 9000);
    // The launcher composed 20 x 20 pixels, but the copy says nothing of what the child drew, so
    // all of the screen has to go out.
    QCOMPARE(panel.rects(), QVector<QRect>{ panel.screen.rect() });
    QCOMPARE(panel.backend->requests.at(0).waveform, Waveform::Gc16);
    // Back to the usual: changes only.
    panel.change({ QRect(100, 100, 20, 20) }, Qt::gray, 20000);
    // The whole-screen pass brought the copy up to date, including what was painted while held, so
    // none of that is sent again here.
    QCOMPARE(panel.rects().last(), QRect(100, 100, 20, 20));
}

// While held, flashNextUpdate() lets exactly two passes through: the picture, which flashes, and
// the one after it, which does not. Both go out as the full screen without a comparison, and the
// third pass is dropped again.
void tst_UpdatePolicy::sleepPictureOverAChild()
{
    Panel panel;
    panel.policy->setHeld(true);
    panel.change({ QRect(10, 10, 50, 50) });
    QCOMPARE(panel.backend->requests.size(), 0);

    panel.policy->flashNextUpdate();
    panel.change({ panel.screen.rect() }, Qt::darkGray, 1000);   // the picture
    panel.change({ panel.screen.rect() }, Qt::white, 60000);     // the child's screen put back
    panel.change({ QRect(10, 10, 50, 50) }, Qt::black, 61000);   // the launcher, beneath the child
    QCOMPARE(panel.rects(), (QVector<QRect>{ panel.screen.rect(), panel.screen.rect() }));
    QVERIFY(panel.backend->requests.at(0).flash);
    // The sleep picture's flash set the count back to 0, so this pass is only the first of the
    // next six.
    QVERIFY(!panel.backend->requests.at(1).flash);
    QCOMPARE(panel.backend->requests.at(1).waveform, Waveform::Gc16);
}

void tst_UpdatePolicy::waitForPanelIsBounded()
{
    Panel panel;
    // Nothing outstanding once waited for: no wait at the driver.
    QVERIFY(panel.policy->waitForPanel(1000));
    // The count is compared, not the result, since a needless wait at the driver would also return
    // true.
    const int waitsBefore = panel.backend->waitCount();
    QVERIFY(panel.policy->waitForPanel(1000));
    QCOMPARE(panel.backend->waitCount(), waitsBefore);

    panel.change({ QRect(10, 10, 50, 50) });
    panel.backend->setStuck(true);
    QElapsedTimer timer;
    timer.start();
    // False means the time ran out with a request still outstanding; the request is not forgotten,
    // as the wait after the release shows.
    QVERIFY(!panel.policy->waitForPanel(200));
    const qint64 took = timer.elapsed();
    QVERIFY2(took >= 190 && took < 5000, qPrintable(QString::number(took)));

    // Composition goes on while the driver does not answer.
    panel.change({ QRect(200, 100, 50, 50) }, Qt::black, 3000);
    // send() does not depend on the blocked wait, so a driver that is slow to complete does not
    // hold up the GUI thread here.
    QCOMPARE(panel.backend->requests.size(), 2);

    panel.backend->setStuck(false);
    QVERIFY(panel.policy->waitForPanel(5000));
    QVERIFY(panel.backend->eventList().contains(QStringLiteral("wait %1").arg(panel.backend->requests.last().marker)));
}

void tst_UpdatePolicy::panelDoneIsToldWithoutWaiting()
{
    Panel panel;
    QVERIFY(panel.policy->waitForPanel(1000));
    // Atomic because the second call comes from the completion thread, while this one reads the
    // value.
    std::atomic<int> told{ 0 };
    // Nothing outstanding: told there and then.
    panel.policy->whenPanelDone([&told] { ++told; });
    QCOMPARE(told.load(), 1);

    // Set before the change is sent, so that its wait cannot complete before the callback is
    // registered.
    panel.backend->setStuck(true);
    panel.change({ QRect(10, 10, 50, 50) });
    QElapsedTimer timer;
    timer.start();
    panel.policy->whenPanelDone([&told] { ++told; });
    // The caller does not wait for the driver.
    QVERIFY(timer.elapsed() < 100);
    // A wait that checks that nothing happens: the request has not completed.
    QTest::qWait(100);
    QCOMPARE(told.load(), 1);
    panel.backend->setStuck(false);
    // Polls, as the callback arrives on another thread some time after the release.
    QTRY_COMPARE(told.load(), 2);
    QVERIFY(panel.backend->eventList().contains(QStringLiteral("wait %1").arg(panel.backend->requests.last().marker)));
}

// A wait the driver refuses counts as finished, since asking again would tell no more; only a
// driver timeout is reported as not complete.
void tst_UpdatePolicy::waitForPanel_data()
{
    QTest::addColumn<PanelBackend::WaitResult>("answer");
    QTest::addColumn<bool>("expected");
    QTest::newRow("completed") << PanelBackend::WaitResult::Done << true;
    QTest::newRow("driver timed out") << PanelBackend::WaitResult::TimedOut << false;
    QTest::newRow("wait refused") << PanelBackend::WaitResult::Failed << true;
}

void tst_UpdatePolicy::waitForPanel()
{
    QFETCH(PanelBackend::WaitResult, answer);
    QFETCH(bool, expected);
    Panel panel;
    // Lets the settling request finish first: waitResult is read on the waiting thread and written
    // here without a lock, so no wait may be running.
    QVERIFY(panel.policy->waitForPanel(1000));
    panel.backend->waitResult = answer;
    panel.change({ QRect(10, 10, 50, 50) });
    QCOMPARE(panel.policy->waitForPanel(2000), expected);
    // Answered: the next wait has nothing left to wait for.
    QVERIFY(panel.policy->waitForPanel(2000));
}

void tst_UpdatePolicy::refusedChangeIsSentAgain()
{
    Panel panel;
    // Answers only the first send; once the list is empty the backend accepts again.
    panel.backend->results = { PanelBackend::SendResult::Refused };
    panel.change({ QRect(10, 10, 50, 50) });
    // The panel did not take it: the copy still differs there.
    panel.compose(QRect(0, 0, 100, 100), 2000);
    // Nothing was repainted between the passes. The second request comes from the copy alone,
    // which is updated only when a request is accepted.
    QCOMPARE(panel.rects(), (QVector<QRect>{ QRect(10, 10, 50, 50), QRect(10, 10, 50, 50) }));
    // Refused requests were never outstanding.
    QVERIFY(panel.policy->waitForPanel(1000));
    QVERIFY(panel.policy->isSending());
}

void tst_UpdatePolicy::driverWithoutInterfaceGetsNoMore_data()
{
    QTest::addColumn<PanelBackend::SendResult>("answer");
    QTest::newRow("no such interface") << PanelBackend::SendResult::Unsupported;
    QTest::newRow("device gone") << PanelBackend::SendResult::Gone;
}

void tst_UpdatePolicy::driverWithoutInterfaceGetsNoMore()
{
    QFETCH(PanelBackend::SendResult, answer);
    Panel panel;
    panel.backend->setStuck(true);   // a wait now would hang
    panel.backend->results = { answer };
    // Two requests are due in this pass; after the first answer the policy gives up in the middle
    // of it, so the second is never tried.
    panel.change({ QRect(10, 10, 50, 50), QRect(300, 200, 50, 50) });
    QCOMPARE(panel.backend->requests.size(), 1);
    panel.wholeScreenChange();
    panel.policy->flashNextUpdate();
    panel.wholeScreenChange();
    // Neither a page-sized change nor a sleep picture starts the sending again.
    QCOMPARE(panel.backend->requests.size(), 1);
    QVERIFY(!panel.policy->isSending());
    // True at once although the backend is stuck: a policy that has stopped sending has nothing
    // left to wait for.
    QVERIFY(panel.policy->waitForPanel(100));
    panel.backend->setStuck(false);
}

// After setScreen() the copy has the new size and no known content, so the next pass skips the
// comparison and covers 300 x 400, however small the region composed.
void tst_UpdatePolicy::newGeometryIsWholeScreen()
{
    Panel panel;
    QImage turned(kScreen.transposed(), QImage::Format_Grayscale8);
    turned.fill(Qt::white);
    panel.policy->setScreen(turned);
    panel.policy->compose(QRegion(0, 0, 10, 10), 5000, true);
    QCOMPARE(panel.rects(), QVector<QRect>{ turned.rect() });
    QCOMPARE(panel.backend->requests.at(0).waveform, Waveform::Gc16);
}

// Filling rectangles in a QImage needs no window system, so a core application is enough; it still
// gives qWait() and QTRY_COMPARE an event loop.
QTEST_GUILESS_MAIN(tst_UpdatePolicy)
#include "tst_updatepolicy.moc"
