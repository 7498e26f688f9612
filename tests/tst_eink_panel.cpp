#include <QtTest>

#include <QMap>

#include <linux/input.h>

#include "FramebufferChildRig.h"
#include "KeyDeviceInput.h"
#include "ProcessProbe.h"

// What the panel is asked to do when the real launcher runs on the reader's
// own platform with the simulated panel driver: one row per action, checked
// against the driver's journal (and the framebuffer file where the pixels
// matter).
class tst_EinkPanel : public QObject
{
    Q_OBJECT
private slots:
    void startIsOneFullQualityRequest();
    void actions_data();
    void actions();
    void sleepPictureFlashes_data();
    void sleepPictureFlashes();
    void childOwnsScreen();
    void wakeShowsTheScreenBeforeTheChildHears();
    void dialogOverChild();
    void listScrollsWithTheFocus();
    void turnedScreenIsOneWholeScreenRequest();
    void idleAndAsleepSendNothing();
    void refusingDriver();
    void backendLineInDeviceLog();
};

namespace {

const QSize kScreen(600, 800);
const QRect kWhole(QPoint(0, 0), kScreen);
// The front light dialog's panel lies in the bottom fifth.
const int kPanelTop = 640;
constexpr int kGc16 = 2;
constexpr int kDu = 1;
constexpr int kAuto = 257;

QImage childGrey()
{
    QImage grey(kScreen, QImage::Format_RGB32);
    grey.fill(QColor(90, 90, 90));
    return grey;
}

// The launcher started on the panel, its list page shown and settled; the
// child draws grey, once started.
bool startSettled(FramebufferChildRig& rig, const QProcessEnvironment& driver = QProcessEnvironment(),
                  const QByteArray& config = QByteArray(), const QByteArray& moreApplications = QByteArray())
{
    FramebufferChildRig::Setup setup;
    setup.driver = driver;
    setup.config = config;
    setup.applications = moreApplications;
    setup.childPicture = childGrey();
    setup.stride = 2400;
    return rig.start(setup) && rig.settle();
}

// While the child owns the screen: "c+" asks the page for a repaint, and
// the child turns the screen and back, which makes the platform compose the
// launcher's windows whole, twice. Nothing of it may reach the panel.
bool heldThroughRepaints(FramebufferChildRig& rig)
{
    const int from = rig.mark();
    if (!rig.launcher().sendCommand("c+\n") || !rig.launcher().answersCommand())
        return false;
    for (int rotation : { 1, 0 }) {
        rig.device().setRotation(rotation);
        const QString size = rotation == 1 ? "800,600" : "600,800";
        QElapsedTimer turned;
        turned.start();
        while (rig.device().readSysfs("sys/class/graphics/fb0/virtual_size") != size && turned.elapsed() < 10000)
            QThread::msleep(20);
        // The platform has read the new geometry, and is done with it.
        if (rig.device().readSysfs("sys/class/graphics/fb0/virtual_size") != size || !rig.settle())
            return false;
    }
    return rig.updatesSince(from).isEmpty();
}

// A line of the script or child's own in the driver's journal, in the order
// of the requests around it: "0 <kind> <text>".
QByteArray journalLine(const QByteArray& kind)
{
    return "echo \"0 " + kind + "\" >> \"$SIMFB_JOURNAL\"\n";
}

using PanelJournal::completedWait;
using PanelJournal::indexOf;

} // namespace

void tst_EinkPanel::startIsOneFullQualityRequest()
{
    FramebufferChildRig rig;
    QVERIFY2(startSettled(rig), rig.log().constData());
    const QList<PanelRequest> updates = rig.updatesSince(0);
    QCOMPARE(updates.size(), 1);
    QCOMPARE(updates.at(0).region, kWhole);
    QCOMPARE(updates.at(0).waveform, kGc16);
    QCOMPARE(updates.at(0).mode, 0);
    QVERIFY(updates.at(0).marker != 0);
    QVERIFY(rig.launcher().exitsOnCommand());
}

