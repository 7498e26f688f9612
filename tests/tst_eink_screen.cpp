#include <QtTest>

#include "FramebufferChildRig.h"
#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "ScreenPixels.h"
#include "SimulatedDevice.h"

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

// The device with a framebuffer of the given depth and line length, the
// child that draws there, and the launcher started on the eink platform.
bool startOnPanel(FramebufferChildRig& rig, const QByteArray& config = QByteArray(), int bitsPerPixel = 32,
                  int stride = 2432, bool withChild = false)
{
    FramebufferChildRig::Setup setup;
    setup.config = config;
    setup.childPicture = childPicture();
    setup.bitsPerPixel = bitsPerPixel;
    setup.stride = stride;
    setup.childAtStart = withChild;
    return rig.start(setup);
}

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
    FramebufferChildRig rig;
    QVERIFY2(startOnPanel(rig, QByteArray(), bitsPerPixel, stride), rig.log().constData());
    QVERIFY2(rig.waitForScreen(isListPage), rig.log().constData());

    // Nothing past a visible line is written.
    QFile f(rig.device().framebufferPath());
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
    QVERIFY(rig.launcher().exitsOnCommand());
}

void tst_EinkScreen::frontLightDialogBlended()
{
    FramebufferChildRig rig;
    QVERIFY2(startOnPanel(rig), rig.log().constData());
    QVERIFY2(rig.waitForScreen(isListPage), rig.log().constData());
    QVERIFY2(rig.settle(), rig.log().constData());
    const QImage page = rig.screen();

    QVERIFY(rig.launcher().sendCommand("fld\n"));
    const QRect bottom(0, kScreen.height() - 60, kScreen.width(), 60);
    QVERIFY2(rig.waitForScreen([&](const QImage& s) { return differing(s, page, bottom) > 1000; }), rig.log().constData());
    QVERIFY2(rig.settle(), rig.log().constData());
    const QImage shown = rig.screen();
    // The page shows through above the panel: the page itself, which no
    // longer has the focus frame of its active window (at most a few lines
    // of pixels differ), not a black screen nor a picture of it.
    const int changed = differing(shown, page, kAbovePanel);
    QVERIFY2(changed <= kAbovePanel.width() * kAbovePanel.height() / 100,
             qPrintable(QString("%1 pixels above the panel differ").arg(changed)));
    QVERIFY(ScreenPixels::dark(shown, QRect(0, 10, kScreen.width(), 50)) > 50);
    QVERIFY(rig.launcher().exitsOnCommand());
}

void tst_EinkScreen::sleepPictureCoversAll()
{
    FramebufferChildRig rig;
    QVERIFY2(startOnPanel(rig), rig.log().constData());
    QVERIFY2(rig.waitForScreen(isListPage), rig.log().constData());
    const QImage night = filled(kScreen, QColor(0, 0, 160));
    const QRect whole(QPoint(0, 0), kScreen);

    QVERIFY(KeyDeviceInput(rig.device()).pressPower());
    QVERIFY2(rig.waitForScreen([&](const QImage& s) { return differing(s, night, whole) == 0; }), rig.log().constData());
    // A dialog opened while asleep stays beneath the sleep picture.
    QVERIFY(rig.launcher().sendCommand("fld\n"));
    QThread::msleep(500);
    QVERIFY2(rig.settle(), rig.log().constData());
    const QImage asleep = rig.screen();
    QCOMPARE(differing(asleep, night, whole), 0);

    QVERIFY(KeyDeviceInput(rig.device()).pressPower());
    QVERIFY2(rig.launcher().waitForLog("Resumed. battery:"), rig.log().constData());
    // Awake: the page above the dialog's panel again.
    QVERIFY2(rig.waitForScreen([&](const QImage& s) { return ScreenPixels::dark(s, QRect(0, 10, kScreen.width(), 50)) > 50; }),
             rig.log().constData());
    QVERIFY(rig.launcher().exitsOnCommand());
}

void tst_EinkScreen::orientationLaysPageOut()
{
    // The stored orientation is applied at start: the driver turns the
    // screen, the page is laid out again for the landscape shape.
    FramebufferChildRig rig;
    QVERIFY2(startOnPanel(rig, "orientation=1\n"), rig.log().constData());
    QTRY_COMPARE_WITH_TIMEOUT(rig.device().readSysfs("sys/class/graphics/fb0/virtual_size"), QString("800,600"), 10000);
    QVERIFY2(rig.waitForScreen([](const QImage& s) { return s.size() == QSize(800, 600) && isListPage(s); }),
             rig.log().constData());
    QVERIFY2(rig.settle(), rig.log().constData());
    const QImage landscape = rig.screen();
    // The buttons at the bottom span the new width.
    QVERIFY(ScreenPixels::dark(landscape, QRect(600, 555, 200, 45)) > 20);
    QVERIFY(ScreenPixels::dark(landscape, QRect(0, 560, 600, 40)) > 20);

    QVERIFY(rig.launcher().exitsOnCommand());
}

