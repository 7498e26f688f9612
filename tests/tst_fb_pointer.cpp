#include <QtTest>

#include "ScreenPixels.h"
#include "VncSession.h"

// Taps from the VNC viewer reach the launcher's widgets on the framebuffer
// path, as a touch screen's would: the viewer's pointer events are what the
// screen benchmark drives the launcher with.
class tst_FbPointer : public QObject
{
    Q_OBJECT
private slots:
    void tapsOpenAndCloseSettings();
};

void tst_FbPointer::tapsOpenAndCloseSettings()
{
    VncSession session;
    QVERIFY2(session.start("Reader=reader.sh\n", "Pipe thread started"), session.launcher.logTail().constData());
    LauncherProcess& launcher = session.launcher;
    RfbClient& screen = session.screen;
    const QSize size = screen.size();
    QVERIFY2(screen.waitForFrame([&](const QImage& f) { return ScreenPixels::dark(f) > 300; }, 10000),
             launcher.logTail().constData());
    screen.readFor(300);
    const QImage list = screen.frame();

    // Settings is the left button of the bottom row; Close fills the
    // dialog's bottom row. The dialog covers the page: most of the page's
    // drawing changes. Back on the list page only the focus has moved.
    const int whole = size.width() * size.height();
    const QPoint settings(size.width() / 4, size.height() - 30);
    const QPoint close(size.width() / 2, size.height() - 30);
    QVERIFY(screen.tap(settings));
    QVERIFY2(screen.waitForFrame([&](const QImage& f) { return ScreenPixels::differing(f, list, list.rect()) > whole / 50; }, 10000),
             "the settings dialog did not open");
    QVERIFY(screen.tap(close));
    QVERIFY2(screen.waitForFrame([&](const QImage& f) { return ScreenPixels::differing(f, list, list.rect()) < whole / 200; }, 10000),
             "the settings dialog did not close");

    // Opening and closing changed no setting.
    QCOMPARE(launcher.countLog("Suspend timeout"), 0);
    QVERIFY(launcher.exitsOnCommand());
}

QTEST_GUILESS_MAIN(tst_FbPointer)
#include "tst_fb_pointer.moc"
