#ifndef HEARTH_CLIENTSERVER_H
#define HEARTH_CLIENTSERVER_H

#include <QProcessEnvironment>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

class QObject;
class QPainter;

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

    // The clients' picture as the window shows it, painted with painter in
    // screen coordinates: for a window above it that shows it as its
    // background where the platform does not blend.
    virtual void paintPicture(QPainter* painter, const QRegion& screenRegion) = 0;
    // Called after each repaint of the window with the region repainted
    // (screen coordinates), while context lives.
    virtual void onRepainted(QObject* context, std::function<void(const QRegion&)> repainted) = 0;

    // The server whose window this is, else null (for the window-server
    // layer, which meets the window among the others).
    static ClientServer* of(const QWidget* window)
    {
        return window ? static_cast<ClientServer*>(window->property(kWindowProperty).value<void*>()) : nullptr;
    }

protected:
    static constexpr const char* kWindowProperty = "hearthClientServer";
};

// The module's one entry, taking no arguments and returning a new server.
#define HEARTH_CLIENT_SERVER_ENTRY "hearth_client_server_create"
using ClientServerEntry = ClientServer* (*)();
// Its file name, in the folder of libhearth.
#define HEARTH_CLIENT_SERVER_MODULE "libclientserver.so"

#endif // HEARTH_CLIENTSERVER_H
