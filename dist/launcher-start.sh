#!/bin/sh
# Starts the launcher on a reader and cleans up after it.
#
#   launcher-start.sh [arguments for the launcher]
#
# It lives in the application directory, beside the "launcher" program. It
# creates the command pipe (mode 0600, in a private directory), sets up the
# launcher's environment, picks Qt's framebuffer platform when the device has
# one, runs the launcher and removes the pipe when it has ended. A variable
# given from outside is kept as it is, even when empty: HEARTH_SYSFS,
# HEARTH_ROOT, HEARTH_CONFIG, HEARTH_LOG, HEARTH_KEYS, NORTHQUILL_FIFO and the
# QT_QPA_* variables set below.

me=launcher-start.sh
appdir=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd -P) || exit 1

# The environment file: NAME=value lines (shell syntax), read before
# anything else, so they take the place of the defaults below and of values
# given from outside. LAUNCHER_START_ENV names another file.
: "${LAUNCHER_START_ENV=$appdir/launcher-start.env}"
if [ -r "$LAUNCHER_START_ENV" ]; then
    set -a
    # shellcheck source=/dev/null # the reader's own file
    . "$LAUNCHER_START_ENV"
    set +a
fi

# Filesystem prefix of the device's /sys and /dev (empty on a real reader; a
# simulated device puts both below one folder).
: "${HEARTH_SYSFS=}"
# The data of the launcher: "sleep" pictures, settings and log.
: "${HEARTH_ROOT=$appdir}"
: "${HEARTH_CONFIG=$HEARTH_ROOT/launcher.ini}"
: "${HEARTH_LOG=$HEARTH_ROOT/launcher.log}"
export HEARTH_SYSFS HEARTH_ROOT HEARTH_CONFIG HEARTH_LOG

# --- Input devices ---------------------------------------------------------
# The launcher reads the key devices itself, whatever window has the focus:
# those named in HEARTH_KEYS or, when it is not set, those it finds among the
# input devices (asking each for its capabilities, and again as devices come
# and go). A key device left out of a HEARTH_KEYS given from outside goes to
# Qt, so that each key reaches the launcher exactly once.

# The launcher itself gives Qt's keyboard plugin the devices it leaves out,
# before Qt starts: a plugin named here with no device, "evdevkeyboard:",
# stands for them (and goes when there are none).
keyboards=""
if [ -n "${HEARTH_KEYS+set}" ]; then
    export HEARTH_KEYS
    keyboards=":"
fi

# --- Display ---------------------------------------------------------------
# The reader's own platform ("eink", in platforms/ beside the program) has
# the panel updated after each composition; Qt's linuxfb where it is absent.
if [ -e "$HEARTH_SYSFS/dev/fb0" ]; then
    if [ -e "$appdir/platforms/libeinkplatform.so" ]; then
        : "${QT_QPA_PLATFORM=eink:fb=$HEARTH_SYSFS/dev/fb0}"
    fi
    : "${QT_QPA_PLATFORM=linuxfb:fb=$HEARTH_SYSFS/dev/fb0}"
    case $QT_QPA_PLATFORM in
        eink*)
            # It reads the touch screen itself, turned with the panel.
            : "${QT_QPA_GENERIC_PLUGINS=${keyboards:+evdevkeyboard$keyboards}}"
            export QT_QPA_PLATFORM QT_QPA_GENERIC_PLUGINS
            ;;
        *)
            # linuxfb would otherwise open every input device itself (the
            # power button included); the plugins below take touch and keys.
            : "${QT_QPA_FB_DISABLE_INPUT=1}"
            : "${QT_QPA_GENERIC_PLUGINS=evdevtouch${keyboards:+,evdevkeyboard$keyboards}}"
            export QT_QPA_PLATFORM QT_QPA_FB_DISABLE_INPUT QT_QPA_GENERIC_PLUGINS
            ;;
    esac
fi

# --- Command pipe ----------------------------------------------------------
rundir=""
made_fifo=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    [ -z "$made_fifo" ] || rm -f "$made_fifo"
    [ -z "$rundir" ] || rmdir "$rundir" 2>/dev/null
}
trap cleanup EXIT

if [ -z "${NORTHQUILL_FIFO-}" ]; then
    # A directory only this user can enter: nobody else can write commands.
    rundir=$(mktemp -d "${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/launcher.XXXXXX") || exit 1
    NORTHQUILL_FIFO=$rundir/command.fifo
fi
if [ ! -e "$NORTHQUILL_FIFO" ]; then
    mkfifo -m 0600 "$NORTHQUILL_FIFO" || exit 1
    made_fifo=$NORTHQUILL_FIFO
elif [ ! -p "$NORTHQUILL_FIFO" ]; then
    echo "$me: $NORTHQUILL_FIFO is not a named pipe" >&2
    exit 1
fi
export NORTHQUILL_FIFO

# --- Run ---------------------------------------------------------------------
# The reader bundle brings its own libraries and sets itself up.
# shellcheck source=/dev/null # checked by itself
[ ! -r "$appdir/bundle.sh" ] || . "$appdir/bundle.sh"
if [ ! -x "$appdir/launcher" ]; then
    echo "$me: no launcher program in $appdir" >&2
    exit 1
