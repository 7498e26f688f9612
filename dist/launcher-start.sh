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
# QT_QPA_* variables set below. Its own lines ("launcher-start.sh: ...") go
# to standard error and into the launcher's log file.

me=launcher-start.sh
appdir=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd -P) || exit 1

# The environment file: NAME=value lines (shell syntax), read before
# anything else, so they take the place of the defaults below; a value given
# from outside (the command line, the unit's Environment=) stays.
# LAUNCHER_START_ENV names another file.
: "${LAUNCHER_START_ENV=$appdir/launcher-start.env}"
if [ -r "$LAUNCHER_START_ENV" ]; then
    outside=$(export -p)
    set -a
    # shellcheck source=/dev/null # the reader's own file
    . "$LAUNCHER_START_ENV"
    set +a
    eval "$outside"
    unset outside
fi
# The start script's own settings are not passed on to the launcher and the
# applications it starts.
for name in LAUNCHER_ON_EXIT LAUNCHER_FALLBACK LAUNCHER_LOOP_FAILURES LAUNCHER_LOOP_SECONDS LAUNCHER_START_ENV \
        LAUNCHER_DIR; do
    if eval "[ -n \"\${$name+set}\" ]"; then
        eval "value=\$$name; unset $name; $name=\$value"
    fi
done

# Filesystem prefix of the device's /sys and /dev (empty on a reader; a
# simulated device puts both below one folder).
: "${HEARTH_SYSFS=}"
# The data of the launcher: "sleep" pictures, settings and log.
: "${HEARTH_ROOT=$appdir}"
: "${HEARTH_CONFIG=$HEARTH_ROOT/launcher.ini}"
: "${HEARTH_LOG=$HEARTH_ROOT/launcher.log}"
export HEARTH_SYSFS HEARTH_ROOT HEARTH_CONFIG HEARTH_LOG

# The time as the launcher's log writes it (busybox's date has no %N).
stamp() {
    st_now=$(date '+%Y-%m-%d %H:%M:%S.%N')
    case $st_now in
        *N) echo "${st_now%.*}.000" ;;
        *) echo "${st_now%??????}" ;;
    esac
}

# say TEXT: a line of the start script's own, on standard error and in the
# launcher's log file (read after a reboot, when standard error is gone).
say() {
    echo "$me: $*" >&2
    [ -z "$HEARTH_LOG" ] || printf '%s [2] %s: %s\n' "$(stamp)" "$me" "$*" >> "$HEARTH_LOG" 2> /dev/null
}

# hide NAME: the launcher gets a value of its own for NAME; everything it
# starts gets the one from outside back (or none): the launcher keeps the
# names in HEARTH_OUTER, the values in HEARTH_OUTER_<name>. Fails when NAME
# is hidden already.
hide() {
    case " ${HEARTH_OUTER-} " in *" $1 "*) return 1 ;; esac
    HEARTH_OUTER=${HEARTH_OUTER:+$HEARTH_OUTER }$1
    export HEARTH_OUTER
    if eval "[ -n \"\${$1+set}\" ]"; then
        eval "HEARTH_OUTER_$1=\$$1"
        export "HEARTH_OUTER_$1"
    fi
}

# Where the start script's work folder goes (below).
base=${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}
# Qt makes a runtime folder below /tmp when none is named; the launcher gets
# one in the data folder instead (the programs started see none, as before).
if [ -z "${XDG_RUNTIME_DIR-}" ] && hide XDG_RUNTIME_DIR; then
    XDG_RUNTIME_DIR=$HEARTH_ROOT/runtime
    if ! mkdir -p "$XDG_RUNTIME_DIR" || ! chmod 0700 "$XDG_RUNTIME_DIR"; then
        say "cannot make the runtime folder $XDG_RUNTIME_DIR"
        exit 1
    fi
    export XDG_RUNTIME_DIR
fi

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
# Without a framebuffer, a platform given from outside or an X or Wayland
# display, the launcher could show nothing: each start counts as failed, so
# the start loop and the fallback below run.
framebuffer=$HEARTH_SYSFS/dev/fb0
no_screen=""
if [ -e "$framebuffer" ]; then
    if [ -e "$appdir/platforms/libeinkplatform.so" ]; then
        : "${QT_QPA_PLATFORM=eink:fb=$framebuffer}"
    fi
    : "${QT_QPA_PLATFORM=linuxfb:fb=$framebuffer}"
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
    screen="framebuffer $framebuffer, platform $QT_QPA_PLATFORM"
elif [ -n "${QT_QPA_PLATFORM+set}" ]; then
    screen="no framebuffer at $framebuffer, platform $QT_QPA_PLATFORM"
elif [ -n "${DISPLAY-}${WAYLAND_DISPLAY-}" ]; then
    screen="no framebuffer at $framebuffer, Qt's platform for the display ${DISPLAY:-$WAYLAND_DISPLAY}"
