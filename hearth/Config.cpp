#include "Config.h"

#include "Log.h"
#include "SafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryFile>

#include <cctype>
#include <cerrno>
#include <new>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/mman.h>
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

// Qt's INI reader turns values that start with "@" ("@Variant(...)",
// "@DateTime(...)") into objects through QDataStream, trusting the sizes
// written in them: one damaged or hostile line can make it allocate without
// bound and abort the program at every start. The store only ever writes
// numbers and plain text (a leading "@" of its own is written as "@@"), so a
// line with any element that would start with a single "@" once Qt has
// decoded its escapes, quotes and line continuations is dropped and logged.
bool isContinued(const QByteArray& line)
{
    int backslashes = 0;
    for (int i = line.size() - 1; i >= 0 && line.at(i) == '\\'; --i)
        ++backslashes;
    return backslashes % 2 == 1;
}

bool holdsSerialisedValue(const QByteArray& value)
{
    QByteArray element;
    bool quoted = false;
    const auto startsWithTypeTag = [](const QByteArray& e) {
        const QByteArray t = e.trimmed();
        return t.startsWith('@') && !t.startsWith("@@");
    };
    for (int i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (c == '\\' && i + 1 < value.size()) {
            const char d = value.at(++i);
            if (d == 'x') {
                int code = 0, digits = 0;
                while (digits < 4 && i + 1 < value.size() && isxdigit(uchar(value.at(i + 1)))) {
                    code = code * 16 + QByteArray(1, value.at(++i)).toInt(nullptr, 16);
                    ++digits;
                }
                element += char(code < 0x80 ? code : '?');
            } else if (d >= '0' && d <= '7') {
                int code = d - '0';
                for (int digits = 1; digits < 3 && i + 1 < value.size()
                        && value.at(i + 1) >= '0' && value.at(i + 1) <= '7'; ++digits)
                    code = code * 8 + (value.at(++i) - '0');
                element += char(code < 0x80 ? code : '?');
            } else if (d != '\n' && d != '\r') {
                element += d;
            }
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            if (startsWithTypeTag(element))
                return true;
            element.clear();
        } else {
            element += c;
        }
    }
    return startsWithTypeTag(element);
}

QByteArray withoutSerialisedValues(const QByteArray& content)
{
    QByteArray kept;
    kept.reserve(content.size());
    QByteArray logical;
    const QList<QByteArray> lines = content.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        logical += lines.at(i);
        if (isContinued(logical) && i + 1 < lines.size()) {
            logical += '\n';
            continue;
        }
        const QByteArray trimmed = logical.trimmed();
        const int eq = logical.indexOf('=');
        const bool entry = eq > 0 && !trimmed.startsWith('[') && !trimmed.startsWith(';')
                && !trimmed.startsWith('#');
        if (entry && holdsSerialisedValue(logical.mid(eq + 1))) {
            g_pLog->write(2, Log::Info, "Setting %s ignored: serialised values are not read",
                          logical.left(qMin(eq, 40)).trimmed().constData());
        } else {
            kept += logical;
            kept += '\n';
        }
        logical.clear();
    }
    return kept;
}

// The store's one record of what failed: which files could not be read, by
// absolute name, and how (the values that wait to be saved are the store's
// own). Kept by file name because Qt hands the format's reader and writer
// below the file alone. The settings in memory of such a file are
// incomplete, and writing them out would drop every key that could not be
// read: no save goes to it until it reads. A file that could not be opened
// reads again once an open works; one whose text could not be parsed only
// once a parse works, and Qt parses a file again only after it has changed.
// Used on the GUI thread only, like the store.
enum class ReadFailure { None, Open, Parse };

QHash<QString, ReadFailure>& unreadFiles()
{
    static QHash<QString, ReadFailure> files;
    return files;
}

ReadFailure readFailureOf(const QString& name)
{
    return unreadFiles().value(name, ReadFailure::None);
}

void forgetOpenFailure(const QString& name)
{
    if (readFailureOf(name) == ReadFailure::Open)
        unreadFiles().remove(name);
}

QString fileNameOf(const QIODevice& device)
{
    const QFileDevice* file = qobject_cast<const QFileDevice*>(&device);
    return file ? QFileInfo(file->fileName()).absoluteFilePath() : QString();
}

// Qt's INI reader only reads files; the filtered text goes to a file in
// memory, so that reading needs no writable (or non-full) directory.
bool parseIni(const QByteArray& content, QSettings::SettingsMap& map, QByteArray* why)
{
    const int fd = memfd_create("settings", MFD_CLOEXEC);
    if (fd < 0) {
        *why = strerror(errno);
        return false;
    }
    bool ok = false;
    const char* data = content.constData();
    qint64 left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data += n;
        left -= n;
    }
    if (left > 0) {
        *why = strerror(errno);
    } else {
        // QSettings keeps what it parsed under the file's name and hands it
        // out again while size and time stamp match; a descriptor number is
        // soon reused, so every parse gets a time stamp of its own.
        static qint64 parses = 0;
        ++parses;
        const struct timespec stamp[2] = { { time_t(parses), 0 }, { time_t(parses), 0 } };
        futimens(fd, stamp);
        const QString name = QStringLiteral("/proc/self/fd/%1").arg(fd);
        try {
            // Qt takes a file it cannot see for an empty one.
            QSettings ini(name, QSettings::IniFormat);
            if (!QFileInfo::exists(name) || ini.status() == QSettings::AccessError) {
                *why = "its copy in memory cannot be read";
            } else {
                const QStringList keys = ini.allKeys();
                for (const QString& key : keys)
                    map.insert(key, ini.value(key));
                ok = true;
            }
        } catch (const std::bad_alloc&) {
            // Whatever slipped past the filter must still not take the
            // device down.
            map.clear();
            *why = "out of memory";
        }
    }
    ::close(fd);
    return ok;
}

