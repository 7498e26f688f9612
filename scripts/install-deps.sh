#!/bin/sh
# Installs the Debian packages the build, the tests and the simulator need.
# Does nothing when they are all there already. (busybox-static: the init
# script is tested with busybox's start-stop-daemon too; imagemagick: the
# simulator's screenshots.)
set -e
packages="cmake g++ make ccache qtbase5-dev qtbase5-private-dev qtbase5-dev-tools libqt5waylandcompositor5-dev qtdeclarative5-dev libwayland-dev libxkbcommon-dev wayland-protocols qtwayland5 xkb-data weston fonts-dejavu-core xvfb x11-apps x11-utils libx11-dev openbox python3 pkg-config libvncserver-dev zlib1g-dev util-linux iproute2 busybox-static imagemagick $EXTRA_PACKAGES"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
$SUDO apt-get update -qq
# One word a package.
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
