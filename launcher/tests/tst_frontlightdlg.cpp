/*
 * Opens FrontlightDlg on a simulated device, works it by mouse, key and slot, and compares what
 * its controls show with the state of the device. The usual path is to set the light, build the
 * dialog, fetch its controls with partsOf(), wait for the window to be exposed, act and compare.
 * To prove that nothing was written, ageLightFiles() sets the files' times back and lightWritten()
 * looks for a changed one. The tests share one device, so those that depend on the light set it
 * themselves, and a changed range is put back.
 */
#include <QtTest>

#include <QCheckBox>
#include <QProgressBar>
#include <QScreen>
#include <QToolButton>

#include <sys/time.h>

#include "Config.h"
#include "FrontLight.h"
#include "FrontlightDlg.h"
#include "HearthTestMain.h"
#include "Log.h"
#include "SimulatedDevice.h"

// The front light dialog on a simulated device: what it shows, swiping,
// arrows, and how it closes.
class tst_FrontlightDlg : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void opening_data();
    void opening();
    void swipe_data();
    void swipe();
    void taps_data();
    void taps();
    void keyReleaseCloses_data();
    void keyReleaseCloses();
    void arrows_data();
    void arrows();
    void checkBoxSwitchesLight();
    void emptyRangeStaysStill_data();
    void emptyRangeStaysStill();
    void followsTheLight_data();
    void followsTheLight();

private:
    // Controls found by their names in the form. A pointer is null if its name is not found, and
    // it is valid only as long as the dialog lives, which owns the widgets.
    struct Parts {
        QWidget* panel;
        QProgressBar* bar;
        QCheckBox* check;
        QToolButton* dec;
        QToolButton* inc;
    };
    static Parts partsOf(FrontlightDlg& dlg);
    void ageLightFiles();
    bool lightWritten() const;

    SimulatedDevice device;
};

