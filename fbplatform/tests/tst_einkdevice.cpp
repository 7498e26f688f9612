/*
 * Checks opening, refusing and rereading a framebuffer against a simulated one, whose backing file
 * is read back to see where pixels land. Each framebuffer test builds its own simulated device and
 * exports its environment before opening, so no state passes from one row to the next. The
 * geometry is then altered through the simulated sysfs attributes, the file's length or the
 * rotation. The touch test needs no device, as it only compares computed strings and lists.
 */
#include <QtTest>

#include "EinkTouch.h"
#include "FramebufferDevice.h"
#include "SimulatedDevice.h"

#include <QImage>

#include <cstring>

// The framebuffer device as the platform opens it, on the simulated panel
// driver, and the touch parameters that follow the panel's rotation.
class tst_EinkDevice : public QObject
{
    Q_OBJECT
private slots:
    void opensEachFormat_data();
    void opensEachFormat();
    void refusesUnusable_data();
    void refusesUnusable();
    void rereadsAfterRotation();
    void touchFollowsPanel_data();
    void touchFollowsPanel();
};

namespace {

const QSize kScreen(600, 800);

// White matters: its bytes are non-zero in each tested format, so a pixel set to zero stands out
// from its neighbours.
QImage blank()
{
    QImage picture(kScreen, QImage::Format_RGB32);
    picture.fill(Qt::white);
    return picture;
}

// Reads the file on its own, not through the mapping, which shows that a write really reached the
// device. A file that cannot be opened gives an empty array.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void tst_EinkDevice::opensEachFormat_data()
{
    QTest::addColumn<int>("bitsPerPixel");
    QTest::addColumn<int>("stride");
    QTest::addColumn<int>("format");
    // The strides cover both cases: 600 pixels of one byte fill the line exactly, while 16-bit
    // lines (1200 bytes) carry 80 bytes of padding and 32-bit lines (2400 bytes) carry 32.
    QTest::newRow("8-bit grey") << 8 << 600 << int(QImage::Format_Grayscale8);
    QTest::newRow("RGB565, padded") << 16 << 1280 << int(QImage::Format_RGB16);
    QTest::newRow("XRGB8888, padded") << 32 << 2432 << int(QImage::Format_RGB32);
}

void tst_EinkDevice::opensEachFormat()
{
    QFETCH(int, bitsPerPixel);
    QFETCH(int, stride);
    QFETCH(int, format);
    SimulatedDevice device;
    QVERIFY(device.addFramebuffer(blank(), bitsPerPixel, stride));
    device.exportEnvironment();

    FramebufferDevice fb;
    QVERIFY2(fb.open(device.framebufferPath()), qPrintable(fb.errorString()));
    QCOMPARE(fb.size(), kScreen);
    QCOMPARE(fb.lineLength(), stride);
    QCOMPARE(fb.bitsPerPixel(), bitsPerPixel);
    QCOMPARE(int(fb.format()), format);
    QCOMPARE(fb.driverId(), QByteArray("mxc_epdc_fb"));
    QVERIFY(fb.fd() >= 0);

    // The image is the device's memory: a pixel written lands in the file
    // at its line and column.
    QImage image = fb.image();
    const int bytesPerPixel = bitsPerPixel / 8;
    // For the 16-bit row this is byte 700 * 1280 + 500 * 2 = 897000. The pixels to the right and
    // above must stay white, so a wrong line length or pixel size shows up as a miss.
    std::memset(image.scanLine(700) + 500 * bytesPerPixel, 0, size_t(bytesPerPixel));
    const QByteArray bytes = fileBytes(device.framebufferPath());
    QCOMPARE(bytes.at(700 * stride + 500 * bytesPerPixel), '\0');
    QVERIFY(bytes.at(700 * stride + 501 * bytesPerPixel) != '\0');
    QVERIFY(bytes.at(699 * stride + 500 * bytesPerPixel) != '\0');
    fb.close();
    QVERIFY(!fb.isOpen());
    QCOMPARE(fb.fd(), -1);
}

void tst_EinkDevice::refusesUnusable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // The reasons are fragments of the message. This one is the system's own text for the failed
    // open, the others come from the geometry checks.
    QTest::newRow("missing") << "missing" << "No such file";
    QTest::newRow("a plain file, no framebuffer") << "plain" << "no variable screen info";
    QTest::newRow("24-bit pixels") << "24" << "not supported";
    QTest::newRow("lines shorter than the screen") << "short" << "shorter than a line";
    QTest::newRow("a device of half the screen") << "half" << "buffer of 960000 bytes is shorter than 800 lines";
    QTest::newRow("an empty device") << "empty" << "buffer of 0 bytes";
    QTest::newRow("8192 x 8192, too large to compose") << "huge" << "8192x8192 is not usable (at most 64 MiB";
}

