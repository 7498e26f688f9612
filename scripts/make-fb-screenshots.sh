#!/bin/sh
# Remakes the framebuffer-path pictures in docs/screenshots (fb-*.png): the
# launcher on a fresh simulated reader on Qt's vnc platform, which composes
# the screen as linuxfb does on a reader, seen through a VNC viewer: the
# list page, the front light dialog, the settings dialog, a sleep picture
# and the front light dialog over an application's own screen. The VNC
# server runs in a private network namespace, reachable from nowhere else.
#   scripts/make-fb-screenshots.sh [output directory]
set -e
cd "$(dirname "$0")/.."
top=$(pwd)
out=${1:-$top/docs/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)

sh scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build --target fb_screenshots -j"${JOBS:-$(nproc)}" >/dev/null
QT_QPA_FONTDIR=${QT_QPA_FONTDIR:-/usr/share/fonts/truetype/dejavu} \
    unshare -rn sh -c 'ip link set lo up && exec "$0" "$1" "$2"' \
    build/tests/support/fb_screenshots "$out" "$top/scripts/make-sleep-pictures.py"
