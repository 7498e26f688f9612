/*
 * Carries bytes from signal handlers to a Qt event loop through a non-blocking pipe. After open(),
 * wake() makes the read end readable, the notifier from watch() fires, and its slot must call
 * take(), because the notifier keeps firing while bytes remain.
 */
#include "SignalPipe.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "Log.h"

bool SignalPipe::open(const char* what)
{
    if (isOpen())
        return true;
    // Non-blocking both ways: the handler must never wait for the reader,
    // nor the reader for a byte that is not there.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pLog->write(2, Log::Info, "Cannot watch for %s: %s", what, strerror(errno));
        // isOpen() tests the read end, so -1 keeps watch() and take() idle and lets a later open()
        // try again.
        fds_[0] = fds_[1] = -1;
        return false;
    }
    return true;
}

void SignalPipe::wake(unsigned char byte) const
{
    // The handler may interrupt code about to read errno, which a write to a full pipe would set
    // to EAGAIN.
    const int savedErrno = errno;
    [[maybe_unused]] const ssize_t written = ::write(fds_[1], &byte, 1);
    errno = savedErrno;
}

QSocketNotifier* SignalPipe::watch(QObject* parent) const
{
    if (!isOpen())
        return nullptr;
    return new QSocketNotifier(fds_[0], QSocketNotifier::Read, parent);
}

QByteArray SignalPipe::take() const
{
    QByteArray bytes;
    if (!isOpen())
        return bytes;
    char chunk[64];
    ssize_t n;
    // 100 waiting bytes come as 64, then 36; the next read returns -1 on the empty pipe and ends
    // the loop.
    while ((n = ::read(fds_[0], chunk, sizeof chunk)) > 0)
        bytes.append(chunk, int(n));
    return bytes;
}

void SignalPipe::handle(int sig, Handler handler, int flags, const sigset_t& blocked,
                        struct sigaction* previous)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = flags | SA_SIGINFO;
    action.sa_mask = blocked;
    ::sigaction(sig, &action, previous);
}
