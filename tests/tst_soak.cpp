#include <QtTest>

#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "ProcessProbe.h"
#include "SimulatedDevice.h"

// Sleep and wake cycles with random interleavings of the power button, the
// cover, the pipe's "suspend" and the moment the suspend script ends. Every
// transition the launcher logs is a row of the state machine's table, the
// machine always comes back to Active, and descriptors and memory stay flat.
//
// SOAK_CYCLES sets the number of cycles (50 by default); SOAK_SEED the
// random seed. From 1000 cycles on, an idle minute at the end adds the
// inactivity timeout.
class tst_Soak : public QObject
{
    Q_OBJECT
private slots:
    void sleepWakeCycles();
};

namespace {

// The log, read as it grows.
class LogFollower
{
public:
    explicit LogFollower(const QString& path) : file_(path) {}

    const QStringList& messages()
    {
        if (!file_.isOpen())
            file_.open(QIODevice::ReadOnly);
        if (file_.isOpen()) {
            partial_ += file_.readAll();
            int end;
            while ((end = partial_.indexOf('\n')) >= 0) {
                const QByteArray line = partial_.left(end);
                partial_.remove(0, end + 1);
                const int close = line.indexOf("] ");
                if (close >= 0)
                    messages_ << QString::fromLocal8Bit(line.mid(close + 2));
            }
        }
        return messages_;
    }

    int count(const QString& prefix)
    {
        int n = 0;
        for (const QString& m : messages())
            n += m.startsWith(prefix);
        return n;
    }

    bool waitForCount(const QString& prefix, int n, int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (count(prefix) < n) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QThread::msleep(2);
        }
        return true;
    }

private:
    QFile file_;
    QByteArray partial_;
    QStringList messages_;
};

struct Transition {
    QString from, event, to;
};

const QString kChange = QStringLiteral("Change state: ");

QVector<Transition> transitions(const QStringList& messages)
{
    QVector<Transition> out;
    for (const QString& m : messages) {
        if (!m.startsWith(kChange))
            continue;
        const QStringList parts = m.mid(kChange.size()).split(" -> ");
        out.append({ parts.value(0), parts.value(1), parts.value(2) });
    }
    return out;
}

const QStringList kTable = {
    "Active PowerBtn Suspending",
    "Active SleepCoverPressed Suspending",
    "Active Fifo Suspending",
    "Active TimerEvent Suspending",
    "Suspending PowerBtn Active",
    "Suspending SleepCoverReleased Active",
    "Suspending Resume Resuming",
    "Resuming PowerBtn Active",
    "Resuming SleepCoverReleased Active",
};

// The launcher's own idea of the cover: set and cleared only by the
// transitions that fire.
bool coverFlag(const QVector<Transition>& ts)
{
    bool closed = false;
    for (const Transition& t : ts) {
        if (t.event == "SleepCoverPressed")
            closed = true;
        else if (t.event == "SleepCoverReleased")
            closed = false;
    }
    return closed;
}

} // namespace