// Paths below device.sysfsPath(), one for the level and one for the power state; a write to either
// counts as setting the light.
static const char* const lightFiles[] = {
    "sys/class/backlight/simlight/brightness",
    "sys/class/backlight/simlight/bl_power",
};
// A whole second, so that it reads back equal even where a file system keeps no fractions, and far
// enough in the past that no write during the test can carry it.
static const QDateTime longAgo(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

void tst_FrontlightDlg::initTestCase()
{
    QVERIFY(device.isValid());
    // The export comes before the log is reopened and the light is first used: what reads the
    // environment earlier would miss the simulated device.
    device.exportEnvironment();
    g_pLog->reopen();
    g_pConfig->setPath(device.configPath());
}

tst_FrontlightDlg::Parts tst_FrontlightDlg::partsOf(FrontlightDlg& dlg)
{
    Parts p;
    p.panel = dlg.findChild<QWidget*>("widget");
    p.bar = dlg.findChild<QProgressBar*>("pbFrontlightLevel");
    p.check = dlg.findChild<QCheckBox*>("chkFrontlightOn");
    p.dec = dlg.findChild<QToolButton*>("btnFrontlightDec");
    p.inc = dlg.findChild<QToolButton*>("btnFrontlightInc");
    return p;
}

// Marks the light's files, so that any write to them (even of the same
// value) shows as a newer modification time.
void tst_FrontlightDlg::ageLightFiles()
{
    for (const char* name : lightFiles) {
        // ReadWrite does not truncate, so the file keeps its value while its time is changed;
        // setFileTime() needs the file open.
        QFile f(device.sysfsPath() + "/" + name);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
}

// Means something only after ageLightFiles(). Any time other than longAgo counts as a write, also
// the invalid time of a file that has gone.
bool tst_FrontlightDlg::lightWritten() const
{
    for (const char* name : lightFiles)
        if (QFileInfo(device.sysfsPath() + "/" + name).lastModified() != longAgo)
            return true;
    return false;
}

void tst_FrontlightDlg::opening_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("level");

    QTest::newRow("on at 12") << true << 12;
    // Qt emits no valueChanged when a bar is set to the value it already has, so at 11 the display
    // must not depend on that signal.
    QTest::newRow("off at 11, the form's own value") << false << 11;
    QTest::newRow("on at the maximum") << true << 24;
    QTest::newRow("off at the minimum") << false << 0;
}

void tst_FrontlightDlg::opening()
{
    QFETCH(bool, on);
    QFETCH(int, level);
    device.setLight(on, level);
    // Aged after setLight(), whose own write would count otherwise.
    ageLightFiles();

    FrontlightDlg dlg(nullptr);
    const Parts p = partsOf(dlg);
    QVERIFY(p.panel && p.bar && p.check && p.dec && p.inc);

    // Already on screen, over all of it, when the constructor returns.
    QVERIFY(dlg.isVisible());
    QVERIFY(dlg.isFullScreen());
    QVERIFY(dlg.testAttribute(Qt::WA_TranslucentBackground));

    QCOMPARE(p.bar->minimum(), 0);
    QCOMPARE(p.bar->maximum(), 24);
    QCOMPARE(p.bar->value(), level);
    // The text is the level itself and not the percentage a progress bar shows by default: "12",
    // not "50%".
    QCOMPARE(p.bar->text(), QString::number(level));
    QCOMPARE(p.check->isChecked(), on);

    // The sizes follow the screen: at a height of 800 pixels, 800 / 20 = 40 is the limit for the
    // bar and the side of the arrow icons.
    const int h = QGuiApplication::primaryScreen()->geometry().height() / 20;
    QCOMPARE(p.bar->maximumHeight(), h);
    QCOMPARE(p.dec->iconSize(), QSize(h, h));
    QCOMPARE(p.inc->iconSize(), QSize(h, h));
    QVERIFY(!p.dec->icon().isNull());
    QVERIFY(!p.inc->icon().isNull());

    // Keys must reach the dialog, not a control.
    for (QWidget* w : dlg.findChildren<QWidget*>())
        QCOMPARE(w->focusPolicy(), Qt::NoFocus);

    // The file times also give away a write of the same value, which the two comparisons below
    // cannot see.
    QVERIFY2(!lightWritten(), "opening the dialog must not set the light");
    QCOMPARE(device.lightOn(), on);
    QCOMPARE(device.lightBrightness(), level);
}

void tst_FrontlightDlg::swipe_data()
{
    QTest::addColumn<QList<int>>("moves");   // x offsets from the press point
    QTest::addColumn<int>("level");          // bar and light afterwards, from 12

    // 25 levels over 400 pixels: one level per 16 pixels.
    QTest::newRow("dx 50: 3.125") << QList<int>{ 50 } << 15;
    // The offset is rounded, with halves away from the press point on both sides: 24 / 16 = 1.5
    // becomes 2 and gives 14, and -40 / 16 = -2.5 becomes -3 and gives 9. Rounding the sum 12 -
    // 2.5 = 9.5 instead would give 10.
    QTest::newRow("dx 24: 1.5 rounds up") << QList<int>{ 24 } << 14;
    QTest::newRow("dx -40: -2.5 rounds down") << QList<int>{ -40 } << 9;
    QTest::newRow("dx 8: half a step") << QList<int>{ 8 } << 13;
    QTest::newRow("dx -8: minus half a step") << QList<int>{ -8 } << 11;
    QTest::newRow("dx 7: under half a step") << QList<int>{ 7 } << 12;
    // Only the last offset counts: 50 / 16 = 3.125 gives 15. Adding the moves up would make 140
    // pixels, 8.75 levels, and end at 21.
    QTest::newRow("measured from the press") << QList<int>{ 50, 40, 50 } << 15;
    QTest::newRow("back to the press point") << QList<int>{ 50, 0 } << 12;
    // 300 / 16 = 18.75 would lead to 12 + 19 = 31, so the level has to stop at 24; the next row
    // does the same at 0.
    QTest::newRow("past the right end") << QList<int>{ 100, 190, 300 } << 24;
    QTest::newRow("past the left end") << QList<int>{ -100, -190, -300 } << 0;
}

void tst_FrontlightDlg::swipe()
{
    QFETCH(QList<int>, moves);
    QFETCH(int, level);
    device.setLight(true, 12);

    FrontlightDlg dlg(nullptr);
    const Parts p = partsOf(dlg);
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // The offsets in the table are worked out for 400 pixels, so the bar gets that width whatever
    // the screen's size.
    p.bar->setFixedWidth(400);
    // Let the layouts place the narrowed bar before the finger lands.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCOMPARE(p.bar->width(), 400);
    QSignalSpy accepted(&dlg, &QDialog::accepted);

    // Through the window, as a finger would: the bar keeps the mouse from
    // the press on, wherever the finger goes.
    QWindow* window = dlg.windowHandle();
    // Pressed in the middle, the bar has 200 pixels to each side, so the offsets of 300 end
    // outside it.
    const QPoint start = p.bar->mapTo(&dlg, QPoint(200, p.bar->height() / 2));
    QTest::mousePress(window, Qt::LeftButton, {}, start);
    for (int dx : moves)
        QTest::mouseMove(window, start + QPoint(dx, 0));
    // Compared before the release as well: the bar follows the finger and does not wait for it to
    // lift.
    QCOMPARE(p.bar->value(), level);
    QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(moves.last(), 0));

    QCOMPARE(p.bar->value(), level);
    QCOMPARE(device.lightBrightness(), level);
    // Even a swipe that ends off the bar must not have its release taken for a tap that closes the
    // dialog.
    QCOMPARE(accepted.count(), 0);
    QVERIFY(dlg.isVisible());
}

