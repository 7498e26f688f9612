/*
 * Checks the full-screen sleep picture window by saving generated pictures into a simulated
 * device's sleep folder, opening a window on each and comparing the grabbed pixels with colours
 * worked out beforehand. One SimulatedDevice serves the whole run and supplies the folder, the
 * rotation and the log lines. Before each data row the folder is cleared of files, the rotation
 * goes back to 0 and the log position is marked, so a test sees just its own messages. Pictures
 * that do not load or are refused are judged against a grab of a window that was given no name.
 */
#include <QtTest>

#include <QApplication>
#include <QImageWriter>
#include <QPainter>
#include <QPointer>
#include <QScreen>

#include <memory>
#include <sys/stat.h>

#include "LargePng.h"
#include "Log.h"
#include "ScreenSaverWidget.h"
#include "SimulatedDevice.h"

// Test data columns find their types through the meta-type system, which must know this list
// before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(QList<QRgb>)

namespace {

// Any two of these colours differ by 255 in at least one channel, so even the widest tolerance
// used for JPEG (40) cannot take one quadrant for another.
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kGreen = qRgb(0, 255, 0);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kYellow = qRgb(255, 255, 0);

// Top left, top right, bottom left, bottom right.
QImage quadrantPicture(const QSize& size)
{
    // QImage leaves new pixels uninitialised, so the four rectangles must cover the whole picture.
    // The right and bottom ones take the remainder: a width of 5 would split into 2 and 3.
    QImage image(size, QImage::Format_RGB32);
    const int w = size.width() / 2, h = size.height() / 2;
    QPainter p(&image);
    p.fillRect(0, 0, w, h, QColor(kRed));
    p.fillRect(w, 0, size.width() - w, h, QColor(kGreen));
    p.fillRect(0, h, w, size.height() - h, QColor(kBlue));
    p.fillRect(w, h, size.width() - w, size.height() - h, QColor(kYellow));
    return image;
}

// The tolerance holds for each channel by itself and is inclusive; 0 demands the exact colour.
// Alpha is not compared.
bool near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString rgbName(QRgb c)
{
    return QColor(c).name();
}

// Reads a line such as "VmRSS:     1234 kB": the field name is cut off, the blanks trimmed and the
// first word, 1234, converted. The field must be passed with its colon. Gives -1 if the file
// cannot be opened or has no such line.
qint64 statusKiB(const char* field)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Lets VmHWM start again from the current resident size.
bool resetPeakResident()
{
    // QFile buffers the byte; it goes out when f is closed on return, so the reset comes before
    // the caller reads its starting value.
    QFile f("/proc/self/clear_refs");
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

} // namespace

// The sleep picture window on the offscreen screen and the simulated device.
class tst_ScreenSaverWidget : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs initTestCase() once, but init() and cleanup() around each data row, so rows may
    // reuse a file name.
    void initTestCase();
    void init();
    void cleanup();

    void coversTheScreenOnTopAndDeletesItselfOnClose();
    void pictureIsTurnedAndStretched_data();
    void pictureIsTurnedAndStretched();
    void turnedPictureKeepsItsDetail();
    void pictureThatDoesNotLoadLeavesWindowEmpty_data();
    void pictureThatDoesNotLoadLeavesWindowEmpty();
    void hugePictureStaysWithinMemory_data();
    void hugePictureStaysWithinMemory();

private:
    QImage grabbed(ScreenSaverWidget* w);
    QImage emptyWindow();
    // The lines logged since init() marked the log, which lets tests compare the complete list and
    // notice an unexpected extra line.
    QStringList newMessages() const { return device->logMessages().mid(logMark); }

    std::unique_ptr<SimulatedDevice> device;
    int logMark = 0;
};

void tst_ScreenSaverWidget::initTestCase()
{
    device.reset(new SimulatedDevice);
    QVERIFY(device->isValid());
    device->exportEnvironment();
    // The log is reopened once the device's environment is exported, because the tests read its
    // lines back through device->logMessages().
    g_pLog->reopen();
}

