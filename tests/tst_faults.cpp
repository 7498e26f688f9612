#include <QtTest>

#include "BuildSpeed.h"
#include "Config.h"
#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "SimulatedDevice.h"

#include <cstdio>
#include <signal.h>
#include <sys/types.h>

// SIGKILL at random moments while the settings are written, and while the
// device sleeps: the store always parses and holds, for every key, either
// the value before the write or the one written, and the next start
// restores the front light as stored.
class tst_Faults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void killWhileWritingSettings();
    void killLauncherWhileStoring();
    void killWhileAsleep_data();
    void killWhileAsleep();
};

namespace {

// Every key of the store with the two values the writers switch between.
struct KeyValues {
    const char* key;
    const char* before;
    const char* after;
};
const KeyValues kKeys[] = {
    { "sleep_timeout", "10", "25" },
    { "orientation", "0", "3" },
    { "log_level", "0", "2" },
    { "autorun", "Off", "Reader, Notes = \"2\"" },
    { "frontlight_on", "0", "1" },
};

int runs(const char* variable, int fallback)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(variable, &ok);
    return ok && n > 0 ? n : fallback;
}

QByteArray storeWith(bool after)
{
    QByteArray ini = "[General]\n";
    QTemporaryDir dir;
    QSettings s(dir.path() + "/s.ini", QSettings::IniFormat);
    for (const KeyValues& k : kKeys)
        s.setValue(k.key, QString::fromUtf8(after ? k.after : k.before));
    s.sync();
    QFile f(dir.path() + "/s.ini");
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// What a settings session does, over and over: every key to its other
// value, one write each, through the device's own store. Runs in a child
// process until it is killed; "ready" once the first round is on disk.
int writeSettingsUntilKilled(const QString& path)
{
    g_pConfig->setPath(path);
    for (unsigned round = 0;; ++round) {
        const bool after = round % 2 == 0;
        for (const KeyValues& k : kKeys) {
            const QString value = QString::fromUtf8(after ? k.after : k.before);
            if (qstrcmp(k.key, "autorun") == 0)
                g_pConfig->writeQString(k.key, value);
            else
                g_pConfig->writeInt(k.key, value.toInt());
        }
        if (round == 0) {
            fputs("ready\n", stdout);
            fflush(stdout);
        }
    }
}

// Empty when the store is whole: it parses, and every key holds one of its
// two values (or, where `only` is set, every other key its old value).
QString checkStore(const QString& path, const char* only = nullptr)
{
    QSettings s(path, QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        return QString("does not parse (status %1)").arg(s.status());
    for (const KeyValues& k : kKeys) {
        const QVariant v = s.value(k.key);
        const QString text = v.userType() == QMetaType::QStringList ? v.toStringList().join(", ") : v.toString();
        const bool changes = !only || qstrcmp(only, k.key) == 0;
        if (text != QString::fromUtf8(k.before) && !(changes && text == QString::fromUtf8(k.after)))
            return QString("%1 holds \"%2\"").arg(k.key, text);
    }
    return QString();
}

// Files the interrupted writes left beside the store.
QStringList leftovers(const QString& dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    names.removeAll("config.ini");
    return names;
}

} // namespace

void tst_Faults::initTestCase()
{
    // The writer of the first test is this program itself.
    QVERIFY(QFileInfo(QCoreApplication::applicationFilePath()).isExecutable());
}

void tst_Faults::killWhileWritingSettings()
{
    const int total = runs("FAULT_WRITER_RUNS", 200);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + "/config.ini";
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(storeWith(false));
    }
    QRandomGenerator random(20261218);
    int heldAfter = 0;
    int leftBehind = 0;
    for (int run = 0; run < total; ++run) {
        QProcess writer;
        writer.start(QCoreApplication::applicationFilePath(), { "--write-settings", path });
        QVERIFY(writer.waitForStarted());
        QVERIFY2(writer.waitForReadyRead(30000), "the writer never got its first round on disk");
        // Kill at a random moment of the writes that follow.
        QThread::usleep(random.bounded(20000));
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished());

        const QString fault = checkStore(path);
        QVERIFY2(fault.isEmpty(), qPrintable(QString("run %1: the store %2").arg(run).arg(fault)));
        QSettings s(path, QSettings::IniFormat);
        heldAfter += s.value("sleep_timeout").toString() == "25";
        const QStringList extra = leftovers(dir.path());
        leftBehind += extra.size();
        for (const QString& name : extra)
            QFile::remove(dir.path() + "/" + name);
    }
    qInfo("%d kills while writing: the store parsed every time; \"sleep_timeout\" held the new value "
          "after %d of them; %d temporary or lock files were left beside it.",
          total, heldAfter, leftBehind);
}