void tst_FrontlightDlg::taps_data()
{
    QTest::addColumn<QString>("pressAt");
    QTest::addColumn<QString>("releaseAt");
    QTest::addColumn<bool>("closes");

    QTest::newRow("on the panel") << "panel" << "panel" << false;
    QTest::newRow("on the bar") << "bar" << "bar" << false;
    QTest::newRow("outside the panel") << "outside" << "outside" << true;
    // The place of the press decides, not that of the release: a finger that slips off the panel
    // leaves the dialog open, and one that lands outside closes it even if it lifts on the panel.
    QTest::newRow("on the panel, released outside") << "panel" << "outside" << false;
    QTest::newRow("on the bar, released outside") << "bar" << "outside" << false;
    QTest::newRow("outside, released on the panel") << "outside" << "panel" << true;
}

void tst_FrontlightDlg::taps()
{
    QFETCH(QString, pressAt);
    QFETCH(QString, releaseAt);
    QFETCH(bool, closes);
    device.setLight(true, 12);
    ageLightFiles();

    FrontlightDlg dlg(nullptr);
    const Parts p = partsOf(dlg);
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // The points below are computed from the panel's place, so they are right only once the layout
    // has moved it down from 0.
    QTRY_VERIFY(p.panel->y() > 0);   // laid out at the bottom of the screen

    // The panel's empty corner beside the check box, the bar's middle, and
    // the see-through area above the panel.
    QMap<QString, QPoint> at;
    at["panel"] = p.panel->mapTo(&dlg, QPoint(p.panel->width() - 4, 4));
    at["bar"] = p.bar->mapTo(&dlg, p.bar->rect().center());
    at["outside"] = QPoint(dlg.width() / 2, 10);
    // Checks the points themselves: if a change of the form puts another widget under one of them,
    // the test stops here and not with a misleading result further down.
    QCOMPARE(dlg.childAt(at["panel"]), p.panel);
    QCOMPARE(dlg.childAt(at["bar"]), static_cast<QWidget*>(p.bar));
    QCOMPARE(dlg.childAt(at["outside"]), static_cast<QWidget*>(nullptr));

    QSignalSpy accepted(&dlg, &QDialog::accepted);
    QWindow* window = dlg.windowHandle();
    QTest::mousePress(window, Qt::LeftButton, {}, at[pressAt]);
    QTest::mouseRelease(window, Qt::LeftButton, {}, at[releaseAt]);

    QCOMPARE(accepted.count(), closes ? 1 : 0);
    QCOMPARE(dlg.isVisible(), !closes);
    QCOMPARE(p.bar->value(), 12);
    // A tap on the bar sets nothing either: with no move there is no offset, and the level stays
    // at 12 without being written again.
    QVERIFY(!lightWritten());
}

void tst_FrontlightDlg::keyReleaseCloses_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("page down") << int(Qt::Key_PageDown);
    QTest::newRow("letter") << int(Qt::Key_A);
    QTest::newRow("back") << int(Qt::Key_Back);
}

