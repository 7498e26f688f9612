#include <QtTest>

#include "LauncherProcess.h"
#include "ProcessProbe.h"
#include "RfbClient.h"
#include "SimulatedDevice.h"

// Taps are activity: a touch-only user is not put to sleep mid-use, while
// an application owns the screen (the launcher sees the taps and passes them
// to no window of its own) and on the launcher's own list page. Seen on the
// framebuffer path, where the taps come from the VNC viewer as a touch
// screen's would.
class tst_FbActivity : public QObject
{
    Q_OBJECT
private slots:
    void tapsKeepTheDeviceAwake();
};

void tst_FbActivity::tapsKeepTheDeviceAwake()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    // The shortest timeout the settings take: one minute.
    device.writeConfig("[General]\nsleep_timeout=1\nautorun=Child\n");
    device.writeApplications("Child=child.sh\n");
    device.writeScript("child.sh", "echo running\nexec sleep 600\n");
    // The device goes to sleep when this runs.
    const QString suspended = device.appDir() + "/suspend.ran";
    device.writeScript("suspend.sh", "echo ran > \"$(dirname \"$0\")/suspend.ran\"\nexec sleep 600\n");
    LauncherProcess launcher(device);
    launcher.useVncScreen(5900);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("process >> running"), launcher.logTail().constData());
    RfbClient screen;
    QVERIFY(screen.connectToServer(5900));

    // A tap every 5 s for longer than the timeout: the first half on the
    // child's screen, the second on the list page, where the tap hits no
    // button. Neither half alone spans the timeout.
    const auto awake = [&] {
        return launcher.countLog("Change state:") == 0 && launcher.countLog("Suspending") == 0
            && !QFile::exists(suspended);
    };
    QElapsedTimer timer;
    timer.start();
    bool childEnded = false;
    while (timer.elapsed() < 75000) {
        if (!childEnded && timer.elapsed() >= 35000) {
            ProcessProbe::killLiveDescendants(launcher.pid());
            QVERIFY2(launcher.waitForLog("child.sh killed by signal 9"), launcher.logTail().constData());
            childEnded = true;
        }
        QVERIFY(screen.tap(QPoint(300, 400)));
        screen.readFor(5000);
        QVERIFY2(awake(), launcher.logTail().constData());
    }
    // The taps started nothing: not the child again, nothing else.
    QCOMPARE(launcher.countLog("Executing:"), 1);

    // Without them the timer runs out, counted from the last tap.
    const qint64 lastTap = timer.elapsed() - 5000;
    QVERIFY2(launcher.waitForLog("Change state: Active -> TimerEvent -> Suspending", 70000),
             launcher.logTail().constData());
    QVERIFY2(timer.elapsed() - lastTap >= 55000, qPrintable(QString::number(timer.elapsed() - lastTap)));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(suspended), 10000);
    QVERIFY(launcher.exitsOnCommand());
}

QTEST_GUILESS_MAIN(tst_FbActivity)
#include "tst_fb_activity.moc"
