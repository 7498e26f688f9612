/*
 * Offers each event to the window server before normal delivery; when the server claims one,
 * QApplication's own handling is skipped.
 */
#include "Application.h"
#include "WindowServer.h"

Application::Application(const char* name, int& argc, char** argv)
    : QApplication(argc, argv), server_(new WindowServer(this))
{
    setApplicationName(QString::fromUtf8(name));
}

Application::~Application() {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    if (server_->interceptEvent(receiver, event))
        return true;
    return QApplication::notify(receiver, event);
}
