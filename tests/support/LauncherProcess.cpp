#include "LauncherProcess.h"
#include "KeyDeviceInput.h"
#include "SimulatedDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

LauncherProcess::LauncherProcess(const SimulatedDevice& device, const QString& binary)
    : device_(device)
    , binary_(binary)
    , env_(device.environment())
{
    // The launcher logs to standard error too; a pipe nobody drains while a
    // test polls would stop it once 64 KiB are written. A test may set its
    // own target before start().
    process_.setStandardErrorFile(device.path() + "/launcher.stderr");
}

LauncherProcess::~LauncherProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        // SIGTERM gives the launcher 5 s to end in its own way before SIGKILL. The wait after the
        // kill lets the process be reaped before process_ is destroyed.
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

QString LauncherProcess::launcherBinary()
{
    return QStringLiteral(LAUNCHER_BINARY);
}

QString LauncherProcess::testToolBinary()
{
    return QStringLiteral(LAUNCHER_TESTTOOL_BINARY);
}

void LauncherProcess::useVncScreen(quint16 port, const QSize& size)
{
    env_.insert("QT_QPA_PLATFORM", QString("vnc:size=%1x%2:port=%3")
                                       .arg(size.width()).arg(size.height()).arg(port));
}

QString LauncherProcess::simulatedPanelLibrary()
{
    return QStringLiteral(SIMULATED_PANEL_LIBRARY);
}

void LauncherProcess::preload(QProcessEnvironment& env, const QString& library)
{
    // The library goes behind those already named: "a.so" and then "b.so" give "a.so:b.so".
    // ASAN_OPTIONS is changed only when it is set and does not mention the check yet, so a second
    // call adds nothing and a test's own choice stays.
    const QString before = env.value("LD_PRELOAD");
    env.insert("LD_PRELOAD", before.isEmpty() ? library : before + ":" + library);
    const QString asan = env.value("ASAN_OPTIONS");
    if (!asan.isEmpty() && !asan.contains("verify_asan_link_order"))
        env.insert("ASAN_OPTIONS", asan + ":verify_asan_link_order=0");
}

void LauncherProcess::useEinkScreen(const QProcessEnvironment& driverSettings)
{
    env_.insert("QT_QPA_PLATFORM", "eink");
    env_.insert("QT_QPA_FB_DISABLE_INPUT", "1");
    preload(env_, simulatedPanelLibrary());
    env_.insert("SIMFB_JOURNAL", device_.panelJournalPath());
    // Inserted last, so a driver setting wins over a value set above under the same name.
    const QStringList names = driverSettings.keys();
    for (const QString& name : names)
        env_.insert(name, driverSettings.value(name));
    // Read by start(), which then copies the plugin beside the program; startInPlace() copies
    // nothing.
    einkPlugin_ = true;
}

bool LauncherProcess::start()
{
    const QString target = device_.appDir() + "/launcher";
    QFile::remove(target);
    if (!QFile::copy(binary_, target))
        return false;
    if (einkPlugin_) {
        const QString plugin = device_.appDir() + "/platforms/" + QFileInfo(EINK_PLATFORM_PLUGIN).fileName();
        QDir(device_.appDir()).mkpath("platforms");
        QFile::remove(plugin);
        if (!QFile::copy(EINK_PLATFORM_PLUGIN, plugin))
            return false;
    }
    QFile::setPermissions(target, QFile::permissions(binary_));
    process_.setProcessEnvironment(env_);
    process_.setWorkingDirectory(device_.appDir());
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    if (wrapper_.isEmpty())
        process_.start(target, QStringList());
    else
        process_.start(wrapper_.first(), wrapper_.mid(1) << target);
    return process_.waitForStarted(10000);
}

bool LauncherProcess::startInPlace(const QStringList& arguments)
{
    process_.setProcessEnvironment(env_);
    process_.setWorkingDirectory(device_.path());
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(binary_, arguments);
    return process_.waitForStarted(10000);
}

bool LauncherProcess::waitForExit(int timeoutMs)
{
    // waitForFinished returns false for a process that has already ended, so that case is answered
    // here. A launcher that was never started also gives true.
    if (process_.state() == QProcess::NotRunning)
        return true;
    return process_.waitForFinished(timeoutMs);
}

