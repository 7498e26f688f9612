#!/bin/sh
# Installs what is missing, builds the launcher, lays out a simulated reader
# under sim/ and starts the launcher on it: in a window of its own when an X
# display works (a nested X server, or the display itself), otherwise on a
# virtual X display (take screenshots with scripts/sim-screenshot.sh), or on
# the framebuffer when /dev/fb0 is there and no display. SIM_MODE=window,
# xvfb or linuxfb picks one; SIM_FRESH=1 starts with empty settings;
# SIM_DIR puts the simulated reader elsewhere than sim/.
set -e
if [ -n "$SIM_DIR" ]; then
    mkdir -p "$SIM_DIR"
    SIM_DIR=$(cd "$SIM_DIR" && pwd)
fi
cd "$(dirname "$0")/.."
top=$(pwd)
build=${BUILD_DIR:-build}
sim=${SIM_DIR:-$top/sim}

display_works() {
    [ -n "$DISPLAY" ] && command -v xdpyinfo >/dev/null 2>&1 && xdpyinfo >/dev/null 2>&1
}

# A device has one window at a time, full screen, and its dialogs cover the
# screen too, the list showing through where they are translucent: on the X
# servers started here a window manager that shows every window full screen
# and undecorated and a compositing manager give the same.
extra="openbox xcompmgr"
[ -n "$DISPLAY" ] && extra="$extra xserver-xephyr"
EXTRA_PACKAGES="$extra" sh scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target launcher

sh scripts/sim-layout.sh "$sim" "$build/launcher/launcher"

mode=${SIM_MODE:-}
if [ -z "$mode" ]; then
    if display_works; then mode=window
    elif [ -w /dev/fb0 ]; then mode=linuxfb
    else mode=xvfb
    fi
fi

xpid=""
wmpid=""
cmpid=""
cleanup() {
    for pid in $cmpid $wmpid $xpid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -f "$sim/display" "$sim/display.num"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts an X server on a free display number (it reports the number itself)
# that listens on its local socket only.
start_x() {
    rm -f "$sim/display.num"
    "$@" -nolisten tcp -displayfd 3 3>"$sim/display.num" >"$sim/xserver.log" 2>&1 &
    xpid=$!
    tries=0
    until [ -s "$sim/display.num" ]; do
        kill -0 "$xpid" 2>/dev/null || { echo "The X server did not start; see $sim/xserver.log" >&2; exit 1; }
        tries=$((tries + 1))
        [ "$tries" -le 100 ] || { echo "The X server did not report a display" >&2; exit 1; }
        sleep 0.1
    done
    DISPLAY=:$(cat "$sim/display.num")
    export DISPLAY
    echo "$DISPLAY" > "$sim/display"
    start_window_manager
    xcompmgr >>"$sim/xserver.log" 2>&1 &
    cmpid=$!
}

# No menus, no key bindings, no title bars, every window covering the
# screen. The launcher's own windows other than dialogs are maximised rather
# than full screen: a full-screen window with the focus would stay above a
# child application that takes no focus, where on the device the child's
# window is on top. (The sleep picture asks to stay on top and does.)
start_window_manager() {
    sh "$top/scripts/sim-window-manager.sh" >>"$sim/xserver.log" 2>&1 &
    wmpid=$!
    # Windows mapped before it manages the screen would stay as they are.
    tries=0
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
        kill -0 "$wmpid" 2>/dev/null || { echo "The window manager did not start; see $sim/xserver.log" >&2; exit 1; }
        tries=$((tries + 1))
        [ "$tries" -le 100 ] || { echo "The window manager did not take the screen" >&2; exit 1; }
        sleep 0.1
    done
}

case "$mode" in
    window)
        if command -v Xephyr >/dev/null 2>&1; then
            start_x Xephyr -screen 600x800 -title "Reader (simulated)"
        fi
        platform=xcb ;;
    xvfb)
        start_x Xvfb -screen 0 600x800x24
        platform=xcb ;;
    linuxfb)
        platform=linuxfb ;;
    *)
        echo "SIM_MODE is window, xvfb or linuxfb" >&2; exit 2 ;;
esac

cat <<TXT
Simulated reader in $sim ($mode). From another terminal:
    sh scripts/sim-key.sh power|cover-close|cover-open|light|up|down|enter|back|page-up|page-down
    sh scripts/sim-command.sh exit|suspend|fl+|fl-|flt|fld|c-|c+|n+
TXT
[ -n "$xpid" ] && echo "    sh scripts/sim-screenshot.sh shot.png      # display $DISPLAY"
echo "Log: $sim/launcher.log"

cd "$sim/app"
HEARTH_CONFIG=$sim/config.ini \
HEARTH_LOG=$sim/launcher.log \
HEARTH_SYSFS=$sim/sysfs \
HEARTH_ROOT=$sim/root \
HEARTH_KEYS=$sim/keys.fifo \
NORTHQUILL_FIFO=$sim/command.fifo \
QT_QPA_PLATFORM=$platform \
    ./launcher
