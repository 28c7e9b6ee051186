#!/usr/bin/env bash
# Makes the .deb with "cpack -G DEB" from the build and checks it without installing it:
# its dependencies were worked out from the binaries, it holds the programs, the menu
# entry, the metainfo, the manual pages and the copyright, and its programs run.
# Skipped (77) where cpack, dpkg-deb or dpkg-shlibdeps is missing.
set -u
bin="$1"
version="$2"
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is missing"; exit 77; }
done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cpack -G DEB --config "$bin/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; echo "FAIL: cpack"; exit 1; }
debs=("$tmp"/gamescan_*.deb)
[ -f "${debs[0]}" ] || { cat "$tmp/cpack.log"; echo "FAIL: cpack made no gamescan_*.deb"; exit 1; }
deb="${debs[0]}"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
depends="$(dpkg-deb -f "$deb" Depends)"
for dep in libqt6core6 libqt6network6 libqt6widgets6 libqt6multimedia6 libc6 qt6-qpa-plugins gstreamer1.0-plugins-good; do
  grep -q "\(^\|, \)$dep\( \|,\|$\)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
contents="$(dpkg-deb -c "$deb" | awk '{ print $6 }')"
for f in ./usr/bin/gamescan ./usr/bin/gamescan-query ./usr/share/applications/io.github.gamescan.gamescan.desktop \
         ./usr/share/metainfo/io.github.gamescan.gamescan.metainfo.xml ./usr/share/man/man1/gamescan.1.gz \
         ./usr/share/man/man1/gamescan-query.1.gz ./usr/share/doc/gamescan/copyright \
         ./usr/share/icons/hicolor/scalable/apps/gamescan.svg ./usr/share/gamescan/pwc.mp3; do
  grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
done

dpkg-deb -x "$deb" "$tmp/root"
for program in gamescan gamescan-query; do
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY "$tmp/root/usr/bin/$program" --version 2>&1)"
  [ "$out" = "$program $version" ] || fail "the packaged $program --version printed '$out'"
done
[ "$failed" -eq 0 ] || exit 1
echo "PASS: $(basename "$deb"), Depends: $depends"
