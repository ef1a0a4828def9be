#!/usr/bin/env bash
# Installs every Debian package the project builds, tests or runs with.
# Idempotent: runs apt-get only when something is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-dev libxml2-utils nlohmann-json3-dev libsqlite3-dev neovim
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
  dbus dbus-bin systemd
  xvfb xauth x11-utils xdotool openbox
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  desktop-file-utils appstream shared-mime-info dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
