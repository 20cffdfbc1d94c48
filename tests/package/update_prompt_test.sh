#!/usr/bin/env bash
# A system install is updated by the package manager: the package's program, run from a
# folder of the system (/usr, here a folder of it that a private mount namespace
# replaces), finds the stand-in's demo release (signed with the demo key that this
# build trusts), and instead of installing it asks the operator to update through the
# package manager.
#   update_prompt_test.sh <package-dir> <source-dir> <build-dir>
. "$(dirname "$0")/lib.sh"
deb=$(find_deb "$1")
src=$2 build=$3
[ -n "$deb" ] || { echo "FAIL: no package in $1"; exit 1; }
key=$build/demo-update/update-key.json
[ -f "$key" ] || { echo "FAIL: no demo key at $key (scripts/build.sh makes it)"; exit 1; }
# A folder of the system to put the program in, seen by the program's process only.
system_dir=""
for d in /usr/games /usr/src /usr/include; do [ -d "$d" ] && { system_dir=$d; break; }; done
if [ -z "$system_dir" ] || ! unshare -m true 2>/dev/null; then
  echo "SKIP: no private mount namespace here (needs root)"
  exit 77
fi
tmp=$(mktemp -d /tmp/nemla-prompt-XXXXXX)
pid="" service=""
trap '[ -n "$pid" ] && stop_pid "$pid"; [ -n "$service" ] && stop_pid "$service"; rm -rf "$tmp"' EXIT

dpkg-deb -x "$deb" "$tmp/prefix"
make_home "$tmp/home"
echo "release 1.7.1" >"$tmp/package"
node "$src/service/server.js" --port 0 --no-simulator --update-key "$key" --update-package "$tmp/package" \
  --update-version 1.7.1 >"$tmp/service.log" 2>&1 &
service=$!
wait_for_line "$tmp/service.log" "update demo: release 1.7.1" 30 || { cat "$tmp/service.log"; fail "the stand-in did not start"; finish; }
base=$(sed -n 's/^Nemla stand-in service at \(http:[^ ]*\) .*/\1/p' "$tmp/service.log")

cat >"$tmp/check.js" <<'JS'
(async () => {
  const N = window.__NEMLA__;
  if (!N || N.metadata.currentWindow.label !== 'main') return;
  try {
    const found = await N.invoke('updater.check');
    console.log('NEMLA-TEST ' + JSON.stringify({ step: 'checked', found }));
  } catch (e) {
    console.log('NEMLA-TEST ' + JSON.stringify({ step: 'checked', error: String(e.message || e) }));
  }
})();
JS
env $(home_env "$tmp/home") NEMLA_TEST_SCRIPT="$tmp/check.js" NEMLA_TRACE="$tmp/trace.log" \
  NEMLA_UPDATE_ENDPOINT="$base/plimo/latest.json" \
  unshare -m sh -c 'mount --bind "$1" "$2" && exec "$2/nemla-operator"' - "$tmp/prefix/usr/bin" "$system_dir" \
  >"$tmp/out.log" 2>&1 &
pid=$!

wait_for_line "$tmp/out.log" '"step":"checked"' 60 || { tail -20 "$tmp/out.log"; fail "the console did not check"; finish; }
checked=$(grep -o '"step":"checked".*' "$tmp/out.log" | head -n1)
expect_contains "the release found" '"version":"1.7.1"' "$checked"
expect_contains "a system install" '"installable":false' "$checked"
# The page's own first check (ten seconds after the start) shows the prompt.
if wait_for_line "$tmp/trace.log" "dialog.message main Доступно обновление" 60; then
  echo "the console asks to update through the package manager"
else
  tail -20 "$tmp/trace.log" "$tmp/out.log"
  fail "no prompt to update through the package manager"
fi
finish
