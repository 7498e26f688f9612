#ifndef HEARTH_PATHCHANGENOTIFIER_H
#define HEARTH_PATHCHANGENOTIFIER_H

#include <QByteArray>
#include <QObject>

#include "PathChangeWatch.h"

class QSocketNotifier;
class QTimer;

// The watch of a path for the objects of the GUI thread (the key devices,
// the front light's files, the panel's rotation): changed() whenever what the
// path names may have changed, or, with PathAndContents, the file was
// written (see PathChangeWatch, which it serves from the event loop, or
// looks at every PathChangeWatch::PollMs without inotify; the
// command pipe's reader waits on one itself). It stops watching once the
// application is about to quit, so that its descriptor closes without a
// wait at the end.
class PathChangeNotifier : public QObject
{
    Q_OBJECT
public:
    // With shared, the watch is one of that instance's.
    PathChangeNotifier(const QByteArray& path, PathChangeWatch::Scope scope, QObject* parent,
                       InotifyInstance* shared = nullptr);

    // Whether the path is watched at all (inotify could be had).
    bool isWatching() const;

signals:
    void changed();

private slots:
    void takeChanges();
    void stop();

private:
    PathChangeWatch watch_;
    QSocketNotifier* notifier_;
    // Looks at the path when inotify could not be had.
    QTimer* poll_ = nullptr;
};

#endif // HEARTH_PATHCHANGENOTIFIER_H
