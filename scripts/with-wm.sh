#!/usr/bin/env bash
# Runs a command on the current X display under a light window manager (openbox),
# as a desktop would: window types, stacking, size hints and minimising then behave
# as users meet them. The window manager is ended with the command.
# Usage (under a virtual display): xvfb-run -a scripts/with-wm.sh <command> [args…]
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: $0 <command> [args…]" >&2; exit 2; }
command -v openbox >/dev/null || { echo "with-wm: openbox is missing (scripts/setup.sh installs it)" >&2; exit 1; }

ready=$(mktemp -u /tmp/nemla-wm-XXXXXX)
openbox --sm-disable --startup "touch $ready" >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null; rm -f "$ready"' EXIT
# Wait until the window manager manages the screen (it runs --startup then).
for _ in $(seq 1 200); do
  [ -e "$ready" ] && break
  kill -0 "$wm" 2>/dev/null || { echo "with-wm: openbox did not start" >&2; exit 1; }
  sleep 0.05
done
[ -e "$ready" ] || { echo "with-wm: openbox did not come up" >&2; exit 1; }
"$@"
