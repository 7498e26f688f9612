#include <QtTest>

#include "ChildProcess.h"
#include "StderrCapture.h"

// The output of a program the launcher starts, in the log: each read one
// line, the program's bytes never taken for a format, and nothing once the
// object that asked for it has let go of the program.
class tst_ChildOutput : public QObject
{
    Q_OBJECT
private slots:
    void bothChannelsLogged();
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
    return log.text();
}

} // namespace

void tst_ChildOutput::bothChannelsLogged()
{
    QObject context;
    // Apart so that each comes in a read of its own.
    const QByteArray log = logOf("printf 'one\\ntwo\\n'; sleep 0.2; echo '%s %n' >&2", &context);
    QVERIFY2(log.contains("process >> one two \n"), log.constData());
    QVERIFY2(log.contains("process >> %s %n \n"), log.constData());
}

void tst_ChildOutput::endsWithTheContext()
{
    QObject context;
    const QByteArray log = logOf("echo unseen; echo also unseen >&2", &context, true);
    QVERIFY2(!log.contains("process >>"), log.constData());
}

QTEST_GUILESS_MAIN(tst_ChildOutput)
#include "tst_childoutput.moc"
