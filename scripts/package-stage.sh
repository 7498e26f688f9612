#!/bin/sh
# CI stage for the packages: the Debian packages checked (lintian, install
# and purge), then the armhf reader bundle run in an empty root under
# emulation. Each step prints its time.
#   scripts/package-stage.sh NATIVE_BUILD ARMHF_BUILD
set -e
cd "$(dirname "$0")/.."
started=$(date +%s)
sh scripts/package-check.sh "$1"
sh scripts/package-check.sh "$2"
sh scripts/bundle-test.sh "$2"
echo "package-stage.sh: $(($(date +%s) - started)) s"
