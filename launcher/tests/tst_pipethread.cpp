#include <QtTest>

#include "FileAccessRules.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "DisplayWarden.h"
#include "Log.h"
#include "PipeThread.h"
#include "SimulatedDevice.h"

// The command pipe reader on a real named pipe, in this process.
class tst_PipeThread : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void readFirstLine_data();
    void readFirstLine();
    void lineWrittenInPieces();
    void commands_data();
    void commands();
    void longLineIsDiscarded();
    void commandBeforeEventLoop();
    void noUsablePipe_data();
    void noUsablePipe();
    void followsPath_data();
    void followsPath();
    void stopEndsReader_data();
    void stopEndsReader();

private:
    void connectRecorder(PipeThread& thread);
    bool probe();
    int finishedLines() const;

    SimulatedDevice device;
    QStringList received;
};

// Opens the pipe as a writer without waiting (retrying while the reader is
// between two openings or has not begun) and returns the descriptor,
// blocking from then on.
static int openWriter(const QString& path, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    const QByteArray name = QFile::encodeName(path);
    const bool guiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    int fd;
    while ((fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO || timer.elapsed() > timeoutMs)
            return -1;
        // The reader begins once this thread's event loop runs.
        if (guiThread)
            QCoreApplication::processEvents();
        QThread::usleep(200);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

static bool writeAll(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EPIPE;   // the reader has taken what it wanted
        }
        done += n;
    }
    return true;
}

static bool send(const QString& path, const QByteArray& bytes)
{
    const int fd = openWriter(path);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, bytes);
    ::close(fd);
    return ok;
}

namespace {

// A thread of the test that is joined however the test function returns: a
// failed check returns early, and a thread still joinable then would end
// the whole test program. release() is called first, to let a body that
// waits for the reader go.
class JoinedThread
{
public:
    explicit JoinedThread(std::function<void()> body, std::function<void()> release = nullptr)
        : release_(std::move(release)), thread_(std::move(body))
    {
    }
    ~JoinedThread() { join(); }
    void join()
    {
        if (!thread_.joinable())
            return;
        if (release_)
            release_();
        thread_.join();
    }

private:
    std::function<void()> release_;
    std::thread thread_;
};

// Lets a writer blocked on the pipe go: a reader of our own takes what it
// wrote until it is done.
void drainUntil(const QString& path, const std::atomic<bool>& done)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    char buffer[65536];
    while (!done) {
        if (fd < 0 || ::read(fd, buffer, sizeof buffer) <= 0)
            QThread::usleep(500);
    }
    if (fd >= 0)
        ::close(fd);
}

// Whether a thread of this process sleeps in the kernel function whose name
// holds `where` (its wait channel, the same whatever the processor, and
// under an emulator too); where the kernel hides the names, whether it
// sleeps at all.
bool sleepsIn(const QString& tid, const char* where)
{
    QFile wchan("/proc/self/task/" + tid + "/wchan");
    const QByteArray function = wchan.open(QIODevice::ReadOnly) ? wchan.readAll().trimmed() : QByteArray();
    if (!function.isEmpty() && function != "0")
        return function.contains(where);
    QFile stat("/proc/self/task/" + tid + "/stat");
    const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
    const int close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "S";
}

// Whether the reader's thread (Qt names it after its class) waits in
// poll(): for a writer, for bytes, or for a change at its path.
bool readerPolls()
{
    const QStringList tasks = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : tasks) {
        QFile comm("/proc/self/task/" + tid + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "PipeThread")
            return sleepsIn(tid, "poll");
    }
    return false;
}

int bytesWaiting(int fd)
{
    int n = -1;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

} // namespace

void tst_PipeThread::initTestCase()
{
    QVERIFY(device.isValid());
    device.exportEnvironment();
    g_pLog->reopen();
    g_pLog->setLevel(0);
    // A pipe of mode 000 must stop this process's opens as it stops the
    // launcher's on a device.
    QVERIFY(obeyFileModeBits());
    // A reader that closes early must not kill the writing test.
    ::signal(SIGPIPE, SIG_IGN);
}

void tst_PipeThread::init()
{
    received.clear();
    qputenv("NORTHQUILL_FIFO", QFile::encodeName(device.fifoPath()));
    DisplayWarden::instanse()->setAllowFullUpdate(true);
}

