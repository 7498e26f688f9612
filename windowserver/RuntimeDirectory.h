#ifndef HEARTH_RUNTIMEDIRECTORY_H
#define HEARTH_RUNTIMEDIRECTORY_H

#include <QString>

// The folder that holds the window server's socket ($XDG_RUNTIME_DIR): it
// is made, mode 0700, when missing, and refused (one log line) when it is
// not this user's own or others may enter it, since anyone who can reach
// the socket could show pictures and read the keys typed into a client.
class RuntimeDirectory
{
public:
    // The folder $XDG_RUNTIME_DIR names, or, when it names none, one in the
    // temporary folder, which is then put into the environment so that the
    // children find the socket.
    static QString path();
    // Whether path is usable: made when missing, checked otherwise.
    static bool prepare(const QString& path);
};

#endif // HEARTH_RUNTIMEDIRECTORY_H