void tst_FrontlightDlg::keyReleaseCloses()
{
    QFETCH(int, key);
    FrontlightDlg dlg(nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QSignalSpy accepted(&dlg, &QDialog::accepted);
    QTest::keyPress(&dlg, Qt::Key(key));
    // The press alone must leave the dialog open, so that the release still comes to it and not to
    // the window behind.
    QCOMPARE(accepted.count(), 0);
    QTest::keyRelease(&dlg, Qt::Key(key));
    QCOMPARE(accepted.count(), 1);
    QVERIFY(!dlg.isVisible());
}

void tst_FrontlightDlg::arrows_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("level");   // -1: the light is not touched

    QTest::newRow("right arrow") << 12 << "inc" << 13;
    QTest::newRow("left arrow") << 12 << "dec" << 11;
    QTest::newRow("right arrow at the maximum") << 24 << "inc" << -1;
    QTest::newRow("left arrow at the minimum") << 0 << "dec" << -1;
    QTest::newRow("plus") << 12 << "plus" << 13;
    QTest::newRow("minus at the minimum") << 0 << "minus" << -1;
}

void tst_FrontlightDlg::arrows()
{
    QFETCH(int, start);
    QFETCH(QString, action);
    QFETCH(int, level);
    device.setLight(true, start);

    FrontlightDlg dlg(nullptr);
    const Parts p = partsOf(dlg);
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // A held arrow repeats its step. The clicks below release at once, so each row still makes a
    // single step.
    QVERIFY(p.dec->autoRepeat() && p.inc->autoRepeat());
    // Aged only when the dialog is up, so that a write found later comes from the action.
    ageLightFiles();

    if (action == "inc")
        QTest::mouseClick(p.inc, Qt::LeftButton);
    else if (action == "dec")
        QTest::mouseClick(p.dec, Qt::LeftButton);
    else if (action == "plus")
        dlg.frontLightPlus();
    else
        dlg.frontLightMinus();

    if (level < 0) {
        QCOMPARE(p.bar->value(), start);
        // At the end of the range even a repeated value is one write too many: 25 clamped to 24
        // and written again would give the file a new time.
        QVERIFY(!lightWritten());
    } else {
        QCOMPARE(p.bar->value(), level);
        QCOMPARE(device.lightBrightness(), level);
    }
    QVERIFY(dlg.isVisible());
}

void tst_FrontlightDlg::checkBoxSwitchesLight()
{
    device.setLight(false, 12);
    FrontlightDlg dlg(nullptr);
    const Parts p = partsOf(dlg);
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));

    QTest::mouseClick(p.check, Qt::LeftButton);
    QVERIFY(p.check->isChecked());
    QVERIFY(device.lightOn());
    // The other direction: the click switched the light through the box, and the slot has to
    // change the box along with the light.
    dlg.frontLightToggle();
    QVERIFY(!p.check->isChecked());
    QVERIFY(!device.lightOn());
    // Switching on and off again leaves the level alone.
    QCOMPARE(device.lightBrightness(), 12);
    QVERIFY(dlg.isVisible());
}

namespace {
// Counts the paint events of the widget it is installed on; returning false lets them through, so
// the widget still paints.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        paints += e->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};
} // namespace

// Without a usable range the bar would be Qt's busy indicator, repainting
// for as long as the dialog is open; it stays still, and nothing in the
// dialog sets a level.
void tst_FrontlightDlg::emptyRangeStaysStill_data()
{
    QTest::addColumn<QString>("maxBrightness");   // empty: the file is missing
    QTest::newRow("max 0") << "0";
    QTest::newRow("no max_brightness") << QString();
}

