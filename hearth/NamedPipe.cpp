/*
 * Opens FIFOs for reading and compares descriptors with paths by device and inode; reopen() goes
 * through open(), so the new end passes the same type checks.
 */
#include "NamedPipe.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// *error is written only on failure, so test the descriptor first.
int NamedPipe::open(const QByteArray& path, int* error)
{
    struct stat st;
    if (::stat(path.constData(), &st) < 0) {
        *error = errno;
        return -1;
    }
    if (!S_ISFIFO(st.st_mode)) {
        *error = 0;
        return -1;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // The path may have been replaced between stat() and open().
    if (::fstat(fd, &st) < 0 || !S_ISFIFO(st.st_mode)) {
        *error = 0;
        ::close(fd);
        return -1;
    }
    return fd;
}

int NamedPipe::reopen(int fd, const QByteArray& path, int* error)
{
    const int next = open(path, error);
    ::close(fd);
    return next;
}

bool NamedPipe::isReplaced(int fd, const QByteArray& path)
{
    // A failed stat counts as replaced. Inode numbers repeat across file systems, so the device
    // must match too.
    struct stat opened, named;
    return ::fstat(fd, &opened) != 0 || ::stat(path.constData(), &named) != 0
        || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino;
}
