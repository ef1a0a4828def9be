#!/usr/bin/env bash
# Renders the icon's PNG sizes from the SVG (needs rsvg-convert: apt-get install librsvg2-bin).
# The PNGs are kept in the repository, so a build needs no converter; run this after
# changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 48 256; do
  mkdir -p "${size}x${size}"
  rsvg-convert -w "$size" -h "$size" org.zem.Developer.svg -o "${size}x${size}/org.zem.Developer.png"
done
