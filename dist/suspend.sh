#!/bin/sh
# Puts the reader to sleep. The launcher starts this script on every way into
# sleep and takes its end as the report that the device is awake again: the
# write below returns only after the kernel has resumed.
#
# HEARTH_SYSFS is the filesystem prefix of the device's sysfs tree (empty for
# the real one), as for the launcher itself.
state="${HEARTH_SYSFS-}/sys/power/state"

if [ ! -w "$state" ]; then
    echo "suspend.sh: cannot suspend: $state is not writable (run the launcher as root, or check the kernel's power management)" >&2
    exit 1
fi

# Whatever is still in the page cache would be lost if the battery dies asleep.
sync

if ! printf 'mem\n' > "$state"; then
    echo "suspend.sh: cannot suspend: the kernel refused \"mem\" in $state (it offers: $(cat "$state" 2>/dev/null))" >&2
    exit 1
fi
