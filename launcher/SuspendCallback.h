#ifndef SUSPENDCALLBACK_H
#define SUSPENDCALLBACK_H

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QStringList>

#include "ChildProcess.h"
#include "SleepGovernor.h"

class ScreenSaverWidget;
class SleepObserver;

// The observer of the sleep state machine: does the work of going to sleep
// and of waking up.
class SuspendCallback : public QObject, public SleepGovernorCallback
{
    Q_OBJECT
public:
    // A script still running when the device wakes gets this long to end
    // by itself; then its process group gets SIGTERM and the second wait,
    // and what is left of it SIGKILL.
    static constexpr int kScriptGraceMs = 200;
    static constexpr int kScriptTerminateWaitMs = 30000;

    SuspendCallback();
    ~SuspendCallback() override;

    void onStateChanged(const SleepGovernor::Transition& transition) override;
    // Who is told of each sleep and wake-up; none when null (the default).
    void setObserver(SleepObserver* observer) { this->observer = observer; }

private slots:
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onScriptRemainsEnded();

private:
    // Lists the sleep folder once; later calls do nothing.
    void loadSleepImages();
    void shuffleSleepImages();
    static bool isSleepImageName(const QString& name);
    QString nextSleepImage();
    void suspend(SleepGovernor::Event reason);
    void resume();
    void removeScreenSaver();
    void startScript();
    void stopScript();

    // The window deletes itself when closed, whoever closes it.
    QPointer<ScreenSaverWidget> screenSaver;
    SleepObserver* observer = nullptr;
    QStringList sleepImages;
    bool sleepImagesListed = false;
    int imageCounter;
    ChildProcess scriptProcess;
    bool frontLightWasOn;
    bool coverClosed;
    // The script has ended; its end reports the wake-up once what it left
    // is gone, unless the device has woken meanwhile.
    bool wakeReportPending;
};

#endif // SUSPENDCALLBACK_H