// The launcher's own write: "frontlight_on" at exit, after "flt" switched
// the light on. Killed at a random moment between "exit" and its end.
void tst_Faults::killLauncherWhileStoring()
{
    // Each run is a whole start and exit of the launcher: under the
    // sanitizers fewer of them fit the test function's time.
    const int total = runs("FAULT_LAUNCHER_RUNS", BuildSpeed::sanitized ? 15 : 50);
    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.writeScript("suspend.sh", "exit 0\n");

    auto startWithLightOn = [&](LauncherProcess& launcher) {
        device.writeConfig(storeWith(false));
        launcher.process().setStandardErrorFile(QProcess::nullDevice());
        QVERIFY(launcher.start());
        QVERIFY2(launcher.waitForLog("front_light_set_on(", 10000, 1), launcher.logTail());
        QVERIFY2(launcher.answersCommand(), launcher.logTail());
        QVERIFY(device.lightOn());
    };

    // How long an undisturbed exit takes: the window for the kills.
    qint64 exitMs = 0;
    {
        LauncherProcess launcher(device);
        startWithLightOn(launcher);
        if (QTest::currentTestFailed())
            return;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(launcher.exitsOnCommand());
        exitMs = qMax<qint64>(timer.elapsed(), 1);
        QCOMPARE(checkStore(device.configPath(), "frontlight_on"), QString());
        QSettings s(device.configPath(), QSettings::IniFormat);
        QCOMPARE(s.value("frontlight_on").toString(), QString("1"));
        QFile::remove(device.logPath());
    }

    QRandomGenerator random(42);
    int stored = 0;
    int leftBehind = 0;
    for (int run = 0; run < total; ++run) {
        LauncherProcess launcher(device);
        startWithLightOn(launcher);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(launcher.sendCommand("exit\n"));
        QThread::usleep(random.bounded(quint32(exitMs * 1000)));
        ::kill(pid_t(launcher.pid()), SIGKILL);
        QVERIFY(launcher.waitForExit());

        const QString fault = checkStore(device.configPath(), "frontlight_on");
        QVERIFY2(fault.isEmpty(), qPrintable(QString("run %1: the store %2").arg(run).arg(fault)));
        QSettings s(device.configPath(), QSettings::IniFormat);
        stored += s.value("frontlight_on").toString() == "1";
        const QStringList extra = leftovers(device.path());
        for (const QString& name : extra) {
            // The simulated device keeps its other files here too.
            if (name.endsWith(".log") || name.endsWith(".fifo") || name.startsWith("launcher.log"))
                continue;
            ++leftBehind;
            QFile::remove(device.path() + "/" + name);
        }
        QFile::remove(device.logPath());
    }
    qInfo("%d kills during an exit of about %lld ms: the store parsed every time; \"frontlight_on\" "
          "was stored before %d of them; %d temporary or lock files were left beside it.",
          total, exitMs, stored, leftBehind);
}

void tst_Faults::killWhileAsleep_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<bool>("toggleBeforeSleep");
    QTest::addColumn<bool>("lightAfter");

    QTest::newRow("stored on") << QByteArray("[General]\nfrontlight_on=1\n") << false << true;
    QTest::newRow("stored off") << QByteArray("[General]\nfrontlight_on=0\n") << false << false;
    // Switched on in the killed run, never stored: off is what counts.
    QTest::newRow("switched on, not stored") << QByteArray("[General]\nfrontlight_on=0\n") << true << false;
}

void tst_Faults::killWhileAsleep()
{
    QFETCH(QByteArray, store);
    QFETCH(bool, toggleBeforeSleep);
    QFETCH(bool, lightAfter);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.writeConfig(store);
    // Asleep for good: the script runs until the wake.
    const QString pidFile = device.path() + "/script.pid";
    device.writeScript("suspend.sh", "echo $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 60\n");
    {
        LauncherProcess launcher(device);
        launcher.process().setStandardErrorFile(QProcess::nullDevice());
        QVERIFY(launcher.start());
        QVERIFY2(launcher.waitForLog("front_light_set_on("), launcher.logTail());
        if (toggleBeforeSleep)
            QVERIFY2(launcher.answersCommand(), launcher.logTail());
        QVERIFY(KeyDeviceInput(device).pressPower());
        QVERIFY2(launcher.waitForLog("Suspending...reason: PowerBtn"), launcher.logTail());
        QTRY_VERIFY(QFileInfo(pidFile).size() > 0);
        QVERIFY(!device.lightOn());
        ::kill(pid_t(launcher.pid()), SIGKILL);
        QVERIFY(launcher.waitForExit());
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        ::kill(pid_t(f.readAll().trimmed().toLongLong()), SIGKILL);
    }
    QFile::remove(device.logPath());

    LauncherProcess launcher(device);
    launcher.process().setStandardErrorFile(QProcess::nullDevice());
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog(QString("front_light_set_on( %1 )").arg(lightAfter ? 1 : 0)), launcher.logTail());
    QCOMPARE(device.lightOn(), lightAfter);
    QVERIFY2(launcher.answersKey(), launcher.logTail());
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--write-settings") == 0)
        return writeSettingsUntilKilled(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    tst_Faults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults.moc"
