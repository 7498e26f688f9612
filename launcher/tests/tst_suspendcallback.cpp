#include <QtTest>

#include <QApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <functional>
#include <memory>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include "Application.h"
#include "Log.h"
#include "PrivateAppDir.h"
#include "ScreenSaverWidget.h"
#include "SimulatedDevice.h"
#include "SleepGovernor.h"
#include "SleepObserver.h"
#include "SuspendCallback.h"

// The suspend and resume handler on the real state machine, with a real
// "suspend.sh" beside this executable (see main()), a real picture folder and
// the simulated sysfs tree. What it does is read back from the device log,
// the simulated front light, the script's own traces and the open windows.
class tst_SuspendCallback : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sleepAndWakeLogInOrder_data();
    void sleepAndWakeLogInOrder();
    void wakeRestartsInactivityTimer();
    void picturesShownRoundRobin();
    void fixedPictureChoice_data();
    void fixedPictureChoice();
    void sleepBeforeTheFolderIsListed();
    void coverClosedThroughCycleSleepsAgain();
    void coverOpenedWhileScriptRunsStopsIt();
    void scriptEndIsWakeUpReport_data();
    void scriptEndIsWakeUpReport();
    void scriptIgnoringTerminationIsKilled();
    void runningScriptEndsWithHandler();
    void pictureWindowClosedByItself();
    void burstKeepsOnePictureWindow();
    void pictureShownBeforeScriptStarts();
    void observerToldAfterTheScreen();

private:
    static void post(SleepGovernor::Event e) { SleepGovernor::instanse()->event(e); }
    void startHandler();
    bool writeSuspendScript(const QByteArray& body);
    QString trace(const QString& name) const { return device->path() + "/" + name; }
    QStringList traceLines(const QString& name) const;
    QStringList newMessages() const { return device->logMessages().mid(logMark); }
    int countNew(const QString& message) const { return newMessages().count(message); }
    QStringList shownPictures() const;
    QList<ScreenSaverWidget*> visibleScreenSavers() const;
    // Picture windows that exist, shown or not (one closed but not yet
    // deleted counts).
    static int screenSaverCount();
    QString missingInOrder(const QStringList& expected) const;

    std::unique_ptr<SimulatedDevice> device;
    std::unique_ptr<SuspendCallback> handler;
    int logMark = 0;
};

#define VERIFY_IN_ORDER(...) \
    do { \
        const QString why = missingInOrder(__VA_ARGS__); \
        QVERIFY2(why.isEmpty(), qPrintable(why)); \
    } while (0)

namespace {

// How many processes this one has started that are still there.
int childProcesses()
{
    int count = 0;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        entry.toInt(&isPid);
        QFile stat("/proc/" + entry + "/stat");
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // pid (name) state ppid ...: the name may hold blanks and brackets.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == qint64(::getpid()))
            ++count;
    }
    return count;
}

// Notes, at the first paint of a sleep picture, whether a child process
// (the suspend script) was running already.
class FirstPictureFilter : public QObject
{
public:
    bool painted = false;
    int childrenAtPaint = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!painted && event->type() == QEvent::Paint && qobject_cast<ScreenSaverWidget*>(watched)) {
            painted = true;
            childrenAtPaint = childProcesses();
        }
        return false;
    }
};

// Notes each sleep and wake-up it is told of, with what was on the screen
// and running at that moment.
class RecordingObserver : public SleepObserver
{
public:
    explicit RecordingObserver(std::function<QString()> now) : now_(std::move(now)) {}
    QStringList told;

    void onSuspend() override { told << "suspend: " + now_(); }
    void onResume() override { told << "resume: " + now_(); }

private:
    std::function<QString()> now_;
};

} // namespace

static const char kResumingLine[] = "Change state: Suspending -> Resume -> Resuming";

void tst_SuspendCallback::initTestCase()
{
    // The handler starts "suspend.sh" from this directory; main() made it
    // private to this run and gave its name a blank.
    QVERIFY(QCoreApplication::applicationDirPath().contains(' '));
    device.reset(new SimulatedDevice);
    QVERIFY(device->isValid());
    device->exportEnvironment();
    g_pLog->reopen();
}

void tst_SuspendCallback::init()
{
    QDir(device->sleepPath()).removeRecursively();
    QVERIFY(QDir().mkpath(device->sleepPath()));
    for (const char* name : { "started", "terminated", "pid" })
        QFile::remove(trace(name));
    device->setLight(true, 12);
    device->setBattery(87);
    QVERIFY(writeSuspendScript("echo $$ >> '" + QFile::encodeName(trace("started")) + "'\n"));
    logMark = device->logMessages().size();
}

