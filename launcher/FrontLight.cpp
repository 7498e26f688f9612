#include "FrontLight.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "BuildSettings.h"
#include "ChildProcess.h"
#include "Config.h"
#include "Log.h"
#include "Platform.h"

namespace {
// The state before the current sleep: 0 or 1, or -1 while the device is
// active and the light is as the user left it.
int stateBeforeSleep = -1;

// A tool that hangs must not hold the exit: after this it is killed.
const int kPropertyToolBoundMs = 5000;

// Runs the tool with its output on the launcher's own, for at most the bound.
void run_property_tool(const QString& program, const QStringList& arguments)
{
    const QDeadlineTimer bound(kPropertyToolBoundMs);
    ChildProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(program, arguments);
    if (!tool.waitForStarted(int(bound.remainingTime()))) {
        g_pLog->write(2, Log::Info, "%s failed to start: %s", QFile::encodeName(program).constData(),
                      tool.errorString().toLocal8Bit().constData());
        return;
    }
    if (!tool.waitForFinished(qMax(0, int(bound.remainingTime())))) {
        tool.logKilled(kPropertyToolBoundMs);
        tool.killGroup();
        return;
    }
    tool.logExit();
}

} // namespace

bool front_light_is_on()
{
    return Platform::get()->frontLightIsOn();
}

int front_light_get_level()
{
    return Platform::get()->frontLightGetLevel();
}

void front_light_set_on(bool on)
{
    Platform::get()->frontLightSetOn(on);
    g_pLog->write(2, Log::Info, "front_light_set_on( %d )", on ? 1 : 0);
}

void front_light_set_level(int level)
{
    // Passed on unchanged: the device decides what an out-of-range level means.
    Platform::get()->frontLightSetLevel(level);
    g_pLog->write(2, Log::Info, "front_light_set_level( %d )", level);
}

void front_light_startup()
{
    front_light_set_on(g_pConfig->readInt("frontlight_on", 0) != 0);
}

void front_light_sleep_started(bool wasOn)
{
    stateBeforeSleep = wasOn ? 1 : 0;
}

void front_light_sleep_ended()
{
    stateBeforeSleep = -1;
}

void front_light_cleanup()
{
    // An exit while the device sleeps (a shutdown, usually) keeps the light
    // the user had, not the one the sleep switched off.
    const bool keepOn = stateBeforeSleep >= 0 ? stateBeforeSleep == 1 : front_light_is_on();
    g_pConfig->writeInt("frontlight_on", keepOn ? 1 : 0);
    if (!front_light_is_on())
        return;
    // Program and arguments are handed over separately, so a tool path with
    // blanks in it still names one program.
    const QStringList arguments {
        QString::fromLatin1(kPowerService),
        QStringLiteral("flIntensity"),
        QString("%1").arg(front_light_get_level(), 0, 10, QChar(' '))
    };
    run_property_tool(QFile::decodeName(kPropertyTool), arguments);
}
