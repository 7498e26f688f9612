#ifndef SIGNALPIPE_H
#define SIGNALPIPE_H

#include <QByteArray>

#include <signal.h>

class QObject;
class QSocketNotifier;

// The way from a signal handler to the event loop: the handler writes a
// byte into a pipe (async-signal-safe, unlike anything Qt offers) and the
// thread that watches the pipe's read end takes it from there. An object of
// static storage, constant-initialised and never torn down, so that a
// handler can reach it at any moment of the process's life; one for each
// set of signals handled together.
class SignalPipe
{
public:
    // A handler as sigaction() takes it with SA_SIGINFO.
    using Handler = void (*)(int sig, siginfo_t* info, void* context);

    constexpr SignalPipe() = default;
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // Makes the pipe; a second call keeps the first one's. When it cannot
    // be made, logs "Cannot watch for <what>" with the reason and returns
    // false: the signals are then not handled at all.
    bool open(const char* what);
    bool isOpen() const { return fds_[0] >= 0; }

    // From the handler: writes byte for the watcher, errno left as it was.
    // A full pipe already holds a wake-up, so the byte may be dropped then.
    void wake(unsigned char byte) const;

    // A notifier on the read end, owned by parent; null while not open.
    QSocketNotifier* watch(QObject* parent) const;
    // Empties the pipe: the bytes written since the last call, in order.
    QByteArray take() const;

    // Installs handler for sig with these sigaction() flags (SA_SIGINFO is
    // added), the signals in blocked held back while it runs. The handler
    // it replaces goes to previous when given.
    static void handle(int sig, Handler handler, int flags, const sigset_t& blocked,
                       struct sigaction* previous = nullptr);

private:
    int fds_[2] = { -1, -1 };
};

#endif // SIGNALPIPE_H
