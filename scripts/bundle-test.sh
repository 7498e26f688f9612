#!/bin/sh
# Runs the reader bundle in an empty root: no Debian library at all, only a
# statically linked busybox as the reader's own userland, the unpacked
# bundle and a simulated device. For an armhf build every program of that
# root (busybox included) runs under qemu-arm's static build, registered with
# the kernel in a private user namespace only.
#   scripts/bundle-test.sh BUILD_DIRECTORY
#
# Shown: the project's binaries are hardened; the launcher starts through its
# start script, sets the interpreter to its own loader, ignores the reader's
# LD_LIBRARY_PATH (which holds a broken libz), shows the list page (Qt's vnc
# platform, in a private network namespace with only loopback up), sleeps and
# wakes by the power button on the key device pipe, exits on "exit"; the
# application it starts has the reader's own environment; the start script's
# lines are in the launcher's log. Then at boot: the bundle's init script,
# copied to /etc/init.d, starts, reports and stops it with busybox's
# start-stop-daemon, the environment file giving the settings and yielding
# to a value from outside. Then a framebuffer the platform cannot use: a
# start loop and the fallback. Nothing outside the bundle, the data folder
# and the pipe's folder is written (fontconfig's cache included).
set -e
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1-}" != --inside ]; then
    build=$(cd "$1" && pwd)
    multiarch=$(sed -n 's/^set(CMAKE_CXX_LIBRARY_ARCHITECTURE "\(.*\)")/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1)
    arch=$(dpkg-architecture -t "$multiarch" -qDEB_HOST_ARCH 2>/dev/null)
    # The emulator and the reader's busybox, statically linked, from
    # Debian's packages (downloaded once, never installed).
    tools=$build/bundle-test-tools
    if [ ! -x "$tools/bin/busybox" ] || { [ "$arch" = armhf ] && [ ! -x "$tools/usr/bin/qemu-arm-static" ]; }; then
        mkdir -p "$tools/debs"
        wanted="busybox-static:$arch"
        [ "$arch" != armhf ] || wanted="$wanted qemu-user-static"
        # shellcheck disable=SC2086
        (cd "$tools/debs" && apt-get download -q $wanted)
        for deb in "$tools"/debs/*.deb; do dpkg-deb -x "$deb" "$tools"; done
    fi
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    sh "$here/make-bundle.sh" "$build" "$work/bundle.tar.gz" vnc
    # The project's own programs, libraries and plugins are hardened (lib/
    # and Qt's plugins, libq*.so, are Debian's as they are).
    mkdir "$work/unpacked"
    tar xzf "$work/bundle.tar.gz" -C "$work/unpacked"
    sh "$here/hardening-check.sh" "$work/unpacked" --skip /launcher/lib/ --skip /libq
    rm -rf "$work/unpacked"
    if [ "$arch" = armhf ]; then
        arm-linux-gnueabihf-gcc -shared -fPIC -O2 -Wall -Wextra -o "$work/nopidfd.so" "$here/qemu-nopidfd.c"
    fi
    started=$(date +%s)
    unshare --user --map-root-user --mount --pid --fork --mount-proc --net \
        sh "$0" --inside "$work" "$tools" "$arch"
    echo "bundle-test.sh: passed in $(($(date +%s) - started)) s"
    exit 0
fi

work=$2
tools=$3
arch=$4
root=$work/root
fail() {
    echo "bundle-test.sh: $*" >&2
    for f in "$root/data/launcher.log" "$work/output"; do
        [ ! -e "$f" ] || { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
    done
    exit 1
}

ip link set lo up
mkdir -p "$root"
mount -t tmpfs tmpfs "$root"
mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/tmp" "$root/etc" "$root/run" "$root/data" \
    "$root/reader/oldlib" "$root/reader/bin"
for node in null zero random urandom; do
    : > "$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
done
mount -t proc proc "$root/proc"

if [ "$arch" = armhf ]; then
    binfmt=/proc/sys/fs/binfmt_misc
    [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
    escaped() { for byte in "$@"; do printf '\\x%s' "$byte"; done; }
    magic=$(escaped 7f 45 4c 46 01 01 01 00 00 00 00 00 00 00 00 00 02 00 28 00)
    mask=$(escaped ff ff ff ff ff ff ff 00 ff ff ff ff ff ff ff ff fe ff ff ff)
    # F: the emulator is opened now, so it needs nothing of the empty root.
    # P: a program started through a link to busybox keeps its name (busybox
    # starts its applets through /proc/self/exe, under qemu the emulator's).
    printf '%s' ":qemu-arm:M::$magic:$mask:$tools/usr/bin/qemu-arm-static:FP" > "$binfmt/register"
    # qemu-arm 7.2 cannot make process file descriptors (scripts/qemu-nopidfd.c).
    mkdir "$root/emulation"
    cp "$work/nopidfd.so" "$root/emulation/"
    echo /emulation/nopidfd.so > "$root/etc/ld.so.preload"
fi
cp "$tools/bin/busybox" "$root/bin/busybox"
chroot "$root" /bin/busybox --install -s /bin

# The reader: a library path with a broken C compression library in it (a
# launcher that used it would not start), an application that records its
# environment.
: > "$root/reader/oldlib/libz.so.1"
printf '#!/bin/sh\nenv > /tmp/child.env\n' > "$root/reader/bin/environment"
chmod +x "$root/reader/bin/environment"
tar xzf "$work/bundle.tar.gz" -C "$root/reader"
app=/reader/launcher
echo "Environment=/reader/bin/environment" >> "$root$app/applications.ini"

# The simulated device.
sys=$root/device/sys/class
mkdir -p "$sys/backlight/light" "$sys/power_supply/battery" "$root/device/sys/power" "$root/device/dev/input"
echo 24 > "$sys/backlight/light/max_brightness"
echo 12 > "$sys/backlight/light/brightness"
echo 4 > "$sys/backlight/light/bl_power"
echo Battery > "$sys/power_supply/battery/type"
echo 87 > "$sys/power_supply/battery/capacity"
: > "$root/device/sys/power/state"
mkfifo "$root/device/dev/input/event0"
printf '[General]\nautorun=Environment\n' > "$root/data/launcher.ini"

# Every program, library and plugin of the bundle finds all it needs in the
# bundle (the loader's own answer, in the empty root).
loader=$(cd "$root$app/lib" && ls ld-linux*)
# (Objects that need nothing, ICU's data for one, are left out: the loader
# lists them against the C library only as a program.)
for elf in $(cd "$root" && find ".$app" -name '*.so*' ! -path "*/lib/ld-linux*" ! -path "*/lib/libc.so*") ".$app/launcher"; do
    readelf -dW "$root/$elf" | grep -q NEEDED || continue
    listed=$(chroot "$root" "$app/lib/$loader" --list "${elf#.}" 2>&1) || fail "the loader cannot list ${elf#.}: $listed"
    case $listed in
        *"not found"*) fail "${elf#.} needs what the bundle lacks: $(echo "$listed" | grep 'not found')" ;;
    esac
