#include "ScreenSaverWidget.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>
#include <QTransform>
#include <QWindow>

#include "DisplayWarden.h"
#include "Log.h"
#include "LoggedOpen.h"
#include "Platform.h"

namespace {

// Signature, then the IHDR chunk (length, type, width, height, bit depth,
// colour type, compression, filter, interlace method).
bool isNonInterlacedPng(QFile& file)
{
    const QByteArray head = file.read(29);
    return head.size() == 29 && head.startsWith("\x89PNG\r\n\x1a\n") && head.mid(12, 4) == "IHDR"
        && head.at(28) == 0;
}

// Walks the marker segments up to the first frame header. Only sequential
// Huffman frames (SOF0, SOF1) decode band by band; a progressive frame keeps
// coefficients for the whole picture whatever the output size.
bool isSequentialJpeg(QFile& file)
{
    char c;
    if (file.read(2) != "\xFF\xD8")
        return false;
    for (int segment = 0; segment < 1024; ++segment) {
        if (!file.getChar(&c) || uchar(c) != 0xFF)
            return false;
        do {
            if (!file.getChar(&c))
                return false;
        } while (uchar(c) == 0xFF);
        const uchar marker = uchar(c);
        if (marker == 0xC0 || marker == 0xC1)
            return true;
        const bool otherFrame = marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
            && marker != 0xCC;
        if (otherFrame || marker == 0xD9 || marker == 0xDA)
            return false;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;                               // no length follows
        const QByteArray length = file.read(2);
        if (length.size() != 2)
            return false;
        const int bytes = (uchar(length.at(0)) << 8 | uchar(length.at(1))) - 2;
        if (bytes < 0 || !file.seek(file.pos() + bytes) || file.atEnd())
            return false;
    }
    return false;
}

// Whether asking the decoder for a smaller picture keeps only a few rows in
// memory. Every other decoder builds the picture at full size first.
bool decodesRowByRow(QFile& file, const QByteArray& format)
{
    bool rowByRow = false;
    if (format == "png")
        rowByRow = isNonInterlacedPng(file);
    else if (format == "jpeg")
        rowByRow = isSequentialJpeg(file);
    file.seek(0);
    return rowByRow;
}

const qint64 MiB = 1024 * 1024;

QSize screenSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

} // namespace

ScreenSaverWidget::ScreenSaverWidget(QWidget* parent, const QString& fileName)
    : QWidget(parent)
{
    if (!fileName.isEmpty()) {
        const QString path = Platform::get()->getRootPath() + QDir::separator() + "sleep"
            + QDir::separator() + fileName;
        const QByteArray name = QFile::encodeName(fileName);
        g_pLog->write(2, Log::Info, "Screensaver image: %s", name.constData());
        image = loadTurned(path, name);
    }
    setAttribute(Qt::WA_DeleteOnClose, true);
    // The program ends when the launcher window closes ("exit" may come while
    // the device sleeps); the picture must not count as a last open window.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    stayAboveModalDialog();
    DisplayWarden::instanse()->flashNextUpdate();
    showFullScreen();
}

void ScreenSaverWidget::stayAboveModalDialog()
{
    // A window manager keeps an open modal dialog above every other window
    // of the program, one that asks to stay on top included, unless that
    // window belongs to the dialog. The dialog stays a separate window: it
    // may close while the picture is shown.
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->windowHandle())
        return;
    winId();
    windowHandle()->setTransientParent(modal->windowHandle());
}

ScreenSaverWidget::~ScreenSaverWidget()
{
}

qint64 ScreenSaverWidget::decodeBytes(const QSize& size, QImage::Format format, bool progressiveJpeg)
{
    const int bits = format == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(format).bitsPerPixel();
    // A progressive frame keeps two bytes per coefficient of every colour
    // component for the whole picture.
    const qint64 decoderBytesPerPixel = progressiveJpeg ? 6 : 0;
    return qint64(size.width()) * size.height() * ((qMax(bits, 8) + 7) / 8 + decoderBytesPerPixel);
}

QImage ScreenSaverWidget::loadTurned(const QString& path, const QByteArray& name)
{
    // The orientation is needed first: the picture is decoded at the size it
    // must have once turned.
    const int orientation = Platform::get()->getOrientation();

    // A named pipe in the folder would block the open until a writer came.
    QFile file(path);
    if (!LoggedOpen::forReading(file, SafeFile::RegularFile, true))
        return QImage();
    const QByteArray format = QImageReader::imageFormat(&file);
    const bool rowByRow = decodesRowByRow(file, format);
    QImageReader reader(&file, format);
    const QSize size = reader.size();
    if (!size.isValid()) {
        g_pLog->write(2, Log::Info, "Screensaver image %s unreadable: %s", name.constData(),
                      reader.errorString().toLocal8Bit().constData());
        return QImage();
    }

    QSize target = screenSize();
    if (orientation % 2 != 0)
        target.transpose();
    const qint64 pixels = qint64(size.width()) * size.height();
    const qint64 bytes = rowByRow ? decodeBytes(target.isEmpty() ? size : target, reader.imageFormat(), false)
                                  : decodeBytes(size, reader.imageFormat(), format == "jpeg");
    if (bytes > kMaxDecodeBytes) {
        g_pLog->write(2, Log::Info, "Screensaver image %s refused: %d x %d takes %lld MiB to decode, more than %lld MiB",
                      name.constData(), size.width(), size.height(), (bytes + MiB - 1) / MiB,
                      kMaxDecodeBytes / MiB);
        return QImage();
    }
    if (pixels > kMaxScaledDecodePixels) {
        g_pLog->write(2, Log::Info, "Screensaver image %s refused: %d x %d is more than %lld pixels",
                      name.constData(), size.width(), size.height(), kMaxScaledDecodePixels);
        return QImage();
    }

    if (!target.isEmpty() && target != size)
        reader.setScaledSize(target);
    QImage loaded = reader.read();
    if (loaded.isNull()) {
        g_pLog->write(2, Log::Info, "Screensaver image %s unreadable: %s", name.constData(),
                      reader.errorString().toLocal8Bit().constData());
        return QImage();
    }
    if (orientation != 0) {
        QTransform turn;
        turn.rotate(orientation * 90.0);
        loaded = loaded.transformed(turn, Qt::FastTransformation);
    }
    return loaded;
}

void ScreenSaverWidget::paintEvent(QPaintEvent*)
{
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(rect(), image, image.rect());
}
