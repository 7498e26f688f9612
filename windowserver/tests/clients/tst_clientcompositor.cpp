/*
 * Runs a compositor and its screen inside the test process, starts real client programs against
 * them and checks the outcome from three sides: the compositor's signals and views, pixels grabbed
 * from the screen, and the log the recording client writes. A test calls startServer() before
 * startClient(), because the client's environment comes from the compositor. Clients answer
 * asynchronously and the server runs on this same thread, so waits for them have to keep the event
 * loop turning. Processes, screen and compositor are kept in members so that cleanup() can take
 * them down even when a check has left the test early.
 */
#include <QtTest>
#include <QtWidgets>

#include "ClientCompositor.h"
#include "ClientDisplay.h"
#include "ClientRecord.h"
#include "ClientScreen.h"
#include "ClientView.h"
#include "HearthTestMain.h"
#include "KeyDeviceInput.h"
#include "SimulatedDevice.h"
#include "StderrCapture.h"
#include "WindowServer.h"

#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/stat.h>

// The window server for other programs, in-process on the offscreen
// platform, with real clients: the project's recording client (Qt widgets
// on Wayland) and a demo client from Debian's weston package. What a client
// commits is painted into the launcher's window, frame callbacks follow the
// composition, keys and taps reach the client, and a program that is not a
// descendant of the launcher cannot connect.
class tst_ClientCompositor : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void clientFillsTheScreen_data();
    void clientFillsTheScreen();
    void firstBufferOfAnotherSizeIsNotShown();
    void frameCallbacksFollowComposition();
    void keysReachTheFocusedClient_data();
    void keysReachTheFocusedClient();
    void deviceKeysPassTheFiltersFirst_data();
    void deviceKeysPassTheFiltersFirst();
    void tapReachesTheSurfaceUnderIt_data();
    void tapReachesTheSurfaceUnderIt();
    void popupMenuIsComposedWhereItBelongs();
    void subsurfaceIsComposedWhereItBelongs();
    void newestToplevelIsOnTopWithTheKeys();
    void shrunkenPoolCostsOnlyTheClient();
    void clientEndEndsItsSurfaces_data();
    void clientEndEndsItsSurfaces();
    void orientationChangeResizesTheClient();
    void connectionFromOutsideTheTreeIsRefused();
    void unusableSocketIsRefused_data();
    void unusableSocketIsRefused();
    void environmentKeepsTheToolkitsFallback_data();
    void environmentKeepsTheToolkitsFallback();

private:
    // Fills compositor_ and screen_, and leaves them filled when it returns false; cleanup()
    // deletes them either way.
    bool startServer();
    // The returned process belongs to clients_, so a caller may kill it but must not delete it.
    QProcess* startClient(const QString& program, const QStringList& arguments = QStringList());
    ClientRecord record() const { return ClientRecord(log_); }
    QImage screenPicture() const;
    // Counts toplevels in paint order, so 0 is the lowest one. Null when there are not that many.
    ClientView* toplevel(int index) const;

    // New for each data row, so that no socket, folder or log is left from the row before.
    QTemporaryDir* runtime_ = nullptr;
    // Lies inside runtime_ and is removed with it. startClient() passes the path to the client,
    // and record() reads the file afresh at each call.
    QString log_;
    // Stays null in deviceKeysPassTheFiltersFirst(), which runs a ClientDisplay instead.
    ClientCompositor* compositor_ = nullptr;
    ClientScreen* screen_ = nullptr;
    QList<QProcess*> clients_;
};

// Given by the test's environment.
static const QString RecordingClient = qEnvironmentVariable("RECORDING_CLIENT");
// Takes its behaviour as an argument: "subsurface" or "shrink" in the tests below.
static const QString ShmClient = qEnvironmentVariable("SHM_CLIENT");
static const QString SimpleShmClient = QStringLiteral("/usr/bin/weston-simple-shm");

// Qt Test calls this before every test function and every data row. If a check fails here, the
// test itself is not run.
void tst_ClientCompositor::init()
{
    runtime_ = new QTemporaryDir;
    QVERIFY(runtime_->isValid());
    // Made by the server, as on a reader whose folder does not exist yet.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_->path() + "/run"));
    log_ = runtime_->path() + "/client.log";
}

