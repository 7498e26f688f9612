#include <QtTest>

#include "LauncherProcess.h"
#include "SimulatedDevice.h"

// What each stored setting does to the real program at start: the value in
// the settings file on one side, on the other what the reader shows (its
// inactivity timer as the state machine holds it, its log, the screen's
// rotation and the front light in sysfs, the application it starts).
class tst_WiringStoredValues : public QObject
{
    Q_OBJECT
private slots:
    void startsWithStoredValue_data();
    void startsWithStoredValue();
};

void tst_WiringStoredValues::startsWithStoredValue_data()
{
    QTest::addColumn<QByteArray>("settings");
    // Whole log messages that must be there, and parts of messages that
    // must not be anywhere.
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    // Rotation and front light after start; -1 where the row does not care.
    QTest::addColumn<int>("rotation");
    QTest::addColumn<int>("lightOn");

    const QStringList none;

    // The inactivity timer: minutes in the store, milliseconds in the
    // state machine; 0, and anything that cannot run, leaves it stopped.
    QTest::newRow("sleep_timeout absent") << QByteArray()
        << QStringList{ "Sleep timeout: 10", "Inactivity timer: 600000 ms, running" } << none << -1 << -1;
    QTest::newRow("sleep_timeout 0") << QByteArray("sleep_timeout=0\n")
        << QStringList{ "Sleep timeout: 0", "Inactivity timer: 0 ms, stopped" } << none << -1 << -1;
    QTest::newRow("sleep_timeout 1") << QByteArray("sleep_timeout=1\n")
        << QStringList{ "Sleep timeout: 1", "Inactivity timer: 60000 ms, running" } << none << -1 << -1;
    QTest::newRow("sleep_timeout 120") << QByteArray("sleep_timeout=120\n")
        << QStringList{ "Sleep timeout: 120", "Inactivity timer: 7200000 ms, running" } << none << -1 << -1;
    // More minutes than an int holds in milliseconds: the longest timer.
    QTest::newRow("sleep_timeout large") << QByteArray("sleep_timeout=100000\n")
        << QStringList{ "Sleep timeout: 100000", "Inactivity timer: 2147460000 ms, running" } << none << -1 << -1;
    QTest::newRow("sleep_timeout negative") << QByteArray("sleep_timeout=-5\n")
        << QStringList{ "Sleep timeout: -5", "Inactivity timer: 0 ms, stopped" } << none << -1 << -1;
    QTest::newRow("sleep_timeout not a number") << QByteArray("sleep_timeout=soon\n")
        << QStringList{ "Sleep timeout: 10", "Inactivity timer: 600000 ms, running" } << none << -1 << -1;
    QTest::newRow("sleep_timeout beyond an int") << QByteArray("sleep_timeout=99999999999\n")
        << QStringList{ "Sleep timeout: 10", "Inactivity timer: 600000 ms, running" } << none << -1 << -1;

    // The log level: a line shows when its level is at least the stored one.
    QTest::newRow("log_level absent") << QByteArray()
        << QStringList{ "Pipe thread started", "Sleep timeout: 10", "front_light_set_on( 0 )" } << none << -1 << -1;
    QTest::newRow("log_level 1") << QByteArray("log_level=1\n")
        << QStringList{ "Sleep timeout: 10", "front_light_set_on( 0 )" }
        << QStringList{ "Pipe thread" } << -1 << -1;
    QTest::newRow("log_level 2") << QByteArray("log_level=2\n")
        << QStringList{ "front_light_set_on( 0 )", "Inactivity timer: 600000 ms, running" }
        << QStringList{ "Pipe thread", "Sleep timeout" } << -1 << -1;
    QTest::newRow("log_level not a number") << QByteArray("log_level=loud\n")
        << QStringList{ "Pipe thread started", "Sleep timeout: 10" } << none << -1 << -1;

    // The orientation, written to the framebuffer's rotation (the device
    // starts at 2, so a row that expects 0 sees it written).
    QTest::newRow("orientation absent") << QByteArray() << none << none << 0 << -1;
    QTest::newRow("orientation 1") << QByteArray("orientation=1\n") << none << none << 1 << -1;
    QTest::newRow("orientation 3") << QByteArray("orientation=3\n") << none << none << 3 << -1;
    QTest::newRow("orientation out of range") << QByteArray("orientation=5\n")
        << QStringList{ "Orientation 5 ignored" } << none << 2 << -1;
    QTest::newRow("orientation not a number") << QByteArray("orientation=left\n") << none << none << 0 << -1;

    // The front light as stored at the last exit (the device starts with
    // the opposite state, so each row sees the light switched); one line
    // at start tells the state asked for.
    QTest::newRow("frontlight_on absent") << QByteArray()
        << none << none << -1 << 0;
    QTest::newRow("frontlight_on 0") << QByteArray("frontlight_on=0\n")
        << none << none << -1 << 0;
    QTest::newRow("frontlight_on 1") << QByteArray("frontlight_on=1\n")
        << none << none << -1 << 1;
    QTest::newRow("frontlight_on 7") << QByteArray("frontlight_on=7\n")
        << none << none << -1 << 1;
    QTest::newRow("frontlight_on not a number") << QByteArray("frontlight_on=yes\n")
        << none << none << -1 << 0;

    // The application started by itself: a listed name, exactly as listed.
    QTest::newRow("autorun absent") << QByteArray() << none << QStringList{ "Executing:" } << -1 << -1;
    QTest::newRow("autorun Off") << QByteArray("autorun=Off\n") << none << QStringList{ "Executing:" } << -1 << -1;
    QTest::newRow("autorun listed") << QByteArray("autorun=Reader\n")
        << QStringList{ "Executing: @APP@/reader.sh", "process >> reader started" } << none << -1 << -1;
    QTest::newRow("autorun other case") << QByteArray("autorun=reader\n")
        << none << QStringList{ "Executing:" } << -1 << -1;
    QTest::newRow("autorun not listed") << QByteArray("autorun=Atlas\n")
        << none << QStringList{ "Executing:" } << -1 << -1;
}

