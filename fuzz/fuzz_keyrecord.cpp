// Bytes from a key device, cut into records and decoded exactly as the
// key device handler does after each read: whole records in order, a partial
// record at the end kept back. Every decoded key must be one the keyboard
// filter knows how to treat: the sleep cover, or the key the evdev code
// stands for in the key table.
#include "EvdevKeyTable.h"
#include "KeyDeviceHandler.h"

#include <Qt>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const int recordSize = KeyDeviceHandler::recordSize();
    KeyDeviceHandler::Key key = { -1, false, false };

    // Sizes other than one record are refused, whatever the bytes.
    if (size != size_t(recordSize) && KeyDeviceHandler::decodeRecord(bytes, int(size), &key))
        abort();

    for (size_t offset = 0; offset + size_t(recordSize) <= size; offset += size_t(recordSize)) {
        key = { -1, false, false };
        if (!KeyDeviceHandler::decodeRecord(bytes + offset, recordSize, &key))
            continue;
        if (key.keycode == Qt::Key_PowerOff) {
            // The cover is a switch: it never repeats.
            if (key.autoRepeat)
                abort();
        } else if (key.keycode != EvdevKeyTable::lookup(key.scanCode).qtKey) {
            abort();
        }
        // A repeat is always a held key, never a release.
        if (key.autoRepeat && !key.isPress)
            abort();
    }
    return 0;
}
