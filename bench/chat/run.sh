#!/usr/bin/env bash
# Chat benchmark: long lists and histories in the console and in Chromium (see
# bench/README.md), under a display and a session bus (bench/headless.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../headless.sh" "$here/run.mjs" "$@"
