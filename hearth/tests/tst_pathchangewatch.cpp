#include <QtTest>

#include <QTemporaryDir>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PathChangeWatch.h"
#include "PathChangeNotifier.h"

namespace {

// One step: a shell command run in the test's folder, and whether the watch
// must report it as a change of the path.
struct Step {
    QByteArray command;
    bool concerns;
};

bool run(const QString& dir, const QByteArray& command)
{
    QProcess sh;
    sh.setWorkingDirectory(dir);
    sh.start("/bin/sh", { "-ec", QString::fromLocal8Bit(command) });
    return sh.waitForFinished(10000) && sh.exitStatus() == QProcess::NormalExit && sh.exitCode() == 0;
}

// Waits for the watch's descriptor (up to timeoutMs) and takes what it says.
bool changed(PathChangeWatch& watch, int timeoutMs)
{
    struct pollfd fds = { watch.fd(), POLLIN, 0 };
    if (::poll(&fds, 1, timeoutMs) <= 0)
        return false;
    return watch.takeChanges();
}

// Whether the descriptor stays quiet: nothing at all is queued.
bool quiet(const PathChangeWatch& watch, int ms)
{
    struct pollfd fds = { watch.fd(), POLLIN, 0 };
    return ::poll(&fds, 1, ms) == 0;
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class tst_PathChangeWatch : public QObject
{
    Q_OBJECT
private slots:
    void followsThePath_data();
    void followsThePath();
    // Last: it runs the application's loop to its end.
    void stopsWhenTheApplicationQuits();
};

void tst_PathChangeWatch::followsThePath_data()
{
    QTest::addColumn<QByteArray>("setup");   // run before the watch is made
    QTest::addColumn<QString>("path");       // relative to the test's folder
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<int>("scope");   // a PathChangeWatch::Scope

    QTest::newRow("pipe made, removed, made again")
        << QByteArray("mkdir run") << "run/p"
        << QList<Step>{ { "mkfifo run/p", true }, { "touch run/other", false }, { "rm run/p", true },
                        { "mkfifo run/p", true }, { "chmod 000 run/p", true } } << int(PathChangeWatch::Path);
    QTest::newRow("replaced by a file, a folder, a pipe")
        << QByteArray("mkdir run && mkfifo run/p") << "run/p"
        << QList<Step>{ { "rm run/p && echo x > run/p", true }, { "rm run/p && mkdir run/p", true },
                        { "rmdir run/p && mkfifo run/p.new && mv run/p.new run/p", true } } << int(PathChangeWatch::Path);
    QTest::newRow("its folder missing at start, made later")
        << QByteArray() << "run/p"
        << QList<Step>{ { "touch unrelated", false }, { "mkdir run", true }, { "mkfifo run/p", true } } << int(PathChangeWatch::Path);
    QTest::newRow("folders above it removed and made again")
        << QByteArray("mkdir -p a/b && mkfifo a/b/p") << "a/b/p"
        << QList<Step>{ { "rm -r a", true }, { "mkdir a", true }, { "mkdir a/b", true },
                        { "touch a/b/q", false }, { "mkfifo a/b/p", true } } << int(PathChangeWatch::Path);
    QTest::newRow("folder moved away and back")
        << QByteArray("mkdir run && mkfifo run/p") << "run/p"
        << QList<Step>{ { "mv run gone", true }, { "touch gone/p2", false }, { "mv gone run", true },
                        { "rm run/p", true } } << int(PathChangeWatch::Path);
    QTest::newRow("link whose target goes and comes back")
        << QByteArray("mkdir run targets && mkfifo targets/t && ln -s ../targets/t run/p") << "run/p"
        << QList<Step>{ { "rm targets/t", true }, { "touch targets/other", false }, { "mkfifo targets/t", true },
                        { "rm -r targets", true }, { "mkdir targets", true }, { "mkfifo targets/t", true } } << int(PathChangeWatch::Path);
    QTest::newRow("link pointed elsewhere")
        << QByteArray("mkdir run one two && mkfifo one/t two/t && ln -s ../one/t run/p") << "run/p"
        << QList<Step>{ { "ln -sfn ../two/t run/p", true }, { "rm one/t", false }, { "rm two/t", true } } << int(PathChangeWatch::Path);
    QTest::newRow("a folder's entries, the folder made later")
        << QByteArray() << "dev/input"
        << QList<Step>{ { "mkdir dev", true }, { "mkdir dev/input", true }, { "mkfifo dev/input/event3", true },
                        { "touch dev/other", false }, { "chmod 000 dev/input/event3", true },
                        { "rm dev/input/event3", true }, { "rm -r dev", true }, { "mkdir -p dev/input", true } }
        << int(PathChangeWatch::PathAndEntries);
    QTest::newRow("a file's contents")
        << QByteArray("echo 0 > rotate") << "rotate"
        << QList<Step>{ { "echo 1 > rotate", true }, { "touch other && echo x > other", false },
                        { "cat rotate > /dev/null", false }, { "rm rotate", true }, { "echo 2 > rotate", true },
                        { "echo 3 > rotate", true } } << int(PathChangeWatch::PathAndContents);
    QTest::newRow("a linked file's contents")
        << QByteArray("echo 0 > t && ln -s t light") << "light"
        << QList<Step>{ { "echo 1 > t", true }, { "echo 1 > other", false } } << int(PathChangeWatch::PathAndContents);
    QTest::newRow("contents are no change of the path")
        << QByteArray("echo 0 > rotate") << "rotate"
        << QList<Step>{ { "echo 1 > rotate", false }, { "rm rotate", true } } << int(PathChangeWatch::Path);
}

// Every change that concerns the path is reported, nothing else is, and
// following the path to new folders never wakes the watch by itself.
void tst_PathChangeWatch::followsThePath()
{
    QFETCH(QByteArray, setup);
    QFETCH(QString, path);
    QFETCH(QList<Step>, steps);
    QFETCH(int, scope);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!setup.isEmpty())
        QVERIFY(run(dir.path(), setup));
    PathChangeWatch watch(QFile::encodeName(dir.path() + "/" + path), PathChangeWatch::Scope(scope));
    QVERIFY(watch.fd() >= 0);
    QVERIFY(watch.isWatching());
    QVERIFY(quiet(watch, 50));

    for (const Step& step : steps) {
        QVERIFY2(run(dir.path(), step.command), step.command.constData());
        QVERIFY2(changed(watch, step.concerns ? 5000 : 200) == step.concerns, step.command.constData());
        // A step may report more than once (a folder's files, then the
        // folder); the watches armed again after it report nothing of their
        // own, or this would never end.
        int more = 0;
        while (changed(watch, 50))
            QVERIFY2(++more < 10, step.command.constData());
        QVERIFY2(quiet(watch, 100), step.command.constData());
    }
}

// A watch on the event loop lets go of its watches as soon as the
// application starts to quit, and reports nothing after that.
void tst_PathChangeWatch::stopsWhenTheApplicationQuits()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PathChangeNotifier watcher(QFile::encodeName(dir.path() + "/pipe"), PathChangeWatch::Path, nullptr);
    QSignalSpy changes(&watcher, &PathChangeNotifier::changed);
    QVERIFY(watcher.isWatching());
    QVERIFY(run(dir.path(), "mkfifo pipe"));
    QVERIFY(changes.wait(5000));

    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!watcher.isWatching());
    changes.clear();
    QVERIFY(run(dir.path(), "rm pipe && mkfifo pipe"));
    QTest::qWait(200);
    QCOMPARE(changes.count(), 0);
}

QTEST_GUILESS_MAIN(tst_PathChangeWatch)
#include "tst_pathchangewatch.moc"