void tst_SuspendCallback::cleanup()
{
    // In the program's own order: the machine, then the handler.
    SleepGovernor::cleanup();
    handler.reset();
    for (QWidget* w : QApplication::topLevelWidgets())
        delete qobject_cast<ScreenSaverWidget*>(w);
}

void tst_SuspendCallback::startHandler()
{
    handler.reset(new SuspendCallback);
    SleepGovernor::instanse()->setCallBack(handler.get());
}

bool tst_SuspendCallback::writeSuspendScript(const QByteArray& body)
{
    QFile f(QCoreApplication::applicationDirPath() + "/suspend.sh");
    const QByteArray content = "#!/bin/sh\n" + body;
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size()
        && f.flush() && f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList tst_SuspendCallback::traceLines(const QString& name) const
{
    QFile f(trace(name));
    if (!f.open(QIODevice::ReadOnly))
        return QStringList();
    return QString::fromLocal8Bit(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

QStringList tst_SuspendCallback::shownPictures() const
{
    QStringList names;
    for (const QString& m : newMessages())
        if (m.startsWith("Screensaver image: "))
            names << m.mid(19);
    return names;
}

QList<ScreenSaverWidget*> tst_SuspendCallback::visibleScreenSavers() const
{
    QList<ScreenSaverWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (ScreenSaverWidget* s = qobject_cast<ScreenSaverWidget*>(w))
            if (s->isVisible())
                found << s;
    return found;
}

int tst_SuspendCallback::screenSaverCount()
{
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        count += qobject_cast<ScreenSaverWidget*>(w) ? 1 : 0;
    return count;
}

// Empty when the expected lines appear in the log in this order (other
// lines may come between them), else what is wrong.
QString tst_SuspendCallback::missingInOrder(const QStringList& expected) const
{
    const QStringList messages = newMessages();
    int at = 0;
    for (const QString& line : expected) {
        const int found = messages.indexOf(line, at);
        if (found < 0)
            return "missing or out of order: \"" + line + "\"\nlog:\n  " + messages.join("\n  ");
        at = found + 1;
    }
    return QString();
}

void tst_SuspendCallback::sleepAndWakeLogInOrder_data()
{
    QTest::addColumn<bool>("lightOn");
    QTest::newRow("light on") << true;
    QTest::newRow("light off stays off") << false;
}

void tst_SuspendCallback::sleepAndWakeLogInOrder()
{
    QFETCH(bool, lightOn);
    device->setLight(lightOn, 12);
    device->setBattery(42);
    QVERIFY(device->addPicture("only.png", QSize(60, 80)));
    QVERIFY(writeSuspendScript("printf 'a\\nb\\n'\nprintf 'oops\\n' >&2\n"));
    startHandler();

    post(SleepGovernor::evPowerBtn);
    VERIFY_IN_ORDER({ "Change state: Active -> PowerBtn -> Suspending",
                    "front_light_set_on( 0 )",
                    "Screensaver image: only.png",
                    "Suspending...reason: PowerBtn, battery: 42" });
    QVERIFY(!device->lightOn());
    QCOMPARE(visibleScreenSavers().size(), 1);

    // The script's end is the wake-up report; each line of its output is a
    // line of the log.
    QTRY_COMPARE(countNew(kResumingLine), 1);
    QTRY_COMPARE(countNew("process >> a"), 1);
    QTRY_COMPARE(countNew("process >> b"), 1);
    QTRY_COMPARE(countNew("process >> oops"), 1);
    QCOMPARE(visibleScreenSavers().size(), 1);
    QVERIFY(!device->lightOn());

    const int beforeWake = newMessages().size();
    post(SleepGovernor::evPowerBtn);
    VERIFY_IN_ORDER({ "Change state: Resuming -> PowerBtn -> Active",
                    "Resumed. battery: 42",
                    QString("front_light_set_on( %1 )").arg(lightOn ? 1 : 0) });
    QCOMPARE(device->lightOn(), lightOn);
    QCOMPARE(newMessages().mid(beforeWake).count("front_light_set_on( 0 )"), lightOn ? 0 : 1);
    QTRY_VERIFY(visibleScreenSavers().isEmpty());
    QCOMPARE(countNew("Sleep cover button pressed"), 0);
}

void tst_SuspendCallback::wakeRestartsInactivityTimer()
{
    startHandler();
    post(SleepGovernor::evFifo);
    QTRY_COMPARE(countNew(kResumingLine), 1);
    // Set while asleep, the timer runs out into an event the machine ignores;
    // only the wake-up starts it again.
    SleepGovernor::instanse()->setSuspendTimeout(50);
    QTest::qWait(200);
    QCOMPARE(countNew("Change state: Active -> TimerEvent -> Suspending"), 0);

    post(SleepGovernor::evPowerBtn);
    QTRY_COMPARE(countNew("Change state: Active -> TimerEvent -> Suspending"), 1);
    QCOMPARE(countNew("Suspending...reason: TimerEvent, battery: 87"), 1);
}

void tst_SuspendCallback::picturesShownRoundRobin()
{
    const QStringList pictures { "a.png", "B.PNG", "c.jpg", "d.JPG" };
    for (const QString& name : pictures)
        QVERIFY(device->addPicture(name, QSize(30, 40), name.endsWith("png", Qt::CaseInsensitive) ? "PNG" : "JPG"));
    // Neither other suffixes, hidden files nor folders are sleep pictures.
    QVERIFY(device->addPicture("e.gif", QSize(30, 40), "PNG"));
    QVERIFY(device->addPicture(".hidden.png", QSize(30, 40)));
    QVERIFY(QDir(device->sleepPath()).mkdir("folder.png"));
    startHandler();

    for (int sleep = 0; sleep < 2 * pictures.size(); ++sleep) {
        post(SleepGovernor::evPowerBtn);
        QTRY_COMPARE(countNew(kResumingLine), sleep + 1);
        post(SleepGovernor::evPowerBtn);
    }
    const QStringList shown = shownPictures();
    QCOMPARE(shown.size(), 2 * pictures.size());
    QStringList firstRound = shown.mid(0, pictures.size());
    // The second round walks the shuffled list in the same order.
    QCOMPARE(shown.mid(pictures.size()), firstRound);
    std::sort(firstRound.begin(), firstRound.end());
    QStringList all = pictures;
    std::sort(all.begin(), all.end());
    QCOMPARE(firstRound, all);
}

void tst_SuspendCallback::fixedPictureChoice_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("removeFolder");
    QTest::addColumn<QString>("expected");   // empty: no picture, no line

    QTest::newRow("one picture") << QStringList { "only.jpg" } << false << "only.jpg";
    QTest::newRow("no pictures") << QStringList() << false << QString();
    QTest::newRow("only other files") << QStringList { "e.gif", "notes.txt" } << false << QString();
    QTest::newRow("no folder") << QStringList() << true << QString();
}

void tst_SuspendCallback::fixedPictureChoice()
{
    QFETCH(QStringList, files);
    QFETCH(bool, removeFolder);
    QFETCH(QString, expected);
    for (const QString& name : files)
        QVERIFY(device->addPicture(name, QSize(30, 40), "PNG"));
    if (removeFolder)
        QVERIFY(QDir(device->sleepPath()).removeRecursively());
    startHandler();
    // The list is built once, just after the start (the program's first
    // frame): a picture added later is never shown.
    QTest::qWait(100);
    if (!removeFolder)
        QVERIFY(device->addPicture("later.png", QSize(30, 40)));

    const int sleeps = 3;
    for (int sleep = 0; sleep < sleeps; ++sleep) {
        post(SleepGovernor::evPowerBtn);
        QCOMPARE(visibleScreenSavers().size(), 1);
        QTRY_COMPARE(countNew(kResumingLine), sleep + 1);
        post(SleepGovernor::evPowerBtn);
    }
    const QStringList everyTime = expected.isEmpty() ? QStringList() : QStringList(QVector<QString>(sleeps, expected).toList());
    QCOMPARE(shownPictures(), everyTime);
    QCOMPARE(countNew("Suspending...reason: PowerBtn, battery: 87"), sleeps);
}

// The folder is listed once the event loop has run; a power button pressed
// in the first moment after the start still gets a picture.
void tst_SuspendCallback::sleepBeforeTheFolderIsListed()
{
    QVERIFY(device->addPicture("only.png", QSize(30, 40)));
    startHandler();
    post(SleepGovernor::evPowerBtn);
    QCOMPARE(visibleScreenSavers().size(), 1);
    QCOMPARE(shownPictures(), QStringList { "only.png" });
    QTRY_COMPARE(countNew(kResumingLine), 1);
    post(SleepGovernor::evPowerBtn);
    QTRY_COMPARE(visibleScreenSavers().size(), 0);
}

void tst_SuspendCallback::coverClosedThroughCycleSleepsAgain()
{
    QVERIFY(device->addPicture("a.png", QSize(30, 40)));
    QVERIFY(device->addPicture("b.png", QSize(30, 40)));
    startHandler();

    post(SleepGovernor::evSleepCoverPressed);
    VERIFY_IN_ORDER({ "Change state: Active -> SleepCoverPressed -> Suspending",
                    "Suspending...reason: SleepCoverPressed, battery: 87" });
    QTRY_COMPARE(countNew(kResumingLine), 1);
    ScreenSaverWidget* first = visibleScreenSavers().value(0);
    QVERIFY(first);
    QPointer<ScreenSaverWidget> firstWindow(first);

    // The power button wakes the device, which finds the cover still closed
    // and goes straight back to sleep with the next picture.
    const int beforeWake = newMessages().size();
    post(SleepGovernor::evPowerBtn);
    const QStringList shown = shownPictures();
    QCOMPARE(shown.size(), 2);
    QVERIFY(shown.at(0) != shown.at(1));
    // How long the panel took varies.
    QStringList wake = newMessages().mid(beforeWake);
    wake.replaceInStrings(QRegularExpression(" after \\d+ ms$"), " after N ms");
    const QStringList expectedWake { "Change state: Resuming -> PowerBtn -> Active",
                                     "Resumed. battery: 87",
                                     "front_light_set_on( 1 )",
                                     "Sleep cover button pressed",
                                     "Change state: Active -> SleepCoverPressed -> Suspending",
                                     "front_light_set_on( 0 )",
                                     "Screensaver image: " + shown.at(1),
                                     "Suspending...reason: SleepCoverPressed, battery: 87",
                                     "Sleep picture on the panel after N ms" };
    QCOMPARE(wake.mid(wake.indexOf(expectedWake.first())), expectedWake);
    QVERIFY(!device->lightOn());
    QTRY_VERIFY(firstWindow.isNull());
    QCOMPARE(visibleScreenSavers().size(), 1);
    QTRY_COMPARE(traceLines("started").size(), 2);
    QTRY_COMPARE(countNew(kResumingLine), 2);

    // Opening the cover wakes it for good; the light saved on the way back
    // to sleep (on, just restored) comes back.
    post(SleepGovernor::evSleepCoverReleased);
    VERIFY_IN_ORDER({ "Change state: Resuming -> SleepCoverReleased -> Active", "Resumed. battery: 87" });
    QCOMPARE(countNew("Sleep cover button pressed"), 1);
    QVERIFY(device->lightOn());
    QTRY_VERIFY(visibleScreenSavers().isEmpty());
}

void tst_SuspendCallback::coverOpenedWhileScriptRunsStopsIt()
{
    QVERIFY(writeSuspendScript("echo $$ > '" + QFile::encodeName(trace("pid")) + "'\n"
                               "trap \"echo terminated > '" + QFile::encodeName(trace("terminated")) + "'; exit 0\" TERM\n"
                               "while :; do sleep 0.05; done\n"));
    startHandler();
    post(SleepGovernor::evSleepCoverPressed);
    QTRY_COMPARE(traceLines("pid").size(), 1);

    QElapsedTimer woken;
    woken.start();
    post(SleepGovernor::evSleepCoverReleased);
    // Allow for the wait's millisecond rounding.
    QVERIFY2(woken.elapsed() >= SuspendCallback::kScriptGraceMs - 5, qPrintable(QString::number(woken.elapsed())));
    QCOMPARE(traceLines("terminated"), QStringList { "terminated" });
    VERIFY_IN_ORDER({ "Change state: Suspending -> SleepCoverReleased -> Active",
                    "Resumed. battery: 87",
                    "front_light_set_on( 1 )" });
    QVERIFY(device->lightOn());

    // The script's end came during the wait and is no wake-up report now;
    // the cover is open, so nothing goes back to sleep.
    QTest::qWait(100);
    QCOMPARE(countNew(kResumingLine), 0);
    QCOMPARE(countNew("Sleep cover button pressed"), 0);
    QCOMPARE(countNew("Suspending...reason: SleepCoverPressed, battery: 87"), 1);
    QTRY_VERIFY(visibleScreenSavers().isEmpty());
}

void tst_SuspendCallback::scriptEndIsWakeUpReport_data()
{
    QTest::addColumn<QByteArray>("body");      // empty: no script at all
    QTest::addColumn<bool>("executable");
    QTest::addColumn<bool>("reportsWake");

    QTest::newRow("exits at once") << QByteArray("exit 0\n") << true << true;
    QTest::newRow("fails") << QByteArray("exit 3\n") << true << true;
    QTest::newRow("killed") << QByteArray("kill -KILL $$\n") << true << true;
    QTest::newRow("not executable") << QByteArray("exit 0\n") << false << false;
    QTest::newRow("missing") << QByteArray() << true << false;
}

void tst_SuspendCallback::scriptEndIsWakeUpReport()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, executable);
    QFETCH(bool, reportsWake);
    const QString script = QCoreApplication::applicationDirPath() + "/suspend.sh";
    if (body.isEmpty()) {
        QVERIFY(QFile::remove(script));
    } else {
        QVERIFY(writeSuspendScript(body));
        if (!executable)
            QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner));
    }
    QVERIFY(device->addPicture("a.png", QSize(30, 40)));
    startHandler();

    post(SleepGovernor::evPowerBtn);
    if (reportsWake) {
        QTRY_COMPARE(countNew(kResumingLine), 1);
    } else {
        QTest::qWait(300);
        QCOMPARE(countNew(kResumingLine), 0);
    }
    // Asleep either way until the user wakes the device.
    QCOMPARE(visibleScreenSavers().size(), 1);
    QVERIFY(!device->lightOn());

    post(SleepGovernor::evPowerBtn);
    VERIFY_IN_ORDER({ QString("Change state: %1 -> PowerBtn -> Active").arg(reportsWake ? "Resuming" : "Suspending"),
                    "Resumed. battery: 87", "front_light_set_on( 1 )" });
    QVERIFY(device->lightOn());
    QTRY_VERIFY(visibleScreenSavers().isEmpty());
}

