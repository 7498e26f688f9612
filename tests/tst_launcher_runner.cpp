#include <QtTest>

#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "SimulatedDevice.h"

// The real program starting its autorun application on a simulated device.
class tst_LauncherRunner : public QObject
{
    Q_OBJECT
private slots:
    void childOutputAndEnd();
    void failedStartKeepsOrientation();
};

void tst_LauncherRunner::childOutputAndEnd()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    // The child turns the screen, as an application may, and writes two lines
    // in one go. A relative command is found in the application directory.
    const QByteArray rotate = QFile::encodeName(device.sysfsPath() + "/sys/class/graphics/fb0/rotate");
    device.writeScript("child.sh", "echo 2 > '" + rotate + "'\nprintf 'a\\nb\\n'\n");
    device.writeApplications("Child = child.sh\n");
    device.writeConfig("[General]\nautorun=Child\norientation=0\n");

    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("Executing: " + device.appDir() + "/child.sh"), device.readLog().constData());
    // Each line it wrote is a line of the log, in order.
    QVERIFY2(launcher.waitForLog("process >> b"), device.readLog().constData());
    const QStringList output = device.logMessages().filter(QRegularExpression("^process >> "));
    QCOMPARE(output, QStringList({ "process >> a", "process >> b" }));
    // Its end brings the list back with the configured orientation.
    QTRY_COMPARE_WITH_TIMEOUT(device.rotation(), 0, 10000);
    QVERIFY(launcher.isRunning());
}

void tst_LauncherRunner::failedStartKeepsOrientation()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.writeApplications("Broken=/nonexistent/program --option\n");
    device.writeConfig("[General]\nautorun=Broken\norientation=0\n");

    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("Executing: /nonexistent/program --option"), device.readLog().constData());
    device.setRotation(2);
    // Anything that followed the failed start has run once a later key has
    // been handled; the launcher goes on and leaves the screen as it is.
    QVERIFY(KeyDeviceInput(device).pressLightKey());
    QVERIFY2(launcher.waitForLog("Light button"), device.readLog().constData());
    QCOMPARE(device.rotation(), 2);
    QCOMPARE(launcher.countLog("process >> "), 0);
    QVERIFY(launcher.isRunning());
}

QTEST_GUILESS_MAIN(tst_LauncherRunner)
#include "tst_launcher_runner.moc"
