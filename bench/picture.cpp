// Writes a sleep picture of a given size: a gradient with fine detail, so
// that it compresses and decodes like a photograph rather than a flat fill.
//   bench_picture FILE WIDTH HEIGHT
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FILE WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const int width = QByteArray(argv[2]).toInt();
    const int height = QByteArray(argv[3]).toInt();
    if (width <= 0 || height <= 0)
        return 2;
    QImage image(width, height, QImage::Format_RGB32);
    quint32 noise = 2463534242u;
    for (int y = 0; y < height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const int base = (x * 255 / width + y * 255 / height) / 2;
            const int grey = qBound(0, base + int(noise % 33) - 16, 255);
            line[x] = qRgb(grey, qBound(0, grey + int(noise >> 27) - 16, 255), 255 - grey);
        }
    }
    return image.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
