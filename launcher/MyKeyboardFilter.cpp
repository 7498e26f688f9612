#include "MyKeyboardFilter.h"

#include "FrontLight.h"
#include "Log.h"
#include "SleepGovernor.h"

namespace {
// Key codes of the three device controls that concern power.
const int kFrontLightKey = 0x010000C2; // Qt::Key_BrightnessAdjust
const int kPowerButton = 0x0100010B;   // Qt::Key_PowerDown
const int kSleepCover = 0x010000B7;    // Qt::Key_PowerOff: press = closed, release = opened
}

bool MyKeyboardFilter::filter(int /*unicode*/, int keycode, int /*modifiers*/, bool isPress, bool autoRepeat)
{
    SleepGovernor* governor = SleepGovernor::instanse();

    if (keycode == kFrontLightKey) {
        if (!isPress && !autoRepeat) {
            g_pLog->write(2, Log::Info, "Light button");
            front_light_set_on(!front_light_is_on());
        }
        governor->activity();
        return true;
    }

    // The log line comes before the event so the key shows up ahead of the
    // state change it causes.
    if (keycode == kPowerButton) {
        if (!isPress && !autoRepeat) {
            g_pLog->write(2, Log::Info, "Power button");
            governor->event(SleepGovernor::evPowerBtn);
        }
        return true;
    }

    if (keycode == kSleepCover) {
        if (autoRepeat)
            return true;
        if (isPress) {
            g_pLog->write(2, Log::Info, "Sleep cover button pressed");
            governor->event(SleepGovernor::evSleepCoverPressed);
        } else {
            g_pLog->write(2, Log::Info, "Sleep cover button released");
            governor->event(SleepGovernor::evSleepCoverReleased);
        }
        return true;
    }

    governor->activity();
    return false;
}
