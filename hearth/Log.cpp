#include "Log.h"

#include "SafeFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// Constant-initialised, trivially destructible: usable by any static
// constructor or destructor, before and after the Qt application exists.
static Log theLog;
Log* g_pLog = &theLog;

namespace {

const char CutMarker[] = " [... %d more bytes cut]";

// One formatted line: in the stack buffer when it fits, else on the heap
// (bounded by Log::MaxMessage).
struct LineBuffer
{
    char stack[4096];
    std::unique_ptr<char[]> heap;
    char* data = stack;
    size_t size = 0;
};

int formatPrefix(char* out, size_t room, int level)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    struct tm local;
    localtime_r(&seconds, &local);
    return snprintf(out, room, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%d] ",
                    local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                    local.tm_hour, local.tm_min, local.tm_sec,
                    int(now.tv_nsec / 1000000), level);
}

// Backs up over UTF-8 continuation bytes so a cut never splits a character.
int utf8Boundary(const char* text, int pos)
{
    int p = pos;
    while (p > 0 && pos - p < 4 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80)
        --p;
    return (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80 ? pos : p;
}

// A line must stay one line: a trailing line feed is dropped and any inside
// the message become blanks.
size_t flattenMessage(char* message, size_t length)
{
    while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r'))
        --length;
    for (size_t i = 0; i < length; ++i) {
        if (message[i] == '\n' || message[i] == '\r')
            message[i] = ' ';
    }
    return length;
}

void formatLine(LineBuffer& line, int level, const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);

    const int prefix = formatPrefix(line.stack, sizeof line.stack, level);
    const size_t room = sizeof line.stack - size_t(prefix) - 1; // keep one byte for '\n'
    int needed = vsnprintf(line.stack + prefix, room, format, args);
    if (needed < 0) {
        // Broken format or encoding: keep the prefix, drop the message.
        needed = 0;
        line.stack[prefix] = '\0';
    }

    size_t messageLength;
    if (size_t(needed) < room) {
        messageLength = size_t(needed);
    } else {
        // Format a few bytes past the cap so the cut can find a character boundary.
        const int kept = qMin(needed, Log::MaxMessage + 4);
        const size_t capacity = size_t(prefix) + size_t(kept) + sizeof CutMarker + 16;
        line.heap.reset(new char[capacity]);
        line.data = line.heap.get();
        memcpy(line.data, line.stack, size_t(prefix));
        vsnprintf(line.data + prefix, size_t(kept) + 1, format, again);
        if (needed > Log::MaxMessage) {
            const int cut = utf8Boundary(line.data + prefix, Log::MaxMessage);
            const int marker = snprintf(line.data + prefix + cut, capacity - size_t(prefix + cut) - 1,
                                        CutMarker, needed - cut);
            messageLength = size_t(cut + marker);
        } else {
            messageLength = size_t(needed);
        }
    }
    va_end(again);

    messageLength = flattenMessage(line.data + prefix, messageLength);
    line.size = size_t(prefix) + messageLength;
    line.data[line.size++] = '\n';
}

// One write(2) per line; the loop only continues after a signal or a short
// write (a pipe that is nearly full).
void writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        length -= size_t(n);
    }
}

qint64 maxSizeFromEnvironment()
{
    const char* text = getenv("HEARTH_LOG_MAX");
    if (!text || !*text)
        return Log::DefaultMaxFileSize;
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0)
        return Log::DefaultMaxFileSize;
    return qint64(value);
}

// A line of the log's own, at level 2.
void formatNotice(LineBuffer& line, const char* format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);
void formatNotice(LineBuffer& line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    formatLine(line, 2, format, args);
    va_end(args);
}

} // namespace

void Log::write(int lvl, MsgType, const char* format, ...)
{
    if (lvl < level.load(std::memory_order_relaxed) || !format)
        return;
    LineBuffer line;
    va_list args;
    va_start(args, format);
    formatLine(line, lvl, format, args);
    va_end(args);
    writeLine(line.data, line.size);
}

void Log::reopen()
{
    QMutexLocker lock(&mutex_);
    configureLocked();
}

void Log::writeLine(const char* line, size_t length)
{
    // Standard error is written under the lock as well, so lines of
    // different threads never mix even when they exceed PIPE_BUF.
    QMutexLocker lock(&mutex_);
    if (!configured_)
        configureLocked();
    if (batch_ && length <= BatchRoom) {
        if (batchSize_ + length > BatchRoom)
            flushBatchLocked();
        memcpy(batch_.get() + batchSize_, line, length);
        batchSize_ += length;
        return;
    }
    flushBatchLocked();
    writeLinesLocked(line, length);
}

// Whole lines, each ending in a line feed.
void Log::writeLinesLocked(const char* lines, size_t length)
{
    writeAll(STDERR_FILENO, lines, length);
    appendToFileLocked(lines, length);
}