// Each action from the settled list page: how many requests, where, and
// how they are driven.
void tst_EinkPanel::actions_data()
{
    QTest::addColumn<QByteArrayList>("steps");      // pipe commands, or "key:<code>"
    QTest::addColumn<int>("maxRequests");
    QTest::addColumn<QRegion>("within");
    QTest::addColumn<QList<int>>("waveforms");      // allowed
    QTest::addColumn<bool>("flash");

    const QRect buttonRow(0, 0, 600, 80);
    const QRect panel(0, kPanelTop, 600, 800 - kPanelTop);
    QTest::newRow("focus to the next button") << QByteArrayList{ "key:" + QByteArray::number(KEY_DOWN) } << 1
                                              << QRegion(0, 0, 600, 200) << QList<int>{ kAuto, kDu } << false;
    // Above the panel only the focus frame the page loses.
    QTest::newRow("front light dialog: its panel")
        << QByteArrayList{ "fld" } << 2 << (QRegion(panel) + buttonRow) << QList<int>{ kAuto } << false;
    // The second press takes the frame off the button the first put it on
    // (fast) and puts it on Settings at the bottom.
    const QByteArray down = "key:" + QByteArray::number(KEY_DOWN);
    QTest::newRow("focus on twice at once: the second fast")
        << QByteArrayList{ down, "pause", down } << 3 << QRegion(0, 0, 600, 800) << QList<int>{ kAuto, kDu } << false;
    // A page-level change: one request at full quality.
    const QByteArray space = "key:" + QByteArray::number(KEY_SPACE);
    const QByteArray escape = "key:" + QByteArray::number(KEY_ESC);
    QTest::newRow("settings opened") << QByteArrayList{ down, "pause", down, "settle", space } << 1
                                     << QRegion(0, 0, 600, 800) << QList<int>{ kGc16 } << false;
    QTest::newRow("settings closed") << QByteArrayList{ down, "pause", down, "settle", space, "settle", escape } << 1
                                     << QRegion(0, 0, 600, 800) << QList<int>{ kGc16 } << false;
}

// A list longer than the screen: the focus walked to a button below the
// fold scrolls the list, and the panel gets the scrolled list in one pass.
void tst_EinkPanel::listScrollsWithTheFocus()
{
    QByteArray books;
    for (int i = 0; i < 40; ++i)
        books += "Book " + QByteArray::number(i) + "=reader.sh\n";
    FramebufferChildRig rig;
    QVERIFY2(startSettled(rig, QProcessEnvironment(), QByteArray(), books), rig.log().constData());
    // Up from the first application: Exit, Settings, then the last book.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(rig.key(KEY_UP));
        QVERIFY2(rig.settle(), rig.log().constData());
    }
    const int from = rig.mark();
    QVERIFY(rig.key(KEY_UP));
    QVERIFY2(rig.settle(), rig.log().constData());
    // Most of the screen changed: one request at full quality, without a
    // flash (the Settings frame that went is in the same pass).
    const QList<PanelRequest> updates = rig.updatesSince(from);
    QVERIFY2(updates.size() == 1, rig.log().constData());
    QCOMPARE(updates.at(0).waveform, kGc16);
    QCOMPARE(updates.at(0).mode, 0);
    QVERIFY2(updates.at(0).region.height() > kScreen.height() / 2, rig.log().constData());
}

void tst_EinkPanel::actions()
{
    QFETCH(QByteArrayList, steps);
    QFETCH(int, maxRequests);
    QFETCH(QRegion, within);
    QFETCH(QList<int>, waveforms);
    QFETCH(bool, flash);

    FramebufferChildRig rig;
    QVERIFY2(startSettled(rig), rig.log().constData());
    int from = rig.mark();
    for (const QByteArray& step : steps) {
        if (step == "settle") {
            QVERIFY2(rig.settle(), rig.log().constData());
            from = rig.mark();
        } else if (step == "pause") {
            // The next step comes while the update before is on its way to
            // the panel: the time between them is what the row is about.
            QThread::msleep(150);
        } else if (step.startsWith("key:")) {
            QVERIFY(rig.key(step.mid(4).toInt()));
        } else {
            QVERIFY(rig.launcher().sendCommand(step + "\n"));
        }
    }
    QVERIFY2(rig.settle(), rig.log().constData());
    const QList<PanelRequest> updates = rig.updatesSince(from);
    QVERIFY2(!updates.isEmpty() && updates.size() <= maxRequests, rig.log().constData());
    if (QByteArray(QTest::currentDataTag()).contains("the second fast")) {
        QVERIFY2(updates.size() == 3 && updates.at(0).waveform == kAuto && updates.at(1).waveform == kDu
                     && updates.at(1).region.intersects(updates.at(0).region),
                 rig.log().constData());
    }
    for (const PanelRequest& r : updates) {
        QVERIFY2(within.intersected(r.region) == QRegion(r.region), rig.log().constData());
        QVERIFY2(waveforms.contains(r.waveform), rig.log().constData());
        QCOMPARE(r.mode == 1, flash);
    }
    QVERIFY(rig.launcher().exitsOnCommand());
}