else
    no_screen="no framebuffer at $framebuffer and no QT_QPA_PLATFORM: the launcher could show nothing"
fi

# --- Work folder and command pipe -----------------------------------------
# A folder only this user can enter (nobody else can write commands): the
# command pipe, unless one is given, and the pipe that passes the launcher's
# standard error on. It records the start script's pid: one left by a start
# script that was killed is removed on the next start.
for left in "$base"/launcher.*/owner; do
    [ -f "$left" ] || continue
    read -r owner < "$left" 2> /dev/null || owner=""
    case $owner in ''|*[!0-9]*) owner=0 ;; esac
    if [ "$owner" != 0 ] && kill -0 "$owner" 2> /dev/null \
            && tr '\0' '\n' < "/proc/$owner/cmdline" 2> /dev/null | grep -q 'launcher-start\.sh$'; then
        continue
    fi
    left=${left%/owner}
    rm -f "$left/command.fifo" "$left/stderr" "$left/last-words" "$left/last-words.new" "$left/owner"
    rmdir "$left" 2> /dev/null && say "removed $left, left by a start script that was killed"
done

work=""
made_fifo=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    [ -z "$made_fifo" ] || rm -f "$made_fifo"
    [ -z "$work" ] || rm -f "$work/command.fifo" "$work/stderr" "$work/last-words" "$work/last-words.new" "$work/owner"
    [ -z "$work" ] || rmdir "$work" 2> /dev/null
}
trap cleanup EXIT

work=$(mktemp -d "$base/launcher.XXXXXX") || { say "cannot make a folder in $base"; exit 1; }
echo $$ > "$work/owner"
if [ -z "${NORTHQUILL_FIFO-}" ]; then
    NORTHQUILL_FIFO=$work/command.fifo
fi
if [ ! -e "$NORTHQUILL_FIFO" ]; then
    mkfifo -m 0600 "$NORTHQUILL_FIFO" || { say "cannot make the command pipe $NORTHQUILL_FIFO"; exit 1; }
    made_fifo=$NORTHQUILL_FIFO
elif [ ! -p "$NORTHQUILL_FIFO" ]; then
    say "$NORTHQUILL_FIFO is not a named pipe"
    exit 1
fi
export NORTHQUILL_FIFO
mkfifo -m 0600 "$work/stderr" || { say "cannot make a pipe in $work"; exit 1; }

# --- Run ---------------------------------------------------------------------
# The reader bundle brings its own libraries and sets itself up.
# shellcheck source=/dev/null # checked by itself
[ ! -r "$appdir/bundle.sh" ] || . "$appdir/bundle.sh"
if [ ! -x "$appdir/launcher" ]; then
    say "no launcher program in $appdir"
    exit 1
fi

# Asked to stop: the pipe command "exit" lets the launcher store its state.
# One that has not ended within a few seconds (the command went unanswered)
# gets SIGTERM, which starts the same orderly shutdown; one still running
# after that is killed.
# shellcheck disable=SC2317 # run by the trap
wait_for_launcher() {
    waited=0
    while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt "$1" ]; do
        sleep 1
        waited=$((waited + 1))
    done
}

# stop_launcher HOW: "interrupt" (SIGINT, SIGHUP) or "stop" (SIGTERM).
# shellcheck disable=SC2317 # run by the trap
stop_launcher() {
    stopping=$1
    [ -n "$pid" ] || return 0
    (printf 'exit\n' > "$NORTHQUILL_FIFO") 2>/dev/null &
    writer=$!
    wait_for_launcher 10
    kill -TERM "$pid" 2>/dev/null
    kill -TERM "$writer" 2>/dev/null
    wait_for_launcher 15
    kill -KILL "$pid" 2>/dev/null
}

# --- The way back ---------------------------------------------------------
# One rule for every end:
# - Exit (status 0): what LAUNCHER_ON_EXIT says: "restart" the launcher,
#   "run" LAUNCHER_FALLBACK (for example the reader's own interface), or
#   "none". By default the fallback when there is one, else the launcher
#   again: a reader is never left without a user interface.
# - A failure (another status, a crash, no screen): the launcher is started
#   again; after LAUNCHER_LOOP_FAILURES of them within LAUNCHER_LOOP_SECONDS
#   (a start loop) the fallback runs instead (without one, the script ends
#   with the launcher's status).
# - SIGINT (^C) or SIGHUP (the terminal went away), the way back by hand: the
#   launcher ends as on Exit and the fallback runs, if there is one.
# - SIGTERM (the init system's stop): the launcher ends as on Exit and so
#   does the script; whoever stopped it decides what comes next.
: "${LAUNCHER_FALLBACK=}"
case ${LAUNCHER_ON_EXIT-} in
    restart|run|none) ;;
    *)
        [ -z "${LAUNCHER_ON_EXIT-}" ] || say "LAUNCHER_ON_EXIT=$LAUNCHER_ON_EXIT is none of restart, run, none: taking the default"
        if [ -n "$LAUNCHER_FALLBACK" ]; then LAUNCHER_ON_EXIT=run; else LAUNCHER_ON_EXIT=restart; fi ;;
