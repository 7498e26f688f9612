#include <QtTest>

#include <linux/input.h>

#include "FramebufferChildRig.h"
#include "KeyDeviceInput.h"
#include "RfbClient.h"
#include "ScreenPixels.h"

// Where the front light dialog opens.
enum Scene { ListPage, SettingsDialog, ChildScreen };
Q_DECLARE_METATYPE(Scene)

// What the real launcher shows on the framebuffer path (Qt's vnc platform,
// the composition linuxfb does), seen through a VNC client: see-through
// windows, the sleep picture's stacking, and the picture behind a child.
class tst_FbScreens : public QObject
{
    Q_OBJECT
private slots:
    void frontLightDialogSeesThrough_data();
    void frontLightDialogSeesThrough();
    void sleepPictureStaysOnTop_data();
    void sleepPictureStaysOnTop();
    void childScreenBackAtWake();
};

namespace {

const QSize kScreen(600, 800);
const quint16 kPort = 5900;
// The panel of the front light dialog lies in the bottom eighth.
const QRect kAbovePanel(0, 0, 600, 640);

// What a child draws.
QImage childPicture()
{
    return ScreenPixels::greyBands(kScreen);
}

QImage sleepPicture()
{
    QImage picture(kScreen, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 160));
    return picture;
}

bool sameAs(const QImage& frame, const QImage& reference, const QRect& area)
{
    return ScreenPixels::differing(frame, reference, area, 8) == 0;
}

// The device, the launcher on the vnc platform, and screen, a viewer of
// it that the rig reads while it settles.
bool startViewed(FramebufferChildRig& rig, RfbClient& screen, bool withChild)
{
    FramebufferChildRig::Setup setup;
    setup.vncPort = kPort;
    setup.childPicture = childPicture();
    // Until the child draws, the framebuffer holds what the launcher showed.
    setup.blank = Qt::white;
    setup.childAtStart = withChild;
    rig.setViewer([&screen](int ms) {
        screen.readFor(ms);
        return screen.isConnected() ? screen.updates().size() : -1;
    });
    return rig.start(setup) && screen.connectToServer(kPort) && rig.settle();
}

} // namespace

void tst_FbScreens::frontLightDialogSeesThrough_data()
{
    QTest::addColumn<Scene>("scene");
    QTest::newRow("over the list page") << ListPage;
    QTest::newRow("over the settings dialog") << SettingsDialog;
    QTest::newRow("over a child's screen") << ChildScreen;
}

void tst_FbScreens::frontLightDialogSeesThrough()
{
    QFETCH(Scene, scene);
    FramebufferChildRig rig;
    RfbClient screen;
    QVERIFY2(startViewed(rig, screen, scene == ChildScreen), rig.log().constData());

    QImage reference = screen.frame();
    if (scene == SettingsDialog) {
        // The Settings button is the left one at the bottom of the list page.
        QVERIFY(screen.tap(QPoint(150, kScreen.height() - 25)));
        QVERIFY(screen.waitForFrame([&](const QImage& f) { return !sameAs(f, reference, kAbovePanel); }, 10000));
        QVERIFY(rig.settle());
        reference = screen.frame();
    } else if (scene == ChildScreen) {
        // The launcher's own screen is blank while the child runs; what the
        // child drew is in the framebuffer device.
        reference = childPicture();
    }

    const QImage before = screen.frame();
    QVERIFY(rig.launcher().sendCommand("fld\n"));
    const QRect bottom(0, kScreen.height() - 60, kScreen.width(), 60);
    QVERIFY2(screen.waitForFrame([&](const QImage& f) { return !sameAs(f, before, bottom); }, 10000),
             rig.log().constData());
    QVERIFY(rig.settle());
    const QImage shown = screen.frame();
    QVERIFY2(sameAs(shown, reference, kAbovePanel),
             qPrintable(QString("%1 pixels above the panel differ").arg(ScreenPixels::differing(shown, reference, kAbovePanel, 8))));
    QVERIFY(rig.launcher().exitsOnCommand());
}

void tst_FbScreens::sleepPictureStaysOnTop_data()
{
    QTest::addColumn<bool>("withChild");
    QTest::newRow("fld while asleep") << false;
    QTest::newRow("fld while asleep over a child") << true;
}