void tst_EinkPanel::sleepPictureFlashes_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("mode");
    QTest::newRow("full updates allowed") << QByteArray() << 1;
    QTest::newRow("after dfu") << QByteArray("dfu") << 0;
}

void tst_EinkPanel::sleepPictureFlashes()
{
    QFETCH(QByteArray, before);
    QFETCH(int, mode);
    FramebufferChildRig rig;
    QVERIFY2(startSettled(rig), rig.log().constData());
    if (!before.isEmpty()) {
        QVERIFY(rig.launcher().sendCommand(before + "\n"));
        QVERIFY(rig.launcher().answersCommand());
        QVERIFY2(rig.settle(), rig.log().constData());
    }
    // The script notes its start in the journal: the sleep picture's update
    // has completed by then (the script may suspend the device at once).
    rig.device().writeScript("suspend.sh", journalLine("script started") + "exec sleep 30\n");
    const int from = rig.mark();
    QVERIFY(KeyDeviceInput(rig.device()).pressPower());
    QVERIFY2(rig.launcher().waitForLog("Suspending...reason:"), rig.log().constData());
    QVERIFY2(rig.settle(), rig.log().constData());
    const QList<PanelRequest> updates = rig.updatesSince(from);
    QCOMPARE(updates.size(), 1);
    QCOMPARE(updates.at(0).region, kWhole);
    QCOMPARE(updates.at(0).waveform, kGc16);
    QCOMPARE(updates.at(0).mode, mode);
    const QList<PanelRequest> journal = rig.journal();
    const int started = indexOf(journal, "script started", from);
    const int done = completedWait(journal, updates.at(0).marker, from);
    QVERIFY2(started >= 0, rig.log().constData());
    QVERIFY2(done >= 0 && done < started, rig.log().constData());
    // The panel got the picture that the file holds.
    QImage night(kScreen, QImage::Format_RGB32);
    night.fill(QColor(0, 0, 160));
    QCOMPARE(rig.device().framebuffer().convertToFormat(QImage::Format_RGB32), night);
    QVERIFY(rig.launcher().exitsOnCommand());
}

void tst_EinkPanel::childOwnsScreen()
{
    FramebufferChildRig rig;
    QVERIFY2(startSettled(rig, QProcessEnvironment(), "autorun=Child\n"), rig.log().constData());
    QVERIFY2(rig.launcher().waitForLog("process >> drawn"), rig.log().constData());
    // The child asks that requests do not flash; that ends with it.
    QVERIFY(rig.launcher().sendCommand("dfu\n"));
    QVERIFY(rig.launcher().answersCommand());
    QVERIFY2(rig.settle(), rig.log().constData());
    const int from = rig.mark();
    QVERIFY2(heldThroughRepaints(rig), rig.log().constData());

    QVERIFY(rig.stopChild());
    QVERIFY2(rig.launcher().waitForLog("exited"), rig.log().constData());
    QVERIFY2(rig.settle(), rig.log().constData());
    const QList<PanelRequest> back = rig.updatesSince(from);
    QVERIFY2(back.size() == 1, rig.log().constData());
    QCOMPARE(back.at(0).region, kWhole);
    QCOMPARE(back.at(0).waveform, kGc16);

    // "dfu" ended with the child: the sleep picture flashes again.
    const int beforeSleep = rig.mark();
    QVERIFY(KeyDeviceInput(rig.device()).pressPower());
    QVERIFY2(rig.launcher().waitForLog("Suspending...reason:"), rig.log().constData());
    QVERIFY2(rig.settle(), rig.log().constData());
    const QList<PanelRequest> sleep = rig.updatesSince(beforeSleep);
    QVERIFY2(sleep.size() == 1 && sleep.at(0).mode == 1, rig.log().constData());
    QVERIFY(rig.launcher().exitsOnCommand());
}

