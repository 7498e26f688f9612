/*
 * Joins the compositor and the window showing its clients into one server object, which the
 * exported entry creates. start() gives the window its geometry and a platform window before the
 * compositor gets it as output, and a later change of screen goes to both. Signals of the two
 * reach the launcher through the callbacks it hands in.
 */
#include "ClientServer.h"

#include "ClientCompositor.h"
#include "ClientScreen.h"

#include <QPainter>

namespace {

// The window is destroyed first: its views belong to the compositor, which
// takes them off its output as it goes.
class CompositingServer : public ClientServer
{
public:
    // ClientServer::of() reads this property to get from a window back to its server.
    CompositingServer() { window_.setProperty(kWindowProperty, QVariant::fromValue<void*>(this)); }

    bool start(const QString& socketName, const QRect& screen) override
    {
        window_.setGeometry(screen);
        // The output is the window's platform window, made now, shown later.
        window_.winId();
        return compositor_.start(window_.windowHandle(), socketName, screen.size());
    }
    bool isRunning() const override { return compositor_.isRunning(); }
    QProcessEnvironment clientEnvironment(const QProcessEnvironment& base) const override
    {
        return compositor_.clientEnvironment(base);
    }
    void setScreen(const QRect& screen) override
    {
        window_.setGeometry(screen);
        compositor_.setScreenSize(screen.size());
    }
    QWidget* window() override { return &window_; }
    void onToplevelShown(std::function<void()> shown) override
    {
        QObject::connect(&compositor_, &ClientCompositor::toplevelShown, &compositor_, std::move(shown));
    }
    void onToplevelsGone(std::function<void()> gone) override
    {
        QObject::connect(&compositor_, &ClientCompositor::toplevelsGone, &compositor_, std::move(gone));
    }

    void paintPicture(QPainter* painter, const QRegion& screenRegion) override
    {
        // With the window at (0, 30), screen row 100 is window row 70; the painter is moved down
        // by 30, so that row still lands on screen row 100.
        const QPoint offset = window_.mapToGlobal(QPoint(0, 0));
        painter->save();
        painter->translate(offset);
        window_.paintPicture(painter, screenRegion.translated(-offset));
        painter->restore();
    }
    void onRepainted(QObject* context, std::function<void(const QRegion&)> repainted) override
    {
        QObject::connect(&window_, &ClientScreen::repainted, context, std::move(repainted));
    }

private:
    ClientCompositor compositor_;
    ClientScreen window_{ &compositor_ };
};

} // namespace

// C linkage keeps the name unmangled, as the loader looks it up by its plain text. The caller owns
// the new server.
extern "C" Q_DECL_EXPORT ClientServer* hearth_client_server_create()
{
    return new CompositingServer;
}
