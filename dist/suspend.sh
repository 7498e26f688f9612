#!/bin/sh
# Puts the reader to sleep. The launcher starts this script on every way into
# sleep and takes its end as the report that the device is awake again: the
# write below returns only after the kernel has resumed.
#
# Only the power button or the sleep cover wakes the reader for its user.
# Anything else that wakes the kernel (the clock's alarm, a charger, the
# network) would leave the launcher awake with the sleep picture on the
# screen, waiting for the power button or the cover: so after such a wake
# the script puts the reader back to sleep. It tells the two apart by the
# wake-up counts of the input devices that may wake the kernel (the power
# key's, the cover's: how often each was active); a kernel that has none
# counts every wake.
#
# HEARTH_SYSFS is the filesystem prefix of the device's sysfs tree (empty for
# the real one), as for the launcher itself.
sys="${HEARTH_SYSFS-}/sys"
state="$sys/power/state"

if [ ! -w "$state" ]; then
    echo "suspend.sh: cannot suspend: $state is not writable (run the launcher as root, or check the kernel's power management)" >&2
    exit 1
fi

# key_wakeups: the wake-up counts of the input devices that can wake the
# reader, in one line; empty when none can.
key_wakeups() {
    for count in "$sys"/class/input/input*/device/power/wakeup_active_count; do
        [ ! -r "$count" ] || printf '%s ' "$(cat "$count")"
    done
}

while :; do
    before=$(key_wakeups)
    # Whatever is still in the page cache would be lost if the battery dies asleep.
    sync
    if ! printf 'mem\n' > "$state"; then
        echo "suspend.sh: cannot suspend: the kernel refused \"mem\" in $state (it offers: $(cat "$state" 2>/dev/null))" >&2
        exit 1
    fi
    if [ -z "$before" ] || [ "$(key_wakeups)" != "$before" ]; then
        exit 0
    fi
    echo "suspend.sh: woken by neither the power button nor the cover: back to sleep"
done
