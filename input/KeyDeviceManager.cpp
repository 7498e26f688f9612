#include "KeyDeviceManager.h"

#include "CapabilityBitmap.h"
#include "KeyDeviceReader.h"
#include "Log.h"
#include "InotifyInstance.h"
#include "PathChangeNotifier.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

KeyDeviceManager::KeyDeviceManager(QObject* parent)
    : QObject(parent), isOpen_(false), discovering_(false), watch_(nullptr), paths_(new InotifyInstance(this))
{
}

KeyDeviceManager::~KeyDeviceManager()
{
    // The readers are children of this object as well; deleting them here takes them off the
    // parent's list, so none is deleted twice.
    close();
    qDeleteAll(readers_);
}

void KeyDeviceManager::open()
{
    isOpen_ = true;
    discovering_ = !qEnvironmentVariableIsSet("HEARTH_KEYS");
    if (discovering_) {
        folder_ = QString::fromLocal8Bit(qgetenv("HEARTH_SYSFS")) + "/dev/input";
        watchFolder(true);
        discover();
    } else {
        watchFolder(false);
        useListed(listedPaths());
    }
    for (KeyDeviceReader* reader : qAsConst(readers_)) {
        if (!reader->isOpen())
            reader->open();
    }
}

void KeyDeviceManager::close()
{
    isOpen_ = false;
    watchFolder(false);
    for (KeyDeviceReader* reader : qAsConst(readers_))
        reader->close();
}

QStringList KeyDeviceManager::paths() const
{
    QStringList paths;
    for (const KeyDeviceReader* reader : readers_)
        paths << reader->path();
    return paths;
}

QStringList KeyDeviceManager::listedPaths()
{
    QStringList listed;
    for (const QByteArray& part : qgetenv("HEARTH_KEYS").split(':')) {
        if (!part.isEmpty() && !listed.contains(QFile::decodeName(part)))
            listed << QFile::decodeName(part);
    }
    return listed;
}

QStringList KeyDeviceManager::keyboardsLeftOut()
{
    if (!qEnvironmentVariableIsSet("HEARTH_KEYS"))
        return QStringList();
    const QStringList listed = listedPaths();
    const QString prefix = QFile::decodeName(qgetenv("HEARTH_SYSFS"));
    const QDir classFolder(prefix + "/sys/class/input");
    QStringList keyboards;
    for (const QString& name : classFolder.entryList({ "event*" }, QDir::Dirs, QDir::Name)) {
        const QString device = prefix + "/dev/input/" + name;
        const QString folder = classFolder.filePath(name);
        if (!listed.contains(device) && CapabilityBitmap::ofSysfsDevice(folder, "key").any()
                && !CapabilityBitmap::ofSysfsDevice(folder, "abs").any()
                && !CapabilityBitmap::ofSysfsDevice(folder, "rel").any())
            keyboards << device;
    }
    return keyboards;
}

QByteArray KeyDeviceManager::withKeyboardsLeftOut(const QByteArray& plugins)
{
    QList<QByteArray> kept;
    for (const QByteArray& plugin : plugins.split(',')) {
        QList<QByteArray> parts = plugin.split(':');
        const bool namesDevice = std::any_of(parts.cbegin() + 1, parts.cend(),
                                             [](const QByteArray& part) { return part.startsWith('/'); });
        if (parts.first().trimmed() != "evdevkeyboard" || namesDevice) {
            kept << plugin;
            continue;
        }
        const QStringList keyboards = keyboardsLeftOut();
        if (keyboards.isEmpty())
            continue;
        parts.removeAll(QByteArray());
        for (const QString& keyboard : keyboards)
            parts << QFile::encodeName(keyboard);
        kept << parts.join(':');
    }
    return kept.join(',');
}

void KeyDeviceManager::useListed(const QStringList& listed)
{
    // A copy, because removeReader() changes readers_ during the loop.
    const QList<KeyDeviceReader*> readers = readers_;
    for (KeyDeviceReader* reader : readers) {
        if (!listed.contains(reader->path()))
            removeReader(reader);
    }
    for (const QString& path : listed) {
        if (!readerFor(path))
            addReader(path);
    }
}

