#include <QtTest>

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

#include "Application.h"
#include "Config.h"
#include "DisplayWarden.h"
#include "FrontlightDlg.h"
#include "LauncherProcess.h"
#include "LauncherTestMain.h"
#include "Log.h"
#include "SimulatedDevice.h"
#include "Widget.h"

// The two pipe commands whose effect stays inside the program: "fld" opens
// the front light dialog, "dfu" forbids full display updates. A real window
// with its real pipe reader, and the command written into the named pipe as
// another process writes it.
class tst_WiringPipeWindow : public QObject
{
    Q_OBJECT
public:
    explicit tst_WiringPipeWindow(const SimulatedDevice& device) : device_(device) {}

private slots:
    void commandReachesWindow_data();
    void commandReachesWindow();

private:
    bool write(const QByteArray& command);

    const SimulatedDevice& device_;
};

// Written from a thread of its own, as another process would: the reader
// takes commands only while this thread's event loop runs.
bool tst_WiringPipeWindow::write(const QByteArray& command)
{
    std::atomic<int> result(-1);
    std::thread writer([&] { result = LauncherProcess::writeToPipe(device_.fifoPath(), command) ? 1 : 0; });
    QElapsedTimer timer;
    timer.start();
    while (result < 0 && timer.elapsed() < 15000)
        QTest::qWait(5);
    writer.join();
    return result == 1;
}

void tst_WiringPipeWindow::commandReachesWindow_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("dialogOpens");
    QTest::addColumn<bool>("fullUpdateAllowed");
    QTest::addColumn<bool>("lightToggles");
    QTest::addColumn<int>("levelChange");

    QTest::newRow("fld") << QByteArray("fld\n") << true << true << false << 0;
    QTest::newRow("dfu") << QByteArray("dfu\n") << false << false << false << 0;
    QTest::newRow("flt") << QByteArray("flt\n") << false << true << true << 0;
    QTest::newRow("fl+") << QByteArray("fl+\n") << false << true << false << 1;
    QTest::newRow("not a command: FLD") << QByteArray("FLD\n") << false << true << false << 0;
    QTest::newRow("not a command: dfu+") << QByteArray("dfu+\n") << false << true << false << 0;
}

void tst_WiringPipeWindow::commandReachesWindow()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, dialogOpens);
    QFETCH(bool, fullUpdateAllowed);
    QFETCH(bool, lightToggles);
    QFETCH(int, levelChange);

    useConfig(device_, "[General]\nfrontlight_on=0\n");
    device_.setLight(false, 12);
    DisplayWarden::instanse()->setAllowFullUpdate(true);

    // The dialog runs its own event loop inside the slot; this timer runs
    // there too, notes the dialog and closes it.
    bool dialogSeen = false;
    QTimer watch;
    watch.setInterval(10);
    connect(&watch, &QTimer::timeout, [&dialogSeen] {
        if (FrontlightDlg* dlg = qobject_cast<FrontlightDlg*>(QApplication::activeModalWidget())) {
            dialogSeen = true;
            dlg->reject();
        }
    });
    watch.start();

    std::unique_ptr<Widget> window(new Widget);
    QTRY_VERIFY(window->isVisible());
    QVERIFY(write(command));
    // The light's own command shows at the light before anything else is
    // written.
    if (lightToggles)
        QTRY_VERIFY(device_.lightOn());
    // A light toggle written after it: once it shows, the command before
    // it has been served. Written again now and then: a write that comes
    // while the reader still holds the opening before is discarded with it.
    const bool lightBefore = device_.lightOn();
    QElapsedTimer sent;
    for (int i = 0; i < 5 && device_.lightOn() == lightBefore; ++i) {
        QTest::qWait(50);
        QVERIFY(write("flt\n"));
        sent.start();
        while (device_.lightOn() == lightBefore && sent.elapsed() < 2000)
            QTest::qWait(5);
    }
    QVERIFY(device_.lightOn() != lightBefore);

    QCOMPARE(dialogSeen, dialogOpens);
    QCOMPARE(DisplayWarden::instanse()->allowFullUpdate(), fullUpdateAllowed);
    QCOMPARE(device_.lightBrightness(), 12 + levelChange);
    window.reset();
}

// The window's pipe reader reads the simulated device's pipe; key devices
// are left out.
int main(int argc, char** argv)
{
    SimulatedDevice device;
    if (!device.isValid())
        return 1;
    device.exportEnvironment();
    qputenv("HEARTH_KEYS", QByteArray());
    Application app("test", argc, argv);
    app.setQuitOnLastWindowClosed(false);
    g_pConfig->setPath(device.configPath());
    g_pLog->reopen();
    tst_WiringPipeWindow test(device);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wiring_pipewindow.moc"
