#include <QtTest>

#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "SimulatedDevice.h"

// The level of every line the program writes, seen on a real run that
// passes through all of them: start, an application that talks, the light
// key, a pipe command, a sleep by the power button and one by the cover, and
// exit. Two pipe-reader lines are level 0, the sleep timeout line is level 1,
// everything else is level 2; at "log_level" 2 exactly the level-2 lines
// remain.
class tst_WiringLogLevels : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void lineLevel_data();
    void lineLevel();
    void everyOtherLineIsLevelTwo();
    void levelTwoKeepsExactlyTheLevelTwoLines();

private:
    static QList<SimulatedDevice::LogLine> runThroughEveryLine(int logLevel, QString* failure);
    static QString kindOf(const QString& message);
    static int levelOf(const QString& kind);

    QList<SimulatedDevice::LogLine> allLevels_;
    QList<SimulatedDevice::LogLine> levelTwo_;
    QString levelTwoFailure_;
};

namespace {

struct KnownLine {
    const char* start;   // the message up to its first variable part
    int level;
};

// Every line of the system a run can show, by how it starts.
const KnownLine knownLines[] = {
    { "Pipe thread started", 0 },
    { "Pipe thread finished", 0 },
    { "Sleep timeout: ", 1 },
    { "Inactivity timer: ", 2 },
    { "Added: ", 2 },
    { "Executing: ", 2 },
    { "process >> ", 2 },
    { "front_light_set_on( ", 2 },
    { "front_light_set_level( ", 2 },
    { "Orientation 5 ignored", 2 },
    { "Light button", 2 },
    { "Power button", 2 },
    { "Sleep cover button pressed", 2 },
    { "Sleep cover button released", 2 },
    { "Change state: ", 2 },
    { "Screensaver image: ", 2 },
    { "Suspending...reason: ", 2 },
    { "Resumed. battery: ", 2 },
};

} // namespace

QString tst_WiringLogLevels::kindOf(const QString& message)
{
    for (const KnownLine& known : knownLines)
        if (message.startsWith(QLatin1String(known.start)))
            return QString::fromLatin1(known.start);
    return QString();
}

// "fl+" until the light's level has gone up; seen in sysfs, not the log.
static bool lightLevelRises(const LauncherProcess& launcher, const SimulatedDevice& device)
{
    const int before = device.lightBrightness();
    for (int i = 0; i < 5; ++i) {
        if (!launcher.sendCommand("fl+\n"))
            return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 2000) {
            if (device.lightBrightness() != before)
                return true;
            QThread::msleep(5);
        }
    }
    return false;
}

int tst_WiringLogLevels::levelOf(const QString& kind)
{
    for (const KnownLine& known : knownLines)
        if (kind == QLatin1String(known.start))
            return known.level;
    return -1;
}

QList<SimulatedDevice::LogLine> tst_WiringLogLevels::runThroughEveryLine(int logLevel, QString* failure)
{
    SimulatedDevice device;
    if (!device.isValid()) {
        *failure = "no simulated device";
        return {};
    }
    // An orientation out of range gives a line of the device services.
    device.writeConfig(QString("[General]\nlog_level=%1\nfrontlight_on=1\nsleep_timeout=0\n"
                               "orientation=5\nautorun=Talker\n").arg(logLevel).toLatin1());
    device.setLight(false, 12);
    device.addPicture("night.png", QSize(60, 80));
    device.writeScript("talker.sh", "echo talking\n");
    device.writeScript("suspend.sh", "echo script says\n");
    device.writeApplications("Talker=talker.sh\n");

    LauncherProcess launcher(device);
    const auto step = [&](bool ok, const char* what) {
        if (!ok && failure->isEmpty())
            *failure = QString("%1\n%2").arg(what, QString::fromLocal8Bit(launcher.logTail(30)));
        return ok;
    };
    // Only level-2 lines are waited for: they show at every level (a line
    // written at a lower level stops the run at "log_level" 2, reported
    // by the last test).
    const bool done = step(launcher.start(), "start")
        && step(launcher.waitForLog("process >> talking"), "the application's output")
        && step(launcher.answersKey(), "the light key")
        && step(lightLevelRises(launcher, device), "fl+")
        && step(KeyDeviceInput(device).pressPower(), "power press")
        && step(launcher.waitForLog("Change state: Suspending -> Resume -> Resuming"), "sleep by the power button")
        && step(launcher.waitForLog("process >> script says"), "the script's output")
        && step(KeyDeviceInput(device).pressPower(), "power press")
        && step(launcher.waitForLog("Resumed. battery: "), "wake by the power button")
        && step(KeyDeviceInput(device).closeCover(), "cover closing")
        && step(launcher.waitForLog("Change state: Suspending -> Resume -> Resuming", 10000, 2), "sleep by the cover")
        && step(KeyDeviceInput(device).openCover(), "cover opening")
        && step(launcher.waitForLog("Resumed. battery: ", 10000, 2), "wake by the cover")
        && step(launcher.exitsOnCommand(), "exit");
    if (!done)
        return {};
    return device.logLines();
}

