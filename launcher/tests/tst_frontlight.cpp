#include <QtTest>

#include "BuildSettings.h"
#include "FrontLight.h"
#include "LauncherTestMain.h"
#include "Platform.h"

// Start-up restore and exit clean-up of the front light, and the log lines
// of every change.
class tst_FrontLight : public QObject
{
    Q_OBJECT
public:
    explicit tst_FrontLight(const SimulatedDevice& device) : device_(device) {}

private slots:
    void init();
    void startup_data();
    void startup();
    void cleanupLightOff();
    void cleanupLightOn_data();
    void cleanupLightOn();
    void levelPassedUnchanged_data();
    void levelPassedUnchanged();

private:
    QStringList messagesSince(int before) const { return device_.logMessages().mid(before); }
    QStringList toolRuns() const;

    // Declared before the test object in the main() of LAUNCHER_TEST_MAIN, so it outlives the
    // reference.
    const SimulatedDevice& device_;
    QString record_;
};

void tst_FrontLight::init()
{
    useConfig(device_, QByteArray());
    record_ = device_.path() + "/property-tool.record";
    QFile::remove(record_);
    qputenv("PROPERTY_TOOL_RECORD", QFile::encodeName(record_));
}

QStringList tst_FrontLight::toolRuns() const
{
    QFile f(record_);
    // No record file means no run since init() removed it, hence the empty list.
    if (!f.open(QIODevice::ReadOnly))
        return QStringList();
    return QString::fromLocal8Bit(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

void tst_FrontLight::startup_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("lightBefore");
    QTest::addColumn<bool>("on");

    // Each row starts with the light in the opposite state to the expected one, so a start-up that
    // sets nothing fails.
    QTest::newRow("nothing stored, light was on") << QByteArray() << true << false;
    QTest::newRow("stored 0") << QByteArray("[General]\nfrontlight_on=0\n") << true << false;
    QTest::newRow("stored 1") << QByteArray("[General]\nfrontlight_on=1\n") << false << true;
    QTest::newRow("stored 7 counts as on") << QByteArray("[General]\nfrontlight_on=7\n") << false << true;
    QTest::newRow("unparsable reads as off") << QByteArray("[General]\nfrontlight_on=bright\n") << true << false;
}

void tst_FrontLight::startup()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, lightBefore);
    QFETCH(bool, on);
    useConfig(device_, config);
    Platform::get()->frontLightSetOn(lightBefore);
    const int before = device_.logMessages().size();

    front_light_startup();

    QCOMPARE(front_light_is_on(), on);
    QCOMPARE(device_.lightOn(), on);
    // The whole list is compared: exactly one message, in which a stored 7 appears as 1.
    QCOMPARE(messagesSince(before), QStringList { QString("front_light_set_on( %1 )").arg(on ? 1 : 0) });
}

void tst_FrontLight::cleanupLightOff()
{
    // The store says on while the light is off, so the 0 found afterwards can only come from the
    // clean-up.
    useConfig(device_, "[General]\nfrontlight_on=1\n");
    Platform::get()->frontLightSetOn(false);

    front_light_cleanup();

    QCOMPARE(g_pConfig->readInt("frontlight_on", -1), 0);
    QVERIFY(toolRuns().isEmpty());
}

void tst_FrontLight::cleanupLightOn_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("12") << 12;
    // The light is on at level 0 too, so the tool must still be run, with 0 as its argument.
    QTest::newRow("0") << 0;
    QTest::newRow("24") << 24;
}

void tst_FrontLight::cleanupLightOn()
{
    QFETCH(int, level);
    Platform::get()->frontLightSetLevel(level);
    Platform::get()->frontLightSetOn(true);

    front_light_cleanup();

    QCOMPARE(g_pConfig->readInt("frontlight_on", -1), 1);
    // The tool of this build lives in a directory with a blank in its name.
    QVERIFY2(QString::fromLocal8Bit(kPropertyTool).contains(' '), kPropertyTool);
    // One run and no more; a path cut at the blank would start no such tool and leave the record
    // empty.
    QCOMPARE(toolRuns(), QStringList { QString("%1 flIntensity %2").arg(kPowerService).arg(level) });
}

void tst_FrontLight::levelPassedUnchanged_data()
{
    QTest::addColumn<int>("maximum");   // the device's max_brightness
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("lands");     // brightness, as the device clamps it
    QTest::newRow("below range") << 24 << -1 << 0;
    QTest::newRow("inside") << 24 << 5 << 5;
    QTest::newRow("lowest") << 24 << 0 << 0;
    QTest::newRow("highest") << 24 << 24 << 24;
    QTest::newRow("above range") << 24 << 25 << 24;
    // A device with more steps: nothing on the way holds a range of its own.
    QTest::newRow("above 24, device of 100") << 100 << 60 << 60;
    QTest::newRow("above range, device of 100") << 100 << 101 << 100;
}

// The level reaches the device as given; only the device's own range
// bounds it.
void tst_FrontLight::levelPassedUnchanged()
{
    QFETCH(int, maximum);
    QFETCH(int, level);
    QFETCH(int, lands);
    const QString max = "sys/class/backlight/simlight/max_brightness";
    const QString before = device_.readSysfs(max);
    device_.writeSysfs(max, QString::number(maximum));
    device_.setLight(true, 12);
    const int mark = device_.logMessages().size();
    front_light_set_level(level);
    const int brightness = device_.lightBrightness();
    device_.writeSysfs(max, before);
    QCOMPARE(brightness, lands);
    QCOMPARE(front_light_get_level(), lands);
    QCOMPARE(messagesSince(mark), QStringList { QString("front_light_set_level( %1 )").arg(level) });
}

LAUNCHER_TEST_MAIN(tst_FrontLight)
#include "tst_frontlight.moc"
