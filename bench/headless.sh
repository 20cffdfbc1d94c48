#!/usr/bin/env bash
# Runs a benchmark's Node script (the first argument, the rest are its own) under a
# display and a session bus. Without them it runs itself under a virtual X server and a
# private session bus, so nothing the benchmark starts outlives it.
set -euo pipefail

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$0" "$@"
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
export NO_AT_BRIDGE=1
exec node "$@"
