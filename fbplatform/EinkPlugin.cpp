/*
 * Hands Qt's platform loader a new EinkIntegration built from the parameters that follow the
 * platform's name.
 */
#include "EinkIntegration.h"

#include <qpa/qplatformintegrationplugin.h>

// Loaded by Qt for QT_QPA_PLATFORM=eink[:fb=<device>][:mmsize=<w>x<h>].
class EinkPlugin : public QPlatformIntegrationPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QPlatformIntegrationFactoryInterface_iid FILE "eink.json")
public:
    QPlatformIntegration* create(const QString& key, const QStringList& parameters) override
    {
        if (key.compare(QLatin1String("eink"), Qt::CaseInsensitive) == 0)
            return new EinkIntegration(parameters);
        // Null tells the loader that the key names no platform made here.
        return nullptr;
    }
};

#include "EinkPlugin.moc"