void tst_PipeThread::connectRecorder(PipeThread& reader)
{
    // Receivers on this thread, so the signals arrive queued as in the program.
    const QList<QPair<void (PipeThread::*)(), QString>> signalNames = {
        { &PipeThread::sigExit, "sigExit" },
        { &PipeThread::sigSuspend, "sigSuspend" },
        { &PipeThread::sigFrontLightDlg, "sigFrontLightDlg" },
        { &PipeThread::sigFrontLightToggle, "sigFrontLightToggle" },
        { &PipeThread::sigFrontLightPlus, "sigFrontLightPlus" },
        { &PipeThread::sigFrontLightMinus, "sigFrontLightMinus" },
        { &PipeThread::sigTurnControlOff, "sigTurnControlOff" },
        { &PipeThread::sigTurnControlOn, "sigTurnControlOn" },
        { &PipeThread::sigTurnNotifyOn, "sigTurnNotifyOn" },
    };
    for (const auto& s : signalNames) {
        const QString name = s.second;
        connect(&reader, s.first, this, [this, name] {
            QCOMPARE(QThread::currentThread(), thread());
            received << name;
        });
    }
}

// Sends "dfu" until the reader has acted on it: proves that it still reads.
// A write can land in the opening the reader is just closing and be lost,
// which is the protocol's nature, so it is repeated.
bool tst_PipeThread::probe()
{
    for (int attempt = 0; attempt < 25; ++attempt) {
        DisplayWarden::instanse()->setAllowFullUpdate(true);
        if (!send(device.fifoPath(), "dfu\n"))
            return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 200) {
            if (!DisplayWarden::instanse()->allowFullUpdate())
                return true;
            QTest::qWait(5);
        }
    }
    return false;
}

int tst_PipeThread::finishedLines() const
{
    return device.logMessages().count("Pipe thread finished");
}

void tst_PipeThread::readFirstLine_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("taken");
    QTest::addColumn<QString>("line");

    QTest::newRow("line feed") << QByteArray("fl+\n") << QByteArray("fl+\n") << "fl+";
    QTest::newRow("carriage return and line feed") << QByteArray("fl+\r\n") << QByteArray("fl+\r\n") << "fl+";
    QTest::newRow("no line feed") << QByteArray("exit") << QByteArray("exit") << "exit";
    QTest::newRow("nothing") << QByteArray() << QByteArray() << QString();
    QTest::newRow("two lines") << QByteArray("fl+\nfl-\n") << QByteArray("fl+\n") << "fl+";
    QTest::newRow("blanks kept") << QByteArray(" quit \n") << QByteArray(" quit \n") << " quit ";
    QTest::newRow("UTF-8") << QByteArray("f\xc3\xbc\n") << QByteArray("f\xc3\xbc\n") << QString::fromUtf8("f\xc3\xbc");
    const QByteArray longLine(3 * PipeThread::MaxLineBytes, 'x');
    QTest::newRow("over-long line") << longLine + "\nexit\n" << QByteArray(PipeThread::MaxLineBytes, 'x')
                                    << QString(PipeThread::MaxLineBytes, 'x');
}

void tst_PipeThread::readFirstLine()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, taken);
    QFETCH(QString, line);

    int fds[2];
    QVERIFY(::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0);
    QVERIFY(writeAll(fds[1], written));
    ::close(fds[1]);
    bool stopped = true;
    const QByteArray bytes = PipeThread::readFirstLine(fds[0], -1, &stopped);
    ::close(fds[0]);
    QVERIFY(!stopped);
    QCOMPARE(bytes, taken);
    QCOMPARE(PipeThread::firstLine(bytes), line);
}

// A writer may write a line in several writes; the reader takes them all
// up to the line feed.
void tst_PipeThread::lineWrittenInPieces()
{
    int fds[2];
    QVERIFY(::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0);
    QVERIFY(writeAll(fds[1], "f"));
    QByteArray bytes;
    std::atomic<bool> read(false);
    JoinedThread reader([&] {
        bool stopped = true;
        bytes = PipeThread::readFirstLine(fds[0], -1, &stopped);
        read = true;
    }, [&] { ::close(fds[1]); });
    // The first piece is taken, then the rest comes in two more writes.
    QTRY_COMPARE(bytesWaiting(fds[0]), 0);
    QVERIFY(writeAll(fds[1], "l"));
    QTRY_COMPARE(bytesWaiting(fds[0]), 0);
    QVERIFY(writeAll(fds[1], "+\nfl-\n"));
    QTRY_VERIFY(read);
    reader.join();
    ::close(fds[0]);
    QCOMPARE(bytes, QByteArray("fl+\n"));
}

