#ifndef XSCREEN_H
#define XSCREEN_H

#include <QImage>
#include <QString>
#include <QStringList>

// A client of an X server for the tests that look at it from outside: what
// it shows and which top-level window lies on top. Xlib stays behind this
// interface (its macros clash with Qt's names).
class XScreen
{
public:
    explicit XScreen(const QString& display);
    ~XScreen();
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    bool isValid() const { return display_ != nullptr; }
    // The name (WM_NAME) of the topmost named window mapped on the root
    // window (or in a window manager's frame there); empty when none is.
    QString topWindowName() const;
    // The names of every such window, topmost first.
    QStringList windowNames() const;
    // The root window's pixels as the server has them now.
    QImage picture() const;

private:
    struct _XDisplay* display_;
};

#endif // XSCREEN_H