void tst_FbScreens::sleepPictureStaysOnTop()
{
    QFETCH(bool, withChild);
    FramebufferChildRig rig;
    RfbClient screen;
    QVERIFY2(startViewed(rig, screen, withChild), rig.log().constData());
    const QImage awake = withChild ? childPicture() : screen.frame();
    const QRect whole(QPoint(0, 0), kScreen);

    QVERIFY(KeyDeviceInput(rig.device()).pressPower());
    QVERIFY2(screen.waitForFrame([&](const QImage& f) { return sameAs(f, sleepPicture(), whole); }, 10000),
             rig.log().constData());
    QVERIFY(rig.launcher().sendCommand("fld\n"));
    // The dialog makes no log line of its own; a later "fld" finds it open.
    QVERIFY2(rig.launcher().commandShows("fld\n", "Front light dialog already open"), rig.log().constData());
    QVERIFY(rig.settle());
    // The dialog opened beneath the sleep picture: the picture is whole.
    QVERIFY2(sameAs(screen.frame(), sleepPicture(), whole),
             qPrintable(QString("%1 pixels differ").arg(ScreenPixels::differing(screen.frame(), sleepPicture(), whole, 8))));
    // A tap on the dialog's controls (the check box, the right arrow)
    // reaches nothing while asleep: the light stays as it was, on or off
    // and at its level.
    const bool lightBefore = rig.device().lightOn();
    const int levelBefore = rig.device().lightBrightness();
    QVERIFY(screen.tap(QPoint(40, kScreen.height() - 80)));
    QVERIFY(screen.tap(QPoint(560, kScreen.height() - 30)));
    // Nor does a key: a release would close the dialog beneath the picture.
    const KeyDeviceInput keys(rig.device());
    QVERIFY(keys.sendKey(EV_KEY, KEY_NEXT, 1) && keys.sendKey(EV_KEY, KEY_NEXT, 0));
    QVERIFY(rig.settle());
    QCOMPARE(rig.device().lightOn(), lightBefore);
    QCOMPARE(rig.device().lightBrightness(), levelBefore);

    // Awake, the dialog is there over what was on the screen before.
    QVERIFY(KeyDeviceInput(rig.device()).pressPower());
    QVERIFY2(rig.launcher().waitForLog("Resumed. battery:"), rig.log().constData());
    QVERIFY2(screen.waitForFrame([&](const QImage& f) { return sameAs(f, awake, kAbovePanel); }, 10000),
             qPrintable(QString("%1 pixels differ").arg(ScreenPixels::differing(screen.frame(), awake, kAbovePanel, 8))));
    const QRect bottom(0, kScreen.height() - 60, kScreen.width(), 60);
    QVERIFY(!sameAs(screen.frame(), awake, bottom));
    QVERIFY(rig.launcher().exitsOnCommand());
}

void tst_FbScreens::childScreenBackAtWake()
{
    FramebufferChildRig rig;
    RfbClient screen;
    QVERIFY2(startViewed(rig, screen, true), rig.log().constData());
    const QRect whole(QPoint(0, 0), kScreen);
    QVERIFY(KeyDeviceInput(rig.device()).pressPower());
    QVERIFY2(screen.waitForFrame([&](const QImage& f) { return sameAs(f, sleepPicture(), whole); }, 10000),
             rig.log().constData());
    // The child never draws again: what it showed must come back all the same.
    QVERIFY(KeyDeviceInput(rig.device()).pressPower());
    QVERIFY2(rig.launcher().waitForLog("Resumed. battery:"), rig.log().constData());
    QVERIFY2(screen.waitForFrame([&](const QImage& f) { return sameAs(f, childPicture(), whole); }, 10000),
             qPrintable(QString("%1 pixels differ").arg(ScreenPixels::differing(screen.frame(), childPicture(), whole, 8))));
    // A repaint of the launcher ("c+" asks for one) paints nothing over it;
    // the command after it is served, so it has been handled.
    QVERIFY(rig.launcher().sendCommand("c+\n"));
    QVERIFY(rig.launcher().answersCommand());
    QVERIFY(rig.settle());
    QVERIFY(sameAs(screen.frame(), childPicture(), whole));
    QVERIFY(rig.launcher().exitsOnCommand());
}

QTEST_GUILESS_MAIN(tst_FbScreens)
#include "tst_fb_screens.moc"
