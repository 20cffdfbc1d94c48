#!/usr/bin/env bash
# One-time (idempotent) set-up of everything the console needs to build, run and test:
# Debian packages for the native side and the test tools, and the npm packages of the
# front end and of the stand-in service. Quick when everything is already there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

debs=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev
  libsodium-dev libcurl4-openssl-dev libsecret-1-dev libpng-dev
  libgtest-dev libgmock-dev
  xvfb xauth dbus dbus-x11 xdg-utils desktop-file-utils
  # a light window manager for the GUI tests, and the colour emoji the interface shows
  openbox fonts-noto-color-emoji
  chromium brotli minisign
  gnome-keyring libsecret-tools
  python3 dpkg-dev appstream libglib2.0-bin shared-mime-info
  # the package test checks the .deb with Debian's own rules
  lintian
)

missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these Debian packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

command -v node >/dev/null && command -v npm >/dev/null || { echo "setup: Node.js 20 with npm is required (node and npm on PATH)" >&2; exit 1; }

npm_install() {
  local dir=$1
  # Re-install only when the lock file changed since the last install.
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.installed" ] \
     || [ "$dir/package.json" -nt "$dir/node_modules/.installed" ]; then
    echo "setup: npm packages in ${dir#$root/}"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error 2>/dev/null || npm install --no-audit --no-fund --loglevel=error)
    touch "$dir/node_modules/.installed"
  fi
}
npm_install "$root"
