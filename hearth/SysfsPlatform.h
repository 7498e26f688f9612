#ifndef HEARTH_SYSFSPLATFORM_H
#define HEARTH_SYSFSPLATFORM_H

#include "Platform.h"

#include <QSet>

// A Linux device seen through sysfs below a filesystem prefix ($HEARTH_SYSFS,
// empty for the real "/"): the first sys/class/backlight device is the front
// light, the first sys/class/power_supply device of type "Battery" the battery,
// and sys/class/graphics/fb0/rotate the screen orientation. A missing feature
// behaves as absent hardware and is logged once.
class SysfsPlatform : public Platform
{
public:
    explicit SysfsPlatform(const QString& prefix);

    QString getRootPath() override;
    int getOrientation() override;
    void setOrientation(int orientation) override;
    int frontLightMinLevel() override;
    int frontLightMaxLevel() override;
    int frontLightGetLevel() override;
    void frontLightSetLevel(int level) override;
    bool frontLightIsOn() override;
    void frontLightSetOn(bool on) override;
    int batteryLevel() override;

    QString prefix() const { return prefix_; }

private:
    QString prefix_;
    QString backlightDir_;
    QString batteryDir_;
    QSet<QString> reportedMissing_;
};

#endif // HEARTH_SYSFSPLATFORM_H
