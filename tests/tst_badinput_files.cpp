#include <QtTest>

#include <sys/stat.h>

#include "BuildSpeed.h"
#include "LauncherProcess.h"
#include "SimulatedDevice.h"

// Named pipes and devices in place of the files the launcher reads. An open
// of a pipe blocks until a writer comes, a device may never end: each is
// refused with one line naming it, and the launcher starts, serves "flt" and
// a sleep, and exits within seconds.
class tst_BadInputFiles : public QObject
{
    Q_OBJECT
private slots:
    void notAFile_data();
    void notAFile();
    void logIsANamedPipe();
};

void tst_BadInputFiles::notAFile_data()
{
    QTest::addColumn<QString>("file");       // relative to the device's directory
    QTest::addColumn<QString>("kind");       // "fifo", or "zero" for a link to /dev/zero
    QTest::addColumn<bool>("afterStart");    // put in place once the launcher runs
    QTest::addColumn<QString>("logLine");    // expected once; %1 is the full path

    const QString light = "sysfs/sys/class/backlight/simlight/";
    const QString battery = "sysfs/sys/class/power_supply/battery/";
    QTest::newRow("brightness") << light + "brightness" << "fifo" << false
                                << "No front light: %1 is not a regular file";
    QTest::newRow("max_brightness") << light + "max_brightness" << "fifo" << false
                                    << "No front light: %1 is not a regular file";
    QTest::newRow("bl_power") << light + "bl_power" << "fifo" << false
                              << "No front light: %1 is not a regular file";
    QTest::newRow("brightness is /dev/zero") << light + "brightness" << "zero" << false
                                             << "No front light: %1 is not a regular file";
    QTest::newRow("capacity") << battery + "capacity" << "fifo" << false << "No battery: %1 is not a regular file";
    QTest::newRow("type") << battery + "type" << "fifo" << false << "No battery found";
    QTest::newRow("rotate") << "sysfs/sys/class/graphics/fb0/rotate" << "fifo" << false
                            << "No orientation: %1 is not a regular file";
    QTest::newRow("applications.ini") << "app/applications.ini" << "fifo" << false
                                      << "Cannot read %1: not a regular file";
    QTest::newRow("applications.ini is /dev/zero") << "app/applications.ini" << "zero" << false
                                                   << "Cannot read %1: not a regular file";
    QTest::newRow("settings") << "config.ini" << "fifo" << false
                              << "Cannot read settings from %1: not a regular file";
    QTest::newRow("sleep picture") << "root/sleep/night.png" << "fifo" << false << QString();
    QTest::newRow("sleep picture, after start") << "root/sleep/night.png" << "fifo" << true
                                                << "Screensaver image night.png skipped: not a regular file";
    QTest::newRow("sleep picture is /dev/zero, after start")
        << "root/sleep/night.png" << "zero" << true << "Screensaver image night.png skipped: not a regular file";
}

static bool putInPlace(const QString& path, const QString& kind)
{
    QFile::remove(path);
    const QByteArray name = QFile::encodeName(path);
    if (kind == "fifo")
        return ::mkfifo(name.constData(), 0600) == 0;
    return QFile::link("/dev/zero", path);
}

void tst_BadInputFiles::notAFile()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(bool, afterStart);
    QFETCH(QString, logLine);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    device.writeConfig("[General]\nsleep_timeout=0\n");
    device.writeApplications("Clock=/bin/true\n");
    device.writeScript("suspend.sh", "exit 0\n");
    QVERIFY(device.addPicture("night.png", QSize(60, 80)));
    const QString path = device.path() + "/" + file;
    if (!afterStart)
        QVERIFY(putInPlace(path, kind));

    LauncherProcess launcher(device);
    launcher.process().setStandardErrorFile(device.path() + "/stderr.log");
    QElapsedTimer timer;
    timer.start();
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on(", 5000), launcher.logTail());
    if (afterStart) {
        // The start-up's work after the first paint (the sleep folder's
        // listing among it) is done once the pipe reader runs, the last of it.
        QVERIFY2(launcher.waitForLog("Pipe thread started", 5000), launcher.logTail());
        QVERIFY(putInPlace(path, kind));
    }

    // "flt" is served: the light changes, or where its files are the
    // broken ones, the toggle is logged.
    const bool lightWorks = !file.contains("simlight");
    if (lightWorks)
        QVERIFY2(launcher.answersCommand(5000), launcher.logTail());
    else
        QVERIFY2(launcher.commandShows("flt\n", "front_light_set_on(", 5000), launcher.logTail());
    QVERIFY2(launcher.commandShows("fl+\n", "front_light_set_level(", 5000), launcher.logTail());
    QVERIFY(launcher.pressPower());
    QVERIFY2(launcher.waitForLog("Change state: Suspending -> Resume -> Resuming", 5000), launcher.logTail());
    QVERIFY(launcher.pressPower());
    QVERIFY2(launcher.waitForLog("Resumed. battery:", 5000), launcher.logTail());
    QVERIFY2(launcher.exitsOnCommand(5000), launcher.logTail());
    QVERIFY2(timer.elapsed() < BuildSpeed::scaled(10000), qPrintable(QString("took %1 ms").arg(timer.elapsed())));

    if (!logLine.isEmpty())
        QVERIFY2(launcher.countLog(logLine.contains("%1") ? logLine.arg(path) : logLine) == 1, launcher.logTail(30));
    // Still what it was: nothing was written over it.
    QVERIFY(!QFileInfo(path).isFile() || QFileInfo(path).isSymLink());
}

// The log itself: opening a pipe nobody reads would wait for a reader, and
// every thread that logs with it. The launcher logs to standard error only.
void tst_BadInputFiles::logIsANamedPipe()
{
    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString log = device.path() + "/log.fifo";
    QCOMPARE(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);
    LauncherProcess launcher(device);
    launcher.environment().insert("HEARTH_LOG", log);
    const QString stderrFile = device.path() + "/stderr.log";
    launcher.process().setStandardErrorFile(stderrFile);
    QVERIFY(launcher.start());
    const auto standardError = [&] {
        QFile f(stderrFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(standardError().contains("front_light_set_on( 0 )"), 5000);
    QVERIFY(standardError().contains("Cannot open log file " + QFile::encodeName(log)
                                     + ": a named pipe that nobody reads; logging to standard error only"));
    QVERIFY(launcher.answersCommand(5000));
    QVERIFY(launcher.exitsOnCommand(5000));
}

QTEST_GUILESS_MAIN(tst_BadInputFiles)
#include "tst_badinput_files.moc"