void tst_PipeThread::commands_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<bool>("goesOn");

    QTest::newRow("quit") << QByteArray("quit\n") << QString() << false;
    QTest::newRow("exit") << QByteArray("exit\n") << "sigExit" << false;
    QTest::newRow("suspend") << QByteArray("suspend\n") << "sigSuspend" << true;
    QTest::newRow("fld") << QByteArray("fld\n") << "sigFrontLightDlg" << true;
    QTest::newRow("flt") << QByteArray("flt\n") << "sigFrontLightToggle" << true;
    QTest::newRow("fl+") << QByteArray("fl+\n") << "sigFrontLightPlus" << true;
    QTest::newRow("fl-") << QByteArray("fl-\n") << "sigFrontLightMinus" << true;
    QTest::newRow("c-") << QByteArray("c-\n") << "sigTurnControlOff" << true;
    QTest::newRow("c+") << QByteArray("c+\n") << "sigTurnControlOn" << true;
    QTest::newRow("n+") << QByteArray("n+\n") << "sigTurnNotifyOn" << true;
    QTest::newRow("dfu") << QByteArray("dfu\n") << QString() << true;
    QTest::newRow("capitals") << QByteArray("QUIT\n") << QString() << true;
    QTest::newRow("trailing blank") << QByteArray("quit \n") << QString() << true;
    QTest::newRow("leading blank") << QByteArray(" fl+\n") << QString() << true;
    QTest::newRow("CR LF") << QByteArray("fl+\r\n") << "sigFrontLightPlus" << true;
    QTest::newRow("CR LF exit") << QByteArray("exit\r\n") << "sigExit" << false;
    QTest::newRow("no line feed") << QByteArray("fl-") << "sigFrontLightMinus" << true;
    QTest::newRow("two commands in one opening") << QByteArray("fl-\nfl-\n") << "sigFrontLightMinus" << true;
    QTest::newRow("quit then exit in one opening") << QByteArray("quit\nexit\n") << QString() << false;
    QTest::newRow("empty line") << QByteArray("\n") << QString() << true;
    QTest::newRow("opened and closed") << QByteArray() << QString() << true;
    QTest::newRow("unknown word") << QByteArray("reboot\n") << QString() << true;
}

void tst_PipeThread::commands()
{
    QFETCH(QByteArray, written);
    QFETCH(QString, signal);
    QFETCH(bool, goesOn);
    const QStringList expected = signal.isEmpty() ? QStringList() : QStringList(signal);
    const bool isDfu = written == "dfu\n";

    PipeThread thread;
    connectRecorder(thread);
    QVERIFY(send(device.fifoPath(), written));
    // Wait for the effect first: a probe written while the reader still
    // waits for the end of this opening would join it.
    if (!expected.isEmpty())
        QTRY_COMPARE(received, expected);
    if (isDfu)
        QTRY_VERIFY(!DisplayWarden::instanse()->allowFullUpdate());
    if (goesOn) {
        QVERIFY(probe());
        QVERIFY(thread.isRunning());
    } else {
        QTRY_VERIFY(thread.isFinished());
    }
    QCoreApplication::processEvents();
    QCOMPARE(received, expected);
    thread.stop();
    QVERIFY(thread.isFinished());
}

void tst_PipeThread::longLineIsDiscarded()
{
    PipeThread thread;
    connectRecorder(thread);
    // Far more than the pipe holds: the writer is still writing when the
    // reader gives up, and must then fail instead of waiting for ever.
    std::atomic<bool> writerDone(false);
    JoinedThread writer([this, &writerDone] {
        send(device.fifoPath(), QByteArray(16 * 1024 * 1024, 'x') + "\nexit\n");
        writerDone = true;
    }, [this, &writerDone] { drainUntil(device.fifoPath(), writerDone); });
    QTRY_VERIFY_WITH_TIMEOUT(writerDone, 30000);
    writer.join();
    QVERIFY(probe());
    QVERIFY(thread.isRunning());
    QCoreApplication::processEvents();
    QVERIFY2(received.isEmpty(), qPrintable(received.join(' ')));
    thread.stop();
}