void tst_ScreenSaverWidget::init()
{
    const QDir sleep(device->sleepPath());
    for (const QString& name : sleep.entryList(QDir::Files | QDir::Hidden))
        QVERIFY(QFile::remove(sleep.filePath(name)));
    device->setRotation(0);
    // Marked as the last step, so that nothing logged before the test body starts is counted as
    // the test's own.
    logMark = device->logMessages().size();
}

void tst_ScreenSaverWidget::cleanup()
{
    // Tests leave their window open, and a failed check returns early, so windows are removed
    // here. For other top-level widgets the cast gives null and the delete does nothing. The list
    // is a copy, so deleting does not disturb the loop.
    for (QWidget* w : QApplication::topLevelWidgets())
        delete qobject_cast<ScreenSaverWidget*>(w);
}

QImage tst_ScreenSaverWidget::grabbed(ScreenSaverWidget* w)
{
    // One fixed pixel format makes grabs of different windows comparable with == and by exact
    // colour.
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage tst_ScreenSaverWidget::emptyWindow()
{
    // Serves as the reference for "nothing shown". A window without a name logs nothing, so making
    // one inside a test does not add to newMessages().
    ScreenSaverWidget* w = new ScreenSaverWidget(nullptr, QString());
    const QImage image = grabbed(w);
    delete w;
    return image;
}

void tst_ScreenSaverWidget::coversTheScreenOnTopAndDeletesItselfOnClose()
{
    // QPointer becomes null when the window is destroyed, which is how the end of the test sees
    // the deletion without touching a dangling pointer.
    QPointer<ScreenSaverWidget> w = new ScreenSaverWidget(nullptr, QString());
    QVERIFY(w->isVisible());
    QVERIFY(w->isWindow());
    QVERIFY(w->isFullScreen());
    QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
    // The full-screen size may arrive with later events, so this keeps the event loop running
    // until the geometry matches or the wait times out.
    QTRY_COMPARE(w->geometry(), QGuiApplication::primaryScreen()->geometry());
    // No name: nothing to load and nothing to say.
    QCOMPARE(newMessages(), QStringList());

    w->close();
    // Waits with the event loop running, so the deletion may be deferred rather than happen inside
    // close().
    QTRY_VERIFY(w.isNull());
}

void tst_ScreenSaverWidget::pictureIsTurnedAndStretched_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("orientation");
    // Quadrant colours on screen: top left, top right, bottom left, bottom right.
    QTest::addColumn<QList<QRgb>>("expected");

    // Orientation n turns the picture clockwise by n quarters. For one quarter the bottom left
    // (blue) moves to the top left and the top left (red) to the top right, giving blue, red,
    // yellow, green.
    const QList<QRgb> upright { kRed, kGreen, kBlue, kYellow };
    const QList<QRgb> quarter { kBlue, kRed, kYellow, kGreen };
    const QList<QRgb> half { kYellow, kBlue, kGreen, kRed };
    const QList<QRgb> threeQuarters { kGreen, kYellow, kRed, kBlue };

    QTest::newRow("portrait, upright") << QSize(600, 800) << QByteArray("png") << 0 << upright;
    QTest::newRow("portrait, quarter turn") << QSize(600, 800) << QByteArray("png") << 1 << quarter;
    QTest::newRow("portrait, half turn") << QSize(600, 800) << QByteArray("png") << 2 << half;
    QTest::newRow("portrait, three quarters") << QSize(600, 800) << QByteArray("png") << 3 << threeQuarters;
    QTest::newRow("smaller than the screen") << QSize(30, 40) << QByteArray("png") << 1 << quarter;
    QTest::newRow("larger than the screen") << QSize(2400, 1800) << QByteArray("png") << 0 << upright;
    // Ten times as wide as high, yet expected to fill the window: the picture is stretched without
    // keeping its proportions.
    QTest::newRow("other aspect ratio") << QSize(1000, 100) << QByteArray("png") << 3 << threeQuarters;
    QTest::newRow("jpeg, larger, turned") << QSize(1600, 2000) << QByteArray("jpg") << 1 << quarter;
}

