#include "SysfsPlatform.h"

#include <QCoreApplication>

Platform* Platform::get()
{
    static SysfsPlatform platform(QString::fromLocal8Bit(qgetenv("HEARTH_SYSFS")));
    return &platform;
}

SysfsPlatform::SysfsPlatform(const QString& prefix) : prefix_(prefix) {}
QString SysfsPlatform::getRootPath() { return QCoreApplication::applicationDirPath(); }
int SysfsPlatform::getOrientation() { return 0; }
void SysfsPlatform::setOrientation(int) {}
int SysfsPlatform::frontLightMinLevel() { return 0; }
int SysfsPlatform::frontLightMaxLevel() { return 0; }
int SysfsPlatform::frontLightGetLevel() { return 0; }
void SysfsPlatform::frontLightSetLevel(int) {}
bool SysfsPlatform::frontLightIsOn() { return false; }
void SysfsPlatform::frontLightSetOn(bool) {}
int SysfsPlatform::batteryLevel() { return -1; }
