#include "WindowServer.h"

static WindowServer* theServer = nullptr;

WindowServer::WindowServer(QObject* parent)
    : QObject(parent), windowKeyInFlight_(nullptr), mouseOpen_(true), keyboardOpen_(true)
{
    theServer = this;
}

WindowServer::~WindowServer() { theServer = nullptr; }
WindowServer* WindowServer::instance() { return theServer; }
void WindowServer::addKeyboardFilter(KeyboardFilter* f) { if (theServer) theServer->filters_.prepend(f); }
void WindowServer::removeKeyboardFilter() { if (theServer && !theServer->filters_.isEmpty()) theServer->filters_.removeFirst(); }
void WindowServer::setBackground(const QBrush& b) { if (theServer) theServer->background_ = b; }
QBrush WindowServer::background() { return theServer ? theServer->background_ : QBrush(); }
void WindowServer::openMouse() { mouseOpen_ = true; }
void WindowServer::closeMouse() { mouseOpen_ = false; }
void WindowServer::openKeyboard() { keyboardOpen_ = true; }
void WindowServer::closeKeyboard() { keyboardOpen_ = false; }
void WindowServer::openKeyDevices() {}
void WindowServer::closeKeyDevices() {}

bool WindowServer::filterKey(int unicode, int keycode, int modifiers, bool isPress, bool autoRepeat)
{
    for (KeyboardFilter* f : qAsConst(filters_))
        if (f->filter(unicode, keycode, modifiers, isPress, autoRepeat))
            return true;
    return false;
}

bool WindowServer::interceptEvent(QObject*, QEvent*) { return false; }
