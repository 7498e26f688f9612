#include <QtTest>

#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "ProcessProbe.h"
#include "SimulatedDevice.h"

#include <cstdio>
#include <unistd.h>

// Bad files in the sleep picture folder: the device still goes to sleep and
// wakes, and keeps serving its inputs afterwards.
class tst_BadInputSleepPictures : public QObject
{
    Q_OBJECT
public:
    enum Kind { TruncatedPng, JpegNamedPng, HugePng, EmptyPng, DirectoryPng, ManyFiles, Undecodable8BitName };
    Q_ENUM(Kind)

private slots:
    void badPictures_data();
    void badPictures();
};

static QByteArray pngChunk(const char* type, const QByteArray& data)
{
    QByteArray typed = QByteArray(type) + data;
    quint32 crc = 0xffffffffu;
    for (char c : qAsConst(typed)) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << quint32(data.size());
    s.writeRawData(typed.constData(), typed.size());
    s << (crc ^ 0xffffffffu);
    return out;
}

// A valid 8-bit grey PNG of the given size, all black: small on disk,
// width x height bytes once decoded.
static QByteArray blackPng(quint32 width, quint32 height)
{
    QByteArray header;
    QDataStream s(&header, QIODevice::WriteOnly);
    s << width << height << quint8(8) << quint8(0) << quint8(0) << quint8(0) << quint8(0);
    const QByteArray rows(qsizetype(height) * (width + 1), '\0');
    // qCompress puts the length in front of a plain zlib stream.
    const QByteArray pixels = qCompress(rows, 9).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", pixels)
           + pngChunk("IEND", QByteArray());
}

static QByteArray encoded(const char* format)
{
    QImage image(600, 800, QImage::Format_RGB32);
    image.fill(Qt::darkGray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

static void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

void tst_BadInputSleepPictures::badPictures_data()
{
    QTest::addColumn<Kind>("kind");
    // How many sleeps named a picture in the log (of two); -1 where Qt's
    // directory listing decides (it leaves out names it cannot decode).
    QTest::addColumn<int>("named");
    // The start of the line that says why a picture is not shown, once per
    // sleep; empty where it is shown.
    QTest::addColumn<QString>("why");

    QTest::newRow("truncated PNG") << TruncatedPng << 2 << "Screensaver image cut.png unreadable: ";
    QTest::newRow("JPEG named .png") << JpegNamedPng << 2 << QString();
    QTest::newRow("20000 x 20000 PNG") << HugePng << 2
                                       << "Screensaver image huge.png refused: 20000 x 20000 is more than";
    QTest::newRow("empty file named .png") << EmptyPng << 2 << "Screensaver image empty.png unreadable: ";
    QTest::newRow("directory named x.png") << DirectoryPng << 0 << QString();
    QTest::newRow("10,000 files") << ManyFiles << 2 << QString();
    QTest::newRow("name not valid UTF-8") << Undecodable8BitName << -1 << QString();
}

void tst_BadInputSleepPictures::badPictures()
{
    QFETCH(Kind, kind);
    QFETCH(int, named);
    QFETCH(QString, why);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString folder = device.sleepPath() + "/";
    // The temporary directory cannot remove a name it cannot decode.
    struct RawName {
        QByteArray path;
        ~RawName() { if (!path.isEmpty()) ::unlink(path.constData()); }
    } rawName;
    switch (kind) {
    case TruncatedPng: {
        const QByteArray png = encoded("PNG");
        writeFile(folder + "cut.png", png.left(png.size() / 2));
        break;
    }
    case JpegNamedPng:
        writeFile(folder + "photo.png", encoded("JPEG"));
        break;
    case HugePng:
        writeFile(folder + "huge.png", blackPng(20000, 20000));
        break;
    case EmptyPng:
        writeFile(folder + "empty.png", QByteArray());
        break;
    case DirectoryPng:
        QVERIFY(QDir().mkdir(folder + "x.png"));
        break;
    case ManyFiles: {
        const QByteArray png = encoded("PNG");
        for (int i = 0; i < 10000; ++i)
            writeFile(folder + QString("p%1.png").arg(i, 5, 10, QChar('0')), png);
        break;
    }
    case Undecodable8BitName: {
        // Raw bytes: a round trip through QString would change the name.
        rawName.path = QFile::encodeName(folder) + "\xff\xfe.png";
        const QByteArray png = encoded("PNG");
        FILE* f = fopen(rawName.path.constData(), "wb");
        QVERIFY(f);
        QCOMPARE(fwrite(png.constData(), 1, size_t(png.size()), f), size_t(png.size()));
        fclose(f);
        break;
    }
    }
    if (QTest::currentTestFailed())
        return;
    device.writeScript("suspend.sh", "exit 0\n");

    LauncherProcess launcher(device);
    launcher.process().setStandardErrorFile(device.path() + "/stderr.log");
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on("), launcher.logTail());
    const qint64 awakeKiB = ProcessProbe::residentKiB(launcher.pid());

    for (int cycle = 1; cycle <= 2; ++cycle) {
        QVERIFY(KeyDeviceInput(device).pressPower());
        QVERIFY2(launcher.waitForLog("Suspending...reason: PowerBtn", 60000, cycle), launcher.logTail());
        QVERIFY2(launcher.waitForLog("Change state: Suspending -> Resume -> Resuming", 10000, cycle),
                 launcher.logTail());
        if (kind == HugePng) {
            // Decoded whole, the picture alone would take 400 MB; the
            // screen it is shown on needs less than 2 MB.
            const qint64 asleepKiB = ProcessProbe::residentKiB(launcher.pid());
            QVERIFY2(asleepKiB - awakeKiB < 200 * 1024,
                     qPrintable(QString("%1 KiB more while asleep").arg(asleepKiB - awakeKiB)));
        }
        QVERIFY(KeyDeviceInput(device).pressPower());
        QVERIFY2(launcher.waitForLog("Resumed. battery:", 10000, cycle), launcher.logTail());
    }
    if (named >= 0)
        QCOMPARE(launcher.countLog("Screensaver image:"), named);
    QCOMPARE(launcher.countLog("Screensaver image "), why.isEmpty() ? 0 : 2);
    if (!why.isEmpty())
        QCOMPARE(launcher.countLog(why), 2);
    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    QVERIFY2(launcher.answersKey(), launcher.logTail());
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

QTEST_GUILESS_MAIN(tst_BadInputSleepPictures)
#include "tst_badinput_sleep.moc"