done

find "$root" -xdev ! -path "$root/proc/*" -print | sort > "$work/before"
sleep 1
touch "$work/mark"

reader_env="PATH=/bin HOME=/ TERM=dumb LD_LIBRARY_PATH=/reader/oldlib QT_PLUGIN_PATH=/reader/qt READER_MARK=own"
launcher_env="HEARTH_SYSFS=/device HEARTH_ROOT=/data HEARTH_KEYS=/device/dev/input/event0 NORTHQUILL_FIFO=/run/command.fifo QT_QPA_PLATFORM=vnc:size=600x800 LAUNCHER_ON_EXIT=none"
# shellcheck disable=SC2086
env -i $reader_env $launcher_env "$(command -v chroot)" "$root" /bin/sh $app/launcher-start.sh > "$work/output" 2>&1 &
script=$!

log=$root/data/launcher.log
wait_log() {   # wait_log TEXT SECONDS
    wl_waited=0
    until grep -qF -- "$1" "$log" 2>/dev/null; do
        kill -0 "$script" 2>/dev/null || fail "the start script ended before \"$1\""
        [ "$wl_waited" -lt "$2" ] || fail "no \"$1\" in the log after $2 s"
        sleep 1
        wl_waited=$((wl_waited + 1))
    done
}

# The application started by the launcher, with the reader's environment:
# what the reader gave, plus what the start script sets for everyone (its
# own LAUNCHER_* settings are for itself only) and what makes it a client of
# the launcher's window server (its platform tried after Wayland).
wait_log "Executing: /reader/bin/environment" 180
waited=0
until [ -s "$root/tmp/child.env" ] && grep -q READER_MARK "$root/tmp/child.env"; do
    [ "$waited" -lt 30 ] || fail "the application did not run"
    sleep 1
    waited=$((waited + 1))
