/*
 * Lets the window server look at an event before Qt delivers it and, unless it was intercepted
 * there, again afterwards.
 */
#include "Application.h"
#include "WindowServer.h"

Application::Application(const char* name, int& argc, char** argv)
    : QApplication(argc, argv), server_(nullptr)
{
    setApplicationName(QString::fromUtf8(name));
    server_ = new WindowServer(this);
}

Application::~Application()
{
    // The server's device notifiers must go while the event dispatcher exists.
    WindowServer* server = server_;
    // Cleared first, so that events sent while the server is being destroyed go straight to Qt in
    // notify().
    server_ = nullptr;
    delete server;
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    if (!server_)
        return QApplication::notify(receiver, event);
    if (server_->interceptEvent(receiver, event))
        return true;
    const bool result = QApplication::notify(receiver, event);
    if (server_)
        server_->eventDelivered(receiver, event);
    return result;
}

#include "moc_Application.cpp"
