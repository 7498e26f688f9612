#include "ClientGate.h"

#include <QByteArray>
#include <QFile>

#include <unistd.h>
#include <wayland-server-core.h>

#include "Log.h"

ClientGate::ClientGate(wl_display* display) : listener_(new wl_listener)
{
    listener_->notify = &ClientGate::clientCreated;
    wl_display_add_client_created_listener(display, listener_);
}

ClientGate::~ClientGate()
{
    wl_list_remove(&listener_->link);
    delete listener_;
}

void ClientGate::clientCreated(wl_listener*, void* data)
{
    admit(static_cast<wl_client*>(data));
}

void ClientGate::admit(wl_client* client)
{
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    wl_client_get_credentials(client, &pid, &uid, &gid);
    if (isInTree(pid))
        return;
    g_pLog->write(2, Log::Info, "Wayland client refused: process %d is not started by the launcher", int(pid));
    // Nothing of the client has been read yet: the display only checks that
    // the client was made and forgets it.
    wl_client_destroy(client);
}

// The parent's id from /proc/<pid>/stat, after the name in parentheses
// (which may hold blanks and parentheses itself); 0 when unreadable.
static pid_t parentOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.read(4096);
    const int end = line.lastIndexOf(')');
    if (end < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    return fields.size() > 1 ? pid_t(fields.at(1).toInt()) : 0;
}

bool ClientGate::isInTree(pid_t pid)
{
    const pid_t self = getpid();
    // A walk up ends at init (1) or the swapper (0); the bound only guards
    // against a /proc that lies.
    for (int depth = 0; pid > 1 && depth < 4096; ++depth) {
        if (pid == self)
            return true;
        pid = parentOf(pid);
    }
    return false;
}