done
sort "$root/tmp/child.env" | grep -v '^PWD=' | grep -v '^SHLVL=' > "$work/child"
# shellcheck disable=SC2086
{
    printf '%s\n' $reader_env $launcher_env HEARTH_CONFIG=/data/launcher.ini HEARTH_LOG=/data/launcher.log
    printf '%s\n' WAYLAND_DISPLAY=wayland-launcher XDG_RUNTIME_DIR=/data/runtime 'GDK_BACKEND=wayland,*' \
        QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=none QT_WAYLAND_DISABLE_WINDOWDECORATION=1
} | grep -v '^LAUNCHER_' | sed 's/^QT_QPA_PLATFORM=/QT_QPA_PLATFORM=wayland;/' | sort > "$work/expected"
diff "$work/expected" "$work/child" || fail "the application's environment is not the reader's"

# The launcher itself had neither the reader's library path nor its plugins.
# (Under the emulator /proc/PID/exe is qemu's: the command line names it.)
launcher_pid() {
    for dir in /proc/[0-9]*; do
        if tr '\0' '\n' < "$dir/cmdline" 2>/dev/null | grep -qx "$app/launcher"; then
            echo "${dir#/proc/}"
        fi
    done
}
pid=$(launcher_pid)
[ -n "$pid" ] || fail "no launcher process"
tr '\0' '\n' < "/proc/$pid/environ" > "$work/launcher.env"
if grep -q -e '^LD_LIBRARY_PATH=' -e '^QT_PLUGIN_PATH=' "$work/launcher.env"; then
    fail "the launcher kept the reader's paths: $(grep -e '^LD_' -e '^QT_PLUGIN' "$work/launcher.env")"
fi
grep -qx "FONTCONFIG_FILE=$app/fonts/fonts.conf" "$work/launcher.env" || fail "the launcher has not the bundle's fonts"

# The list page: one line of text per application (System check, Uptime,
# Environment) above Settings and Exit, in the bundle's font. A line of text
# is a run of rows with a few dark pixels; a frame's edge darkens a whole row.
wait_log "/reader/bin/environment exited with code 0" 60
sleep 3
bands=$(python3 "$here/vnc-grab.py" 127.0.0.1:5900 "$work/list.png" 30) || fail "no picture from the screen"
# BUNDLE_TEST_PICTURE: where to keep the picture, to look at it.
[ -z "${BUNDLE_TEST_PICTURE-}" ] || cp "$work/list.png" "$BUNDLE_TEST_PICTURE"
# shellcheck disable=SC2086 # one word per row
set -- $bands
[ "$1" = 600x800 ] || fail "screen of $1, not 600x800"
shift
texts=0
inside=0
for dark in "$@"; do
    if [ "$dark" -gt 0 ] && [ "$dark" -lt 200 ]; then
        [ "$inside" = 1 ] || texts=$((texts + 1))
        inside=1
    else
        inside=0
    fi
done
echo "bundle-test.sh: the list page shows $texts lines of text"
[ "$texts" = 4 ] || fail "the list page shows $texts lines of text, not 4 (three applications, Settings and Exit)"

