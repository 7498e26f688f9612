/*
 * Exercises the process-wide logger behind g_pLog from outside: tests set the HEARTH_LOG and
 * HEARTH_LOG_MAX environment variables, write lines, and then compare what landed in the log file
 * and on standard error. Small parsing helpers turn raw bytes into lines, levels and messages for
 * those comparisons. The logger outlives the single test, so a setup and a teardown step around
 * each one reset its level, its file and the capture of standard error. The binary also plays a
 * second role: started with a special argument, it only writes lines, which lets one test run
 * several writing processes against the same file.
 */
#include <QtTest>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCodec>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Log.h"
#include "LogBatch.h"
#include "StderrCapture.h"

namespace {

const QRegularExpression linePattern(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) \\[(\\d+)\\] (.*)$"));

// One parsed log line; valid stays false and the other fields keep their defaults when the text
// does not have the expected shape.
struct Line
{
    bool valid = false;
    QDateTime time;
    int level = -1;
    QByteArray message;
};

Line parseLine(const QByteArray& raw)
{
    Line l;
    const QRegularExpressionMatch m = linePattern.match(QString::fromUtf8(raw));
    if (!m.hasMatch())
        return l;
    l.valid = true;
    l.time = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    l.level = m.captured(2).toInt();
    // The message is cut from the raw bytes, not taken from the decoded match, so it stays
    // byte-exact. The first "] " is the one closing the level, because the timestamp holds no
    // bracket; a later "] " inside the message is kept.
    l.message = raw.mid(raw.indexOf("] ") + 2);
    return l;
}

// A file that cannot be opened reads as empty, so a missing log gives no lines instead of an
// error.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whole lines of a log; a last line without its line feed is returned too,
// so a torn write shows up as a line that does not parse.
QList<QByteArray> splitLines(const QByteArray& data)
{
    QList<QByteArray> lines = data.split('\n');
    // Data ending in a line feed splits into one extra empty element: "a\nb\n" gives "a", "b" and
    // "". Empty data gives a single empty element, so removing it yields an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QList<QByteArray> fileLines(const QString& path)
{
    return splitLines(readFile(path));
}

// A line that does not parse contributes an empty message here, so tests that care about the
// line's shape call parseLine themselves and check valid.
QList<QByteArray> messagesOf(const QByteArray& data)
{
    QList<QByteArray> out;
    for (const QByteArray& raw : splitLines(data))
        out.append(parseLine(raw).message);
    return out;
}

QList<QByteArray> messages(const QString& path)
{
    return messagesOf(readFile(path));
}

// Null and empty differ: QByteArray() removes the variable, while QByteArray("") sets it to an
// empty string. noFileWithoutEnvironment depends on both cases.
void setEnv(const char* name, const QByteArray& value)
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

const char ChildArgument[] = "--write-log-lines";

// Child mode: writes count long lines tagged with the given name.
int writeLinesAsChild(const char* tag, int count)
{
    // The length must match the p{5000} that concurrentProcesses looks for.
    const QByteArray padding(5000, 'p');
    for (int i = 0; i < count; ++i)
        g_pLog->write(2, Log::Info, "%s %d %s", tag, i, padding.constData());
    return 0;
}

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each run, and
// once per row where a slot has a matching _data function.
class tst_Log : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void levelSelection_data();
    void levelSelection();
    void lineFormat();
    void messageText();
    void concurrentThreads();
    void concurrentProcesses();
    void rotationAtCap();
    void batchWrittenTogether_data();
    void batchWrittenTogether();
    void hugeMessageIsCut_data();
    void hugeMessageIsCut();
    void noFileWithoutEnvironment();
    void unopenableFileReportedOnce();

private:
    QString logPath() const { return dir_->filePath(QStringLiteral("test.log")); }
    // Leaving out maxSize unsets HEARTH_LOG_MAX, so a cap from an earlier call does not linger.
    void useLog(const QByteArray& path, const QByteArray& maxSize = QByteArray());

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<StderrCapture> stderr_;
};

void tst_Log::init()
{
    dir_.reset(new QTemporaryDir);
    QVERIFY(dir_->isValid());
    // Keeps the test output readable and lets tests check standard error.
    stderr_.reset(new StderrCapture);
    // levelSelection leaves the shared logger at the level of its last row, so the level is put
    // back here before each run.
    g_pLog->setLevel(0);
    useLog(QFile::encodeName(logPath()));
}

// The order matters: standard error is given back first, then the logger is moved off the test's
// file, and only then is the directory holding that file deleted.
void tst_Log::cleanup()
{
    stderr_.reset();
    useLog(QByteArray());
    dir_.reset();
}

void tst_Log::useLog(const QByteArray& path, const QByteArray& maxSize)
{
    // Both variables have to be in place before reopen(), which is what makes the running logger
    // take up the new settings.
    setEnv("HEARTH_LOG", path);
    setEnv("HEARTH_LOG_MAX", maxSize);
    g_pLog->reopen();
}

// A line is written when its own level is at least the current one: at 1, a line of level 0 is
// dropped and one of level 1 is kept.
void tst_Log::levelSelection_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("lineLevel");
    QTest::addColumn<bool>("written");
    QTest::newRow("0 writes 0") << 0 << 0 << true;
    QTest::newRow("0 writes 2") << 0 << 2 << true;
    QTest::newRow("1 drops 0") << 1 << 0 << false;
    QTest::newRow("1 writes 1") << 1 << 1 << true;
    QTest::newRow("2 drops 1") << 2 << 1 << false;
    QTest::newRow("2 writes 2") << 2 << 2 << true;
}

