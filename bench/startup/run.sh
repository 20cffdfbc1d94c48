#!/usr/bin/env bash
# Start-up benchmark of the console against Chromium in app mode (see bench/README.md),
# under a display and a session bus (bench/headless.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../headless.sh" "$here/startup.mjs" "$@"