# Sleep and wake by the power button on the key device.
press() {
    python3 - "$root/device/dev/input/event0" "$arch" <<'PY'
import os, struct, sys, time
path, arch = sys.argv[1], sys.argv[2]
# struct input_event: a struct timeval of two longs, u16 type, u16 code, s32 value.
layout = "<IIHHi" if arch in ("armhf", "i386") else "<QQHHi"
def record(kind, code, value):
    now = time.time()
    return struct.pack(layout, int(now), int(now % 1 * 1e6), kind, code, value)
data = b"".join(record(1, 116, v) + record(0, 0, 0) for v in (1, 0))
fd = os.open(path, os.O_WRONLY)
os.write(fd, data)
os.close(fd)
PY
}
press
wait_log "Change state: Active -> PowerBtn -> Suspending" 60
wait_log "Change state: Suspending -> Resume -> Resuming" 60
[ "$(cat "$root/device/sys/power/state")" = mem ] || fail "suspend.sh did not ask the kernel for sleep"
press
wait_log "Resumed." 60

printf 'exit\n' > "$root/run/command.fifo"
status=0
wait "$script" || status=$?
[ "$status" = 0 ] || fail "the start script ended with $status"
[ ! -e "$root/run/command.fifo" ] || fail "the command pipe was left behind"

# The start script's own lines are in the launcher's log; fontconfig's
# cache is in the data folder.
for line in "launcher-start.sh: the program's interpreter is now $app/lib/$loader" \
        "launcher-start.sh: starting the launcher: no framebuffer at /device/dev/fb0, platform vnc:size=600x800" \
        "launcher-start.sh: launcher.init launcher.service now start $app/launcher-start.sh" \
        "launcher-start.sh: the launcher ended with Exit"; do
    grep -qF -- "$line" "$log" || fail "no \"$line\" in the log"
done
ls "$root/data/cache/fontconfig/"*cache* > /dev/null 2>&1 || fail "no fontconfig cache in the data folder"
grep -qx "ExecStart=$app/launcher-start.sh" "$root$app/launcher.service" || fail "launcher.service does not start $app"
grep -qx "installed_dir=$app" "$root$app/launcher.init" || fail "launcher.init does not name $app"
echo "bundle-test.sh: by hand: list page, sleep and wake, exit; the application had the reader's environment"

# --- Start at boot: the init script as the guide installs it (a copy of the
# bundle's own, which now names the bundle's folder), run by busybox's
# start-stop-daemon. The owner's settings are in the bundle's environment
# file; one given from outside (HEARTH_LOG) takes the place of the file's.
mkdir -p "$root/etc/init.d"
cp "$root$app/launcher.init" "$root/etc/init.d/launcher"
cat > "$root$app/launcher-start.env" <<ENV
HEARTH_SYSFS=/device
HEARTH_ROOT=/data
HEARTH_KEYS=/device/dev/input/event0
HEARTH_LOG=/data/file.log
NORTHQUILL_FIFO=/run/command.fifo
QT_QPA_PLATFORM=vnc:size=600x800
LAUNCHER_ON_EXIT=none
ENV
init() {
    env -i PATH=/bin HEARTH_LOG=/data/boot.log "$(command -v chroot)" "$root" /bin/sh /etc/init.d/launcher "$@"
}
rm -f "$root/tmp/child.env"
init start > "$work/init.out" 2>&1 || fail "the init script's start failed: $(cat "$work/init.out")"
log=$root/data/boot.log
script=$(cat "$root/run/launcher.pid")
wait_log "Executing: /reader/bin/environment" 180
[ ! -e "$root/data/file.log" ] || fail "the environment file's HEARTH_LOG took the place of the one from outside"
waited=0
until [ -s "$root/tmp/child.env" ] && grep -q HEARTH_ROOT=/data "$root/tmp/child.env"; do
    [ "$waited" -lt 30 ] || fail "the application did not run at boot"
    sleep 1
    waited=$((waited + 1))
