#ifndef EINK_EINKSCREEN_H
#define EINK_EINKSCREEN_H

#include <QStringList>
#include <QTimer>
#include <QtFbSupport/private/qfbscreen_p.h>

#include "FramebufferDevice.h"

class QPainter;

// The reader's screen: Qt's framebuffer compositor (its window stack and
// update requests) composing into the mapped framebuffer device. The
// windows are composed in RGB32, a window with an alpha channel blended
// over those beneath, and each composed region is copied
// into the device in its own format; then the display-update service is
// told which region changed, so it can ask the panel to show it.
//
// Windows that ask to stay on top (Qt::WindowStaysOnTopHint) are kept
// above all others in the compositor's stack.
//
// Rotation: the driver changes its geometry when the framebuffer's rotate
// attribute (sys/class/graphics/<fb>/rotate below $HEARTH_SYSFS) is
// written. That file is watched (inotify, on the close after a write);
// then the geometry is asked again, the memory mapped again when the line
// length changed, and Qt is given the new geometry so the windows are
// laid out for it. A half turn keeps the geometry, but the driver scans
// the memory out the other way round: the whole screen is composed and sent
// again all the same.
//
// A geometry the driver does not answer usably (0 x 0, a failed request, a
// geometry changing while it is read) leaves the panel with its last
// picture: one line says so, and the driver is asked again at growing
// intervals (kFirstRetryMs doubling up to kLastRetryMs, and at every write
// of the rotate attribute) until it answers; then the screen comes back,
// composed whole.
//
// Only this thread converts and copies into the device (BandedConversion):
// no thread that the system may refuse is waited for.
class EinkScreen : public QFbScreen
{
    Q_OBJECT
public:
    // "fb=<device>" (default $HEARTH_SYSFS/dev/fb0), "mmsize=<w>x<h>".
    explicit EinkScreen(const QStringList& parameters);
    ~EinkScreen() override;

    bool initialize() override;

    QPixmap grabWindow(WId window, int x, int y, int width, int height) const override;

    void addWindow(QFbWindow* window) override;
    void raise(QFbWindow* window) override;
    void lower(QFbWindow* window) override;

    // The panel's rotation in quarter turns clockwise.
    int rotation() const { return rotation_; }
    QString devicePath() const { return devicePath_; }
    QString rotatePath() const { return rotatePath_; }

signals:
    void rotationChanged(int quarterTurns);

protected:
    QRegion doRedraw() override;

private:
    QRegion compose();
    int lowestVisibleLayer(const QRect& rect) const;
    void drawWindow(QPainter& painter, QFbWindow* window, const QRect& rect);
    void takeGeometry();
    bool copyToDevice(const QRegion& region);
    bool composingFailed();
    void keepStayOnTopAbove();
    void watchRotation();
    void rotateWritten();
    void rereadDevice();
    void loseDevice();
    int readRotation() const;

    QString devicePath_;
    QString rotatePath_;
    QSize mmSize_;
    FramebufferDevice device_;
    int rotation_ = 0;
    // The driver's geometry could not be read since the last good answer.
    bool lost_ = false;
    int retryMs_ = 0;
    QTimer retry_;
    bool composingFailed_ = false;
};

#endif // EINK_EINKSCREEN_H
