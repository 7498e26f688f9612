// What one writer sends on the command pipe, read and looked up by the same
// functions the pipe reader thread runs for each opening: the first line is
// read from a real pipe, decoded, and looked up in the command table.
#include "PipeThread.h"

#include <QString>
#include <QTextStream>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A pipe holds 64 KiB without a reader; the reader never takes more
    // than one line's worth anyway.
    if (size > 60000)
        return 0;
    // Never signalled, as in the launcher until it stops the reader.
    static const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        abort();
    if (size > 0 && ::write(fds[1], data, size) != ssize_t(size))
        abort();
    ::close(fds[1]);

    bool stopped = true;
    const QByteArray bytes = PipeThread::readFirstLine(fds[0], wakeFd, &stopped);
    ::close(fds[0]);
    if (stopped)
        abort();

    // A prefix of what was sent, ending at the first line feed or the cap.
    const char* raw = reinterpret_cast<const char*>(data);
    const size_t window = qMin(size, size_t(PipeThread::MaxLineBytes));
    const void* lineFeed = window ? memchr(raw, '\n', window) : nullptr;
    const size_t expected = lineFeed ? size_t(static_cast<const char*>(lineFeed) - raw) + 1 : window;
    if (size_t(bytes.size()) != expected || (expected && memcmp(bytes.constData(), raw, expected) != 0))
        abort();

    // When the whole first line was taken, it reads as it would straight
    // from the writer's bytes. Not so after a UTF-16 or UTF-32 byte order
    // mark: the stream then decodes code units, of which a 0x0A byte may be
    // just one half, while the reader cuts at the byte. Such a writer is
    // outside the protocol (one line of text in the locale's encoding).
    const QString line = PipeThread::firstLine(bytes);
    const QByteArray head(raw, int(qMin(size, size_t(4))));
    const bool wideText = head.startsWith("\xff\xfe") || head.startsWith("\xfe\xff")
                          || head.startsWith(QByteArray("\0\0\xfe\xff", 4));
    if (!wideText && (lineFeed || size <= size_t(PipeThread::MaxLineBytes))) {
        QTextStream writer(QByteArray(raw, int(size)));
        if (line != writer.readLine())
            abort();
    }
    // The longest command word is "suspend".
    if (PipeThread::commandFor(line) != PipeThread::NoCommand && line.size() > 7)
        abort();
    return 0;
}
