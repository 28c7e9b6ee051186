#!/usr/bin/env bash
# Builds the application icon: a green radar scope on a dark disc with a wing-shaped
# blip, as gamescan-32.png (32x32, 256 colours), gamescan-32-16c.png (32x32,
# 16 colours), gamescan-16.png (16x16, 16 colours) and gamescan.ico holding all three;
# and gamescan-48.png to gamescan-256.png (full colour) from gamescan.svg, the same
# drawing, for the hicolor theme. Needs ImageMagick 6 and rsvg-convert (librsvg2-bin).
# Usage: resources/make-icon.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
im=/usr/bin/convert
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Drawn at 8 times the size and scaled down, so that the small images stay smooth.
# <output> <ring stroke> <inner rings...>: the 16-pixel image gets fewer, bolder lines.
scope() {
    local out="$1" ring="$2"; shift 2
    local rings=()
    for r in "$@"; do rings+=(-draw "circle 128,128 128,$((128 - r))"); done
    "$im" -size 256x256 xc:none \
        -fill '#08200f' -stroke '#2a9a4a' -strokewidth "$ring" -draw "circle 128,128 128,$((6 + ring / 2))" \
        -fill none -stroke '#1f7a3a' -strokewidth "$ring" "${rings[@]}" \
        -draw 'line 128,30 128,226' -draw 'line 30,128 226,128' \
        -fill '#30e0607a' -stroke none -draw 'path "M 128,128 L 128,22 A 106,106 0 0,1 203,53 Z"' \
        -stroke '#70ff90' -strokewidth "$((ring + 4))" -draw 'line 128,128 203,53' \
        -fill '#d0ffd8' -stroke none \
        -draw 'path "M 56,176 L 92,140 L 128,176 L 92,164 Z"' \
        "$out"
}
scope "$tmp/big32.png" 8 40 80
scope "$tmp/big16.png" 16

shrink() { # <source> <size> <colours> <output>
    "$im" "$1" -filter Triangle -resize "$2x$2" -channel A -threshold 50% +channel \
        +dither -colors "$3" -strip -define png:exclude-chunks=date,time PNG8:"$4"
}
shrink "$tmp/big32.png" 32 256 "$here/gamescan-32.png"
shrink "$tmp/big32.png" 32 16 "$here/gamescan-32-16c.png"
shrink "$tmp/big16.png" 16 16 "$here/gamescan-16.png"
"$im" "$here/gamescan-32.png" "$here/gamescan-32-16c.png" "$here/gamescan-16.png" "$here/gamescan.ico"

# The larger theme sizes keep full colour and soft edges.
for size in 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" "$here/gamescan.svg" -o "$tmp/svg.png"
    "$im" "$tmp/svg.png" -strip -define png:exclude-chunks=date,time PNG32:"$here/gamescan-$size.png"
done
