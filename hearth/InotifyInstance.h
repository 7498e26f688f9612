#ifndef HEARTH_INOTIFYINSTANCE_H
#define HEARTH_INOTIFYINSTANCE_H

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QVector>

#include <cstdint>
#include <functional>

class PathChangeWatch;
class QSocketNotifier;
struct inotify_event;

// One inotify instance shared by the path watches of one thread's event
// loop (a watch each for many key devices would take as many instances, of
// which a user has few). The kernel keeps one watch per folder and
// instance: the watches that want a folder share its descriptor, which is
// let go when the last of them is done with it, and each event goes to the
// watches of its descriptor (PathChangeWatch::noteEvent()), eventsRead()
// once they all have it.
class InotifyInstance : public QObject
{
    Q_OBJECT
public:
    explicit InotifyInstance(QObject* parent = nullptr);
    ~InotifyInstance() override;

    // -1 when inotify could not be had; error() tells why.
    int fd() const { return fd_; }
    int error() const { return error_; }

    // Adds mask to what the kernel reports of path for user (the masks of
    // the watches of one folder add up); the watch descriptor, or -1.
    int addWatch(const QByteArray& path, uint32_t mask, PathChangeWatch* user);
    // user is done with the descriptor.
    void removeWatch(int wd, PathChangeWatch* user);

    // Reads what the kernel has reported on fd so far, without blocking
    // (fd is non-blocking), and hands take each event in order.
    static void takeEvents(int fd, const std::function<void(const struct inotify_event*)>& take);

signals:
    void eventsRead();

private slots:
    void readEvents();

private:
    int fd_;
    int error_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    QHash<int, QVector<PathChangeWatch*>> users_;
};

#endif // HEARTH_INOTIFYINSTANCE_H