// Also runs after a failed check. The order matters: clients, then the screen, then the compositor
// it was built on, then the folder.
void tst_ClientCompositor::cleanup()
{
    for (QProcess* client : qAsConst(clients_)) {
        // Killed rather than asked to quit: waitForFinished() does not run the event loop, so a
        // client waiting for an answer from the server would not get one here.
        client->kill();
        client->waitForFinished(5000);
        delete client;
    }
    clients_.clear();
    delete screen_;
    // The pointers are reset because a test may not set them again; the next cleanup() would
    // otherwise delete the same object twice.
    screen_ = nullptr;
    delete compositor_;
    compositor_ = nullptr;
    delete runtime_;
    runtime_ = nullptr;
}

// The compositor needs a native window to start on, while the screen should appear only once the
// server runs. So the window is created first, then the server is started, then the window is
// shown.
bool tst_ClientCompositor::startServer()
{
    compositor_ = new ClientCompositor;
    screen_ = new ClientScreen(compositor_);
    // Set before start(), which is given the widget's size as the size of the clients' screen.
    screen_->setGeometry(QGuiApplication::primaryScreen()->geometry());
    // Asking for the id makes Qt create the native window; until then windowHandle() is null.
    screen_->winId();
    if (!compositor_->start(screen_->windowHandle(), QStringLiteral("wayland-test"), screen_->size()))
        return false;
    screen_->showFullScreen();
    return QTest::qWaitForWindowExposed(screen_);
}

// Returns without waiting for the program to start or connect; callers wait for a signal or a log
// line. compositor_ must exist, as its environment is what leads the client to the test's socket.
QProcess* tst_ClientCompositor::startClient(const QString& program, const QStringList& arguments)
{
    QProcess* client = new QProcess;
    QProcessEnvironment env = compositor_->clientEnvironment(QProcessEnvironment::systemEnvironment());
    env.insert(QStringLiteral("RECORDING_CLIENT_LOG"), log_);
    client->setProcessEnvironment(env);
    // The client's own messages appear among the test's output, where they help to explain a
    // failure.
    client->setProcessChannelMode(QProcess::ForwardedChannels);
    client->start(program, arguments);
    clients_.append(client);
    return client;
}

// Grabs anew at each call, so it can stand inside QTRY_COMPARE, which evaluates its expression
// again until it matches.
QImage tst_ClientCompositor::screenPicture() const
{
    // The offscreen platform's screen is what its backing stores hold.
    return QGuiApplication::primaryScreen()->grabWindow(screen_->winId()).toImage();
}

// Other kinds of view are passed over without being counted: with a toplevel, a popup and a second
// toplevel in paint order, index 1 gives the third view.
ClientView* tst_ClientCompositor::toplevel(int index) const
{
    int seen = 0;
    for (ClientView* view : compositor_->paintOrder()) {
        // seen is raised only for a toplevel, because && does not evaluate its right side
        // otherwise.
        if (view->kind() == ClientView::Toplevel && seen++ == index)
            return view;
    }
    return nullptr;
}

void tst_ClientCompositor::clientFillsTheScreen_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("fillsTheScreen");
    QTest::newRow("Qt widgets") << RecordingClient << true;
    // Draws 250 by 250 whatever it is asked: shown from the top left corner
    // once it has taken the full-screen state.
    QTest::newRow("weston-simple-shm") << SimpleShmClient << false;
}

// One client takes the size it is given and the other keeps its own, so the expected pixels differ
// by row.
void tst_ClientCompositor::clientFillsTheScreen()
{
    QFETCH(QString, program);
    QFETCH(bool, fillsTheScreen);
    if (!QFile::exists(program))
        QSKIP("client not installed");
    QVERIFY(startServer());
    const QSize size = screen_->size();
    struct stat folder;
    QCOMPARE(::stat(QFile::encodeName(runtime_->path() + "/run").constData(), &folder), 0);
    // The mask drops the file type bits. What remains must be access for the owner alone.
    QCOMPARE(folder.st_mode & 0777, mode_t(0700));
    // Set up before the client starts, so that its first window is certain to be counted.
    QSignalSpy shown(compositor_, &ClientCompositor::toplevelShown);
    startClient(program);
    QVERIFY(shown.wait(10000));
    QVERIFY(compositor_->hasShownSurface());
    // Tried again until both hold; the first half keeps a missing toplevel from being
    // dereferenced.
    QTRY_VERIFY(toplevel(0) && toplevel(0)->surface()->hasContent());
    QImage picture;
    if (fillsTheScreen) {
        QVERIFY(record().waitFor("size main " + QByteArray::number(size.width()) + ' '
                              + QByteArray::number(size.height())));
        QCOMPARE(toplevel(0)->surface()->destinationSize(), size);
        // Left half black, right half white, as the client paints it.
        QTRY_COMPARE((picture = screenPicture()).pixelColor(10, size.height() / 2), QColor(Qt::black));
        // The two colours meet at half the width. Two pixels to either side of it show that the
        // picture is neither shifted nor scaled.
        QCOMPARE(picture.pixelColor(size.width() / 2 - 2, 5), QColor(Qt::black));
        QCOMPARE(picture.pixelColor(size.width() / 2 + 2, size.height() - 5), QColor(Qt::white));
    } else {
        QCOMPARE(toplevel(0)->surface()->destinationSize(), QSize(250, 250));
        // Its pattern is not white; the screen beyond it is.
        QTRY_VERIFY((picture = screenPicture()).pixelColor(125, 125) != QColor(Qt::white));
        // The client's last pixel is (249, 249), so (260, 260) lies just outside it and the far
        // corner well outside.
        QCOMPARE(picture.pixelColor(260, 260), QColor(Qt::white));
        QCOMPARE(picture.pixelColor(size.width() - 1, size.height() - 1), QColor(Qt::white));
    }
}

