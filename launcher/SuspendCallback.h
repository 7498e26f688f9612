#ifndef SUSPENDCALLBACK_H
#define SUSPENDCALLBACK_H

#include <QObject>
#include <QProcess>
#include <QStringList>

#include "SleepGovernor.h"

class ScreenSaverWidget;

// The observer of the sleep state machine: does the work of going to sleep
// and of waking up.
class SuspendCallback : public QObject, public SleepGovernorCallback
{
    Q_OBJECT
public:
    SuspendCallback();
    ~SuspendCallback() override;

    void onStateChanged(const SleepGovernor::Transition& transition) override;

private slots:
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onReadyReadStandardOutput();
    void onReadyReadStandardError();

private:
    ScreenSaverWidget* screenSaver;
    QStringList sleepImages;
    int imageCounter;
    QProcess scriptProcess;
    bool frontLightWasOn;
    bool coverClosed;
};

#endif // SUSPENDCALLBACK_H
