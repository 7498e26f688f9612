#include <QtTest>

#include "LauncherProcess.h"
#include "ScreenPixels.h"
#include "SimulatedDevice.h"

#include <QPainter>

#include <linux/input.h>

// The real launcher on the reader's own platform ("eink") with the
// simulated panel driver: what it composes is read from the framebuffer
// file itself, in the device's own format and line length.
class tst_EinkScreen : public QObject
{
    Q_OBJECT
private slots:
    void listPageDrawn_data();
    void listPageDrawn();
    void frontLightDialogBlended();
    void sleepPictureCoversAll();
    void orientationLaysPageOut();
    void childOwnsScreen();
    void childDrawingAtOnceKeepsItsPicture();
    void unusableDevice_data();
    void unusableDevice();
};

namespace {

const QSize kScreen(600, 800);
// The panel of the front light dialog lies in the bottom eighth.
const QRect kAbovePanel(0, 0, 600, 640);
// What lies past a visible line (SimulatedDevice::framebufferBytes).
const char kPadding = '\x5a';

QImage filled(const QSize& size, const QColor& colour)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

// What a child draws.
QImage childPicture()
{
    return ScreenPixels::greyBands(kScreen);
}

int differing(const QImage& a, const QImage& b, const QRect& area)
{
    // Grey and RGB565 devices carry the colours at a reduced depth.
    return ScreenPixels::differing(a.convertToFormat(QImage::Format_RGB32), b.convertToFormat(QImage::Format_RGB32),
                                   area, 8);
}

struct Rig {
    SimulatedDevice device;
    QScopedPointer<LauncherProcess> launcher;

    // The device with a framebuffer of the given depth and line length, a
    // child that draws straight into it (without truncating: the launcher
    // has the file mapped) and the launcher started on the eink platform.
    bool start(const QByteArray& config = QByteArray(), int bitsPerPixel = 32, int stride = 2432,
               bool withChild = false)
    {
        if (!device.isValid())
            return false;
        device.writeScript("suspend.sh", "exec sleep 30\n");
        device.writeConfig("[General]\nsleep_timeout=0\n" + config + (withChild ? "autorun=Child\n" : ""));
        const QString raw = device.path() + "/child.raw";
        QFile f(raw);
        if (!f.open(QIODevice::WriteOnly)
            || f.write(SimulatedDevice::framebufferBytes(childPicture(), bitsPerPixel, stride)) < 0)
            return false;
        f.close();
        device.writeScript("child.sh", "cat '" + QFile::encodeName(raw) + "' 1<>\"$HEARTH_SYSFS/dev/fb0\"\n"
                                       "echo drawn\n"
                                       "while [ ! -e '" + QFile::encodeName(childStop()) + "' ]; do sleep 0.05; done\n");
        device.writeApplications("Child=child.sh\nReader=reader.sh\n");
        // Black until the launcher composes.
        if (!device.addFramebuffer(filled(kScreen, Qt::black), bitsPerPixel, stride))
            return false;
        if (!filled(kScreen, QColor(0, 0, 160)).save(device.sleepPath() + "/night.png"))
            return false;
        launcher.reset(new LauncherProcess(device));
        launcher->useEinkScreen();
        return launcher->start() && launcher->waitForLog("Added: Reader")
            && (!withChild || launcher->waitForLog("process >> drawn"));
    }

    QImage screen() const { return device.framebuffer(); }
    // Ends the child, once created.
    QString childStop() const { return device.path() + "/child.stop"; }

    // Waits until the file has not changed for 300 ms; the last picture.
    QImage settled(int timeoutMs = 10000) const
    {
        QElapsedTimer timer;
        timer.start();
        QImage last = screen();
        QElapsedTimer still;
        still.start();
        while (timer.elapsed() < timeoutMs) {
            QThread::msleep(50);
            const QImage now = screen();
            if (now != last) {
                last = now;
                still.restart();
            } else if (still.elapsed() >= 300) {
                break;
            }
        }
        return last;
    }

    // Waits until the file shows what the predicate wants.
    template <typename Predicate>
    bool waitFor(Predicate wanted, int timeoutMs = 10000) const
    {
        QElapsedTimer timer;
        timer.start();
        do {
            if (wanted(screen()))
                return true;
            QThread::msleep(20);
        } while (timer.elapsed() < timeoutMs);
        return false;
    }

