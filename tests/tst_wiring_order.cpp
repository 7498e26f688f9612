#include <QtTest>

#include <signal.h>

#include "LauncherProcess.h"
#include "SimulatedDevice.h"

// The order in which the parts act during a sleep cycle of the real program,
// against its log: a child that asked for the signals gets SIGUSR1 only once
// the sleep picture is up and the suspend script has started, and SIGUSR2 on
// waking after "Resumed." and before the light comes back; a key's line comes
// right before the change of state it causes.
//
// Where the program stood at each signal is noted by a kill() loaded into it
// (RecordSignals.c): the number of log lines written by then. The child
// itself writes a line for each signal it gets, which the launcher logs.
class tst_WiringOrder : public QObject
{
    Q_OBJECT
private slots:
    void sleepCycle_data();
    void sleepCycle();
};

namespace {

struct SignalRecord {
    QByteArray signal;
    int linesBefore;     // log lines written before the signal was sent
    int otherChildren;   // the launcher's children besides the application
};

QList<SignalRecord> readRecords(const QString& path)
{
    QList<SignalRecord> records;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3)
            records.append({ parts[0], parts[1].toInt(), parts[2].toInt() });
    }
    return records;
}

// The log's messages by line number, counted as the recorder counts them.
QStringList messagesByLine(const SimulatedDevice& device)
{
    QStringList messages;
    QList<QByteArray> lines = device.readLog().split('\n');
    lines.removeLast();   // after the last line feed
    for (const QByteArray& line : lines) {
        const int close = line.indexOf("] ");
        messages << (close >= 0 ? QString::fromLocal8Bit(line.mid(close + 2)) : QString());
    }
    return messages;
}

// The index of the last message before `end` that starts with `start`, or -1.
int lastBefore(const QStringList& messages, int end, const QString& start)
{
    for (int i = qMin(end, messages.size()) - 1; i >= 0; --i)
        if (messages.at(i).startsWith(start))
            return i;
    return -1;
}

int firstFrom(const QStringList& messages, int from, const QString& start)
{
    for (int i = qMax(0, from); i < messages.size(); ++i)
        if (messages.at(i).startsWith(start))
            return i;
    return -1;
}

QString around(const QStringList& messages, int at)
{
    QStringList shown;
    for (int i = qMax(0, at - 8); i < qMin(messages.size(), at + 4); ++i)
        shown << QString("%1%2").arg(i == at ? "--> signal here\n" : "").arg(messages.at(i));
    return shown.join('\n');
}

} // namespace

void tst_WiringOrder::sleepCycle_data()
{
    QTest::addColumn<QString>("sleepBy");
    QTest::addColumn<QString>("wakeBy");
    QTest::addColumn<QByteArrayList>("expected");

    const QByteArrayList once { "USR1", "USR2" };
    QTest::newRow("pipe, power button") << "suspend" << "power" << once;
    QTest::newRow("power button, power button") << "power" << "power" << once;
    QTest::newRow("cover closes, cover opens") << "cover" << "cover" << once;
    // Woken with the cover still closed: awake for a moment, then asleep
    // again at once.
    QTest::newRow("cover closes, power button") << "cover" << "power" << QByteArrayList{ "USR1", "USR2", "USR1" };
}

