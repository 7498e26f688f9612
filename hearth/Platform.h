#ifndef HEARTH_PLATFORM_H
#define HEARTH_PLATFORM_H

#include <QString>
#include <QStringList>

// The device abstraction. The rest of the program never knows which device
// it runs on; get() returns the one instance (never freed by callers).
class Platform
{
public:
    static Platform* get();

    virtual ~Platform() {}

    virtual QString getRootPath() = 0;
    virtual int getOrientation() = 0;
    virtual void setOrientation(int orientation) = 0;
    virtual int frontLightMinLevel() = 0;
    virtual int frontLightMaxLevel() = 0;
    virtual int frontLightGetLevel() = 0;
    virtual void frontLightSetLevel(int level) = 0;
    virtual bool frontLightIsOn() = 0;
    virtual void frontLightSetOn(bool on) = 0;
    // The files whose change is a change of the light's level or state,
    // whoever made it: a view of the light watches them. None by default.
    virtual QStringList frontLightFiles() { return QStringList(); }
    virtual int batteryLevel() = 0;
};

#endif // HEARTH_PLATFORM_H