    QByteArray log() const { return launcher ? launcher->logTail(20) + launcher->standardError().right(600) : QByteArray(); }
};

// The list page: the button row at the top and the Settings and Exit
// buttons at the bottom carry text; between them the page is light from
// side to side (the compositor's black shows where no window is).
bool isListPage(const QImage& screen)
{
    if (screen.isNull())
        return false;
    const int w = screen.width(), h = screen.height();
    return ScreenPixels::dark(screen, QRect(0, 10, w, 50)) > 50
        && ScreenPixels::dark(screen, QRect(0, h - 45, w, 45)) > 50
        && ScreenPixels::dark(screen, QRect(20, h / 3, w - 40, h / 3)) == 0;
}

} // namespace

void tst_EinkScreen::listPageDrawn_data()
{
    QTest::addColumn<int>("bitsPerPixel");
    QTest::addColumn<int>("stride");
    QTest::newRow("8-bit grey") << 8 << 600;
    QTest::newRow("8-bit grey, lines padded") << 8 << 640;
    QTest::newRow("RGB565, lines padded") << 16 << 1216;
    QTest::newRow("XRGB8888") << 32 << 2400;
    QTest::newRow("XRGB8888, lines padded") << 32 << 2432;
}

void tst_EinkScreen::listPageDrawn()
{
    QFETCH(int, bitsPerPixel);
    QFETCH(int, stride);
    Rig rig;
    QVERIFY2(rig.start(QByteArray(), bitsPerPixel, stride), rig.log().constData());
    QVERIFY2(rig.waitFor(isListPage), rig.log().constData());

    // Nothing past a visible line is written.
    QFile f(rig.device.framebufferPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QCOMPARE(bytes.size(), stride * kScreen.height());
    const int lineBytes = kScreen.width() * bitsPerPixel / 8;
    int padding = 0;
    for (int y = 0; y < kScreen.height(); ++y) {
        for (int x = lineBytes; x < stride; ++x)
            padding += bytes.at(y * stride + x) == kPadding ? 1 : 0;
    }
    QCOMPARE(padding, (stride - lineBytes) * kScreen.height());
    QVERIFY(rig.launcher->exitsOnCommand());
}

void tst_EinkScreen::frontLightDialogBlended()
{
    Rig rig;
    QVERIFY2(rig.start(), rig.log().constData());
    QVERIFY2(rig.waitFor(isListPage), rig.log().constData());
    const QImage page = rig.settled();

    QVERIFY(rig.launcher->sendCommand("fld\n"));
    const QRect bottom(0, kScreen.height() - 60, kScreen.width(), 60);
    QVERIFY2(rig.waitFor([&](const QImage& s) { return differing(s, page, bottom) > 1000; }), rig.log().constData());
    const QImage shown = rig.settled();
    // The page shows through above the panel: the page itself, which no
    // longer has the focus frame of its active window (at most a few lines
    // of pixels differ), not a black screen nor a picture of it.
    const int changed = differing(shown, page, kAbovePanel);
    QVERIFY2(changed <= kAbovePanel.width() * kAbovePanel.height() / 100,
             qPrintable(QString("%1 pixels above the panel differ").arg(changed)));
    QVERIFY(ScreenPixels::dark(shown, QRect(0, 10, kScreen.width(), 50)) > 50);
    QVERIFY(rig.launcher->exitsOnCommand());
}

void tst_EinkScreen::sleepPictureCoversAll()
{
    Rig rig;
    QVERIFY2(rig.start(), rig.log().constData());
    QVERIFY2(rig.waitFor(isListPage), rig.log().constData());
    const QImage night = filled(kScreen, QColor(0, 0, 160));
    const QRect whole(QPoint(0, 0), kScreen);

    QVERIFY(rig.launcher->pressPower());
    QVERIFY2(rig.waitFor([&](const QImage& s) { return differing(s, night, whole) == 0; }), rig.log().constData());
    // A dialog opened while asleep stays beneath the sleep picture.
    QVERIFY(rig.launcher->sendCommand("fld\n"));
    QThread::msleep(500);
    const QImage asleep = rig.settled();
    QCOMPARE(differing(asleep, night, whole), 0);

    QVERIFY(rig.launcher->pressPower());
    QVERIFY2(rig.launcher->waitForLog("Resumed. battery:"), rig.log().constData());
    // Awake: the page above the dialog's panel again.
    QVERIFY2(rig.waitFor([&](const QImage& s) { return ScreenPixels::dark(s, QRect(0, 10, kScreen.width(), 50)) > 50; }),
             rig.log().constData());
    QVERIFY(rig.launcher->exitsOnCommand());
}

void tst_EinkScreen::orientationLaysPageOut()
{
    // The stored orientation is applied at start: the driver turns the
    // screen, the page is laid out again for the landscape shape.
    Rig rig;
    QVERIFY2(rig.start("orientation=1\n"), rig.log().constData());
    QTRY_COMPARE_WITH_TIMEOUT(rig.device.readSysfs("sys/class/graphics/fb0/virtual_size"), QString("800,600"), 10000);
    QVERIFY2(rig.waitFor([](const QImage& s) { return s.size() == QSize(800, 600) && isListPage(s); }),
             rig.log().constData());
    const QImage landscape = rig.settled();
    // The buttons at the bottom span the new width.
    QVERIFY(ScreenPixels::dark(landscape, QRect(600, 555, 200, 45)) > 20);
    QVERIFY(ScreenPixels::dark(landscape, QRect(0, 560, 600, 40)) > 20);

    QVERIFY(rig.launcher->exitsOnCommand());
}

void tst_EinkScreen::childOwnsScreen()
{
    Rig rig;
    QVERIFY2(rig.start(QByteArray(), 32, 2432, true), rig.log().constData());
    const QRect whole(QPoint(0, 0), kScreen);
    // The blank page shown before the child started is not composed over
    // what the child drew.
    QVERIFY2(rig.waitFor([&](const QImage& s) { return differing(s, childPicture(), whole) == 0; }),
             rig.log().constData());
    // A repaint of the launcher ("c+" asks for one) and a light toggle draw
    // nothing over the child's screen.
    QVERIFY(rig.launcher->sendCommand("c+\n"));
    QVERIFY(rig.launcher->answersCommand());
    QThread::msleep(500);
    QCOMPARE(differing(rig.settled(), childPicture(), whole), 0);

    // The child ends: the list page comes back.
    QFile stop(rig.childStop());
    QVERIFY(stop.open(QIODevice::WriteOnly));
    stop.close();
    QVERIFY2(rig.waitFor(isListPage), rig.log().constData());
    QVERIFY(rig.launcher->exitsOnCommand());
}

// The child draws its whole screen a moment after its start (a cat of its
// picture into the framebuffer): the launcher's blank page was composed
// before, so nothing of the launcher's lands on the child's picture, start
// after start.
void tst_EinkScreen::childDrawingAtOnceKeepsItsPicture()
{
    Rig rig;
    QVERIFY2(rig.start(QByteArray(), 32, 2432, true), rig.log().constData());
    const QRect whole(QPoint(0, 0), kScreen);
    QFile stop(rig.childStop());
    for (int run = 1; run <= 20; ++run) {
        if (run > 1) {
            // The list's first button, Child, has the focus.
            QVERIFY(rig.launcher->sendKey(EV_KEY, KEY_SELECT, 1) && rig.launcher->sendKey(EV_KEY, KEY_SELECT, 0));
            QVERIFY2(rig.launcher->waitForLog("process >> drawn", 10000, run), rig.log().constData());
        }
        QVERIFY2(differing(rig.settled(), childPicture(), whole) == 0,
                 qPrintable(QString("run %1: the launcher drew over the child\n").arg(run) + rig.log()));
        QVERIFY(stop.open(QIODevice::WriteOnly));
        stop.close();
        QVERIFY2(rig.waitFor(isListPage), rig.log().constData());
        QVERIFY(stop.remove());
    }
    QVERIFY(rig.launcher->exitsOnCommand());
}

void tst_EinkScreen::unusableDevice_data()
{
    QTest::addColumn<int>("bitsPerPixel");
    QTest::newRow("no device") << 0;
    QTest::newRow("24-bit pixels") << 24;
}

void tst_EinkScreen::unusableDevice()
{
    // The launcher runs on, serving its commands; the log says why nothing
    // is shown.
    QFETCH(int, bitsPerPixel);
    Rig rig;
    QVERIFY(rig.device.isValid());
    rig.device.writeApplications("Reader=reader.sh\n");
    if (bitsPerPixel)
        QVERIFY(rig.device.addFramebuffer(filled(kScreen, Qt::black), bitsPerPixel));
    rig.launcher.reset(new LauncherProcess(rig.device));
    rig.launcher->useEinkScreen();
    QVERIFY(rig.launcher->start());
    QVERIFY2(rig.launcher->waitForLog("Added: Reader"), rig.log().constData());
    QVERIFY(rig.launcher->answersCommand());
    QVERIFY2(rig.launcher->standardError().contains("nothing will be shown"), rig.log().constData());
    QVERIFY(rig.launcher->exitsOnCommand());
}

QTEST_GUILESS_MAIN(tst_EinkScreen)
#include "tst_eink_screen.moc"
