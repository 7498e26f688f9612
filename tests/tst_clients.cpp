#include <QtTest>

#include "ClientRecord.h"
#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "PanelJournal.h"
#include "ProcessProbe.h"
#include "ScreenPixels.h"
#include "SimulatedDevice.h"

#include <linux/input.h>
#include <signal.h>

// The real launcher on the reader's own platform ("eink") with the
// simulated panel driver, and applications that are clients of its window
// server: the test support's recording Qt client, started from
// "applications.ini". What it composes is read from the framebuffer file;
// what the client got, from the client's own record.
class tst_Clients : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void clientIsComposedFullScreen();
    void debianDemoClientIsComposed();
    void deviceKeysReachTheClientAfterTheFilters();
    void sleepPictureCoversTheClientBeforeTheScript();
    void clientHearsSleepAndWakeAfterThePanel();
    void frontLightDialogOverTheClient();
    void clientEndBringsTheListBack_data();
    void clientEndBringsTheListBack();
    void turnedScreenResizesTheClient();
    void idleClientCostsNothing();
    void clientUnderTheSleepPictureCostsNothing();
    void typedLetterIsOneSmallRequest();
    void fastClientIsPacedByThePanel();
};

namespace {

const QSize kScreen(600, 800);
// Given by the test's environment.
const QString kRecordingClient = qEnvironmentVariable("RECORDING_CLIENT");

QImage filled(const QSize& size, const QColor& colour)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

// The recording client's own picture: left half black, right half white.
bool isClientPicture(const QImage& screen)
{
    if (screen.size() != kScreen && screen.size() != kScreen.transposed())
        return false;
    const int w = screen.width(), h = screen.height();
    return ScreenPixels::dark(screen, QRect(0, 0, w / 2, h)) == w / 2 * h
        && ScreenPixels::dark(screen, QRect(w / 2, 0, w / 2, 300)) == 0;
}

bool isListPage(const QImage& screen)
{
    const int w = screen.width(), h = screen.height();
    return !screen.isNull() && ScreenPixels::dark(screen, QRect(0, 10, w, 50)) > 50
        && ScreenPixels::dark(screen, QRect(20, h / 3, w - 40, h / 3)) == 0;
}

struct Rig {
    SimulatedDevice device;
    QScopedPointer<LauncherProcess> launcher;

    QString clientLog() const { return device.path() + "/client.log"; }

    // `recorded`: the command runs the recording client, whose first
    // picture is waited for.
    bool start(int tickMs = 0, const QByteArray& command = QFile::encodeName(kRecordingClient), bool recorded = true)
    {
        if (!device.isValid() || kRecordingClient.isEmpty())
            return false;
        // The script leaves a copy of the screen as it found it.
        device.writeScript("suspend.sh", "cp \"$HEARTH_SYSFS/dev/fb0\" '" + QFile::encodeName(device.path())
                                             + "/at-script.raw'\nexec sleep 30\n");
        device.writeConfig("[General]\nsleep_timeout=0\nautorun=Client\n");
        device.writeApplications("Client=" + command + "\n");
        if (!device.addFramebuffer(filled(kScreen, Qt::black), 32, 2432))
            return false;
        if (!filled(kScreen, QColor(0, 0, 160)).save(device.sleepPath() + "/night.png"))
            return false;
        launcher.reset(new LauncherProcess(device));
        launcher->useEinkScreen();
        launcher->environment().insert("RECORDING_CLIENT_LOG", clientLog());
        if (tickMs > 0)
            launcher->environment().insert("RECORDING_CLIENT_TICK_MS", QString::number(tickMs));
        return launcher->start() && (!recorded || (record().waitFor("shown main") && waitFor(isClientPicture)));
    }

    QImage screen() const { return device.framebuffer(); }

    template <typename Predicate>
    bool waitFor(Predicate wanted, int timeoutMs = 10000) const
    {
        QDeadlineTimer deadline(timeoutMs);
        do {
            if (wanted(screen()))
                return true;
            QThread::msleep(20);
        } while (!deadline.hasExpired());
        return false;
    }

    ClientRecord record() const { return ClientRecord(clientLog()); }

