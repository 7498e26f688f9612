/*
 * Loads the window server's module at the first start, keeps the server it returns, and passes
 * calls and events between it and the launcher. server_ is filled only once the server has
 * started, so a null server_ tells the other methods that there is nothing to show, and they do
 * nothing or give a neutral answer. The server's callbacks leave here as signals, and a change of
 * the screen's geometry goes the other way, to the server.
 */
#include "ClientDisplay.h"

#include "ClientServer.h"
#include "Log.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLibrary>
#include <QScreen>
#include <QWidget>

#include <dlfcn.h>

namespace {

// The module lies beside this library (the build's lib/, the installed
// application directory, the bundle's folder), wherever that was loaded from.
QString moduleBesideThisLibrary()
{
    Dl_info info;
    // Looked up by the address of this very function, so the answer is the library holding this
    // code, not the program that loaded it.
    if (!dladdr(reinterpret_cast<void*>(&moduleBesideThisLibrary), &info) || !info.dli_fname)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath() + QLatin1Char('/')
           + QLatin1String(HEARTH_CLIENT_SERVER_MODULE);
}

// Null, with a line saying why, when the module cannot be had.
ClientServer* loadServer()
{
    QLibrary module(moduleBesideThisLibrary());
    // Its code stays with the process: its objects live until exit.
    module.setLoadHints(QLibrary::PreventUnloadHint);
    // resolve() loads the module first if need be, so null here means either a file that did not
    // load or a missing entry.
    auto entry = reinterpret_cast<ClientServerEntry>(module.resolve(HEARTH_CLIENT_SERVER_ENTRY));
    if (!entry) {
        g_pLog->write(2, Log::Info, "Wayland window server not loaded: %s", qUtf8Printable(module.errorString()));
        return nullptr;
    }
    return entry();
}

} // namespace

ClientDisplay::ClientDisplay(QObject* parent) : QObject(parent) {}

ClientDisplay::~ClientDisplay() = default;

bool ClientDisplay::start(const QString& socketName)
{
#ifdef HEARTH_CLIENT_COMPOSITOR
    if (tried_)
        return isRunning();
    // Set before anything can fail: a failed first start is not tried again, even with another
    // socket name.
    tried_ = true;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    std::unique_ptr<ClientServer> server(loadServer());
    // A server that does not start is destroyed on return, and server_ stays null.
    if (!server || !server->start(socketName, screen->geometry()))
        return false;
    server_ = std::move(server);
    server_->onToplevelShown([this] { emit clientShown(); });
    server_->onToplevelsGone([this] { emit clientsGone(); });
    connect(screen, &QScreen::geometryChanged, this, &ClientDisplay::followScreen);
    return true;
#else
    Q_UNUSED(socketName)
    return false;
#endif
}

bool ClientDisplay::isRunning() const
{
    return server_ && server_->isRunning();
}

QWidget* ClientDisplay::screen() const
{
    return server_ ? server_->window() : nullptr;
}

QProcessEnvironment ClientDisplay::clientEnvironment(const QProcessEnvironment& base) const
{
    return isRunning() ? server_->clientEnvironment(base) : base;
}

void ClientDisplay::followScreen()
{
    // Connected only after server_ is set, hence no check for null.
    server_->setScreen(QGuiApplication::primaryScreen()->geometry());
}

void ClientDisplay::showClients()
{
    if (!server_)
        return;
    QWidget* screen = server_->window();
    screen->showFullScreen();
    screen->raise();
    screen->activateWindow();
    screen->setFocus();
}

void ClientDisplay::hideClients()
{
    if (server_)
        server_->window()->hide();
}

bool ClientDisplay::clientsShown() const
{
    return server_ && server_->window()->isVisible();
}

#include "moc_ClientDisplay.cpp"
