#ifndef HEARTH_CLIENTDISPLAY_H
#define HEARTH_CLIENTDISPLAY_H

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <memory>

class ClientCompositor;
class ClientScreen;

// The screen the launcher's children draw on as clients of its window
// server: the compositor with its socket, and the launcher's window that
// composes them, full screen, shown from a client's first picture until
// the launcher hides it (its child has ended). It follows the screen's
// size (an orientation change). Started once, when first needed. In a
// build without Qt's compositor library it never starts, and programs are
// started as they would be without it. GUI thread only.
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
    // Null while not running.
    ClientScreen* screen() const;
    ClientCompositor* compositor() const;

signals:
    // A client's toplevel has its first picture.
    void clientShown();
    // The last toplevel of the clients is gone.
    void clientsGone();

private:
    struct Parts;
    void followScreen();

    std::unique_ptr<Parts> parts_;
    bool tried_ = false;
};

#endif // HEARTH_CLIENTDISPLAY_H
