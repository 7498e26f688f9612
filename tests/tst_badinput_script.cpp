#include <QtTest>

#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "ProcessProbe.h"
#include "SimulatedDevice.h"

// A missing or misbehaving "suspend.sh": every sleep still ends in a wake,
// the log stays within its cap, and the launcher keeps serving its inputs.
class tst_BadInputSuspendScript : public QObject
{
    Q_OBJECT
private slots:
    void badScript_data();
    void badScript();
};

enum Setup { Missing, NotExecutable, Script };

void tst_BadInputSuspendScript::badScript_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<QByteArray>("body");
    // Whether its end is reported (Suspending -> Resuming) before the wake.
    QTest::addColumn<bool>("ends");
    // How long the wake may take: a script that ignores SIGTERM holds it
    // for the 200 ms and then 30 s that it is given.
    QTest::addColumn<int>("wakeMs");
    // Whether to check that the next sleep starts the script again.
    QTest::addColumn<bool>("sleepsAgain");

    QTest::newRow("missing") << int(Missing) << QByteArray() << false << 10000 << false;
    QTest::newRow("not executable") << int(NotExecutable) << QByteArray("exit 0\n") << false << 10000 << false;
    QTest::newRow("crashing") << int(Script) << QByteArray("kill -SEGV $$\n") << true << 10000 << false;
    QTest::newRow("still running at the wake") << int(Script) << QByteArray("exec sleep 100\n") << false << 10000 << true;
    QTest::newRow("ignoring SIGTERM")
        << int(Script) << QByteArray("trap '' TERM\nwhile :; do sleep 1; done\n") << false << 60000 << true;
    QTest::newRow("grandchild keeps its output open")
        << int(Script) << QByteArray("(sleep 30; echo late) &\necho started\nexit 0\n") << true << 10000 << false;
    QTest::newRow("printing 100 MB")
        << int(Script) << QByteArray("head -c 100000000 /dev/zero | tr '\\0' x\nexit 0\n") << true << 10000 << false;
}

void tst_BadInputSuspendScript::badScript()
{
    QFETCH(int, setup);
    QFETCH(QByteArray, body);
    QFETCH(bool, ends);
    QFETCH(int, wakeMs);
    QFETCH(bool, sleepsAgain);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString starts = device.path() + "/starts";
    if (setup != Missing)
        device.writeScript("suspend.sh", "echo $$ >> '" + QFile::encodeName(starts) + "'\n" + body);
    if (setup == NotExecutable)
        QVERIFY(QFile::setPermissions(device.appDir() + "/suspend.sh", QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    LauncherProcess launcher(device);
    const KeyDeviceInput keys(device);
    launcher.process().setStandardErrorFile(QProcess::nullDevice());
    QVERIFY(launcher.start());
    QVERIFY2(launcher.waitForLog("front_light_set_on("), launcher.logTail());

    QVERIFY(keys.pressPower());
    const QString reported = "Change state: Suspending -> Resume -> Resuming";
    if (ends) {
        // After a flood the lines before it are in the rotated file.
        QVERIFY2(launcher.waitForLog(reported, 120000), launcher.logTail());
    } else {
        QVERIFY2(launcher.waitForLog("Suspending...reason: PowerBtn"), launcher.logTail());
        QTest::qWait(500);
        QCOMPARE(launcher.countLog(reported), 0);
    }
    QVERIFY(keys.pressPower());
    const QString woken = ends ? "Change state: Resuming -> PowerBtn -> Active"
                               : "Change state: Suspending -> PowerBtn -> Active";
    QVERIFY2(launcher.waitForLog(woken, wakeMs), launcher.logTail());
    QVERIFY2(launcher.waitForLog("Resumed. battery:", wakeMs), launcher.logTail());

    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    QVERIFY2(launcher.answersKey(), launcher.logTail());
    if (sleepsAgain) {
        // What the wake ended is gone for good: the next sleep starts its script.
        QCOMPARE(ProcessProbe::readPids(starts).size(), 1);
        QVERIFY(ProcessProbe::groupGone(ProcessProbe::readPids(starts).first()));
        QVERIFY(keys.pressPower());
        QVERIFY2(launcher.waitForLog("Suspending...reason: PowerBtn", 10000, 2), launcher.logTail());
        QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::readPids(starts).size(), 2, 10000);
    }
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
    // Exit while asleep ends the script's group as well.
    if (sleepsAgain)
        QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::groupGone(ProcessProbe::readPids(starts).last()), 2000);

    // The log and its one rotated file keep to the cap (1 MiB by default).
    const qint64 cap = 1024 * 1024;
    QVERIFY(QFileInfo(device.logPath()).size() <= cap);
    QVERIFY(QFileInfo(device.logPath() + ".1").size() <= cap);
}

QTEST_GUILESS_MAIN(tst_BadInputSuspendScript)
#include "tst_badinput_script.moc"
