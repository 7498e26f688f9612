#ifndef HEARTH_NAMEDPIPE_H
#define HEARTH_NAMEDPIPE_H

#include <QByteArray>

// The reading end of a named pipe at a path, the way every reader of the
// system takes one: the command pipe's reader and the key devices' readers.
//
// Opened without blocking, so that waiting for a writer happens in poll() or
// a socket notifier. When a writer has left, the end reports end of file for
// ever; the next one is opened before this one is closed (reopen()): with no
// reader at all in between, a writer that came just then would lose what it
// wrote with the pipe's buffer. The path is followed by the owner with a
// PathChangeWatch; isReplaced() tells whether the end still belongs to it.
class NamedPipe
{
public:
    // Opens the named pipe at path for reading. Returns -1 when there is no
    // usable named pipe there, with *error set to errno, or to 0 for a path
    // that names something else (refused before opening: a device file may
    // act on open, and a regular file would give the same bytes on every
    // opening).
    static int open(const QByteArray& path, int* error);
    // Takes a fresh read end at path, then closes fd. Returns the new one,
    // or -1 with *error set as open() does (fd is closed either way).
    static int reopen(int fd, const QByteArray& path, int* error);
    // Whether path now names another file than fd (a pipe removed and made
    // again, a link pointed elsewhere, nothing at all).
    static bool isReplaced(int fd, const QByteArray& path);
};

#endif // HEARTH_NAMEDPIPE_H
