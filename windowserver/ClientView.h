#ifndef HEARTH_CLIENTVIEW_H
#define HEARTH_CLIENTVIEW_H

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWaylandView>
#include <QWaylandWlShellSurface>
#include <QWaylandXdgPopup>
#include <QWaylandXdgToplevel>

class QPainter;

// One client surface as the screen shows it: where it is, what is above
// it (its subsurfaces), and its current buffer, painted with QPainter.
// Shared-memory buffers are read under the display's access guard, so a
// client that shrinks its pool while its picture is read costs the
// launcher nothing (the guard maps zeros over the missing part).
class ClientView : public QWaylandView
{
    Q_OBJECT
public:
    enum Kind { Toplevel, Popup, Subsurface };

    ClientView(QWaylandSurface* surface, QWaylandOutput* output, Kind kind, ClientView* parentView);

    Kind kind() const { return kind_; }
    void setKind(Kind kind) { kind_ = kind; }
    // Whether the compositor has announced this toplevel's first picture.
    bool announced() const { return announced_; }
    void setAnnounced() { announced_ = true; }
    ClientView* parentView() const { return parentView_; }
    // Screen position of the surface's top left corner.
    QPoint position() const;
    // Relative to the parent view (popups, subsurfaces).
    void setOffset(const QPoint& offset) { offset_ = offset; }
    QRect geometry() const;
    // Where it was last painted: what its end uncovers.
    QRect paintedGeometry() const { return painted_; }

    void setParentView(ClientView* parent) { parentView_ = parent; }
    void setToplevel(QWaylandXdgToplevel* toplevel) { toplevel_ = toplevel; }
    void setXdgPopup(QWaylandXdgPopup* popup) { popup_ = popup; }
    // An xdg popup is told it is closed (a tap outside it).
    void closePopup();
    // A shell without a full-screen state to take: any size is the client's
    // answer.
    void setWlShellSurface(QWaylandWlShellSurface* shellSurface) { wlShellSurface_ = shellSurface; }
    // Asks a toplevel to fill a screen of this size.
    void askFullScreen(const QSize& size);
    // Whether the newest commit may be shown. A toplevel's buffer of the
    // screen's size is; one of another size only when the client has taken
    // the full-screen state and drawn at that size again after a frame (a
    // client that keeps its own size): the first buffer after the request
    // is mostly one drawn before it, not worth a panel update.
    void takeCommit();
    bool isShowable() const;

    // Takes the newest committed buffer.
    void advanceBuffer() { advance(); }
    void paint(QPainter* painter);

    void addChild(ClientView* child) { children_.append(child); }
    void removeChild(ClientView* child) { children_.removeAll(child); }
    const QList<ClientView*>& children() const { return children_; }

private:
    Kind kind_;
    ClientView* parentView_;
    QPoint offset_;
    QPointer<QWaylandXdgToplevel> toplevel_;
    QPointer<QWaylandXdgPopup> popup_;
    QSize screenSize_;
    QPointer<QWaylandWlShellSurface> wlShellSurface_;
    bool announced_ = false;
    bool showable_ = false;
    // Commits of another size than asked since the client took the
    // full-screen state.
    int ownSizeCommits_ = 0;
    QList<ClientView*> children_;
    QRect painted_;
};

#endif // HEARTH_CLIENTVIEW_H
