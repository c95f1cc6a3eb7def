#!/usr/bin/env bash
# Installs the Debian packages Brisko needs to build, test and run its demo. Idempotent and
# quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libwxgtk3.2-dev libwxgtk-webview3.2-dev libcurl4-openssl-dev libssl-dev
  libminizip-dev zlib1g-dev libjsoncpp-dev libexpat1-dev libglib2.0-dev libglib2.0-bin libx11-dev
  libgtest-dev libcpp-httplib-dev
  xvfb xauth xdotool imagemagick fonts-dejavu-core dbus xdg-utils
  # Hangul for the Korean texts, and the locale data to run under a Korean locale.
  fonts-nanum locales
  # Building and checking the Debian package.
  file dpkg-dev lintian desktop-file-utils appstream
  nginx curl zip unzip libarchive-tools python3 procps
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Another apt (an unattended upgrade, a second job) may hold the lock for a while: wait for it.
lock_wait=(-o DPkg::Lock::Timeout=600)
"${sudo_cmd[@]}" apt-get "${lock_wait[@]}" update -qq
"${sudo_cmd[@]}" apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