// Records the surface's size at the moment of each signal. A look at the surface afterwards would
// show just the last size and miss a small first picture.
void tst_ClientCompositor::firstBufferOfAnotherSizeIsNotShown()
{
    QVERIFY(startServer());
    // Qt's client draws its window once at its own first size, before the
    // full-screen size it has acknowledged.
    QList<QSize> shownAt;
    QList<QSize> damagedAt;
    connect(compositor_, &ClientCompositor::toplevelShown, this,
            [&] { shownAt.append(toplevel(0)->surface()->destinationSize()); });
    connect(compositor_, &ClientCompositor::damaged, this,
            [&] { damagedAt.append(toplevel(0)->surface()->destinationSize()); });
    startClient(RecordingClient);
    QTRY_COMPARE(shownAt.size(), 1);
    QCOMPARE(shownAt.first(), screen_->size());
    QVERIFY(!damagedAt.isEmpty());
    // The count of matching entries equals the length of the list, so no damage was reported at
    // another size.
    QCOMPARE(damagedAt.count(screen_->size()), damagedAt.size());
    // Proves that the client really went through its smaller size; without this the checks above
    // could pass with nothing to hold back.
    QVERIFY(record().lines().contains("size main 640 480"));
}

void tst_ClientCompositor::frameCallbacksFollowComposition()
{
    if (!QFile::exists(SimpleShmClient))
        QSKIP("weston-simple-shm not installed");
    QVERIFY(startServer());
    // The demo client draws its next frame when the last one's callback
    // comes: while the launcher composes nothing, it waits.
    screen_->hide();
    // Each frame the client commits shows up as damage, so this spy stands in for a frame counter.
    QSignalSpy commits(compositor_, &ClientCompositor::damaged);
    QSignalSpy shown(compositor_, &ClientCompositor::toplevelShown);
    startClient(SimpleShmClient);
    QVERIFY(shown.wait(10000));
    // The first picture may come while the screen is hidden, so the count is compared with this
    // value and not with zero.
    const int whileHidden = commits.count();
    // A wait that checks that nothing happens: no composition, no frame.
    QTest::qWait(300);
    QCOMPARE(commits.count(), whileHidden);
    screen_->showFullScreen();
    // One more frame could be a single late callback; five show that callback and drawing keep
    // driving each other.
    QTRY_VERIFY(commits.count() >= whileHidden + 5);
}

void tst_ClientCompositor::keysReachTheFocusedClient_data()
{
    QTest::addColumn<QList<int>>("presses");
    // The client logs the window, then key, text and modifiers in hexadecimal. Shift with A gives
    // 41 for Qt::Key_A, 41 for the text "A" and 2000000 for Qt::ShiftModifier. The page key has no
    // text, hence its two spaces in a row.
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("letter") << QList<int>{ KEY_A } << QByteArray("key main 41 61 0");
    QTest::newRow("letter with Shift") << QList<int>{ KEY_LEFTSHIFT, KEY_A } << QByteArray("key main 41 41 2000000");
    QTest::newRow("digit with Shift") << QList<int>{ KEY_RIGHTSHIFT, KEY_1 } << QByteArray("key main 21 21 2000000");
    QTest::newRow("page key") << QList<int>{ KEY_PAGEDOWN } << QByteArray("key main 1000017  0");
}

