/*
 * Turns inotify readiness into a Qt signal: the notifier fires, takeChanges() drains the
 * descriptor, and changed() goes out only when the path is concerned.
 */
#include "PathWatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>

PathWatcher::PathWatcher(const QByteArray& path, PathWatch::Scope scope, QObject* parent)
    : QObject(parent), watch_(path, scope), notifier_(nullptr)
{
    // Without inotify no notifier is made, so changed() is never emitted and isWatching() stays
    // false.
    if (watch_.fd() < 0)
        return;
    notifier_ = new QSocketNotifier(watch_.fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &PathWatcher::takeChanges);
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &PathWatcher::stop);
}

void PathWatcher::stop()
{
    watch_.stop();
    if (notifier_)
        notifier_->setEnabled(false);
}

bool PathWatcher::isWatching() const
{
    return notifier_ && watch_.isWatching();
}

void PathWatcher::takeChanges()
{
    if (watch_.takeChanges())
        emit changed();
}

#include "moc_PathWatcher.cpp"