void tst_PipeThread::commandBeforeEventLoop()
{
    // A writer that is already waiting when the reader starts, as during
    // the program's start-up: its command must reach the receivers that are
    // connected after the reader was constructed.
    std::atomic<bool> written(false);
    std::atomic<bool> writerDone(false);
    std::atomic<long> writerTid(0);
    JoinedThread writer([this, &written, &writerDone, &writerTid] {
        writerTid = ::syscall(SYS_gettid);
        const int fd = ::open(QFile::encodeName(device.fifoPath()).constData(), O_WRONLY | O_CLOEXEC);
        written = fd >= 0 && writeAll(fd, "fl+\n");
        if (fd >= 0)
            ::close(fd);
        writerDone = true;
    }, [this, &writerDone] { drainUntil(device.fifoPath(), writerDone); });
    // The writer waits in its open.
    QTRY_VERIFY(writerTid != 0 && sleepsIn(QString::number(writerTid), "wait_for_partner"));
    PipeThread thread;
    // Nothing reads before the event loop runs: the reader starts after the
    // first frame, and no receivers are connected yet. Checks that nothing
    // happens, so a fixed wait.
    QThread::msleep(50);
    QVERIFY(!thread.isRunning());
    connectRecorder(thread);
    QTRY_COMPARE(received, QStringList{ "sigFrontLightPlus" });
    writer.join();
    QVERIFY(written);
    thread.stop();
}

void tst_PipeThread::noUsablePipe_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    QTest::newRow("unset") << "unset" << QString();
    QTest::newRow("empty") << "empty" << QString();
    QTest::newRow("missing") << "missing" << "Cannot open command pipe";
    QTest::newRow("regular file") << "file" << "is not a named pipe";
    QTest::newRow("directory") << "directory" << "is not a named pipe";
}

// Without a path there is nothing to read and the reader ends. A path that
// is no pipe (yet) is logged once and watched: once a pipe is made there,
// the reader reads it.
void tst_PipeThread::noUsablePipe()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);

    const QString file = device.path() + "/not-a-pipe";
    QFile::remove(file);
    QDir(file).removeRecursively();
    if (kind == "unset") {
        qunsetenv("NORTHQUILL_FIFO");
    } else if (kind == "empty") {
        qputenv("NORTHQUILL_FIFO", QByteArray());
    } else {
        qputenv("NORTHQUILL_FIFO", QFile::encodeName(file));
        if (kind == "file") {
            // Read as a pipe, a file would give this command on every opening.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("fl+\n");
        } else if (kind == "directory") {
            QVERIFY(QDir().mkpath(file));
        }
    }

    const int startedBefore = device.logMessages().count("Pipe thread started");
    const int messagesBefore = message.isEmpty() ? 0 : device.logMessages().filter(message).size();
    const int finishedBefore = finishedLines();
    const int mark = device.logMessages().size();
    PipeThread thread;
    connectRecorder(thread);
    if (message.isEmpty()) {
        QTRY_VERIFY(thread.isFinished());
        QTRY_COMPARE(finishedLines(), finishedBefore + 1);
        const QStringList log = device.logMessages();
        QCOMPARE(log.count("Pipe thread started"), startedBefore + 1);
        QVERIFY(log.lastIndexOf("Pipe thread started") < log.lastIndexOf("Pipe thread finished"));
        QCoreApplication::processEvents();
        QVERIFY(received.isEmpty());
        return;
    }

    QTRY_COMPARE(device.logMessages().filter(message).size(), messagesBefore + 1);
    QVERIFY2(device.logMessages().filter(message).last().contains("not-a-pipe"),
             qPrintable(device.logMessages().filter(message).last()));
    // Tried again, but logged once: a wait that checks that nothing more is
    // logged, so a fixed one (several retries long).
    QTest::qWait(400);
    QCOMPARE(device.logMessages().filter(message).size(), messagesBefore + 1);
    QVERIFY(thread.isRunning());
    QCoreApplication::processEvents();
    QVERIFY(received.isEmpty());

    QFile::remove(file);
    QDir(file).removeRecursively();
    QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    QVERIFY(send(file, "fl-\n"));
    QTRY_COMPARE(received, QStringList() << "sigFrontLightMinus");
    QCOMPARE(device.logMessages().mid(mark).count("Command pipe " + file + " can be read again"), 1);
    thread.stop();
    QVERIFY(thread.isFinished());
    QFile::remove(file);
}

void tst_PipeThread::followsPath_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("logLine");   // %1: the path
    QTest::newRow("removed and made again") << "remade" << "Command pipe %1 changed, opening it again";
    QTest::newRow("link pointed at a new pipe") << "relinked" << "Command pipe %1 changed, opening it again";
    QTest::newRow("removed, made again later") << "removed, later" << "Command pipe %1 changed, opening it again";
    QTest::newRow("mode 000 for a second") << "mode 000" << "Cannot open command pipe %1: Permission denied";
}

