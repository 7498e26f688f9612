#!/bin/sh
# A sample application: prints what the launcher sees of this device. Started
# from the launcher, its output lands in the launcher's log ("process >> ...").
prefix="${HEARTH_SYSFS-}"

echo "system-check: $(uname -srm)"
for name in NORTHQUILL_FIFO HEARTH_CONFIG HEARTH_LOG HEARTH_LOG_MAX HEARTH_SYSFS HEARTH_ROOT HEARTH_KEYS \
            QT_QPA_PLATFORM QT_QPA_GENERIC_PLUGINS QT_QPA_FB_DISABLE_INPUT; do
    eval "value=\${$name-(unset)}"
    # shellcheck disable=SC2154
    echo "system-check: $name=$value"
done

show() {
    # One line per file: its path and its first line.
    for file in "$@"; do
        [ -r "$file" ] && echo "system-check: $file: $(head -n 1 "$file" 2>/dev/null)"
    done
}

for dir in "$prefix"/sys/class/backlight/*; do
    [ -d "$dir" ] && show "$dir/brightness" "$dir/max_brightness" "$dir/bl_power"
done
for dir in "$prefix"/sys/class/power_supply/*; do
    [ -d "$dir" ] && show "$dir/type" "$dir/capacity" "$dir/status"
done
show "$prefix/sys/class/graphics/fb0/virtual_size" "$prefix/sys/class/graphics/fb0/rotate" \
     "$prefix/sys/power/state"
for dir in "$prefix"/sys/class/input/event*; do
    [ -d "$dir" ] && show "$dir/device/name" "$dir/device/capabilities/key" "$dir/device/capabilities/sw"
done
echo "system-check: done"
