#!/bin/sh
# The reader bundle on an emulated armhf reader: qemu's `virt` machine with
# a framebuffer, a keyboard, a power key that wakes it, a GPIO backlight and
# an RTC, booting Debian's armmp kernel with busybox as its userland, the
# bundle unpacked and started by its start script as a reader's boot script
# would. Everything comes from Debian's packages.
#
#   scripts/emulated-reader.sh [--shell] [--screenshots] [BUILD_DIRECTORY]
#
# BUILD_DIRECTORY is an armhf build with its bundle (scripts/build-armhf.sh;
# default build-armhf). Without options it runs the scenario table
# (scripts/emulated-reader/scenarios.py) and ends with its status;
# --screenshots also puts its screendumps of the list page and the sleep
# picture into docs/screenshots/. --shell boots the reader with its serial
# console on this terminal instead; "Ctrl-a c" switches to qemu's monitor
# ("system_powerdown" is the power key, "sendkey down" a key, "screendump
# FILE" takes the screen, "quit" ends), "Ctrl-a c" again back.
# The work folder is build-emulated/ (EMULATED_READER_WORK).
set -e
cd "$(dirname "$0")/.."
here=$PWD/scripts/emulated-reader

mode=scenarios
screenshots=""
build="build-armhf"
for argument in "$@"; do
    case $argument in
        --shell) mode=shell ;;
        --screenshots) screenshots=$PWD/docs/screenshots ;;
        -*) echo "emulated-reader.sh: unknown option $argument" >&2; exit 2 ;;
        *) build=$argument ;;
    esac
done
work=${EMULATED_READER_WORK:-$PWD/build-emulated}
mkdir -p "$work"
work=$(cd "$work" && pwd)

bundle=$(find "$build/packages" -maxdepth 1 -name "launcher_*_armhf.tar.gz" 2>/dev/null | head -n 1)
if [ -z "$bundle" ]; then
    echo "emulated-reader.sh: no armhf bundle in $build/packages: run scripts/build-armhf.sh $build first" >&2
    exit 1
fi

# The machine, the device tree's tools, the guest's module index and
# archive, and the compiler of the guest's programs, beside the project's own.
EXTRA_PACKAGES="qemu-system-arm device-tree-compiler kmod cpio gcc-arm-linux-gnueabihf" sh scripts/install-deps.sh
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

# The guest's kernel and userland: Debian's armhf packages, downloaded and
# unpacked, never installed.
if [ ! -e "$work/guest/bin/busybox" ]; then
    dpkg --print-foreign-architectures | grep -qx armhf || { $SUDO dpkg --add-architecture armhf && $SUDO apt-get update -qq; }
    kernel_package() {
        apt-cache depends linux-image-armmp:armhf 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*-armmp\):armhf$/\1/p' | head -n 1
    }
    kernel_package=$(kernel_package)
    # Package lists without armhf yet: read them anew once.
    [ -n "$kernel_package" ] || { $SUDO apt-get update -qq && kernel_package=$(kernel_package); }
    [ -n "$kernel_package" ] || { echo "emulated-reader.sh: no armmp kernel package found" >&2; exit 1; }
    rm -rf "$work/debs" "$work/guest"
    mkdir -p "$work/debs" "$work/guest"
    # As root apt warns that its own user cannot write there: it downloads
    # as root instead.
    (cd "$work/debs" && apt-get download -q "$kernel_package:armhf" busybox-static:armhf)
    for deb in "$work"/debs/*.deb; do
        dpkg-deb -x "$deb" "$work/guest"
    done
fi
kernel=$(find "$work/guest/boot" -name "vmlinuz-*" | head -n 1)

# The test support's programs of the guest, linked statically: the guest
# has no C library but the bundle's.
mkdir -p "$work/programs"
for program in uinput-keys fb-pattern console-mode; do
    arm-linux-gnueabihf-gcc -static -O2 -Wall -Wextra -o "$work/programs/$program" "tests/support/$program.c"
done

python3 -c "import sys; sys.path.insert(0, '$here'); import scenarios; scenarios.write_sleep_picture('$work/sleep.png')"
sh "$here/initramfs.sh" "$work/guest" "$bundle" "$work/programs" "$work/sleep.png" "$work/initrd.cpio"
python3 -c "import sys; sys.path.insert(0, '$here'); import machine; machine.make_device_tree('$work/reader.dtb')"

if [ "$mode" = shell ]; then
    python3 -c "import sys; sys.path.insert(0, '$here'); import machine; machine.interactive('$kernel', '$work/initrd.cpio', '$work/reader.dtb')"
    exit
fi
rm -f "$work"/*.ppm "$work"/*-seen.png
exec python3 "$here/scenarios.py" --work "$work" --kernel "$kernel" --initrd "$work/initrd.cpio" \
    --dtb "$work/reader.dtb" ${screenshots:+--screenshots "$screenshots"}