void tst_WiringStoredValues::startsWithStoredValue()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QFETCH(int, rotation);
    QFETCH(int, lightOn);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.writeConfig("[General]\n" + settings);
    device.setRotation(2);
    device.setLight(lightOn != 1, 12);
    device.writeScript("reader.sh", "echo reader started\nexec sleep 30\n");
    device.writeApplications("Reader=reader.sh\nAtlas Reader=reader.sh\n");
    present.replaceInStrings("@APP@", device.appDir());

    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    // The light as start-up left it; then a command through the pipe,
    // served only once start-up, the autostart included, is done: its
    // light toggle shows it was served.
    QVERIFY2(launcher.waitForLog("front_light_set_on( "), launcher.logTail().constData());
    const bool lightBefore = device.lightOn();
    QVERIFY2(launcher.answersCommand(), launcher.logTail().constData());
    QVERIFY(device.lightOn() != lightBefore);

    for (const QString& line : present) {
        if (line.startsWith("process >> "))
            QVERIFY2(launcher.waitForLog(line), launcher.logTail().constData());
        QVERIFY2(device.logMessages().contains(line), qPrintable("missing: " + line + "\n" + device.readLog()));
    }
    for (const QString& part : absent)
        QVERIFY2(launcher.countLog(part) == 0, qPrintable("unexpected: " + part + "\n" + device.readLog()));
    if (rotation >= 0)
        QCOMPARE(device.rotation(), rotation);
    if (lightOn >= 0) {
        QCOMPARE(lightBefore, lightOn == 1);
        QCOMPARE(device.logMessages().filter("front_light_set_on").value(0),
                 QString("front_light_set_on( %1 )").arg(lightOn));
    }

    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail().constData());
}

QTEST_GUILESS_MAIN(tst_WiringStoredValues)
#include "tst_wiring_storedvalues.moc"
