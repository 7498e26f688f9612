/*
 * Answers hardware queries by reading and writing small text files below a sysfs prefix.
 * Construction trims the prefix and finds the device directories; later calls build a path from
 * these and hand it to readAttribute() or writeAttribute(), which do the file access and the
 * conversion to and from numbers. An empty path stands for absent hardware all the way through.
 * Reads and writes share reportedMissing_, so a feature found missing by one is not reported again
 * by the other.
 */
#include "SysfsPlatform.h"

#include "Log.h"
#include "SafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// The numbers follow the order of SysfsPlatform::Feature, which is private to the class, hence the
// int. A change in that enum must be matched here, or the log names the wrong hardware.
static const char* featureName(int feature)
{
    switch (feature) {
    case 0: return "front light";
    case 1: return "battery";
    default: return "orientation";
    }
}

Platform* Platform::get()
{
    // Built on the first call, so HEARTH_SYSFS is read then and later changes of it have no
    // effect.
    static SysfsPlatform platform(QString::fromLocal8Bit(qgetenv("HEARTH_SYSFS")));
    return &platform;
}

SysfsPlatform::SysfsPlatform(const QString& prefix)
    : prefix_(prefix)
{
    // classDir() appends "/sys/class/", so "/tmp/tree//" is cut to "/tmp/tree", and "/" to the
    // empty prefix of the real tree.
    while (prefix_.endsWith(QLatin1Char('/')))
        prefix_.chop(1);
    // Both lookups go through classDir() and so need the trimmed prefix.
    backlightDir_ = findBacklight();
    batteryDir_ = findBattery();
}

QString SysfsPlatform::classDir(const char* sysClass) const
{
    return prefix_ + QLatin1String("/sys/class/") + QLatin1String(sysClass);
}

QString SysfsPlatform::findBacklight() const
{
    const QDir dir(classDir("backlight"));
    // Devices are symbolic links to directories in a real sysfs tree.
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    return names.isEmpty() ? QString() : dir.filePath(names.first());
}

QString SysfsPlatform::findBattery() const
{
    const QDir dir(classDir("power_supply"));
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        // Chargers are listed in the same class with other types. The attribute ends with a line
        // feed, hence trimmed().
        if (SafeFile::readAttribute(dir.filePath(name) + QLatin1String("/type")).trimmed() == "Battery")
            return dir.filePath(name);
    }
    return QString();
}

QString SysfsPlatform::frontLightAttribute(const char* name) const
{
    // Without this test an absent device would give "/brightness", a path that readAttribute() and
    // writeAttribute() could not tell from a real one.
    if (backlightDir_.isEmpty())
        return QString();
    return backlightDir_ + QLatin1Char('/') + QLatin1String(name);
}

QString SysfsPlatform::rotatePath() const
{
    return classDir("graphics") + QLatin1String("/fb0/rotate");
}

void SysfsPlatform::reportMissing(Feature feature, const QString& path, const char* why)
{
    // One entry covers every cause: once max_brightness has been reported, a later failure on
    // bl_power stays silent.
    if (reportedMissing_.contains(feature))
        return;
    reportedMissing_.insert(feature);
    // Callers with an empty path pass a null why, which must not reach a %s.
    if (path.isEmpty())
        g_pLog->write(2, Log::Info, "No %s found", featureName(feature));
    else
        g_pLog->write(2, Log::Info, "No %s: %s %s", featureName(feature),
                      QFile::encodeName(path).constData(), why);
}

bool SysfsPlatform::readAttribute(Feature feature, const QString& path, int* value)
{
    if (path.isEmpty()) {
        reportMissing(feature, path, nullptr);
        return false;
    }
    int error = 0;
    const QByteArray text = SafeFile::readAttribute(path, &error);
    // Text that is empty without an error goes on to toInt(), which rejects it as no number.
    if (error) {
        reportMissing(feature, path, error == SafeFile::NotAFile ? "is not a regular file" : "cannot be read");
        return false;
    }
    // toInt() yields 0 on failure, so *value is overwritten even when false is returned; callers
    // must go by the result.
    bool ok = false;
    *value = text.trimmed().toInt(&ok);
    if (!ok)
        reportMissing(feature, path, "holds no number");
    return ok;
}

