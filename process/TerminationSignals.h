#ifndef TERMINATIONSIGNALS_H
#define TERMINATIONSIGNALS_H

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into received() on the thread that made
// the object (the GUI thread), so that a service manager, init's shutdown or
// a terminal ends the launcher as "exit" does. The first signal is handed
// on; later ones only are counted (logged at the end; a thread that took one
// holds the three back from then on, so that a storm of them costs it
// nothing, and what is held back counts once per number): the orderly exit
// always runs to its end, so the application is ended and the light stored
// however many signals come. A signal that was ignored when the launcher
// started (nohup, a background job) stays ignored. One object per process.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    // The handlers stay installed after the object has gone: a signal that
    // comes late in the shutdown is counted too.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // Installs the handlers before there is an event loop to hand the
    // signals to: one that comes while the launcher starts waits for it.
    // The object's constructor calls it too.
    static void catchSignals();

    // The name of one of the three signals, such as "SIGTERM".
    static const char* name(int sig);

signals:
    void received(int sig);

private slots:
    void readSignals();

private:
    QSocketNotifier* notifier_ = nullptr;
};

#endif // TERMINATIONSIGNALS_H
