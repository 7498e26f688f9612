#include <QtTest>

#include "LauncherProcess.h"
#include "SimulatedDevice.h"

#include <cerrno>
#include <signal.h>

// Applications that misbehave, started the way the device starts one by
// itself ("autorun"): the launcher keeps serving its inputs, its log keeps
// to the cap, and at exit no child is left behind.
class tst_BadInputChildren : public QObject
{
    Q_OBJECT
private slots:
    void badChild_data();
    void badChild();
};

static bool processGone(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0)
        return errno == ESRCH;
    // A zombie of someone else's is gone as far as running goes.
    QFile stat(QString("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
}

void tst_BadInputChildren::badChild_data()
{
    QTest::addColumn<QByteArray>("body");
    // Whether it floods the log (then its lines rotate out at once).
    QTest::addColumn<bool>("floods");

    QTest::newRow("exits at once") << QByteArray("exit 0\n") << false;
    QTest::newRow("crashes") << QByteArray("kill -SEGV $$\n") << false;
    QTest::newRow("ignores SIGTERM at the launcher's exit")
        << QByteArray("trap '' TERM\nexec sleep 1000\n") << false;
    QTest::newRow("floods its output") << QByteArray("exec yes flood\n") << true;
    QTest::newRow("floods without line ends") << QByteArray("exec tr '\\0' x < /dev/zero\n") << true;
}

void tst_BadInputChildren::badChild()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, floods);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QString pidFile = device.path() + "/child.pid";
    device.writeScript("child.sh", "echo $$ > '" + QFile::encodeName(pidFile) + "'\n" + body);
    device.writeApplications("child=child.sh\n");
    device.writeConfig("[General]\nautorun=child\n");

    LauncherProcess launcher(device);
    launcher.process().setStandardErrorFile(QProcess::nullDevice());
    QVERIFY(launcher.start());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 10000);
    QFile f(pidFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const qint64 pid = f.readAll().trimmed().toLongLong();
    QVERIFY(pid > 0);
    if (floods)
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(device.logPath() + ".1"), 10000);

    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    QVERIFY2(launcher.answersKey(), launcher.logTail());
    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 5000);

    const qint64 cap = 1024 * 1024;
    QVERIFY(QFileInfo(device.logPath()).size() <= cap);
    QVERIFY(QFileInfo(device.logPath() + ".1").size() <= cap);
}

QTEST_GUILESS_MAIN(tst_BadInputChildren)
#include "tst_badinput_children.moc"