bool SysfsPlatform::writeAttribute(Feature feature, const QString& path, int value)
{
    if (path.isEmpty()) {
        reportMissing(feature, path, nullptr);
        return false;
    }
    // A sysfs attribute is written in place: it cannot be replaced by a new
    // file, and it must not be created where the device has none.
    const QByteArray text = QByteArray::number(value) + '\n';
    int openError = 0;
    const int fd = SafeFile::open(QFile::encodeName(path).constData(), O_WRONLY, SafeFile::RegularFile, &openError);
    if (fd < 0) {
        reportMissing(feature, path, openError == SafeFile::NotAFile ? "is not a regular file" : "cannot be written");
        return false;
    }
    ssize_t written;
    // A signal that arrives before anything is written only means trying again. A short write is
    // not continued, since sysfs takes each write as a complete value.
    do {
        written = ::write(fd, text.constData(), size_t(text.size()));
    } while (written < 0 && errno == EINTR);
    // Saved before close(), which may change errno. 0 marks a short write, for which errno says
    // nothing.
    const int error = written < 0 ? errno : 0;
    ::close(fd);
    // This does not go through reportMissing(), so each failed write is logged.
    if (written != text.size()) {
        g_pLog->write(2, Log::Info, "Writing %d to %s failed: %s", value,
                      QFile::encodeName(path).constData(),
                      error ? std::strerror(error) : "short write");
        return false;
    }
    return true;
}

QString SysfsPlatform::getRootPath()
{
    // Read on each call, unlike the sysfs prefix.
    const QString root = QString::fromLocal8Bit(qgetenv("HEARTH_ROOT"));
    return root.isEmpty() ? QCoreApplication::applicationDirPath() : root;
}

int SysfsPlatform::getOrientation()
{
    int rotation = 0;
    if (!readAttribute(Orientation, rotatePath(), &rotation))
        return 0;
    if (rotation < 0 || rotation > 3) {
        reportMissing(Orientation, rotatePath(), "holds no orientation");
        return 0;
    }
    return rotation;
}

void SysfsPlatform::setOrientation(int orientation)
{
    if (orientation < 0 || orientation > 3) {
        g_pLog->write(2, Log::Info, "Orientation %d ignored", orientation);
        return;
    }
    writeAttribute(Orientation, rotatePath(), orientation);
}

int SysfsPlatform::frontLightMinLevel()
{
    return 0;
}

QStringList SysfsPlatform::frontLightFiles()
{
    if (backlightDir_.isEmpty())
        return QStringList();
    // The two files the setters change; max_brightness is only read.
    return { frontLightAttribute("brightness"), frontLightAttribute("bl_power") };
}

int SysfsPlatform::frontLightMaxLevel()
{
    int level = 0;
    if (!readAttribute(FrontLight, frontLightAttribute("max_brightness"), &level) || level < 0)
        return 0;
    return level;
}

int SysfsPlatform::frontLightGetLevel()
{
    int level = 0;
    if (!readAttribute(FrontLight, frontLightAttribute("brightness"), &level))
        return 0;
    return level;
}

void SysfsPlatform::frontLightSetLevel(int level)
{
    int max = 0;
    if (!readAttribute(FrontLight, frontLightAttribute("max_brightness"), &max))
        return;
    // qBound() needs a lower bound not above the upper one, so the maximum is raised to the
    // minimum first. With a maximum of 255, 300 becomes 255 and -5 becomes 0; with a maximum of
    // -1, each level becomes 0.
    const int clamped = qBound(frontLightMinLevel(), level, qMax(max, frontLightMinLevel()));
    writeAttribute(FrontLight, frontLightAttribute("brightness"), clamped);
}

bool SysfsPlatform::frontLightIsOn()
{
    // bl_power follows the framebuffer blanking levels: 0 is unblanked
    // (on), 4 powered down (off).
    int power = 4;
    if (!readAttribute(FrontLight, frontLightAttribute("bl_power"), &power))
        return false;
    return power == 0;
}

void SysfsPlatform::frontLightSetOn(bool on)
{
    writeAttribute(FrontLight, frontLightAttribute("bl_power"), on ? 0 : 4);
}

int SysfsPlatform::batteryLevel()
{
    if (batteryDir_.isEmpty()) {
        // Tested here because "/capacity" appended to an empty directory would no longer be an
        // empty path.
        reportMissing(Battery, QString(), nullptr);
        return -1;
    }
    int capacity = -1;
    if (!readAttribute(Battery, batteryDir_ + QLatin1String("/capacity"), &capacity))
        return -1;
    return capacity;
}
