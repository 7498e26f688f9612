#include <QtTest>

#include <sys/stat.h>

#include "FileAccessRules.h"
#include "LauncherProcess.h"
#include "SimulatedDevice.h"

// The settings store under conditions met at start-up on a device: the
// temporary directory full or not writable, the store unreadable or not a
// file. The launcher runs on what it could read, and after a change and
// "exit" every key that was in the file is still there with its value.
class tst_SettingsStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startUpConditions_data();
    void startUpConditions();
};

static const QByteArray kStore = "[General]\nsleep_timeout=7\norientation=2\nautorun=Off\nlog_level=0\n"
                                 "frontlight_on=0\nmy_own_key=kept\n";

void tst_SettingsStore::initTestCase()
{
    QVERIFY(obeyFileModeBits());
}

void tst_SettingsStore::startUpConditions_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<bool>("readable");   // the stored values apply and the change is saved
    QTest::addColumn<QString>("logLine");

    QTest::newRow("temporary directory full") << "tmpfs full" << true << QString();
    QTest::newRow("temporary directory not writable") << "tmp read-only" << true << QString();
    QTest::newRow("store unreadable") << "mode 000" << false << "Cannot read settings from %1: Permission denied";
    QTest::newRow("store a named pipe") << "fifo" << false << "Cannot read settings from %1: not a regular file";
}

void tst_SettingsStore::startUpConditions()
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

QTEST_GUILESS_MAIN(tst_SettingsStore)
#include "tst_settingsstore.moc"
