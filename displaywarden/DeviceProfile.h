#ifndef DISPLAYWARDEN_DEVICEPROFILE_H
#define DISPLAYWARDEN_DEVICEPROFILE_H

#include <QByteArray>

#include "WaveformTable.h"

// The device's settings for the panel, from the environment the start
// script sets up:
//   DISPLAYWARDEN_BACKEND      auto (default) | mxcfb | mxcfb-v2 | none
//   DISPLAYWARDEN_WAVEFORMS    e.g. "init=0,du=1,gc16=2,gc4=3,a2=4,auto=257"
//   DISPLAYWARDEN_FLASH_EVERY  N >= 1 (default 6)
// A bad value gets one log line and its default.
struct DeviceProfile
{
    enum class Backend { Auto, Mxcfb, MxcfbV2, None };

    Backend backend = Backend::Auto;
    WaveformTable waveforms;
    int flashEvery = 6;

    static DeviceProfile fromEnvironment();
    static Backend parseBackend(const QByteArray& value);
    static int parseFlashEvery(const QByteArray& value);
};

#endif // DISPLAYWARDEN_DEVICEPROFILE_H
