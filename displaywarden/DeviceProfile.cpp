/*
 * Reads three environment variables into one profile; an unset or unusable backend or flash count
 * falls back to its default, so attaching goes on either way.
 */
#include "DeviceProfile.h"

#include "WardenLog.h"

namespace {

constexpr int kDefaultFlashEvery = 6;

} // namespace

DeviceProfile DeviceProfile::fromEnvironment()
{
    DeviceProfile profile;
    profile.backend = parseBackend(qgetenv("DISPLAYWARDEN_BACKEND"));
    profile.waveforms = WaveformTable::fromProfile(qgetenv("DISPLAYWARDEN_WAVEFORMS"));
    profile.flashEvery = parseFlashEvery(qgetenv("DISPLAYWARDEN_FLASH_EVERY"));
    return profile;
}

// The match is case-sensitive after trimming: " mxcfb " is accepted, "MXCFB" ends in the warning
// and Auto.
DeviceProfile::Backend DeviceProfile::parseBackend(const QByteArray& value)
{
    const QByteArray v = value.trimmed();
    if (v.isEmpty() || v == "auto")
        return Backend::Auto;
    if (v == "mxcfb")
        return Backend::Mxcfb;
    if (v == "mxcfb-v2")
        return Backend::MxcfbV2;
    if (v == "none")
        return Backend::None;
    qCWarning(lcDisplayWarden, "DISPLAYWARDEN_BACKEND: unknown value \"%s\", auto kept", v.constData());
    return Backend::Auto;
}

int DeviceProfile::parseFlashEvery(const QByteArray& value)
{
    const QByteArray v = value.trimmed();
    if (v.isEmpty())
        return kDefaultFlashEvery;
    bool ok = false;
    const int n = v.toInt(&ok);
    // With 1 each whole-screen change is due a flash; "0" or "6x" gets the warning, while an unset
    // variable takes the default silently.
    if (ok && n >= 1)
        return n;
    qCWarning(lcDisplayWarden, "DISPLAYWARDEN_FLASH_EVERY: bad value \"%s\", %d kept", v.constData(),
              kDefaultFlashEvery);
    return kDefaultFlashEvery;
}
