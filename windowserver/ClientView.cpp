/*
 * Places one client surface on the screen, judges whether its newest commit may be shown, and
 * paints its current buffer. Popups and subsurfaces get both their position and their fitness to
 * show through the chain of parent views. askFullScreen() sets the size against which takeCommit()
 * measures a toplevel's commits, and isShowable() reports the outcome.
 */
#include "ClientView.h"

#include <QPainter>
#include <QWaylandBufferRef>
#include <QWaylandSurface>
#include <QWaylandWlShellSurface>
#include <QWaylandXdgToplevel>

#include <wayland-server-core.h>

ClientView::ClientView(QWaylandSurface* surface, QWaylandOutput* output, Kind kind, ClientView* parentView)
    : kind_(kind), parentView_(parentView)
{
    setSurface(surface);
    // The buffer stays until the next one comes: what is beneath a closing
    // dialog is painted from it again.
    setOutput(output);
}

QPoint ClientView::position() const
{
    // A subsurface at offset (5, 5) in a popup at (10, 20) of a toplevel at (0, 0) is at (15, 25).
    return parentView_ ? parentView_->position() + offset_ : offset_;
}

QRect ClientView::geometry() const
{
    return surface() ? QRect(position(), surface()->destinationSize()) : QRect();
}

bool ClientView::isShowable() const
{
    if (!surface() || !surface()->hasContent())
        return false;
    if (kind_ != Toplevel)
        return !parentView_ || parentView_->isShowable();
    return showable_;
}

void ClientView::takeCommit()
{
    if (kind_ != Toplevel || !surface())
        return;
    if (wlShellSurface_ || surface()->destinationSize() == screenSize_) {
        ownSizeCommits_ = 0;
        showable_ = true;
    } else if (toplevel_ && toplevel_->fullscreen()) {
        // The first commit of another size counts 1 and stays hidden, the second counts 2 and
        // shows; one of the screen's size starts the count again.
        showable_ = ++ownSizeCommits_ > 1;
    } else {
        showable_ = false;
    }
}

void ClientView::askFullScreen(const QSize& size)
{
    screenSize_ = size;
    ownSizeCommits_ = 0;
    if (toplevel_)
        toplevel_->sendFullscreen(size);
    else if (wlShellSurface_)
        wlShellSurface_->sendConfigure(size, QWaylandWlShellSurface::NoneEdge);
}

void ClientView::closePopup()
{
    if (popup_)
        popup_->sendPopupDone();
}

void ClientView::paint(QPainter* painter)
{
    const QWaylandBufferRef buffer = currentBuffer();
    if (buffer.isNull() || !buffer.isSharedMemory())
        return;
    wl_shm_buffer* shm = wl_shm_buffer_get(buffer.wl_buffer());
    if (!shm)
        return;
    wl_shm_buffer_begin_access(shm);
    const QImage picture = buffer.image();
    if (!picture.isNull()) {
        // Recorded only when something is drawn, and drawn before the access guard ends, as the
        // picture may still refer to the client's memory.
        painted_ = QRect(position(), surface()->destinationSize());
        painter->drawImage(painted_, picture);
    }
    wl_shm_buffer_end_access(shm);
}

#include "moc_ClientView.cpp"
