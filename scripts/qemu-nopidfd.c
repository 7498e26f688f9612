/*
 * Preloaded into armhf test programs that run under qemu-arm (through the
 * emulator's own /etc/ld.so.preload, see scripts/armhf-tests.sh).
 *
 * Qt starts child processes with clone(CLONE_PIDFD) when the kernel knows
 * pidfds, which it asks with waitid(P_PIDFD, ...). qemu-arm 7.2 passes that
 * question on to the host kernel, which says yes, but then refuses
 * CLONE_PIDFD itself, and QProcess is left with a child that never started
 * and a process id of 0. Answering the question with "not supported", as an
 * older kernel would, makes Qt use its plain fork() path, which the emulator
 * runs fine.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/syscall.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

long syscall(long number, ...)
{
    static long (*next)(long, ...);
    va_list ap;
    long a[6];
    int i;

    va_start(ap, number);
    for (i = 0; i < 6; ++i)
        a[i] = va_arg(ap, long);
    va_end(ap);

    if (number == SYS_waitid && a[0] == P_PIDFD) {
        errno = EINVAL;
        return -1;
    }
    if (!next)
        next = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
