#ifndef HEARTH_CLIENTCOMPOSITOR_H
#define HEARTH_CLIENTCOMPOSITOR_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRegion>
#include <QSize>
#include <memory>

#include "ClientView.h"

class ClientGate;
class ClientKeyboard;
class QPainter;
class QWaylandCompositor;
class QWaylandOutput;
class QWaylandSurface;
class QWaylandWlShell;
class QWaylandWlShellSurface;
class QWaylandXdgPopup;
class QWaylandXdgShell;
class QWaylandXdgSurface;
class QWaylandXdgToplevel;
class QWindow;

// The window server for other programs: a Wayland compositor whose socket
// the launcher's children connect to. Each toplevel is asked to fill the
// screen; toplevels stack in the order they came, the newest on top with
// the keyboard; popups and subsurfaces are shown where they belong. It
// paints nothing itself: paint() is called from the window that composes
// the clients, and frameStarted()/frameDone() bracket each composition so
// that the clients' frame callbacks follow it. Software only: shared-memory
// buffers, painted with QPainter. GUI thread only.
class ClientCompositor : public QObject
{
    Q_OBJECT
public:
    explicit ClientCompositor(QObject* parent = nullptr);
    // Views go before the output they are on.
    ~ClientCompositor() override;

    // Opens the socket socketName in the runtime folder, with window as the
    // output. False (with a log line) when the folder is refused, the name
    // is in use or too long: the launcher then runs without one.
    bool start(QWindow* window, const QString& socketName, const QSize& screenSize);
    bool isRunning() const { return compositor_ != nullptr; }
    QString runtimeDirectory() const { return runtimeDir_; }
    QString socketName() const { return socketName_; }

    // base with what makes a program started now a client of this server,
    // in a form that still starts one whose toolkit cannot be: Qt, GTK and
    // SDL each try Wayland first and then what base chose.
    QProcessEnvironment clientEnvironment(const QProcessEnvironment& base) const;

    // Toplevels are asked to take the new size (an orientation change).
    void setScreenSize(const QSize& size);
    QSize screenSize() const { return screenSize_; }

    // Whether a toplevel has a picture to show.
    bool hasShownSurface() const;
    // Paints every shown surface, bottom to top. Positions here are the
    // output window's own coordinates.
    void paint(QPainter* painter);
    void frameStarted();
    void frameDone();

    // The focused client surface gets it.
    void sendKey(int evdevCode, bool isPress);
    // The evdev code of a Qt key in the clients' keymap, 0 for none.
    int scanCodeOf(int qtKey) const;
    void pointerPress(const QPoint& screenPos);
    void pointerMove(const QPoint& screenPos);
    void pointerRelease(const QPoint& screenPos);

    // The topmost shown surface at a screen position, or null.
    ClientView* viewAt(const QPoint& screenPos) const;
    // The views in painting order.
    QList<ClientView*> paintOrder() const;

signals:
    // A toplevel's first picture that may be shown has come.
    void toplevelShown();
    // The last toplevel is gone (its client ended, was killed, or closed it).
    void toplevelsGone();
    // What a commit changed, or a surface gone left behind.
    void damaged(const QRegion& region);

private:
    static bool socketFree(const QString& dir, const QString& name);
    void createShells();
    void onToplevelCreated(QWaylandXdgToplevel* toplevel, QWaylandXdgSurface* xdgSurface);
    void onPopupCreated(QWaylandXdgPopup* popup, QWaylandXdgSurface* xdgSurface);
    void onWlShellSurfaceCreated(QWaylandWlShellSurface* shellSurface);
    ClientView* addView(QWaylandSurface* surface, ClientView::Kind kind, ClientView* parent);
    void watchSubsurfaces(ClientView* view);
    void surfaceCommitted(ClientView* view, const QRegion& damage);
    void removeView(ClientView* view);
    ClientView* viewOf(QWaylandSurface* surface) const;
    void focusTopmost();
    void dismissPopupsOutside(const QPoint& screenPos);
    void flush();
    void appendWithChildren(ClientView* view, QList<ClientView*>* out) const;

    std::unique_ptr<QWaylandCompositor> compositor_;
    QWaylandOutput* output_ = nullptr;
    QWaylandXdgShell* xdgShell_ = nullptr;
    QWaylandWlShell* wlShell_ = nullptr;
    std::unique_ptr<ClientGate> gate_;
    std::unique_ptr<ClientKeyboard> keyboard_;
    QString runtimeDir_;
    QString socketName_;
    QSize screenSize_;
    // Every view; toplevels_ those at the bottom of a stack of their own,
    // oldest first.
    QList<ClientView*> views_;
    QList<ClientView*> toplevels_;
    // Popups (menus) open, newest last.
    QList<ClientView*> popups_;
    // Being destroyed: what the clients' ends report is not acted on.
    bool closing_ = false;
    QPointer<ClientView> pointerView_;
    bool shownOnce_ = false;
};

#endif // HEARTH_CLIENTCOMPOSITOR_H