void tst_ScreenSaverWidget::pictureIsTurnedAndStretched()
{
    QFETCH(QSize, size);
    QFETCH(QByteArray, format);
    QFETCH(int, orientation);
    QFETCH(QList<QRgb>, expected);

    const QString name = "picture." + QString::fromLatin1(format);
    QVERIFY(quadrantPicture(size).save(device->sleepPath() + "/" + name, format.constData(), 95));
    device->setRotation(orientation);

    ScreenSaverWidget* w = new ScreenSaverWidget(nullptr, name);
    QTRY_COMPARE(w->size(), QGuiApplication::primaryScreen()->geometry().size());
    const QImage shown = grabbed(w);
    QCOMPARE(shown.size(), w->size());

    // PNG is lossless and must match exactly. JPEG shifts colours a little, even in flat areas
    // near the quadrant borders.
    const int tolerance = format == "jpg" ? 40 : 0;
    const int W = shown.width(), H = shown.height();
    // Quadrant q has the same index here, in the corners and in the expected list. For a window
    // 800 wide the centres lie at x = 200 and x = 600, well away from the seams.
    const QPoint centres[] = { { W / 4, H / 4 }, { 3 * W / 4, H / 4 }, { W / 4, 3 * H / 4 }, { 3 * W / 4, 3 * H / 4 } };
    // The corners show that the picture reaches every edge of the window.
    const QPoint corners[] = { { 0, 0 }, { W - 1, 0 }, { 0, H - 1 }, { W - 1, H - 1 } };
    for (int q = 0; q < 4; ++q) {
        for (const QPoint& at : { centres[q], corners[q] }) {
            const QRgb seen = shown.pixel(at);
            QVERIFY2(near(seen, expected.at(q), tolerance),
                     qPrintable(QString("quadrant %1 at (%2, %3): %4, expected %5").arg(q).arg(at.x()).arg(at.y())
                                    .arg(rgbName(seen), rgbName(expected.at(q)))));
        }
    }
    // Comparing the whole list also shows that no failure line followed the name.
    QCOMPARE(newMessages(), QStringList() << "Screensaver image: " + name);
}

void tst_ScreenSaverWidget::turnedPictureKeepsItsDetail()
{
    // A portrait picture of the screen's size turned: it must be decoded at
    // its own size, not squeezed to the screen's shape before the turn.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // With the sides swapped, a quarter turn fits the screen pixel for pixel. Each one-pixel row
    // then becomes one column, and any scaling on the way would blend black and white into grey.
    QImage stripes(screen.transposed(), QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y)
        std::fill_n(reinterpret_cast<QRgb*>(stripes.scanLine(y)), stripes.width(),
                    y % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    QVERIFY(stripes.save(device->sleepPath() + "/stripes.png"));
    device->setRotation(1);

    ScreenSaverWidget* w = new ScreenSaverWidget(nullptr, "stripes.png");
    QTRY_COMPARE(w->size(), screen);
    const QImage shown = grabbed(w);
    // Row y of the picture is column width - 1 - y on screen.
    for (int x = 0; x < shown.width(); x += 37) {
        // A clockwise turn puts row 0 at the right edge. On a screen 800 wide, column 0 shows row
        // 799 (odd, black) and column 37 shows row 762 (even, white). The odd step of 37 makes the
        // probes alternate between both colours.
        const QRgb expected = (shown.width() - 1 - x) % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        QCOMPARE(rgbName(shown.pixel(x, shown.height() / 2)), rgbName(expected));
    }
}

void tst_ScreenSaverWidget::pictureThatDoesNotLoadLeavesWindowEmpty_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");   // empty: no file at all
    QTest::addColumn<int>("orientation");

    QByteArray png;
    {
        // Encoded in memory so that the "cut short" row can store just the first half of a valid
        // PNG.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        quadrantPicture(QSize(60, 80)).save(&buffer, "PNG");
    }
    QTest::addColumn<QString>("why");          // the line after the name, if any
    const QString missing = "Cannot read " + device->sleepPath() + "/missing.png: No such file or directory";
    QTest::newRow("missing") << "missing.png" << QByteArray() << 0 << missing;
    QTest::newRow("missing, turned") << "missing.png" << QByteArray() << 1 << missing;
    // Put there after the folder was listed: the open must not wait for a writer.
    QTest::newRow("a named pipe") << "pipe.png" << QByteArray("<fifo>") << 0
                                  << "Cannot read " + device->sleepPath() + "/pipe.png: not a regular file";
    QTest::newRow("not a picture") << "notes.png" << QByteArray("just some text\n") << 3
                                   << "Screensaver image notes.png unreadable: ";
    QTest::newRow("cut short") << "short.png" << png.left(png.size() / 2) << 1
                               << "Screensaver image short.png unreadable: ";
}

