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
    void clientOnTheScreen();
};

namespace {

// Left half black, right half white, as the recording client paints.
bool isClientPicture(const QImage& frame)
{
    const int w = frame.width(), h = frame.height();
    return ScreenPixels::dark(frame, QRect(0, 0, w / 2, h)) == w / 2 * h
        && ScreenPixels::dark(frame, QRect(w / 2, 0, w / 2, 300)) == 0;
}

} // namespace

void tst_FbClients::clientOnTheScreen()
{
    const QString client = qEnvironmentVariable("RECORDING_CLIENT");
    if (client.isEmpty())
        QSKIP("built without the window server for applications");
    VncSession session;
    QVERIFY(session.device.isValid());
    session.device.writeConfig("[General]\nsleep_timeout=0\nautorun=Client\n");
    const ClientRecord record(session.device.path() + "/client.log");
    session.launcher.environment().insert("RECORDING_CLIENT_LOG", record.path());
    QVERIFY2(session.start("Client=" + QFile::encodeName(client) + "\n", "Added: Client"),
             session.launcher.logTail().constData());
    RfbClient& screen = session.screen;
    QVERIFY2(record.waitFor("size main 600 800"), record.joined().constData());
    QVERIFY2(screen.waitForFrame(isClientPicture, 10000), session.launcher.logTail().constData());

    // A key of the key device reaches it after the launcher's filters.
    const KeyDeviceInput keys(session.device);
    QVERIFY(keys.sendKey(EV_KEY, KEY_A, 1) && keys.sendKey(EV_KEY, KEY_A, 0));
    QVERIFY2(record.waitFor("key main 41 61 0"), record.joined().constData());
    QVERIFY(session.launcher.exitsOnCommand());
}

QTEST_GUILESS_MAIN(tst_FbClients)
#include "tst_fb_clients.moc"
