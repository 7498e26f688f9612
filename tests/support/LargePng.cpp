#include "LargePng.h"

#include <QByteArray>
#include <QFile>

#include <memory>

#include <zlib.h>

namespace {

void appendBigEndian(QByteArray& out, quint32 v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

QByteArray chunk(const char* type, const QByteArray& data)
{
    QByteArray out;
    appendBigEndian(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type) + data;
    out.append(typed);
    const uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(typed.constData()),
                              uInt(typed.size()));
    appendBigEndian(out, quint32(crc));
    return out;
}

// The pixel rows go through zlib as they are made; whatever it has
// compressed is written as IDAT chunks of up to 1 MiB. Run-length matching
// is all these pictures need and keeps a gigabyte of rows quick.
class IdatWriter
{
public:
    explicit IdatWriter(QFile& file) : file_(file)
    {
        ok_ = deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE) == Z_OK;
    }
    ~IdatWriter() { deflateEnd(&stream_); }

    void add(const QByteArray& bytes) { deflate(bytes, Z_NO_FLUSH); }
    bool finish()
    {
        deflate(QByteArray(), Z_FINISH);
        return ok_;
    }

private:
    void deflate(const QByteArray& bytes, int flush)
    {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
        stream_.avail_in = uInt(bytes.size());
        // zlib's own loop: output space left over means all input is taken
        // (and, when finishing, the stream has ended).
        do {
            stream_.next_out = reinterpret_cast<Bytef*>(out_);
            stream_.avail_out = sizeof(out_);
            ok_ = ok_ && ::deflate(&stream_, flush) != Z_STREAM_ERROR;
            const int made = int(sizeof(out_) - stream_.avail_out);
            if (ok_ && made > 0) {
                const QByteArray idat = chunk("IDAT", QByteArray(out_, made));
                ok_ = file_.write(idat) == idat.size();
            }
        } while (ok_ && stream_.avail_out == 0);
    }

    QFile& file_;
    z_stream stream_ {};
    char out_[1 << 20];
    bool ok_ = false;
};

} // namespace

bool writeLargeGreyPng(const QString& path, const QSize& size, unsigned char grey, bool interlaced)
{
    if (size.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray header("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    appendBigEndian(ihdr, quint32(size.width()));
    appendBigEndian(ihdr, quint32(size.height()));
    ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(interlaced ? 1 : 0));
    header.append(chunk("IHDR", ihdr));
    if (file.write(header) != header.size())
        return false;

    // Without interlacing the picture is one pass. In each pass the first
    // row carries the grey level and every later row repeats the one above
    // it (filter "Up"), which leaves nothing but zeros to compress.
    struct Pass { int x0, y0, dx, dy; };
    static const Pass adam7[] = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 },
                                  { 0, 2, 2, 4 }, { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
    static const Pass whole[] = { { 0, 0, 1, 1 } };
    const Pass* passes = interlaced ? adam7 : whole;
    const int passCount = interlaced ? 7 : 1;
    std::unique_ptr<IdatWriter> idat(new IdatWriter(file));
    for (int p = 0; p < passCount; ++p) {
        const qint64 width = (size.width() - passes[p].x0 + passes[p].dx - 1) / passes[p].dx;
        const qint64 height = (size.height() - passes[p].y0 + passes[p].dy - 1) / passes[p].dy;
        if (width <= 0 || height <= 0)
            continue;
        QByteArray row(int(width * 3 + 1), char(grey));
        row[0] = 0;
        idat->add(row);
        row.fill(0);
        row[0] = 2;
        for (qint64 y = 1; y < height; ++y)
            idat->add(row);
    }
    if (!idat->finish())
        return false;
    const QByteArray end = chunk("IEND", QByteArray());
    return file.write(end) == end.size();
}
