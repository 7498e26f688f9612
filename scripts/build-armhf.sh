#!/bin/sh
# Cross-builds the launcher for armhf readers on a Debian machine, makes the
# armhf packages (the .deb, and the reader bundle as .tar.gz), runs the unit
# tests under qemu-arm and starts the bundled launcher once.
#   scripts/build-armhf.sh [build directory]      (default: build-armhf)
# JOBS: how many compiles (and unit tests) run at once (default: one a core).
# Installs what is missing: Debian's cross compiler, the armhf Qt development
# packages through multiarch, and qemu's user-mode emulator.
set -e
cd "$(dirname "$0")/.."
build=${1:-build-armhf}
jobs=${JOBS:-$(nproc)}

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

packages="cmake make qtbase5-dev-tools qtbase5-dev:armhf qtbase5-private-dev:armhf zlib1g-dev:armhf libqt5waylandcompositor5-dev:armhf qtdeclarative5-dev:armhf libwayland-dev:armhf libxkbcommon-dev:armhf g++-arm-linux-gnueabihf qemu-user fonts-dejavu-core dpkg-dev patchelf python3"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    dpkg --print-foreign-architectures | grep -qx armhf || $SUDO dpkg --add-architecture armhf
    $SUDO apt-get update -qq
    # The armhf Qt must be the very version of the machine's own Qt (multiarch
    # co-installation); apt refuses rather than replace the amd64 packages.
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_BUILD_BENCH=OFF
cmake --build "$build" -j"$jobs"

(cd "$build" && cpack)
sh scripts/make-bundle.sh "$build"

# The unit tests, and the packaged program once: the process-level tests in
# tests/ drive the whole program and run in the native build. Where the
# kernel allows, private namespaces let armhf programs start armhf programs.
sandbox="unshare --user --map-root-user --mount --pid --fork --mount-proc"
if $sandbox true 2>/dev/null; then
    LAUNCHER_ARMHF_SANDBOX=1 $sandbox sh scripts/armhf-tests.sh "$build"
else
    sh scripts/armhf-tests.sh "$build"
fi
