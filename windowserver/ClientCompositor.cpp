#include "ClientCompositor.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QWaylandClient>
#include <QWaylandCompositor>
#include <QWaylandKeyboard>
#include <QWaylandOutput>
#include <QWaylandOutputMode>
#include <QWaylandSeat>
#include <QWaylandSurface>
#include <QWaylandWlShell>
#include <QWaylandXdgShell>
#include <QWindow>
#include <qpa/qwindowsysteminterface_p.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server-core.h>

#include "ClientGate.h"
#include "ClientKeyboard.h"
#include "Log.h"
#include "RuntimeDirectory.h"

// Refresh rate the output announces, in mHz; clients are paced by frame
// callbacks, not by this.
static const int OutputRefresh = 60000;

ClientCompositor::ClientCompositor(QObject* parent) : QObject(parent) {}

ClientCompositor::~ClientCompositor()
{
    closing_ = true;
    // The keyboard sends through the compositor; views are taken off the
    // output before it goes with the compositor.
    keyboard_.reset();
    const QList<ClientView*> views = views_;
    views_.clear();
    toplevels_.clear();
    popups_.clear();
    qDeleteAll(views);
    if (!compositor_)
        return;
    // The clients go while the shells that made their surfaces are there;
    // the shells, which Qt gives no parent, before the compositor.
    const QList<QWaylandClient*> clients = compositor_->clients();
    for (QWaylandClient* client : clients)
        client->close();
    delete xdgShell_;
    delete wlShell_;
    compositor_.reset();
    gate_.reset();
}

bool ClientCompositor::socketFree(const QString& dir, const QString& name)
{
    const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + name);
    if (name.isEmpty() || name.contains(QLatin1Char('/'))
        || size_t(path.size()) >= sizeof(sockaddr_un::sun_path)) {
        g_pLog->write(2, Log::Info, "Wayland socket name refused: %s", path.constData());
        return false;
    }
    // The display takes this lock for as long as it serves the socket; Qt's
    // compositor ends the process when it cannot, so it is tried first.
    const QByteArray lock = path + ".lock";
    const int fd = open(lock.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        close(fd);
    if (!free)
        g_pLog->write(2, Log::Info, "Wayland socket in use: %s", path.constData());
    return free;
}

bool ClientCompositor::start(QWindow* window, const QString& socketName, const QSize& screenSize)
{
    if (compositor_ || !window)
        return false;
    runtimeDir_ = RuntimeDirectory::path();
    if (!RuntimeDirectory::prepare(runtimeDir_) || !socketFree(runtimeDir_, socketName))
        return false;
    socketName_ = socketName;
    screenSize_ = screenSize;

    QWindowSystemEventHandler* before = QWindowSystemInterfacePrivate::eventHandler;
    compositor_.reset(new QWaylandCompositor);
    // Qt's compositor takes every key the process's windows get and rewrites
    // it from its own keymap, by native scan code: the launcher's own keys
    // (a test's, an X server's) would lose their meaning. Keys reach clients
    // through sendKey() instead, after the launcher's filters.
    QWindowSystemEventHandler* installed = QWindowSystemInterfacePrivate::eventHandler;
    if (installed != before)
        QWindowSystemInterfacePrivate::removeWindowSystemEventhandler(installed);
    compositor_->setSocketName(QFile::encodeName(socketName));
    compositor_->setUseHardwareIntegrationExtension(false);
    gate_.reset(new ClientGate(compositor_->display()));

    output_ = new QWaylandOutput(compositor_.get(), window);
    const QWaylandOutputMode mode(screenSize, OutputRefresh);
    output_->addMode(mode, true);
    createShells();
    // Qt's compositor loads a GPU buffer integration whenever it finds one
    // among the plugins, whatever the environment says: with no plugin
    // folder to look in while it starts, it finds none, and clients are
    // served shared memory only, without the GL libraries in the launcher.
    const QStringList pluginFolders = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths(QStringList());
    compositor_->create();
    QCoreApplication::setLibraryPaths(pluginFolders);
    // Started now, not by the event each posted itself when it was made:
    // such an event outlives a compositor that was destroyed meanwhile.
    for (QWaylandCompositorExtension* shell : { static_cast<QWaylandCompositorExtension*>(xdgShell_),
                                                static_cast<QWaylandCompositorExtension*>(wlShell_) }) {
        shell->initialize();
        QCoreApplication::removePostedEvents(shell, QEvent::Polish);
    }
    output_->setCurrentMode(mode);
    keyboard_.reset(new ClientKeyboard(compositor_.get()));
    return true;
}

