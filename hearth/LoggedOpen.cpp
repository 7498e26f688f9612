/*
 * Gets a descriptor from SafeFile::open() and hands it to the QFile, which closes it from then on.
 */
#include "LoggedOpen.h"

#include "Log.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool LoggedOpen::forReading(QFile& file, SafeFile::Accept accept, bool missingIsFailure)
{
    const QByteArray path = QFile::encodeName(file.fileName());
    int error = 0;
    const int fd = SafeFile::open(path.constData(), O_RDONLY, accept, &error);
    if (fd < 0) {
        if (error != ENOENT || missingIsFailure)
            g_pLog->write(2, Log::Info, "Cannot read %s: %s", path.constData(), SafeFile::reason(error));
        return false;
    }
    // Until this succeeds the descriptor still belongs to this method, which therefore closes it
    // itself before it returns false.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        g_pLog->write(2, Log::Info, "Cannot read %s: %s", path.constData(),
                      file.errorString().toLocal8Bit().constData());
        return false;
    }
    return true;
}
