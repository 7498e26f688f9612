#include <QtTest>

#include <QSpinBox>

#include "LauncherTestMain.h"
#include "Log.h"
#include "SettingsDialog.h"
#include "SleepGovernor.h"

// The one line of the settings dialog, "Suspend timeout: %d", is level 1:
// it shows at log level 0 and 1, not at 2, and a level changed in the same
// dialog counts from that moment on. (The other lines of the system are
// checked on a real run by tst_wiring_loglevels; this one needs the dialog.)
class tst_WiringSettingsLevels : public QObject
{
    Q_OBJECT
public:
    explicit tst_WiringSettingsLevels(const SimulatedDevice& device) : device_(device) {}

private slots:
    void suspendTimeoutLine_data();
    void suspendTimeoutLine();

private:
    const SimulatedDevice& device_;
};

void tst_WiringSettingsLevels::suspendTimeoutLine_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("levelInDialog");   // -1: left as it is
    QTest::addColumn<bool>("shown");

    QTest::newRow("level 0") << 0 << -1 << true;
    QTest::newRow("level 1") << 1 << -1 << true;
    QTest::newRow("level 2") << 2 << -1 << false;
    QTest::newRow("level 0, set to 2 first") << 0 << 2 << false;
    QTest::newRow("level 2, set to 1 first") << 2 << 1 << true;
}

void tst_WiringSettingsLevels::suspendTimeoutLine()
{
    QFETCH(int, level);
    QFETCH(int, levelInDialog);
    QFETCH(bool, shown);

    useConfig(device_, "[General]\n");
    g_pLog->setLevel(level);
    SleepGovernor::instanse()->setSuspendTimeout(10 * 60000);
    const int before = device_.logLines().size();
    {
        SettingsDialog dlg(nullptr, QMap<QString, QString>());
        if (levelInDialog >= 0)
            dlg.findChild<QSpinBox*>("spbLogLevel")->setValue(levelInDialog);
        dlg.findChild<QSpinBox*>("spbSleepTimeout")->setValue(7);
    }
    QCOMPARE(SleepGovernor::instanse()->getSuspendTimeout(), 7 * 60000);

    const QList<SimulatedDevice::LogLine> lines = device_.logLines().mid(before);
    int found = 0;
    for (const SimulatedDevice::LogLine& line : lines) {
        if (line.message.startsWith("Suspend timeout: ")) {
            ++found;
            QCOMPARE(line.message, QString("Suspend timeout: 7"));
            QCOMPARE(line.level, 1);
        }
    }
    QCOMPARE(found, shown ? 1 : 0);
    g_pLog->setLevel(0);
    SleepGovernor::cleanup();
}

LAUNCHER_TEST_MAIN(tst_WiringSettingsLevels)
#include "tst_wiring_settingslevels.moc"