void tst_ScreenSaverWidget::pictureThatDoesNotLoadLeavesWindowEmpty()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, orientation);
    QFETCH(QString, why);

    // "<fifo>" is a marker in the data, not file content: it asks for a named pipe under that
    // name.
    if (content == "<fifo>") {
        // mkfifo fails if the name exists, and init() would not clear an old pipe, since
        // QDir::Files without QDir::System does not list pipes.
        QFile::remove(device->sleepPath() + "/" + name);
        QCOMPARE(::mkfifo(QFile::encodeName(device->sleepPath() + "/" + name).constData(), 0600), 0);
    } else if (!content.isEmpty()) {
        QFile f(device->sleepPath() + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    device->setRotation(orientation);
    // Taken after the rotation is set, so both grabs are made under the same orientation.
    const QImage empty = emptyWindow();

    ScreenSaverWidget* w = new ScreenSaverWidget(nullptr, name);
    QVERIFY(w->isVisible());
    QVERIFY(grabbed(w) == empty);
    // The name, then why it is not shown (what the decoder says follows a
    // line that ends in ": ").
    const QStringList messages = newMessages();
    QCOMPARE(messages.value(0), "Screensaver image: " + name);
    // value() gives an empty string for a missing line, so the checks on the second message cannot
    // run past the end of a shorter list.
    QCOMPARE(messages.size(), why.isEmpty() ? 1 : 2);
    if (why.endsWith(": "))
        QVERIFY2(messages.value(1).startsWith(why) && messages.value(1).size() > why.size(),
                 qPrintable(messages.value(1)));
    else if (!why.isEmpty())
        QCOMPARE(messages.value(1), why);
}

void tst_ScreenSaverWidget::hugePictureStaysWithinMemory_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QString>("refusal");   // empty: shown
    QTest::addColumn<int>("peakMiB");       // bound on the growth of the peak while decoding

    // Rows whose decoder may need the whole picture are allowed this much plus 16 MiB. The refusal
    // texts are built from the same number, so they follow the constant.
    const int whole = int(ScreenSaverWidget::kMaxDecodeBytes / (1024 * 1024));
    // 64000000 pixels, just under the limit of 67108864. At 4 bytes each they would fill about 244
    // MiB, so a peak below 48 MiB means the full-size picture is never held.
    QTest::newRow("png, read row by row") << "big.png" << QSize(8000, 8000) << QByteArray("png") << QString() << 48;
    // 400000000 pixels, refused by the pixel count alone. The small bound on the peak shows that
    // the refusal comes before any large allocation.
    QTest::newRow("png, beyond any bound")
        << "huge.png" << QSize(20000, 20000) << QByteArray("png")
        << "Screensaver image huge.png refused: 20000 x 20000 is more than 67108864 pixels" << 48;
    QTest::newRow("interlaced png, 12 megapixels") << "inter.png" << QSize(4000, 3000) << QByteArray("interlaced")
                                                   << QString() << whole + 16;
    QTest::newRow("interlaced png, too large")
        << "inter.png" << QSize(8000, 6000) << QByteArray("interlaced")
        << QString("Screensaver image inter.png refused: 8000 x 6000 takes 184 MiB to decode, more than %1 MiB")
               .arg(whole) << 48;
    QTest::newRow("sequential jpeg") << "photo.jpg" << QSize(3600, 3000) << QByteArray("jpeg") << QString() << 48;
    QTest::newRow("progressive jpeg, 12 megapixels") << "photo.jpg" << QSize(4000, 3000)
                                                     << QByteArray("progressive") << QString() << whole + 16;
    QTest::newRow("progressive jpeg, too large")
        << "photo.jpg" << QSize(5000, 4000) << QByteArray("progressive")
        << QString("Screensaver image photo.jpg refused: 5000 x 4000 takes 191 MiB to decode, more than %1 MiB")
               .arg(whole) << 48;
}