// A toolkit's list of back ends with Wayland first: what was chosen before,
// or fallback when nothing was, comes after it.
static QString waylandFirst(const QString& chosen, const QString& fallback, QChar separator)
{
    const QString rest = chosen.isEmpty() ? fallback : chosen;
    if (rest.isEmpty() || rest.startsWith(QLatin1String("wayland")))
        return rest.isEmpty() ? QStringLiteral("wayland") : rest;
    return QStringLiteral("wayland") + separator + rest;
}

QProcessEnvironment ClientCompositor::clientEnvironment(const QProcessEnvironment& base) const
{
    QProcessEnvironment env = base;
    if (!compositor_)
        return env;
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socketName_);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_);
    // Qt 5.15 tries each platform of a list separated by ';' in turn and
    // takes the first that starts, so a Qt program without the Wayland
    // plugin, or started while no server listens, still gets its own.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               waylandFirst(base.value(QStringLiteral("QT_QPA_PLATFORM")), QGuiApplication::platformName(),
                            QLatin1Char(';')));
    // Shared memory only: the GPU buffer integration would load the whole
    // GL stack into every client, and a full-screen window has no frame.
    env.insert(QStringLiteral("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"), QStringLiteral("none"));
    env.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1"));
    // GTK 3 takes a list separated by ',', "*" for any other.
    env.insert(QStringLiteral("GDK_BACKEND"),
               waylandFirst(base.value(QStringLiteral("GDK_BACKEND")), QStringLiteral("*"), QLatin1Char(',')));
    // SDL 2 left to itself tries its drivers in turn, Wayland among them,
    // and takes the first that starts; a driver named in SDL_VIDEODRIVER is
    // the owner's choice and stays.
    return env;
}

void ClientCompositor::createShells()
{
    xdgShell_ = new QWaylandXdgShell(compositor_.get());
    connect(xdgShell_, &QWaylandXdgShell::toplevelCreated, this, &ClientCompositor::onToplevelCreated);
    connect(xdgShell_, &QWaylandXdgShell::popupCreated, this, &ClientCompositor::onPopupCreated);
    wlShell_ = new QWaylandWlShell(compositor_.get());
    connect(wlShell_, &QWaylandWlShell::wlShellSurfaceCreated, this,
            &ClientCompositor::onWlShellSurfaceCreated);
}

void ClientCompositor::setScreenSize(const QSize& size)
{
    if (size == screenSize_ || !compositor_)
        return;
    screenSize_ = size;
    const QWaylandOutputMode mode(size, OutputRefresh);
    output_->addMode(mode);
    output_->setCurrentMode(mode);
    for (ClientView* view : qAsConst(toplevels_))
        view->askFullScreen(size);
}

ClientView* ClientCompositor::addView(QWaylandSurface* surface, ClientView::Kind kind, ClientView* parent)
{
    ClientView* view = new ClientView(surface, output_, kind, parent);
    views_.append(view);
    if (parent)
        parent->addChild(view);
    connect(view, &QWaylandView::surfaceDestroyed, this, [this, view] { removeView(view); });
    connect(surface, &QWaylandSurface::damaged, this,
            [this, view](const QRegion& damage) { surfaceCommitted(view, damage); });
    watchSubsurfaces(view);
    return view;
}

void ClientCompositor::watchSubsurfaces(ClientView* view)
{
    QWaylandSurface* surface = view->surface();
    connect(surface, &QWaylandSurface::childAdded, this, [this, view](QWaylandSurface* child) {
        if (viewOf(child))
            return;
        ClientView* childView = addView(child, ClientView::Subsurface, view);
        connect(child, &QWaylandSurface::subsurfacePositionChanged, childView,
                [childView](const QPoint& position) { childView->setOffset(position); });
    });
}