// Waking with a child that asked for the signals: what was beneath the sleep
// picture is back on the panel, its update completed, before the child gets
// SIGUSR2 (a child that redraws then must not be painted over).
void tst_EinkPanel::wakeShowsTheScreenBeforeTheChildHears()
{
    FramebufferChildRig rig;
    const QByteArray dir = QFile::encodeName(rig.device().path());
    rig.device().writeScript("listener.sh",
                             "trap : USR1\n"
                             "trap '" + journalLine("child got USR2").trimmed().replace('\'', "'\\''") + "' USR2\n"
                             "printf 'n+\\n' > \"$NORTHQUILL_FIFO\"\n"
                             "touch '" + dir + "/asked'\n"
                             "while [ ! -e '" + dir + "/child.stop' ]; do sleep 0.02; done\n");
    QVERIFY2(startSettled(rig, QProcessEnvironment(), "autorun=Listener\n", "Listener=listener.sh\n"),
             rig.log().constData());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(rig.device().path() + "/asked"), 10000);
    // A command after "n+": once it is served, so is "n+".
    QVERIFY(rig.launcher().answersCommand());
    rig.device().writeScript("suspend.sh", "exit 0\n");
    const KeyDeviceInput keys(rig.device());
    QVERIFY(keys.pressPower());
    QVERIFY2(rig.launcher().waitForLog("Change state: Suspending -> Resume -> Resuming"), rig.log().constData());
    QVERIFY2(rig.settle(), rig.log().constData());

    const int from = rig.mark();
    QVERIFY(keys.pressPower());
    QVERIFY2(rig.launcher().waitForLog("Resumed. battery: "), rig.log().constData());
    QTRY_VERIFY2_WITH_TIMEOUT(indexOf(rig.journal(), "child got USR2", from) >= 0, rig.log().constData(), 10000);
    QVERIFY2(rig.settle(), rig.log().constData());
    const QList<PanelRequest> journal = rig.journal();
    const QList<PanelRequest> updates = rig.updatesSince(from);
    QVERIFY2(!updates.isEmpty(), rig.log().constData());
    const int heard = indexOf(journal, "child got USR2", from);
    const int done = completedWait(journal, updates.first().marker, from);
    QVERIFY2(done >= 0 && done < heard, rig.log().constData());
    QVERIFY(rig.stopChild());
    QVERIFY(rig.launcher().exitsOnCommand());
}