void tst_EinkScreen::childOwnsScreen()
{
    FramebufferChildRig rig;
    QVERIFY2(startOnPanel(rig, QByteArray(), 32, 2432, true), rig.log().constData());
    const QRect whole(QPoint(0, 0), kScreen);
    // The blank page shown before the child started is not composed over
    // what the child drew.
    QVERIFY2(rig.waitForScreen([&](const QImage& s) { return differing(s, childPicture(), whole) == 0; }),
             rig.log().constData());
    // A repaint of the launcher ("c+" asks for one) and a light toggle draw
    // nothing over the child's screen.
    QVERIFY(rig.launcher().sendCommand("c+\n"));
    QVERIFY(rig.launcher().answersCommand());
    QThread::msleep(500);
    QVERIFY2(rig.settle(), rig.log().constData());
    QCOMPARE(differing(rig.screen(), childPicture(), whole), 0);

    // The child ends: the list page comes back.
    QVERIFY(rig.stopChild());
    QVERIFY2(rig.waitForScreen(isListPage), rig.log().constData());
    QVERIFY(rig.launcher().exitsOnCommand());
}

// The child draws its whole screen a moment after its start (a cat of its
// picture into the framebuffer): the launcher's blank page was composed
// before, so nothing of the launcher's lands on the child's picture, start
// after start.
void tst_EinkScreen::childDrawingAtOnceKeepsItsPicture()
{
    FramebufferChildRig rig;
    QVERIFY2(startOnPanel(rig, QByteArray(), 32, 2432, true), rig.log().constData());
    const QRect whole(QPoint(0, 0), kScreen);
    for (int run = 1; run <= 20; ++run) {
        if (run > 1) {
            // The list's first button, Child, has the focus.
            QVERIFY(rig.key(KEY_SELECT));
            QVERIFY2(rig.launcher().waitForLog("process >> drawn", 10000, run), rig.log().constData());
        }
        QVERIFY2(rig.settle(), rig.log().constData());
        QVERIFY2(differing(rig.screen(), childPicture(), whole) == 0,
                 qPrintable(QString("run %1: the launcher drew over the child\n").arg(run) + rig.log()));
        QVERIFY(rig.stopChild());
        QVERIFY2(rig.waitForScreen(isListPage), rig.log().constData());
        QVERIFY(QFile::remove(rig.childStop()));
    }
    QVERIFY(rig.launcher().exitsOnCommand());
}

void tst_EinkScreen::unusableDevice_data()
{
    QTest::addColumn<int>("bitsPerPixel");
    QTest::addColumn<qint64>("deviceBytes");   // -1: the screen's
    QTest::addColumn<QString>("geometry");     // virtual_size, empty: the screen's
    QTest::newRow("no device") << 0 << qint64(-1) << QString();
    QTest::newRow("24-bit pixels") << 24 << qint64(-1) << QString();
    QTest::newRow("a device of half the screen") << 32 << qint64(600 * 4 * 400) << QString();
    QTest::newRow("an empty device") << 32 << qint64(0) << QString();
    QTest::newRow("8192 x 8192 grey, too large to compose") << 8 << qint64(8192) * 8192 << QString("8192,8192");
}

void tst_EinkScreen::unusableDevice()
{
    // A failed start, for the start script to try again or fall back: a
    // non-zero exit, the log saying why.
    QFETCH(int, bitsPerPixel);
    QFETCH(qint64, deviceBytes);
    QFETCH(QString, geometry);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.writeApplications("Reader=reader.sh\n");
    if (bitsPerPixel)
        QVERIFY(device.addFramebuffer(filled(kScreen, Qt::black), bitsPerPixel));
    if (!geometry.isEmpty()) {
        device.writeSysfs("sys/class/graphics/fb0/virtual_size", geometry);
        device.writeSysfs("sys/class/graphics/fb0/stride", geometry.section(',', 0, 0));
    }
    if (deviceBytes >= 0)
        QVERIFY(QFile::resize(device.framebufferPath(), deviceBytes));
    LauncherProcess launcher(device);
    launcher.useEinkScreen();
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForExit(10000), launcher.logTail(20).constData());
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 1);
    QVERIFY2(launcher.waitForLog("eink: " + device.framebufferPath()) && launcher.waitForLog("nothing can be shown; the program ends"),
             (launcher.logTail(20) + launcher.standardError().right(600)).constData());
}

QTEST_GUILESS_MAIN(tst_EinkScreen)
#include "tst_eink_screen.moc"
