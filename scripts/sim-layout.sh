#!/bin/sh
# Lays out a simulated reader in a directory: a sysfs tree (front light with
# levels 0 to 24, a battery at 87 %, the screen's rotation), a root folder
# with sleep pictures, the application directory with the launcher, its
# application list and a suspend script, the command pipe, a key device pipe,
# the settings file and the log. Settings survive a new layout unless
# SIM_FRESH=1.
#   scripts/sim-layout.sh SIM_DIR LAUNCHER_BINARY
set -e
here=$(cd "$(dirname "$0")" && pwd)
sim=$1
binary=$2
[ -n "$sim" ] && [ -x "$binary" ] || { echo "usage: $0 SIM_DIR LAUNCHER_BINARY" >&2; exit 2; }

put() {   # put FILE CONTENT
    mkdir -p "$(dirname "$1")"
    printf '%s\n' "$2" > "$1"
}

sys=$sim/sysfs/sys/class
rm -rf "$sim/sysfs"
put "$sys/backlight/simlight/max_brightness" 24
put "$sys/backlight/simlight/brightness" 12
put "$sys/backlight/simlight/bl_power" 4
put "$sys/power_supply/ac/type" Mains
put "$sys/power_supply/battery/type" Battery
put "$sys/power_supply/battery/capacity" 87
put "$sys/graphics/fb0/rotate" 0

python3 "$here/make-sleep-pictures.py" "$sim/root/sleep"

app=$sim/app
mkdir -p "$app"
cp "$binary" "$app/launcher"
cat > "$app/hello.sh" <<'SH'
#!/bin/sh
echo "Hello from a child application"
sleep 2
echo "Goodbye"
SH
cat > "$app/suspend.sh" <<'SH'
#!/bin/sh
# Stands in for putting the device to sleep: its end is the wake-up report.
echo "suspend.sh: asleep"
sleep 3
echo "suspend.sh: woken by the clock"
SH
chmod +x "$app/hello.sh" "$app/suspend.sh"
{
    for entry in "Clock:xclock -update 1" "Eyes:xeyes" "Calculator:xcalc"; do
        name=${entry%%:*}
        command=${entry#*:}
        program=$(command -v "${command%% *}" || true)
        [ -n "$program" ] && echo "$name=$program${command#"${command%% *}"}"
    done
    echo "Hello=hello.sh"
} > "$app/applications.ini"

for pipe in command.fifo keys.fifo; do
    [ -p "$sim/$pipe" ] || { rm -f "$sim/$pipe"; mkfifo "$sim/$pipe"; }
done
[ "$SIM_FRESH" = 1 ] && rm -f "$sim/config.ini"
touch "$sim/config.ini" "$sim/launcher.log"
