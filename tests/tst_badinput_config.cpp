#include <QtTest>

#include <sys/stat.h>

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
    void startUpConditions_data();
    void startUpConditions();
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

static const QByteArray kStore = "[General]\nsleep_timeout=7\norientation=2\nautorun=Off\nlog_level=0\n"
                                 "frontlight_on=0\nmy_own_key=kept\n";

// Conditions met at start-up on a device: the temporary directory full or
// not writable, the store unreadable or not a file. The launcher runs on what
// it could read, and after a change and "exit" every key that was in the
// file is still there with its value.
void tst_BadInputConfig::startUpConditions_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<bool>("readable");   // the stored values apply and the change is saved
    QTest::addColumn<QString>("logLine");

    QTest::newRow("temporary directory full") << "tmpfs full" << true << QString();
    QTest::newRow("temporary directory not writable") << "tmp read-only" << true << QString();
    QTest::newRow("store unreadable") << "mode 000" << false << "Cannot read settings from %1: Permission denied";
    QTest::newRow("store a named pipe") << "fifo" << false << "Cannot read settings from %1: not a regular file";
}

void tst_BadInputConfig::startUpConditions()
{
    QFETCH(QString, condition);
    QFETCH(bool, readable);
    QFETCH(QString, logLine);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString tmp = device.path() + "/tmp";
    QVERIFY(QDir().mkdir(tmp));
    QFile::remove(device.configPath());
    if (condition == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(device.configPath()).constData(), 0600), 0);
    else
        device.writeConfig(kStore);
    if (condition == "mode 000")
        QVERIFY(QFile::setPermissions(device.configPath(), QFileDevice::Permissions()));
    if (condition == "tmp read-only")
        QVERIFY(QFile::setPermissions(tmp, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    // For a full temporary directory the launcher runs in a mount namespace
    // of its own, where a full tmpfs of 64 KiB lies over it.
    const bool ownMounts = condition == "tmpfs full";
    LauncherProcess launcher(device, ownMounts ? "/usr/bin/unshare" : LauncherProcess::launcherBinary());
    launcher.environment().insert("TMPDIR", tmp);
    launcher.process().setStandardErrorFile(device.path() + "/stderr.log");
    if (ownMounts) {
        const QString program = device.appDir() + "/launcher";
        QVERIFY(QFile::copy(LauncherProcess::launcherBinary(), program));
        QVERIFY(QFile::setPermissions(program, QFile::permissions(LauncherProcess::launcherBinary())));
        const QString script = "mount -t tmpfs -o size=64k tmpfs \"$TMPDIR\" && "
                               "{ dd if=/dev/zero of=\"$TMPDIR/fill\" bs=4k 2>/dev/null; true; } && exec \"$0\"";
        QVERIFY(launcher.startInPlace({ "-rm", "sh", "-c", script, program }));
    } else {
        QVERIFY(launcher.start());
    }

    QVERIFY2(launcher.waitForLog("front_light_set_on( 0 )"), launcher.logTail());
    QCOMPARE(launcher.countLog("Sleep timeout: 7"), readable ? 1 : 0);
    QCOMPARE(device.rotation(), readable ? 2 : 0);
    if (!logLine.isEmpty())
        QCOMPARE(launcher.countLog(logLine.arg(device.configPath())), 1);
    // The change: the light on, stored as "frontlight_on" at exit.
    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    QVERIFY(device.lightOn());
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());

    QFile::setPermissions(tmp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (condition == "fifo") {
        bool isFifo = false;
        QVERIFY(modeOf(device.configPath(), &isFifo) >= 0);
        QVERIFY(isFifo);
        QCOMPARE(launcher.countLog("Cannot save setting frontlight_on to " + device.configPath()
                                   + ": the settings could not be read"), 1);
        return;
    }
    QVERIFY(QFile::setPermissions(device.configPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QSettings saved(device.configPath(), QSettings::IniFormat);
    QCOMPARE(saved.status(), QSettings::NoError);
    QSettings before(device.path() + "/expected.ini", QSettings::IniFormat);
    {
        QFile f(device.path() + "/expected.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kStore);
    }
    before.sync();
    for (const QString& key : before.allKeys()) {
        const QString expected = key == "frontlight_on" && readable ? "1" : before.value(key).toString();
        QCOMPARE(saved.value(key).toString(), expected);
    }
    QCOMPARE(saved.allKeys().size(), before.allKeys().size());
    // Nothing left beside the store.
    QCOMPARE(QDir(device.path()).entryList({ "*config*" }, QDir::Files | QDir::Hidden | QDir::System),
             QStringList() << "config.ini");
}

QTEST_GUILESS_MAIN(tst_BadInputConfig)
#include "tst_badinput_config.moc"
