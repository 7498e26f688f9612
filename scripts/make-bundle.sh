#!/bin/sh
# Makes the reader bundle: one folder, "launcher/", that runs on a reader
# whatever C library (or none) the reader has. It holds the installed
# application directory and, from the Debian packages of the build's
# architecture, every shared library the program and its Qt plugins need,
# down to the C and C++ run-time and the dynamic loader, plus a font.
#   scripts/make-bundle.sh BUILD_DIRECTORY [TARBALL [EXTRA_PLATFORM...]]
# TARBALL defaults to BUILD_DIRECTORY/packages/launcher_VERSION_ARCH.tar.gz.
# An EXTRA_PLATFORM (for example "vnc") adds that Qt platform plugin; the
# shipped bundle has none.
#
# Every library is found through the run path of the object that needs it
# ($ORIGIN), never through LD_LIBRARY_PATH, so nothing of the bundle leaks
# into the programs the launcher starts. The program's ELF interpreter is set
# by the start script (bundle.sh) to the loader in lib/ of the folder the
# bundle was unpacked to: the kernel then starts "launcher" itself, and its
# /proc/self/exe (Qt's application directory) is the launcher's own folder.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
tarball=${2-}
shift
[ "$#" = 0 ] || shift
extra_platforms=$*

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
multiarch=$(sed -n 's/^set(CMAKE_CXX_LIBRARY_ARCHITECTURE "\(.*\)")/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1)
version=$(cache CMAKE_PROJECT_VERSION)
qtplugins=/usr/lib/$multiarch/qt5/plugins
case $multiarch in
    arm-linux-gnueabihf) arch=armhf ;;
    x86_64-linux-gnu) arch=amd64 ;;
    aarch64-linux-gnu) arch=arm64 ;;
    *) arch=$multiarch ;;
esac
[ -n "$tarball" ] || tarball=$build/packages/launcher_${version}_$arch.tar.gz

stage=$(mktemp -d "$build/bundle.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" --strip > /dev/null
app=$stage/launcher
mkdir -p "$app/lib" "$app/platforms" "$app/imageformats" "$app/generic" "$app/fonts" "$app/licenses"

# Qt's plugins the launcher uses on a reader: the framebuffer platform with
# its touch and key input, JPEG pictures (PNG is built into QtGui), and the
# offscreen platform to try the bundle over a remote shell without touching
# the screen (it needs nothing more). A platform plugin of the project's own
# is installed into platforms/ by the build and so is in the bundle already.
cp "$qtplugins/platforms/libqlinuxfb.so" "$qtplugins/platforms/libqoffscreen.so" "$app/platforms/"
for name in $extra_platforms; do
    cp "$qtplugins/platforms/libq$name.so" "$app/platforms/"
done
cp "$qtplugins/imageformats/libqjpeg.so" "$app/imageformats/"
cp "$qtplugins/generic/libqevdevtouchplugin.so" "$qtplugins/generic/libqevdevkeyboardplugin.so" "$app/generic/"

needed() { readelf -dW "$1" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; }

# The libraries, from Debian's multiarch folders, named by their soname.
# What is already in the folder (the project's own) is not looked for.
copy_needed() {
    for lib in $(needed "$1"); do
        if [ -e "$app/$lib" ] || [ -e "$app/lib/$lib" ]; then continue; fi
        for dir in /usr/lib/$multiarch /lib/$multiarch; do
            if [ -e "$dir/$lib" ]; then
                cp -L "$dir/$lib" "$app/lib/$lib"
                chmod 0644 "$app/lib/$lib"
                echo "$dir/$lib" >> "$stage/sources"
                copy_needed "$app/lib/$lib"
                break
            fi
        done
        [ -e "$app/lib/$lib" ] || { echo "make-bundle.sh: $lib (needed by $1) not found" >&2; exit 1; }
    done
}
: > "$stage/sources"
elves=$(find "$app" -type f ! -path "$app/lib/*" | while read -r f; do if is_elf "$f"; then echo "$f"; fi; done)
for elf in $elves; do
    copy_needed "$elf"
done

# The dynamic loader the program names, and its interpreter to be set: a
# placeholder as long as any folder a reader may have, which the start script
# overwrites in place (busybox has dd, not patchelf).
loader_path=$(readelf -lW "$app/launcher" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
loader=${loader_path##*/}
cp -L "$loader_path" "$app/lib/$loader"
chmod 0755 "$app/lib/$loader"
echo "$loader_path" >> "$stage/sources"
placeholder=/launcher-bundle-not-set-up--run-launcher-start.sh
while [ ${#placeholder} -lt 511 ]; do placeholder=$placeholder/; done
patchelf --set-interpreter "$placeholder" "$app/launcher"
interp=$(readelf -lW "$app/launcher" | awk '$1 == "INTERP" { print $2, $5 }')
printf '%d %d %s\n' "${interp% *}" "${interp#* }" "$loader" > "$app/lib/interpreter"

# Run paths: each object finds what it needs beside itself or in lib/.
# shellcheck disable=SC2016 # $ORIGIN is the loader's, not the shell's
for elf in $elves; do
    case ${elf#"$app"/} in
        */*) patchelf --set-rpath '$ORIGIN/..:$ORIGIN/../lib' "$elf" ;;
        *) patchelf --set-rpath '$ORIGIN:$ORIGIN/lib' "$elf" ;;
    esac
done
for lib in "$app"/lib/*.so*; do
    # The loader and the C library need nothing but the loader.
    if needed "$lib" | grep -qvx "$loader"; then
        # shellcheck disable=SC2016
        patchelf --set-rpath '$ORIGIN' "$lib"
    fi
done

# Qt looks for plugins in the application directory, and nowhere else.
printf '[Paths]\nPrefix=.\nPlugins=.\n' > "$app/qt.conf"

# One font, and a fontconfig set-up of the folder's own: the reader's font
# set-up is not read, and the cache goes to the XDG cache folder, which the
# start script (bundle.sh) puts into the data folder.
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
cp "$font" "$app/fonts/"
echo "$font" >> "$stage/sources"
cat > "$app/fonts/fonts.conf" <<'XML'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir prefix="relative">.</dir>
  <cachedir prefix="xdg">fontconfig</cachedir>
</fontconfig>
XML
cp "$here/../dist/bundle.sh" "$app/bundle.sh"

# The keyboard descriptions the window server for applications compiles its
# clients' keymap from (libxkbcommon; a reader has none of its own).
if [ -d /usr/share/X11/xkb ] && [ -e "$app/lib/libQt5WaylandCompositor.so.5" ]; then
    cp -r /usr/share/X11/xkb "$app/xkb"
    echo /usr/share/X11/xkb/rules/evdev >> "$stage/sources"
fi

# The licences of what was taken from Debian, one file per package.
sort -u "$stage/sources" | while read -r file; do
    real=$(readlink -f "$file")
    package=$(dpkg -S "$file" 2>/dev/null || dpkg -S "$real" 2>/dev/null || true)
    package=${package%%:*}
    if [ -z "$package" ] || [ -e "$app/licenses/$package" ]; then continue; fi
    cp "/usr/share/doc/$package/copyright" "$app/licenses/$package"
done

mkdir -p "$(dirname "$tarball")"
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner -czf "$tarball" launcher
echo "make-bundle.sh: $tarball ($(du -sk "$app" | cut -f1) KiB unpacked, $(($(stat -c %s "$tarball") / 1024)) KiB packed)"