void tst_WiringLogLevels::initTestCase()
{
    QString failure;
    allLevels_ = runThroughEveryLine(0, &failure);
    QVERIFY2(failure.isEmpty(), qPrintable("at log level 0: " + failure));
    levelTwo_ = runThroughEveryLine(2, &levelTwoFailure_);
}

void tst_WiringLogLevels::lineLevel_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("level");
    for (const KnownLine& known : knownLines)
        QTest::newRow(known.start) << QString::fromLatin1(known.start) << known.level;
}

void tst_WiringLogLevels::lineLevel()
{
    QFETCH(QString, start);
    QFETCH(int, level);
    int seen = 0;
    for (const SimulatedDevice::LogLine& line : qAsConst(allLevels_)) {
        if (!line.message.startsWith(start))
            continue;
        ++seen;
        QVERIFY2(line.level == level,
                 qPrintable(QString("[%1] %2, expected level %3").arg(line.level).arg(line.message).arg(level)));
    }
    QVERIFY2(seen > 0, qPrintable("the run never wrote: " + start));
}

// Lines the table does not know (new ones, error lines of the device
// services) are level 2 like most it knows: only its short list of level-0
// and level-1 lines is below.
void tst_WiringLogLevels::everyOtherLineIsLevelTwo()
{
    QVERIFY(!allLevels_.isEmpty());
    for (const SimulatedDevice::LogLine& line : qAsConst(allLevels_)) {
        const int known = levelOf(kindOf(line.message));
        if (known < 0 || known == 2)
            QVERIFY2(line.level == 2, qPrintable(QString("[%1] %2").arg(line.level).arg(line.message)));
    }
}

void tst_WiringLogLevels::levelTwoKeepsExactlyTheLevelTwoLines()
{
    QVERIFY2(levelTwoFailure_.isEmpty(), qPrintable("at log level 2 the run stopped at: " + levelTwoFailure_));
    // The level-2 lines of the table that the run wrote.
    QSet<QString> expected;
    for (const SimulatedDevice::LogLine& line : qAsConst(allLevels_))
        if (levelOf(kindOf(line.message)) == 2)
            expected.insert(kindOf(line.message));

    QSet<QString> shown;
    for (const SimulatedDevice::LogLine& line : qAsConst(levelTwo_)) {
        QVERIFY2(line.level == 2, qPrintable(QString("[%1] %2").arg(line.level).arg(line.message)));
        if (!kindOf(line.message).isEmpty())
            shown.insert(kindOf(line.message));
    }
    QStringList missing = (expected - shown).values();
    QStringList extra = (shown - expected).values();
    missing.sort();
    extra.sort();
    QVERIFY2(missing.isEmpty() && extra.isEmpty(),
             qPrintable("missing: " + missing.join(", ") + "; not expected: " + extra.join(", ")));
}

QTEST_GUILESS_MAIN(tst_WiringLogLevels)
#include "tst_wiring_loglevels.moc"
