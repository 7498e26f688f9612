#ifndef APPLICATIONRUNNER_H
#define APPLICATIONRUNNER_H

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include "ChildProcess.h"
#include "ClientDisplay.h"

// Runs the one application the launcher starts at a time: the start in two
// steps (asked for now, started on the next pass of the event loop, so the
// window can show its blank page first), the child's output in the log, its
// end, and the requests the running child makes through the command pipe
// ("n+", "c-", "c+"). The screen goes to the child just before it starts,
// once the blank page is on it, and comes back when it ends. A child that
// is a client of the launcher's window server (ClientDisplay) gives it back
// with its first full-screen picture: the launcher composes it from then
// on, with its own windows over it, until the child ends. GUI thread only.
class ApplicationRunner : public QObject
{
    Q_OBJECT
public:
    explicit ApplicationRunner(QObject* parent = nullptr);
    // An application still running is ended with its process group; its
    // end is no longer reported.
    ~ApplicationRunner() override;

    // Whether a child starts or runs.
    bool isBusy() const { return process.state() != QProcess::NotRunning; }

    // Starts command on the next pass of the event loop; a later request
    // before then replaces this one.
    void execute(const QString& command);

    // Sleep and wake: SIGUSR1 and SIGUSR2 to a running child that asked
    // for them with "n+".
    void onSuspend();
    void onResume();
    void notifyOn();
    // "c-": the running child reads mouse and keyboard itself; "c+" gives
    // them back to the launcher, as the child's end does.
    void controlOff();
    void controlOn();

    // What the child starts with: the launcher's own environment without
    // the Qt input settings made for the launcher and with the reader's own
    // library and plugin paths back (ChildProcess::readerEnvironment()), as
    // a program started on its own would have it.
    static QProcessEnvironment childEnvironment();

signals:
    // The child has started; it owns the screen now.
    void started();
    // The child has ended, or the start failed; the launcher takes the
    // screen back right after this signal (a page changed in its slot is
    // the one shown then).
    void ended();

public slots:
    // The second step of a start, run by the zero-interval timer.
    void execute();
    void finished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    void startClientServer();
    void composeClient();
    void clientsGone();
    void giveScreen();
    void takeScreenBack();
    void signalChild(int sig);
    void endApplication();

    ClientDisplay clients;
    ChildProcess process;
    QString command;
    QTimer execTimer;
    bool notifyChild = false;
};

#endif // APPLICATIONRUNNER_H
