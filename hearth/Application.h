#ifndef HEARTH_APPLICATION_H
#define HEARTH_APPLICATION_H

#include <QApplication>

class WindowServer;

// The QApplication of a device program. Creating it makes the process the
// window server: every event passes WindowServer first.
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
