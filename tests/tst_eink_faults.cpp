#include <QtTest>

#include <csignal>
#include <sys/stat.h>

#include "FramebufferChildRig.h"
#include "KeyDeviceInput.h"

// The reader's own platform when the panel's driver, the framebuffer's
// geometry or the system lets it down: the real launcher on the simulated
// panel driver, whose geometry faults a test turns on and off
// (SIMFB_FAULTS), or on a system that refuses new processes and threads.
class tst_EinkFaults : public QObject
{
    Q_OBJECT
private slots:
    void geometryFaultAfterTurn_data();
    void geometryFaultAfterTurn();
    void manyTurnsEndInTheLast();
    void halfTurnSendsWholeScreen_data();
    void halfTurnSendsWholeScreen();
    void exitLeavesLastPage_data();
    void exitLeavesLastPage();
    void rotateAttributeIsPipe();
    void noThreadsLeft();
    void noMemoryToCompose();
};

namespace {

const QSize kScreen(600, 800);
const QRect kWhole(QPoint(0, 0), kScreen);
const QString kLostLine = "the screen keeps its last picture until the driver answers again";

QString faultsPath(const SimulatedDevice& device)
{
    return device.path() + "/panel.faults";
}

bool setFault(const SimulatedDevice& device, const QByteArray& word)
{
    QFile file(faultsPath(device));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(word) == word.size();
}

bool startSettled(FramebufferChildRig& rig, int bitsPerPixel = 32)
{
    FramebufferChildRig::Setup setup;
    setup.driver.insert("SIMFB_FAULTS", faultsPath(rig.device()));
    setup.stride = bitsPerPixel == 32 ? 2432 : 0;
    setup.bitsPerPixel = bitsPerPixel;
    return rig.start(setup) && rig.settle();
}

bool hasUpdate(const QList<PanelRequest>& updates, const QRect& region)
{
    for (const PanelRequest& r : updates) {
        if (r.region == region)
            return true;
    }
    return false;
}

} // namespace

void tst_EinkFaults::geometryFaultAfterTurn_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::newRow("0 x 0") << QByteArray("zero");
    QTest::newRow("EIO") << QByteArray("eio");
    QTest::newRow("changes between requests") << QByteArray("changing");
}

// A turn the driver answers badly: one line, the panel keeps its picture,
// and once the driver answers again (without another write of rotate) the
// turned page goes to the panel whole; sleep works on.
void tst_EinkFaults::geometryFaultAfterTurn()
{
    QFETCH(QByteArray, fault);
    FramebufferChildRig rig;
    QVERIFY2(startSettled(rig), rig.log().constData());
    QVERIFY(setFault(rig.device(), fault));
    const int from = rig.mark();
    rig.device().setRotation(1);
    QVERIFY2(rig.launcher().waitForLog(kLostLine), rig.log().constData());
    // While the driver fails, nothing is sent to it.
    QThread::msleep(600);
    QCOMPARE(rig.updatesSince(from).size(), 0);
    QVERIFY(setFault(rig.device(), ""));
    QTRY_VERIFY2_WITH_TIMEOUT(hasUpdate(rig.updatesSince(from), QRect(0, 0, 800, 600)), rig.log().constData(), 10000);
    QVERIFY2(rig.launcher().waitForLog("answers again (800x600)"), rig.log().constData());
    QCOMPARE(rig.launcher().countLog(kLostLine), 1);
    QVERIFY2(rig.settle(), rig.log().constData());
    const int asleep = rig.mark();
    QVERIFY(KeyDeviceInput(rig.device()).pressPower());
    QVERIFY2(rig.launcher().waitForLog("Suspending...reason:"), rig.log().constData());
    QTRY_VERIFY2_WITH_TIMEOUT(hasUpdate(rig.updatesSince(asleep), QRect(0, 0, 800, 600)), rig.log().constData(), 10000);
    QVERIFY(rig.launcher().exitsOnCommand());
}

// Turns written faster than the platform reads them: the geometry may
// change between two requests; whatever was lost on the way, the screen
// ends in the last turn, sent whole.
void tst_EinkFaults::manyTurnsEndInTheLast()
{
    FramebufferChildRig rig;
    QVERIFY2(startSettled(rig), rig.log().constData());
    for (int i = 1; i <= 200; ++i) {
        rig.device().setRotation(i % 4);
        QThread::msleep(2);
    }
    rig.device().setRotation(1);
    QVERIFY2(rig.settle(), rig.log().constData());
    const int from = rig.mark();
    const int lost = rig.launcher().countLog(kLostLine);
    QTRY_COMPARE_WITH_TIMEOUT(rig.launcher().countLog("answers again ("), lost, 10000);
    QVERIFY(rig.launcher().sendCommand("fld\n"));
    QTRY_VERIFY2_WITH_TIMEOUT(!rig.updatesSince(from).isEmpty(), rig.log().constData(), 10000);
    for (const PanelRequest& r : rig.updatesSince(from))
        QVERIFY2(QRect(0, 0, 800, 600).contains(r.region), rig.log().constData());
    QCOMPARE(rig.device().readSysfs("sys/class/graphics/fb0/virtual_size"), QString("800,600"));
    QVERIFY(rig.launcher().exitsOnCommand());
}

