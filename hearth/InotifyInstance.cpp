#include "InotifyInstance.h"

#include <QSocketNotifier>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

#include "PathChangeWatch.h"

InotifyInstance::InotifyInstance(QObject* parent)
    : QObject(parent)
    , fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &InotifyInstance::readEvents);
}

InotifyInstance::~InotifyInstance()
{
    if (fd_ < 0)
        return;
    for (auto it = users_.cbegin(); it != users_.cend(); ++it)
        ::inotify_rm_watch(fd_, it.key());
    ::close(fd_);
}

int InotifyInstance::addWatch(const QByteArray& path, uint32_t mask, PathChangeWatch* user)
{
    if (fd_ < 0)
        return -1;
    const int wd = ::inotify_add_watch(fd_, path.constData(), mask | IN_MASK_ADD);
    if (wd < 0)
        return -1;
    QVector<PathChangeWatch*>& users = users_[wd];
    if (!users.contains(user))
        users.append(user);
    return wd;
}

void InotifyInstance::removeWatch(int wd, PathChangeWatch* user)
{
    const auto it = users_.find(wd);
    if (it == users_.end())
        return;
    it->removeAll(user);
    if (!it->isEmpty())
        return;
    users_.erase(it);
    ::inotify_rm_watch(fd_, wd);
}

void InotifyInstance::takeEvents(int fd, const std::function<void(const struct inotify_event*)>& take)
{
    alignas(struct inotify_event) char buffer[4096];
    ssize_t length;
    while ((length = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(struct inotify_event)) + event->len;
            take(event);
        }
    }
}

void InotifyInstance::readEvents()
{
    takeEvents(fd_, [this](const struct inotify_event* event) {
        // Lost events concern every watch.
        if (event->mask & IN_Q_OVERFLOW) {
            for (const QVector<PathChangeWatch*>& users : qAsConst(users_))
                for (PathChangeWatch* user : users)
                    user->noteEvent(event);
            return;
        }
        const auto it = users_.constFind(event->wd);
        if (it == users_.cend())
            return;
        // A watch may let go of the descriptor as it takes the event.
        const QVector<PathChangeWatch*> users = *it;
        for (PathChangeWatch* user : users)
            user->noteEvent(event);
        // The folder is gone; the kernel has let go of its watch.
        if (event->mask & IN_IGNORED)
            users_.remove(event->wd);
    });
    emit eventsRead();
}

#include "moc_InotifyInstance.cpp"
