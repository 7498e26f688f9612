#!/bin/sh
# Saves what the simulated device's screen shows as a PNG.
#   scripts/sim-screenshot.sh [file.png] [sim directory]
set -e
here=$(dirname "$0")
out=${1:-screenshot.png}
sim=${2:-$here/../sim}
[ -s "$sim/display" ] || { echo "$0: the simulator is not running on an X display" >&2; exit 1; }
tmp=$out.part
command -v import >/dev/null || { echo "$0: needs ImageMagick's import (Debian: imagemagick)" >&2; exit 1; }
# The root window, children included: the pixels as they are on the screen.
# Written aside first: a failed grab leaves no half a picture behind.
DISPLAY=$(cat "$sim/display") import -window root "png:$tmp" || { rm -f "$tmp"; exit 1; }
mv "$tmp" "$out"
echo "$out"
