/*
 * Picks the folder for the window server's socket and makes sure it can be used. path() yields the
 * name and may set the environment variable, while prepare() makes the folder or checks the one
 * already there.
 */
#include "RuntimeDirectory.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "Log.h"

QString RuntimeDirectory::path()
{
    const QString given = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!given.isEmpty())
        return given;
    const QString made = QDir::tempPath() + QStringLiteral("/runtime-%1").arg(geteuid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(made));
    return made;
}

bool RuntimeDirectory::prepare(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // EEXIST goes on to the check below, which a folder made here has to pass as well.
    if (mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        g_pLog->write(2, Log::Info, "Wayland socket folder not made: %s (%s)", name.constData(),
                      strerror(errno));
        return false;
    }
    // lstat: a link to a folder of someone else's is not ours.
    struct stat st;
    // The mask leaves the permission bits: mode 0755 is refused even when the owner matches.
    if (lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()
        || (st.st_mode & 0777) != 0700) {
        g_pLog->write(2, Log::Info, "Wayland socket folder refused: %s is not the launcher's own with mode 0700",
                      name.constData());
        return false;
    }
    return true;
}
