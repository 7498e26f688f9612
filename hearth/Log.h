#ifndef HEARTH_LOG_H
#define HEARTH_LOG_H

#include <QtGlobal>
#include <QMutex>
#include <atomic>
#include <climits>
#include <cstddef>
#include <memory>

// The device log. One whole line per write() (inside a LogBatch, a block of
// whole lines), prefixed with a timestamp and the level, to standard error
// and, when HEARTH_LOG names a file, appended to that file (capped at
// HEARTH_LOG_MAX bytes, rotated to one ".1" file, the new file's first line
// saying so; and never filling its file system past its last
// FileSystemReserve bytes, which the settings store may need: the file then
// stops taking lines, with a line saying so). Safe from any thread, and
// usable from static initialisation to process exit: the object is
// constant-initialised and never torn down.
class Log
{
public:
    enum MsgType { Info = 0 };

    // Longest message kept; longer ones are cut and marked.
    static constexpr int MaxMessage = 64 * 1024;
    static constexpr qint64 DefaultMaxFileSize = 1024 * 1024;
    static constexpr qint64 FileSystemReserve = 64 * 1024;

    constexpr Log()
        : level(0), mutex_(), configured_(false), pathTooLong_(false), full_(false), fd_(-1),
          maxSize_(DefaultMaxFileSize), path_{}, batchDepth_(0), batchSize_(0), batch_()
    {
    }

    // A line is written when its level is at least the current level.
    void write(int level, MsgType type, const char* format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(4, 5);

    void setLevel(int l) { level = l; }

    // Re-reads HEARTH_LOG and HEARTH_LOG_MAX (bytes); done on first use, and
    // again by tests after they change the environment.
    void reopen();

    std::atomic<int> level;

private:
    Q_DISABLE_COPY(Log)
    friend class LogBatch;

    // Lines kept while a LogBatch is alive (for any thread, so their order
    // stays), written together when the last one ends or the room is full.
    static constexpr size_t BatchRoom = 16 * 1024;

    void writeLine(const char* line, size_t length);
    void writeLinesLocked(const char* lines, size_t length);
    void appendToFileLocked(const char* lines, size_t length);
    void beginBatch();
    void endBatch();
    void flushBatchLocked();
    void configureLocked();
    void openLocked();
    void rotateLocked();
    bool roomLeftLocked(size_t length);
    bool followRotationLocked(struct stat& opened);
    void reportLocked(const char* format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);

    QBasicMutex mutex_;
    bool configured_;
    bool pathTooLong_;
    // The file system had no room left beyond the reserve at the last line.
    bool full_;
    int fd_;
    qint64 maxSize_;
    char path_[PATH_MAX];
    int batchDepth_;
    size_t batchSize_;
    // Held only while a batch lives: the program's image stays 16 KiB
    // smaller, and a page of it is touched only when it is written.
    std::unique_ptr<char[]> batch_;
};

extern Log* g_pLog;

#endif // HEARTH_LOG_H
