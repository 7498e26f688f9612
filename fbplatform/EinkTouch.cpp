/*
 * Reads the touch devices through Qt's evdev handler threads, one for each device path. open()
 * takes the paths from the parameters or from a device scan and passes handlerSpec()'s result to
 * each handler. A new panel rotation closes the handlers and opens them again.
 */
#include "EinkTouch.h"

#include <QScopedPointer>
#include <QtDeviceDiscoverySupport/private/qdevicediscovery_p.h>
#include <QtInputSupport/private/qevdevtouchhandler_p.h>

EinkTouch::EinkTouch(const QString& parameters, QObject* parent)
    : QObject(parent), parameters_(parameters)
{
    open();
}

EinkTouch::~EinkTouch()
{
    close();
}

QStringList EinkTouch::devices(const QString& parameters)
{
    QStringList found;
    const QStringList parts = parameters.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part.startsWith(QLatin1String("/dev/")))
            found << part;
    }
    return found;
}

QString EinkTouch::handlerSpec(const QString& parameters, int quarterTurns)
{
    int degrees = 90 * quarterTurns;
    QStringList spec;
    const QStringList parts = parameters.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part.startsWith(QLatin1String("rotate=")))
            degrees += part.mid(7).toInt();
        else if (!part.startsWith(QLatin1String("/dev/")))
            spec << part;
    }
    // The remainder of a negative number is negative in C++, hence the second step: -90 becomes
    // 270. A device turned by 90 on a panel turned three quarters gives 360, so 0, and no rotate
    // part is written.
    degrees = ((degrees % 360) + 360) % 360;
    if (degrees != 0)
        spec << QStringLiteral("rotate=%1").arg(degrees);
    return spec.join(QLatin1Char(':'));
}

void EinkTouch::setPanelRotation(int quarterTurns)
{
    if (quarterTurns == rotation_)
        return;
    rotation_ = quarterTurns;
    // A handler takes its rotation when it opens the device.
    close();
    open();
}

void EinkTouch::open()
{
    QStringList paths = devices(parameters_);
    // The scan is repeated at each open, so a rotation also picks up devices connected since.
    if (paths.isEmpty()) {
        QScopedPointer<QDeviceDiscovery> discovery(
            QDeviceDiscovery::create(QDeviceDiscovery::Device_Touchpad | QDeviceDiscovery::Device_Touchscreen));
        if (discovery)
            paths = discovery->scanConnectedDevices();
    }
    const QString spec = handlerSpec(parameters_, rotation_);
    for (const QString& path : qAsConst(paths))
        handlers_ << new QEvdevTouchScreenHandlerThread(path, spec, this);
}

void EinkTouch::close()
{
    qDeleteAll(handlers_);
    // The deleted pointers must leave the list, or the next close() would delete them again.
    handlers_.clear();
}