fi

# Asked to stop (service manager, ^C): the pipe command "exit" lets the
# launcher store its state. One that has not ended within a few seconds (the
# command went unanswered) gets SIGTERM, which starts the same orderly
# shutdown; one still running after that is killed.
# shellcheck disable=SC2317 # run by the trap
wait_for_launcher() {
    waited=0
    while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt "$1" ]; do
        sleep 1
        waited=$((waited + 1))
    done
}

# shellcheck disable=SC2317 # run by the trap
stop_launcher() {
    stopping=1
    (printf 'exit\n' > "$NORTHQUILL_FIFO") 2>/dev/null &
    writer=$!
    wait_for_launcher 10
    kill -TERM "$pid" 2>/dev/null
    kill -TERM "$writer" 2>/dev/null
    wait_for_launcher 15
    kill -KILL "$pid" 2>/dev/null
}

# --- The way back ---------------------------------------------------------
# What follows an Exit: "restart" the launcher, "run" LAUNCHER_FALLBACK (for
# example the reader's own interface), or "none". By default the fallback
# when there is one, else the launcher again: a reader is never left without
# a user interface. A launcher that fails LAUNCHER_LOOP_FAILURES times within
# LAUNCHER_LOOP_SECONDS is not started again: the fallback runs instead (with
# none, the script ends with the launcher's status).
: "${LAUNCHER_FALLBACK=}"
case ${LAUNCHER_ON_EXIT-} in
    restart|run|none) ;;
    *)
        [ -z "${LAUNCHER_ON_EXIT-}" ] || echo "$me: LAUNCHER_ON_EXIT=$LAUNCHER_ON_EXIT is none of restart, run, none: taking the default" >&2
        if [ -n "$LAUNCHER_FALLBACK" ]; then LAUNCHER_ON_EXIT=run; else LAUNCHER_ON_EXIT=restart; fi ;;
esac
if [ "$LAUNCHER_ON_EXIT" = run ] && [ -z "$LAUNCHER_FALLBACK" ]; then
    echo "$me: LAUNCHER_ON_EXIT=run without a LAUNCHER_FALLBACK: the launcher is started again instead" >&2
    LAUNCHER_ON_EXIT=restart
fi
# count NAME DEFAULT: a positive whole number, else the default.
count() {
    eval "c_value=\${$1-}"
    case $c_value in
        ''|*[!0-9]*|0) [ -z "$c_value" ] || echo "$me: $1=$c_value is no positive number: taking $2" >&2
                       eval "$1=$2" ;;
    esac
}
count LAUNCHER_LOOP_FAILURES 3
count LAUNCHER_LOOP_SECONDS 60

# shellcheck disable=SC2317 # run for an Exit or a start loop
run_fallback() {
    echo "$me: $1: running $LAUNCHER_FALLBACK" >&2
    cleanup
    trap - EXIT HUP INT TERM
    # The reader's own environment, as the launcher gives its children.
    for rf_name in ${HEARTH_OUTER-}; do
        if eval "[ -n \"\${HEARTH_OUTER_$rf_name+set}\" ]"; then
            eval "$rf_name=\$HEARTH_OUTER_$rf_name; export $rf_name; unset HEARTH_OUTER_$rf_name"
        else
            unset "$rf_name"
        fi
    done
    unset HEARTH_OUTER QT_QPA_GENERIC_PLUGINS QT_QPA_FB_DISABLE_INPUT
    exec /bin/sh -c "$LAUNCHER_FALLBACK"
}

stopping=0
trap stop_launcher HUP INT TERM
failures=""
while [ "$stopping" = 0 ]; do
    "$appdir/launcher" "$@" &
    pid=$!
    wait "$pid"
    status=$?
    # A signal cuts the first wait short; the launcher's own status comes after.
    if [ "$stopping" = 1 ]; then
        wait "$pid"
        status=$?
        break
    fi
    if [ "$status" = 0 ]; then
        case $LAUNCHER_ON_EXIT in
            none) break ;;
            run) run_fallback "Exit" ;;
        esac
        continue
    fi
    # The failures within the last LAUNCHER_LOOP_SECONDS, this one included.
    now=$(date +%s)
    failures_now=$now
    failed=1
    for t in $failures; do
        if [ $((now - t)) -lt "$LAUNCHER_LOOP_SECONDS" ]; then
            failures_now="$failures_now $t"
            failed=$((failed + 1))
        fi
    done
    failures=$failures_now
    if [ "$failed" -ge "$LAUNCHER_LOOP_FAILURES" ]; then
        echo "$me: the launcher failed $failed times within $LAUNCHER_LOOP_SECONDS s (status $status): start loop" >&2
        [ -z "$LAUNCHER_FALLBACK" ] || run_fallback "start loop"
        break
    fi
    echo "$me: the launcher ended with status $status: starting it again" >&2
    sleep 1
done
exit "$status"
