#!/usr/bin/env bash
# Events benchmark: a burst of pushed events in the console and in Chromium (see
# bench/README.md), under a display and a session bus (bench/headless.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../headless.sh" "$here/run.mjs" "$@"
