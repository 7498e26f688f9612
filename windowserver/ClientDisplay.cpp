#include "ClientDisplay.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "ClientCompositor.h"
#include "ClientScreen.h"
#include "Log.h"

ClientDisplay::ClientDisplay(QObject* parent) : QObject(parent) {}

// The window goes first: its views belong to the compositor, which takes
// them off its output as it goes.
ClientDisplay::~ClientDisplay()
{
    screen_.reset();
    compositor_.reset();
}

bool ClientDisplay::start(const QString& socketName)
{
    if (tried_)
        return isRunning();
    tried_ = true;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    compositor_.reset(new ClientCompositor);
    screen_.reset(new ClientScreen(compositor_.get()));
    screen_->setGeometry(screen->geometry());
    // The output is the window's platform window, made now, shown later.
    screen_->winId();
    if (!compositor_->start(screen_->windowHandle(), socketName, screen->geometry().size())) {
        screen_.reset();
        compositor_.reset();
        return false;
    }
    g_pLog->write(2, Log::Info, "Wayland socket: %s/%s", qPrintable(compositor_->runtimeDirectory()),
                  qPrintable(compositor_->socketName()));
    connect(compositor_.get(), &ClientCompositor::toplevelShown, this, &ClientDisplay::clientShown);
    connect(compositor_.get(), &ClientCompositor::toplevelsGone, this, &ClientDisplay::clientsGone);
    connect(screen, &QScreen::geometryChanged, this, [this, screen] { followScreen(screen); });
    return true;
}

bool ClientDisplay::isRunning() const
{
    return compositor_ && compositor_->isRunning();
}

QProcessEnvironment ClientDisplay::clientEnvironment(const QProcessEnvironment& base) const
{
    return isRunning() ? compositor_->clientEnvironment(base) : base;
}

void ClientDisplay::followScreen(QScreen* screen)
{
    screen_->setGeometry(screen->geometry());
    compositor_->setScreenSize(screen->geometry().size());
}

void ClientDisplay::showClients()
{
    if (!screen_)
        return;
    screen_->showFullScreen();
    screen_->raise();
    screen_->activateWindow();
    screen_->setFocus();
}

void ClientDisplay::hideClients()
{
    if (screen_)
        screen_->hide();
}

bool ClientDisplay::clientsShown() const
{
    return screen_ && screen_->isVisible();
}

#include "moc_ClientDisplay.cpp"