// Waits out the whole bounded stop of a script that ignores SIGTERM: then
// its group is killed, and the next sleep starts the script as usual.
void tst_SuspendCallback::scriptIgnoringTerminationIsKilled()
{
    QVERIFY(writeSuspendScript("echo $$ >> '" + QFile::encodeName(trace("started")) + "'\n"
                               "trap '' TERM\nsleep 120\n"));
    startHandler();
    post(SleepGovernor::evPowerBtn);
    QTRY_COMPARE(traceLines("started").size(), 1);
    const qint64 pid = traceLines("started").first().toLongLong();
    QVERIFY(pid > 0);

    QElapsedTimer woken;
    woken.start();
    post(SleepGovernor::evPowerBtn);
    QVERIFY(woken.elapsed() >= SuspendCallback::kScriptGraceMs + SuspendCallback::kScriptTerminateWaitMs - 10);
    VERIFY_IN_ORDER({ "Change state: Suspending -> PowerBtn -> Active",
                    QString("Killed %1/suspend.sh after %2 ms").arg(QCoreApplication::applicationDirPath())
                        .arg(SuspendCallback::kScriptTerminateWaitMs),
                    QString("%1/suspend.sh killed by signal 9").arg(QCoreApplication::applicationDirPath()),
                    "Resumed. battery: 87", "front_light_set_on( 1 )" });
    QVERIFY(device->lightOn());
    QCOMPARE(::kill(pid_t(pid), 0), -1);
    QCOMPARE(errno, ESRCH);

    // The next sleep starts its own script, whose end reports the wake.
    QVERIFY(writeSuspendScript("echo $$ >> '" + QFile::encodeName(trace("started")) + "'\n"));
    post(SleepGovernor::evPowerBtn);
    QCOMPARE(countNew("Suspending...reason: PowerBtn, battery: 87"), 2);
    QTRY_COMPARE(traceLines("started").size(), 2);
    QTRY_COMPARE(countNew(kResumingLine), 1);
}

