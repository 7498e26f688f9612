#include "Config.h"

#include "Log.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static Config theConfig;
Config* g_pConfig = &theConfig;

namespace {

// What identifies one version of the file on disk. A successful save always
// puts a new file in place (written beside it, then renamed over it); a
// failed one leaves the old file untouched.
struct FileVersion
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 changeSec = 0;
    qint64 changeNsec = 0;

    bool operator==(const FileVersion& o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size
                && changeSec == o.changeSec && changeNsec == o.changeNsec;
    }
};

FileVersion fileVersion(const QByteArray& path)
{
    FileVersion v;
    struct stat st;
    if (stat(path.constData(), &st) == 0) {
        v.exists = true;
        v.device = st.st_dev;
        v.inode = st.st_ino;
        v.size = qint64(st.st_size);
        v.changeSec = qint64(st.st_ctim.tv_sec);
        v.changeNsec = qint64(st.st_ctim.tv_nsec);
    }
    return v;
}

// The rename that replaced the file lives in the directory: without this the
// new file can vanish again on a power cut.
void syncDirectory(const QByteArray& dir)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    ::close(fd);
}

QByteArray failureReason(const QByteArray& dir, const QByteArray& file)
{
    struct stat st;
    if (stat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "cannot create the directory";
    if (access(dir.constData(), W_OK) != 0)
        return "directory: " + QByteArray(strerror(errno));
    if (stat(file.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return "the path is a directory";
        if (access(file.constData(), W_OK) != 0)
            return strerror(errno);
    }
    return "write failed";
}

} // namespace

Config::Config() : path_(QString::fromLocal8Bit(qgetenv("HEARTH_CONFIG"))) {}

Config::~Config() {}

QString Config::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/hearth/launcher.ini");
}

QString Config::path() const
{
    return path_.isEmpty() ? defaultPath() : path_;
}

void Config::setPath(const QString& p)
{
    path_ = p;
    settings_.reset();
    unsaved_ = false;
}

QSettings* Config::settings() const
{
    if (!settings_)
        settings_.reset(new QSettings(path(), QSettings::IniFormat));
    return settings_.get();
}

int Config::readInt(const char* key, int def) const
{
    const QVariant v = settings()->value(QString::fromUtf8(key));
    // QVariant's own toInt() cuts a larger number down to 32 bits and calls
    // that a success: "99999999999" would read as 1215752191.
    bool ok = false;
    const qlonglong wide = v.toLongLong(&ok);
    if (!ok || wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
        return def;
    return int(wide);
}

QString Config::readQString(const char* key, const char* def) const
{
    const QVariant v = settings()->value(QString::fromUtf8(key));
    // An unquoted value with commas, as typed by hand, reads as a list.
    if (v.userType() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", "));
    if (!v.isValid() || !v.canConvert<QString>())
        return QString::fromUtf8(def);
    return v.toString();
}

void Config::writeInt(const char* key, int value)
{
    store(key, value);
}

void Config::writeQString(const char* key, const QString& value)
{
    store(key, value);
}

// QSettings saves through a temporary file that is flushed and renamed over
// the old one, so the file on disk is always whole; what it leaves out is the
// directory sync, and its status() stays at FormatError once it has read a
// damaged file, so success is judged by whether a new file is in place.
void Config::store(const char* key, const QVariant& value)
{
    QSettings* s = settings();
    const QString name = QString::fromUtf8(key);
    // Rewriting an unchanged value costs a lock file, a temporary file and
    // three syncs, at every exit for the front light flag; the file already
    // holds it unless an earlier save failed.
    if (!unsaved_ && s->contains(name) && s->value(name).toString() == value.toString())
        return;
    const QFileInfo info(path());
    const QByteArray file = QFile::encodeName(info.absoluteFilePath());
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    QDir().mkpath(info.absolutePath());

    const FileVersion before = fileVersion(file);
    s->setValue(name, value);
    s->sync();
    const FileVersion after = fileVersion(file);

    if (after.exists && !(after == before)) {
        syncDirectory(dir);
        unsaved_ = false;
        return;
    }
    unsaved_ = true;
    // The value stays in memory, so it still reads back in this run.
    g_pLog->write(2, Log::Info, "Cannot save setting %s to %s: %s",
                  key, file.constData(), failureReason(dir, file).constData());
}
