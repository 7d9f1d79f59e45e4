#!/usr/bin/env bash
# Installs the Debian packages the build (and, with "test", the tests) need, only when missing.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libsqlite3-dev sqlite3 qt6-base-dev libpam0g-dev)
if [ "${1:-}" = "test" ]; then
  packages+=(libgtest-dev libgmock-dev weechat-headless chromium xvfb xauth xdotool imagemagick trayer apache2-utils nginx-light curl)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
