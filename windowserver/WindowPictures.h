#ifndef HEARTH_WINDOWPICTURES_H
#define HEARTH_WINDOWPICTURES_H

#include <QImage>
#include <QList>
#include <QPointer>

class QWidget;
class ScreenOwnership;
class SeeThroughBackground;
class WindowStack;

// The pictures of the screen that windows need as they open and close: the
// pages' picture of the screen given away (ScreenOwnership), a see-through
// window's background where the platform cannot blend
// (SeeThroughBackground), and what a window covering the whole screen (the
// sleep picture) covers, for a window opening beneath it.
class WindowPictures
{
public:
    WindowPictures(ScreenOwnership& ownership, const WindowStack& stack);

    // The picture that is on the screen now (ScreenCapture).
    QImage screenPicture() const;

    // A window is about to be shown.
    void windowOpening(QWidget* window);
    void windowHidden(const QWidget* window);
    // The screen has been taken back: see-through windows show this
    // process's windows beneath them again.
    void screenTakenBack();

private:
    // The see-through window shows the clients beneath it as they draw.
    void followClients(SeeThroughBackground* background, const QList<QWidget*>& beneath);

    ScreenOwnership& ownership_;
    const WindowStack& stack_;
    // What the screen showed when the first stay-on-top window opened, while
    // that window is up.
    QImage screenUnderTop_;
    QPointer<QWidget> topWindow_;
    // The backgrounds that follow the clients already.
    QList<QPointer<SeeThroughBackground>> following_;
};

#endif // HEARTH_WINDOWPICTURES_H