void ClientCompositor::onToplevelCreated(QWaylandXdgToplevel* toplevel, QWaylandXdgSurface* xdgSurface)
{
    ClientView* view = addView(xdgSurface->surface(), ClientView::Toplevel, nullptr);
    view->setToplevel(toplevel);
    toplevels_.append(view);
    view->askFullScreen(screenSize_);
    focusTopmost();
}

void ClientCompositor::onPopupCreated(QWaylandXdgPopup* popup, QWaylandXdgSurface* xdgSurface)
{
    QWaylandXdgSurface* parentSurface = popup->parentXdgSurface();
    ClientView* parent = parentSurface ? viewOf(parentSurface->surface()) : nullptr;
    ClientView* view = addView(xdgSurface->surface(), ClientView::Popup, parent);
    // The popup's place is given against its parent's window geometry, and
    // its own surface may have a margin around its window geometry.
    auto place = [view, popup, xdgSurface, parentSurface] {
        const QPoint parentMargin = parentSurface ? parentSurface->windowGeometry().topLeft() : QPoint();
        view->setOffset(parentMargin + popup->configuredGeometry().topLeft()
                        - xdgSurface->windowGeometry().topLeft());
    };
    place();
    connect(popup, &QWaylandXdgPopup::configuredGeometryChanged, view, place);
    connect(xdgSurface, &QWaylandXdgSurface::windowGeometryChanged, view, place);
    view->setXdgPopup(popup);
    popups_.append(view);
    focusTopmost();
}

void ClientCompositor::onWlShellSurfaceCreated(QWaylandWlShellSurface* shellSurface)
{
    ClientView* view = addView(shellSurface->surface(), ClientView::Toplevel, nullptr);
    view->setWlShellSurface(shellSurface);
    toplevels_.append(view);
    auto becomeChild = [this, view](QWaylandSurface* parentSurface, const QPoint& relative) {
        ClientView* parent = viewOf(parentSurface);
        if (!parent || parent == view)
            return;
        toplevels_.removeAll(view);
        view->setKind(ClientView::Popup);
        view->setParentView(parent);
        view->setOffset(relative);
        parent->addChild(view);
        focusTopmost();
    };
    connect(shellSurface, &QWaylandWlShellSurface::setPopup, view,
            [becomeChild](QWaylandSeat*, QWaylandSurface* parent, const QPoint& relative) {
                becomeChild(parent, relative);
            });
    connect(shellSurface, &QWaylandWlShellSurface::setTransient, view,
            [becomeChild](QWaylandSurface* parent, const QPoint& relative, bool) {
                becomeChild(parent, relative);
            });
    view->askFullScreen(screenSize_);
    focusTopmost();
}

void ClientCompositor::surfaceCommitted(ClientView* view, const QRegion& damage)
{
    if (closing_)
        return;
    view->takeCommit();
    if (!view->isShowable() || damage.isEmpty()) {
        // Nothing to compose (drawn at the wrong size, or nothing drawn):
        // the client is not kept waiting for its next frame.
        view->advanceBuffer();
        view->surface()->frameStarted();
        view->surface()->sendFrameCallbacks();
        return;
    }
    if (view->kind() == ClientView::Toplevel && !view->announced()) {
        view->setAnnounced();
        // A client takes the keys of a window it has mapped.
        focusTopmost();
        emit toplevelShown();
    }
    emit damaged(damage.translated(view->position()));
}

void ClientCompositor::removeView(ClientView* view)
{
    if (closing_ || !views_.removeOne(view))
        return;
    popups_.removeOne(view);
    const QRect was = view->paintedGeometry();
    const bool wasToplevel = toplevels_.removeOne(view);
    if (ClientView* parent = view->parentView())
        parent->removeChild(view);
    for (ClientView* child : view->children())
        child->setParentView(nullptr);
    delete view;
    focusTopmost();
    if (!was.isEmpty())
        emit damaged(QRegion(was));
    if (wasToplevel && toplevels_.isEmpty())
        emit toplevelsGone();
}

ClientView* ClientCompositor::viewOf(QWaylandSurface* surface) const
{
    for (ClientView* view : views_) {
        if (view->surface() == surface)
            return view;
    }
    return nullptr;
}