// Reads and writes INI text exactly as Qt's own format does, with the
// dangerous values taken out on the way in.
bool readIni(QIODevice& device, QSettings::SettingsMap& map)
{
    const QString name = fileNameOf(device);
    QByteArray why;
    if (!parseIni(withoutSerialisedValues(device.readAll()), map, &why)) {
        unreadFiles().insert(name, ReadFailure::Parse);
        g_pLog->write(2, Log::Info, "Cannot read settings from %s: %s", QFile::encodeName(name).constData(),
                      why.constData());
        return false;
    }
    unreadFiles().remove(name);
    return true;
}

bool writeIni(QIODevice& device, const QSettings::SettingsMap& map)
{
    const QString name = fileNameOf(device);
    if (readFailureOf(name) != ReadFailure::None)
        return false;
    // Written beside the store: the save needs that directory anyway, and
    // the temporary directory may be full or read-only.
    const QFileInfo target(name);
    QTemporaryFile scratch(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                           + QStringLiteral(".XXXXXX"));
    if (!scratch.open())
        return false;
    scratch.close();
    {
        QSettings ini(scratch.fileName(), QSettings::IniFormat);
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            ini.setValue(it.key(), it.value());
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return false;
    }
    // The save replaced the scratch file by a new one: read it by name.
    QFile written(scratch.fileName());
    if (!written.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = written.readAll();
    return device.write(bytes) == bytes.size();
}

QSettings::Format safeIniFormat()
{
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("ini"), readIni, writeIni);
    return format;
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

QString Config::absolutePath() const
{
    return QFileInfo(path()).absoluteFilePath();
}

void Config::setPath(const QString& p)
{
    path_ = p;
    settings_.reset();
    unsaved_.clear();
    // A file that cannot be opened is logged again for the new path.
    forgetOpenFailure(absolutePath());
}

// Whether the file at the path can be read without blocking: absent (an
// empty store) or a regular file. Anything else is logged, once until it
// changes, and leaves the store unread.
bool Config::checkReadable() const
{
    const QString name = absolutePath();
    const QByteArray file = QFile::encodeName(name);
    int error = 0;
    const int fd = SafeFile::open(file.constData(), O_RDONLY, SafeFile::RegularFile, &error);
    if (fd >= 0)
        ::close(fd);
    const bool readable = fd >= 0 || error == ENOENT || error == ENOTDIR;
    if (readable) {
        forgetOpenFailure(name);
    } else if (readFailureOf(name) == ReadFailure::None) {
        g_pLog->write(2, Log::Info, "Cannot read settings from %s: %s", file.constData(), SafeFile::reason(error));
        unreadFiles().insert(name, ReadFailure::Open);
    }
    return readable;
}

// Null while the file cannot be opened: Qt's reader would block on a named
// pipe. One whose text could not be parsed has settings, which are never
// written (writeIni()).
QSettings* Config::settings() const
{
    if (!settings_ && checkReadable())
        settings_.reset(new QSettings(path(), safeIniFormat()));
    return settings_.get();
}

QVariant Config::value(const char* key) const
{
    const QString name = QString::fromUtf8(key);
    const auto it = unsaved_.constFind(name);
    if (it != unsaved_.constEnd())
        return it.value();
    QSettings* s = settings();
    return s ? s->value(name) : QVariant();
}

int Config::readInt(const char* key, int def) const
{
    const QVariant v = value(key);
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
    const QVariant v = value(key);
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
namespace {

// Writes the values the file lacks; true, and none left waiting, once the
// file on disk has changed (QSettings reports no failure of its own).
bool saveAll(QSettings& s, QMap<QString, QVariant>& unsaved, const QFileInfo& info)
{
    QDir().mkpath(info.absolutePath());
    for (auto it = unsaved.cbegin(); it != unsaved.cend(); ++it)
        s.setValue(it.key(), it.value());
    const QByteArray file = QFile::encodeName(info.absoluteFilePath());
    const FileVersion before = fileVersion(file);
    s.sync();
    const FileVersion after = fileVersion(file);
    if (!after.exists || after == before)
        return false;
    syncDirectory(QFile::encodeName(info.absolutePath()));
    unsaved.clear();
    return true;
}

} // namespace

void Config::store(const char* key, const QVariant& value)
{
    const QString name = QString::fromUtf8(key);
    const QFileInfo info(path());
    const QByteArray file = QFile::encodeName(info.absoluteFilePath());

    // A store that could not be read is tried again; until it reads, the
    // value lives in memory only, so the file keeps every key it holds.
    if (settings_ && readFailureOf(info.absoluteFilePath()) == ReadFailure::Parse)
        settings_.reset();
    QSettings* s = checkReadable() ? settings() : nullptr;
    if (!s || readFailureOf(info.absoluteFilePath()) != ReadFailure::None) {
        unsaved_.insert(name, value);
        g_pLog->write(2, Log::Info, "Cannot save setting %s to %s: the settings could not be read", key,
                      file.constData());
        return;
    }
    // Rewriting an unchanged value costs a lock file, a temporary file and
    // three syncs, at every exit for the front light flag; the file already
    // holds it unless values wait to be saved.
    if (unsaved_.isEmpty() && s->contains(name) && s->value(name).toString() == value.toString())
        return;

    // A value that does not reach the file stays in memory, so it still
    // reads back in this run, and goes with the next save.
    unsaved_.insert(name, value);
    if (!saveAll(*s, unsaved_, info))
        g_pLog->write(2, Log::Info, "Cannot save setting %s to %s: %s", key, file.constData(),
                      failureReason(QFile::encodeName(info.absolutePath()), file).constData());
}