// Goes straight to the compositor with Linux key codes, past the keyboard device and its filters.
void tst_ClientCompositor::keysReachTheFocusedClient()
{
    QFETCH(QList<int>, presses);
    QFETCH(QByteArray, expected);
    QVERIFY(startServer());
    QSignalSpy shown(compositor_, &ClientCompositor::toplevelShown);
    startClient(RecordingClient);
    QVERIFY(shown.wait(10000));
    QVERIFY(record().waitFor("shown main"));
    for (int code : presses)
        compositor_->sendKey(code, true);
    // Released in reverse order, so a modifier is held around its letter: Shift down, A down, A
    // up, Shift up.
    for (auto it = presses.crbegin(); it != presses.crend(); ++it)
        compositor_->sendKey(*it, false);
    QVERIFY2(record().waitFor(expected), record().joined().constData());
}

namespace {

// Swallows the power button, the cover and the light key, as the
// launcher's filter does, and records what it saw.
class PowerFilter : public WindowServer::KeyboardFilter
{
public:
    bool filter(int, int keycode, int, bool, bool) override
    {
        // Noted before the decision, so swallowed keys are counted too. A press and its release
        // make two entries.
        seen << keycode;
        return keycode == Qt::Key_PowerDown || keycode == Qt::Key_PowerOff || keycode == Qt::Key_BrightnessAdjust;
    }
    QList<int> seen;
};

} // namespace

void tst_ClientCompositor::deviceKeysPassTheFiltersFirst_data()
{
    QTest::addColumn<bool>("coveredByStayOnTop");
    QTest::newRow("client on top") << false;
    QTest::newRow("under the sleep picture") << true;
}

// Takes the whole way from simulated key device through the filter to the client, so it uses
// ClientDisplay and the process-wide WindowServer, not startServer().
void tst_ClientCompositor::deviceKeysPassTheFiltersFirst()
{
    QFETCH(bool, coveredByStayOnTop);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    PowerFilter filter;
    WindowServer::addKeyboardFilter(&filter);
    // Set before openKeyboard(), so that the keyboard is opened on the simulated device.
    qputenv("HEARTH_KEYS", QFile::encodeName(device.keysPath()));
    WindowServer::instance()->openKeyboard();
    ClientDisplay display;
    QVERIFY(display.start(QStringLiteral("wayland-test")));
    compositor_ = nullptr;
    QSignalSpy shown(&display, &ClientDisplay::clientShown);
    QProcess* client = new QProcess;
    // startClient() cannot be used, as it asks compositor_ for the environment. The process still
    // joins clients_ so that cleanup() ends it.
    clients_.append(client);
    QProcessEnvironment env = display.clientEnvironment(QProcessEnvironment::systemEnvironment());
    env.insert(QStringLiteral("RECORDING_CLIENT_LOG"), log_);
    client->setProcessEnvironment(env);
    client->start(RecordingClient, QStringList());
    QVERIFY(shown.wait(10000));
    display.showClients();
    // The keys below are meant for the active window, so the clients' screen must have become
    // active before the first is sent.
    QVERIFY(QTest::qWaitForWindowActive(display.screen()));
    QVERIFY(record().waitFor("shown main"));
    QScopedPointer<QWidget> sleepPicture;
    if (coveredByStayOnTop) {
        sleepPicture.reset(new QWidget(nullptr, Qt::WindowStaysOnTopHint));
        sleepPicture->showFullScreen();
        QVERIFY(QTest::qWaitForWindowExposed(sleepPicture.data()));
    }

    KeyDeviceInput keys(device);
    QVERIFY(keys.pressPower());
    QVERIFY(keys.pressLightKey());
    QVERIFY(keys.closeCover());
    QVERIFY(keys.openCover());
    // Raw input events: value 1 presses and 0 releases. Shift is held around A so that the
    // modifier has to survive the way to the client.
    QVERIFY(keys.sendKey(EV_KEY, KEY_LEFTSHIFT, 1));
    QVERIFY(keys.sendKey(EV_KEY, KEY_A, 1));
    QVERIFY(keys.sendKey(EV_KEY, KEY_A, 0));
    QVERIFY(keys.sendKey(EV_KEY, KEY_LEFTSHIFT, 0));
    QVERIFY(keys.sendKey(EV_KEY, KEY_PAGEDOWN, 1));
    QVERIFY(keys.sendKey(EV_KEY, KEY_PAGEDOWN, 0));
    // Every key is seen by the filters first: 2 power, 2 light, 2 cover, 6 more.
    QTRY_COMPARE(filter.seen.size(), 12);
    // The filter is a local object and must be unregistered before either way out of the function.
    WindowServer::removeKeyboardFilter();
    qputenv("HEARTH_KEYS", QByteArray());
    WindowServer::instance()->openKeyboard();
    if (coveredByStayOnTop) {
        // A wait that checks that nothing happens: the client hears none.
        QTest::qWait(300);
        QVERIFY2(!record().joined().contains("key "), record().joined().constData());
        return;
    }
    // The page key was sent last. Once it is in the log the earlier keys are there as well, and
    // the whole list can be compared.
    QVERIFY2(record().waitFor("key main 1000017  0"), record().joined().constData());
    const QList<QByteArray> typed = record().keys();
    // Shift itself, then A with Shift, then the page key: nothing of the
    // device keys the filters took.
    QCOMPARE(typed, (QList<QByteArray>{ "key main 1000020  2000000", "key main 41 41 2000000",
                                        "key main 1000017  0" }));
}

