#ifndef HEARTH_CLIENTDISPLAY_H
#define HEARTH_CLIENTDISPLAY_H

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <memory>

class ClientServer;
class QWidget;

// The screen the launcher's children draw on as clients of its window
// server: the compositor with its socket, and the launcher's window that
// composes them, full screen, shown from a client's first picture until
// the launcher hides it (its child has ended). It follows the screen's
// size (an orientation change). Started once, when first needed: the
// server's module (ClientServer) is loaded then. In a build without Qt's
// compositor library, or where the module cannot be loaded (a line says
// why), it never starts, and programs are started as they would be without
// it. GUI thread only.
class ClientDisplay : public QObject
{
    Q_OBJECT
public:
    explicit ClientDisplay(QObject* parent = nullptr);
    ~ClientDisplay() override;

    // Opens the socket named socketName; false, with a log line, when it
    // cannot (then programs are started as if there were no server).
    // Started once: later calls return what the first one did.
    bool start(const QString& socketName);
    bool isRunning() const;

    // base with what makes a program started now a client (unchanged when
    // the server does not run).
    QProcessEnvironment clientEnvironment(const QProcessEnvironment& base) const;

    // The clients' window, above the launcher's windows shown so far, with
    // the keys.
    void showClients();
    void hideClients();
    bool clientsShown() const;
    // The clients' window; null while not running.
    QWidget* screen() const;

signals:
    // A client's toplevel has its first picture.
    void clientShown();
    // The last toplevel of the clients is gone.
    void clientsGone();

private:
    void followScreen();

    std::unique_ptr<ClientServer> server_;
    bool tried_ = false;
};

#endif // HEARTH_CLIENTDISPLAY_H
