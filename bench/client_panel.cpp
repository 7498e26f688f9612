// A client of the launcher's window server at the panel: the real launcher
// on the reader's own platform with the simulated panel driver, running the
// test support's recording client, measured at the driver's journal.
//
//   bench_client_panel LAUNCHER RECORDING_CLIENT [--letters N] [--fast-seconds N]
//
// Prints, tab-separated:
//   typed  N  MEDIAN_US  MAX_US            a letter written to the key device
//                                          to its panel request
//   fast  SECONDS  REQUESTS  COMPLETED  RSS_START_KIB  RSS_END_KIB
//                                          a client drawing 60 frames a second
//   error  MESSAGE
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QImage>
#include <QThread>

#include <algorithm>
#include <linux/input.h>
#include <time.h>

#include "ClientRecord.h"
#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "PanelJournal.h"
#include "ProcessProbe.h"
#include "SimulatedDevice.h"

namespace {

// The simulated framebuffer is created at this size, filled with black.
const QSize kScreen(600, 800);

// Microseconds on the monotonic clock: 3 s and 500000 ns give 3000500. The results subtract and
// compare these values with the journal's times, so both must come from the same clock.
qint64 nowUs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The error goes to stdout as a row of the results, and the 1 returned becomes the caller's
// status.
int fail(const QString& message)
{
    printf("error\t%s\n", qPrintable(message));
    return 1;
}

// Members are destroyed in reverse order, so the launcher goes before the device it was built on.
// Keep the device declared first.
struct Rig {
    SimulatedDevice device;
    QScopedPointer<LauncherProcess> launcher;

    bool start(const QString& launcherBinary, const QString& client, int tickMs)
    {
        QImage black(kScreen, QImage::Format_RGB32);
        black.fill(Qt::black);
        if (!device.isValid() || !device.addFramebuffer(black, 32, 2432))
            return false;
        // Both files are written before the launcher starts. The autorun name must match the key
        // in the applications line.
        device.writeConfig("[General]\nsleep_timeout=0\nautorun=Client\n");
        device.writeApplications("Client=" + QFile::encodeName(client) + "\n");
        launcher.reset(new LauncherProcess(device, launcherBinary));
        launcher->useEinkScreen();
        launcher->environment().insert("RECORDING_CLIENT_LOG", device.path() + "/client.log");
        if (tickMs > 0)
            launcher->environment().insert("RECORDING_CLIENT_TICK_MS", QString::number(tickMs));
        return launcher->start() && ClientRecord(device.path() + "/client.log").waitFor("shown main");
    }
};

// Each letter is matched to its request by position in the journal: with 7 entries before the key,
// the loop waits for an eighth and reads index 7. The latency uses the time stored in that entry,
// so the 1 ms polling adds nothing to it.
int typed(const QString& launcherBinary, const QString& client, int letters)
{
    Rig rig;
    if (!rig.start(launcherBinary, client, 0))
        return fail("the launcher or its client did not start");
    const QString journal = rig.device.panelJournalPath();
    const KeyDeviceInput keys(rig.device);
    // A start-up request arriving after the first count would be taken for the first letter's.
    QThread::msleep(1000);
    QVector<qint64> latencies;
    for (int i = 0; i < letters; ++i) {
        const int before = PanelJournal::updates(journal).size();
        const qint64 sent = nowUs();
        if (!keys.sendKey(EV_KEY, KEY_A, 1) || !keys.sendKey(EV_KEY, KEY_A, 0))
            return fail("the key device took no key");
        QDeadlineTimer deadline(5000);
        QList<PanelRequest> updates;
        while ((updates = PanelJournal::updates(journal)).size() <= before && !deadline.hasExpired())
            QThread::msleep(1);
        // Tests the count, not the deadline, so a request found by the last read still counts.
        if (updates.size() <= before)
            return fail(QString("letter %1 made no panel request").arg(i));
        latencies << updates.at(before).timeUs - sent;
        // Past the fast waveform's half second: each letter alike.
        QThread::msleep(600);
    }
    std::sort(latencies.begin(), latencies.end());
    // With 20 letters the median is index 10, the upper of the two middle values.
    printf("typed\t%d\t%lld\t%lld\n", letters, latencies.at(letters / 2), latencies.last());
    rig.launcher->exitsOnCommand();
    return 0;
}

// A 16 ms tick gives about 62 frames a second. Requests and memory are measured over the same
// stretch, after two seconds of settling.
int fast(const QString& launcherBinary, const QString& client, int seconds)
{
    Rig rig;
    if (!rig.start(launcherBinary, client, 16))
        return fail("the launcher or its client did not start");
    const QString journal = rig.device.panelJournalPath();
    QThread::msleep(2000);
    const qint64 pid = rig.launcher->pid();
    const qint64 rssStart = ProcessProbe::residentKiB(pid);
    const int before = PanelJournal::updates(journal).size();
    QThread::msleep(seconds * 1000);
    const qint64 rssEnd = ProcessProbe::residentKiB(pid);
    // Drops the requests made before the measured stretch: 130 before and 3130 after leave 3000.
    const QList<PanelRequest> updates = PanelJournal::updates(journal).mid(before);
    const qint64 end = nowUs();
    int completed = 0;
    for (const PanelRequest& r : updates) {
        // A negative completion time, or one later than the end, leaves the request counted as
        // made but not completed.
        if (r.doneUs >= 0 && r.doneUs <= end)
            ++completed;
    }
    printf("fast\t%d\t%d\t%d\t%lld\t%lld\n", seconds, int(updates.size()), completed, rssStart, rssEnd);
    rig.launcher->exitsOnCommand();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument("launcher", "the launcher binary");
    parser.addPositionalArgument("client", "the recording client");
    const QCommandLineOption letters("letters", "letters typed", "N", "20");
    const QCommandLineOption fastSeconds("fast-seconds", "time a 60-frames-a-second client is measured", "N", "60");
    parser.addOptions({ letters, fastSeconds });
    parser.process(app);
    // showHelp() exits the process, so both arguments exist below.
    if (parser.positionalArguments().size() != 2)
        parser.showHelp(2);
    const QString launcher = QFileInfo(parser.positionalArguments().at(0)).absoluteFilePath();
    const QString client = QFileInfo(parser.positionalArguments().at(1)).absoluteFilePath();
    const int status = typed(launcher, client, parser.value(letters).toInt());
    // Puts the first row out before the long second run, even when stdout is a pipe.
    fflush(stdout);
    // The second measurement runs even if the first failed, with a new device and launcher; either
    // failure makes the exit status 1.
    return status | fast(launcher, client, parser.value(fastSeconds).toInt());
}
