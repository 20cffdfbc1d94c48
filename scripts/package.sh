#!/usr/bin/env bash
# Builds the Debian package of the console: build/dist/nemla-operator_<version>_<arch>.deb.
#
# The package is made from a release build of its own in build/release (its front end in
# build/release/web-dist), with the release settings of CMake's defaults: the hosted
# service, its release manifest and config/update.pub. Extra arguments go to CMake, e.g.
#   scripts/package.sh -DNEMLA_SERVICE_BASE_URL=https://staging.example.com
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NEMLA_PACKAGE_BUILD_DIR:-$root/build/release}
dist=$root/build/dist

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNEMLA_WEB_DIST="$build/web-dist" \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@" >/dev/null
cmake --build "$build" -j"${NEMLA_BUILD_JOBS:-$(nproc)}" --target nemla-operator bundle_icons
mkdir -p "$dist"
(cd "$build" && cpack -G DEB -B "$dist" >/dev/null)
rm -rf "$dist/_CPack_Packages"
deb=$(ls -t "$dist"/nemla-operator_*.deb | head -n1)
echo "package: ${deb#$root/}"
dpkg-deb -f "$deb" Package Version Architecture Depends
