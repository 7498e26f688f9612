#ifndef LAUNCHERPROCESS_H
#define LAUNCHERPROCESS_H

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QSize>
#include <QString>

class SimulatedDevice;

// Runs the real launcher binary on a simulated device: the binary is copied
// into the device's application directory (the program finds
// "applications.ini" and "suspend.sh" beside itself) and started on the
// offscreen platform with the device's environment.
class LauncherProcess
{
public:
    explicit LauncherProcess(const SimulatedDevice& device, const QString& binary = launcherBinary());
    ~LauncherProcess();

    static QString launcherBinary();
    // The build whose property tool is the tests' recording script.
    static QString testToolBinary();

    QProcessEnvironment& environment() { return env_; }

    // Shows the launcher on Qt's vnc platform instead of offscreen: the same
    // framebuffer composition as on a reader, served on the given port (only
    // inside a private network namespace; see the tst_fb_ tests).
    void useVncScreen(quint16 port, const QSize& size = QSize(600, 800));

    // The input devices of the simulated device (SimulatedDevice::
    // addInputDevice) answer the launcher's evdev questions (version,
    // capabilities, switch positions) as a kernel's would.
    void useSimulatedInputDevices();
    // Shows the launcher on the reader's own platform ("eink") over the
    // device's framebuffer file with the simulated panel driver preloaded
    // (journal at the device's panelJournalPath()). The plugin lies in
    // "platforms" beside the program, as installed. Touch input is off:
    // there is no touch screen. driverSettings go to the driver (SIMFB_*).
    void useEinkScreen(const QProcessEnvironment& driverSettings = QProcessEnvironment());
    static QString simulatedPanelLibrary();
    // Loads library into the program before its own libraries (LD_PRELOAD,
    // after any already named). A sanitizer build wants its runtime first
    // among the loaded libraries and refuses to start otherwise: the check
    // is relaxed, since a preloaded test library adds no instrumented code.
    static void preload(QProcessEnvironment& env, const QString& library);

    bool start();
    // Starts the binary where it lies instead of a copy in the device's
    // application directory: an installed application directory, with its
    // libraries and files beside the program, or the start script there.
    bool startInPlace(const QStringList& arguments = QStringList());
    qint64 pid() const { return process_.processId(); }
    bool isRunning() const { return process_.state() == QProcess::Running; }
    bool waitForExit(int timeoutMs = 10000);
    int exitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
    // What the launcher wrote to standard error, unless a test sent it elsewhere.
    QByteArray standardError();
    QProcess& process() { return process_; }

    // Waits until the log has a message containing text (after the
    // timestamp and level prefix); counts from the start of the log.
    bool waitForLog(const QString& text, int timeoutMs = 10000, int occurrences = 1) const;
    int countLog(const QString& text) const;

    // Writes one command into the command pipe, as a shell would: opens it
    // for writing (retrying until a reader is there, up to timeoutMs), writes
    // the bytes as they are, closes it.
    bool sendCommand(const QByteArray& bytes, int timeoutMs = 5000) const;

    // Writes bytes into a named pipe as a shell would: opens it for writing
    // (retrying until a reader is there, up to timeoutMs), writes, closes.
    static bool writeToPipe(const QString& path, const QByteArray& bytes, int timeoutMs = 10000);

    // Writes one input record (and a sync record) into the key device pipe.
    bool sendKey(int type, int code, int value, int timeoutMs = 5000) const;
    // Input records of one key event and its sync, as the device sends them.
    // One input record as a device driver writes it, stamped now.
    static QByteArray inputRecord(int type, int code, int value);
    static QByteArray keyRecords(int type, int code, int value);
    // Writes many records at once, as a burst the launcher reads in one go.
    bool sendKeyRecords(const QByteArray& records, int timeoutMs = 5000) const;
    bool pressPower() const;           // press and release of the power button
    bool closeCover() const;
    bool openCover() const;
    bool pressLightKey() const;

    // Resident set size, its peak, and open descriptors of the running launcher.
    qint64 residentKiB() const;
    qint64 peakResidentKiB() const;
    // Lets the peak start again from the current resident size.
    bool resetPeakResident() const;
    int openDescriptors() const;
    // CPU time (user and system, in clock ticks) of each thread of the
    // running launcher so far, by "name/thread id"; idle means none of them
    // grows. Context switches alone would miss a thread that burns a core.
    QMap<QString, qint64> threadTicks() const;
    // The threads whose CPU time grew from before to now, with the growth
    // ("main/1234 +12"); empty while every thread slept.
    QStringList busyThreadsSince(const QMap<QString, qint64>& before) const;

    // The launcher still serves its inputs: a "flt" on the command pipe, or
    // a press of the light key on the key device, toggles the front light
    // in the simulated sysfs (read there, so a log that rotates or a silent
    // log level does not matter).
    bool answersCommand(int timeoutMs = 10000) const;
    bool answersKey(int timeoutMs = 10000) const;
    // Sends the command until one more log message contains text (sent
    // again every 2 s, see answersCommand), for commands whose repeats are
    // harmless.
    bool commandShows(const QByteArray& command, const QString& text, int timeoutMs = 10000) const;
    // Sends "exit" and waits for a normal exit with code 0.
    bool exitsOnCommand(int timeoutMs = 10000);
    // The last lines of the log, for failure messages.
    QByteArray logTail(int lines = 15) const;

    // Sends a signal to the launcher itself.
    bool sendSignal(int sig) const;
    // Process ids that scripts wrote into a file, one per line.
    static QList<qint64> readPids(const QString& file);
    // Whether no process runs under this id any more (a zombie waiting for
    // someone else to reap it counts as gone).
    static bool processGone(qint64 pid);
    // Whether no live process is left in the process group of this id.
    static bool groupGone(qint64 group);

    // Makes this process the parent of whatever loses its own (the launcher
    // killed, a daemon's double fork after the launcher has gone), so that
    // nothing the launcher started can leave this process's tree.
    static bool adoptOrphans();
    // The live processes below root, as "<pid> <name>", found through the
    // parent field of every process in /proc (zombies do not count).
    static QStringList liveDescendants(qint64 root);
    // SIGKILL to every live process below root: what a failed test left is
    // not blamed on the next.
    static void killLiveDescendants(qint64 root);
    // Ended processes whose parent has not reaped them yet.
    static QList<qint64> zombieChildren(qint64 parent);
    // The parent process of pid, 0 when there is none.
    static qint64 parentOf(qint64 pid);
    // Waits for a child of this process (one it adopted) to end: the signal
    // that ended it, 0 when it exited, -1 when it has not ended in time.
    static int waitForDeathSignal(qint64 pid, int timeoutMs);
    // Whether the launcher has its own handler for sig in place.
    bool catches(int sig) const;

private:
    bool lightToggles(bool viaPipe, int timeoutMs) const;
    qint64 statusKiB(const QByteArray& field) const;

    const SimulatedDevice& device_;
    QString binary_;
    QProcessEnvironment env_;
    QProcess process_;
    bool einkPlugin_ = false;
};

#endif // LAUNCHERPROCESS_H
