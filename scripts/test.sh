#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: native unit and integration
# tests (CTest, under a virtual display), front-end and service tests (Vitest),
# and end-to-end tests (Playwright with Debian's Chromium). Ends with one line
# "N passed, N failed, N skipped".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/test-results"

"$root/scripts/setup.sh" || exit 1
"$root/scripts/build.sh" || { echo "build failed"; echo "0 passed, 1 failed, 0 skipped"; exit 1; }
rm -rf "$out" && mkdir -p "$out"

# GUI tests run under their own session bus and X server; no stray processes.
export NO_AT_BRIDGE=1
status=0

echo "== native tests (ctest)"
(cd "$root/build" && dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
  "$root/scripts/with-wm.sh" ctest --output-on-failure --output-junit "$out/ctest.xml" -j"$(nproc)") || status=1

echo "== front-end tests (vitest)"
(cd "$root" && npm run -s test:web -- \
  --reporter=default --reporter=json --outputFile.json="$out/web.json") || status=1

echo "== stand-in service tests (vitest)"
(cd "$root" && npm run -s test:service -- \
  --reporter=default --reporter=json --outputFile.json="$out/service.json") || status=1

if ls "$root"/tests/e2e/*.e2e.js >/dev/null 2>&1; then
  echo "== end-to-end tests (playwright + chromium)"
  (cd "$root" && npm run -s test:e2e -- \
    --reporter=default --reporter=json --outputFile.json="$out/e2e.json") || status=1
fi

node "$root/scripts/summarize.mjs" "$out" || status=1
exit $status
