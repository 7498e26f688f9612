#!/bin/sh
# Lays out a simulated reader in a directory: the device (sim-device.sh: a
# sysfs tree, the root folder, the pipes, the settings file), sleep pictures,
# the application directory with the launcher, its application list and a
# suspend script, and the log. Settings survive a new layout unless
# SIM_FRESH=1.
#   scripts/sim-layout.sh SIM_DIR LAUNCHER_BINARY
set -e
here=$(cd "$(dirname "$0")" && pwd)
sim=$1
binary=$2
[ -n "$sim" ] && [ -x "$binary" ] || { echo "usage: $0 SIM_DIR LAUNCHER_BINARY" >&2; exit 2; }

[ "$SIM_FRESH" = 1 ] && rm -f "$sim/config.ini"
sh "$here/sim-device.sh" "$sim"

python3 "$here/make-sleep-pictures.py" "$sim/root/sleep"

app=$sim/app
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

touch "$sim/launcher.log"
