#include <QtTest>

#include <QSocketNotifier>

#include <cerrno>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "SignalPipe.h"
#include "StderrCapture.h"

// The self-pipe the signal handlers write to: what a handler writes reaches
// the event loop in order, a handler never blocks or changes errno, and a
// pipe that cannot be made is logged and leaves nothing to watch.
class tst_SignalPipe : public QObject
{
    Q_OBJECT
private slots:
    void handlerWakesTheLoop();
    void fullPipeNeitherBlocksNorTouchesErrno();
    void pipeThatCannotBeMade();
};

namespace {

SignalPipe userSignals;

void onUserSignal(int sig, siginfo_t*, void*)
{
    userSignals.wake(static_cast<unsigned char>(sig));
}

// Lowers the limit of open files to what is open now for as long as it
// lives, so that no new descriptor can be made.
class NoMoreFiles
{
public:
    NoMoreFiles()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int next = ::dup(0);
        ::close(next);
        rlimit low = saved_;
        low.rlim_cur = rlim_t(next);
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    ~NoMoreFiles() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_;
};

} // namespace

void tst_SignalPipe::handlerWakesTheLoop()
{
    QVERIFY(userSignals.open("user signals"));
    // A second open keeps the pipe the handler already writes to.
    QVERIFY(userSignals.open("user signals"));
    sigset_t blocked;
    sigemptyset(&blocked);
    SignalPipe::handle(SIGUSR1, onUserSignal, SA_RESTART, blocked);
    SignalPipe::handle(SIGUSR2, onUserSignal, SA_RESTART, blocked);

    QSocketNotifier* notifier = userSignals.watch(this);
    QVERIFY(notifier);
    QSignalSpy woken(notifier, &QSocketNotifier::activated);
    ::raise(SIGUSR2);
    ::raise(SIGUSR1);
    QVERIFY(woken.wait(5000));
    QCOMPARE(userSignals.take(), QByteArray(1, char(SIGUSR2)) + char(SIGUSR1));
    // Taken once: the loop is not woken again for the same signals.
    QCOMPARE(userSignals.take(), QByteArray());
    delete notifier;

    // The action replaced is handed back, for a handler that passes the
    // signal on: here the one installed above.
    struct sigaction replaced;
    SignalPipe::handle(SIGUSR1, onUserSignal, 0, blocked, &replaced);
    QVERIFY(replaced.sa_flags & SA_SIGINFO);
    QVERIFY(replaced.sa_sigaction == &onUserSignal);
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR1, &ignore, nullptr);
    ::sigaction(SIGUSR2, &ignore, nullptr);
}

void tst_SignalPipe::fullPipeNeitherBlocksNorTouchesErrno()
{
    static SignalPipe pipe;
    QVERIFY(pipe.open("a flood"));
    // Far more than any pipe holds: a handler that waited for the reader
    // would hang the process here.
    const int writes = 1024 * 1024;
    for (int i = 0; i < writes; ++i) {
        errno = EDOM;
        pipe.wake('x');
        QCOMPARE(errno, EDOM);
    }
    const QByteArray taken = pipe.take();
    QVERIFY(!taken.isEmpty());
    QVERIFY(taken.size() < writes);
    QCOMPARE(taken.count('x'), taken.size());
    // Room again once taken.
    pipe.wake('y');
    QCOMPARE(pipe.take(), QByteArray("y"));
}

void tst_SignalPipe::pipeThatCannotBeMade()
{
    static SignalPipe pipe;
    StderrCapture log;
    {
        NoMoreFiles limit;
        QVERIFY(!pipe.open("nothing"));
    }
    QVERIFY(!pipe.isOpen());
    QCOMPARE(pipe.watch(this), nullptr);
    QCOMPARE(pipe.take(), QByteArray());
    // Nowhere to write: a signal that comes anyway is dropped.
    pipe.wake('z');
    QCOMPARE(log.count("Cannot watch for nothing: " + QByteArray(strerror(EMFILE))), 1);
    // Made once there is room.
    QVERIFY(pipe.open("nothing"));
    QVERIFY(pipe.isOpen());
}

QTEST_GUILESS_MAIN(tst_SignalPipe)
#include "tst_signalpipe.moc"
