/*
 * Ties the framebuffer screen, touch input and console to Qt's platform interface. Construction
 * only reads parameters and creates objects; initialize() then opens the device, takes the
 * console, announces the screen and starts touch, in that order. From then on the screen's
 * rotation signal drives the touch mapping, while Qt asks the factory methods for windows, backing
 * stores and an event dispatcher.
 */
#include "EinkIntegration.h"

#include "EinkBackingStore.h"
#include "EinkScreen.h"
#include "EinkTouch.h"
#include "VirtualConsole.h"

#include <QFile>

#include <QtEventDispatcherSupport/private/qgenericunixeventdispatcher_p.h>
#include <QtFbSupport/private/qfbwindow_p.h>
#include <QtFontDatabaseSupport/private/qgenericunixfontdatabase_p.h>
#include <QtServiceSupport/private/qgenericunixservices_p.h>
#include <qpa/qplatforminputcontextfactory_p.h>
#include <qpa/qwindowsysteminterface.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

EinkIntegration::EinkIntegration(const QStringList& parameters)
    : screen_(new EinkScreen(parameters))
    , fontDatabase_(new QGenericUnixFontDatabase)
    , services_(new QGenericUnixServices)
{
    // What the screen's compositor does itself, for the program to leave to it.
    setProperty("blendsTranslucentWindows", true);
    setProperty("keepsStayOnTopAbove", true);
    for (const QString& parameter : parameters) {
        // "tty=/dev/tty1" leaves "/dev/tty1"; if the parameter is repeated, the last one wins.
        if (parameter.startsWith(QLatin1String("tty=")))
            consoleDevice_ = parameter.mid(4);
    }
}

EinkIntegration::~EinkIntegration()
{
    // Null when input was disabled, which delete accepts.
    delete touch_;
    // Qt deletes the platform screen here, so screen_ needs no delete of its own.
    QWindowSystemInterface::handleScreenRemoved(screen_);
}

void EinkIntegration::initialize()
{
    if (!screen_->initialize()) {
        // A failed start, for the start script to try again or fall back:
        // nothing of the program has run yet that an exit would leave undone.
        std::fflush(stderr);
        ::_exit(EXIT_FAILURE);
    }
    // Created only after the screen has opened, since the _exit above runs no destructors.
    console_.reset(new VirtualConsole(consoleDevice_, QFile::decodeName(qgetenv("HEARTH_SYSFS"))));
    // Qt reads geometry, depth and format from the screen, which its initialize() has filled in by
    // now.
    QWindowSystemInterface::handleScreenAdded(screen_);
    inputContext_ = QPlatformInputContextFactory::create();
    if (qEnvironmentVariableIntValue("QT_QPA_FB_DISABLE_INPUT"))
        return;
    touch_ = new EinkTouch(QString::fromLocal8Bit(qgetenv("QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS")));
    // rotationChanged is emitted only on a later turn, so the starting rotation is handed over
    // directly.
    touch_->setPanelRotation(screen_->rotation());
    QObject::connect(screen_, &EinkScreen::rotationChanged, touch_, &EinkTouch::setPanelRotation);
}

bool EinkIntegration::hasCapability(QPlatformIntegration::Capability capability) const
{
    switch (capability) {
    case ThreadedPixmaps:
        return true;
    case WindowManagement:
        return false;
    default:
        return QPlatformIntegration::hasCapability(capability);
    }
}

QPlatformWindow* EinkIntegration::createPlatformWindow(QWindow* window) const
{
    return new QFbWindow(window);
}

QPlatformBackingStore* EinkIntegration::createPlatformBackingStore(QWindow* window) const
{
    return new EinkBackingStore(window);
}

QAbstractEventDispatcher* EinkIntegration::createEventDispatcher() const
{
    return createUnixEventDispatcher();
}

QPlatformFontDatabase* EinkIntegration::fontDatabase() const
{
    return fontDatabase_.data();
}

QPlatformServices* EinkIntegration::services() const
{
    return services_.data();
}

QPlatformNativeInterface* EinkIntegration::nativeInterface() const
{
    // The properties set in the constructor are found on this same object; the cast is needed
    // because the accessor is const.
    return const_cast<EinkIntegration*>(this);
}

QList<QPlatformScreen*> EinkIntegration::screens() const
{
    return { screen_ };
}
