/*
 * Yields one RGB32 picture of the screen, trying its sources in order. take() reads the
 * framebuffer only while the screen is given away, then asks the platform for a grab, and falls
 * back on render(), which paints the given windows one over another from the bottom up.
 */
#include "ScreenCapture.h"

#include "BandedConversion.h"

#include "FramebufferReadback.h"
#include "Log.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace {

QImage platformGrab()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QImage();
    return screen->grabWindow(0).toImage();
}

QSize screenSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

} // namespace

QImage ScreenCapture::take(bool givenAway, const QList<QWidget*>& windowsBottomToTop)
{
    // A failed read is logged and falls through to the platform's grab, so the caller may still
    // get a picture.
    if (givenAway) {
        const FramebufferReadback framebuffer = FramebufferReadback::fromEnvironment();
        if (framebuffer.hasFramebuffer()) {
            QByteArray whyNot;
            const QImage drawn = framebuffer.read(&whyNot);
            if (!drawn.isNull())
                return BandedConversion::converted(drawn, QImage::Format_RGB32);
            // What the compositor holds instead is the launcher's blank page.
            g_pLog->write(2, Log::Info, "Child's screen not read (%s): the blank page is shown instead",
                          whyNot.constData());
        }
    }
    const QImage grabbed = platformGrab();
    if (!grabbed.isNull())
        return BandedConversion::converted(grabbed, QImage::Format_RGB32);
    return render(windowsBottomToTop);
}

QImage ScreenCapture::render(const QList<QWidget*>& windowsBottomToTop)
{
    const QSize size = screenSize();
    // Without a primary screen the size is empty, and the caller gets a null image.
    if (size.isEmpty())
        return QImage();
    QImage picture(size, QImage::Format_RGB32);
    // What the compositor shows where no window is.
    picture.fill(Qt::black);
    QPainter painter(&picture);
    for (QWidget* window : windowsBottomToTop) {
        // A page under another program paints nothing on the screen, but its
        // contents are wanted here.
        const bool enabled = window->updatesEnabled();
        // The former setting is put back after the grab, so a page kept from painting stays so.
        window->setUpdatesEnabled(true);
        // geometry() leaves out the frame, so contents starting at (40, 60) on the screen are
        // drawn from pixel (40, 60).
        painter.drawPixmap(window->geometry().topLeft(), window->grab());
        window->setUpdatesEnabled(enabled);
    }
    return picture;
}
