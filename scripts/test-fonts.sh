#!/usr/bin/env bash
# Runs the window tests again as another desktop shows the window: a second
# font set (Debian's fonts-noto-core and fonts-urw-base35, unpacked beside the
# build, so the machine's own fonts stay as they are) at 1.5 times the scale.
# test-fonts.sh [BUILD_DIR]; the build must be there (scripts/test.sh makes it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "${1:-$root/build}" && pwd)
fonts=$dir/second-fonts
packages=(fonts-noto-core fonts-urw-base35)

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
mkdir -p "$fonts/debs"
for p in "${packages[@]}"; do
  compgen -G "$fonts/debs/${p}_*.deb" >/dev/null && continue
  # A fresh machine may have no package lists yet.
  if ! (cd "$fonts/debs" && apt-get download -qq -o APT::Sandbox::User=root "$p"); then
    "${sudo_cmd[@]}" apt-get update -qq
    (cd "$fonts/debs" && apt-get download -qq -o APT::Sandbox::User=root "$p")
  fi
done
# Unpacked once: the font cache stays valid while the folder is unchanged.
if [ ! -d "$fonts/root" ]; then
  mkdir -p "$fonts/root.new"
  for deb in "$fonts"/debs/*.deb; do
    dpkg-deb -x "$deb" "$fonts/root.new"
  done
  mv "$fonts/root.new" "$fonts/root"
fi
mkdir -p "$fonts/cache"

# The machine's configuration, and the unpacked fonts besides; their cache
# stays here too (the first cache folder that can be written is used).
cat >"$fonts/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <cachedir>$fonts/cache</cachedir>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <dir>$fonts/root/usr/share/fonts</dir>
  <include ignore_missing="yes">$fonts/root/usr/share/fontconfig/conf.avail</include>
</fontconfig>
EOF

cd "$dir"
# The fault sweep runs the program a few hundred times and shows no page.
FONTCONFIG_FILE="$fonts/fonts.conf" QT_SCALE_FACTOR=1.5 \
  ctest -L window -E 'FaultSweep\.' --output-on-failure --parallel "$(nproc)" --timeout 600
