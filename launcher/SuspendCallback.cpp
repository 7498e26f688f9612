#include "SuspendCallback.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <ctime>

#include "AfterFirstFrame.h"
#include "BuildSettings.h"
#include "FrontLight.h"
#include "Log.h"
#include "PanelWait.h"
#include "Platform.h"
#include "ScreenSaverWidget.h"
#include "SleepObserver.h"

SuspendCallback::SuspendCallback()
    : imageCounter(0)
    , frontLightWasOn(false)
    , coverClosed(false)
    , wakeReportPending(false)
{
    scriptProcess.logOutput(this);
    connect(&scriptProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            this, &SuspendCallback::onFinished);
    connect(&scriptProcess, &ChildProcess::remainsEnded, this, &SuspendCallback::onScriptRemainsEnded);
    // A folder of thousands of pictures is listed after the page is shown;
    // a sleep that comes first lists it then.
    AfterFirstFrame::run(this, [this] { loadSleepImages(); });
}

SuspendCallback::~SuspendCallback()
{
    // A script still running at exit is killed with its process group. Its
    // end is no wake-up report then: the state machine is already gone, and
    // asking for it would build a new one.
    disconnect(&scriptProcess, nullptr, this, nullptr);
    if (scriptProcess.state() != QProcess::NotRunning || scriptProcess.groupAlive()) {
        const bool wasRunning = scriptProcess.state() != QProcess::NotRunning;
        scriptProcess.killGroup();
        if (wasRunning && scriptProcess.state() == QProcess::NotRunning)
            scriptProcess.logExit();
    }
}

void SuspendCallback::loadSleepImages()
{
    if (sleepImagesListed)
        return;
    sleepImagesListed = true;
    // The suffixes are compared by hand: name filters would make QDir build
    // and compile a regular expression, which costs more at start-up than
    // the listing itself. NoSort leaves the directory's own order.
    const QDir folder(Platform::get()->getRootPath() + QDir::separator() + "sleep");
    sleepImages.clear();
    for (const QString& name : folder.entryList(QDir::Files, QDir::NoSort)) {
        if (isSleepImageName(name))
            sleepImages.append(name);
    }
    shuffleSleepImages();
}

bool SuspendCallback::isSleepImageName(const QString& name)
{
    return name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive);
}

void SuspendCallback::shuffleSleepImages()
{
    // Every position swaps with one drawn from the whole list.
    QRandomGenerator generator(quint32(time(nullptr)));
    const int n = sleepImages.size();
    for (int i = 0; i < n; ++i) {
        const int j = int(generator() % quint32(n));
        if (j != i)
            sleepImages.swapItemsAt(i, j);
    }
}

QString SuspendCallback::nextSleepImage()
{
    loadSleepImages();
    // The folder may have changed since it was listed: a name that now
    // stands for a pipe or a device is passed over for the next one.
    const QString folder = Platform::get()->getRootPath() + QDir::separator() + "sleep" + QDir::separator();
    for (int tries = 0; tries < sleepImages.size(); ++tries) {
        const QString name = sleepImages.at(imageCounter++ % sleepImages.size());
        const QFileInfo file(folder + name);
        if (file.isFile() || !file.exists())
            return name;
        g_pLog->write(2, Log::Info, "Screensaver image %s skipped: not a regular file",
                      QFile::encodeName(name).constData());
    }
    return QString();
}

void SuspendCallback::onStateChanged(const SleepGovernor::Transition& transition)
{
    g_pLog->write(2, Log::Info, "Change state: %s -> %s -> %s",
                  SleepGovernor::get_state_name(transition.oldState),
                  SleepGovernor::get_event_name(transition.event),
                  SleepGovernor::get_state_name(transition.newState));

    if (transition.event == SleepGovernor::evSleepCoverPressed)
        coverClosed = true;
    else if (transition.event == SleepGovernor::evSleepCoverReleased)
        coverClosed = false;

    switch (transition.newState) {
    case SleepGovernor::ssSuspending:
        suspend(transition.event);
        break;
    case SleepGovernor::ssActive:
        resume();
        break;
    default:
        // Asleep until the user wakes the device: picture and light stay.
        break;
    }
}

void SuspendCallback::suspend(SleepGovernor::Event reason)
{
    frontLightWasOn = front_light_is_on();
    front_light_sleep_started(frontLightWasOn);
    front_light_set_on(false);
    removeScreenSaver();
    screenSaver = new ScreenSaverWidget(nullptr, nextSleepImage());
    g_pLog->write(2, Log::Info, "Suspending...reason: %s, battery: %d",
                  SleepGovernor::get_event_name(reason), Platform::get()->batteryLevel());
    // The script may put the device to sleep at once, and a child told of
    // the sleep may draw: the picture is on the screen first.
    PanelWait::show("Sleep picture");
    startScript();
    if (observer)
        observer->onSuspend();
}

void SuspendCallback::resume()
{
    removeScreenSaver();
    // The child's screen is back before the child hears of the wake: one
    // that redraws then must not be painted over by the picture of it.
    PanelWait::show("Screen after the sleep", PanelWait::LateOnly);
    stopScript();
    g_pLog->write(2, Log::Info, "Resumed. battery: %d", Platform::get()->batteryLevel());
    if (observer)
        observer->onResume();
    SleepGovernor::instanse()->activity();
    front_light_sleep_ended();
    front_light_set_on(frontLightWasOn);
    if (coverClosed) {
        // Runs the whole way back to sleep before this call returns.
        g_pLog->write(2, Log::Info, "Sleep cover button pressed");
        SleepGovernor::instanse()->event(SleepGovernor::evSleepCoverPressed);
    }
}

void SuspendCallback::removeScreenSaver()
{
    if (!screenSaver)
        return;
    screenSaver->close();
    // Gone at once, not when the event loop next runs: a burst of presses
    // read in one go would otherwise keep a decoded picture alive for every
    // sleep in it.
    delete screenSaver.data();
}

void SuspendCallback::startScript()
{
    // A script left running by an earlier sleep stays the one whose end
    // reports the wake-up.
    if (scriptProcess.state() != QProcess::NotRunning)
        return;
    // The path is the program itself, never split into words: the
    // application directory may hold blanks.
    scriptProcess.setProgram(QCoreApplication::applicationDirPath() + QDir::separator() + "suspend.sh");
    scriptProcess.setArguments(QStringList());
    scriptProcess.start(QIODevice::ReadWrite);
}

void SuspendCallback::stopScript()
{
    // Awake already: the end of what the script left must not report a
    // later sleep's wake-up.
    wakeReportPending = false;
    // Its end, if it comes during these waits, posts an evResume that the
    // machine, already active, ignores.
    if (scriptProcess.state() != QProcess::NotRunning)
        scriptProcess.waitForFinished(kScriptGraceMs);
    // A sleep, sync or suspend tool the script started (or left behind) must
    // not put the device to sleep again after the user woke it; and a script
    // that is gone for good lets the next sleep start its own.
    if (scriptProcess.groupAlive())
        scriptProcess.endGroup(kScriptTerminateWaitMs);
}

void SuspendCallback::onFinished(int, QProcess::ExitStatus)
{
    scriptProcess.logExit();
    // The script's end is the wake-up report only once what it left running
    // is gone too: a sleep or suspend tool started with "&" would otherwise
    // put the device back to sleep after the wake.
    wakeReportPending = true;
    scriptProcess.endRemains(kChildGraceMs);
}

void SuspendCallback::onScriptRemainsEnded()
{
    if (!wakeReportPending)
        return;
    wakeReportPending = false;
    SleepGovernor::instanse()->event(SleepGovernor::evResume);
}