void tst_SuspendCallback::runningScriptEndsWithHandler()
{
    QVERIFY(writeSuspendScript("echo $$ > '" + QFile::encodeName(trace("pid")) + "'\nexec sleep 120\n"));
    startHandler();
    post(SleepGovernor::evPowerBtn);
    QTRY_COMPARE(traceLines("pid").size(), 1);
    const pid_t pid = pid_t(traceLines("pid").first().toLongLong());
    QVERIFY(pid > 0);

    SleepGovernor::cleanup();
    handler.reset();
    // Killed and reaped: the id names no process any more.
    QCOMPARE(::kill(pid, 0), -1);
    QCOMPARE(errno, ESRCH);
}

// The picture window deletes itself when closed; closed by something else
// than the wake (a window manager, a key), the wake must not touch it again.
void tst_SuspendCallback::pictureWindowClosedByItself()
{
    QVERIFY(device->addPicture("only.png", QSize(60, 80)));
    startHandler();
    post(SleepGovernor::evPowerBtn);
    QCOMPARE(visibleScreenSavers().size(), 1);
    visibleScreenSavers().first()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(screenSaverCount(), 0);

    post(SleepGovernor::evPowerBtn);
    QCOMPARE(countNew("Resumed. battery: 87"), 1);
    QCOMPARE(screenSaverCount(), 0);
    // The next sleep shows a window again.
    post(SleepGovernor::evPowerBtn);
    QCOMPARE(visibleScreenSavers().size(), 1);
}

