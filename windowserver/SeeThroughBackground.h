#ifndef HEARTH_SEETHROUGHBACKGROUND_H
#define HEARTH_SEETHROUGHBACKGROUND_H

#include <QImage>
#include <QObject>

#include <functional>

class QPainter;
class QRegion;
class QWidget;

// The see-through part of a translucent window, where the platform's
// compositor cannot blend (Qt's framebuffer compositor draws it black): the
// window paints, under its own contents, the picture the screen showed when
// it opened.
class SeeThroughBackground : public QObject
{
    Q_OBJECT
public:
    // Installs itself on the window and goes with it.
    SeeThroughBackground(QWidget* window, const QImage& screen);

    // Whether the window needs one: it is translucent (but for a popup or
    // a tool tip) and the platform does not blend it (PlatformAbilities).
    static bool isNeeded(const QWidget* window);
    // Sets the picture of the window's background, installing one if needed.
    static SeeThroughBackground* apply(QWidget* window, const QImage& screen);
    // Paints what lies beneath the window, with painter in screen
    // coordinates.
    using PaintBeneath = std::function<void(QPainter* painter, const QRegion& screenRegion)>;
    // What lies beneath the window has changed there (in screen
    // coordinates): its background follows, and the window repaints it.
    void beneathChanged(const QRegion& screenRegion, const PaintBeneath& paint);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    QImage picture_;
};

#endif // HEARTH_SEETHROUGHBACKGROUND_H
