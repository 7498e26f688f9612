#include <QtTest>

#include "LauncherProcess.h"
#include "ProcessProbe.h"
#include "SimulatedDevice.h"

// The property tool the real program runs at exit while the light is on:
// one that fails is logged with its exit code, one that hangs is killed
// with its children after the bound, and the exit goes on either way.
class tst_PropertyTool : public QObject
{
    Q_OBJECT
private slots:
    void toolAtExit_data();
    void toolAtExit();
};

// The bound the launcher gives the tool.
static const int kToolBoundMs = 5000;

void tst_PropertyTool::toolAtExit_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("logged");

    QTest::newRow("succeeds") << QString() << QString() << "record-property-tool.sh exited with code 0";
    QTest::newRow("exits 3") << "PROPERTY_TOOL_EXIT" << "3" << "record-property-tool.sh exited with code 3";
    QTest::newRow("hangs") << "PROPERTY_TOOL_HANG" << "1"
                           << QString("record-property-tool.sh after %1 ms").arg(kToolBoundMs);
}

void tst_PropertyTool::toolAtExit()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, logged);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString record = device.path() + "/tool.record";
    device.setLight(false, 12);
    device.writeConfig("[General]\nfrontlight_on=1\n");

    LauncherProcess launcher(device, LauncherProcess::testToolBinary());
    launcher.environment().insert("PROPERTY_TOOL_RECORD", record);
    if (!variable.isEmpty())
        launcher.environment().insert(variable, value);
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on( 1 )"), launcher.logTail());

    QVERIFY(launcher.sendCommand("exit\n"));
    QElapsedTimer ending;
    ending.start();
    QVERIFY2(launcher.waitForExit(kToolBoundMs + 3000), launcher.logTail());
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QVERIFY2(launcher.countLog(logged) == 1, launcher.logTail());
    QSettings stored(device.configPath(), QSettings::IniFormat);
    QCOMPARE(stored.value("frontlight_on").toString(), QString("1"));

    QFile f(record);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines.first(), QByteArray(LAUNCHER_POWER_SERVICE " flIntensity 12"));
    if (variable == "PROPERTY_TOOL_HANG") {
        QVERIFY(ending.elapsed() >= kToolBoundMs - 100);
        // "hangs <tool> <its child>": both went with the tool's group.
        const QList<QByteArray> hang = lines.value(1).split(' ');
        QCOMPARE(hang.size(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::processGone(hang.at(1).toLongLong()), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::processGone(hang.at(2).toLongLong()), 2000);
    }
}

QTEST_GUILESS_MAIN(tst_PropertyTool)
#include "tst_propertytool.moc"
