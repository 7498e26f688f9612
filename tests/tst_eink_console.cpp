#include <QtTest>

#include "LauncherProcess.h"
#include "SimulatedDevice.h"

#include <csignal>

// The real launcher on the reader's own platform over the simulated panel,
// with the simulated virtual console preloaded beside it: a file at
// $HEARTH_SYSFS/dev/tty0, which the platform finds by itself. Once the page
// is up the console is in graphics mode with its keyboard off and its
// cursor hidden; it is back in text mode with its keyboard however the
// launcher ends, but for SIGKILL, which nothing can follow.
class tst_EinkConsole : public QObject
{
    Q_OBJECT
private slots:
    void restoredAtTheEnd_data();
    void restoredAtTheEnd();
    void withoutAConsoleOneLine();
};

namespace {

const QByteArray kSwitched("keyboard off\nmode graphics\n");
const QByteArray kRestored("mode text\nkeyboard unicode\n");
const QByteArray kCursorOff("\033[?25l");
const QByteArray kCursorOn("\033[?25h");

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Rig {
    SimulatedDevice device;
    QScopedPointer<LauncherProcess> launcher;

    QString console() const { return device.sysfsPath() + "/dev/tty0"; }
    QString journalPath() const { return device.path() + "/console.journal"; }
    QByteArray journal() const { return fileBytes(journalPath()); }

    bool start(bool withConsole)
    {
        if (!device.isValid())
            return false;
        device.writeConfig("[General]\nsleep_timeout=0\n");
        device.writeApplications("Reader=reader.sh\n");
        QImage black(600, 800, QImage::Format_RGB32);
        black.fill(Qt::black);
        if (!device.addFramebuffer(black, 32, 2400))
            return false;
        QFile file(console());
        if (withConsole && !file.open(QIODevice::WriteOnly))
            return false;
        QProcessEnvironment console;
        console.insert("LD_PRELOAD", LauncherProcess::simulatedPanelLibrary() + ":" SIMULATED_CONSOLE_LIBRARY);
        console.insert("SIMCONSOLE_DEVICE", this->console());
        console.insert("SIMCONSOLE_JOURNAL", journalPath());
        launcher.reset(new LauncherProcess(device));
        launcher->useEinkScreen(console);
        return launcher->start() && launcher->waitForLog("Added: Reader");
    }

    QByteArray log() const { return launcher ? launcher->logTail(20) + launcher->standardError().right(600) : QByteArray(); }
};

} // namespace

void tst_EinkConsole::restoredAtTheEnd_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("\"exit\"") << 0;
    // The launcher's own orderly exit.
    QTest::newRow("SIGTERM") << int(SIGTERM);
    // Signals the launcher leaves to their default: the platform's handler.
    QTest::newRow("SIGQUIT") << int(SIGQUIT);
    QTest::newRow("SIGABRT") << int(SIGABRT);
}

void tst_EinkConsole::restoredAtTheEnd()
{
    QFETCH(int, signal);
    Rig rig;
    QVERIFY2(rig.start(true), rig.log().constData());
    QTRY_COMPARE_WITH_TIMEOUT(rig.journal(), kSwitched, 5000);
    QVERIFY(fileBytes(rig.console()).contains(kCursorOff));
    QVERIFY(!fileBytes(rig.console()).contains(kCursorOn));

    if (signal == 0)
        QVERIFY(rig.launcher->sendCommand("exit\n"));
    else
        QCOMPARE(::kill(pid_t(rig.launcher->pid()), signal), 0);
    QVERIFY2(rig.launcher->waitForExit(15000), rig.log().constData());
    QCOMPARE(rig.launcher->exitStatus(), signal == 0 || signal == SIGTERM ? QProcess::NormalExit : QProcess::CrashExit);
    QCOMPARE(rig.journal(), kSwitched + kRestored);
    const QByteArray written = fileBytes(rig.console());
    QVERIFY(written.indexOf(kCursorOn) > written.indexOf(kCursorOff));
}

// A device without a console (a service started without one): one line on
// standard error, as the platform's other lines, and nothing else.
void tst_EinkConsole::withoutAConsoleOneLine()
{
    Rig rig;
    QVERIFY2(rig.start(false), rig.log().constData());
    QVERIFY(rig.launcher->sendCommand("exit\n"));
    QVERIFY2(rig.launcher->waitForExit(15000), rig.log().constData());
    const QByteArray errors = rig.launcher->standardError();
    QCOMPARE(errors.count("eink: no console to switch to graphics mode"), 1);
    int lines = 0;
    for (const QByteArray& line : errors.split('\n'))
        lines += line.startsWith("eink:") ? 1 : 0;
    QVERIFY2(lines == 1, errors.constData());
    QCOMPARE(rig.journal(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_EinkConsole)
#include "tst_eink_console.moc"
