#include "PlatformAbilities.h"

#include <QGuiApplication>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformintegration.h>
#include <qpa/qplatformnativeinterface.h>

namespace {

bool nativeInterfaceSays(const char* property)
{
    const QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native && native->property(property).toBool();
}

} // namespace

bool PlatformAbilities::blendsTranslucentWindows()
{
    return nativeInterfaceSays("blendsTranslucentWindows");
}

bool PlatformAbilities::keepsStayOnTopAbove()
{
    return nativeInterfaceSays("keepsStayOnTopAbove");
}

bool PlatformAbilities::stacksOtherProgramsWindows()
{
    const QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
    return integration && integration->hasCapability(QPlatformIntegration::ForeignWindows);
}
