#ifndef FILEACCESSRULES_H
#define FILEACCESSRULES_H

#include <QFile>
#include <QString>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Tests of unreadable and read-only files mean nothing to a process that
// reads and writes past the mode bits. Run as root (as CI does), this drops
// the two capabilities that let it, for this process and every process it
// starts, so the mode bits apply as they do to the launcher on a device.
// Does nothing for other users. Returns false if the rules could not be set.
inline bool obeyFileModeBits()
{
    if (geteuid() != 0)
        return true;
    const int caps[] = { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH };
    for (int cap : caps) {
        // Out of the bounding set: a program started later cannot get it back.
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
            return false;
    }
    __user_cap_header_struct header = { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : caps) {
        const unsigned bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

// Permission bits of a path (links not followed), -1 when it does not exist.
inline int modeOf(const QString& path, bool* isFifo = nullptr)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    if (isFifo)
        *isFifo = S_ISFIFO(st.st_mode);
    return int(st.st_mode & 07777);
}

#endif // FILEACCESSRULES_H