void tst_ClientCompositor::tapReachesTheSurfaceUnderIt_data()
{
    QTest::addColumn<bool>("coveredByStayOnTop");
    QTest::newRow("client on top") << false;
    QTest::newRow("under the sleep picture") << true;
}

void tst_ClientCompositor::tapReachesTheSurfaceUnderIt()
{
    QFETCH(bool, coveredByStayOnTop);
    QVERIFY(startServer());
    QSignalSpy shown(compositor_, &ClientCompositor::toplevelShown);
    startClient(RecordingClient);
    QVERIFY(shown.wait(10000));
    // The surface has to fill the screen first: then window and screen coordinates agree, and the
    // tap at (123, 234) is logged with the same numbers.
    QTRY_COMPARE(toplevel(0)->surface()->destinationSize(), screen_->size());
    QScopedPointer<QWidget> sleepPicture;
    if (coveredByStayOnTop) {
        sleepPicture.reset(new QWidget(nullptr, Qt::WindowStaysOnTopHint));
        sleepPicture->showFullScreen();
        QVERIFY(QTest::qWaitForWindowExposed(sleepPicture.data()));
    }
    // Through the window server's rules, as a tap on the screen comes.
    QTest::mouseClick(screen_, Qt::LeftButton, Qt::NoModifier, QPoint(123, 234));
    if (coveredByStayOnTop) {
        // A wait that checks that nothing happens: the client hears nothing.
        QTest::qWait(300);
        QVERIFY2(!record().joined().contains("tap "), record().joined().constData());
        return;
    }
    QVERIFY2(record().waitFor("tap main 123 234"), record().joined().constData());
}

// The recording client opens its menu on M. The menu is a child view of the toplevel, so it is
// looked up there and not with toplevel().
void tst_ClientCompositor::popupMenuIsComposedWhereItBelongs()
{
    QVERIFY(startServer());
    QSignalSpy shown(compositor_, &ClientCompositor::toplevelShown);
    startClient(RecordingClient);
    QVERIFY(shown.wait(10000));
    QVERIFY(record().waitFor("shown main"));
    compositor_->sendKey(KEY_M, true);
    compositor_->sendKey(KEY_M, false);
    QVERIFY(record().waitFor("shown menu"));
    ClientView* menu = nullptr;
    // value(0) gives null while there is no child. The assignment is repeated with each try, so
    // menu holds the view that passed.
    QTRY_VERIFY((menu = toplevel(0)->children().value(0)) && menu->isShowable());
    QCOMPARE(menu->kind(), ClientView::Popup);
    // Opened at (40, 40) of the full-screen window.
    QCOMPARE(menu->geometry().topLeft(), QPoint(40, 40));
    // Painted above its window: the menu's frame lies over the black half.
    const QRect box = menu->geometry();
    QTRY_VERIFY(screenPicture().pixelColor(box.center()) != QColor(Qt::black));
    // What is painted on top must also be what a tap finds.
    QCOMPARE(compositor_->viewAt(box.center()), menu);
    // Its first item, tapped, is chosen.
    QTest::mouseClick(screen_, Qt::LeftButton, Qt::NoModifier, box.topLeft() + QPoint(box.width() / 2, 12));
    QVERIFY2(record().waitFor("menu one"), record().joined().constData());
    // Choosing the item closes the menu, and its view must leave the tree.
    QTRY_VERIFY(toplevel(0)->children().isEmpty());
}

