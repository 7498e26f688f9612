#include <QtTest>

#include "LauncherProcess.h"
#include "SimulatedDevice.h"

// The real program on a simulated device: start-up lines and exit.
class tst_Startup : public QObject
{
    Q_OBJECT
private slots:
    void sleepTimeoutLine_data();
    void sleepTimeoutLine();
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

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