// Pictures of every kind are shown up to 12 megapixels, whatever their
// decoder needs; above the bounds they are refused before decoding, with a
// line giving the size and the bound.
void tst_ScreenSaverWidget::hugePictureStaysWithinMemory()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(QByteArray, kind);
    QFETCH(QString, refusal);
    QFETCH(int, peakMiB);

    const QString path = device->sleepPath() + "/" + name;
    const unsigned char grey = 0x80;
    // JPEG rows use the four colours and PNG rows a plain grey, which decides the pixel checks
    // further down.
    const bool quadrants = kind == "jpeg" || kind == "progressive";
    if (!quadrants) {
        QVERIFY(writeLargeGreyPng(path, size, grey, kind == "interlaced"));
    } else {
        QImageWriter writer(path, "jpeg");
        writer.setProgressiveScanWrite(kind == "progressive");
        writer.setQuality(95);
        QVERIFY(writer.write(quadrantPicture(size)));
    }
    const QImage empty = emptyWindow();

    // Must come after the test file is written and the reference window grabbed: a 5000 x 4000
    // source picture alone takes about 76 MiB here and would hide the growth being measured.
    if (!resetPeakResident())
        QSKIP("the peak resident size cannot be reset here");
    const qint64 before = statusKiB("VmRSS:");
    ScreenSaverWidget* w = new ScreenSaverWidget(nullptr, name);
    // Read straight after the constructor, before grabbing the window adds memory of its own. Both
    // figures are in KiB, hence the factor 1024 on the bound.
    const qint64 peakGrowth = statusKiB("VmHWM:") - before;
    QVERIFY2(peakGrowth < peakMiB * 1024, qPrintable(QString("peak grew by %1 KiB").arg(peakGrowth)));

    const QImage seen = grabbed(w);
    QStringList expected { "Screensaver image: " + name };
    if (refusal.isEmpty() && quadrants) {
        // Samples the middle of each quadrant, in the order of the colours below. The rotation is
        // still 0 from init(), so the picture is expected upright.
        const int x = seen.width() / 4, y = seen.height() / 4;
        const QList<QRgb> corners { seen.pixel(x, y), seen.pixel(3 * x, y), seen.pixel(x, 3 * y),
                                    seen.pixel(3 * x, 3 * y) };
        const QList<QRgb> colours { kRed, kGreen, kBlue, kYellow };
        for (int i = 0; i < 4; ++i)
            QVERIFY2(near(corners.at(i), colours.at(i), 24), qPrintable(rgbName(corners.at(i))));
    } else if (refusal.isEmpty()) {
        const QRgb centre = seen.pixel(seen.width() / 2, seen.height() / 2);
        QVERIFY2(near(centre, qRgb(grey, grey, grey), 4), qPrintable(rgbName(centre)));
        // The corner pixel shows that the reduced picture still reaches the edge of the window.
        QVERIFY(near(seen.pixel(0, 0), qRgb(grey, grey, grey), 4));
    } else {
        // A refused picture must leave the window like one without a name and add exactly one line
        // after the name.
        QVERIFY(seen == empty);
        expected << refusal;
    }
    QCOMPARE(newMessages(), expected);
}

QTEST_MAIN(tst_ScreenSaverWidget)
#include "tst_screensaverwidget.moc"
