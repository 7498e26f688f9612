/*
 * Follows a path through the folders that lead to it. targets() lists those folders with the name
 * to look for in each, arm() turns them into inotify watches, and noteEvent() sets concerned_ when
 * an event matches. takeChanges() collects that mark and arms again, because the change may have
 * altered the way to the path. Without inotify it compares appearance() with the last one instead.
 */
#include "PathChangeWatch.h"

#include <QDir>
#include <QFile>

#include "Log.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// Links followed from the path before giving up (a loop, most likely).
static const int MaxLinks = 8;

static const uint32_t FolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Works on the text alone, without resolving links. The result is absolute and, except for the
// root, has no slash at its end, which folderOf() and nameOf() rely on.
static QByteArray cleanPath(const QByteArray& path)
{
    return QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(QFile::decodeName(path))));
}

// "/tmp/a" gives "/tmp"; "/a" has its slash at 0 and gives "/", where the climb in targets() ends.
static QByteArray folderOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

static QByteArray nameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

static bool isFile(const QByteArray& path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

static bool isFolder(const QByteArray& path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

PathChangeWatch::PathChangeWatch(const QByteArray& path, Scope scope, InotifyInstance* shared)
    : path_(cleanPath(path))
    , scope_(scope)
    , shared_(shared)
    , onShared_(shared && shared->fd() >= 0)
    , fd_(shared ? shared->fd() : ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (fd_ < 0)
        noInotify(shared ? shared->error() : errno);
    arm();
}

void PathChangeWatch::noInotify(int error)
{
    static std::atomic<bool> told { false };
    if (!told.exchange(true))
        g_pLog->write(2, Log::Info, "No inotify for the path watches (%s): each path is looked at every %d ms",
                      strerror(error), PollMs);
    // The starting point, without which the first takeChanges() would report a change.
    seen_ = appearance();
}

QByteArray PathChangeWatch::appearance() const
{
    QByteArray look;
    const auto add = [&look](const char* path, bool follow) {
        struct stat st;
        // A failed call may leave st unset. Zeroed, a missing path looks the same at each call.
        memset(&st, 0, sizeof st);
        const int result = follow ? ::stat(path, &st) : ::lstat(path, &st);
        const long long fields[] = { result, (long long)st.st_dev, (long long)st.st_ino, (long long)st.st_mode,
                                     (long long)st.st_nlink, (long long)st.st_size,
                                     (long long)st.st_mtim.tv_sec, (long long)st.st_mtim.tv_nsec,
                                     (long long)st.st_ctim.tv_sec, (long long)st.st_ctim.tv_nsec };
        look.append(reinterpret_cast<const char*>(fields), int(sizeof fields));
    };
    add(path_.constData(), false);
    add(path_.constData(), true);
    return look;
}

PathChangeWatch::~PathChangeWatch()
{
    if (fd_ < 0)
        return;
    stop();
    if (!onShared_)
        ::close(fd_);
}

void PathChangeWatch::stop()
{
    stopped_ = true;
    if (fd_ < 0)
        return;
    for (auto it = watches_.cbegin(); it != watches_.cend(); ++it)
        removeWatch(it.key());
    watches_.clear();
}

int PathChangeWatch::addWatch(const QByteArray& path, uint32_t mask)
{
    // shared_ turns null when the instance is destroyed, while onShared_ stays true and keeps fd_,
    // the instance's descriptor, from being used.
    if (onShared_)
        return shared_ ? shared_->addWatch(path, mask, this) : -1;
    return ::inotify_add_watch(fd_, path.constData(), mask);
}

void PathChangeWatch::removeWatch(int wd)
{
    if (!onShared_)
        ::inotify_rm_watch(fd_, wd);
    else if (shared_)
        shared_->removeWatch(wd, this);
}

// The nearest existing folder on the way to the path, with the name there
// that leads on; then the same for the target of a link at the path.
QList<PathChangeWatch::Target> PathChangeWatch::targets() const
{
    QList<Target> found;
    if (scope_ == PathAndEntries && isFolder(path_))
        found << Target{ path_, QByteArray() };
    QByteArray path = path_;
    for (int links = 0; links <= MaxLinks; ++links) {
        // With only /a existing, /a/b/c starts as folder /a/b, name c, and climbs to folder /a,
        // name b: the making of b is what to wait for.
        Target target{ folderOf(path), nameOf(path) };
        while (target.folder != "/" && !isFolder(target.folder)) {
            target.name = nameOf(target.folder);
            target.folder = folderOf(target.folder);
        }
        found << target;
        if (target.folder != folderOf(path))
            break;   // nothing exists further on
        char link[PATH_MAX];
        // Fails for anything but a link, which ends the walk at a plain file or folder.
        const ssize_t length = ::readlink(path.constData(), link, sizeof link - 1);
        if (length <= 0)
            break;
        const QByteArray next(link, int(length));
        // A relative target counts from the link's folder: /a/l pointing to ../c leads to /c.
        path = cleanPath(next.startsWith('/') ? next : folderOf(path) + '/' + next);
    }
    return found;
}

void PathChangeWatch::arm()
{
    if (fd_ < 0 || stopped_)
        return;
    QHash<int, QList<QByteArray>> next;
    for (const Target& target : targets()) {
        // A folder watched already keeps its descriptor and queues nothing.
        const int wd = addWatch(target.folder, FolderEvents);
        // inotify gives one descriptor per folder, so names from several targets in one folder
        // gather under one key.
        if (wd >= 0)
            next[wd] << target.name;
    }
    // The file itself (a link's target), for the end of each write to it.
    if (scope_ == PathAndContents && isFile(path_)) {
        const int wd = addWatch(path_, IN_CLOSE_WRITE);
        if (wd >= 0)
            next[wd] << QByteArray();
    }
    // Old watches go only after the new ones are in place, so a folder needed by both is never
    // left unwatched.
    for (auto it = watches_.cbegin(); it != watches_.cend(); ++it) {
        if (!next.contains(it.key()))
            removeWatch(it.key());
    }
    watches_ = next;
}

bool PathChangeWatch::takeChanges()
{
    if (fd_ < 0) {
        if (stopped_)
            return false;
        const QByteArray now = appearance();
        if (now == seen_)
            return false;
        seen_ = now;
        return true;
    }
    // On a shared instance the events have already come in through noteEvent().
    if (!onShared_)
        InotifyInstance::takeEvents(fd_, [this](const struct inotify_event* event) { noteEvent(event); });
    const bool concerned = concerned_;
    concerned_ = false;
    if (stopped_)
        return false;
    if (concerned)
        arm();
    return concerned;
}

void PathChangeWatch::noteEvent(const struct inotify_event* event)
{
    // This event belongs to no watch, so the lookup below would drop it.
    if (event->mask & IN_Q_OVERFLOW) {
        concerned_ = true;   // events were lost: look again
        return;
    }
    const auto watch = watches_.find(event->wd);
    // The last event of a watch let go in arm().
    if (watch == watches_.end())
        return;
    // Events of the folder itself (removed, moved, its mode changed) come
    // without a name.
    if (event->len == 0 || watch->contains(QByteArray(event->name)) || watch->contains(QByteArray()))
        concerned_ = true;
    // The folder is gone; the kernel has let go of its watch.
    if (event->mask & IN_IGNORED)
        watches_.erase(watch);
}