// Sleeps and wakes handled in one pass of the event loop (a burst of presses
// read at once): closed pictures must not wait for the loop to be deleted.
void tst_SuspendCallback::burstKeepsOnePictureWindow()
{
    QVERIFY(device->addPicture("a.png", QSize(60, 80)));
    QVERIFY(device->addPicture("b.png", QSize(60, 80)));
    startHandler();
    for (int i = 0; i < 20; ++i) {
        post(SleepGovernor::evPowerBtn);
        QCOMPARE(screenSaverCount(), 1);
        post(SleepGovernor::evPowerBtn);
        QCOMPARE(screenSaverCount(), 0);
    }
    QCOMPARE(countNew("Resumed. battery: 87"), 20);
}

// The sleep picture is on the screen before the suspend script starts: the
// script may put the device to sleep with its first command.
void tst_SuspendCallback::pictureShownBeforeScriptStarts()
{
    QVERIFY(device->addPicture("a.png", QSize(60, 80)));
    QVERIFY(writeSuspendScript("exec sleep 5\n"));
    QCOMPARE(childProcesses(), 0);
    FirstPictureFilter filter;
    qApp->installEventFilter(&filter);
    startHandler();
    post(SleepGovernor::evPowerBtn);
    QTRY_VERIFY(filter.painted);
    qApp->removeEventFilter(&filter);
    QCOMPARE(filter.childrenAtPaint, 0);
    QCOMPARE(childProcesses(), 1);
    QVERIFY(newMessages().filter(QRegularExpression("^Sleep picture on the panel after \\d+ ms$")).size() == 1);
}

