#!/usr/bin/env bash
# Sets everything up, builds, starts the local stand-in service and the console
# pointed at it. Stops the service when the console ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${NEMLA_SERVICE_PORT:-8787}

"$root/scripts/setup.sh"
NEMLA_SERVICE_PORT=$port "$root/scripts/build.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
No display found (DISPLAY and WAYLAND_DISPLAY are unset): the console is a desktop
program and needs one. On a machine without a screen, run it under a virtual display:

  dbus-run-session -- xvfb-run -a $0

MSG
  exit 1
fi

node "$root/service/server.js" --port "$port" &
service_pid=$!
trap 'kill $service_pid 2>/dev/null; wait $service_pid 2>/dev/null' EXIT
# Wait for the service to answer before the console starts talking to it.
for _ in $(seq 1 50); do
  node -e "require('net').connect($port,'127.0.0.1').on('connect',()=>process.exit(0)).on('error',()=>process.exit(1))" && break
  sleep 0.2
done
"$root/build/src/nemla-operator" "$@"
