#!/usr/bin/env bash
# Sets everything up, builds the program (not the tests), starts the local stand-in
# service and the console pointed at it. Stops the service when the console ends.
#
#   scripts/run.sh [--update-demo] [console arguments…]
#
# --update-demo: the stand-in also offers this build as release 1.7.1, signed with the
# update demo's key that the development build trusts, so the whole update flow can be
# tried (accepting it replaces build/src/nemla-operator with the same program and brings
# the console back). Without it the stand-in publishes no release.
# NEMLA_SERVICE_PORT: the stand-in's port (default 8787).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${NEMLA_SERVICE_PORT:-8787}
update_demo=0
if [ "${1:-}" = "--update-demo" ]; then
  update_demo=1
  shift
fi

# A desktop program needs a display: said before anything is built.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
No display found (DISPLAY and WAYLAND_DISPLAY are unset): the console is a desktop
program and needs one. On a machine without a screen, run it under a virtual display:

  dbus-run-session -- xvfb-run -a $0 $*

MSG
  exit 1
fi

"$root/scripts/setup.sh"
NEMLA_SERVICE_PORT=$port "$root/scripts/build.sh" nemla-operator

service_args=(--port "$port")
if [ "$update_demo" = 1 ]; then
  release="$root/build/demo-update/nemla-operator-1.7.1"
  cp "$root/build/src/nemla-operator" "$release"
  service_args+=(--update-key "$root/build/demo-update/update-key.json" --update-package "$release"
                 --update-version 1.7.1)
fi
node "$root/service/server.js" "${service_args[@]}" &
service_pid=$!
trap 'kill $service_pid 2>/dev/null; wait $service_pid 2>/dev/null' EXIT
# Wait for the service to answer before the console starts talking to it.
for _ in $(seq 1 50); do
  node -e "require('net').connect($port,'127.0.0.1').on('connect',()=>process.exit(0)).on('error',()=>process.exit(1))" && break
  sleep 0.2
done
NEMLA_UPDATE_ENDPOINT="http://127.0.0.1:$port/plimo/latest.json" "$root/build/src/nemla-operator" "$@"
