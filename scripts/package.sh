#!/usr/bin/env bash
# Builds the Debian package of the console: build/dist/nemla-operator_<version>_<arch>.deb.
#
# The package is made from a release build of its own in build/release (its front end in
# build/release/web-dist), with the release settings of CMake's defaults: the hosted
# service, its release manifest and config/update.pub. Extra arguments go to CMake, e.g.
#   scripts/package.sh -DNEMLA_SERVICE_BASE_URL=https://staging.example.com
#
# --demo-key (first argument): the package trusts the update demo's key
# (build/demo-update/update.pub, made here when missing) instead of config/update.pub, so
# an installed package can be offered the stand-in's demo release (scripts/run.sh
# --update-demo) and shows how a system install is updated. Never for a real release.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NEMLA_PACKAGE_BUILD_DIR:-$root/build/release}
dist=$root/build/dist

"$root/scripts/setup.sh"
key=()
if [ "${1:-}" = "--demo-key" ]; then
  shift
  demo="$root/build/demo-update"
  node "$root/service/tools/update-key.mjs" "$demo"
  key=(-DNEMLA_UPDATE_PUBKEY="$(base64 -w0 "$demo/update.pub")")
  echo "package: trusts the update demo's key ($demo/update.pub), not config/update.pub"
else
  # A build folder that was made with the demo key goes back to the release key.
  key=(-DNEMLA_UPDATE_PUBKEY=)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNEMLA_WEB_DIST="$build/web-dist" \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${key[@]}" "$@" >/dev/null
cmake --build "$build" -j"${NEMLA_BUILD_JOBS:-$(nproc)}" --target nemla-operator bundle_icons package_docs
mkdir -p "$dist"
(cd "$build" && cpack -G DEB -B "$dist" >/dev/null)
rm -rf "$dist/_CPack_Packages"
deb=$(ls -t "$dist"/nemla-operator_*.deb | head -n1)
echo "package: ${deb#$root/}"
dpkg-deb -f "$deb" Package Version Architecture Depends
