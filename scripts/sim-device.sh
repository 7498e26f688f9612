#!/bin/sh
# Lays out the simulated reader's device in a directory, the one layout the
# simulator (sim-layout.sh), the tests (tests/support/SimulatedDevice) and
# the benchmarks (bench/run.py) share: a sysfs tree (front light with levels
# 0 to 24 at 12 and off, a battery at 87 % beside a mains supply, the
# screen's rotation at 0), a root folder with an empty "sleep" folder, the
# application directory, the settings file (kept when it is there), the
# command pipe and the key device pipe. What each adds (pictures, programs,
# applications) is its own.
#   scripts/sim-device.sh DIR
set -e
dir=$1
[ -n "$dir" ] || { echo "usage: $0 DIR" >&2; exit 2; }

put() {   # put FILE CONTENT
    mkdir -p "$(dirname "$1")"
    printf '%s\n' "$2" > "$1"
}

sys=$dir/sysfs/sys/class
rm -rf "$dir/sysfs"
put "$sys/backlight/simlight/max_brightness" 24
put "$sys/backlight/simlight/brightness" 12
put "$sys/backlight/simlight/bl_power" 4
put "$sys/power_supply/ac/type" Mains
put "$sys/power_supply/battery/type" Battery
put "$sys/power_supply/battery/capacity" 87
put "$sys/graphics/fb0/rotate" 0

mkdir -p "$dir/root/sleep" "$dir/app"
for pipe in command.fifo keys.fifo; do
    [ -p "$dir/$pipe" ] || { rm -f "$dir/$pipe"; mkfifo "$dir/$pipe"; }
done
touch "$dir/config.ini"