void tst_ClientCompositor::subsurfaceIsComposedWhereItBelongs()
{
    QVERIFY(startServer());
    QSignalSpy shown(compositor_, &ClientCompositor::toplevelShown);
    startClient(ShmClient, { "subsurface" });
    QVERIFY(shown.wait(10000));
    ClientView* child = nullptr;
    QTRY_VERIFY((child = toplevel(0)->children().value(0)) && child->isShowable());
    QCOMPARE(child->kind(), ClientView::Subsurface);
    // Covers x from 100 to 159 and y from 120 to 159. The pixels checked below lie inside at (130,
    // 140), five left of it at x 95, and below it at y 165.
    QTRY_COMPARE(child->geometry(), QRect(100, 120, 60, 40));
    // Grey over its black window, and only there.
    QTRY_COMPARE(screenPicture().pixelColor(130, 140), QColor(0x80, 0x80, 0x80));
    QCOMPARE(screenPicture().pixelColor(95, 140), QColor(Qt::black));
    QCOMPARE(screenPicture().pixelColor(130, 165), QColor(Qt::black));
    QCOMPARE(compositor_->viewAt(QPoint(130, 140)), child);
}

// Both windows fill the screen, so only their order decides which is seen, tapped and typed into.
// W makes the client open the second.
void tst_ClientCompositor::newestToplevelIsOnTopWithTheKeys()
{
    QVERIFY(startServer());
    QSignalSpy shown(compositor_, &ClientCompositor::toplevelShown);
    startClient(RecordingClient);
    QVERIFY(shown.wait(10000));
    QVERIFY(record().waitFor("shown main"));
    compositor_->sendKey(KEY_W, true);
    compositor_->sendKey(KEY_W, false);
    // Counts from the start of the test: one signal for the first window and one for the second.
    QTRY_COMPARE(shown.count(), 2);
    QVERIFY(toplevel(1));
    QCOMPARE(compositor_->viewAt(QPoint(5, 5)), toplevel(1));
    compositor_->sendKey(KEY_B, true);
    compositor_->sendKey(KEY_B, false);
    QVERIFY2(record().waitFor("key second 42 62 0"), record().joined().constData());
    // The second window is all black now; its right half covers the first's
    // white one.
    QTRY_COMPARE(screenPicture().pixelColor(screen_->width() - 5, 5), QColor(Qt::black));
    // The key went to the second window instead of the first, not to both.
    QVERIFY(!record().lines().contains("key main 42 62 0"));
}

// On Linux, reading mapped memory past the end of a shortened file raises SIGBUS. The server lives
// in this process, so dying of it would take the test program along and not just fail a check.
void tst_ClientCompositor::shrunkenPoolCostsOnlyTheClient()
{
    QVERIFY(startServer());
    QSignalSpy shown(compositor_, &ClientCompositor::toplevelShown);
    QSignalSpy gone(compositor_, &ClientCompositor::toplevelsGone);
    QProcess* client = startClient(ShmClient, { "shrink" });
    QVERIFY(shown.wait(10000));
    // The client's picture was read and shown once before the disconnection is waited for.
    QTRY_COMPARE(screenPicture().pixelColor(100, 100), QColor(Qt::black));
    // The launcher is still here to see it: the client was disconnected.
    // (Waited for in the event loop: the server runs on this thread.)
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), QProcess::NotRunning, 15000);
    QCOMPARE(client->exitCode(), 0);
    QTRY_COMPARE(gone.count(), 1);
    // And it goes on serving others.
    startClient(RecordingClient);
    // wait() needs a signal that comes after the call, so the first client's window does not
    // count.
    QVERIFY(shown.wait(10000));
}

void tst_ClientCompositor::clientEndEndsItsSurfaces_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("quits") << false;
    QTest::newRow("killed") << true;
}

