#include <QtTest>

#include "ScreenPixels.h"
#include "VncSession.h"

// "fld" written into the real program's pipe, seen as a user sees it: the
// front light panel comes up over the list page on the screen, and a tap
// outside it takes it away. Words that are not the command leave the screen
// as it was.
class tst_FbWiringPipeDialog : public QObject
{
    Q_OBJECT
private slots:
    void frontLightDialogOnScreen_data();
    void frontLightDialogOnScreen();
};


void tst_FbWiringPipeDialog::frontLightDialogOnScreen_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("dialogShown");
    QTest::newRow("fld") << QByteArray("fld\n") << true;
    QTest::newRow("fld CR LF") << QByteArray("fld\r\n") << true;
    QTest::newRow("not a command: FLD") << QByteArray("FLD\n") << false;
    QTest::newRow("not a command: fl") << QByteArray("fl\n") << false;
    QTest::newRow("dfu") << QByteArray("dfu\n") << false;
}

void tst_FbWiringPipeDialog::frontLightDialogOnScreen()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, dialogShown);

    VncSession session;
    QVERIFY2(session.start("Reader=reader.sh\nNotes=notes.sh\n", "Added: Notes"),
             session.launcher.logTail().constData());
    LauncherProcess& launcher = session.launcher;
    RfbClient& screen = session.screen;
    const QRect whole(QPoint(0, 0), screen.size());
    // The list page (white, the buttons' text and frames on it), once it
    // has settled.
    QVERIFY2(screen.waitForFrame([&](const QImage& f) {
        return qGray(f.pixel(2, 2)) == 255 && ScreenPixels::dark(f, whole) > 500;
    }, 10000), launcher.logTail().constData());
    screen.readFor(300);
    const QImage listPage = screen.frame();

    QVERIFY(launcher.sendCommand(command));
    // A light toggle afterwards: once it shows, the command has been served.
    QTest::qWait(50);
    QVERIFY2(launcher.answersCommand(), launcher.logTail().constData());
    const QRect bottom(0, whole.height() * 3 / 4, whole.width(), whole.height() / 4);
    if (dialogShown) {
        // The panel sits at the bottom of the screen.
        QVERIFY2(screen.waitForFrame([&](const QImage& f) {
            return ScreenPixels::differing(f, listPage, bottom) > bottom.width() * bottom.height() / 20;
        }, 10000), launcher.logTail().constData());
        // A tap outside the panel closes the dialog: the list page again.
        QVERIFY(screen.tap(QPoint(whole.width() / 2, 40)));
        QVERIFY2(screen.waitForFrame([&](const QImage& f) { return ScreenPixels::differing(f, listPage, bottom) == 0; },
                                     10000), launcher.logTail().constData());
    } else {
        screen.readFor(300);
        QCOMPARE(ScreenPixels::differing(screen.frame(), listPage, whole), 0);
    }
    QVERIFY(launcher.exitsOnCommand());
}

QTEST_GUILESS_MAIN(tst_FbWiringPipeDialog)
#include "tst_fb_wiring_pipedialog.moc"