void tst_EinkDevice::refusesUnusable()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    SimulatedDevice device;
    QVERIFY(device.addFramebuffer(blank(), kind == "24" ? 24 : 32));
    device.exportEnvironment();
    QString path = device.framebufferPath();
    if (kind == "missing")
        path = device.path() + "/dev/fb9";
    if (kind == "plain") {
        path = device.path() + "/plain";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1024, '\0'));
    }
    if (kind == "short")
        device.writeSysfs("sys/class/graphics/fb0/stride", "2000");
    // Half is 600 * 4 * 400 = 960000 bytes, where 800 lines of 2400 bytes need 1,920,000. The
    // geometry itself stays valid, so only the buffer length can be the reason.
    if (kind == "half" || kind == "empty")
        QVERIFY(QFile::resize(path, kind == "half" ? 600 * 4 * 400 : 0));
    // Depth, stride and file length all agree here, so the size limit alone refuses it: 8192 *
    // 8192 * 4 is 256 MiB as RGB32, though the 8-bit device holds just 64 MiB.
    if (kind == "huge") {
        device.writeSysfs("sys/class/graphics/fb0/virtual_size", "8192,8192");
        device.writeSysfs("sys/class/graphics/fb0/bits_per_pixel", "8");
        device.writeSysfs("sys/class/graphics/fb0/stride", "8192");
        QVERIFY(QFile::resize(path, qint64(8192) * 8192));
    }

    FramebufferDevice fb;
    QVERIFY(!fb.open(path));
    QVERIFY2(fb.errorString().contains(path) && fb.errorString().contains(reason), qPrintable(fb.errorString()));
    QVERIFY(!fb.isOpen());
    QCOMPARE(fb.fd(), -1);
    QVERIFY(fb.image().isNull());
}

void tst_EinkDevice::rereadsAfterRotation()
{
    SimulatedDevice device;
    QVERIFY(device.addFramebuffer(blank(), 32, 2432));
    device.exportEnvironment();
    FramebufferDevice fb;
    QVERIFY(fb.open(device.framebufferPath()));
    QCOMPARE(fb.reread(), FramebufferDevice::Reread::Unchanged);

    // The driver turns the screen: lines as long as the new width, with the
    // same padding, and the memory mapped again for them.
    device.setRotation(1);
    QCOMPARE(fb.reread(), FramebufferDevice::Reread::Changed);
    QCOMPARE(fb.size(), QSize(800, 600));
    QCOMPARE(fb.lineLength(), 800 * 4 + 32);
    QImage image = fb.image();
    QCOMPARE(image.size(), QSize(800, 600));
    // The last pixel of the last line reaches the far end of the new mapping, at byte 599 * 3232 +
    // 799 * 4 = 1,939,164. Blue is the lowest byte of an RGB32 pixel, so a little-endian machine
    // stores the 3 first.
    image.setPixel(799, 599, qRgb(1, 2, 3));
    const QByteArray bytes = fileBytes(device.framebufferPath());
    QCOMPARE(quint8(bytes.at(599 * 3232 + 799 * 4)), quint8(3));
    QCOMPARE(fb.reread(), FramebufferDevice::Reread::Unchanged);

    device.setRotation(2);
    // Changed although the size is the one the test began with: the comparison is with the quarter
    // turn read just before.
    QCOMPARE(fb.reread(), FramebufferDevice::Reread::Changed);
    QCOMPARE(fb.size(), kScreen);
    QCOMPARE(fb.lineLength(), 2432);
}

void tst_EinkDevice::touchFollowsPanel_data()
{
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<int>("quarterTurns");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QStringList>("devices");
    QTest::newRow("upright") << "" << 0 << "" << QStringList();
    QTest::newRow("a quarter turn") << "" << 1 << "rotate=90" << QStringList();
    QTest::newRow("upside down, inverted, a device named")
        << "/dev/input/event1:invertx" << 2 << "invertx:rotate=180" << QStringList{ "/dev/input/event1" };
    // Both turns add up modulo a full circle: 90 + 3 * 90 = 360, so no rotate entry is expected at
    // all. Device paths go to the list and stay out of the spec.
    QTest::newRow("a device mounted turned, the panel turned too")
        << "rotate=90:/dev/input/event1:/dev/input/event2" << 3 << "" << QStringList{ "/dev/input/event1", "/dev/input/event2" };
    QTest::newRow("a device mounted turned, panel upright") << "rotate=270:inverty" << 0 << "inverty:rotate=270" << QStringList();
}

void tst_EinkDevice::touchFollowsPanel()
{
    QFETCH(QString, parameters);
    QFETCH(int, quarterTurns);
    QFETCH(QString, spec);
    QFETCH(QStringList, devices);
    // Both functions are static, so no EinkTouch is created and no input device is opened.
    QCOMPARE(EinkTouch::handlerSpec(parameters, quarterTurns), spec);
    QCOMPARE(EinkTouch::devices(parameters), devices);
}

// QImage works without a GUI application, so the tests run with no display or platform plugin.
QTEST_GUILESS_MAIN(tst_EinkDevice)
#include "tst_einkdevice.moc"