void tst_WiringOrder::sleepCycle()
{
    QFETCH(QString, sleepBy);
    QFETCH(QString, wakeBy);
    QFETCH(QByteArrayList, expected);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    const QByteArray dir = QFile::encodeName(device.path());
    device.writeConfig("[General]\nfrontlight_on=1\nsleep_timeout=0\nautorun=Listener\n");
    device.setLight(false, 12);
    QVERIFY(device.addPicture("night.png", QSize(60, 80)));
    // Still running when the child is told; ends soon after.
    device.writeScript("suspend.sh", "sleep 0.2\n");
    // Asks for the signals and writes a line for each; gives up by itself
    // after a while, should the test leave it behind.
    device.writeScript("listener.sh",
                       "trap 'echo got USR1' USR1\n"
                       "trap 'echo got USR2' USR2\n"
                       "echo $$ > '" + dir + "/child.pid'\n"
                       "printf 'n+\\n' > \"$NORTHQUILL_FIFO\"\n"
                       "touch '" + dir + "/asked'\n"
                       "i=0\n"
                       "while [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done\n");
    device.writeApplications("Listener=listener.sh\n");

    const QString recordPath = device.path() + "/signals";
    LauncherProcess launcher(device);
    LauncherProcess::preload(launcher.environment(), RECORD_SIGNALS_LIBRARY);
    launcher.environment().insert("RECORD_SIGNALS_FILE", recordPath);
    QVERIFY(launcher.start());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(device.path() + "/asked"), 10000);
    // Two light toggles through the pipe: the "n+" before them has been
    // served, and the light is on again.
    QVERIFY2(launcher.answersCommand() && launcher.answersCommand(), launcher.logTail().constData());
    QVERIFY(device.lightOn());

    if (sleepBy == "suspend")
        QVERIFY(launcher.sendCommand("suspend\n"));
    else if (sleepBy == "power")
        QVERIFY(launcher.pressPower());
    else
        QVERIFY(launcher.closeCover());
    QVERIFY2(launcher.waitForLog("Change state: Suspending -> Resume -> Resuming"), launcher.logTail().constData());
    if (wakeBy == "power")
        QVERIFY(launcher.pressPower());
    else
        QVERIFY(launcher.openCover());
    QVERIFY2(launcher.waitForLog("Resumed. battery: "), launcher.logTail().constData());
    // The child's lines, one per signal; two signals close together may
    // come in one chunk of its output, and the shell runs its traps in the
    // order of the signals' numbers, so only the recorder tells the order.
    const auto heard = [&device] {
        int n = 0;
        for (const QString& m : device.logMessages())
            if (m.startsWith("process >> "))
                n += m.count("got USR");
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(heard(), expected.size(), 10000);

    const QList<SignalRecord> records = readRecords(recordPath);
    QByteArrayList sent;
    for (const SignalRecord& r : records)
        sent << r.signal;
    QCOMPARE(sent, expected);

    const QStringList messages = messagesByLine(device);
    for (const SignalRecord& r : records) {
        const QString context = around(messages, r.linesBefore);
        if (r.signal == "USR1") {
            // This sleep's steps are all logged before the child is told.
            const int change = lastBefore(messages, r.linesBefore, "Change state: ");
            QVERIFY2(change >= 0 && messages.at(change).endsWith("-> Suspending"), qPrintable(context));
            QVERIFY2(lastBefore(messages, r.linesBefore, "Screensaver image: night.png") > change, qPrintable(context));
            QVERIFY2(lastBefore(messages, r.linesBefore, "Suspending...reason: ") > change, qPrintable(context));
            QVERIFY2(r.otherChildren >= 1, qPrintable("the suspend script had not started\n" + context));
        } else {
            // Told after "Resumed.", before the light is switched back on.
            const int change = lastBefore(messages, r.linesBefore, "Change state: ");
            QVERIFY2(change >= 0 && messages.at(change).endsWith("-> Active"), qPrintable(context));
            QVERIFY2(lastBefore(messages, r.linesBefore, "Resumed. battery: ") > change, qPrintable(context));
            QVERIFY2(lastBefore(messages, r.linesBefore, "front_light_set_on( ") < change, qPrintable(context));
            QVERIFY2(firstFrom(messages, r.linesBefore, "front_light_set_on( 1 )") >= r.linesBefore,
                     qPrintable(context));
        }
    }
    // The child heard each signal after it was sent.
    const int firstHeard = firstFrom(messages, 0, "process >> got ");
    QVERIFY(firstHeard >= records.first().linesBefore);
    QVERIFY(messages.at(firstHeard).startsWith("process >> got USR1"));

    // Each key's line comes right before the change of state it causes.
    const QList<QPair<QString, QString>> keyLines {
        { "-> PowerBtn ->", "Power button" },
        { "-> SleepCoverPressed ->", "Sleep cover button pressed" },
        { "-> SleepCoverReleased ->", "Sleep cover button released" },
    };
    int changes = 0;
    for (int i = 0; i < messages.size(); ++i) {
        if (!messages.at(i).startsWith("Change state: "))
            continue;
        for (const auto& key : keyLines) {
            if (messages.at(i).contains(key.first)) {
                ++changes;
                QVERIFY2(i > 0 && messages.at(i - 1) == key.second, qPrintable(around(messages, i)));
            }
        }
    }
    QCOMPARE(changes, (sleepBy == "suspend" ? 0 : 1) + 1 + (expected.size() > 2 ? 1 : 0));

    QFile pidFile(device.path() + "/child.pid");
    if (pidFile.open(QIODevice::ReadOnly)) {
        const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
        if (pid > 0)
            ::kill(pid, SIGTERM);
    }
}

QTEST_GUILESS_MAIN(tst_WiringOrder)
#include "tst_wiring_order.moc"