    QByteArray log() const
    {
        return launcher ? launcher->logTail(40) + "\nclient: " + record().joined()
                        : QByteArray();
    }
};

// A line of the test's own in the panel driver's journal, from a shell.
QByteArray journalLine(const QByteArray& kind)
{
    return "echo \"0 " + kind + "\" >> \"$SIMFB_JOURNAL\"";
}

using PanelJournal::completedWait;
using PanelJournal::indexOf;

QImage rawScreen(const QString& path)
{
    QFile copy(path);
    if (!copy.open(QIODevice::ReadOnly))
        return QImage();
    const QByteArray bytes = copy.readAll();
    if (bytes.size() < 2432 * 800)
        return QImage();
    return QImage(reinterpret_cast<const uchar*>(bytes.constData()), 600, 800, 2432, QImage::Format_RGB32).copy();
}

bool typeKey(const KeyDeviceInput& keys, int code)
{
    return keys.sendKey(EV_KEY, code, 1) && keys.sendKey(EV_KEY, code, 0);
}

} // namespace

void tst_Clients::init()
{
    if (kRecordingClient.isEmpty())
        QSKIP("built without the window server for applications");
}

void tst_Clients::clientIsComposedFullScreen()
{
    Rig rig;
    QVERIFY2(rig.start(), rig.log().constData());
    QVERIFY(rig.record().lines().contains("size main 600 800"));
    // Its socket is the launcher's own, in the device's runtime folder.
    QVERIFY(QFileInfo::exists(rig.device.runtimePath() + "/wayland-launcher"));
    QVERIFY(rig.launcher->exitsOnCommand());
}

// A client the project did not write: Debian's weston-simple-shm draws its
// 250 x 250 pattern whatever size it is asked for, shown from the top left.
void tst_Clients::debianDemoClientIsComposed()
{
    const QByteArray demo = "/usr/bin/weston-simple-shm";
    if (!QFile::exists(QString::fromLatin1(demo)))
        QSKIP("weston-simple-shm not installed (Debian: weston)");
    Rig rig;
    QVERIFY2(rig.start(0, demo, false), rig.log().constData());
    QVERIFY2(rig.waitFor([](const QImage& s) {
                 // Its pattern, and none of the list page (its buttons at the
                // bottom) beside it.
                return s.size() == kScreen && ScreenPixels::dark(s, QRect(0, 0, 250, 250)) > 10000
                     && ScreenPixels::dark(s, QRect(0, 260, 600, 540)) == 0;
             }),
             rig.log().constData());
    QVERIFY(rig.launcher->exitsOnCommand());
}

void tst_Clients::deviceKeysReachTheClientAfterTheFilters()
{
    Rig rig;
    QVERIFY2(rig.start(), rig.log().constData());
    const KeyDeviceInput keys(rig.device);
    const bool lightWasOn = rig.device.lightOn();
    QVERIFY(keys.pressLightKey());
    QTRY_VERIFY(rig.device.lightOn() != lightWasOn);
    QVERIFY(keys.sendKey(EV_KEY, KEY_LEFTSHIFT, 1));
    QVERIFY(typeKey(keys, KEY_H));
    QVERIFY(keys.sendKey(EV_KEY, KEY_LEFTSHIFT, 0));
    QVERIFY(typeKey(keys, KEY_I));
    QVERIFY(typeKey(keys, KEY_NEXT));
    QVERIFY2(rig.record().waitFor("key main 1000017  0"), rig.log().constData());
    // The light key went to the launcher alone; Shift reached the client
    // with its letter.
    QCOMPARE(rig.record().keys(), (QList<QByteArray>{ "key main 1000020  2000000", "key main 48 48 2000000",
                                                     "key main 49 69 0", "key main 1000017  0" }));
    QVERIFY(rig.launcher->exitsOnCommand());
}

void tst_Clients::sleepPictureCoversTheClientBeforeTheScript()
{
    Rig rig;
    QVERIFY2(rig.start(), rig.log().constData());
    const QImage night = filled(kScreen, QColor(0, 0, 160));
    const QRect whole(QPoint(0, 0), kScreen);
    QVERIFY(KeyDeviceInput(rig.device).pressPower());
    QVERIFY2(rig.launcher->waitForLog("Suspending...reason: PowerBtn"), rig.log().constData());
    const QString atScript = rig.device.path() + "/at-script.raw";
    QTRY_VERIFY(QFileInfo(atScript).size() >= 2432 * 800);
    // The script found the sleep picture on the screen, over the client.
    QFile copy(atScript);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    const QByteArray bytes = copy.readAll();
    const QImage found(reinterpret_cast<const uchar*>(bytes.constData()), 600, 800, 2432, QImage::Format_RGB32);
    QCOMPARE(ScreenPixels::differing(found.copy(), night, whole, 8), 0);
    // The sleep picture went flashing to the panel.
    const QList<PanelRequest> updates = PanelJournal::updates(rig.device.panelJournalPath());
    QVERIFY(!updates.isEmpty() && updates.last().mode == 1);

    QVERIFY(KeyDeviceInput(rig.device).pressPower());
    QVERIFY2(rig.launcher->waitForLog("Resumed. battery:"), rig.log().constData());
    // Awake: the client's picture again, and it got neither press.
    QVERIFY2(rig.waitFor(isClientPicture), rig.log().constData());
    QVERIFY2(rig.record().keys().isEmpty(), rig.log().constData());
    QVERIFY(rig.launcher->exitsOnCommand());
}

