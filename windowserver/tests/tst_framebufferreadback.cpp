#include <QtTest>

#include "FramebufferReadback.h"
#include "SimulatedDevice.h"

#include <QPainter>

#include <sys/stat.h>

// The framebuffer device's memory as a picture, in the depths a reader's
// panel uses, with lines padded past the visible width.
class tst_FramebufferReadback : public QObject
{
    Q_OBJECT
private slots:
    void readsWhatWasDrawn_data();
    void readsWhatWasDrawn();
    void badDeviceGivesNoPicture_data();
    void badDeviceGivesNoPicture();
    void namedPipesDoNotBlock_data();
    void namedPipesDoNotBlock();
};

static QImage drawing(const QSize& size)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(0, 0, size.width() / 2, size.height() / 2, Qt::black);
    painter.fillRect(size.width() / 2, size.height() / 2, size.width() / 2, size.height() / 2, QColor(0x80, 0x80, 0x80));
    return picture;
}

// Pure red, green and blue corners besides the grey ones: a reader that
// swaps two channels gives another colour with the same grey level as often
// as not, so the colours are compared per channel.
static QImage colourDrawing(const QSize& size)
{
    QImage picture = drawing(size);
    QPainter painter(&picture);
    painter.fillRect(size.width() / 2, 0, size.width() / 2, size.height() / 2, QColor(0xff, 0, 0));
    painter.fillRect(0, size.height() / 2, size.width() / 4, size.height() / 2, QColor(0, 0xff, 0));
    painter.fillRect(size.width() / 4, size.height() / 2, size.width() / 4, size.height() / 2, QColor(0, 0, 0xff));
    return picture;
}

// The device's depth keeps this much of each channel.
static int channelTolerance(int bits)
{
    return bits == 16 ? 8 : 0;
}

static int openDescriptors()
{
    return QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

void tst_FramebufferReadback::readsWhatWasDrawn_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("stride");
    QTest::newRow("8-bit grey") << 8 << 0;
    QTest::newRow("8-bit grey, padded lines") << 8 << 64;
    QTest::newRow("RGB565") << 16 << 0;
    QTest::newRow("RGB565, padded lines") << 16 << 128;
    QTest::newRow("24-bit") << 24 << 0;
    QTest::newRow("24-bit, padded lines") << 24 << 96;
    QTest::newRow("XRGB8888") << 32 << 0;
    QTest::newRow("XRGB8888, padded lines") << 32 << 256;
}

void tst_FramebufferReadback::readsWhatWasDrawn()
{
    QFETCH(int, bits);
    QFETCH(int, stride);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const bool grey = bits == 8;
    const QImage drawn = grey ? drawing(QSize(30, 20)) : colourDrawing(QSize(30, 20));
    QVERIFY(device.addFramebuffer(drawn, bits, stride));

    const FramebufferReadback reader(device.sysfsPath());
    QVERIFY(reader.hasFramebuffer());
    const int descriptors = openDescriptors();
    const QImage read = reader.read();
    // The device is not held open after the read.
    QCOMPARE(openDescriptors(), descriptors);
    QCOMPARE(read.size(), drawn.size());
    const int tolerance = channelTolerance(bits);
    for (const QPoint& p : { QPoint(0, 0), QPoint(14, 9), QPoint(15, 9), QPoint(29, 19), QPoint(15, 10),
                             QPoint(3, 15), QPoint(10, 15) }) {
        const QRgb got = read.pixel(p), want = drawn.pixel(p);
        const QString where = QString("at %1,%2: %3 for %4").arg(p.x()).arg(p.y()).arg(got, 0, 16).arg(want, 0, 16);
        if (grey) {
            QVERIFY2(qAbs(qGray(got) - qGray(want)) <= 8, qPrintable(where));
            continue;
        }
        QVERIFY2(qAbs(qRed(got) - qRed(want)) <= tolerance, qPrintable(where));
        QVERIFY2(qAbs(qGreen(got) - qGreen(want)) <= tolerance, qPrintable(where));
        QVERIFY2(qAbs(qBlue(got) - qBlue(want)) <= tolerance, qPrintable(where));
    }
}

void tst_FramebufferReadback::badDeviceGivesNoPicture_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("why");
    QTest::newRow("24-bit is read, 12-bit is not") << "bits_per_pixel" << "12" << QByteArray("depth 12 not read");
    QTest::newRow("no geometry") << "virtual_size" << "" << QByteArray("no geometry");
    QTest::newRow("nonsense geometry") << "virtual_size" << "-5,abc" << QByteArray("no geometry");
    QTest::newRow("stride shorter than a line") << "stride" << "10" << QByteArray("line length 10 shorter than a line");
    QTest::newRow("larger than any screen") << "virtual_size" << "100000,100000" << QByteArray("larger than 67108864 bytes");
    QTest::newRow("device shorter than its geometry") << "virtual_size" << "30,40" << QByteArray("device shorter than its geometry");
}

void tst_FramebufferReadback::badDeviceGivesNoPicture()
{
    QFETCH(QString, attribute);
    QFETCH(QString, value);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    QVERIFY(device.addFramebuffer(drawing(QSize(30, 20)), 32));
    QFETCH(QByteArray, why);
    device.writeSysfs("sys/class/graphics/fb0/" + attribute, value);
    QByteArray whyNot;
    QVERIFY(FramebufferReadback(device.sysfsPath()).read(&whyNot).isNull());
    QCOMPARE(whyNot, why);

    // The device vanished; its geometry is still there: a framebuffer that
    // cannot be read, not a screen without one.
    device.writeSysfs("sys/class/graphics/fb0/virtual_size", "30,20");
    device.writeSysfs("sys/class/graphics/fb0/bits_per_pixel", "32");
    device.writeSysfs("sys/class/graphics/fb0/stride", "0");
    QVERIFY(QFile::remove(device.framebufferPath()));
    QVERIFY(FramebufferReadback(device.sysfsPath()).hasFramebuffer());
    QVERIFY(FramebufferReadback(device.sysfsPath()).read(&whyNot).isNull());
    QCOMPARE(whyNot, QByteArray("device not opened"));
    // Neither device nor geometry: no framebuffer at all (X).
    QVERIFY(QFile::remove(device.sysfsPath() + "/sys/class/graphics/fb0/virtual_size"));
    QVERIFY(!FramebufferReadback(device.sysfsPath()).hasFramebuffer());
}

void tst_FramebufferReadback::namedPipesDoNotBlock_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("geometry") << "sys/class/graphics/fb0/virtual_size";
    QTest::newRow("depth") << "sys/class/graphics/fb0/bits_per_pixel";
    QTest::newRow("device") << "dev/fb0";
}

// A named pipe nobody writes in place of a file: an open that waited for a
// writer would hang the window that asked for the picture.
void tst_FramebufferReadback::namedPipesDoNotBlock()
{
    QFETCH(QString, path);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    QVERIFY(device.addFramebuffer(drawing(QSize(30, 20)), 32));
    const QString file = device.sysfsPath() + "/" + path;
    QVERIFY(QFile::remove(file));
    QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    QVERIFY(FramebufferReadback(device.sysfsPath()).read().isNull());
}

QTEST_GUILESS_MAIN(tst_FramebufferReadback)
#include "tst_framebufferreadback.moc"
