/*
 * Opens a path only if its kind is accepted, judged by stat() before the open and by fstat() on
 * the descriptor after it. readAttribute() makes one bounded read through open(), and reason()
 * words the error codes.
 */
#include "SafeFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool accepted(mode_t mode, SafeFile::Accept accept)
{
    return S_ISREG(mode) || (accept == SafeFile::RegularFileOrStream && (S_ISCHR(mode) || S_ISFIFO(mode)));
}

} // namespace

int SafeFile::open(const char* path, int flags, Accept accept, int* error, mode_t mode)
{
    // Looked at before opening as well: opening a device can act on it.
    struct stat st;
    // A missing path goes on to open(), which creates it if flags has O_CREAT and otherwise
    // reports ENOENT.
    const bool exists = ::stat(path, &st) == 0;
    if (exists && !accepted(st.st_mode, accept)) {
        *error = NotAFile;
        return -1;
    }
    const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        *error = errno == ENXIO && exists && S_ISFIFO(st.st_mode) ? NoReader : errno;
        return -1;
    }
    // The path may have been replaced in between.
    if (::fstat(fd, &st) != 0 || !accepted(st.st_mode, accept)) {
        *error = NotAFile;
        ::close(fd);
        return -1;
    }
    *error = 0;
    return fd;
}

const char* SafeFile::reason(int error)
{
    // The two negative codes are not errno values, so they are answered before strerror().
    if (error == NotAFile)
        return "not a regular file";
    if (error == NoReader)
        return "a named pipe that nobody reads";
    return std::strerror(error);
}

QByteArray SafeFile::readAttribute(const QString& path, int* error, int maxSize)
{
    int openError = 0;
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY, RegularFile, &openError);
    if (error)
        *error = openError;
    if (fd < 0)
        return QByteArray();
    QByteArray value(qMax(maxSize, 0), Qt::Uninitialized);
    ssize_t n;
    do {
        n = ::read(fd, value.data(), size_t(value.size()));
    } while (n < 0 && errno == EINTR);
    const int readError = n < 0 ? errno : 0;
    ::close(fd);
    if (error && readError)
        *error = readError;
    // A failed read leaves n at -1 and gives an empty value; a short one drops the unfilled rest
    // of the buffer.
    value.truncate(n > 0 ? int(n) : 0);
    return value;
}
