#!/bin/sh
# Assembles the emulated reader's initramfs (an uncompressed cpio archive:
# the kernel unpacks it faster than it would inflate one) from the unpacked
# Debian packages of the guest (busybox-static, the armmp kernel's
# modules), the reader bundle and the test support's guest programs.
#   initramfs.sh GUEST_ROOT BUNDLE_TARBALL PROGRAM_DIR SLEEP_PICTURE OUTPUT
set -e
here=$(cd "$(dirname "$0")" && pwd)
guest=$(cd "$1" && pwd)
bundle=$2
programs=$3
picture=$4
output=$5

version=$(ls "$guest/lib/modules")
stage=$(mktemp -d "${TMPDIR:-/tmp}/emulated-reader.XXXXXX")
trap 'rm -rf "$stage"' EXIT

mkdir -p "$stage/bin" "$stage/sbin" "$stage/usr/bin" "$stage/usr/sbin" "$stage/usr/local/bin" \
    "$stage/etc" "$stage/proc" "$stage/sys" "$stage/dev" "$stage/reader" "$stage/data/sleep"
cp "$guest/bin/busybox" "$stage/bin/busybox"
cp "$here/init" "$stage/init"
cp "$here/reader.sh" "$stage/etc/reader.sh"
cp "$programs/uinput-keys" "$programs/fb-pattern" "$programs/console-mode" "$stage/usr/local/bin/"

# The drivers the machine's devices need, with what they depend on, and the
# module index for the guest's modprobe.
depmod -b "$guest" "$version"
modules=$(for name in virtio_mmio virtio_input evdev bochs gpio_backlight uinput; do
    modprobe -d "$guest" -S "$version" --show-depends "$name" | awk '$1 == "insmod" { print $2 }'
done | sort -u)
for module in $modules; do
    relative=${module#"$guest"/}
    mkdir -p "$stage/$(dirname "$relative")"
    cp "$module" "$stage/$relative"
done
cp "$guest/lib/modules/$version/modules.builtin" "$guest/lib/modules/$version/modules.builtin.modinfo" "$guest/lib/modules/$version/modules.order" \
    "$stage/lib/modules/$version/"
depmod -b "$stage" "$version"

# The bundle, as a reader's owner unpacks it, with the list and the
# environment file of this reader.
tar -xzf "$bundle" -C "$stage/reader"
cat > "$stage/reader/launcher/applications.ini" <<'INI'
Pattern=/usr/local/bin/fb-pattern /dev/fb0 /run/pattern.stop
System check=system-check.sh
INI
# The way back: a stand-in for the reader's own interface, which notes that
# it ran and starts the launcher again (which makes a pipe of its own).
cat > "$stage/reader/launcher/launcher-start.env" <<'ENV'
HEARTH_ROOT=/data
LAUNCHER_FALLBACK='date +%s >> /run/way-back; exec /reader/launcher/launcher-start.sh'
ENV
cp "$picture" "$stage/data/sleep/"
printf '[General]\nlog_level=2\n' > "$stage/data/launcher.ini"

(cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc --quiet --owner=0:0) > "$output"
echo "initramfs.sh: $output ($(($(stat -c %s "$output") / 1024 / 1024)) MiB, kernel $version, $(echo "$modules" | wc -w) modules)"