// Both ways must leave the same state behind: a killed client has no chance to destroy its
// surfaces itself, so the server has to drop them when the connection ends.
void tst_ClientCompositor::clientEndEndsItsSurfaces()
{
    QFETCH(bool, killed);
    QVERIFY(startServer());
    QSignalSpy shown(compositor_, &ClientCompositor::toplevelShown);
    QSignalSpy gone(compositor_, &ClientCompositor::toplevelsGone);
    QProcess* client = startClient(RecordingClient);
    QVERIFY(shown.wait(10000));
    QVERIFY(record().waitFor("shown main"));
    if (killed) {
        client->kill();
    } else {
        compositor_->sendKey(KEY_Q, true);
        compositor_->sendKey(KEY_Q, false);
    }
    QVERIFY(gone.wait(10000));
    QVERIFY(!compositor_->hasShownSurface());
    QVERIFY(compositor_->paintOrder().isEmpty());
    // This pixel lies in the half the client paints black, so white means the client's picture is
    // really gone from the screen.
    QTRY_COMPARE(screenPicture().pixelColor(10, 10), QColor(Qt::white));
}

// Only the compositor is told the new size; the screen widget keeps its own. The client must draw
// again at the turned size, not merely hear of it.
void tst_ClientCompositor::orientationChangeResizesTheClient()
{
    QVERIFY(startServer());
    QSignalSpy shown(compositor_, &ClientCompositor::toplevelShown);
    startClient(RecordingClient);
    QVERIFY(shown.wait(10000));
    const QSize turned = screen_->size().transposed();
    compositor_->setScreenSize(turned);
    QVERIFY2(record().waitFor("size main " + QByteArray::number(turned.width()) + ' '
                           + QByteArray::number(turned.height())),
             record().joined().constData());
    QTRY_COMPARE(toplevel(0)->surface()->destinationSize(), turned);
}

// Gone, or a zombie its adopter has not reaped yet.
static bool hasEnded(pid_t pid)
{
    // The process state follows the program name, which stands in parentheses, so ") Z" marks a
    // zombie. A file that cannot be opened is taken as a process that is gone.
    QFile stat(QString("/proc/%1/stat").arg(pid));
    return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z");
}

// The outsider gets the same environment as a proper client, so its descent is what sets it apart.
void tst_ClientCompositor::connectionFromOutsideTheTreeIsRefused()
{
    if (!QFile::exists(SimpleShmClient))
        QSKIP("weston-simple-shm not installed");
    QVERIFY(startServer());
    QSignalSpy shown(compositor_, &ClientCompositor::toplevelShown);
    StderrCapture log;
    // The shell ends at once: the client's parent is then whoever adopts
    // orphans, not this process.
    QProcess shell;
    shell.setProcessEnvironment(compositor_->clientEnvironment(QProcessEnvironment::systemEnvironment()));
    // The shell prints the background job's process id. The client's own output is sent to
    // /dev/null, so that the number is all there is to read.
    shell.start("/bin/sh", { "-c", QString("setsid %1 >/dev/null 2>&1 & echo $!").arg(SimpleShmClient) });
    // This wait does not run the event loop, so the server turns to the connection after the shell
    // has ended and the client has been adopted.
    QVERIFY(shell.waitForFinished(5000));
    const pid_t outsider = shell.readAllStandardOutput().trimmed().toInt();
    // toInt() gives 0 for unreadable output, and kill() with 0 would signal this test's own
    // process group.
    QVERIFY(outsider > 0);
    QTRY_VERIFY(log.peek().contains("Wayland client refused"));
    // Disconnected, the client gives up and ends.
    QTRY_VERIFY_WITH_TIMEOUT(hasEnded(outsider), 10000);
    ::kill(outsider, SIGKILL);
    QCOMPARE(shown.count(), 0);
    // One refused connection leaves one line in the log, not a stream of them.
    QCOMPARE(log.count("Wayland client refused"), 1);
}

void tst_ClientCompositor::unusableSocketIsRefused_data()
{
    QTest::addColumn<int>("folderMode");      // 0: the server makes it
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("nameInUse");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("folder others may enter") << 0755 << "wayland-test" << false
                                             << QByteArray("Wayland socket folder refused");
    QTest::newRow("folder group may write") << 0770 << "wayland-test" << false
                                            << QByteArray("Wayland socket folder refused");
    // Would put the socket outside the runtime folder.
    QTest::newRow("name with a folder") << 0 << "../wayland-test" << false
                                        << QByteArray("Wayland socket name refused");
    QTest::newRow("empty name") << 0 << "" << false << QByteArray("Wayland socket name refused");
    // A Unix socket's path has room for 108 bytes on Linux, so 120 letters do not fit whatever the
    // folder is.
    QTest::newRow("name too long") << 0 << QString(120, QLatin1Char('w')) << false
                                   << QByteArray("Wayland socket name refused");
    QTest::newRow("name in use") << 0 << "wayland-test" << true << QByteArray("Wayland socket in use");
}