void tst_Log::levelSelection()
{
    QFETCH(int, current);
    QFETCH(int, lineLevel);
    QFETCH(bool, written);

    g_pLog->setLevel(current);
    QCOMPARE(g_pLog->level.load(), current);
    g_pLog->write(lineLevel, Log::Info, "probe");
    // Level 2 passes at each current level in the table, so the marker shows that a missing probe
    // was dropped by its level and not lost because logging failed altogether.
    g_pLog->write(2, Log::Info, "marker");

    const QList<QByteArray> expected = written ? QList<QByteArray>{ "probe", "marker" }
                                               : QList<QByteArray>{ "marker" };
    QCOMPARE(messages(logPath()), expected);
    QCOMPARE(messagesOf(stderr_->peek()), expected);
}

void tst_Log::lineFormat()
{
    // The accepted window is widened by a few milliseconds in total, so rounding or slightly
    // different clock readings do not fail the test.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    g_pLog->write(1, Log::Info, "Sleep timeout: %d", 10);
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);

    const QList<QByteArray> lines = fileLines(logPath());
    QCOMPARE(lines.size(), 1);
    const Line l = parseLine(lines[0]);
    QVERIFY2(l.valid, lines[0].constData());
    QCOMPARE(l.level, 1);
    QCOMPARE(l.message, QByteArray("Sleep timeout: 10"));
    // Local time, to the millisecond.
    QVERIFY2(l.time >= before.addMSecs(-1) && l.time <= after, lines[0].constData());
    // splitLines also accepts a last line without its line feed, so the line ending needs its own
    // check.
    QVERIFY(readFile(logPath()).endsWith("Sleep timeout: 10\n"));
}

void tst_Log::messageText()
{
    g_pLog->write(2, Log::Info, "Executing: %s", "/usr/bin/reader --book \"a b\"");
    // Covers width, alignment, zero padding and the length modifier: 42 with %5d becomes "   42",
    // 1 with %-3d becomes "1  ", and 3.14159 with %05.1f becomes "003.1".
    g_pLog->write(2, Log::Info, "%d|%5d|%-3d|%x|%05.1f|%c|%%|%ld", -7, 42, 1, 255, 3.14159, 'z', 123456789L);
    g_pLog->write(2, Log::Info, "%s", "");
    g_pLog->write(2, Log::Info, "name: %s", "Bücher");
    // A message must stay on one line: the inner line feed turns into a space and the trailing one
    // disappears, giving "two lines".
    g_pLog->write(2, Log::Info, "process >> %s", "two\nlines\n");

    const QList<QByteArray> expected = {
        "Executing: /usr/bin/reader --book \"a b\"",
        "-7|   42|1  |ff|003.1|z|%|123456789",
        "",
        "name: Bücher",
        "process >> two lines",
    };
    QCOMPARE(messages(logPath()), expected);
}

