#!/bin/sh
# Starts the launcher on a reader and cleans up after it.
#
#   launcher-start.sh [arguments for the launcher]
#
# It lives in the application directory, beside the "launcher" program. It
# creates the command pipe (mode 0600, in a private directory), sets up the
# launcher's environment, picks Qt's framebuffer platform when the device has
# one, finds the key devices (the power button, the sleep cover and the front
# light key first) among the input devices, runs the launcher and removes the
# pipe when it has ended. A variable given from outside is kept as it is,
# even when empty: HEARTH_SYSFS, HEARTH_ROOT, HEARTH_CONFIG, HEARTH_LOG,
# HEARTH_KEYS, NORTHQUILL_FIFO and the QT_QPA_* variables set below.

me=launcher-start.sh
appdir=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd -P) || exit 1

# Filesystem prefix of the device's /sys and /dev (empty on a real reader; a
# simulated device puts both below one folder).
: "${HEARTH_SYSFS=}"
# The data of the launcher: "sleep" pictures, settings and log.
: "${HEARTH_ROOT=$appdir}"
: "${HEARTH_CONFIG=$HEARTH_ROOT/launcher.ini}"
: "${HEARTH_LOG=$HEARTH_ROOT/launcher.log}"
export HEARTH_SYSFS HEARTH_ROOT HEARTH_CONFIG HEARTH_LOG

# --- Input devices ---------------------------------------------------------
# The kernel reports what an event device can send as bitmaps in sysfs:
# words of the size of a C long, most significant first, in hexadecimal.
long_bits=$(getconf LONG_BIT 2>/dev/null) || long_bits=32
KEY_POWER=116
KEY_LIGHTS_TOGGLE=542
SW_LID=0

# has_bit BITMAP BIT: whether BIT is set in a sysfs capability bitmap (a
# malformed one has none: anything but hexadecimal digits would end the shell
# in the arithmetic below).
has_bit() {
    case $1 in
        *[!0-9a-fA-F\ ]*) return 1 ;;
    esac
    hb_word=$(($2 / long_bits))
    hb_bit=$(($2 % long_bits))
    # shellcheck disable=SC2086 # the words of the bitmap become $1, $2, ...
    set -- $1
    [ "$#" -gt "$hb_word" ] || return 1
    shift $(($# - 1 - hb_word))
    hb_digits=$1
    hb_skip=$((hb_bit / 4))
    while [ "$hb_skip" -gt 0 ] && [ -n "$hb_digits" ]; do
        hb_digits=${hb_digits%?}
        hb_skip=$((hb_skip - 1))
    done
    [ -n "$hb_digits" ] || return 1
    hb_digit=${hb_digits#"${hb_digits%?}"}
    [ $(((0x$hb_digit >> (hb_bit % 4)) & 1)) -eq 1 ]
}

# capability DEVICEDIR NAME: the bitmap, "0" when the device has none.
capability() {
    cat "$1/device/capabilities/$2" 2>/dev/null || echo 0
}

# has_any BITMAP: whether a well-formed bitmap has any bit set.
has_any() {
    case $1 in
        *[!0-9a-fA-F\ ]*) return 1 ;;
        *[1-9a-fA-F]*) return 0 ;;
        *) return 1 ;;
    esac
}

# The launcher reads the key devices itself, whatever window has the focus:
# first those with the power button, the sleep cover or the front light key,
# then every other device with keys and no pointer axes (page keys, Home,
# Back). Their keys go through the launcher's key filters and, while no
# application runs, to its windows; an application reads them itself.
if [ -z "${HEARTH_KEYS+set}" ]; then
    HEARTH_KEYS=""
    others=""
    for dir in "$HEARTH_SYSFS"/sys/class/input/event*; do
        [ -d "$dir" ] || continue
        device="$HEARTH_SYSFS/dev/input/${dir##*/}"
        keys=$(capability "$dir" key)
        if has_bit "$keys" $KEY_POWER || has_bit "$keys" $KEY_LIGHTS_TOGGLE \
                || has_bit "$(capability "$dir" sw)" $SW_LID; then
            HEARTH_KEYS="${HEARTH_KEYS:+$HEARTH_KEYS:}$device"
        elif has_any "$keys" && ! has_any "$(capability "$dir" abs)" \
                && ! has_any "$(capability "$dir" rel)"; then
            others="${others:+$others:}$device"
        fi
    done
    [ -n "$HEARTH_KEYS" ] || echo "$me: no power button or sleep cover among the input devices" >&2
    HEARTH_KEYS="$HEARTH_KEYS${HEARTH_KEYS:+${others:+:}}$others"
fi
export HEARTH_KEYS

# A key device left out of a HEARTH_KEYS given from outside goes to Qt, so
# that each key reaches the launcher exactly once.
keyboards=""
for dir in "$HEARTH_SYSFS"/sys/class/input/event*; do
    [ -d "$dir" ] || continue
    device="$HEARTH_SYSFS/dev/input/${dir##*/}"
    case ":$HEARTH_KEYS:" in *":$device:"*) continue ;; esac
    if has_any "$(capability "$dir" key)" && ! has_any "$(capability "$dir" abs)" \
            && ! has_any "$(capability "$dir" rel)"; then
        keyboards="$keyboards:$device"
    fi
done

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

stopping=0
"$appdir/launcher" "$@" &
pid=$!
trap stop_launcher HUP INT TERM
wait "$pid"
status=$?
# A signal cuts the first wait short; the launcher's own status comes after.
if [ "$stopping" = 1 ]; then
    wait "$pid"
    status=$?
fi
exit "$status"