// start() has to fail here, so the compositor and screen are made by hand; startServer() would go
// on to show the screen.
void tst_ClientCompositor::unusableSocketIsRefused()
{
    QFETCH(int, folderMode);
    QFETCH(QString, name);
    QFETCH(bool, nameInUse);
    QFETCH(QByteArray, logged);
    const QByteArray folder = QFile::encodeName(runtime_->path() + "/run");
    if (folderMode) {
        QVERIFY(::mkdir(folder.constData(), 0700) == 0);
        // mkdir() applies the umask, chmod() does not: with a umask of 022, a folder made with
        // 0770 would end up as 0750 and lose the group's write permission that the row is about.
        QVERIFY(::chmod(folder.constData(), mode_t(folderMode)) == 0);
    }
    // Another server on the name already.
    QScopedPointer<ClientCompositor> other;
    // Declared after other, so it is destroyed first, in the same order as in cleanup().
    QScopedPointer<ClientScreen> otherScreen;
    if (nameInUse) {
        other.reset(new ClientCompositor);
        otherScreen.reset(new ClientScreen(other.data()));
        otherScreen->winId();
        QVERIFY(other->start(otherScreen->windowHandle(), name, QSize(600, 800)));
    }
    // Begins after the other server has started, so that its messages are not counted.
    StderrCapture log;
    compositor_ = new ClientCompositor;
    screen_ = new ClientScreen(compositor_);
    screen_->winId();
    QVERIFY(!compositor_->start(screen_->windowHandle(), name, QSize(600, 800)));
    QVERIFY(!compositor_->isRunning());
    // The children are started as without a server.
    const QProcessEnvironment env = compositor_->clientEnvironment(QProcessEnvironment());
    // The base environment was empty, so a value here could only have been added by the
    // compositor.
    QVERIFY(!env.contains("WAYLAND_DISPLAY"));
    QCOMPARE(log.count(logged), 1);
    // QDir::System makes the listing include sockets. With the name in use, the other server's
    // files are rightly there.
    if (!nameInUse)
        QVERIFY(QDir(runtime_->path() + "/run").entryList(QDir::System | QDir::Files).isEmpty());
}

void tst_ClientCompositor::environmentKeepsTheToolkitsFallback_data()
{
    QTest::addColumn<QString>("chosenPlatform");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("chosenGdk");
    QTest::addColumn<QString>("gdk");
    // Qt separates its list of platforms with semicolons, GDK with commas, and both try the
    // entries in order. Wayland comes first, and what was chosen before stays as the fallback.
    QTest::newRow("nothing chosen") << QString() << QString("wayland;offscreen") << QString() << QString("wayland,*");
    QTest::newRow("framebuffer chosen") << QString("linuxfb:fb=/dev/fb0") << QString("wayland;linuxfb:fb=/dev/fb0")
                                        << QString("x11") << QString("wayland,x11");
    // Wayland is not listed a second time when it is already the choice.
    QTest::newRow("Wayland chosen") << QString("wayland") << QString("wayland") << QString("wayland")
                                    << QString("wayland");
}

void tst_ClientCompositor::environmentKeepsTheToolkitsFallback()
{
    QFETCH(QString, chosenPlatform);
    QFETCH(QString, platform);
    QFETCH(QString, chosenGdk);
    QFETCH(QString, gdk);
    QVERIFY(startServer());
    // Starts empty rather than from the system environment, so that the platform the test itself
    // was started with does not mix into the rows.
    QProcessEnvironment base;
    if (!chosenPlatform.isEmpty())
        base.insert("QT_QPA_PLATFORM", chosenPlatform);
    if (!chosenGdk.isEmpty())
        base.insert("GDK_BACKEND", chosenGdk);
    const QProcessEnvironment env = compositor_->clientEnvironment(base);
    QCOMPARE(env.value("QT_QPA_PLATFORM"), platform);
    QCOMPARE(env.value("GDK_BACKEND"), gdk);
    QCOMPARE(env.value("WAYLAND_DISPLAY"), QString("wayland-test"));
    QCOMPARE(env.value("XDG_RUNTIME_DIR"), runtime_->path() + "/run");
    // A client joins these two variables to find the socket, so the file must exist at exactly
    // that path.
    QVERIFY(QFileInfo::exists(env.value("XDG_RUNTIME_DIR") + "/wayland-test"));
}

HEARTH_TEST_MAIN(tst_ClientCompositor)

#include "tst_clientcompositor.moc"
