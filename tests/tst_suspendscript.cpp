#include <QtTest>

#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The shipped "suspend.sh" on a sysfs tree of files: after a wake that
// neither the power key nor the cover made, it goes back to sleep. Here
// /sys/power/state is a named pipe kept full: the script's write of "mem"
// blocks, as the kernel's does while the reader sleeps, until the test
// "wakes" it by reading, after it has set the power key's wake-up count to
// what the kernel would count then. Each sleep gets a pipe of its own, put
// in place before the one in use is read, so that the next write blocks
// again.
class tst_SuspendScript : public QObject
{
    Q_OBJECT
private slots:
    void sleepsAgainUnlessAKeyWoke_data();
    void sleepsAgainUnlessAKeyWoke();
};

namespace {

// A full pipe at path, or -1; its descriptor reads and writes.
int fullPipe(const QString& path)
{
    const QString made = path + ".new";
    if (::mkfifo(QFile::encodeName(made).constData(), 0600) != 0)
        return -1;
    const int fd = ::open(QFile::encodeName(made).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const QByteArray filler(4096, 'x');
    while (fd >= 0 && ::write(fd, filler.constData(), size_t(filler.size())) > 0) {
    }
    if (fd < 0 || errno != EAGAIN || ::rename(QFile::encodeName(made).constData(), QFile::encodeName(path).constData()) != 0)
        return -1;
    return fd;
}

// Whether the script waits in its write to the pipe (its sleep).
bool waitsInSleep(QProcess& script)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000 && script.state() == QProcess::Running) {
        QFile wchan(QString("/proc/%1/wchan").arg(script.processId()));
        if (wchan.open(QIODevice::ReadOnly) && wchan.readAll().contains("pipe_write"))
            return true;
        script.waitForFinished(10);
    }
    return false;
}

// Reads the pipe up to the script's "mem": the script is awake again.
bool wake(int fd)
{
    QByteArray read;
    char buffer[65536];
    QElapsedTimer timer;
    timer.start();
    while (!read.endsWith("mem\n") && timer.elapsed() < 10000) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            read.append(buffer, int(n));
        else
            QThread::msleep(5);
    }
    ::close(fd);
    return read.endsWith("mem\n");
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(content), qint64(content.size()));
}

} // namespace

void tst_SuspendScript::sleepsAgainUnlessAKeyWoke_data()
{
    QTest::addColumn<bool>("keyCanWake");
    // The power key's wake-up count after each sleep; 5 before the first.
    QTest::addColumn<QList<QByteArray>>("countsAfter");
    QTest::addColumn<int>("sleepsAgain");
    QTest::newRow("the power key woke it") << true << QList<QByteArray>{ "6\n" } << 0;
    QTest::newRow("the alarm woke it, then the power key") << true << QList<QByteArray>{ "5\n", "7\n" } << 1;
    QTest::newRow("twice something else") << true << QList<QByteArray>{ "5\n", "5\n", "6\n" } << 2;
    // A kernel where no input device can wake the reader: every wake counts.
    QTest::newRow("no key can wake it") << false << QList<QByteArray>{ "5\n" } << 0;
}

void tst_SuspendScript::sleepsAgainUnlessAKeyWoke()
{
    QFETCH(bool, keyCanWake);
    QFETCH(QList<QByteArray>, countsAfter);
    QFETCH(int, sleepsAgain);
    QTemporaryDir sysfs;
    QVERIFY(sysfs.isValid());
    QDir root(sysfs.path());
    QVERIFY(root.mkpath("sys/power"));
    // A keyboard that cannot wake the reader, and the power key that can.
    QVERIFY(root.mkpath("sys/class/input/input1/device"));
    const QString count = root.filePath("sys/class/input/input0/device/power/wakeup_active_count");
    if (keyCanWake) {
        QVERIFY(root.mkpath("sys/class/input/input0/device/power"));
        writeFile(count, "5\n");
    }
    const QString state = root.filePath("sys/power/state");
    int pipe = fullPipe(state);
    QVERIFY(pipe >= 0);

    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HEARTH_SYSFS", sysfs.path());
    script.setProcessEnvironment(env);
    script.start("/bin/sh", { SUSPEND_SCRIPT });
    QVERIFY(script.waitForStarted());
    for (const QByteArray& after : countsAfter) {
        QVERIFY2(waitsInSleep(script), script.readAllStandardError().constData());
        const int next = fullPipe(state);
        QVERIFY(next >= 0);
        if (keyCanWake)
            writeFile(count, after);
        QVERIFY(wake(pipe));
        pipe = next;
    }
    QVERIFY2(script.waitForFinished(10000), "suspend.sh slept once more");
    ::close(pipe);
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), 0);
    QCOMPARE(script.readAllStandardOutput().count("suspend.sh: woken by neither the power button nor the cover: back to sleep\n"),
             sleepsAgain);
}

QTEST_GUILESS_MAIN(tst_SuspendScript)
#include "tst_suspendscript.moc"
