#!/bin/sh
# Runs the unit tests of an armhf build under qemu-arm, then starts the armhf
# tarball, unpacked in a folder of its own, through its start script.
#   scripts/armhf-tests.sh BUILD_DIRECTORY
# Some unit tests start copies of themselves, which needs the kernel to hand
# armhf programs to the emulator (binfmt_misc). Where the machine does not
# do that, scripts/build-armhf.sh runs this script in user, mount and
# process namespaces of its own (LAUNCHER_ARMHF_SANDBOX=1) and the emulator
# is registered there only: nothing changes for the rest of the machine, and
# a test that goes wrong cannot signal processes outside.
set -e
build=$1
jobs=${JOBS:-$(nproc)}

# Every emulated program gets scripts/qemu-nopidfd.c preloaded, through the
# emulator's file prefix: its /etc/ld.so.preload is seen by armhf programs
# only, never by the machine's own.
prefix=$(cd "$build" && pwd)/qemu-prefix
mkdir -p "$prefix/etc"
arm-linux-gnueabihf-gcc -shared -fPIC -O2 -Wall -Wextra -o "$prefix/nopidfd.so" scripts/qemu-nopidfd.c
echo "$prefix/nopidfd.so" > "$prefix/etc/ld.so.preload"
QEMU_LD_PREFIX=$prefix
export QEMU_LD_PREFIX

# Bytes as binfmt_misc reads them: \xNN each.
escaped() {
    for byte in "$@"; do
        printf '\\x%s' "$byte"
    done
}

binfmt=/proc/sys/fs/binfmt_misc
if [ -n "${LAUNCHER_ARMHF_SANDBOX-}" ]; then
    [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
    if [ ! -e "$binfmt/qemu-arm" ]; then
        # ELF header: 32 bits, little endian, executable or shared object, ARM.
        magic=$(escaped 7f 45 4c 46 01 01 01 00 00 00 00 00 00 00 00 00 02 00 28 00)
        mask=$(escaped ff ff ff ff ff ff ff 00 ff ff ff ff ff ff ff ff fe ff ff ff)
        printf '%s' ":qemu-arm:M::$magic:$mask:$(command -v qemu-arm):F" > "$binfmt/register"
    fi
fi

total=0
for dir in SleepGovernor hearth input windowserver widgets displaywarden fbplatform launcher; do
    count=$(ctest --test-dir "$build/$dir" -N | sed -n 's/^Total Tests: //p')
    total=$((total + ${count:-0}))
    [ "${count:-0}" = 0 ] || ctest --test-dir "$build/$dir" --output-on-failure -j"$jobs"
done
if [ "$total" = 0 ]; then
    echo "armhf-tests.sh: no unit tests found" >&2
    exit 1
fi

# The package: its start script runs the armhf program directly, which needs
# the emulator registered with the kernel.
tarball=$(find "$build/packages" -name 'launcher_*_armhf.tar.gz' 2>/dev/null | head -n 1)
if [ -z "$tarball" ] || [ ! -e "$binfmt/qemu-arm" ]; then
    echo "armhf-tests.sh: package not started (no tarball, or no emulator for armhf programs)"
    exit 0
fi
smoke=$(mktemp -d)
tar xzf "$tarball" -C "$smoke"
mkdir "$smoke/device"
log=$smoke/device/launcher.log
HEARTH_SYSFS=$smoke/device HEARTH_ROOT=$smoke/device HEARTH_KEYS='' QT_QPA_PLATFORM=offscreen LAUNCHER_ON_EXIT=none \
    NORTHQUILL_FIFO=$smoke/command.fifo sh "$smoke/launcher/launcher-start.sh" > "$smoke/output" 2>&1 &
started=$!
waited=0
until grep -q "Added: System check -> $smoke/launcher/system-check.sh" "$log" 2>/dev/null \
        && grep -q "Pipe thread started" "$log"; do
    if [ "$waited" -ge 120 ] || ! kill -0 "$started" 2>/dev/null; then
        echo "armhf-tests.sh: the packaged launcher did not start:" >&2
        cat "$smoke/output" >&2
        exit 1
    fi
    sleep 1
    waited=$((waited + 1))
done
printf 'exit\n' > "$smoke/command.fifo"
status=0
wait "$started" || status=$?
if [ "$status" != 0 ] || [ -e "$smoke/command.fifo" ]; then
    echo "armhf-tests.sh: the packaged launcher ended with $status, pipe left: $(ls "$smoke")" >&2
    cat "$smoke/output" >&2
    exit 1
fi
rm -rf "$smoke"
echo "armhf-tests.sh: the packaged launcher started from $tarball and ended on \"exit\""