void tst_Soak::sleepWakeCycles()
{
    bool ok = false;
    int cycles = qEnvironmentVariableIntValue("SOAK_CYCLES", &ok);
    if (!ok || cycles <= 0)
        cycles = 50;
    quint32 seed = quint32(qEnvironmentVariableIntValue("SOAK_SEED", &ok));
    if (!ok)
        seed = 1000;
    const bool timerPhase = cycles >= 1000;
    const bool sanitized = qEnvironmentVariableIsSet("ASAN_OPTIONS") || qEnvironmentVariableIsSet("TSAN_OPTIONS");

    SimulatedDevice device;
    QVERIFY(device.isValid());
    for (const char* name : { "a.png", "b.png", "c.png" })
        QVERIFY(device.addPicture(name, QSize(600, 800)));
    const QString delayFile = device.path() + "/script.delay";
    device.writeScript("suspend.sh", "d=$(cat '" + QFile::encodeName(delayFile) + "' 2>/dev/null)\n"
                                     "exec sleep \"${d:-0}\"\n");
    device.writeConfig("[General]\nsleep_timeout=1\n");

    LauncherProcess launcher(device);
    const KeyDeviceInput keys(device);
    // The whole log stays in one file, to be checked at the end.
    launcher.environment().insert("HEARTH_LOG_MAX", QString::number(256 * 1024 * 1024));
    launcher.process().setStandardErrorFile(QProcess::nullDevice());
    QVERIFY(launcher.start());
    LogFollower log(device.logPath());
    QVERIFY2(log.waitForCount("front_light_set_on(", 1), launcher.logTail());

    QRandomGenerator random(seed);
    int levelMarks = 0;
    int lightMarks = 0;
    // Both inputs are read in order, so once a marker sent on each has
    // shown, everything sent before it has been handled. A pipe marker that
    // lands in the opening of the command before it is dropped with the
    // rest of that opening, so it is sent again until one shows.
    auto settle = [&]() -> bool {
        const int lights = log.count("Light button");
        if (!keys.pressLightKey()) {
            qWarning("the key device takes no records");
            return false;
        }
        ++lightMarks;
        const int levels = log.count("front_light_set_level(");
        QElapsedTimer timer;
        timer.start();
        while (log.count("front_light_set_level(") <= levels) {
            if (timer.elapsed() > 40000
                || !launcher.sendCommand(levelMarks++ % 2 ? "fl-\n" : "fl+\n")) {
                qWarning("the command pipe takes no commands");
                return false;
            }
            log.waitForCount("front_light_set_level(", levels + 1, 2000);
        }
        if (!log.waitForCount("Light button", lights + 1, 40000)) {
            qWarning("the light key is not handled");
            return false;
        }
        return true;
    };
    auto state = [&]() {
        const QVector<Transition> ts = transitions(log.messages());
        return ts.isEmpty() ? QString("Active") : ts.last().to;
    };
    auto send = [&](char what) -> bool {
        switch (what) {
        case 'P': return keys.pressPower();
        case 'C': return keys.closeCover();
        case 'O': return keys.openCover();
        case 'S': return launcher.sendCommand("suspend\n");
        default: return keys.pressLightKey();
        }
    };
    // Opens the cover if the launcher holds it closed (else the power
    // button would wake it into the next sleep), else presses power, until
    // the machine rests in Active.
    auto backToActive = [&]() -> QString {
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (!settle())
                return "inputs no longer answered";
            const QString now = state();
            if (now == "Active")
                return QString();
            const int before = log.count(kChange);
            if (!send(coverFlag(transitions(log.messages())) ? 'O' : 'P'))
                return "inputs no longer answered";
            if (!log.waitForCount(kChange, before + 1))
                return "stuck in " + now;
        }
        return "never back to Active, last in " + state();
    };

    const char* delays[] = { "0", "0.02", "0.2", "5" };
    const char entries[] = { 'P', 'C', 'S' };
    const char extras[] = { 'P', 'C', 'O', 'S', 'L' };
    qint64 warmKiB = 0;
    int warmFds = 0;

    for (int cycle = 0; cycle < cycles; ++cycle) {
        QFile delay(delayFile);
        QVERIFY(delay.open(QIODevice::WriteOnly | QIODevice::Truncate));
        delay.write(delays[random.bounded(4)]);
        delay.close();

        const int before = log.count(kChange);
        QVERIFY(send(entries[random.bounded(3)]));
        if (random.bounded(2))
            log.waitForCount(kChange, before + 1, 2000);   // a "suspend" may be dropped (see settle)
        for (int n = random.bounded(4); n > 0; --n) {
            QThread::msleep(random.bounded(60));
            QVERIFY(send(extras[random.bounded(5)]));
        }
        switch (random.bounded(3)) {
        case 0:
            break;
        case 1:
            QThread::msleep(random.bounded(300));
            break;
        default:
            // Until the script has ended, if it ends soon.
            log.waitForCount(kChange + "Suspending -> Resume", log.count(kChange + "Suspending -> Resume") + 1, 400);
            break;
        }
        const QString stuck = backToActive();
        if (!stuck.isEmpty())
            qWarning("Log before cycle %d failed:\n%s", cycle, launcher.logTail(40).constData());
        QVERIFY2(stuck.isEmpty(), qPrintable(QString("cycle %1: %2").arg(cycle).arg(stuck)));
        // Now and then the cover opens while the device is awake, which
        // the machine ignores.
        if (random.bounded(8) == 0)
            QVERIFY(send('O'));

        if (cycle == qMin(10, cycles - 1)) {
            warmKiB = ProcessProbe::residentKiB(launcher.pid());
            warmFds = ProcessProbe::openDescriptors(launcher.pid());
        }
    }

    if (timerPhase) {
        // A minute without input: the inactivity timeout.
        const int timeouts = log.count(kChange + "Active -> TimerEvent");
        QVERIFY2(log.waitForCount(kChange + "Active -> TimerEvent", timeouts + 1, 75000), launcher.logTail());
        const QString stuck = backToActive();
        QVERIFY2(stuck.isEmpty(), qPrintable(stuck));
    }

    QVERIFY(settle());
    const qint64 endKiB = ProcessProbe::residentKiB(launcher.pid());
    const int endFds = ProcessProbe::openDescriptors(launcher.pid());

    // Every logged transition is a row of the table, and each starts where
    // the one before it ended.
    const QVector<Transition> ts = transitions(log.messages());
    QMap<QString, int> rows;
    QString previous = "Active";
    for (int i = 0; i < ts.size(); ++i) {
        const QString row = ts[i].from + " " + ts[i].event + " " + ts[i].to;
        QVERIFY2(kTable.contains(row), qPrintable(QString("transition %1 is no row: %2").arg(i).arg(row)));
        QVERIFY2(ts[i].from == previous, qPrintable(QString("transition %1 starts in %2 after %3")
                                                        .arg(i).arg(ts[i].from, previous)));
        previous = ts[i].to;
        ++rows[row];
    }
    QCOMPARE(previous, QString("Active"));

    qInfo("%d cycles (seed %u): %d transitions, %d pipe and %d key markers.", cycles, seed, int(ts.size()),
          levelMarks, lightMarks);
    for (const QString& row : kTable)
        qInfo("  %-38s %6d", qPrintable(row), rows.value(row));
    qInfo("Descriptors %d -> %d; resident %lld KiB -> %lld KiB (after cycle %d, at the end).", warmFds, endFds,
          warmKiB, endKiB, qMin(10, cycles - 1));

    QVERIFY2(endFds <= warmFds + 4, qPrintable(QString("descriptors grew from %1 to %2").arg(warmFds).arg(endFds)));
    // Under the sanitizers freed memory is held back on purpose; leaks
    // are theirs to find there.
    if (!sanitized) {
        const qint64 allowedKiB = 4096 + 8 * cycles;
        QVERIFY2(endKiB - warmKiB <= allowedKiB,
                 qPrintable(QString("resident memory grew by %1 KiB").arg(endKiB - warmKiB)));
    }
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

QTEST_GUILESS_MAIN(tst_Soak)
#include "tst_soak.moc"
