#include <QtTest>

#include "ScreenPixels.h"
#include "VncSession.h"

// The real launcher on Qt's vnc platform, seen through a VNC client: the
// screen as a reader's framebuffer would be sent it.
class tst_FbScreen : public QObject
{
    Q_OBJECT
private slots:
    void listPageFillsTheScreen();
};

void tst_FbScreen::listPageFillsTheScreen()
{
    VncSession session;
    QVERIFY2(session.start("Reader=reader.sh\nNotes=notes.sh\n", "Added: Notes"),
             session.launcher.logTail().constData());
    LauncherProcess& launcher = session.launcher;
    RfbClient& screen = session.screen;
    QCOMPARE(screen.size(), QSize(600, 800));
    // The page is white with the buttons' black text and frames on it.
    const QRect whole(QPoint(0, 0), screen.size());
    QVERIFY2(screen.waitForFrame([&](const QImage& f) { return ScreenPixels::dark(f, whole) > 500; }, 10000),
             launcher.logTail().constData());
    const QImage frame = screen.frame();
    QCOMPARE(qGray(frame.pixel(2, 2)), 255);
    QVERIFY(ScreenPixels::dark(frame, whole) < whole.width() * whole.height() / 4);
    // The first application's button is at the top, Settings and Exit at the bottom.
    QVERIFY(ScreenPixels::dark(frame, QRect(0, 0, 600, 100)) > 100);
    QVERIFY(ScreenPixels::dark(frame, QRect(0, 700, 600, 100)) > 100);
    QCOMPARE(ScreenPixels::dark(frame, QRect(50, 200, 500, 400)), 0);
    QVERIFY(launcher.exitsOnCommand());
}

QTEST_GUILESS_MAIN(tst_FbScreen)
#include "tst_fb_screen.moc"