// The page (and through it a running application) hears of the sleep once
// the picture is on the screen and the script runs, and of the wake-up once
// the picture has gone.
void tst_SuspendCallback::observerToldAfterTheScreen()
{
    QVERIFY(device->addPicture("a.png", QSize(60, 80)));
    QVERIFY(writeSuspendScript("exec sleep 0.2\n"));
    RecordingObserver observer([this] {
        // Looked at a few times: on a loaded machine (seen under the
        // sanitizers) /proc has shown no child just after the start. The
        // looks block the event loop, so a script started only after the
        // observer was told cannot appear meanwhile.
        int scripts = childProcesses();
        for (int look = 0; scripts == 0 && look < 15; ++look) {
            QThread::msleep(10);
            scripts = childProcesses();
        }
        return QString("%1 picture, %2 script").arg(visibleScreenSavers().size()).arg(scripts);
    });
    startHandler();
    handler->setObserver(&observer);
    post(SleepGovernor::evPowerBtn);
    QCOMPARE(observer.told, QStringList{ "suspend: 1 picture, 1 script" });
    QTRY_COMPARE(countNew(kResumingLine), 1);
    post(SleepGovernor::evPowerBtn);
    QCOMPARE(observer.told, (QStringList{ "suspend: 1 picture, 1 script", "resume: 0 picture, 0 script" }));

    // Let go of: the next sleep is nobody's to hear of.
    handler->setObserver(nullptr);
    post(SleepGovernor::evPowerBtn);
    QTRY_COMPARE(countNew(kResumingLine), 2);
    QCOMPARE(observer.told.size(), 2);
}

int main(int argc, char** argv)
{
    const int copied = runFromPrivateAppDir(argc, argv);
    if (copied >= 0)
        return copied;
    // With the window server, as the program runs: it puts the pictures on
    // the screen.
    Application app("test", argc, argv);
    tst_SuspendCallback test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_suspendcallback.moc"
