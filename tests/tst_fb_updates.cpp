#include <QtTest>

#include <functional>

#include "ScreenPixels.h"
#include "VncSession.h"

// One screen update per window shown or closed, on the framebuffer path: an
// e-ink panel flashes or ghosts with every extra update, and the windows'
// own repaints after a show (the second paint, the focus frame) would each
// be one if the composition did not wait for them.
class tst_FbUpdates : public QObject
{
    Q_OBJECT
private slots:
    void oneUpdatePerWindowShownOrClosed();
};

namespace {

// Reads updates until none has come for quietMs, at most boundMs.
void settle(RfbClient& screen, int quietMs = 700, int boundMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    int seen = -1;
    while (seen != screen.updates().size() && timer.elapsed() < boundMs && screen.isConnected()) {
        seen = screen.updates().size();
        screen.readFor(quietMs);
    }
}

} // namespace

void tst_FbUpdates::oneUpdatePerWindowShownOrClosed()
{
    VncSession session;
    QVERIFY2(session.start("Reader=reader.sh\n", "Pipe thread started"), session.launcher.logTail().constData());
    LauncherProcess& launcher = session.launcher;
    RfbClient& screen = session.screen;
    const QSize size = screen.size();
    QVERIFY2(screen.waitForFrame([&](const QImage& f) { return ScreenPixels::dark(f) > 300; }, 10000),
             launcher.logTail().constData());

    // Not through taps on buttons: a button's pressed look is composed on
    // its own when the release comes a pass of the event loop later
    // (docs/benchmarks.md, missed targets).
    const QPoint abovePanel(size.width() / 2, 30);
    struct Action {
        const char* name;
        std::function<bool()> act;
    };
    const QList<Action> actions {
        { "front light dialog opened", [&] { return launcher.sendCommand("fld\n"); } },
        { "front light dialog closed by a tap above it", [&] { return screen.tap(abovePanel); } },
        { "sleep picture shown", [&] { return launcher.sendCommand("suspend\n"); } },
        { "sleep picture closed at wake", [&] { return launcher.pressPower(); } },
    };
    for (const Action& action : actions) {
        settle(screen);
        const QImage before = screen.frame();
        screen.clearUpdates();
        QVERIFY2(action.act(), action.name);
        QVERIFY2(screen.waitForFrame([&](const QImage& f) { return f != before; }, 10000), action.name);
        settle(screen);
        QVERIFY2(screen.updates().size() == 1,
                 qPrintable(QString("%1: %2 updates").arg(action.name).arg(screen.updates().size())));
    }
    QVERIFY(launcher.exitsOnCommand());
}

QTEST_GUILESS_MAIN(tst_FbUpdates)
#include "tst_fb_updates.moc"
