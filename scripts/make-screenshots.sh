#!/bin/sh
# Remakes the pictures in docs/screenshots: starts the launcher on a fresh
# simulated reader on a virtual X display (scripts/run.sh), drives it with
# keys and pipe commands and saves what the screen shows at four moments:
# the list page, the front light dialog, the settings dialog and a sleep
# picture. Leaves sim/ alone; the simulated reader lives in a temporary
# directory that goes when the script ends.
#   scripts/make-screenshots.sh [output directory]
set -e
cd "$(dirname "$0")/.."
top=$(pwd)
out=${1:-$top/docs/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)

EXTRA_PACKAGES="xdotool imagemagick" sh scripts/install-deps.sh

sim=$(mktemp -d "${TMPDIR:-/tmp}/screenshots.XXXXXX")
mkdir -p "$sim/pictures"
log=$sim/launcher.log
pictures=$sim/pictures
runpid=""

fail() {
    echo "$0: $*" >&2
    [ -s "$sim/run.log" ] && { echo "--- output of scripts/run.sh:" >&2; tail -n 20 "$sim/run.log" >&2; }
    [ -s "$log" ] && { echo "--- end of the launcher's log:" >&2; tail -n 20 "$log" >&2; }
    exit 1
}

running() {
    [ -n "$runpid" ] && kill -0 "$runpid" 2>/dev/null
}

# Asks the launcher to end; run.sh then stops the X server and the window
# manager itself. Only when that does not happen in time is the process
# group that run.sh leads (run.sh, the launcher, X, window manager) stopped.
cleanup() {
    if running; then
        sh scripts/sim-command.sh exit "$sim" >/dev/null 2>&1 || true
        tries=0
        while running && [ "$tries" -lt 100 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
        if running; then
            kill -TERM -- "-$runpid" 2>/dev/null || true
            sleep 1
            kill -KILL -- "-$runpid" 2>/dev/null || true
        fi
        wait "$runpid" 2>/dev/null || true
    fi
    rm -rf "$sim"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

lines() {
    if [ -f "$log" ]; then wc -l < "$log"; else echo 0; fi
}

# wait_line TEXT AFTER: waits until a log line after the first AFTER lines
# contains TEXT (a fixed string); prints that line.
wait_line() {
    tries=0
    while :; do
        found=$(tail -n +"$(($2 + 1))" "$log" 2>/dev/null | grep -F -m 1 -- "$1" || true)
        [ -n "$found" ] && { echo "$found"; return 0; }
        running || fail "the launcher ended while waiting for \"$1\""
        tries=$((tries + 1))
        [ "$tries" -le 300 ] || fail "no \"$1\" in the log within 30 s"
        sleep 0.1
    done
}

# shoot NAME [PREVIOUS]: saves the screen as NAME.png once it has settled:
# two shots in a row are the same and, given a previous picture, differ
# from it (the window asked for is painted, not the one before it).
shoot() {
    target=$pictures/$1.png
    last=$sim/shot-last.png
    next=$sim/shot-next.png
    sh scripts/sim-screenshot.sh "$last" "$sim" >/dev/null
    tries=0
    while :; do
        sleep 0.2
        sh scripts/sim-screenshot.sh "$next" "$sim" >/dev/null
        if cmp -s "$last" "$next" && { [ -z "$2" ] || ! cmp -s "$next" "$2"; }; then
            break
        fi
        mv "$next" "$last"
        tries=$((tries + 1))
        [ "$tries" -le 50 ] || fail "the screen did not settle for $1.png"
    done
    mv "$next" "$target"
}

key() {
    DISPLAY=$display xdotool key --clearmodifiers "$@"
}

# scripts/run.sh builds first, which may take a while; it prints "Log:"
# right before it starts the launcher.
SIM_DIR=$sim SIM_MODE=xvfb SIM_FRESH=1 setsid sh scripts/run.sh >"$sim/run.log" 2>&1 &
runpid=$!
until grep -q '^Log: ' "$sim/run.log" 2>/dev/null; do
    running || fail "scripts/run.sh ended before starting the launcher"
    sleep 0.2
done
wait_line "Pipe thread started" 0 >/dev/null
display=$(cat "$sim/display")
DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --classname launcher >/dev/null ||
    fail "the launcher's window did not show"

# The list page, the first button focused.
shoot list
buttons=$(grep -c -F "] Added: " "$log" || true)

# The front light dialog, the light on (a fresh reader starts with it off).
mark=$(lines)
sh scripts/sim-command.sh flt "$sim"
wait_line "front_light_set_on( 1 )" "$mark" >/dev/null
sh scripts/sim-command.sh fld "$sim"
shoot frontlight "$pictures/list.png"
# The reader's Back key closes a dialog on its release. (Escape would close
# it on the press and hand the release to the list page, which closes the
# launcher.)
key XF86Back
shoot closed "$pictures/frontlight.png"

# The settings dialog: the focus goes from the first application's button
# past the others to Settings, and the space bar presses it.
i=0
while [ "$i" -lt "$buttons" ]; do
    key Tab
    i=$((i + 1))
done
key space
shoot settings "$pictures/closed.png"
key XF86Back
shoot closed "$pictures/settings.png"

# A sleep picture: the power button puts the reader to sleep; it stays
# asleep, picture shown, until the power button wakes it. The pictures come
# in an order shuffled at each start: sleep until the moon comes up, so that
# every run makes the same picture.
shot=no
tries=0
while :; do
    mark=$(lines)
    sh scripts/sim-key.sh power "$sim"
    image=$(wait_line "Screensaver image" "$mark")
    case "$image" in
        *"Screensaver image: moon.png") shoot sleep "$pictures/list.png"; shot=yes ;;
    esac
    mark=$(lines)
    sh scripts/sim-key.sh power "$sim"
    wait_line "Resumed." "$mark" >/dev/null
    [ "$shot" = yes ] && break
    tries=$((tries + 1))
    [ "$tries" -lt 5 ] || fail "the moon picture never came up"
done

# Only a complete set replaces the pictures.
for name in list frontlight settings sleep; do
    cp "$pictures/$name.png" "$out/$name.png"
    echo "$out/$name.png"
done
