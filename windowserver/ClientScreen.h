#ifndef HEARTH_CLIENTSCREEN_H
#define HEARTH_CLIENTSCREEN_H

#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

class ClientCompositor;

// The launcher's window that shows the client programs: a full-screen page
// painted from their surfaces, under every other window of the launcher
// (the sleep picture, a dialog), composed with them by the platform and
// sent to the panel as the launcher's own windows are. What a client
// commits repaints only its damage; each composition is followed by the
// clients' frame callbacks once the panel has completed it, and what they
// commit meanwhile waits for that too. A tap on it
// goes to the client surface under it; keys reach the focused client
// through the window server.
class ClientScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ClientScreen(ClientCompositor* compositor, QWidget* parent = nullptr);

    // Passes a key to the focused client, by evdev code.
    void sendKey(int evdevCode, bool isPress);
    // Paints the clients' picture, as this window shows it, with painter
    // in this window's coordinates.
    void paintPicture(QPainter* painter, const QRegion& region);

signals:
    // Its picture has been repainted there (in screen coordinates): a
    // window above it that shows it as its background follows.
    void repainted(const QRegion& screenRegion);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    QWidget* coveringWindow() const;
    void waitForUncover(QWidget* cover);
    void onDamage(const QRegion& region);
    void composed();
    void panelDone(quint64 wait);
    void sendQtKey(QKeyEvent* event, bool isPress);
    int evdevCodeOf(const QKeyEvent* event) const;

    ClientCompositor* compositor_;
    bool composedPending_ = false;
    bool panelWaitPending_ = false;
    // A window that hides the clients whole (the sleep picture): their
    // frames wait until it goes.
    QPointer<QWidget> cover_;
    quint64 panelWait_ = 0;
    QTimer panelWaitBound_;
    static constexpr int kPanelWaitBoundMs = 1000;
    // Committed while the panel was busy.
    QRegion heldDamage_;
};

#endif // HEARTH_CLIENTSCREEN_H