// The recording client behind a shell that asks for the sleep and wake
// signals ("n+"), and notes each in the panel driver's journal with a copy
// of the screen as it was then: what the panel showed when the client
// heard it.
void tst_Clients::clientHearsSleepAndWakeAfterThePanel()
{
    Rig rig;
    const QByteArray dir = QFile::encodeName(rig.device.path());
    auto heard = [&](const QByteArray& sig) {
        return "trap 'cp \"$HEARTH_SYSFS/dev/fb0\" " + dir + "/at-" + sig + ".raw; " + journalLine("child got " + sig)
             + "' " + sig + "\n";
    };
    rig.device.writeScript("listener.sh", heard("USR1") + heard("USR2")
                                              + "printf 'n+\\n' > \"$NORTHQUILL_FIFO\"\n"
                                                "'" + QFile::encodeName(kRecordingClient) + "' & client=$!\n"
                                                "while kill -0 $client 2>/dev/null; do wait $client; done\n");
    QVERIFY2(rig.start(0, "listener.sh"), rig.log().constData());
    // A command after "n+": once it is served, so is "n+".
    QVERIFY(rig.launcher->answersCommand());
    rig.device.writeScript("suspend.sh", journalLine("script started") + "\nexit 0\n");
    const QString journalPath = rig.device.panelJournalPath();
    const int asleep = PanelJournal::read(journalPath).size();
    const KeyDeviceInput keys(rig.device);
    QVERIFY(keys.pressPower());
    QVERIFY2(rig.launcher->waitForLog("Change state: Suspending -> Resume -> Resuming"), rig.log().constData());
    QTRY_VERIFY2_WITH_TIMEOUT(indexOf(PanelJournal::read(journalPath), "child got USR1", asleep) >= 0,
                              rig.log().constData(), 10000);
    QList<PanelRequest> journal = PanelJournal::read(journalPath);
    // The flashing sleep picture's update completed before the script
    // started and before the client heard of the sleep.
    int flash = -1;
    for (int i = asleep; i < journal.size() && flash < 0; ++i) {
        if (journal.at(i).kind == PanelRequest::Update && journal.at(i).mode == 1)
            flash = i;
    }
    QVERIFY2(flash >= 0, rig.log().constData());
    const int flashed = completedWait(journal, journal.at(flash).marker, flash);
    QVERIFY2(flashed >= 0, rig.log().constData());
    QVERIFY2(flashed < indexOf(journal, "script started", asleep), rig.log().constData());
    QVERIFY2(flashed < indexOf(journal, "child got USR1", asleep), rig.log().constData());
    const QRect whole(QPoint(0, 0), kScreen);
    QCOMPARE(ScreenPixels::differing(rawScreen(rig.device.path() + "/at-USR1.raw"), filled(kScreen, QColor(0, 0, 160)),
                                     whole, 8),
             0);

    const int awake = PanelJournal::read(journalPath).size();
    QVERIFY(keys.pressPower());
    QVERIFY2(rig.launcher->waitForLog("Resumed. battery: "), rig.log().constData());
    QTRY_VERIFY2_WITH_TIMEOUT(indexOf(PanelJournal::read(journalPath), "child got USR2", awake) >= 0,
                              rig.log().constData(), 10000);
    journal = PanelJournal::read(journalPath);
    // The client's picture was on the panel, its update completed, before
    // the client heard of the wake.
    QVERIFY2(isClientPicture(rawScreen(rig.device.path() + "/at-USR2.raw")), rig.log().constData());
    int shown = -1;
    for (int i = awake; i < journal.size() && shown < 0; ++i) {
        if (journal.at(i).kind == PanelRequest::Update)
            shown = i;
    }
    QVERIFY2(shown >= 0, rig.log().constData());
    const int done = completedWait(journal, journal.at(shown).marker, shown);
    QVERIFY2(done >= 0 && done < indexOf(journal, "child got USR2", awake), rig.log().constData());
    QVERIFY2(rig.record().keys().isEmpty(), rig.log().constData());
    QVERIFY(rig.launcher->exitsOnCommand());
}

