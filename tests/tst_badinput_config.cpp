#include <QtTest>

#include "FileAccessRules.h"
#include "LauncherProcess.h"
#include "RandomBytes.h"
#include "SimulatedDevice.h"

// A damaged configuration store: the launcher starts on the values it can
// read and the defaults for the rest, keeps serving its inputs, and still
// saves at exit without losing the keys it could read.
class tst_BadInputConfig : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void badStore_data();
    void badStore();
    void readOnlyStore();
};

void tst_BadInputConfig::initTestCase()
{
    QVERIFY(obeyFileModeBits());
}

void tst_BadInputConfig::badStore_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<int>("sleepMinutes");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QString>("logLine");
    // What "sleep_timeout" holds after the launcher has saved at exit;
    // empty where the store had nothing readable under that key.
    QTest::addColumn<QString>("keptTimeout");

    QTest::newRow("garbage") << randomBytes(64 * 1024, 11) << 10 << 0 << QString() << QString();
    QTest::newRow("garbage after good keys")
        << "[General]\nsleep_timeout=4\norientation=1\n[x]\n" + randomBytes(16 * 1024, 12)
        << 4 << 1 << QString() << "4";
    QTest::newRow("truncated in a value")
        << QByteArray("[General]\nsleep_timeout=3\norientation=2\nautorun=\"Rea") << 3 << 2 << QString() << "3";
    QTest::newRow("truncated in a section header") << QByteArray("[Gene") << 10 << 0 << QString() << QString();
    QTest::newRow("sleep_timeout=abc") << QByteArray("[General]\nsleep_timeout=abc\n") << 10 << 0 << QString()
                                       << "abc";
    QTest::newRow("orientation=99") << QByteArray("[General]\norientation=99\n") << 10 << 0
                                    << "Orientation 99 ignored" << QString();
    QTest::newRow("log_level=-5") << QByteArray("[General]\nlog_level=-5\nsleep_timeout=2\n") << 2 << 0
                                  << QString() << "2";
    QTest::newRow("numbers of the wrong kind")
        << QByteArray("[General]\nsleep_timeout=1.5\norientation=0x2\nfrontlight_on=yes\nlog_level=99999999999\n")
        << 10 << 0 << QString() << "1.5";
    QTest::newRow("sleep_timeout beyond the timer's range") << QByteArray("[General]\nsleep_timeout=40000\n")
                                                             << 40000 << 0 << QString() << "40000";
    // A serialised value that claims two thousand million list entries.
    QTest::newRow("serialised value of absurd size")
        << QByteArray("[General]\nsleep_timeout=@Variant(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)\norientation=3\n")
        << 10 << 3 << "Setting sleep_timeout ignored: serialised values are not read" << QString();
    // The same, split over two lines with a continuation.
    QTest::newRow("serialised value split over lines")
        << QByteArray("[General]\nsleep_timeout=@Var\\\niant(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)\norientation=3\n")
        << 10 << 3 << QString() << QString();
    QTest::newRow("serialised value of unknown type")
        << QByteArray("[General]\nsleep_timeout=@Variant(\\0\\0\\0\\x7f\\x7f\\xff)\n") << 10 << 0 << QString()
        << QString();
}

void tst_BadInputConfig::badStore()
{
    QFETCH(QByteArray, store);
    QFETCH(int, sleepMinutes);
    QFETCH(int, rotation);
    QFETCH(QString, logLine);
    QFETCH(QString, keptTimeout);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.writeConfig(store);
    LauncherProcess launcher(device);
    launcher.process().setStandardErrorFile(device.path() + "/stderr.log");
    QVERIFY(launcher.start());

    QVERIFY2(launcher.waitForLog("front_light_set_on("), launcher.logTail());
    QCOMPARE(launcher.countLog(QString("Sleep timeout: %1").arg(sleepMinutes)), 1);
    if (!logLine.isEmpty())
        QVERIFY2(launcher.waitForLog(logLine), launcher.logTail());
    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    QVERIFY2(launcher.answersKey(), launcher.logTail());
    QCOMPARE(device.rotation(), rotation);
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());

    // The light was toggled on and off again: the store, readable now,
    // says off and keeps what could be read before.
    QSettings saved(device.configPath(), QSettings::IniFormat);
    QCOMPARE(saved.status(), QSettings::NoError);
    QCOMPARE(saved.value("frontlight_on").toString(), QString("0"));
    if (!keptTimeout.isEmpty())
        QCOMPARE(saved.value("sleep_timeout").toString(), keptTimeout);
}

// Writes fail; the failure is logged and the launcher goes on with the
// values it runs on, and exits normally.
void tst_BadInputConfig::readOnlyStore()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString dir = device.path() + "/readonly";
    QVERIFY(QDir().mkdir(dir));
    const QString store = dir + "/config.ini";
    const QByteArray content = "[General]\nfrontlight_on=0\nsleep_timeout=7\n";
    {
        QFile f(store);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QVERIFY(QFile::setPermissions(store, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    LauncherProcess launcher(device);
    launcher.environment().insert("HEARTH_CONFIG", store);
    launcher.process().setStandardErrorFile(device.path() + "/stderr.log");
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("Sleep timeout: 7"), launcher.logTail());
    QVERIFY2(launcher.answersKey(), launcher.logTail());
    QVERIFY(device.lightOn());
    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    QVERIFY2(launcher.answersKey(), launcher.logTail());
    QVERIFY(device.lightOn());
    // Saving "frontlight_on" = 1 at exit cannot work.
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
    QCOMPARE(launcher.countLog("Cannot save setting frontlight_on"), 1);

    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile f(store);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), content);
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList() << "config.ini");
}

QTEST_GUILESS_MAIN(tst_BadInputConfig)
#include "tst_badinput_config.moc"
