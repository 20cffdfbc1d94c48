#!/usr/bin/env bash
# Configures and builds the console (front end included) into build/.
# The development build talks to the local stand-in service.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${NEMLA_SERVICE_PORT:-8787}
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNEMLA_SERVICE_BASE_URL="http://127.0.0.1:$port" >/dev/null
cmake --build "$root/build" -j"$(nproc)"
