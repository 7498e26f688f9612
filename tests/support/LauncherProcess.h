#ifndef LAUNCHERPROCESS_H
#define LAUNCHERPROCESS_H

#include <QByteArray>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

class SimulatedDevice;

// Runs the real launcher binary on a simulated device: the binary is copied
// into the device's application directory (the program finds
// "applications.ini" and "suspend.sh" beside itself) and started on the
// offscreen platform with the device's environment. Its keys are pressed
// through KeyDeviceInput, what /proc shows of it is read by ProcessProbe.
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
    // The launcher is started through this command (the program and its
    // arguments, the launcher's path after them), e.g. to run it as another
    // user under a limit.
    void startThrough(const QStringList& command) { wrapper_ = command; }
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
    // Whether the launcher has its own handler for sig in place.
    bool catches(int sig) const;

private:
    bool lightToggles(bool viaPipe, int timeoutMs) const;

    const SimulatedDevice& device_;
    QString binary_;
    QProcessEnvironment env_;
    QProcess process_;
    bool einkPlugin_ = false;
    QStringList wrapper_;
};

#endif // LAUNCHERPROCESS_H
