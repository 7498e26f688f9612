#ifndef HEARTH_SYSFSPLATFORM_H
#define HEARTH_SYSFSPLATFORM_H

#include "Platform.h"

#include <QSet>

// A Linux device seen through sysfs below a filesystem prefix ($HEARTH_SYSFS,
// empty for the real "/"): the first sys/class/backlight device (by name) is
// the front light, the first sys/class/power_supply device of type "Battery"
// the battery, and sys/class/graphics/fb0/rotate the screen orientation.
//
// A missing or unreadable attribute behaves as absent hardware (light off at
// level 0 with maximum 0, battery -1, orientation 0) and is logged once per
// feature. Levels outside [frontLightMinLevel(), frontLightMaxLevel()] are
// clamped silently; orientations outside 0..3 are refused with a log line so
// that a bad stored value never reaches the display driver.
//
// The backlight and battery devices are looked up once, at construction.
// GUI thread only.
class SysfsPlatform : public Platform
{
public:
    explicit SysfsPlatform(const QString& prefix);

    // $HEARTH_ROOT, else the directory of the program.
    QString getRootPath() override;
    int getOrientation() override;
    void setOrientation(int orientation) override;
    int frontLightMinLevel() override;
    int frontLightMaxLevel() override;
    int frontLightGetLevel() override;
    void frontLightSetLevel(int level) override;
    bool frontLightIsOn() override;
    void frontLightSetOn(bool on) override;
    QStringList frontLightFiles() override;
    int batteryLevel() override;

    QString prefix() const { return prefix_; }

private:
    enum Feature { FrontLight, Battery, Orientation };

    QString classDir(const char* sysClass) const;
    QString findBacklight() const;
    QString findBattery() const;
    QString frontLightAttribute(const char* name) const;
    QString rotatePath() const;

    // The attribute's value as a number; false (and logged once per feature)
    // when the feature is absent, the file cannot be read or holds no number.
    bool readAttribute(Feature feature, const QString& path, int* value);
    bool writeAttribute(Feature feature, const QString& path, int value);
    void reportMissing(Feature feature, const QString& path, const char* why);

    QString prefix_;
    QString backlightDir_;
    QString batteryDir_;
    QSet<int> reportedMissing_;
};

#endif // HEARTH_SYSFSPLATFORM_H