esac
if [ "$LAUNCHER_ON_EXIT" = run ] && [ -z "$LAUNCHER_FALLBACK" ]; then
    say "LAUNCHER_ON_EXIT=run without a LAUNCHER_FALLBACK: the launcher is started again instead"
    LAUNCHER_ON_EXIT=restart
fi
# count NAME DEFAULT: a positive whole number, else the default.
count() {
    eval "c_value=\${$1-}"
    case $c_value in
        ''|*[!0-9]*|0) [ -z "$c_value" ] || say "$1=$c_value is no positive number: taking $2"
                       eval "$1=$2" ;;
    esac
}
count LAUNCHER_LOOP_FAILURES 3
count LAUNCHER_LOOP_SECONDS 60

# shellcheck disable=SC2317 # run for an Exit, a start loop or ^C
run_fallback() {
    say "$1: running $LAUNCHER_FALLBACK"
    cleanup
    # The pipe this script made in its work folder is gone with it; a
    # fallback that starts the launcher again must not be told of it.
    case $NORTHQUILL_FIFO in "$work"/*) unset NORTHQUILL_FIFO ;; esac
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

# Passes the launcher's standard error on and keeps its last lines (Qt's
# last words when it fails) in the work folder once the launcher has ended.
# Ignores the signals: the launcher must not lose its standard error.
# shellcheck disable=SC2317 # run in the background
pass_on_stderr() {
    trap '' HUP INT TERM
    l1="" l2="" l3=""
    while IFS= read -r line || [ -n "$line" ]; do
        printf '%s\n' "$line" >&2
        if [ -n "$line" ]; then
            l1=$l2 l2=$l3 l3=$line
        fi
    done < "$work/stderr"
    printf '%s\n' "$l1" "$l2" "$l3" > "$work/last-words.new"
    mv "$work/last-words.new" "$work/last-words" 2> /dev/null
}

# await_stderr: until the launcher's standard error is passed on to the end
# (at most 2 s: a program it left behind may hold it open).
await_stderr() {
    as_waited=0
    until [ -e "$work/last-words" ] || [ "$as_waited" -ge 20 ]; do
        sleep 0.1 2> /dev/null || sleep 1
        as_waited=$((as_waited + 1))
    done
}

# say_last_words: the last lines the launcher wrote on standard error.
say_last_words() {
    [ -r "$work/last-words" ] || return 0
    while IFS= read -r lw_line; do
        [ -z "$lw_line" ] || say "the launcher's last words: $lw_line"
    done < "$work/last-words"
}

# how STATUS: the launcher's end in words.
how() {
    if [ "$1" -gt 128 ]; then
        echo "was killed by signal $(($1 - 128))"
    else
        echo "ended with status $1"
    fi
}

stopping=0
pid=""
trap 'stop_launcher interrupt' HUP INT
trap 'stop_launcher stop' TERM
failures=""
status=0
while [ "$stopping" = 0 ]; do
    if [ -n "$no_screen" ]; then
        say "$no_screen"
        status=1
    else
        rm -f "$work/last-words"
        pass_on_stderr &
        say "starting the launcher: $screen"
        "$appdir/launcher" "$@" 2> "$work/stderr" &
        pid=$!
        wait "$pid"
        status=$?
        # A signal cuts the first wait short; the launcher's own status comes after.
        if [ "$stopping" != 0 ]; then
            wait "$pid"
            status=$?
            await_stderr
            break
        fi
        pid=""
        await_stderr
        if [ "$status" = 0 ]; then
            say "the launcher ended with Exit"
            case $LAUNCHER_ON_EXIT in
                none) break ;;
                run) run_fallback "Exit" ;;
            esac
            continue
        fi
        say "the launcher $(how "$status")"
        say_last_words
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
        say "the launcher failed $failed times within $LAUNCHER_LOOP_SECONDS s (status $status): start loop"
        [ -z "$LAUNCHER_FALLBACK" ] || run_fallback "start loop"
        break
    fi
    say "starting the launcher again in a second"
    sleep 1
done
case $stopping in
    interrupt)
        say "interrupted: the launcher $(how "$status")"
        [ -z "$LAUNCHER_FALLBACK" ] || run_fallback "interrupted"
        ;;
    stop) say "stopped: the launcher $(how "$status")" ;;
esac
exit "$status"