void tst_FrontlightDlg::emptyRangeStaysStill()
{
    QFETCH(QString, maxBrightness);
    const QString maxFile = device.backlightPath() + "/max_brightness";
    if (maxBrightness.isEmpty())
        QVERIFY(QFile::remove(maxFile));
    else
        device.writeSysfs("sys/class/backlight/simlight/max_brightness", maxBrightness);
    device.setLight(true, 0);
    // Puts the maximum back also when a failed check returns early, since later tests on the
    // shared device count on 24. Declared before the dialog, it runs after the dialog has been
    // destroyed.
    struct Restore {
        const SimulatedDevice& d;
        ~Restore() { d.writeSysfs("sys/class/backlight/simlight/max_brightness", "24"); }
    } restore { device };

    FrontlightDlg dlg(nullptr);
    const Parts p = partsOf(dlg);
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // With minimum and maximum both 0 the bar would be the busy indicator, so it needs some other
    // range, while its value rests at the minimum and its text reads "0".
    QVERIFY(p.bar->minimum() != p.bar->maximum());
    QCOMPARE(p.bar->value(), p.bar->minimum());
    QCOMPARE(p.bar->text(), QString("0"));

    PaintCounter counter;
    // Installed after the window is exposed, so the painting of the opening is not counted; the
    // 300 ms then give an animation time to show itself.
    p.bar->installEventFilter(&counter);
    QTest::qWait(300);
    QCOMPARE(counter.paints, 0);

    ageLightFiles();
    QTest::mouseClick(p.inc, Qt::LeftButton);
    dlg.frontLightPlus();
    // The swipe goes from a quarter to three quarters of the width. With the usual 25 levels, half
    // the bar would be 12.5 levels, so a swipe that still works cannot go unnoticed.
    const QPoint start(p.bar->width() / 4, p.bar->height() / 2);
    QTest::mousePress(p.bar, Qt::LeftButton, Qt::NoModifier, start);
    // As in a real drag, no button causes the move, but the left one is given as still held.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(p.bar->width() / 2, 0)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(p.bar, &move);
    QTest::mouseRelease(p.bar, Qt::LeftButton, Qt::NoModifier, start);
    QCOMPARE(p.bar->value(), p.bar->minimum());
    QVERIFY(!lightWritten());
    QVERIFY(dlg.isVisible());
}

void tst_FrontlightDlg::followsTheLight_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("level");
    // The pipe's "fl+", "fl-", "flt" and the light key go through these.
    QTest::newRow("launcher raises the level") << "launcher" << true << 14;
    QTest::newRow("launcher switches it off") << "launcher" << false << 12;
    // Another program writes the device's files.
    QTest::newRow("sysfs, level and state") << "sysfs" << false << 3;
    QTest::newRow("sysfs, level only") << "sysfs" << true << 20;
}

// Open at 12, on: whatever changes the light while the dialog is open, the
// dialog shows it, and showing it sets nothing back.
void tst_FrontlightDlg::followsTheLight()
{
    QFETCH(QString, how);
    QFETCH(bool, on);
    QFETCH(int, level);
    device.setLight(true, 12);
    FrontlightDlg dlg(nullptr);
    const Parts p = partsOf(dlg);
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QCOMPARE(p.bar->value(), 12);

    // Marked once the dialog is open, so that only calls made from here on are counted.
    const int logMark = device.logMessages().size();
    if (how == "launcher") {
        front_light_set_level(level);
        front_light_set_on(on);
    } else {
        device.setLight(on, level);
    }
    // The change may show only after events have been handled, so the comparison is repeated while
    // the event loop runs, until it holds or times out.
    QTRY_COMPARE(p.bar->value(), level);
    QTRY_COMPARE(p.check->isChecked(), on);
    QCOMPARE(p.bar->text(), QString::number(level));

    // The launcher's own two calls, and none from the dialog.
    QTest::qWait(100);
    // The pattern keeps the lines of front_light_set_level() and front_light_set_on() only, so
    // other messages do not disturb the count.
    const QStringList calls = device.logMessages().mid(logMark).filter(QRegularExpression("^front_light_set_"));
    QCOMPARE(calls.size(), how == "launcher" ? 2 : 0);
    // Aged only now, because the change itself wrote the files. A dialog that sets the shown value
    // back would be seen in the 100 ms that follow.
    ageLightFiles();
    QTest::qWait(100);
    QVERIFY2(!lightWritten(), "following the light must not set it");
    QCOMPARE(device.lightOn(), on);
    QCOMPARE(device.lightBrightness(), level);

    // Its own controls still set the light, from the level it now shows.
    p.inc->click();
    // From 20 the click leads to 21; a dialog still counting from the 12 it opened with would set
    // 13. The rows with the light off step in the same way, from 3 to 4.
    QCOMPARE(device.lightBrightness(), level + 1);
}

HEARTH_TEST_MAIN(tst_FrontlightDlg)
#include "tst_frontlightdlg.moc"
