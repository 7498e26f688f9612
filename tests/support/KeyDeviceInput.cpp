/*
 * Turns key, power button and cover events into Linux input_event records and writes them into the
 * simulated device's key pipe. The named gestures go through sendKey, which adds a sync record,
 * and every write ends in LauncherProcess::writeToPipe, so each call opens and closes the pipe
 * anew.
 */
#include "KeyDeviceInput.h"
#include "LauncherProcess.h"
#include "SimulatedDevice.h"

#include <linux/input.h>
#include <sys/time.h>

KeyDeviceInput::KeyDeviceInput(const SimulatedDevice& device)
    : pipe_(device.keysPath())
{
}

QByteArray KeyDeviceInput::inputRecord(int type, int code, int value)
{
    input_event ev = {};
    ::gettimeofday(&ev.time, nullptr);
    ev.type = __u16(type);
    ev.code = __u16(code);
    ev.value = value;
    return QByteArray(reinterpret_cast<const char*>(&ev), sizeof ev);
}

QByteArray KeyDeviceInput::keyRecords(int type, int code, int value)
{
    return inputRecord(type, code, value) + inputRecord(EV_SYN, SYN_REPORT, 0);
}

bool KeyDeviceInput::sendKeyRecords(const QByteArray& records, int timeoutMs) const
{
    return LauncherProcess::writeToPipe(pipe_, records, timeoutMs);
}

bool KeyDeviceInput::sendKey(int type, int code, int value, int timeoutMs) const
{
    return sendKeyRecords(keyRecords(type, code, value), timeoutMs);
}

bool KeyDeviceInput::pressPower() const
{
    // The release goes out only if the press was written; each is a separate opening of the pipe.
    return sendKey(EV_KEY, KEY_POWER, 1) && sendKey(EV_KEY, KEY_POWER, 0);
}

bool KeyDeviceInput::closeCover() const
{
    return sendKey(EV_SW, SW_LID, 1);
}

bool KeyDeviceInput::openCover() const
{
    return sendKey(EV_SW, SW_LID, 0);
}

bool KeyDeviceInput::pressLightKey() const
{
    return sendKey(EV_KEY, KEY_LIGHTS_TOGGLE, 1) && sendKey(EV_KEY, KEY_LIGHTS_TOGGLE, 0);
}
