#ifndef HEARTH_CLIENTSERVER_H
#define HEARTH_CLIENTSERVER_H

#include <QProcessEnvironment>
#include <QRect>
#include <QString>

#include <functional>

class QWidget;

// The window server for other programs as the launcher sees it: the
// compositor with its socket, and the window that composes its clients.
// It lives in a module of its own (kClientServerModule, beside libhearth),
// loaded when the first application starts: Qt's compositor library and
// the libraries it needs (Qt Quick, QML, Network: several MiB mapped) are
// then no cost to a launcher that has not started one.
class ClientServer
{
public:
    virtual ~ClientServer() = default;

    // Opens the socket named socketName for a screen of that geometry;
    // false, with a log line, when it cannot.
    virtual bool start(const QString& socketName, const QRect& screen) = 0;
    virtual bool isRunning() const = 0;
    virtual QProcessEnvironment clientEnvironment(const QProcessEnvironment& base) const = 0;
    virtual void setScreen(const QRect& screen) = 0;
    // The window the clients are composed in.
    virtual QWidget* window() = 0;
    // Called on the GUI thread: a client's toplevel has its first picture;
    // the last toplevel is gone.
    virtual void onToplevelShown(std::function<void()> shown) = 0;
    virtual void onToplevelsGone(std::function<void()> gone) = 0;
};

// The module's one entry, taking no arguments and returning a new server.
#define HEARTH_CLIENT_SERVER_ENTRY "hearth_client_server_create"
using ClientServerEntry = ClientServer* (*)();
// Its file name, in the folder of libhearth.
#define HEARTH_CLIENT_SERVER_MODULE "libclientserver.so"

#endif // HEARTH_CLIENTSERVER_H
