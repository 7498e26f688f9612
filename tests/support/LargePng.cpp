#include "LargePng.h"

#include <QByteArray>
#include <QFile>

namespace {

quint32 crc32Table(int n)
{
    quint32 c = quint32(n);
    for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    return c;
}

quint32 crc32(quint32 crc, const QByteArray& bytes)
{
    static quint32 table[256];
    static bool ready = false;
    if (!ready) {
        for (int n = 0; n < 256; ++n)
            table[n] = crc32Table(n);
        ready = true;
    }
    crc = ~crc;
    for (char b : bytes)
        crc = table[(crc ^ quint8(b)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void appendBigEndian(QByteArray& out, quint32 v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

// One fixed-Huffman deflate block inside a zlib stream, fed with runs of
// equal bytes; every run after its first byte is a chain of matches at
// distance 1. Whole bytes are handed out as IDAT chunks as they fill up.
class RunDeflater
{
public:
    explicit RunDeflater(QFile& file) : file_(file)
    {
        out_.append(char(0x78)).append(char(0x01));   // zlib header, 32 KiB window
        writeBits(1, 1);                              // last block
        writeBits(1, 2);                              // fixed Huffman codes
    }

    void run(quint8 byte, qint64 count)
    {
        if (count <= 0)
            return;
        addToChecksum(byte, count);
        literal(byte);
        qint64 left = count - 1;
        while (left >= 258) {
            match(258);
            left -= 258;
        }
        if (left >= 3) {
            match(int(left));
        } else {
            while (left-- > 0)
                literal(byte);
        }
    }

    bool finish()
    {
        writeCode(0, 7);                              // end of block (256)
        if (bitCount_ > 0) {
            out_.append(char(bitBuffer_));
            bitBuffer_ = 0;
            bitCount_ = 0;
        }
        appendBigEndian(out_, (s2_ << 16) | s1_);
        flushChunk();
        return ok_;
    }

private:
    void literal(quint8 value)
    {
        if (value < 144)
            writeCode(0x30u + value, 8);
        else
            writeCode(0x190u + (value - 144u), 9);
    }

    void match(int length)
    {
        static const int base[] = { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                                    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258 };
        static const int extra[] = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                     3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
        int i = 28;
        while (base[i] > length)
            --i;
        const quint32 code = 257u + quint32(i);
        if (code < 280)
            writeCode(code - 256u, 7);
        else
            writeCode(0xC0u + (code - 280u), 8);
        writeBits(quint32(length - base[i]), extra[i]);
        writeCode(0, 5);                              // distance 1
    }

    // Huffman codes go out most significant bit first.
    void writeCode(quint32 code, int length)
    {
        quint32 reversed = 0;
        for (int i = 0; i < length; ++i)
            reversed |= ((code >> i) & 1u) << (length - 1 - i);
        writeBits(reversed, length);
    }

    void writeBits(quint32 value, int count)
    {
        bitBuffer_ |= quint64(value) << bitCount_;
        bitCount_ += count;
        while (bitCount_ >= 8) {
            out_.append(char(bitBuffer_ & 0xFF));
            bitBuffer_ >>= 8;
            bitCount_ -= 8;
        }
        if (out_.size() >= (1 << 20))
            flushChunk();
    }

    void addToChecksum(quint8 byte, qint64 count)
    {
        const quint64 mod = 65521;
        const quint64 c = quint64(count);
        s2_ = quint32((s2_ + (c % mod) * s1_ + (quint64(byte) * ((c * (c + 1) / 2) % mod)) % mod) % mod);
        s1_ = quint32((s1_ + (quint64(byte) * c) % mod) % mod);
    }

    void flushChunk()
    {
        if (out_.isEmpty())
            return;
        QByteArray chunk;
        appendBigEndian(chunk, quint32(out_.size()));
        QByteArray typed = "IDAT" + out_;
        chunk.append(typed);
        appendBigEndian(chunk, crc32(0, typed));
        ok_ = ok_ && file_.write(chunk) == chunk.size();
        out_.clear();
    }

    QFile& file_;
    QByteArray out_;
    quint64 bitBuffer_ = 0;
    int bitCount_ = 0;
    quint32 s1_ = 1;
    quint32 s2_ = 0;
    bool ok_ = true;
};

QByteArray chunk(const char* type, const QByteArray& data)
{
    QByteArray out;
    appendBigEndian(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type) + data;
    out.append(typed);
    appendBigEndian(out, crc32(0, typed));
    return out;
}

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
    RunDeflater deflater(file);
    for (int p = 0; p < passCount; ++p) {
        const qint64 width = (size.width() - passes[p].x0 + passes[p].dx - 1) / passes[p].dx;
        const qint64 height = (size.height() - passes[p].y0 + passes[p].dy - 1) / passes[p].dy;
        if (width <= 0 || height <= 0)
            continue;
        deflater.run(0, 1);
        deflater.run(grey, width * 3);
        for (qint64 y = 1; y < height; ++y) {
            deflater.run(2, 1);
            deflater.run(0, width * 3);
        }
    }
    if (!deflater.finish())
        return false;
    const QByteArray end = chunk("IEND", QByteArray());
    return file.write(end) == end.size();
}
