#include "ClientDisplay.h"

#include <QGuiApplication>
#include <QScreen>


#ifdef HEARTH_CLIENT_COMPOSITOR

#include "ClientCompositor.h"
#include "ClientScreen.h"

// The window is destroyed first: its views belong to the compositor, which
// takes them off its output as it goes.
struct ClientDisplay::Parts {
    ClientCompositor compositor;
    ClientScreen screen{ &compositor };
};

ClientDisplay::ClientDisplay(QObject* parent) : QObject(parent) {}

ClientDisplay::~ClientDisplay() = default;

bool ClientDisplay::start(const QString& socketName)
{
    if (tried_)
        return isRunning();
    tried_ = true;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    std::unique_ptr<Parts> parts(new Parts);
    parts->screen.setGeometry(screen->geometry());
    // The output is the window's platform window, made now, shown later.
    parts->screen.winId();
    if (!parts->compositor.start(parts->screen.windowHandle(), socketName, screen->geometry().size()))
        return false;
    parts_ = std::move(parts);
    connect(&parts_->compositor, &ClientCompositor::toplevelShown, this, &ClientDisplay::clientShown);
    connect(&parts_->compositor, &ClientCompositor::toplevelsGone, this, &ClientDisplay::clientsGone);
    connect(screen, &QScreen::geometryChanged, this, &ClientDisplay::followScreen);
    return true;
}

bool ClientDisplay::isRunning() const
{
    return parts_ && parts_->compositor.isRunning();
}

ClientScreen* ClientDisplay::screen() const
{
    return parts_ ? &parts_->screen : nullptr;
}

ClientCompositor* ClientDisplay::compositor() const
{
    return parts_ ? &parts_->compositor : nullptr;
}

QProcessEnvironment ClientDisplay::clientEnvironment(const QProcessEnvironment& base) const
{
    return isRunning() ? parts_->compositor.clientEnvironment(base) : base;
}

void ClientDisplay::followScreen()
{
    const QRect geometry = QGuiApplication::primaryScreen()->geometry();
    parts_->screen.setGeometry(geometry);
    parts_->compositor.setScreenSize(geometry.size());
}

void ClientDisplay::showClients()
{
    if (!parts_)
        return;
    ClientScreen& screen = parts_->screen;
    screen.showFullScreen();
    screen.raise();
    screen.activateWindow();
    screen.setFocus();
}

void ClientDisplay::hideClients()
{
    if (parts_)
        parts_->screen.hide();
}

bool ClientDisplay::clientsShown() const
{
    return parts_ && parts_->screen.isVisible();
}

#else // no compositor in this build

struct ClientDisplay::Parts {
};

ClientDisplay::ClientDisplay(QObject* parent) : QObject(parent) {}
ClientDisplay::~ClientDisplay() = default;

bool ClientDisplay::start(const QString&)
{
    return false;
}

bool ClientDisplay::isRunning() const { return false; }
ClientScreen* ClientDisplay::screen() const { return nullptr; }
ClientCompositor* ClientDisplay::compositor() const { return nullptr; }
QProcessEnvironment ClientDisplay::clientEnvironment(const QProcessEnvironment& base) const { return base; }
void ClientDisplay::followScreen() {}
void ClientDisplay::showClients() {}
void ClientDisplay::hideClients() {}
bool ClientDisplay::clientsShown() const { return false; }

#endif

#include "moc_ClientDisplay.cpp"