QByteArray LauncherProcess::standardError()
{
    QFile f(device_.path() + "/launcher.stderr");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int LauncherProcess::countLog(const QString& text) const
{
    int n = 0;
    const QStringList messages = device_.logMessages();
    // Counts messages, not matches: a message that holds the text twice adds one.
    for (const QString& m : messages)
        if (m.contains(text))
            ++n;
    return n;
}

bool LauncherProcess::waitForLog(const QString& text, int timeoutMs, int occurrences) const
{
    QElapsedTimer timer;
    timer.start();
    do {
        if (countLog(text) >= occurrences)
            return true;
        QThread::msleep(10);
    } while (timer.elapsed() < timeoutMs);
    // One more look, for a message that arrived during the last sleep.
    return countLog(text) >= occurrences;
}

bool LauncherProcess::writeToPipe(const QString& path, const QByteArray& bytes, int timeoutMs)
{
    // Without a reader a non-blocking open fails with ENXIO; the launcher's
    // readers reopen their pipes between commands, so retry for a while.
    QElapsedTimer timer;
    timer.start();
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    while ((fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        // Only the lack of a reader is worth waiting for; any other error, such as a path that
        // does not exist, fails at once.
        if (errno != ENXIO || timer.elapsed() > timeoutMs)
            return false;
        QThread::usleep(500);
    }
    // Blocking writes from here on, so a large write goes out whole.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // timeoutMs limits the wait for a reader only; the writes below have no time limit.
    qint64 done = 0;
    bool ok = true;
    // A reader that stops reading (one whole line taken) closes its end;
    // ignore the SIGPIPE that a longer write then raises.
    struct sigaction ignore = {}, old = {};
    // The signal action belongs to the whole test process, so the old one is put back after the
    // loop.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A reader that closed early counts as success, so true does not prove that every byte
            // was read.
            ok = (errno == EPIPE);   // the reader has what it wanted
            break;
        }
        done += n;
    }
    ::sigaction(SIGPIPE, &old, nullptr);
    ::close(fd);
    return ok;
}

void LauncherProcess::useSimulatedInputDevices()
{
    // preload() appends, so this can be combined with useEinkScreen().
    preload(env_, SIMULATED_EVDEV_LIBRARY);
}

bool LauncherProcess::sendCommand(const QByteArray& bytes, int timeoutMs) const
{
    return writeToPipe(device_.fifoPath(), bytes, timeoutMs);
}

// A command written while the reader still holds the opening of the one
// before is discarded with the rest of that opening (only the first line of
// an opening counts), and nothing tells the writer. So a command that shows
// no effect for a while is written again.
static const int ResendMs = 2000;

bool LauncherProcess::lightToggles(bool viaPipe, int timeoutMs) const
{
    // The process object learns of an exit only from its event notifiers.
    QCoreApplication::processEvents();
    if (!isRunning())
        return false;
    const bool before = device_.lightOn();
    QElapsedTimer timer;
    timer.start();
    qint64 sent = -ResendMs;
    while (device_.lightOn() == before) {
        QCoreApplication::processEvents();
        if (timer.elapsed() > timeoutMs || !isRunning())
            return false;
        // Key records are never dropped: one press is enough.
        if (timer.elapsed() - sent >= ResendMs && (viaPipe || sent < 0)) {
            if (!(viaPipe ? sendCommand("flt\n", timeoutMs) : KeyDeviceInput(device_).pressLightKey()))
                return false;
            sent = timer.elapsed();
        }
        QThread::msleep(5);
    }
    return true;
}

bool LauncherProcess::answersCommand(int timeoutMs) const
{
    return lightToggles(true, timeoutMs);
}

bool LauncherProcess::answersKey(int timeoutMs) const
{
    return lightToggles(false, timeoutMs);
}

bool LauncherProcess::commandShows(const QByteArray& command, const QString& text, int timeoutMs) const
{
    // Only messages beyond this count are an answer, so the same text from earlier in the log does
    // not pass.
    const int before = countLog(text);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (!sendCommand(command, timeoutMs))
            return false;
        // Each round waits up to 2 s before the next send: with 10000 ms the command goes out
        // about five times. The last round may run past the timeout.
        if (waitForLog(text, ResendMs, before + 1))
            return true;
    }
    return false;
}

bool LauncherProcess::exitsOnCommand(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    do {
        // Once the reader has taken "exit" it stops, and a resend finds no
        // reader; that is no failure.
        sendCommand("exit\n", qMax(1, timeoutMs - int(timer.elapsed())));
        // A launcher that ended by a crash or with another code gives false at once; only one
        // still running gets the command again.
        if (waitForExit(ResendMs))
            return exitStatus() == QProcess::NormalExit && exitCode() == 0;
    } while (timer.elapsed() < timeoutMs);
    return false;
}

QByteArray LauncherProcess::logTail(int lines) const
{
    const QList<QByteArray> all = device_.readLog().split('\n');
    QByteArray tail;
    // A log that ends in a newline splits into an extra empty element, hence the 1: 20 lines give
    // 21 elements, and for 15 lines the loop starts at 21 - 15 - 1 = 5, the sixth line. Each line
    // is cut to 300 bytes.
    for (int i = qMax(0, all.size() - lines - 1); i < all.size(); ++i)
        tail += all.at(i).left(300) + '\n';
    return tail;
}

bool LauncherProcess::sendSignal(int sig) const
{
    const qint64 id = pid();
    // pid() is 0 when no process runs, and kill(0, sig) would signal the test's own process group,
    // so 0 must not get through.
    return id > 0 && ::kill(pid_t(id), sig) == 0;
}

bool LauncherProcess::catches(int sig) const
{
    QFile status(QString("/proc/%1/status").arg(pid()));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The value is a hexadecimal mask in which signal n has bit n - 1: SIGTERM, 15, is bit 14,
        // so the mask 4000 means that it is caught.
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
    }
    return false;
}