void tst_EinkFaults::halfTurnSendsWholeScreen_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("0 to 2") << 0 << 2;
    QTest::newRow("1 to 3") << 1 << 3;
}

// The geometry stays, the driver scans the memory out the other way round:
// the whole screen goes to the panel again.
void tst_EinkFaults::halfTurnSendsWholeScreen()
{
    QFETCH(int, first);
    QFETCH(int, second);
    FramebufferChildRig rig;
    QVERIFY2(startSettled(rig), rig.log().constData());
    const QRect whole = first % 2 ? QRect(0, 0, 800, 600) : kWhole;
    if (first != 0) {
        const int from = rig.mark();
        rig.device().setRotation(first);
        QTRY_VERIFY2_WITH_TIMEOUT(hasUpdate(rig.updatesSince(from), whole), rig.log().constData(), 10000);
        QVERIFY2(rig.settle(), rig.log().constData());
    }
    const int from = rig.mark();
    rig.device().setRotation(second);
    QTRY_VERIFY2_WITH_TIMEOUT(hasUpdate(rig.updatesSince(from), whole), rig.log().constData(), 10000);
    QVERIFY(rig.launcher().exitsOnCommand());
}

void tst_EinkFaults::exitLeavesLastPage_data()
{
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("exit") << false;
    QTest::newRow("SIGTERM") << true;
}

// What the panel shows when the launcher has gone stays there without
// power: the page, never a black screen.
void tst_EinkFaults::exitLeavesLastPage()
{
    QFETCH(bool, bySignal);
    FramebufferChildRig rig;
    QVERIFY2(startSettled(rig), rig.log().constData());
    const QImage page = rig.screen();
    QVERIFY(!page.isNull());
    const int from = rig.mark();
    if (bySignal) {
        QVERIFY(rig.launcher().sendSignal(SIGTERM));
        QVERIFY(rig.launcher().waitForExit(15000));
    } else {
        QVERIFY(rig.launcher().exitsOnCommand());
    }
    QVERIFY2(rig.screen() == page, rig.log().constData());
    QVERIFY2(rig.updatesSince(from).isEmpty(), rig.log().constData());
}

// A rotate attribute that is a named pipe nobody writes: the start goes on,
// with the rotation the driver had.
void tst_EinkFaults::rotateAttributeIsPipe()
{
    FramebufferChildRig rig;
    const QString rotate = rig.device().sysfsPath() + "/sys/class/graphics/fb0/rotate";
    QVERIFY(QFile::remove(rotate));
    QVERIFY(::mkfifo(QFile::encodeName(rotate).constData(), 0644) == 0);
    QVERIFY2(startSettled(rig), rig.log().constData());
    QVERIFY(rig.launcher().answersCommand());
    QVERIFY(hasUpdate(rig.updatesSince(0), kWhole));
    QVERIFY(rig.launcher().exitsOnCommand());
}

