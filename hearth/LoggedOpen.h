#ifndef HEARTH_LOGGEDOPEN_H
#define HEARTH_LOGGEDOPEN_H

#include "SafeFile.h"

class QFile;

// The files the program reads for itself, opened as SafeFile opens them,
// with a failure told in the log. Kept apart from SafeFile, which the log
// uses to open its own file.
class LoggedOpen
{
public:
    // Opens file (by its fileName()) for reading. A failure is logged in
    // one line naming the file, "Cannot read %s: %s"; a file that does not
    // exist only when missingIsFailure is set.
    static bool forReading(QFile& file, SafeFile::Accept accept = SafeFile::RegularFile,
                           bool missingIsFailure = false);
};

#endif // HEARTH_LOGGEDOPEN_H
