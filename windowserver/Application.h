#ifndef HEARTH_APPLICATION_H
#define HEARTH_APPLICATION_H

#include <QApplication>

class WindowServer;

// The QApplication of a device program. Creating it makes the process the
// window server: every event passes WindowServer first, and
// WindowServer::instance() is valid while the Application lives.
//
// Unit tests that need the window server construct it in their own main
// instead of QTEST_MAIN's plain QApplication; tests/support/HearthTestMain.h
// has HEARTH_TEST_MAIN(TestClass) for that, which builds
// Application app("test", argc, argv).
class Application : public QApplication
{
    Q_OBJECT
public:
    Application(const char* name, int& argc, char** argv);
    ~Application() override;

    bool notify(QObject* receiver, QEvent* event) override;

    WindowServer* windowServer() const { return server_; }

private:
    WindowServer* server_;
};

#endif // HEARTH_APPLICATION_H
