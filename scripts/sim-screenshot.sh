#!/bin/sh
# Saves what the simulated device's screen shows as a PNG.
#   scripts/sim-screenshot.sh [file.png] [sim directory]
set -e
here=$(dirname "$0")
out=${1:-screenshot.png}
sim=${2:-$here/../sim}
[ -s "$sim/display" ] || { echo "$0: the simulator is not running on an X display" >&2; exit 1; }
tmp=$out.part
# Written aside first: a failed grab leaves no half a picture behind.
DISPLAY=$(cat "$sim/display") python3 "$here/x11-screen-to-png.py" > "$tmp" || { rm -f "$tmp"; exit 1; }
mv "$tmp" "$out"
echo "$out"
