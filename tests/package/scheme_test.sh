#!/usr/bin/env bash
# The package's desktop entry registers the sign-in link scheme: with the package
# unpacked into a throw-away prefix and its entry in a throw-away XDG_DATA_HOME, the
# system's tools name our entry as the scheme's handler, and a sign-in link opened
# through them reaches the running console as a second start does.
#   scheme_test.sh <package-dir>
. "$(dirname "$0")/lib.sh"
deb=$(find_deb "$1")
[ -n "$deb" ] || { echo "FAIL: no package in $1"; exit 1; }
tmp=$(mktemp -d /tmp/nemla-scheme-XXXXXX)
pid=""
trap '[ -n "$pid" ] && stop_pid "$pid"; rm -rf "$tmp"' EXIT

dpkg-deb -x "$deb" "$tmp/prefix"
make_home "$tmp/home"
apps=$tmp/home/data/applications
mkdir -p "$apps"
cp "$tmp/prefix/usr/share/applications/chat.nemla.operator.desktop" "$apps/"
update-desktop-database "$apps"

# Only the throw-away data home registers the entry; the system's folders still give
# the MIME database. The entry's Exec finds the unpacked executable on PATH.
export $(home_env "$tmp/home")
export XDG_DATA_DIRS=/usr/local/share:/usr/share
export PATH="$tmp/prefix/usr/bin:$PATH"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID

expect_eq "xdg-mime default handler" "chat.nemla.operator.desktop" \
  "$(xdg-mime query default x-scheme-handler/nemla-operator)"
expect_contains "gio handler" "chat.nemla.operator.desktop" "$(gio mime x-scheme-handler/nemla-operator 2>&1)"

# The running console reports every link that a later start hands over.
cat >"$tmp/listen.js" <<'JS'
(async () => {
  const N = window.__NEMLA__;
  if (!N || N.metadata.currentWindow.label !== 'main') return;
  await N.event.listen('deep-link-url', (e) =>
    console.log('NEMLA-TEST ' + JSON.stringify({ step: 'link', payload: e.payload })));
  console.log('NEMLA-TEST {"step":"ready"}');
})();
JS
NEMLA_TEST_SCRIPT="$tmp/listen.js" NEMLA_TRACE="$tmp/trace.log" nemla-operator >"$tmp/out.log" 2>&1 &
pid=$!
wait_for_line "$tmp/out.log" '"step":"ready"' 60 || { tail -20 "$tmp/out.log"; fail "the console did not start"; finish; }

for opener in "gio open" "xdg-open"; do
  token="via-${opener% *}-$RANDOM"
  link="nemla-operator://auth/callback?token=$token&user=e30="
  $opener "$link" >>"$tmp/opener.log" 2>&1 || fail "$opener refused the link"
  if wait_for_line "$tmp/out.log" "\"payload\":\"$link\"" 30; then
    echo "$opener: the link reached the running console"
  else
    tail -20 "$tmp/out.log" "$tmp/opener.log"
    fail "$opener: the link did not reach the running console"
  fi
done
kill -0 "$pid" 2>/dev/null || fail "the running console ended"
# Each later start handed its link over and ended: only the first instance runs the
# unpacked executable.
running() {
  local n=0 p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" == "$tmp/prefix/usr/bin/nemla-operator" ] && n=$((n + 1))
  done
  echo "$n"
}
for _ in $(seq 1 100); do [ "$(running)" == 1 ] && break; sleep 0.1; done
expect_eq "processes of the unpacked executable" "1" "$(running)"
finish
