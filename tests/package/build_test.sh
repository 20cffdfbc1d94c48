#!/usr/bin/env bash
# Builds the Debian package from this build tree into <out> (the other package tests
# read it there).   build_test.sh <build-dir> <out>
. "$(dirname "$0")/lib.sh"
build=$1 out=$2
rm -rf "$out" && mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out") >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail "cpack failed"; }
rm -rf "$out/_CPack_Packages"
deb=$(find_deb "$out")
[ -n "$deb" ] || fail "no package in $out"
expect_eq "file name" "nemla-operator_1.7.0_$(dpkg --print-architecture).deb" "$(basename "$deb")"
finish
