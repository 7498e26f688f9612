#include "XScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Windows come and go between a query and the next request about them;
// Xlib's default handler would end the test for that.
static int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

XScreen::XScreen(const QString& display)
    : display_(XOpenDisplay(display.toLocal8Bit().constData()))
{
    XSetErrorHandler(ignoreError);
}

XScreen::~XScreen()
{
    if (display_)
        XCloseDisplay(display_);
}

// A window manager puts each top-level window into a frame of its own:
// the name is the frame's or the first named window inside it.
static QString nameOf(Display* display, Window window)
{
    char* text = nullptr;
    if (XFetchName(display, window, &text) && text) {
        const QString name = QString::fromLocal8Bit(text);
        XFree(text);
        return name;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    QString name;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned i = count; i-- > 0 && name.isEmpty();)
            name = nameOf(display, children[i]);
    }
    if (children)
        XFree(children);
    return name;
}

QStringList XScreen::windowNames() const
{
    if (!display_)
        return {};
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
        return {};
    QStringList names;
    // Bottom to top.
    for (unsigned i = count; i-- > 0;) {
        XWindowAttributes attributes;
        // A window manager's own windows (input only, unnamed) draw nothing.
        if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable
            || attributes.c_class == InputOnly)
            continue;
        const QString name = nameOf(display_, children[i]);
        if (!name.isEmpty())
            names << name;
    }
    if (children)
        XFree(children);
    return names;
}

QString XScreen::topWindowName() const
{
    const QStringList names = windowNames();
    return names.isEmpty() ? QString() : names.first();
}

QImage XScreen::picture() const
{
    if (!display_)
        return QImage();
    const int screen = DefaultScreen(display_);
    const unsigned width = unsigned(DisplayWidth(display_, screen));
    const unsigned height = unsigned(DisplayHeight(display_, screen));
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image)
        return QImage();
    QImage picture(int(width), int(height), QImage::Format_RGB32);
    for (int y = 0; y < int(height); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < int(width); ++x)
            line[x] = QRgb(XGetPixel(image, x, y) & 0xffffff);
    }
    XDestroyImage(image);
    return picture;
}