done
! grep -q '^LAUNCHER_' "$root/tmp/child.env" || fail "the start script's settings reached the application: $(grep '^LAUNCHER_' "$root/tmp/child.env")"
init status > "$work/init.out" 2>&1 || fail "status says the launcher is not running: $(cat "$work/init.out")"
init stop > "$work/init.out" 2>&1 || fail "the init script's stop failed: $(cat "$work/init.out")"
! kill -0 "$script" 2> /dev/null || fail "the start script still runs after stop"
[ -z "$(launcher_pid)" ] || fail "the launcher still runs after stop"
grep -qF "launcher-start.sh: stopped: the launcher ended with status 0" "$log" || fail "no orderly stop in the log"
status=0
init status > "$work/init.out" 2>&1 || status=$?
[ "$status" = 3 ] || fail "status after stop: $status ($(cat "$work/init.out"))"
echo "bundle-test.sh: at boot: the init script started, reported and stopped the launcher with busybox's start-stop-daemon"

# --- A framebuffer the reader's platform cannot use (here a plain empty
# file) is a failed start: after a start loop the reader's own interface
# (the fallback) comes back, with the reader's environment.
: > "$root/device/dev/fb0"
rm -f "$root$app/launcher-start.env"
log=$root/data/launcher.log
: > "$log"
# shellcheck disable=SC2086,SC2016 # one word a variable; the fallback's own $
env -i $reader_env HEARTH_SYSFS=/device HEARTH_ROOT=/data LAUNCHER_LOOP_FAILURES=2 \
    LAUNCHER_FALLBACK='echo "fallback $READER_MARK" > /tmp/fallback' \
    "$(command -v chroot)" "$root" /bin/sh $app/launcher-start.sh > "$work/output" 2>&1 &
script=$!
waited=0
while kill -0 "$script" 2> /dev/null; do
    [ "$waited" -lt 120 ] || fail "no start loop after 120 s"
    sleep 1
    waited=$((waited + 1))
done
[ "$(cat "$root/tmp/fallback" 2> /dev/null)" = "fallback own" ] || fail "the fallback did not run with the reader's environment"
for line in "launcher-start.sh: starting the launcher: framebuffer /device/dev/fb0, platform eink:fb=/device/dev/fb0" \
        "launcher-start.sh: the launcher ended with status" "launcher-start.sh: the launcher's last words: " \
        "start loop" "launcher-start.sh: start loop: running"; do
    grep -qF -- "$line" "$log" || fail "no \"$line\" in the log"
done
# The last words say why (behind the log's own prefix).
grep -F "launcher-start.sh: the launcher's last words: " "$log" | grep -qF "eink: /device/dev/fb0: " \
    || fail "the launcher's last words do not name the framebuffer"
echo "bundle-test.sh: an unusable framebuffer: start loop, then the fallback"

# Written: the data folder (fontconfig's cache and Qt's runtime folder
# included), the records of the application and the fallback, in the bundle
# only the program (its interpreter) and the two files that start it at boot
# (their folder), and what the owner put in (the init script, the environment
# file, the framebuffer). Nothing else appeared or changed.
find "$root" -xdev ! -path "$root/proc/*" -newer "$work/mark" ! -path "$root/data/*" ! -path "$root/data" \
    ! -path "$root/tmp/child.env" ! -path "$root/tmp/fallback" ! -path "$root/tmp" ! -path "$root$app/launcher" \
    ! -path "$root$app/launcher.init" ! -path "$root$app/launcher.service" ! -path "$root$app" \
    ! -path "$root/etc/init.d/launcher" ! -path "$root/etc/init.d" ! -path "$root/etc" ! -path "$root/device/dev/fb0" \
    ! -path "$root/device/dev" ! -path "$root/device/sys/*" \
    ! -path "$root/device/dev/input/event0" ! -path "$root/run" -print > "$work/changed"
find "$root" -xdev ! -path "$root/proc/*" ! -path "$root/data/*" ! -path "$root/tmp/child.env" \
    ! -path "$root/tmp/fallback" -print | sort \
    | grep -vxF -e "$root/etc/init.d" -e "$root/etc/init.d/launcher" -e "$root/device/dev/fb0" > "$work/after"
diff "$work/before" "$work/after" > "$work/new" || true
[ ! -s "$work/changed" ] || fail "written outside its folders: $(cat "$work/changed")"
grep -q '^>' "$work/new" && fail "files appeared: $(grep '^>' "$work/new")"
echo "bundle-test.sh: the bundle ran in an empty root; it wrote nothing outside its folder and the data folder"