void tst_Log::concurrentThreads()
{
    const int threads = 8;
    const int perThread = 300;
    // 2400 lines of a little over 6000 bytes come to about 14.5 MB, far below this cap of 1 GiB,
    // so no rotation moves lines out of the file being counted.
    useLog(QFile::encodeName(logPath()), QByteArray::number(1 << 30));
    // Longer than PIPE_BUF, so only the lock keeps standard error whole.
    const QByteArray padding(6000, 'q');
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop changes it; padding can be shared by reference because the
        // threads are joined before it goes out of scope.
        workers.emplace_back([t, &padding] {
            for (int i = 0; i < perThread; ++i)
                g_pLog->write(2, Log::Info, "thread %d line %d %s", t, i, padding.constData());
        });
    }
    for (std::thread& w : workers)
        w.join();

    for (const QByteArray& data : { readFile(logPath()), stderr_->peek() }) {
        QVector<QVector<bool>> seen(threads, QVector<bool>(perThread, false));
        const QList<QByteArray> lines = splitLines(data);
        QCOMPARE(lines.size(), threads * perThread);
        const QRegularExpression body(QStringLiteral("^thread (\\d+) line (\\d+) q{6000}$"));
        for (const QByteArray& raw : lines) {
            const Line l = parseLine(raw);
            QVERIFY2(l.valid, raw.left(80).constData());
            const QRegularExpressionMatch m = body.match(QString::fromLatin1(l.message));
            QVERIFY2(m.hasMatch(), raw.left(80).constData());
            const int t = m.captured(1).toInt();
            const int i = m.captured(2).toInt();
            // With exactly 2400 lines, each one matching and no pair repeated, each thread and
            // line number must have appeared once. The order between threads is left open.
            QVERIFY(!seen[t][i]);
            seen[t][i] = true;
        }
    }
}

void tst_Log::concurrentProcesses()
{
    const int processes = 3;
    const int perProcess = 800;
    QList<QProcess*> children;
    for (int p = 0; p < processes; ++p) {
        // The test object is the parent, so the processes are still deleted when a failing check
        // returns early.
        auto* child = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HEARTH_LOG"), logPath());
        env.insert(QStringLiteral("HEARTH_LOG_MAX"), QString::number(1 << 30));
        child->setProcessEnvironment(env);
        // Through pipes, the parent would drain only the child it is waiting for, and the others
        // would stall once their pipes filled up.
        child->setStandardErrorFile(QProcess::nullDevice());
        child->start(QCoreApplication::applicationFilePath(),
                     { QString::fromLatin1(ChildArgument), QStringLiteral("proc%1").arg(p),
                       QString::number(perProcess) });
        children.append(child);
    }
    // Waiting starts only after all children are launched, so that their writes can overlap.
    for (QProcess* child : children) {
        QVERIFY(child->waitForFinished(60000));
        QCOMPARE(child->exitCode(), 0);
    }

    const QList<QByteArray> lines = fileLines(logPath());
    // The count is exact because the parent, although its own logger is set to the same file,
    // writes nothing during this test.
    QCOMPARE(lines.size(), processes * perProcess);
    const QRegularExpression body(QStringLiteral("^proc\\d \\d+ p{5000}$"));
    for (const QByteArray& raw : lines) {
        const Line l = parseLine(raw);
        QVERIFY2(l.valid && body.match(QString::fromLatin1(l.message)).hasMatch(),
                 raw.left(80).constData());
    }
}

void tst_Log::rotationAtCap()
{
    const qint64 cap = 4096;
    useLog(QFile::encodeName(logPath()), QByteArray::number(cap));
    const QString rotated = logPath() + QStringLiteral(".1");
    const QByteArray filler(70, 'r');

    qint64 longestLine = 0;
    // At about 109 bytes a line, 300 lines pass the 4096-byte cap several times. The .1 file was
    // therefore itself started by a rotation and begins with the notice too.
    const int count = 300;
    for (int i = 0; i < count; ++i) {
        g_pLog->write(2, Log::Info, "entry %03d %s", i, filler.constData());
        const QList<QByteArray> lines = fileLines(logPath());
        // The last line is the entry just written, so the notice does not count here; the extra 1
        // is the line feed that splitLines removed.
        longestLine = qMax(longestLine, qint64(lines.last().size() + 1));
        QVERIFY2(QFileInfo(logPath()).size() <= cap, qPrintable(QString::number(i)));
        // QFileInfo reports size 0 for a file that does not exist, so this also holds before the
        // first rotation.
        QVERIFY(QFileInfo(rotated).size() <= cap);
    }
    QVERIFY(QFileInfo::exists(rotated));
    // Rotation must wait until the next line no longer fits: with 109-byte lines, the full file
    // has to be larger than 3987 bytes.
    QVERIFY(QFileInfo(rotated).size() > cap - longestLine);

    // Each file a rotation started says so first.
    const QByteArray notice = "Log file reached 4096 bytes: the lines before are in " + QFile::encodeName(rotated);
    QCOMPARE(messages(logPath()).value(0), notice);
    QCOMPARE(messages(rotated).value(0), notice);
    // The two files hold an unbroken tail of the lines, ending with the last.
    QList<QByteArray> kept = messages(rotated) + messages(logPath());
    kept.removeAll(notice);
    QVERIFY(kept.size() >= int(cap / longestLine));
    for (int k = 0; k < kept.size(); ++k) {
        // Counts back from the end: if 60 lines were kept, the first must be entry 240 and the
        // last entry 299.
        const int i = count - kept.size() + k;
        QCOMPARE(kept[k], QByteArray("entry ") + QByteArray::number(i).rightJustified(3, '0')
                 + ' ' + filler);
    }
}

