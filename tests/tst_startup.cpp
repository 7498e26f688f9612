#include <QtTest>

#include "BuildSpeed.h"
#include "LauncherProcess.h"
#include "SimulatedDevice.h"

#include <linux/input.h>

// The real program on a simulated device: start-up lines and exit.
class tst_Startup : public QObject
{
    Q_OBJECT
private slots:
    void sleepTimeoutLine_data();
    void sleepTimeoutLine();
    void inputsInTheFirstMoment();
};

void tst_Startup::sleepTimeoutLine_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty store") << QByteArray() << "Sleep timeout: 10";
    QTest::newRow("never") << QByteArray("[General]\nsleep_timeout=0\n") << "Sleep timeout: 0";
    QTest::newRow("one minute") << QByteArray("[General]\nsleep_timeout=1\n") << "Sleep timeout: 1";
    // The stored level is applied before the line, which is level 1.
    QTest::newRow("log level 1") << QByteArray("[General]\nlog_level=1\nsleep_timeout=5\n")
                                 << "Sleep timeout: 5";
    QTest::newRow("unparsable timeout") << QByteArray("[General]\nsleep_timeout=soon\n")
                                        << "Sleep timeout: 10";
}

void tst_Startup::sleepTimeoutLine()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, expected);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.writeConfig(config);
    LauncherProcess launcher(device);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog(expected), device.readLog().constData());
    // Whole message: "Sleep timeout: 1" is also part of "Sleep timeout: 10".
    QVERIFY2(device.logMessages().contains(expected), device.readLog().constData());
    launcher.process().terminate();
    QVERIFY(launcher.waitForExit());
}

// What the page does not need (the command pipe's reader among it) starts
// once the page is shown. A command written and a key pressed while the
// window is still being built take effect all the same, after the start-up
// has restored the light.
void tst_Startup::inputsInTheFirstMoment()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    // Thousands of buttons keep the window's constructor busy for a while.
    QByteArray many;
    for (int i = 0; i < BuildSpeed::manyApplications; ++i)
        many += "app" + QByteArray::number(i) + "=/bin/true\n";
    device.writeApplications(many);
    device.writeConfig("[General]\nfrontlight_on=0\n");
    device.setLight(true, 12);
    LauncherProcess launcher(device);
    launcher.process().setStandardErrorFile(QProcess::nullDevice());
    QVERIFY(launcher.start());

    // A shell's writer waits in its open() until the reader is there.
    QProcess writer;
    writer.start("sh", { "-c", "printf 'fl+\\n' > \"$0\"", device.fifoPath() });
    QVERIFY(writer.waitForStarted());
    const int boundMs = BuildSpeed::scaled(3 * BuildSpeed::manyApplications);
    QVERIFY(launcher.sendKey(EV_KEY, KEY_LIGHTS_TOGGLE, 1, boundMs));
    QVERIFY(launcher.sendKey(EV_KEY, KEY_LIGHTS_TOGGLE, 0, boundMs));
    // Both were written before the reader began.
    QCOMPARE(launcher.countLog("Pipe thread started"), 0);
    QVERIFY(writer.state() == QProcess::Running);

    QVERIFY2(writer.waitForFinished(boundMs), launcher.logTail());
    QCOMPARE(writer.exitCode(), 0);
    QVERIFY2(launcher.waitForLog("front_light_set_level( 13 )", boundMs), launcher.logTail());
    QVERIFY2(launcher.waitForLog("Light button", boundMs), launcher.logTail());
    const QStringList log = device.logMessages();
    const int restored = log.indexOf("front_light_set_on( 0 )");
    QVERIFY2(restored >= 0, launcher.logTail());
    QVERIFY2(restored < log.indexOf("front_light_set_level( 13 )"), launcher.logTail(30));
    QVERIFY2(restored < log.indexOf("Light button"), launcher.logTail(30));
    // Off at the start, on by the key.
    QTRY_VERIFY(device.lightOn());
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
