#ifndef HEARTH_PATHWATCHER_H
#define HEARTH_PATHWATCHER_H

#include <QByteArray>
#include <QObject>

#include "PathWatch.h"

class QSocketNotifier;

// A PathWatch served by the event loop: changed() whenever what the path
// names may have changed (see PathWatch). For the objects of the GUI thread;
// the command pipe's reader waits on a PathWatch itself. It stops watching
// once the application is about to quit, so that its descriptor closes
// without a wait at the end.
class PathWatcher : public QObject
{
    Q_OBJECT
public:
    PathWatcher(const QByteArray& path, PathWatch::Scope scope, QObject* parent);

    // Whether the path is watched at all (inotify could be had).
    bool isWatching() const;

signals:
    void changed();

private slots:
    void takeChanges();
    void stop();

private:
    PathWatch watch_;
    QSocketNotifier* notifier_;
};

#endif // HEARTH_PATHWATCHER_H
