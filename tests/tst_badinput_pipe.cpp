#include <QtTest>

#include <sys/stat.h>

#include "BuildSpeed.h"
#include "LauncherProcess.h"
#include "RandomBytes.h"
#include "SimulatedDevice.h"

#include <fcntl.h>
#include <unistd.h>

// Bad writers and a bad $NORTHQUILL_FIFO: the launcher keeps running, acts on
// no damaged line, and the next valid command (or, where the pipe itself is
// gone, the next key) still works.
class tst_BadInputPipe : public QObject
{
    Q_OBJECT
public:
    enum Kind {
        Bytes,          // one opening carrying these bytes
        BackToBack,     // 10,000 openings, one command each, as fast as possible
        RegularFile,    // $NORTHQUILL_FIFO names a regular file holding the bytes
        Directory,      // ... a directory
        Removed,        // the pipe is removed while the launcher waits on it
        SilentWriter,   // a writer holds the pipe open and never writes
        EarlyCommand    // a command while the window is still being built
    };
    Q_ENUM(Kind)

private slots:
    void badInput_data();
    void badInput();
};

void tst_BadInputPipe::badInput_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("100 MB line") << Bytes << QByteArray(100 * 1024 * 1024, 'f') + "\n";
    QTest::newRow("100 MB without line end") << Bytes << QByteArray(100 * 1024 * 1024, 'f');
    QTest::newRow("random bytes") << Bytes << randomBytes(256 * 1024, 3);
    QTest::newRow("random bytes with line ends") << Bytes << randomBytes(4096, 4).replace('\xff', '\n');
    QTest::newRow("NUL inside a command") << Bytes << QByteArray("fl\0t\n", 5);
    QTest::newRow("NUL after a command") << Bytes << QByteArray("flt\0\n", 5);
    QTest::newRow("only NUL bytes") << Bytes << QByteArray(64 * 1024, '\0');
    QTest::newRow("invalid UTF-8 around a command") << Bytes << QByteArray("\xff" "flt\xc3\n");
    QTest::newRow("10,000 commands back to back") << BackToBack << QByteArray();
    QTest::newRow("regular file") << RegularFile << QByteArray("flt\n");
    QTest::newRow("directory") << Directory << QByteArray();
    QTest::newRow("pipe removed while running") << Removed << QByteArray();
    QTest::newRow("writer that never writes, then exit") << SilentWriter << QByteArray();
    QTest::newRow("command before the window is built") << EarlyCommand << QByteArray("flt\n");
}

void tst_BadInputPipe::badInput()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, bytes);

    SimulatedDevice device;
    QVERIFY(device.isValid());
    LauncherProcess launcher(device);
    launcher.process().setStandardErrorFile(QProcess::nullDevice());
    if (kind == RegularFile) {
        const QString file = device.path() + "/commands.txt";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        launcher.environment().insert("NORTHQUILL_FIFO", file);
    } else if (kind == Directory) {
        launcher.environment().insert("NORTHQUILL_FIFO", device.sleepPath());
    } else if (kind == EarlyCommand) {
        // Thousands of buttons keep the window's constructor busy for a while.
        QByteArray many;
        for (int i = 0; i < BuildSpeed::manyApplications; ++i)
            many += "app" + QByteArray::number(i) + "=/bin/true\n";
        device.writeApplications(many);
    }
    QVERIFY(launcher.start());
    if (kind == EarlyCommand) {
        // Taken as soon as the reader runs, sent once: the light, switched
        // off by the start-up, goes on when the event loop runs. The bound
        // grows with the buttons and the build: 30 s for 10,000 optimised.
        const int boundMs = BuildSpeed::scaled(3 * BuildSpeed::manyApplications);
        QVERIFY(launcher.sendCommand(bytes, boundMs));
        const QString last = QString("Added: app%1 ").arg(BuildSpeed::manyApplications - 1);
        QVERIFY2(launcher.waitForLog(last, boundMs), launcher.logTail());
        QTRY_VERIFY_WITH_TIMEOUT(device.lightOn(), boundMs);
        QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
        return;
    }
    QVERIFY2(launcher.waitForLog("Pipe thread started"), launcher.logTail());
    // The light starts off (nothing stored); a toggle that a damaged line
    // wrongly triggered would show as one more "front_light_set_on(" line.
    QVERIFY2(launcher.waitForLog("front_light_set_on( 0 )"), launcher.logTail());
    const int toggles = launcher.countLog("front_light_set_on(");

    switch (kind) {
    case EarlyCommand:
        break;   // done above
    case Bytes:
        QVERIFY(launcher.sendCommand(bytes, 60000));
        break;
    case BackToBack:
        for (int i = 0; i < 10000; ++i)
            QVERIFY(launcher.sendCommand(i % 2 ? "n+\n" : "dfu\n"));
        break;
    case RegularFile:
    case Directory: {
        QVERIFY2(launcher.waitForLog("is not a named pipe"), launcher.logTail());
        // A file is read once at most: its line may act once, never again.
        QTest::qWait(500);
        const int fromFile = launcher.countLog("front_light_set_on(") - toggles;
        QVERIFY2(fromFile <= (kind == RegularFile ? 1 : 0), launcher.logTail());
        QVERIFY2(launcher.answersKey(), launcher.logTail());
        QVERIFY2(launcher.answersKey(), launcher.logTail());
        QTest::qWait(300);
        QCOMPARE(launcher.countLog("front_light_set_on("), toggles + fromFile + 2);
        // Commands cannot come this way; the end comes from outside.
        launcher.process().terminate();
        QVERIFY(launcher.waitForExit());
        return;
    }
    case Removed: {
        QVERIFY(QFile::remove(device.fifoPath()));
        QVERIFY2(launcher.answersKey(), launcher.logTail());
        QCOMPARE(launcher.countLog("front_light_set_on("), toggles + 1);
        QVERIFY2(launcher.waitForLog("Cannot open command pipe " + device.fifoPath()), launcher.logTail());
        // Made again, it is read again.
        QCOMPARE(::mkfifo(QFile::encodeName(device.fifoPath()).constData(), 0600), 0);
        QVERIFY2(launcher.waitForLog("Command pipe " + device.fifoPath() + " can be read again"),
                 launcher.logTail());
        QVERIFY2(launcher.answersCommand(), launcher.logTail());
        QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
        return;
    }
    case SilentWriter: {
        const int fd = ::open(QFile::encodeName(device.fifoPath()).constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // The reader now waits for a line from this writer; "exit" from a
        // second writer is that line.
        QVERIFY(launcher.sendCommand("exit\n"));
        const bool exited = launcher.waitForExit(10000);
        ::close(fd);
        QVERIFY2(exited, launcher.logTail());
        QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.exitCode(), 0);
        return;
    }
    }

    // "fl+" as the next valid command: it shows that the reader is still
    // there, and it comes after the damaged input, so anything that input
    // set off has happened by the time it shows.
    QVERIFY2(launcher.commandShows("fl+\n", "front_light_set_level(", 60000), launcher.logTail());
    QCOMPARE(launcher.countLog("front_light_set_on("), toggles);
    QVERIFY2(launcher.answersCommand(), launcher.logTail());
    QVERIFY2(launcher.answersKey(), launcher.logTail());
    QVERIFY2(launcher.exitsOnCommand(), launcher.logTail());
}

QTEST_GUILESS_MAIN(tst_BadInputPipe)
#include "tst_badinput_pipe.moc"
