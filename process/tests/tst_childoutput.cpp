#include <QtTest>

#include "ChildProcess.h"
#include "StderrCapture.h"

// The output of a program the launcher starts, in the log: each line it
// wrote one log line, however the bytes came, the program's bytes never
// taken for a format, and nothing once the object that asked for it has let
// go of the program.
class tst_ChildOutput : public QObject
{
    Q_OBJECT
private slots:
    void bothChannelsLogged();
    void lineByLine_data();
    void lineByLine();
    void longLineInPieces();
    void endsWithTheContext();
};

namespace {

// Runs script in sh through a ChildProcess that logs its output for context,
// which may let go of it at once, and returns the log's console copy.
QByteArray logOf(const QByteArray& script, QObject* context, bool disconnectFirst = false)
{
    StderrCapture log;
    ChildProcess process;
    process.logOutput(context);
    if (disconnectFirst)
        QObject::disconnect(&process, nullptr, context, nullptr);
    process.start("/bin/sh", { "-c", QString::fromLatin1(script) });
    if (!process.waitForFinished(10000))
        return "did not end";
    process.logExit();
    return log.text();
}

// The messages of the log's lines ("process >> ..." and the like), without
// their time and level.
QStringList messagesOf(const QByteArray& log)
{
    QStringList messages;
    for (const QByteArray& line : log.split('\n')) {
        const int at = line.indexOf("] ");
        if (at >= 0)
            messages << QString::fromLocal8Bit(line.mid(at + 2));
    }
    return messages;
}

} // namespace

void tst_ChildOutput::bothChannelsLogged()
{
    QObject context;
    // Apart so that each comes in a read of its own.
    const QByteArray log = logOf("printf 'one\\n'; sleep 0.2; echo '%s %n' >&2", &context);
    QVERIFY2(log.contains("process >> one\n"), log.constData());
    QVERIFY2(log.contains("process >> %s %n\n"), log.constData());
}

void tst_ChildOutput::lineByLine_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("messages");

    // Several lines in one write come as one read: still a log line each.
    QTest::newRow("a burst of lines") << QByteArray("printf 'one\\ntwo\\n\\nthree\\n'")
                                      << QStringList{ "process >> one", "process >> two", "process >> three",
                                                      "/bin/sh exited with code 0" };
    // A line written in two parts, a moment apart, is one line.
    QTest::newRow("a line in two writes") << QByteArray("printf 'hal'; sleep 0.3; printf 'ves\\nnext\\n'")
                                          << QStringList{ "process >> halves", "process >> next",
                                                          "/bin/sh exited with code 0" };
    QTest::newRow("line ends of another system") << QByteArray("printf 'first\\r\\nsecond\\r\\n'")
                                                 << QStringList{ "process >> first", "process >> second",
                                                                 "/bin/sh exited with code 0" };
    // The last line without its line feed is logged, before the end.
    QTest::newRow("no line feed at the end") << QByteArray("printf 'done\\nlast words'; exit 3")
                                             << QStringList{ "process >> done", "process >> last words",
                                                             "/bin/sh exited with code 3" };
    QTest::newRow("error output's last line") << QByteArray("printf 'oops' >&2; exit 1")
                                              << QStringList{ "process >> oops", "/bin/sh exited with code 1" };
}

void tst_ChildOutput::lineByLine()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, messages);
    QObject context;
    QCOMPARE(messagesOf(logOf(script, &context)).filter(QRegularExpression("^process >>|exited")), messages);
}

// A line longer than the longest logged at once is not held back until its
// end: its first pieces are in the log while the program still runs.
void tst_ChildOutput::longLineInPieces()
{
    StderrCapture log;
    QObject context;
    ChildProcess process;
    process.logOutput(&context);
    process.start("/bin/sh", { "-c", "head -c 10000 /dev/zero | tr '\\0' a; sleep 30" });
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(log.peek().contains("process >> " + QByteArray(4096, 'a') + "\n"), 10000);
    QVERIFY(process.state() == QProcess::Running);
    process.killGroup();
}

void tst_ChildOutput::endsWithTheContext()
{
    QObject context;
    const QByteArray log = logOf("echo unseen; echo also unseen >&2", &context, true);
    QVERIFY2(!log.contains("process >>"), log.constData());
}

QTEST_GUILESS_MAIN(tst_ChildOutput)
#include "tst_childoutput.moc"
