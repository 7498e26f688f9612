#ifndef HEARTH_LOG_H
#define HEARTH_LOG_H

#include <QtGlobal>
#include <QByteArray>
#include <QMutex>
#include <atomic>
#include <cstdio>

// The device log. One whole line per write(), prefixed with a timestamp and
// the level, to standard error and, when HEARTH_LOG names a file, appended to
// that file (capped in size, rotated to one ".1" file). Safe from any thread.
class Log
{
public:
    enum MsgType { Info = 0 };

    Log();
    ~Log();

    // A line is written when its level is at least the current level.
    void write(int level, MsgType type, const char* format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(4, 5);

    void setLevel(int l) { level = l; }

    // Re-reads HEARTH_LOG and HEARTH_LOG_MAX (bytes); used at start-up and by tests.
    void reopen();

    std::atomic<int> level;

private:
    Q_DISABLE_COPY(Log)
    void writeLine(const QByteArray& line);
    void rotateIfNeeded(qint64 incoming);

    QMutex mutex_;
    QByteArray path_;
    int fd_;
    qint64 size_;
    qint64 maxSize_;
};

extern Log* g_pLog;

#endif // HEARTH_LOG_H
