#!/usr/bin/env bash
# Debian's own rules for the package: lintian finds no error in it (warnings are
# printed, not failed on).
#   lintian_test.sh <package-dir>
. "$(dirname "$0")/lib.sh"
deb=$(find_deb "$1")
[ -n "$deb" ] || { echo "FAIL: no package in $1"; exit 1; }
command -v lintian >/dev/null || { echo "FAIL: lintian is missing (scripts/setup.sh installs it)"; exit 1; }
out=$(mktemp /tmp/nemla-lintian-XXXXXX)
trap 'rm -f "$out"' EXIT
lintian --allow-root --fail-on none --tag-display-limit 0 "$deb" >"$out" 2>&1
status=$?
cat "$out"
errors=$(grep -c '^E: ' "$out")
expect_eq "lintian errors" "0" "$errors"
# With --fail-on none only lintian's own failure ends it with another code than 0.
[ "$status" -eq 0 ] || fail "lintian did not run (exit $status)"
for tag in no-copyright-file no-changelog no-manual-page; do
  grep -q " $tag\b" "$out" && fail "lintian: $tag"
done
finish
