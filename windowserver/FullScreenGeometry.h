#ifndef HEARTH_FULLSCREENGEOMETRY_H
#define HEARTH_FULLSCREENGEOMETRY_H

class QWidget;

// A window shown full screen takes the screen's geometry before it opens:
// X servers without a window manager ignore the full-screen state.
class FullScreenGeometry
{
public:
    static void fit(QWidget* window);
};

#endif // HEARTH_FULLSCREENGEOMETRY_H
