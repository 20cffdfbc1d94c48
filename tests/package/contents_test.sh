#!/usr/bin/env bash
# The package's control data, file list and modes, desktop entry, icons and AppStream
# data, and the unpacked executable started up to its window under the test display.
#   contents_test.sh <package-dir>
. "$(dirname "$0")/lib.sh"
deb=$(find_deb "$1")
[ -n "$deb" ] || { echo "FAIL: no package in $1"; exit 1; }
tmp=$(mktemp -d /tmp/nemla-pkg-XXXXXX)
pid=""
trap '[ -n "$pid" ] && stop_pid "$pid"; rm -rf "$tmp"' EXIT

# ---- control data
expect_eq "Package" "nemla-operator" "$(dpkg-deb -f "$deb" Package)"
expect_eq "Version" "1.7.0" "$(dpkg-deb -f "$deb" Version)"
expect_eq "Architecture" "$(dpkg --print-architecture)" "$(dpkg-deb -f "$deb" Architecture)"
expect_eq "Description" "Nemla.Chat Operator Desktop App" "$(dpkg-deb -f "$deb" Description | head -n1)"
depends=$(dpkg-deb -f "$deb" Depends)
# From the shared libraries (dpkg-shlibdeps), and what the program needs besides them.
for dep in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libjavascriptcoregtk-4.1-0 libsoup-3.0-0 \
           libglib2.0-0 libsodium23 libcurl4 libsecret-1-0 libbrotli1 libpng16-16 fonts-noto-color-emoji; do
  [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep: $depends"
done

# ---- files and modes
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $1, $2, $6}' <<<"$listing" | sort)
expected=$(sort <<'LIST'
-rwxr-xr-x root/root ./usr/bin/nemla-operator
-rw-r--r-- root/root ./usr/share/applications/chat.nemla.operator.desktop
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/chat.nemla.operator.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/chat.nemla.operator.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/chat.nemla.operator.png
-rw-r--r-- root/root ./usr/share/doc/nemla-operator/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/nemla-operator/copyright
-rw-r--r-- root/root ./usr/share/man/man1/nemla-operator.1.gz
-rw-r--r-- root/root ./usr/share/metainfo/chat.nemla.operator.metainfo.xml
LIST
)
expect_eq "files with modes and owners" "$expected" "$files"
bad_dirs=$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") {print}' <<<"$listing")
expect_eq "folders that are not drwxr-xr-x root/root" "" "$bad_dirs"

dpkg-deb -x "$deb" "$tmp/root"
share=$tmp/root/usr/share

# ---- desktop entry
entry=$share/applications/chat.nemla.operator.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
key() { sed -n "s/^$1=//p" "$entry"; }
expect_eq "Exec" "nemla-operator %u" "$(key Exec)"
expect_eq "MimeType" "x-scheme-handler/nemla-operator;" "$(key MimeType)"
expect_eq "Name" "Nemla Operator" "$(key Name)"
expect_eq "Icon" "chat.nemla.operator" "$(key Icon)"
expect_eq "Type" "Application" "$(key Type)"
expect_contains "Categories" "Network;" "$(key Categories)"

# ---- icons: each a PNG of its folder's size
for size in 32 128 256; do
  png=$share/icons/hicolor/${size}x${size}/apps/chat.nemla.operator.png
  got=$(python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(33)
print("png" if d[:8]==b"\x89PNG\r\n\x1a\n" else "not png", *struct.unpack(">II", d[16:24]), d[25])' "$png")
  expect_eq "icon ${size}" "png $size $size 6" "$got"
done

# ---- AppStream data
meta=$share/metainfo/chat.nemla.operator.metainfo.xml
appstreamcli validate --no-net "$meta" >"$tmp/appstream.log" 2>&1 || { cat "$tmp/appstream.log"; fail "appstreamcli refused the metainfo"; }
expect_contains "metainfo id" "<id>chat.nemla.operator</id>" "$(cat "$meta")"
expect_contains "metainfo launchable" '<launchable type="desktop-id">chat.nemla.operator.desktop</launchable>' "$(cat "$meta")"
expect_contains "metainfo release" '<release version="1.7.0"' "$(cat "$meta")"

# ---- the unpacked program runs to its window
make_home "$tmp/home"
env $(home_env "$tmp/home") NEMLA_TRACE="$tmp/trace.log" "$tmp/root/usr/bin/nemla-operator" >"$tmp/out.log" 2>&1 &
pid=$!
if ! wait_for_line "$tmp/trace.log" "window.show main" 60; then
  cat "$tmp/out.log" "$tmp/trace.log" 2>/dev/null | tail -20
  fail "the unpacked program did not show its main window"
fi
expect_contains "page loaded" "page.load main nemla-app://localhost/" "$(cat "$tmp/trace.log" 2>/dev/null)"
stop_pid "$pid"
pid=""
finish
