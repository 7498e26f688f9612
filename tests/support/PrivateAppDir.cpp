/*
 * Reruns the test executable from a copy in a fresh temporary directory and passes on its exit
 * status. The original process makes the directory, copies itself there, forks, waits for the copy
 * and removes the directory. An environment variable set in the child tells the copy that it is
 * one, which ends the recursion.
 */
#include "PrivateAppDir.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static const char kMarker[] = "TESTSUPPORT_PRIVATE_APPDIR";

int runFromPrivateAppDir(int argc, char** argv)
{
    Q_UNUSED(argc);
    if (qEnvironmentVariableIsSet(kMarker))
        return -1;

    QByteArray base = qgetenv("TMPDIR");
    if (base.isEmpty())
        base = "/tmp";
    // mkdtemp() replaces the six X in this buffer, so top holds the real name afterwards.
    QByteArray top = base + "/appdir-XXXXXX";
    if (!::mkdtemp(top.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const QString appDir = QFile::decodeName(top) + "/app dir";
    const QString copy = appDir + "/" + QFile::decodeName(QByteArray(argv[0])).section('/', -1);
    if (!QDir().mkpath(appDir) || !QFile::copy("/proc/self/exe", copy)
        || !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        std::fprintf(stderr, "cannot copy the test executable to %s\n", QFile::encodeName(copy).constData());
        QDir(QFile::decodeName(top)).removeRecursively();
        return 1;
    }

    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Do not outlive a test runner that kills this process on a timeout.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl() took effect, and then no death signal would
        // come; a changed parent id shows that.
        if (::getppid() != parent)
            ::_exit(1);
        ::setenv(kMarker, "1", 1);
        ::execv(QFile::encodeName(copy).constData(), argv);
        std::perror("execv");
        ::_exit(127);
    }
    int status = 0;
    if (child < 0) {
        std::perror("fork");
        // This is the wait status of an exit with code 1, so the code below handles a failed fork
        // like a child that exited.
        status = 1 << 8;
    } else {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    QDir(QFile::decodeName(top)).removeRecursively();
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // As a shell reports it: a copy ended by signal 11 gives 139.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
