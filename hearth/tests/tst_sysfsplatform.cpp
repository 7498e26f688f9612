/*
 * Checks the front light, battery, orientation and root path by calling the platform and comparing
 * with the files of a simulated device, in both directions: a set is looked up in the file, and a
 * file changed by the test is read through the platform. Tests that need hardware build a fresh
 * SimulatedDevice, and count on its starting state: light off, level 12 of 24, charge 87. The
 * process environment is shared by the whole run, so rootPath puts its variable back.
 */
#include <QtTest>

#include "SimulatedDevice.h"
#include "StderrCapture.h"
#include "SysfsPlatform.h"

#include <QDir>

// The device abstraction over a simulated sysfs tree.
class tst_SysfsPlatform : public QObject
{
    Q_OBJECT
private slots:
    void frontLightOnOff();
    // Qt Test calls this before frontLightLevel, which then runs once for each row.
    void frontLightLevel_data();
    void frontLightLevel();
    void firstBacklightByName();
    void batteryOfTypeBattery();
    void orientation_data();
    void orientation();
    void badStoredOrientationReadsZero();
    void missingFeaturesLoggedOnce();
    void rootPath();
    void getUsesEnvironmentPrefix();
};

void tst_SysfsPlatform::frontLightOnOff()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    SysfsPlatform platform(device.sysfsPath());
    QCOMPARE(platform.frontLightIsOn(), false);

    platform.frontLightSetOn(true);
    // The file counts the other way round from the call: 0 is lit, and switching off stores 4.
    QCOMPARE(device.readSysfs("sys/class/backlight/simlight/bl_power"), QString("0"));
    QCOMPARE(platform.frontLightIsOn(), true);

    platform.frontLightSetOn(false);
    QCOMPARE(device.readSysfs("sys/class/backlight/simlight/bl_power"), QString("4"));
    QCOMPARE(platform.frontLightIsOn(), false);

    // Any blanking level other than 0 means the light is off.
    device.writeSysfs("sys/class/backlight/simlight/bl_power", "1");
    QCOMPARE(platform.frontLightIsOn(), false);
}

void tst_SysfsPlatform::frontLightLevel_data()
{
    QTest::addColumn<int>("level");
    // What the file must hold after clamping to 0..24: a request of 25 stores 24, and -1 stores 0.
    QTest::addColumn<int>("stored");
    QTest::newRow("inside") << 7 << 7;
    QTest::newRow("minimum") << 0 << 0;
    QTest::newRow("maximum") << 24 << 24;
    QTest::newRow("above maximum") << 25 << 24;
    QTest::newRow("far above") << 1000000 << 24;
    QTest::newRow("below minimum") << -1 << 0;
}

void tst_SysfsPlatform::frontLightLevel()
{
    QFETCH(int, level);
    QFETCH(int, stored);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    SysfsPlatform platform(device.sysfsPath());
    QCOMPARE(platform.frontLightMinLevel(), 0);
    QCOMPARE(platform.frontLightMaxLevel(), 24);
    // No row expects 12, so a set that did nothing would fail below.
    QCOMPARE(platform.frontLightGetLevel(), 12);

    platform.frontLightSetLevel(level);
    QCOMPARE(device.lightBrightness(), stored);
    QCOMPARE(platform.frontLightGetLevel(), stored);
}

void tst_SysfsPlatform::firstBacklightByName()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    // A second backlight that sorts before "simlight".
    QVERIFY(QDir(device.sysfsPath()).mkpath("sys/class/backlight/aux"));
    device.writeSysfs("sys/class/backlight/aux/max_brightness", "10");
    device.writeSysfs("sys/class/backlight/aux/brightness", "3");
    device.writeSysfs("sys/class/backlight/aux/bl_power", "4");

    SysfsPlatform platform(device.sysfsPath());
    // 10 is aux's maximum; 24 would mean that simlight was taken.
    QCOMPARE(platform.frontLightMaxLevel(), 10);
    platform.frontLightSetLevel(9);
    QCOMPARE(device.readSysfs("sys/class/backlight/aux/brightness"), QString("9"));
    // Still simlight's starting level: the 9 went to aux alone.
    QCOMPARE(device.lightBrightness(), 12);
}

void tst_SysfsPlatform::batteryOfTypeBattery()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    // The mains supply sorts first and has a capacity of its own: it must
    // not be taken for the battery.
    device.writeSysfs("sys/class/power_supply/ac/capacity", "50");
    SysfsPlatform platform(device.sysfsPath());
    QCOMPARE(platform.batteryLevel(), 87);
    // Changed after the first reading, so a level remembered from then would fail.
    device.setBattery(4);
    QCOMPARE(platform.batteryLevel(), 4);
}