// The reader follows its path while it waits for a writer: a pipe made
// again there, or a link pointed at another one, is read from then on, and
// an open that fails for a while is tried again until it works.
void tst_PipeThread::followsPath()
{
    QFETCH(QString, change);
    QFETCH(QString, logLine);

    const QString first = device.path() + "/first.fifo";
    const QString second = device.path() + "/second.fifo";
    const QString path = change == "relinked" ? device.path() + "/link.fifo" : first;
    for (const QString& f : { first, second, device.path() + "/link.fifo" })
        QFile::remove(f);
    QCOMPARE(::mkfifo(QFile::encodeName(first).constData(), 0600), 0);
    if (change == "relinked")
        QVERIFY(QFile::link(first, path));
    qputenv("NORTHQUILL_FIFO", QFile::encodeName(path));
    const int mark = device.logMessages().size();
    const auto count = [&](const QString& line) { return device.logMessages().mid(mark).count(line); };

    PipeThread thread;
    connectRecorder(thread);
    QVERIFY(send(path, "fl+\n"));
    QTRY_COMPARE(received, QStringList() << "sigFrontLightPlus");
    // The reader waits for the next writer.
    QTRY_VERIFY(readerPolls());

    if (change == "remade" || change == "removed, later") {
        QVERIFY(QFile::remove(first));
        // The path stays missing for a while (the reader's retries run).
        if (change == "removed, later")
            QTest::qWait(300);
        QCOMPARE(::mkfifo(QFile::encodeName(first).constData(), 0600), 0);
    } else if (change == "relinked") {
        QCOMPARE(::mkfifo(QFile::encodeName(second).constData(), 0600), 0);
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(second, path));
    } else {
        // The writer is in before the mode changes; the reader's next open
        // after this command fails until the mode is back.
        const int writer = openWriter(path);
        QVERIFY(writer >= 0);
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        QVERIFY(writeAll(writer, "flt\n"));
        ::close(writer);
        QTRY_COMPARE(received.size(), 2);
        QTRY_COMPARE(count(logLine.arg(path)), 1);
        // The failing opens go on, logged once: a wait for nothing more.
        QTest::qWait(1000);
        QCOMPARE(count(logLine.arg(path)), 1);
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }

    // The next command works; the change was logged once.
    QVERIFY(send(path, "fl-\n"));
    QTRY_COMPARE(received.last(), QString("sigFrontLightMinus"));
    QTRY_COMPARE(count(logLine.arg(path)), 1);
    if (change == "mode 000")
        QCOMPARE(count("Command pipe " + path + " can be read again"), 1);
    QVERIFY(thread.isRunning());
    thread.stop();
    for (const QString& f : { first, second, device.path() + "/link.fifo" })
        QFile::remove(f);
}

void tst_PipeThread::stopEndsReader_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("waiting for a writer") << "idle";
    QTest::newRow("writer opened, writes nothing") << "silent writer";
    QTest::newRow("writer mid-command") << "half line";
    QTest::newRow("after quit") << "quit";
    QTest::newRow("stopped twice") << "twice";
}

void tst_PipeThread::stopEndsReader()
{
    QFETCH(QString, state);

    const int finishedBefore = finishedLines();
    int writer = -1;
    {
        PipeThread thread;
        connectRecorder(thread);
        if (state == "silent writer" || state == "half line") {
            writer = openWriter(device.fifoPath());
            QVERIFY(writer >= 0);
            if (state == "half line")
                QVERIFY(writeAll(writer, "fl"));
        } else if (state == "quit") {
            QVERIFY(send(device.fifoPath(), "quit\n"));
            QTRY_VERIFY(thread.isFinished());
        }
        // The reader has settled into the state: waiting in poll() for a
        // writer, or for bytes with what was written taken.
        if (state == "quit") {
            QVERIFY(!thread.isRunning());
        } else {
            QTRY_VERIFY(readerPolls());
            if (writer >= 0)
                QTRY_COMPARE(bytesWaiting(writer), 0);
        }
        thread.stop();
        QVERIFY(thread.isFinished());
        if (state == "twice") {
            thread.stop();
            QVERIFY(thread.isFinished());
        }
    }
    if (writer >= 0)
        ::close(writer);
    QTRY_COMPARE(finishedLines(), finishedBefore + 1);
    QCoreApplication::processEvents();
    QVERIFY(received.isEmpty());
}

QTEST_GUILESS_MAIN(tst_PipeThread)
#include "tst_pipethread.moc"
