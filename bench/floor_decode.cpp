// Decodes one picture at the screen's size, as a sleep picture would need to
// be at the least, and prints how long the decode took in nanoseconds.
//   bench_floor_decode FILE [TIMES]
// One untimed decode comes first so that the image plugin is loaded and the
// file is in the page cache, as it is for every sleep after the first.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QScreen>

#include <cstdio>

static qint64 decodeOnce(const QString& file, const QSize& size, bool* ok)
{
    QElapsedTimer timer;
    timer.start();
    QImageReader reader(file);
    reader.setScaledSize(size);
    const QImage image = reader.read();
    const qint64 elapsed = timer.nsecsElapsed();
    *ok = !image.isNull() && image.size() == size;
    return elapsed;
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [TIMES]\n", argv[0]);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const int times = argc > 2 ? QByteArray(argv[2]).toInt() : 1;
    const QSize size = QGuiApplication::primaryScreen()->size();
    bool ok = false;
    decodeOnce(file, size, &ok);
    if (!ok) {
        std::fprintf(stderr, "cannot decode %s at %dx%d\n", argv[1], size.width(), size.height());
        return 1;
    }
    for (int i = 0; i < times; ++i)
        std::printf("%lld\n", static_cast<long long>(decodeOnce(file, size, &ok)));
    return 0;
}
