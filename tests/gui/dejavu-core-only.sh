#!/usr/bin/env bash
# Runs a test program with only the fonts of fonts-dejavu-core in fontconfig's sight, as on
# a system without fonts-dejavu-extra or any other face: a private font folder that links
# those files, and the system's rendering rules (conf.d) without its font folders.
# Usage: dejavu-core-only.sh PROGRAM [ARGS...]   Exit status 77 (skip) without those fonts.
set -euo pipefail
dejavu=/usr/share/fonts/truetype/dejavu
core=(DejaVuSans.ttf DejaVuSans-Bold.ttf DejaVuSansMono.ttf DejaVuSansMono-Bold.ttf
      DejaVuSerif.ttf DejaVuSerif-Bold.ttf)
[ -f "$dejavu/DejaVuSans.ttf" ] || { echo "SKIP: no $dejavu/DejaVuSans.ttf (fonts-dejavu-core)"; exit 77; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/fonts"
for font in "${core[@]}"; do
  [ -f "$dejavu/$font" ] && ln -s "$dejavu/$font" "$tmp/fonts/$font"
done
cat >"$tmp/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$tmp/fonts</dir>
  <cachedir>$tmp/cache</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
CONF
FONTCONFIG_FILE="$tmp/fonts.conf" "$@"
