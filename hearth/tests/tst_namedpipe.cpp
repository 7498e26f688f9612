/*
 * Tests how NamedPipe opens a pipe for reading, swaps one reading end for another and notices that
 * a path no longer leads to the open pipe. Shell commands build the real pipes, links and files in
 * one temporary folder. The tests share that folder, so each begins by emptying it.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "NamedPipe.h"

class tst_NamedPipe : public QObject
{
    Q_OBJECT
private slots:
    void open_data();
    void open();
    void reopenNeverLeavesThePipeWithoutReader();
    void isReplaced();

private:
    bool run(const QByteArray& command) const
    {
        QProcess sh;
        sh.setWorkingDirectory(dir.path());
        sh.start("/bin/sh", { "-ec", QString::fromLocal8Bit(command) });
        return sh.waitForFinished(10000) && sh.exitCode() == 0;
    }
    QByteArray path(const char* name) const { return QFile::encodeName(dir.path()) + "/" + name; }

    QTemporaryDir dir;
};

void tst_NamedPipe::open_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<int>("error");   // -1: opened
    QTest::newRow("a named pipe") << QByteArray("mkfifo p") << -1;
    QTest::newRow("a link to one") << QByteArray("mkfifo t && ln -s t p") << -1;
    QTest::newRow("nothing") << QByteArray("true") << int(ENOENT);
    QTest::newRow("no folder") << QByteArray("touch f && ln -s f/x p") << int(ENOTDIR);
    // From here on the path exists but is no pipe: open() must fail with error 0, as no system
    // error explains the refusal.
    QTest::newRow("a regular file") << QByteArray("echo exit > p") << 0;
    QTest::newRow("a folder") << QByteArray("mkdir p") << 0;
    QTest::newRow("a character device") << QByteArray("ln -s /dev/null p") << 0;
}

void tst_NamedPipe::open()
{
    QFETCH(QByteArray, setup);
    QFETCH(int, error);
    QVERIFY(run("rm -rf ./* && " + setup));
    // A value no row expects, so an error that open() never stored can't pass for 0.
    int got = 12345;
    const int fd = NamedPipe::open(path("p"), &got);
    if (error < 0) {
        QVERIFY(fd >= 0);
        // Not blocked waiting for a writer, and nothing to read yet.
        char byte;
        QCOMPARE(::read(fd, &byte, 1), ssize_t(0));
        ::close(fd);
    } else {
        QCOMPARE(fd, -1);
        QCOMPARE(got, error);
    }
}

// What a writer left in the pipe just before the reader takes its next end
// is still there: the pipe had a reader all along (closed first, the pipe
// would have been emptied with its last user gone).
void tst_NamedPipe::reopenNeverLeavesThePipeWithoutReader()
{
    QVERIFY(run("rm -rf ./* && mkfifo p"));
    int error = 0;
    const int first = NamedPipe::open(path("p"), &error);
    QVERIFY(first >= 0);
    // A non-blocking open for writing fails when the pipe has no reader, so this also shows that
    // the first end is live.
    const int writer = ::open(path("p").constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(writer >= 0);
    QCOMPARE(::write(writer, "flt\n", 4), ssize_t(4));
    ::close(writer);

    const int next = NamedPipe::reopen(first, path("p"), &error);
    QVERIFY(next >= 0);
    QCOMPARE(::fcntl(first, F_GETFD), -1);   // the old end is closed
    char buffer[8];
    // The buffer has room for 8 bytes, so a result of 4 means exactly the writer's bytes were
    // waiting.
    QCOMPARE(::read(next, buffer, sizeof buffer), ssize_t(4));
    QCOMPARE(QByteArray(buffer, 4), QByteArray("flt\n"));
    ::close(next);
}

void tst_NamedPipe::isReplaced()
{
    QVERIFY(run("rm -rf ./* && mkfifo p && mkfifo q"));
    int error = 0;
    const int fd = NamedPipe::open(path("p"), &error);
    QVERIFY(fd >= 0);
    QVERIFY(!NamedPipe::isReplaced(fd, path("p")));
    QVERIFY(run("ln -s p link"));
    // A link leading to the same pipe is no replacement; what counts is the pipe reached, not the
    // name.
    QVERIFY(!NamedPipe::isReplaced(fd, path("link")));
    // The rename puts another pipe under the same name while fd still holds the old one.
    QVERIFY(run("mv q p"));
    QVERIFY(NamedPipe::isReplaced(fd, path("p")));
    // A path that leads nowhere counts as replaced too.
    QVERIFY(run("rm p"));
    QVERIFY(NamedPipe::isReplaced(fd, path("p")));
    ::close(fd);
}

QTEST_GUILESS_MAIN(tst_NamedPipe)
#include "tst_namedpipe.moc"
