#!/usr/bin/env bash
# Chat benchmark: long lists and histories in the console and in Chromium (see
# bench/README.md). Without a display or a session bus it runs itself under a virtual X
# server and a private session bus, so nothing it starts outlives it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$0" "$@"
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
export NO_AT_BRIDGE=1
exec node "$here/run.mjs" "$@"
