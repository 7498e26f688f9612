/*
 * Keeps one KeyDeviceReader for each key device and passes their key events on as its own. open()
 * gets the paths either from the environment or by asking the devices in the input folder; in the
 * second case a folder watch repeats the search at each change. close() stops the readers but
 * keeps them in the list, so the next open() can use them again.
 */
#include "KeyDeviceManager.h"

#include "KeyDeviceReader.h"
#include "Log.h"
#include "PathWatcher.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int LongBits = int(8 * sizeof(unsigned long));

// A capability bitmap of the device, as EVIOCGBIT gives it.
struct Bits {
    // Rounded up to whole words: 768 bits need 12 words of 64. One size serves the switch and axis
    // maps too, as these are smaller than the key map.
    unsigned long words[(KEY_MAX + 1 + LongBits - 1) / LongBits] = {};
    // Bit 116 is bit 52 of word 1 where a long has 64 bits.
    bool has(int bit) const { return (words[bit / LongBits] >> (bit % LongBits)) & 1UL; }
    bool any() const
    {
        for (unsigned long word : words) {
            if (word)
                return true;
        }
        return false;
    }
};

bool askBits(int fd, int type, Bits* bits)
{
    return ::ioctl(fd, EVIOCGBIT(type, sizeof bits->words), bits->words) >= 0;
}

} // namespace

KeyDeviceManager::KeyDeviceManager(QObject* parent)
    : QObject(parent), isOpen_(false), discovering_(false), watch_(nullptr)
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
    // Set but empty counts as set: nothing is searched for and no device is listed.
    discovering_ = !qEnvironmentVariableIsSet("HEARTH_KEYS");
    if (discovering_) {
        folder_ = QString::fromLocal8Bit(qgetenv("HEARTH_SYSFS")) + "/dev/input";
        // Watching starts before the search, so that a device arriving in between is not missed;
        // one seen twice is skipped by its path.
        watchFolder(true);
        discover();
    } else {
        watchFolder(false);
        // Empty parts and repeats are dropped: "a::b:a" gives a and b.
        QStringList listed;
        for (const QByteArray& part : qgetenv("HEARTH_KEYS").split(':')) {
            if (!part.isEmpty() && !listed.contains(QFile::decodeName(part)))
                listed << QFile::decodeName(part);
        }
        useListed(listed);
    }
    // Starts the listed readers and those kept from before a close(); discover() has already
    // opened the ones it added.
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

// The caller must close *fd whenever it is not negative, even when the answer is NotKeys. Opening
// without blocking matters for a pipe, which would otherwise wait for a writer.
KeyDeviceManager::Role KeyDeviceManager::roleOf(const QString& path, int* fd)
{
    *fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    // A named pipe stands in for a device where something answers for it.
    if (*fd < 0 || ::fstat(*fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        return NotKeys;
    Bits keys, switches, absolute, relative;
    if (!askBits(*fd, EV_KEY, &keys))
        return NotKeys;
    // A failure here or in the axis queries leaves the map all zero, which reads as "has none".
    askBits(*fd, EV_SW, &switches);
    // Decided before the axes are looked at, so a device with a power key counts even if it also
    // has axes.
    if (keys.has(KEY_POWER) || keys.has(KEY_LIGHTS_TOGGLE) || switches.has(SW_LID))
        return SystemKeys;
    askBits(*fd, EV_ABS, &absolute);
    askBits(*fd, EV_REL, &relative);
    // A mouse has buttons, which are keys to the kernel, but its relative axes rule it out.
    return keys.any() && !absolute.any() && !relative.any() ? OtherKeys : NotKeys;
}

void KeyDeviceManager::folderChanged()
{
    if (isOpen_ && discovering_)
        discover();
}

// Replaces any earlier watch, so repeated calls leave one at most. folder_ must be set before this
// is called with true.
void KeyDeviceManager::watchFolder(bool on)
{
    delete watch_;
    watch_ = nullptr;
    if (!on)
        return;
    watch_ = new PathWatcher(QFile::encodeName(folder_), PathWatch::PathAndEntries, this);
    connect(watch_, &PathWatcher::changed, this, &KeyDeviceManager::folderChanged);
    if (!watch_->isWatching())
        g_pLog->write(2, Log::Info, "Key devices: %s not watched", QFile::encodeName(folder_).constData());
}

// Does not open the reader; that is left to discover() or to the end of open().
KeyDeviceReader* KeyDeviceManager::addReader(const QString& path)
{
    KeyDeviceReader* reader = new KeyDeviceReader(path, this);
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