void tst_Clients::frontLightDialogOverTheClient()
{
    Rig rig;
    // The client draws on by itself, every 150 ms.
    QVERIFY2(rig.start(150), rig.log().constData());
    const QRect square(400, 100, 40, 40);
    auto squareIs = [&](bool black) {
        return [&, black](const QImage& s) {
            return ScreenPixels::dark(s, square) == (black ? square.width() * square.height() : 0);
        };
    };
    QVERIFY(rig.launcher->sendCommand("fld\n"));
    // A strip of the panel above its check box, over the client's black half.
    const QRect panelRow(120, 699, 150, 5);
    // The dialog's white panel at the bottom.
    QVERIFY2(rig.waitFor([&](const QImage& s) { return ScreenPixels::dark(s, panelRow) == 0; }), rig.log().constData());
    // Blended over the live client: its picture above the panel, and what
    // it draws meanwhile.
    QVERIFY(ScreenPixels::dark(rig.screen(), QRect(0, 0, 300, 600)) == 300 * 600);
    QVERIFY2(rig.waitFor(squareIs(true)) && rig.waitFor(squareIs(false)) && rig.waitFor(squareIs(true)),
             rig.log().constData());
    QVERIFY(ScreenPixels::dark(rig.screen(), panelRow) == 0);
    // Closed by a key: the client's own picture where the panel was.
    QVERIFY(typeKey(KeyDeviceInput(rig.device), KEY_NEXT));
    QVERIFY2(rig.waitFor([&](const QImage& s) { return ScreenPixels::dark(s, panelRow) == panelRow.width() * panelRow.height(); }),
             rig.log().constData());
    QVERIFY2(rig.waitFor(squareIs(false)) && rig.waitFor(squareIs(true)), rig.log().constData());
    QVERIFY(rig.launcher->exitsOnCommand());
}

void tst_Clients::clientEndBringsTheListBack_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("quits") << false;
    QTest::newRow("killed") << true;
}

void tst_Clients::clientEndBringsTheListBack()
{
    QFETCH(bool, killed);
    Rig rig;
    QVERIFY2(rig.start(), rig.log().constData());
    if (killed)
        QVERIFY(::kill(pid_t(rig.record().pid()), SIGKILL) == 0);
    else
        QVERIFY(typeKey(KeyDeviceInput(rig.device), KEY_Q));
    QVERIFY2(rig.waitFor(isListPage), rig.log().constData());
    QVERIFY(rig.launcher->exitsOnCommand());
}

void tst_Clients::turnedScreenResizesTheClient()
{
    Rig rig;
    QVERIFY2(rig.start(), rig.log().constData());
    // The client turns the screen, as an application may.
    rig.device.setRotation(1);
    QVERIFY2(rig.record().waitFor("size main 800 600"), rig.log().constData());
    QVERIFY2(rig.waitFor([](const QImage& s) { return s.size() == QSize(800, 600) && isClientPicture(s); }),
             rig.log().constData());
    QVERIFY(rig.launcher->exitsOnCommand());
}

void tst_Clients::idleClientCostsNothing()
{
    Rig rig;
    QVERIFY2(rig.start(), rig.log().constData());
    const qint64 pid = rig.launcher->pid();
    // Settled: nothing left to compose or send.
    QDeadlineTimer settle(5000);
    while (ProcessProbe::anyThreadRunnable(pid) && !settle.hasExpired())
        QThread::msleep(50);
    QThread::msleep(500);
    const QMap<QString, qint64> before = ProcessProbe::threadTicks(pid);
    // A wait that checks that nothing happens: no thread of the launcher runs.
    QThread::msleep(2000);
    const QStringList busy = ProcessProbe::busyThreadsSince(pid, before);
    QVERIFY2(busy.isEmpty(), qPrintable(busy.join(", ")));
    QVERIFY(rig.launcher->exitsOnCommand());
}