void tst_Log::batchWrittenTogether_data()
{
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<int>("count");   // lines of about 90 bytes

    QTest::newRow("within the cap") << qint64(1) * 1024 * 1024 << 50;
    // More than the batch's room (16 KiB): written in several blocks.
    QTest::newRow("beyond the batch's room") << qint64(1) * 1024 * 1024 << 400;
    // A block larger than the cap still never makes a file exceed it.
    QTest::newRow("beyond the cap") << qint64(4096) << 400;
}

// Lines logged during a batch reach the file and standard error when it
// ends, in their order, whole, within the cap, none lost.
void tst_Log::batchWrittenTogether()
{
    QFETCH(qint64, cap);
    QFETCH(int, count);
    useLog(QFile::encodeName(logPath()), QByteArray::number(cap));
    const QString rotated = logPath() + QStringLiteral(".1");
    const QByteArray filler(60, 'b');
    g_pLog->write(2, Log::Info, "before");
    QCOMPARE(messages(logPath()), QList<QByteArray>{ "before" });
    {
        // The inner scope sets the batch's lifetime; its end at the closing brace is what releases
        // the held lines.
        const LogBatch batch(g_pLog);
        for (int i = 0; i < count; ++i) {
            g_pLog->write(2, Log::Info, "entry %03d %s", i, filler.constData());
            QVERIFY(QFileInfo(logPath()).size() <= cap);
            QVERIFY(QFileInfo(rotated).size() <= cap);
        }
        // Another thread's line keeps its place after the batch's lines.
        std::thread([] { g_pLog->write(2, Log::Info, "other thread"); }).join();
        // Only the 50-line row fits the batch's room (50 * 90 = 4500 bytes), so only there must
        // the file still be unchanged, with the other thread's line held back as well. With 400
        // lines, some blocks may already be written.
        if (count * 90 < 16 * 1024)
            QCOMPARE(messages(logPath()), QList<QByteArray>{ "before" });
    }
    // Written as the batch ends, not with the next line.
    QCOMPARE(messages(logPath()).value(messages(logPath()).size() - 1), QByteArray("other thread"));
    g_pLog->write(2, Log::Info, "after");
    QVERIFY(QFileInfo(logPath()).size() <= cap);

    QList<QByteArray> expected { "before" };
    for (int i = 0; i < count; ++i)
        expected << QByteArray("entry ") + QByteArray::number(i).rightJustified(3, '0') + ' ' + filler;
    expected << "other thread" << "after";
    // Standard error has no cap, so it must hold the complete sequence, and the rotation notice
    // must not appear in it.
    QCOMPARE(messagesOf(stderr_->peek()), expected);
    // The files hold an unbroken tail of it, ending with the last line.
    QList<QByteArray> kept = (QFileInfo::exists(rotated) ? messages(rotated) : QList<QByteArray>())
                             + messages(logPath());
    // What a rotation writes first is the log's own.
    if (cap < 1024 * 1024)
        QCOMPARE(kept.removeAll("Log file reached 4096 bytes: the lines before are in " + QFile::encodeName(rotated)), 2);
    QVERIFY(kept.size() > 2);
    QCOMPARE(kept, expected.mid(expected.size() - kept.size()));
    // A large block has to be divided so that it fills the files reasonably well; rotating early
    // and leaving a nearly empty .1 file would fail here.
    if (cap < 1024 * 1024)
        QVERIFY(QFileInfo(rotated).size() > cap / 2);
}

