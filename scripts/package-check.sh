#!/bin/sh
# Checks the Debian package of a build: lintian (no error, no warning, no
# hardening tag) and the hardening flags of every binary, then
# installs it with dpkg and purges it again in a throw-away copy of this
# machine's root (an overlay in a private mount namespace), and fails
# if the install did not enable the service or the purge left anything.
#   scripts/package-check.sh BUILD_DIRECTORY
set -e
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1-}" != --inside ]; then
    build=$(cd "$1" && pwd)
    started=$(date +%s)
    command -v lintian > /dev/null || EXTRA_PACKAGES=lintian sh "$here/install-deps.sh"
    rm -f "$build"/packages/launcher_*.deb
    (cd "$build" && cpack > /dev/null)
    deb=$(find "$build/packages" -maxdepth 1 -name 'launcher_*.deb' | head -n 1)
    [ -n "$deb" ] || { echo "package-check.sh: no package made" >&2; exit 1; }
    echo "package-check.sh: lintian $deb"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    # Errors and warnings fail, and so do the hardening tags lintian gives as
    # information only (BIND_NOW, fortified functions).
    lintian --fail-on error,warning --display-info "$deb" | tee "$work/lintian"
    if grep -Eq '^[EWI]: [^ ]+: hardening-' "$work/lintian"; then
        echo "package-check.sh: lintian finds binaries built without hardening" >&2
        exit 1
    fi
    # The same with readelf, object by object.
    dpkg-deb -x "$deb" "$work/contents"
    sh "$here/hardening-check.sh" "$work/contents"
    # A private mount namespace: the overlay is seen by this script only. (As
    # root that is all; other users need the kernel to allow an overlay of
    # / in a user namespace.)
    if [ "$(id -u)" = 0 ]; then
        unshare --mount --propagation private sh "$0" --inside "$work" "$deb"
    else
        unshare --user --map-root-user --mount sh "$0" --inside "$work" "$deb"
    fi
    echo "package-check.sh: passed in $(($(date +%s) - started)) s"
    exit 0
fi

work=$2
deb=$3
mkdir "$work/upper" "$work/work" "$work/root"
mount -t tmpfs tmpfs "$work/upper"
mkdir "$work/upper/data" "$work/upper/work"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper/data,workdir=$work/upper/work" "$work/root"
mount --rbind /proc "$work/root/proc"
mount --rbind /dev "$work/root/dev"
cp "$deb" "$work/upper/data/launcher.deb"

in_root() { chroot "$work/root" "$@"; }
fail() { echo "package-check.sh: $*" >&2; exit 1; }

in_root dpkg -i /launcher.deb > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg -i failed"; }
for path in /usr/lib/launcher/launcher /etc/launcher/applications.ini /etc/default/launcher \
        /etc/init.d/launcher /lib/systemd/system/launcher.service /var/lib/launcher/sleep/moon.png /var/log/launcher \
        /etc/systemd/system/multi-user.target.wants/launcher.service /etc/rc2.d/S01launcher; do
    [ -e "$work/root$path" ] || [ -L "$work/root$path" ] || fail "$path missing after dpkg -i"
done
[ "$(readlink "$work/root/usr/lib/launcher/applications.ini")" = /etc/launcher/applications.ini ] \
    || fail "applications.ini is not the configuration file in /etc/launcher"
# What the launcher writes at run time goes with the purge too.
echo "log_level=2" > "$work/root/var/lib/launcher/launcher.ini"
echo "a line" > "$work/root/var/log/launcher/launcher.log"

in_root dpkg --purge launcher > "$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "dpkg --purge failed"; }
# Left in the copy: only dpkg's own records (and the copied package).
rm -f "$work/upper/data/launcher.deb"
left=$(cd "$work/upper/data" && find . ! -type d ! -type c ! -path './var/lib/dpkg/*' ! -path './var/log/dpkg.log' \
    ! -path './var/lib/systemd/deb-systemd-helper-*' ! -path './etc/ld.so.cache' | sort)
dirs=$(cd "$work/upper/data" && find . -type d -empty -newer "$work/work" -path '*launcher*')
[ -z "$left$dirs" ] || fail "left behind by the purge: $left $dirs"
echo "package-check.sh: dpkg -i enabled the service; dpkg --purge left nothing"