void tst_SysfsPlatform::orientation_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("stored");
    // Out-of-range values are refused, not clamped as light levels are: 4 leaves the starting
    // rotation of 1 in place and logs a line.
    QTest::addColumn<bool>("refused");
    QTest::newRow("0") << 0 << 0 << false;
    QTest::newRow("1") << 1 << 1 << false;
    QTest::newRow("2") << 2 << 2 << false;
    QTest::newRow("3") << 3 << 3 << false;
    QTest::newRow("4") << 4 << 1 << true;
    QTest::newRow("-1") << -1 << 1 << true;
    QTest::newRow("huge") << 90 << 1 << true;
}

void tst_SysfsPlatform::orientation()
{
    QFETCH(int, orientation);
    QFETCH(int, stored);
    QFETCH(bool, refused);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.setRotation(1);
    SysfsPlatform platform(device.sysfsPath());
    QCOMPARE(platform.getOrientation(), 1);

    StderrCapture log;
    platform.setOrientation(orientation);
    QCOMPARE(device.rotation(), stored);
    QCOMPARE(platform.getOrientation(), stored);
    // The message names the value asked for, not the one kept: "Orientation 90 ignored" for the
    // last row.
    const QByteArray line = "Orientation " + QByteArray::number(orientation) + " ignored";
    QCOMPARE(log.count(line), refused ? 1 : 0);
}

void tst_SysfsPlatform::badStoredOrientationReadsZero()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    SysfsPlatform platform(device.sysfsPath());
    // 7 and -2 lie outside 0..3 and "left" is no number; a caller gets 0 instead of an unusable
    // value.
    for (const char* value : { "7", "-2", "left", "" }) {
        device.writeSysfs("sys/class/graphics/fb0/rotate", value);
        QCOMPARE(platform.getOrientation(), 0);
    }
}

void tst_SysfsPlatform::missingFeaturesLoggedOnce()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    // Capturing starts before the platform exists, so anything logged by its constructor counts
    // too.
    StderrCapture log;
    SysfsPlatform platform(empty.path());
    // Six front light calls a round make 18 in all, yet they must share a single message.
    for (int round = 0; round < 3; ++round) {
        QCOMPARE(platform.frontLightIsOn(), false);
        QCOMPARE(platform.frontLightGetLevel(), 0);
        QCOMPARE(platform.frontLightMaxLevel(), 0);
        QCOMPARE(platform.frontLightMinLevel(), 0);
        platform.frontLightSetLevel(5);
        platform.frontLightSetOn(true);
        // -1 rather than 0, which would read as an empty battery.
        QCOMPARE(platform.batteryLevel(), -1);
        QCOMPARE(platform.getOrientation(), 0);
        platform.setOrientation(2);
    }
    const QByteArray text = log.text();
    QCOMPARE(text.count("No front light"), 1);
    QCOMPARE(text.count("No battery"), 1);
    QCOMPARE(text.count("No orientation"), 1);
    // Nothing is created where the device has no such file.
    QCOMPARE(QDir(empty.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void tst_SysfsPlatform::rootPath()
{
    // Braces, because round brackets here would declare a function taking a function.
    SysfsPlatform platform{QString()};
    const QByteArray saved = qgetenv("HEARTH_ROOT");
    qputenv("HEARTH_ROOT", "/some/root");
    // The platform was built before the variable was set, so the path has to be looked up at the
    // call.
    QCOMPARE(platform.getRootPath(), QString("/some/root"));
    qunsetenv("HEARTH_ROOT");
    QCOMPARE(platform.getRootPath(), QCoreApplication::applicationDirPath());
    // Null means the variable was not set before, and it then stays unset.
    if (!saved.isNull())
        qputenv("HEARTH_ROOT", saved);
}

void tst_SysfsPlatform::getUsesEnvironmentPrefix()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    // Has to come before the first get(): later calls return the same object.
    device.exportEnvironment();
    Platform* platform = Platform::get();
    QCOMPARE(Platform::get(), platform);
    QCOMPARE(platform->frontLightMaxLevel(), 24);
    QCOMPARE(platform->batteryLevel(), 87);
}

// The application object made here is what applicationDirPath() in rootPath needs.
QTEST_GUILESS_MAIN(tst_SysfsPlatform)
#include "tst_sysfsplatform.moc"