void tst_Log::hugeMessageIsCut_data()
{
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("cut");
    QTest::newRow("ascii 1 MB") << QByteArray("x") << 1024 * 1024 << true;
    QTest::newRow("two-byte characters") << QByteArray("é") << 300000 << true;
    QTest::newRow("three-byte characters") << QByteArray("€") << 300000 << true;
    QTest::newRow("exactly at the cap") << QByteArray("y") << Log::MaxMessage << false;
    QTest::newRow("above the stack buffer") << QByteArray("z") << 20000 << false;
}

void tst_Log::hugeMessageIsCut()
{
    QFETCH(QByteArray, unit);
    QFETCH(int, bytes);
    QFETCH(bool, cut);

    QByteArray message;
    while (message.size() < bytes)
        message += unit;
    // Keeps whole characters only: for a three-byte unit and 100 bytes, the loop stops at 102 and
    // this trims to 99.
    message.truncate(bytes - bytes % unit.size());
    g_pLog->write(2, Log::Info, "%s", message.constData());
    g_pLog->write(2, Log::Info, "next");

    const QList<QByteArray> got = messages(logPath());
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[1], QByteArray("next"));
    if (!cut) {
        QCOMPARE(got[0], message);
        return;
    }
    const QRegularExpression marker(QStringLiteral(" \\[\\.\\.\\. (\\d+) more bytes cut\\]$"));
    // Latin-1 maps each byte to one character, so capturedStart() is a byte offset and can be used
    // to cut got[0] directly.
    const QRegularExpressionMatch m = marker.match(QString::fromLatin1(got[0]));
    QVERIFY2(m.hasMatch(), got[0].right(60).constData());
    const QByteArray kept = got[0].left(m.capturedStart());
    QVERIFY(kept.size() <= Log::MaxMessage);
    // A UTF-8 character has at most four bytes, so backing up to a character boundary gives up at
    // most three bytes below the limit.
    QVERIFY(kept.size() > Log::MaxMessage - 4);
    // The number in the marker must account for exactly the bytes dropped, so kept and cut parts
    // add up to the original size.
    QCOMPARE(kept.size() + m.captured(1).toInt(), message.size());
    QVERIFY(message.startsWith(kept));
    // The cut falls between characters.
    QTextCodec::ConverterState state;
    // With a state passed in, the decoder reports a sequence broken off at the end through
    // remainingChars.
    QTextCodec::codecForName("UTF-8")->toUnicode(kept.constData(), kept.size(), &state);
    QCOMPARE(state.invalidChars, 0);
    QCOMPARE(state.remainingChars, 0);
}

void tst_Log::noFileWithoutEnvironment()
{
    g_pLog->write(2, Log::Info, "with file");
    useLog(QByteArray());
    g_pLog->write(2, Log::Info, "without file");

    QCOMPARE(messages(logPath()), QList<QByteArray>{ "with file" });
    const QList<QByteArray> expected = { "with file", "without file" };
    QCOMPARE(messagesOf(stderr_->peek()), expected);

    // Removing the earlier file leaves the directory empty, so the listing below would reveal any
    // file created for an empty name, hidden ones included.
    QFile::remove(logPath());
    useLog(QByteArray(""));
    g_pLog->write(2, Log::Info, "empty name");
    QVERIFY(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void tst_Log::unopenableFileReportedOnce()
{
    // A regular file used as a directory makes opening fail for every user, whereas a
    // permission-based obstacle would not stop root.
    QFile blocker(dir_->filePath(QStringLiteral("plain-file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    useLog(QFile::encodeName(blocker.fileName() + QStringLiteral("/test.log")));
    for (int i = 0; i < 3; ++i)
        g_pLog->write(2, Log::Info, "still here %d", i);

    const QList<QByteArray> lines = messagesOf(stderr_->peek());
    // Three messages plus a single report make four lines: the failure comes first, is not
    // repeated for later writes, and does not keep the messages from standard error.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].startsWith("Cannot open log file " + QFile::encodeName(blocker.fileName())),
             lines[0].constData());
    QCOMPARE(lines.mid(1), (QList<QByteArray>{ "still here 0", "still here 1", "still here 2" }));
}

int main(int argc, char** argv)
{
    // Checked before Qt Test sees the arguments, since it would reject this one as unknown. The
    // four are the program name, the switch, the tag and the line count, as concurrentProcesses
    // passes them.
    if (argc == 4 && strcmp(argv[1], ChildArgument) == 0)
        return writeLinesAsChild(argv[2], atoi(argv[3]));
    QCoreApplication app(argc, argv);
    tst_Log test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_log.moc"