// Debian's weston-simple-shm draws again at each frame callback: while the
// sleep picture hides it whole it is asked for no frame, so neither it nor
// the launcher runs; at the wake it draws again.
void tst_Clients::clientUnderTheSleepPictureCostsNothing()
{
    const QByteArray demo = "/usr/bin/weston-simple-shm";
    if (!QFile::exists(QString::fromLatin1(demo)))
        QSKIP("weston-simple-shm not installed (Debian: weston)");
    Rig rig;
    QVERIFY2(rig.start(0, demo, false), rig.log().constData());
    const QString journal = rig.device.panelJournalPath();
    QTRY_VERIFY_WITH_TIMEOUT(PanelJournal::updates(journal).size() > 3, 10000);
    const KeyDeviceInput keys(rig.device);
    QVERIFY(keys.pressPower());
    QVERIFY2(rig.launcher->waitForLog("Suspending...reason: PowerBtn"), rig.log().constData());
    // The script has started: the sleep picture is on the panel.
    QTRY_VERIFY(QFileInfo(rig.device.path() + "/at-script.raw").size() > 0);
    const qint64 pid = rig.launcher->pid();
    QThread::msleep(500);
    const QMap<QString, qint64> before = ProcessProbe::threadTicks(pid);
    const int requests = PanelJournal::updates(journal).size();
    // A wait that checks that nothing happens: no launcher thread runs, and
    // the panel is asked nothing.
    QThread::msleep(2000);
    const QStringList busy = ProcessProbe::busyThreadsSince(pid, before);
    QVERIFY2(busy.isEmpty(), qPrintable(busy.join(", ")));
    QCOMPARE(PanelJournal::updates(journal).size(), requests);
    QVERIFY(keys.pressPower());
    QVERIFY2(rig.launcher->waitForLog("Resumed. battery: "), rig.log().constData());
    // The client draws again: its requests go on after the wake's.
    QTRY_VERIFY_WITH_TIMEOUT(PanelJournal::updates(journal).size() > requests + 3, 10000);
    QVERIFY(rig.launcher->exitsOnCommand());
}

void tst_Clients::typedLetterIsOneSmallRequest()
{
    Rig rig;
    QVERIFY2(rig.start(), rig.log().constData());
    const KeyDeviceInput keys(rig.device);
    const QString journal = rig.device.panelJournalPath();
    // The client's first pictures are on the panel, and long enough ago.
    QThread::msleep(600);
    const int before = PanelJournal::updates(journal).size();
    // Each commit is one request, no larger than 1.25 times what the letter
    // changed; the second, over the first one's cursor within half a
    // second, is sent with the fast waveform.
    const QRect marks[] = { QRect(320, 400, 12, 16), QRect(328, 400, 16, 16) };
    const int codes[] = { KEY_X, KEY_Y };
    for (int i = 0; i < 2; ++i) {
        QVERIFY(typeKey(keys, codes[i]));
        QTRY_COMPARE(PanelJournal::updates(journal).size(), before + i + 1);
        const PanelRequest request = PanelJournal::updates(journal).at(before + i);
        QVERIFY2(request.region.intersects(marks[i]), qPrintable(request.text));
        QVERIFY2(request.region.width() * request.region.height() <= marks[i].width() * 16 * 5 / 4,
                 qPrintable(request.text));
        if (i == 1)
            QVERIFY2(request.waveform == 1, qPrintable(request.text));
    }
    // And nothing more came of them.
    QThread::msleep(300);
    QCOMPARE(PanelJournal::updates(journal).size(), before + 2);
    QVERIFY(rig.launcher->exitsOnCommand());
}

void tst_Clients::fastClientIsPacedByThePanel()
{
    Rig rig;
    // A client drawing 60 frames a second (a timer of its own, whatever its
    // frame callbacks say).
    QVERIFY2(rig.start(16), rig.log().constData());
    const QString journal = rig.device.panelJournalPath();
    const int before = PanelJournal::updates(journal).size();
    QThread::msleep(2000);
    const QList<PanelRequest> updates = PanelJournal::updates(journal).mid(before);
    // It was drawn on (about 120 frames), but no request went to the panel
    // before the one before it had completed.
    QVERIFY2(updates.size() >= 3, qPrintable(QString::number(updates.size())));
    for (int i = 1; i < updates.size(); ++i) {
        QVERIFY2(updates.at(i - 1).doneUs >= 0 && updates.at(i).timeUs >= updates.at(i - 1).doneUs,
                 qPrintable(updates.at(i - 1).text + " / " + updates.at(i).text));
    }
    QVERIFY(rig.launcher->exitsOnCommand());
}

QTEST_GUILESS_MAIN(tst_Clients)

#include "tst_clients.moc"