// An application takes every process and thread the system allows its
// user: the launcher (the same user, under the same limit) still composes
// its screen into an 8-bit device, sleeps and wakes at the power key,
// serves the pipe and ends at SIGTERM.
void tst_EinkFaults::noThreadsLeft()
{
    if (QStandardPaths::findExecutable("setpriv").isEmpty() || QStandardPaths::findExecutable("prlimit").isEmpty()
        || ::geteuid() != 0)
        QSKIP("needs root, setpriv and prlimit: the limit holds for a user without privileges only");
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString full = device.path() + "/full";
    const QString go = device.path() + "/go";
    const QString pids = device.path() + "/filler.pids";
    // Forks until refused, then keeps trying so a freed slot is taken
    // again; its children sleep, then stay unreaped (holding their slots)
    // until it ends.
    device.writeScript("filler.py", "exec python3 - <<'EOF'\n"
                                    "import os, time\n"
                                    "while not os.path.exists('" + QFile::encodeName(go) + "'):\n"
                                    "    time.sleep(0.05)\n"
                                    "end = time.time() + 40\n"
                                    "marked = False\n"
                                    "while time.time() < end:\n"
                                    "    try:\n"
                                    "        pid = os.fork()\n"
                                    "    except OSError:\n"
                                    "        if not marked:\n"
                                    "            open('" + QFile::encodeName(full) + "', 'w').close()\n"
                                    "            marked = True\n"
                                    "        time.sleep(0.01)\n"
                                    "        continue\n"
                                    "    if pid == 0:\n"
                                    "        time.sleep(max(0, end - time.time()))\n"
                                    "        os._exit(0)\n"
                                    "    with open('" + QFile::encodeName(pids) + "', 'a') as f:\n"
                                    "        f.write('%d\\n' % pid)\n"
                                    "EOF\n");
    device.writeScript("suspend.sh", "exit 0\n");
    device.writeApplications("Filler=filler.py\nReader=reader.sh\n");
    device.writeConfig("[General]\nsleep_timeout=0\nautorun=Filler\n");
    QImage page(kScreen, QImage::Format_RGB32);
    page.fill(Qt::black);
    QVERIFY(device.addFramebuffer(page, 8));
    QImage night(kScreen, QImage::Format_RGB32);
    night.fill(QColor(0, 0, 160));
    QVERIFY(night.save(device.sleepPath() + "/night.png"));
    // A user of this run alone (the limit counts every process of the
    // user, another run of this test among them), owning the device's files.
    const QString user = QString::number(200000 + QCoreApplication::applicationPid() % 100000);
    QCOMPARE(QProcess::execute("chown", { "-R", user + ":" + user, device.path() }), 0);

    LauncherProcess launcher(device);
    launcher.useEinkScreen();
    launcher.startThrough({ "setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "prlimit",
                            "--nproc=200", "--" });
    QVERIFY(launcher.start());
    auto killFiller = qScopeGuard([&] {
        QFile list(pids);
        if (list.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : list.readAll().split('\n')) {
                if (line.toInt() > 0)
                    ::kill(pid_t(line.toInt()), SIGKILL);
            }
        }
    });
    QVERIFY2(launcher.waitForLog("Added: Reader"), launcher.logTail(20).constData());
    QVERIFY2(launcher.answersCommand(), launcher.logTail(20).constData());
    QFile(go).open(QIODevice::WriteOnly);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(full), 15000);

    const int from = PanelJournal::updates(device.panelJournalPath()).size();
    KeyDeviceInput keys(device);
    QVERIFY(keys.pressPower());
    QVERIFY2(launcher.waitForLog("Suspending...reason:"), launcher.logTail(20).constData());
    // The sleep picture was composed, converted to grey and sent.
    QTRY_VERIFY_WITH_TIMEOUT(PanelJournal::updates(device.panelJournalPath()).size() > from, 10000);
    QVERIFY(keys.pressPower());
    QVERIFY2(launcher.waitForLog("Resumed. battery:"), launcher.logTail(20).constData());
    QVERIFY2(launcher.answersCommand(), launcher.logTail(20).constData());
    QVERIFY(launcher.sendSignal(SIGTERM));
    QVERIFY2(launcher.waitForExit(15000), launcher.logTail(20).constData());
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
}

// No allocation of a picture the size of the screen succeeds (the
// compositor's, the windows'): every pass is skipped with one line, the
// launcher serves its commands and ends as asked.
void tst_EinkFaults::noMemoryToCompose()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's allocator serves the allocations");
#endif
    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.writeApplications("Reader=reader.sh\n");
    device.writeConfig("[General]\nsleep_timeout=0\n");
    QImage page(kScreen, QImage::Format_RGB32);
    page.fill(Qt::black);
    QVERIFY(device.addFramebuffer(page, 8));
    LauncherProcess launcher(device);
    launcher.useEinkScreen();
    LauncherProcess::preload(launcher.environment(), FAIL_LARGE_ALLOCATIONS_LIBRARY);
    // Below a picture of the screen (1.9 MB in RGB32), above what else the
    // launcher asks for.
    launcher.environment().insert("FAIL_ALLOCATIONS_OVER", QString::number(1 << 20));
    QVERIFY(launcher.start());
    const QString line = "eink: no memory to compose the screen; the pass is skipped";
    QVERIFY2(launcher.waitForLog(line), (launcher.logTail(20) + launcher.standardError().right(1500)).constData());
    QVERIFY2(launcher.answersCommand(), launcher.logTail(20).constData());
    // A dialog opened over the page (the second "fld" finds it open).
    QVERIFY2(launcher.commandShows("fld\n", "Front light dialog already open"), launcher.logTail(20).constData());
    QCOMPARE(launcher.countLog(line), 1);
    QVERIFY(PanelJournal::updates(device.panelJournalPath()).isEmpty());
    QVERIFY2(launcher.exitsOnCommand(), (launcher.logTail(20) + launcher.standardError().right(1500)).constData());
}

QTEST_GUILESS_MAIN(tst_EinkFaults)
#include "tst_eink_faults.moc"
