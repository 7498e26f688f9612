#include <QtTest>

#include "ClientRecord.h"
#include "KeyDeviceInput.h"
#include "ScreenPixels.h"
#include "VncSession.h"

#include <linux/input.h>

// The real launcher on Qt's vnc platform (the framebuffer composition of
// linuxfb), seen through a VNC client, with an application that is a
// client of its window server: the test support's recording client.
class tst_FbClients : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void clientOnTheScreen();
    void frontLightDialogOverTheClient();
};

namespace {

// Left half black, right half white, as the recording client paints.
bool isClientPicture(const QImage& frame)
{
    const int w = frame.width(), h = frame.height();
    return ScreenPixels::dark(frame, QRect(0, 0, w / 2, h)) == w / 2 * h
        && ScreenPixels::dark(frame, QRect(w / 2, 0, w / 2, 300)) == 0;
}

// Starts the recording client from the list, drawing on by itself every
// tickMs when not 0, and waits for its picture at the viewer.
bool startClient(VncSession& session, const ClientRecord& record, int tickMs = 0)
{
    const QString client = qEnvironmentVariable("RECORDING_CLIENT");
    if (!session.device.isValid())
        return false;
    session.device.writeConfig("[General]\nsleep_timeout=0\nautorun=Client\n");
    session.launcher.environment().insert("RECORDING_CLIENT_LOG", record.path());
    if (tickMs > 0)
        session.launcher.environment().insert("RECORDING_CLIENT_TICK_MS", QString::number(tickMs));
    return session.start("Client=" + QFile::encodeName(client) + "\n", "Added: Client")
        && record.waitFor("size main 600 800") && session.screen.waitForFrame(isClientPicture, 10000);
}

} // namespace

void tst_FbClients::init()
{
    if (qEnvironmentVariableIsEmpty("RECORDING_CLIENT"))
        QSKIP("built without the window server for applications");
}

void tst_FbClients::clientOnTheScreen()
{
    VncSession session;
    const ClientRecord record(session.device.path() + "/client.log");
    QVERIFY2(startClient(session, record),
             (session.launcher.logTail() + "\nclient: " + record.joined()).constData());

    // A key of the key device reaches it after the launcher's filters.
    const KeyDeviceInput keys(session.device);
    QVERIFY(keys.sendKey(EV_KEY, KEY_A, 1) && keys.sendKey(EV_KEY, KEY_A, 0));
    QVERIFY2(record.waitFor("key main 41 61 0"), record.joined().constData());
    QVERIFY(session.launcher.exitsOnCommand());
}

// A platform that does not blend: the dialog paints the screen beneath it
// itself, and that is the client's live picture, not a copy of the moment
// it opened.
void tst_FbClients::frontLightDialogOverTheClient()
{
    VncSession session;
    const ClientRecord record(session.device.path() + "/client.log");
    // The client draws on by itself, every 150 ms: a square that comes and
    // goes.
    QVERIFY2(startClient(session, record, 150), (session.launcher.logTail() + "\nclient: " + record.joined()).constData());
    RfbClient& screen = session.screen;
    const QRect square(400, 100, 40, 40);
    auto squareIs = [&](bool black) {
        return [&, black](const QImage& f) {
            return ScreenPixels::dark(f, square) == (black ? square.width() * square.height() : 0);
        };
    };
    QVERIFY(session.launcher.sendCommand("fld\n"));
    // A strip of the dialog's white panel at the bottom, over the client's
    // black half.
    const QRect panelRow(120, 714, 150, 5);
    const auto panelShown = [&](const QImage& f) { return ScreenPixels::dark(f, panelRow) == 0; };
    QVERIFY2(screen.waitForFrame(panelShown, 10000), session.launcher.logTail().constData());
    // Above the panel, the client as it draws meanwhile.
    QVERIFY(ScreenPixels::dark(screen.frame(), QRect(0, 0, 300, 600)) == 300 * 600);
    QVERIFY2(screen.waitForFrame(squareIs(true), 5000) && screen.waitForFrame(squareIs(false), 5000)
                 && screen.waitForFrame(squareIs(true), 5000),
             session.launcher.logTail().constData());
    QVERIFY(panelShown(screen.frame()));
    // Closed by a key: the client's own picture where the panel was, live.
    const KeyDeviceInput keys(session.device);
    QVERIFY(keys.sendKey(EV_KEY, KEY_NEXT, 1) && keys.sendKey(EV_KEY, KEY_NEXT, 0));
    QVERIFY2(screen.waitForFrame([&](const QImage& f) { return ScreenPixels::dark(f, panelRow) == panelRow.width() * panelRow.height(); },
                                 10000),
             session.launcher.logTail().constData());
    QVERIFY2(screen.waitForFrame(squareIs(false), 5000) && screen.waitForFrame(squareIs(true), 5000),
             session.launcher.logTail().constData());
    QVERIFY(session.launcher.exitsOnCommand());
}

QTEST_GUILESS_MAIN(tst_FbClients)
#include "tst_fb_clients.moc"