// The smallest rectangle holding every pixel that differs.
static QRect changedBounds(const QImage& a, const QImage& b)
{
    QRect bounds;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// A dialog opened over the child that draws itself reaches the panel, the
// child's picture under it; once it closes the child's screen is put back
// there, and the panel is held again while the child runs alone.
void tst_EinkPanel::dialogOverChild()
{
    FramebufferChildRig rig;
    QVERIFY2(startSettled(rig, QProcessEnvironment(), "autorun=Child\n"), rig.log().constData());
    QVERIFY2(rig.launcher().waitForLog("process >> drawn"), rig.log().constData());
    QVERIFY2(rig.settle(), rig.log().constData());
    const QImage child = rig.device().framebuffer().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(child.pixelColor(10, 10), QColor(90, 90, 90));
    const QRect panel(0, kPanelTop, 600, 800 - kPanelTop);

    int from = rig.mark();
    QVERIFY(rig.launcher().sendCommand("fld\n"));
    QVERIFY2(rig.settle(), rig.log().constData());
    const QList<PanelRequest> opened = rig.updatesSince(from);
    QRegion sent;
    for (const PanelRequest& r : opened)
        sent += r.region;
    const QImage withDialog = rig.device().framebuffer().convertToFormat(QImage::Format_RGB32);
    // The dialog is in the file, within its panel; the child's picture
    // around it.
    const QRect dialog = changedBounds(child, withDialog);
    QVERIFY2(!dialog.isEmpty() && panel.contains(dialog), "the dialog is not in the framebuffer");
    QVERIFY2(sent.intersected(dialog) == QRegion(dialog), rig.log().constData());

    from = rig.mark();
    QVERIFY(rig.key(KEY_ESC));
    QVERIFY2(rig.settle(), rig.log().constData());
    QCOMPARE(rig.device().framebuffer().convertToFormat(QImage::Format_RGB32), child);
    const QList<PanelRequest> closed = rig.updatesSince(from);
    QRegion restored;
    for (const PanelRequest& r : closed)
        restored += r.region;
    QVERIFY2(restored.intersected(dialog) == QRegion(dialog), rig.log().constData());

    // The child alone again: held, repaints of the launcher send nothing.
    QVERIFY2(heldThroughRepaints(rig), rig.log().constData());
    QVERIFY(rig.launcher().exitsOnCommand());
}

// The stored orientation is applied at start: the driver turns the screen,
// the platform maps it again, and the page laid out for the new shape goes
// to the panel whole, once, in the new geometry.
void tst_EinkPanel::turnedScreenIsOneWholeScreenRequest()
{
    FramebufferChildRig rig;
    QVERIFY2(startSettled(rig, QProcessEnvironment(), "orientation=1\n"), rig.log().constData());
    QTRY_COMPARE_WITH_TIMEOUT(rig.device().readSysfs("sys/class/graphics/fb0/virtual_size"), QString("800,600"), 10000);
    QVERIFY2(rig.settle(), rig.log().constData());
    const QList<PanelRequest> updates = rig.updatesSince(0);
    QVERIFY2(!updates.isEmpty(), rig.log().constData());
    const PanelRequest last = updates.last();
    QCOMPARE(last.region, QRect(0, 0, 800, 600));
    QCOMPARE(last.waveform, kGc16);
    // Nothing of the portrait geometry after the turn.
    int turned = 0;
    for (const PanelRequest& r : updates)
        turned += r.region == QRect(0, 0, 800, 600);
    QCOMPARE(turned, 1);
    QVERIFY(rig.launcher().exitsOnCommand());
}

void tst_EinkPanel::idleAndAsleepSendNothing()
{
    FramebufferChildRig rig;
    QVERIFY2(startSettled(rig), rig.log().constData());
    int from = rig.mark();
    // Waits that check that nothing happens: fixed.
    QThread::msleep(2000);
    QCOMPARE(rig.updatesSince(from).size(), 0);

    QVERIFY(KeyDeviceInput(rig.device()).pressPower());
    QVERIFY2(rig.launcher().waitForLog("Suspending...reason:"), rig.log().constData());
    QVERIFY2(rig.settle(), rig.log().constData());
    // Asleep, after the sleep picture's flash had its wait for the previous
    // request: the waiting thread exists now, and uses no CPU time either.
    from = rig.mark();
    const QMap<QString, qint64> before = ProcessProbe::threadTicks(rig.launcher().pid());
    QThread::msleep(2000);
    const QStringList busy = ProcessProbe::busyThreadsSince(rig.launcher().pid(), before);
    QCOMPARE(rig.updatesSince(from).size(), 0);
    QVERIFY2(before.size() > 1, "the launcher's threads were not read");
    QVERIFY2(busy.isEmpty(), qPrintable(busy.join(", ")));
    QVERIFY(rig.launcher().exitsOnCommand());
}

// A driver that refuses every request: one line says so, the launcher works
// on (its commands are served, it sleeps and wakes).
void tst_EinkPanel::refusingDriver()
{
    FramebufferChildRig rig;
    QProcessEnvironment driver;
    driver.insert("SIMFB_ANSWER", "einval");
    QVERIFY2(startSettled(rig, driver), rig.log().constData());
    QCOMPARE(rig.updatesSince(0).size(), 0);
    QVERIFY(rig.launcher().answersCommand());
    QVERIFY(rig.launcher().sendCommand("fld\n"));
    QVERIFY(KeyDeviceInput(rig.device()).pressPower());
    QVERIFY2(rig.launcher().waitForLog("Suspending...reason:"), rig.log().constData());
    QVERIFY(KeyDeviceInput(rig.device()).pressPower());
    QVERIFY2(rig.launcher().waitForLog("Resumed. battery:"), rig.log().constData());
    const QByteArray err = rig.launcher().standardError();
    QVERIFY2(err.count("displaywarden: panel driver refused update") == 1, rig.log().constData());
    QVERIFY(rig.launcher().exitsOnCommand());
}

// The panel service's lines reach the device log, not only standard error.
void tst_EinkPanel::backendLineInDeviceLog()
{
    FramebufferChildRig rig;
    FramebufferChildRig::Setup setup;
    setup.driver.insert("SIMFB_ANSWER", "enotty");
    QVERIFY2(rig.start(setup), rig.log().constData());
    QVERIFY2(rig.launcher().waitForLog("displaywarden: panel updates: none"), rig.log().constData());
    QVERIFY(rig.device().readLog().contains("[2] displaywarden: panel updates: none (driver"));
    QVERIFY(rig.launcher().exitsOnCommand());
}

QTEST_GUILESS_MAIN(tst_EinkPanel)
#include "tst_eink_panel.moc"