// Opens the key devices that are in the folder and not read yet, and lets
// go of those that have left it.
void KeyDeviceManager::discover()
{
    const QList<KeyDeviceReader*> readers = readers_;
    for (KeyDeviceReader* reader : readers) {
        struct stat st;
        // lstat looks at the entry itself, so a link whose target is gone still counts as present.
        if (::lstat(QFile::encodeName(reader->path()).constData(), &st) != 0) {
            g_pLog->write(2, Log::Info, "Key device %s: removed", QFile::encodeName(reader->path()).constData());
            removeReader(reader);
        }
    }
    // System is needed for device nodes and pipes, which Files alone leaves out. The order is by
    // text, so event10 comes before event2.
    const QStringList names = QDir(folder_).entryList({ "event*" }, QDir::System | QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString path = folder_ + "/" + name;
        if (readerFor(path))
            continue;
        int asked = -1;
        const Role role = roleOf(path, &asked);
        if (role != NotKeys) {
            g_pLog->write(2, Log::Info, "Key device %s: found", QFile::encodeName(path).constData());
            // Opened before the descriptor asked is let go: a pipe that
            // stood without a reader for a moment would lose its records.
            addReader(path)->open();
        }
        if (asked >= 0)
            ::close(asked);
    }
}

KeyDeviceManager::Role KeyDeviceManager::roleOf(const QString& path, int* fd)
{
    *fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    // A named pipe stands in for a device where something answers for it.
    if (*fd < 0 || ::fstat(*fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        return NotKeys;
    const CapabilityBitmap keys = CapabilityBitmap::ofDevice(*fd, EV_KEY);
    if (!keys.isValid())
        return NotKeys;
    if (keys.has(KEY_POWER) || keys.has(KEY_LIGHTS_TOGGLE) || CapabilityBitmap::ofDevice(*fd, EV_SW).has(SW_LID))
        return SystemKeys;
    return keys.any() && !CapabilityBitmap::ofDevice(*fd, EV_ABS).any() && !CapabilityBitmap::ofDevice(*fd, EV_REL).any()
        ? OtherKeys : NotKeys;
}

void KeyDeviceManager::folderChanged()
{
    if (isOpen_ && discovering_)
        discover();
}

void KeyDeviceManager::watchFolder(bool on)
{
    delete watch_;
    watch_ = nullptr;
    if (!on)
        return;
    watch_ = new PathChangeNotifier(QFile::encodeName(folder_), PathChangeWatch::PathAndEntries, this, paths_);
    connect(watch_, &PathChangeNotifier::changed, this, &KeyDeviceManager::folderChanged);
    if (!watch_->isWatching())
        g_pLog->write(2, Log::Info, "Key devices: %s not watched", QFile::encodeName(folder_).constData());
}

KeyDeviceReader* KeyDeviceManager::addReader(const QString& path)
{
    KeyDeviceReader* reader = new KeyDeviceReader(path, this, paths_);
    connect(reader, &KeyDeviceReader::keyEvent, this, &KeyDeviceManager::keyEvent);
    readers_ << reader;
    return reader;
}

void KeyDeviceManager::removeReader(KeyDeviceReader* reader)
{
    // Off the list first, so that readerFor() no longer finds a reader that is about to go.
    readers_.removeOne(reader);
    // The reader may be the one whose key got us here.
    reader->close();
    reader->disconnect(this);
    // Deleted only once control is back in the event loop, as one of its signals may still be
    // running.
    reader->deleteLater();
}

KeyDeviceReader* KeyDeviceManager::readerFor(const QString& path) const
{
    for (KeyDeviceReader* reader : readers_) {
        if (reader->path() == path)
            return reader;
    }
    return nullptr;
}

#include "moc_KeyDeviceManager.cpp"
