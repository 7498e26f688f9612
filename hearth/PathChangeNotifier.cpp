/*
 * Turns a PathChangeWatch into a changed() signal: the constructor connects one source of
 * wake-ups, and takeChanges() asks the watch whether the wake-up concerned the path.
 */
#include "PathChangeNotifier.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

PathChangeNotifier::PathChangeNotifier(const QByteArray& path, PathChangeWatch::Scope scope, QObject* parent,
                                       InotifyInstance* shared)
    : QObject(parent), watch_(path, scope, shared), notifier_(nullptr)
{
    // A shared watch gives -1 as its fd(), so it must not reach the socket notifier below. A
    // shared instance without inotify leaves the watch polled and falls to the timer.
    if (shared && !watch_.isPolled()) {
        connect(shared, &InotifyInstance::eventsRead, this, &PathChangeNotifier::takeChanges);
    } else if (watch_.isPolled()) {
        // No inotify: a look every few seconds, nothing in between.
        poll_ = new QTimer(this);
        connect(poll_, &QTimer::timeout, this, &PathChangeNotifier::takeChanges);
        poll_->start(PathChangeWatch::PollMs);
    } else {
        notifier_ = new QSocketNotifier(watch_.fd(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &PathChangeNotifier::takeChanges);
    }
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &PathChangeNotifier::stop);
}

void PathChangeNotifier::stop()
{
    watch_.stop();
    if (notifier_)
        notifier_->setEnabled(false);
    if (poll_)
        poll_->stop();
}

bool PathChangeNotifier::isWatching() const
{
    return watch_.isWatching();
}

void PathChangeNotifier::takeChanges()
{
    // Other names in the watched folders wake this too; the watch sorts those out.
    if (watch_.takeChanges())
        emit changed();
}

#include "moc_PathChangeNotifier.cpp"
