#include "Log.h"

#include <QDateTime>
#include <cstdarg>
#include <unistd.h>

static Log theLog;
Log* g_pLog = &theLog;

Log::Log() : level(0), fd_(-1), size_(0), maxSize_(0) {}
Log::~Log() {}
void Log::reopen() {}
void Log::rotateIfNeeded(qint64) {}

void Log::write(int lvl, MsgType, const char* format, ...)
{
    if (lvl < level)
        return;
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    writeLine(QByteArray(buf) + '\n');
}

void Log::writeLine(const QByteArray& line)
{
    QMutexLocker lock(&mutex_);
    ::write(2, line.constData(), size_t(line.size()));
}
