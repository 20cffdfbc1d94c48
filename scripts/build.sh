#!/usr/bin/env bash
# Configures and builds the console (front end included) into build/.
# The development build talks to the local stand-in service and trusts the update
# demo's test key (build/demo-update/, made here once; scripts/run.sh points the
# console's update checks at the stand-in); release builds (scripts/package.sh) keep
# the release settings. Targets given as arguments are built alone (scripts/run.sh builds
# only the program); without any, everything is built, the tests included.
#   scripts/build.sh [target…]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${NEMLA_SERVICE_PORT:-8787}
demo="$root/build/demo-update"
node "$root/service/tools/update-key.mjs" "$demo"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNEMLA_SERVICE_BASE_URL="http://127.0.0.1:$port" \
  -DNEMLA_UPDATE_PUBKEY="$(base64 -w0 "$demo/update.pub")" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$root/build" -j"${NEMLA_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
