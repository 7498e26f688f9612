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
    QTest::addColumn<QString>("framebuffer");
    QTest::addColumn<QString>("why");
    QTest::newRow("no device") << "none" << "No such file or directory";
    // What a reader's storage may hold in its place: a plain empty file (the
    // simulated driver answers its requests; the memory is what is missing).
    QTest::newRow("a plain file") << "plain" << "holds less than the";
    QTest::newRow("24-bit pixels") << "24" << "pixel format of 24 bits";
}

void tst_EinkScreen::unusableDevice()
{
    // A screen the platform cannot use is a failed start: the launcher ends
    // at once with a status and a line that say so, before it does anything
    // of its own, so that what started it can fall back.
    QFETCH(QString, framebuffer);
    QFETCH(QString, why);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.writeApplications("Reader=reader.sh\n");
    if (framebuffer == "24") {
        QVERIFY(device.addFramebuffer(filled(kScreen, Qt::black), 24));
    } else if (framebuffer == "plain") {
        QVERIFY(QDir().mkpath(QFileInfo(device.framebufferPath()).path()));
        QFile plain(device.framebufferPath());
        QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    LauncherProcess launcher(device);
    launcher.useEinkScreen();
    QVERIFY(launcher.start());
    QVERIFY(launcher.waitForExit(20000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 1);
    const QByteArray err = launcher.standardError();
    QVERIFY2(err.contains("eink: " + QFile::encodeName(device.framebufferPath()) + ": "), err.constData());
    QVERIFY2(err.contains(why.toUtf8()), err.constData());
    QVERIFY2(err.contains("nothing can be shown; the program ends"), err.constData());
    QCOMPARE(launcher.countLog("Added: Reader"), 0);
    QCOMPARE(device.readSysfs("sys/class/backlight/simlight/bl_power"), QString("4"));
}

QTEST_GUILESS_MAIN(tst_EinkScreen)
#include "tst_eink_screen.moc"
