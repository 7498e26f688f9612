#ifndef SUBREAPER_H
#define SUBREAPER_H

#include <QObject>
#include <QPair>
#include <QVector>

#include <sys/types.h>

class QSocketNotifier;

// Makes the launcher the parent of whatever its children leave behind: a
// process whose parent ends (a daemon's double fork, a wrapper that has
// gone) comes to the launcher instead of init, so that it can still be ended
// with the program it came from (ChildProcess), and is reaped here when it
// ends. The programs QProcess started are left to QProcess. One object per
// process, made before the first child starts.
class Subreaper : public QObject
{
    Q_OBJECT
public:
    explicit Subreaper(QObject* parent = nullptr);
    // Whatever of the launcher's is still running is killed (logged): the
    // launcher leaves nothing behind.
    ~Subreaper() override;

private slots:
    void reap();

private:
    // SIGKILL to every live descendant, each logged once (killed lists
    // those already named: id and start time); whether there was one.
    bool killDescendants(QVector<QPair<pid_t, unsigned long long>>* killed);

    QSocketNotifier* notifier_ = nullptr;
};

#endif // SUBREAPER_H
