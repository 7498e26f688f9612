#ifndef HEARTH_SAFEFILE_H
#define HEARTH_SAFEFILE_H

#include <QByteArray>
#include <QIODevice>
#include <sys/types.h>

// Opens the files the launcher reads (and the few it writes in place) so
// that the open itself cannot block, and refuses what is not a file: a named
// pipe in place of a settings file or a sysfs attribute would otherwise hang
// the GUI thread in open() until some writer comes, and a device such as
// /dev/zero would be read for ever.
//
// The open is non-blocking (a pipe without writer, or without reader when
// writing, does not wait); then anything but a regular file is refused, or
// anything but a regular file or a stream where the caller expects one: the
// log may be /dev/null, a console, or a named pipe that a reader holds open.
// Nothing here logs or allocates on the way to a descriptor, so the log
// itself can use it (LoggedOpen is the form that logs its failures).
// Descriptors stay non-blocking: a stream that cannot take more drops what
// is written rather than stopping the writer.
class SafeFile
{
public:
    enum Accept { RegularFile, RegularFileOrStream };

    // The error of a path that exists but is not of an accepted kind.
    static constexpr int NotAFile = -1;
    // A named pipe opened for writing while nobody reads it.
    static constexpr int NoReader = -2;

    // flags as for open(2); O_NONBLOCK, O_CLOEXEC and O_NOCTTY are added.
    // Returns the descriptor, or -1 with *error set to an errno value or
    // NotAFile.
    static int open(const char* path, int flags, Accept accept, int* error, mode_t mode = 0644);
    // What went wrong, for a log line.
    static const char* reason(int error);

    // A sysfs attribute's value, a short line: the first maxSize bytes of
    // the regular file at path (one read, as sysfs gives a value whole).
    // Empty when it cannot be read, with *error (if given) set as for open()
    // or to the read's errno; nothing is logged.
    static QByteArray readAttribute(const QString& path, int* error = nullptr, int maxSize = 64);
};

#endif // HEARTH_SAFEFILE_H
