#include "LauncherProcess.h"
#include "SimulatedDevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

LauncherProcess::LauncherProcess(const SimulatedDevice& device, const QString& binary)
    : device_(device)
    , binary_(binary)
    , env_(device.environment())
{
}

LauncherProcess::~LauncherProcess()
{
    if (process_.state() != QProcess::NotRunning) {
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

bool LauncherProcess::start()
{
    const QString target = device_.appDir() + "/launcher";
    QFile::remove(target);
    if (!QFile::copy(binary_, target))
        return false;
    QFile::setPermissions(target, QFile::permissions(binary_));
    process_.setProcessEnvironment(env_);
    process_.setWorkingDirectory(device_.appDir());
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(target, QStringList());
    return process_.waitForStarted(10000);
}

bool LauncherProcess::waitForExit(int timeoutMs)
{
    if (process_.state() == QProcess::NotRunning)
        return true;
    return process_.waitForFinished(timeoutMs);
}

QByteArray LauncherProcess::standardError()
{
    return process_.readAllStandardError();
}

int LauncherProcess::countLog(const QString& text) const
{
    int n = 0;
    const QStringList messages = device_.logMessages();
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
    return countLog(text) >= occurrences;
}

bool LauncherProcess::writeToPipe(const QString& path, const QByteArray& bytes, int timeoutMs) const
{
    // Without a reader a non-blocking open fails with ENXIO; the launcher's
    // readers reopen their pipes between commands, so retry for a while.
    QElapsedTimer timer;
    timer.start();
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    while ((fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO || timer.elapsed() > timeoutMs)
            return false;
        QThread::usleep(500);
    }
    // Blocking writes from here on, so a large write goes out whole.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    qint64 done = 0;
    bool ok = true;
    // A reader that stops reading (one whole line taken) closes its end;
    // ignore the SIGPIPE that a longer write then raises.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = (errno == EPIPE);   // the reader has what it wanted
            break;
        }
        done += n;
    }
    ::sigaction(SIGPIPE, &old, nullptr);
    ::close(fd);
    return ok;
}

bool LauncherProcess::sendCommand(const QByteArray& bytes, int timeoutMs) const
{
    return writeToPipe(device_.fifoPath(), bytes, timeoutMs);
}

bool LauncherProcess::sendKey(int type, int code, int value, int timeoutMs) const
{
    input_event records[2] = {};
    ::gettimeofday(&records[0].time, nullptr);
    records[0].type = __u16(type);
    records[0].code = __u16(code);
    records[0].value = value;
    records[1].time = records[0].time;
    records[1].type = EV_SYN;
    records[1].code = SYN_REPORT;
    return writeToPipe(device_.keysPath(),
                       QByteArray(reinterpret_cast<const char*>(records), sizeof records), timeoutMs);
}

bool LauncherProcess::pressPower() const
{
    return sendKey(EV_KEY, KEY_POWER, 1) && sendKey(EV_KEY, KEY_POWER, 0);
}

bool LauncherProcess::closeCover() const
{
    return sendKey(EV_SW, SW_LID, 1);
}

bool LauncherProcess::openCover() const
{
    return sendKey(EV_SW, SW_LID, 0);
}

bool LauncherProcess::pressLightKey() const
{
    return sendKey(EV_KEY, KEY_LIGHTS_TOGGLE, 1) && sendKey(EV_KEY, KEY_LIGHTS_TOGGLE, 0);
}

qint64 LauncherProcess::statusKiB(const QByteArray& field) const
{
    QFile f(QString("/proc/%1/status").arg(pid()));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

qint64 LauncherProcess::residentKiB() const
{
    return statusKiB("VmRSS:");
}

qint64 LauncherProcess::peakResidentKiB() const
{
    return statusKiB("VmHWM:");
}

bool LauncherProcess::resetPeakResident() const
{
    QFile f(QString("/proc/%1/clear_refs").arg(pid()));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

int LauncherProcess::openDescriptors() const
{
    return QDir(QString("/proc/%1/fd").arg(pid())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}