// As many whole lines at a time as the file's cap leaves room for; a file
// that has no room for the next line is rotated first, and a line longer
// than the cap goes alone into a fresh file.
void Log::appendToFileLocked(const char* lines, size_t length)
{
    // Right after a rotation at least one line is written, whatever the
    // file holds by then, so that this always ends.
    bool rotated = false;
    while (length > 0 && fd_ >= 0) {
        struct stat opened;
        if (!followRotationLocked(opened) || !roomLeftLocked(length))
            return;
        const qint64 room = maxSize_ - qint64(opened.st_size);
        size_t take = 0;
        while (take < length) {
            const char* end = static_cast<const char*>(memchr(lines + take, '\n', length - take));
            const size_t next = end ? size_t(end - lines) + 1 : length;
            if (qint64(next) > room && (take > 0 || (opened.st_size > 0 && !rotated)))
                break;
            take = next;
        }
        if (take == 0) {
            rotateLocked();
            rotated = true;
            continue;
        }
        writeAll(fd_, lines, take);
        lines += take;
        length -= take;
        rotated = false;
    }
}

void Log::beginBatch()
{
    QMutexLocker lock(&mutex_);
    // Without room the lines are written one by one, as outside a batch.
    if (batchDepth_++ == 0)
        batch_.reset(new (std::nothrow) char[BatchRoom]);
}

void Log::endBatch()
{
    QMutexLocker lock(&mutex_);
    if (--batchDepth_ == 0) {
        flushBatchLocked();
        batch_.reset();
    }
}

void Log::flushBatchLocked()
{
    if (batchSize_ == 0)
        return;
    const size_t size = batchSize_;
    batchSize_ = 0;
    writeLinesLocked(batch_.get(), size);
}

void Log::configureLocked()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    configured_ = true;
    maxSize_ = maxSizeFromEnvironment();
    path_[0] = '\0';
    const char* path = getenv("HEARTH_LOG");
    if (!path || !*path)
        return;
    // Room for the ".1" of the rotated file.
    if (strlen(path) + 3 > sizeof path_) {
        if (!pathTooLong_)
            reportLocked("Log file path too long, logging to standard error only");
        pathTooLong_ = true;
        return;
    }
    strcpy(path_, path);
    openLocked();
}

void Log::openLocked()
{
    // A console, /dev/null or a pipe with its reader will do; a pipe without
    // one would block the open (and every thread that logs after it) until
    // some reader came.
    int error = 0;
    fd_ = SafeFile::open(path_, O_WRONLY | O_APPEND | O_CREAT, SafeFile::RegularFileOrStream, &error);
    if (fd_ < 0) {
        reportLocked("Cannot open log file %s: %s; logging to standard error only",
                     path_, SafeFile::reason(error));
        path_[0] = '\0';
    }
}

// Another process sharing the file may have rotated it; follow to the new
// file instead of filling the old one. Leaves the open file's status in
// opened (its size decides the next rotation), so a line costs one fstat().
bool Log::followRotationLocked(struct stat& opened)
{
    struct stat onDisk;
    if (stat(path_, &onDisk) == 0 && fstat(fd_, &opened) == 0
            && onDisk.st_ino == opened.st_ino && onDisk.st_dev == opened.st_dev)
        return true;
    ::close(fd_);
    openLocked();
    return fd_ >= 0 && fstat(fd_, &opened) == 0;
}

// The file system the log shares with the settings store keeps
// FileSystemReserve bytes free: past that the file takes no more lines, with
// one line saying so, until twice as much is free again.
bool Log::roomLeftLocked(size_t length)
{
    struct statvfs fs;
    if (fstatvfs(fd_, &fs) != 0 || fs.f_frsize == 0)
        return true;
    const qint64 free = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    // Once stopped, the file goes on only with twice the reserve free: lines
    // of every length then do not stop and start it by turns.
    const bool room = free >= (full_ ? 2 : 1) * FileSystemReserve + qint64(length);
    if (room == !full_)
        return room;
    full_ = !room;
    LineBuffer notice;
    if (full_)
        formatNotice(notice, "Log file %s stops here: less than %lld KiB left on its file system",
                     path_, FileSystemReserve / 1024);
    else
        formatNotice(notice, "Log file %s goes on: its file system has room again", path_);
    writeAll(STDERR_FILENO, notice.data, notice.size);
    writeAll(fd_, notice.data, notice.size);
    return room;
}

void Log::rotateLocked()
{
    // configureLocked() left room for the suffix.
    char rotated[sizeof path_];
    const size_t length = strlen(path_);
    memcpy(rotated, path_, length);
    memcpy(rotated + length, ".1", 3);
    if (::rename(path_, rotated) != 0) {
        // The cap matters more than the old lines: start the same file over.
        reportLocked("Cannot rotate log file %s: %s", path_, strerror(errno));
        if (ftruncate(fd_, 0) != 0) {
            ::close(fd_);
            fd_ = -1;
            path_[0] = '\0';
        }
        return;
    }
    ::close(fd_);
    openLocked();
    if (fd_ < 0)
        return;
    LineBuffer notice;
    formatNotice(notice, "Log file reached %lld bytes: the lines before are in %s", maxSize_, rotated);
    // Room is left for at least one line of the caller's beside it.
    if (qint64(notice.size) * 2 <= maxSize_)
        writeAll(fd_, notice.data, notice.size);
}

void Log::reportLocked(const char* format, ...)
{
    LineBuffer line;
    va_list args;
    va_start(args, format);
    formatLine(line, 2, format, args);
    va_end(args);
    writeAll(STDERR_FILENO, line.data, line.size);
}
