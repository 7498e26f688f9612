#include <QtTest>

#include "VirtualConsole.h"

#include <QTemporaryDir>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// The console under the framebuffer, on the simulated virtual console
// (linked in: it answers the mode and keyboard ioctls on one file and
// journals each change).
class tst_VirtualConsole : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void switchesAndRestores();
    void findsTheFirstConsole();
    void restoredWhenASignalEndsTheProgram_data();
    void restoredWhenASignalEndsTheProgram();
    void leavesTheProgramsOwnHandler();
    void withoutAConsoleOneLine_data();
    void withoutAConsoleOneLine();

private:
    QByteArray journal() const;
    QByteArray written() const;

    QScopedPointer<QTemporaryDir> dir_;
    QString console_;
};

namespace {

const QByteArray kCursorOff("\033[9;0]\033[?33l\033[?25l\033[?1c");
const QByteArray kCursorOn("\033[9;15]\033[?33h\033[?25h\033[?0c");

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList g_messages;

void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_messages << message;
}

} // namespace

void tst_VirtualConsole::init()
{
    dir_.reset(new QTemporaryDir);
    QVERIFY(dir_->isValid());
    console_ = dir_->filePath("tty0");
    QFile f(console_);
    QVERIFY(f.open(QIODevice::WriteOnly));
    qputenv("SIMCONSOLE_DEVICE", QFile::encodeName(console_));
    qputenv("SIMCONSOLE_JOURNAL", QFile::encodeName(dir_->filePath("journal")));
}

QByteArray tst_VirtualConsole::journal() const
{
    return fileBytes(dir_->filePath("journal"));
}

QByteArray tst_VirtualConsole::written() const
{
    return fileBytes(console_);
}

// The cursor is hidden and the keyboard off before the console stops
// drawing; back, they follow the mode, so no key typed meanwhile lands in a
// console that draws.
void tst_VirtualConsole::switchesAndRestores()
{
    {
        VirtualConsole console(console_, QString());
        QVERIFY(console.isSwitched());
        QCOMPARE(journal(), QByteArray("keyboard off\nmode graphics\n"));
        QCOMPARE(written(), kCursorOff);
    }
    QCOMPARE(journal(), QByteArray("keyboard off\nmode graphics\nmode text\nkeyboard unicode\n"));
    QCOMPARE(written(), kCursorOff + kCursorOn);
}

// Without a device named: /dev/tty0 below the prefix, else /dev/tty.
void tst_VirtualConsole::findsTheFirstConsole()
{
    QVERIFY(QDir(dir_->path()).mkpath("dev"));
    QVERIFY(QFile::rename(console_, dir_->filePath("dev/tty")));
    console_ = dir_->filePath("dev/tty");
    qputenv("SIMCONSOLE_DEVICE", QFile::encodeName(console_));
    {
        VirtualConsole console(QString(), dir_->path());
        QVERIFY(console.isSwitched());
    }
    QCOMPARE(journal(), QByteArray("keyboard off\nmode graphics\nmode text\nkeyboard unicode\n"));
}

void tst_VirtualConsole::restoredWhenASignalEndsTheProgram_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("fault") << SIGSEGV;
    QTest::newRow("abort") << SIGABRT;
    QTest::newRow("terminate, not handled") << SIGTERM;
    QTest::newRow("hang-up, not handled") << SIGHUP;
}

// The program dies of the signal as it would have, with the console put
// back first.
void tst_VirtualConsole::restoredWhenASignalEndsTheProgram()
{
    QFETCH(int, signal);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The test library (and a sanitizer) catch faults themselves: the
        // program under test does not. The fault is raised, not made, so
        // that a sanitizer's own check does not end the child first.
        ::signal(signal, SIG_DFL);
        VirtualConsole console(console_, QString());
        ::raise(signal);
        _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY2(WIFSIGNALED(status), qPrintable(QString("status %1").arg(status)));
    QCOMPARE(WTERMSIG(status), signal);
    QCOMPARE(journal(), QByteArray("keyboard off\nmode graphics\nmode text\nkeyboard unicode\n"));
    QCOMPARE(written(), kCursorOff + kCursorOn);
}

// A signal the program handles itself (the launcher's orderly exit) stays
// its own: the exit destroys the console object.
void tst_VirtualConsole::leavesTheProgramsOwnHandler()
{
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::signal(SIGTERM, [](int) { _exit(7); });
        VirtualConsole console(console_, QString());
        ::raise(SIGTERM);
        _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 7);
    QCOMPARE(journal(), QByteArray("keyboard off\nmode graphics\n"));
}

void tst_VirtualConsole::withoutAConsoleOneLine_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("line");
    QTest::newRow("no device") << false << "no console to switch to graphics mode";
    QTest::newRow("not a console") << true << "is no virtual console";
}

// Nothing is written to the file and nothing asked of it but the question.
void tst_VirtualConsole::withoutAConsoleOneLine()
{
    QFETCH(bool, exists);
    QFETCH(QString, line);
    const QString device = dir_->filePath("plain");
    if (exists) {
        QFile f(device);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    {
        VirtualConsole console(device, QString());
        QVERIFY(!console.isSwitched());
    }
    qInstallMessageHandler(previous);
    QCOMPARE(g_messages.size(), 1);
    QVERIFY2(g_messages.first().contains(line), qPrintable(g_messages.first()));
    QVERIFY(g_messages.first().contains(device));
    QCOMPARE(journal(), QByteArray());
    QCOMPARE(fileBytes(device), QByteArray());
}

QTEST_GUILESS_MAIN(tst_VirtualConsole)
#include "tst_virtualconsole.moc"
