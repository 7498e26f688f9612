#include "ClientScreen.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QTimer>

#include "ClientCompositor.h"
#include "PanelHold.h"

ClientScreen::ClientScreen(ClientCompositor* compositor, QWidget* parent)
    : QWidget(parent), compositor_(compositor)
{
    // Every pixel is painted here: Qt need not clear beneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The launcher ends when its own window closes, whatever the clients show.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
    connect(compositor_, &ClientCompositor::damaged, this, &ClientScreen::onDamage);
    panelWaitBound_.setSingleShot(true);
    panelWaitBound_.setInterval(kPanelWaitBoundMs);
    connect(&panelWaitBound_, &QTimer::timeout, this, [this] { panelDone(panelWait_); });
}

// While the panel is still showing the last composition, what clients
// commit meanwhile waits and goes to the panel as one: a client that draws
// faster than the panel (or ignores its frame callbacks) makes no more
// requests than the panel completes.
void ClientScreen::onDamage(const QRegion& region)
{
    if (panelWaitPending_)
        heldDamage_ += region;
    else
        update(region);
}

void ClientScreen::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    compositor_->frameStarted();
    paintPicture(&painter, event->region());
    painter.end();
    emit repainted(event->region().translated(mapToGlobal(QPoint(0, 0))));
    // Queued: the backing store is flushed to the screen, and the panel
    // given its request, after the paint event returns.
    if (!composedPending_) {
        composedPending_ = true;
        QMetaObject::invokeMethod(this, &ClientScreen::composed, Qt::QueuedConnection);
    }
}

void ClientScreen::paintPicture(QPainter* painter, const QRegion& region)
{
    painter->setClipRegion(region);
    painter->fillRect(region.boundingRect(), Qt::white);
    compositor_->paint(painter);
}

// The clients' next frames wait for the panel: a client drawing faster
// than the panel can show makes one request per panel update, and no queue
// of requests grows at the driver.
void ClientScreen::composed()
{
    composedPending_ = false;
    if (panelWaitPending_)
        return;
    panelWaitPending_ = true;
    const quint64 wait = ++panelWait_;
    // Nothing of the clients can reach the panel under it: no frame is
    // asked of them meanwhile, so a client drawing at its frame callbacks'
    // pace (while the device sleeps) costs no CPU.
    if (QWidget* cover = coveringWindow()) {
        waitForUncover(cover);
        return;
    }
    PanelHold::whenNextPassShown(this, [this, wait] { panelDone(wait); });
    // A pass that changed nothing on the screen is not reported: the
    // clients are not kept waiting for it for ever.
    panelWaitBound_.start();
}

QWidget* ClientScreen::coveringWindow() const
{
    const QRect mine = geometry();
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window != this && window->isVisible() && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)
            && !window->testAttribute(Qt::WA_TranslucentBackground) && window->geometry().contains(mine))
            return window;
    }
    return nullptr;
}

void ClientScreen::waitForUncover(QWidget* cover)
{
    cover_ = cover;
    cover->installEventFilter(this);
    const quint64 wait = panelWait_;
    connect(cover, &QObject::destroyed, this, [this, wait] { panelDone(wait); });
}

bool ClientScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == cover_ && event->type() == QEvent::Hide) {
        cover_->removeEventFilter(this);
        disconnect(cover_, &QObject::destroyed, this, nullptr);
        cover_ = nullptr;
        panelDone(panelWait_);
    }
    return QWidget::eventFilter(watched, event);
}

void ClientScreen::panelDone(quint64 wait)
{
    if (!panelWaitPending_ || wait != panelWait_)
        return;
    panelWaitPending_ = false;
    panelWaitBound_.stop();
    compositor_->frameDone();
    if (!heldDamage_.isEmpty()) {
        update(heldDamage_);
        heldDamage_ = QRegion();
    }
}

void ClientScreen::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        compositor_->pointerPress(event->pos());
}

void ClientScreen::mouseMoveEvent(QMouseEvent* event)
{
    compositor_->pointerMove(event->pos());
}

void ClientScreen::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        compositor_->pointerRelease(event->pos());
}

void ClientScreen::sendKey(int evdevCode, bool isPress)
{
    compositor_->sendKey(evdevCode, isPress);
}

void ClientScreen::keyPressEvent(QKeyEvent* event)
{
    sendQtKey(event, true);
}

void ClientScreen::keyReleaseEvent(QKeyEvent* event)
{
    sendQtKey(event, false);
}

// The clients repeat a held key themselves.
void ClientScreen::sendQtKey(QKeyEvent* event, bool isPress)
{
    if (event->isAutoRepeat())
        return;
    const int evdevCode = evdevCodeOf(event);
    if (evdevCode > 0)
        compositor_->sendKey(evdevCode, isPress);
}

// An X server's key carries its XKB key code (8 above evdev's) and the key
// symbol: the client gets the same key. Any other is sent as the key the
// launcher took it for, found in the clients' keymap: a key of the
// launcher's own key devices (passed on by the window server after its
// filters, with the device's evdev code and no symbol) means there what
// the launcher's key table says (a reader's page key is Page Down), and a
// key with no code (a test's, a VNC viewer's) has nothing else to go by.
// A device key the keymap does not know keeps its own code.
int ClientScreen::evdevCodeOf(const QKeyEvent* event) const
{
    const quint32 code = event->nativeScanCode();
    if (code > 8 && event->nativeVirtualKey() != 0)
        return int(code) - 8;
    const int mapped = compositor_->scanCodeOf(event->key());
    return mapped > 0 ? mapped : int(code);
}

#include "moc_ClientScreen.cpp"
