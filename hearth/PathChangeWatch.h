#ifndef HEARTH_PATHCHANGEWATCH_H
#define HEARTH_PATHCHANGEWATCH_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>

#include "InotifyInstance.h"

struct inotify_event;

// Tells when what a path names may have changed: made, removed, moved,
// replaced, its mode changed, a folder on the way to it made or removed, or
// the target of a symbolic link there doing any of these; and, where asked
// for, when the file was written (a sysfs attribute, a setting). Nothing is
// polled:
// inotify watches the nearest folder that exists on the way to the path (and
// to each link's target), and its descriptor becomes readable when the
// kernel reports something there.
//
// The watches are armed when the watch is made and again only when a change
// that concerns the path has been read, since the folders to watch may then
// be others. Removing a watch makes the kernel queue one last event for it;
// events of watches this object has let go are dropped, so re-arming never
// wakes the reader by itself.
//
// Not a QObject: the command pipe's reader waits on fd() in poll() on its own
// thread. The objects of the GUI thread use PathChangeNotifier, which serves
// one from the event loop.
class PathChangeWatch
{
public:
    // What counts as a change: the path (what it names), or also the names
    // made, removed or changed in the folder it names, or also each write
    // to the file it names (reported once the writer closes it).
    enum Scope { Path, PathAndEntries, PathAndContents };

    // With shared, on that inotify instance, which reports the events
    // (eventsRead()) instead of fd(); else on one of its own.
    explicit PathChangeWatch(const QByteArray& path, Scope scope = Path, InotifyInstance* shared = nullptr);
    ~PathChangeWatch();
    PathChangeWatch(const PathChangeWatch&) = delete;
    PathChangeWatch& operator=(const PathChangeWatch&) = delete;

    // Readable when the kernel has reported something; -1 when inotify
    // could not be had: the path is then looked at by takeChanges(), which
    // the owner calls every PollMs (isPolled()). The first watch of the
    // process that finds no inotify says so in one log line.
    int fd() const { return shared_ ? -1 : fd_; }
    bool isPolled() const { return fd_ < 0 && !stopped_; }
    static constexpr int PollMs = 2000;
    // Whether some folder on the way to the path is watched, or the path
    // looked at.
    bool isWatching() const { return !watches_.isEmpty() || isPolled(); }

    // Reads what the kernel has reported so far, without blocking. True when
    // something of it concerns the path; the watches follow the path then.
    // Polled: whether what the path names (or its entries, or its contents,
    // as the scope says) looks other than at the last call.
    bool takeChanges();

    // Watches nothing any more, for good. The kernel lets go of a removed
    // watch a little later, and closing an inotify descriptor that still
    // holds watches waits for that (milliseconds, more when several
    // descriptors watch one folder); a watch stopped while its owner still
    // has other work to do makes the close free.
    void stop();

    // One event of the kernel's, from the shared instance.
    void noteEvent(const struct inotify_event* event);

private:
    struct Target {
        QByteArray folder;
        QByteArray name;
    };

    void arm();
    int addWatch(const QByteArray& path, uint32_t mask);
    void removeWatch(int wd);
    void noInotify(int error);
    QList<Target> targets() const;
    // What a look at the path finds: the link there, what it names, and
    // the times and size that change with its entries or contents.
    QByteArray appearance() const;

    QByteArray path_;
    Scope scope_;
    // Set with a shared instance; fd_ is then the instance's.
    QPointer<InotifyInstance> shared_;
    bool onShared_ = false;
    int fd_;
    bool stopped_ = false;
    // An event that concerns the path has come since the last takeChanges().
    bool concerned_ = false;
    // The last appearance(), while polled.
    QByteArray seen_;
    // Watch descriptor to the names in its folder that lead to the path
    // (an empty one: every name).
    QHash<int, QList<QByteArray>> watches_;
};

#endif // HEARTH_PATHCHANGEWATCH_H