void ClientCompositor::focusTopmost()
{
    QWaylandSurface* focus = nullptr;
    if (!popups_.isEmpty()) {
        focus = popups_.last()->surface();
    } else {
        for (auto it = toplevels_.crbegin(); it != toplevels_.crend() && !focus; ++it) {
            if ((*it)->announced())
                focus = (*it)->surface();
        }
    }
    QWaylandSeat* seat = compositor_->defaultSeat();
    if (seat->keyboardFocus() != focus)
        seat->setKeyboardFocus(focus);
}

bool ClientCompositor::hasShownSurface() const
{
    for (const ClientView* view : toplevels_) {
        if (view->isShowable())
            return true;
    }
    return false;
}

void ClientCompositor::appendWithChildren(ClientView* view, QList<ClientView*>* out) const
{
    out->append(view);
    for (ClientView* child : view->children())
        appendWithChildren(child, out);
}

QList<ClientView*> ClientCompositor::paintOrder() const
{
    QList<ClientView*> order;
    for (ClientView* view : toplevels_)
        appendWithChildren(view, &order);
    return order;
}

void ClientCompositor::paint(QPainter* painter)
{
    for (ClientView* view : paintOrder()) {
        view->advanceBuffer();
        if (view->isShowable())
            view->paint(painter);
    }
}

void ClientCompositor::frameStarted()
{
    if (output_)
        output_->frameStarted();
}

void ClientCompositor::frameDone()
{
    if (!output_)
        return;
    output_->sendFrameCallbacks();
    flush();
}

void ClientCompositor::flush()
{
    // Qt's compositor sends what is queued for the clients when the event
    // loop is about to sleep, or when a client writes; an event sent from a
    // loop that does not sleep (a burst of keys) would wait for either.
    if (compositor_)
        wl_display_flush_clients(compositor_->display());
}

ClientView* ClientCompositor::viewAt(const QPoint& screenPos) const
{
    const QList<ClientView*> order = paintOrder();
    for (auto it = order.crbegin(); it != order.crend(); ++it) {
        ClientView* view = *it;
        if (view->isShowable() && view->geometry().contains(screenPos)
            && view->surface()->inputRegionContains(screenPos - view->position()))
            return view;
    }
    return nullptr;
}

void ClientCompositor::sendKey(int evdevCode, bool isPress)
{
    if (!keyboard_)
        return;
    keyboard_->sendKey(evdevCode, isPress);
    flush();
}

int ClientCompositor::scanCodeOf(int qtKey) const
{
    if (!compositor_)
        return 0;
    // The keymap's codes are XKB key codes, 8 above evdev's.
    const uint code = compositor_->defaultSeat()->keyboard()->keyToScanCode(qtKey);
    return code > 8 ? int(code) - 8 : 0;
}

void ClientCompositor::dismissPopupsOutside(const QPoint& screenPos)
{
    // A tap outside an open menu closes it, as a client expects of a popup
    // that holds the pointer.
    const QList<ClientView*> popups = popups_;
    for (ClientView* popup : popups) {
        if (!popup->geometry().contains(screenPos))
            popup->closePopup();
    }
}

void ClientCompositor::pointerPress(const QPoint& screenPos)
{
    if (!compositor_)
        return;
    dismissPopupsOutside(screenPos);
    pointerView_ = viewAt(screenPos);
    if (!pointerView_)
        return;
    QWaylandSeat* seat = compositor_->defaultSeat();
    seat->sendMouseMoveEvent(pointerView_, screenPos - pointerView_->position(), screenPos);
    seat->sendMousePressEvent(Qt::LeftButton);
    flush();
}

void ClientCompositor::pointerMove(const QPoint& screenPos)
{
    if (!compositor_)
        return;
    ClientView* view = pointerView_ ? pointerView_.data() : viewAt(screenPos);
    if (!view)
        return;
    compositor_->defaultSeat()->sendMouseMoveEvent(view, screenPos - view->position(), screenPos);
    flush();
}

void ClientCompositor::pointerRelease(const QPoint& screenPos)
{
    if (!compositor_ || !pointerView_)
        return;
    QWaylandSeat* seat = compositor_->defaultSeat();
    seat->sendMouseMoveEvent(pointerView_, screenPos - pointerView_->position(), screenPos);
    seat->sendMouseReleaseEvent(Qt::LeftButton);
    pointerView_ = nullptr;
    flush();
}

#include "moc_ClientCompositor.cpp"
