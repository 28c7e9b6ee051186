#!/usr/bin/env bash
# Makes the .deb with "cpack -G DEB" from the build and checks it without installing it:
# its dependencies were worked out from the binaries, it holds the programs, the menu
# entry, the metainfo, the manual pages, the copyright, the changelog made from
# CHANGELOG.md, the README and the examples, its programs run and are stripped, and, where
# lintian is installed, lintian finds nothing but the placeholder Maintainer's mail host.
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

[ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version-1"
depends="$(dpkg-deb -f "$deb" Depends)"
for dep in libqt6core6 libqt6network6 libqt6widgets6 libqt6multimedia6 libc6 qt6-qpa-plugins gstreamer1.0-plugins-good; do
  grep -q "\(^\|, \)$dep\( \|,\|$\)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
contents="$(dpkg-deb -c "$deb" | awk '{ print $6 }')"
for f in ./usr/bin/gamescan ./usr/bin/gamescan-query ./usr/share/applications/io.github.gamescan.gamescan.desktop \
         ./usr/share/metainfo/io.github.gamescan.gamescan.metainfo.xml ./usr/share/man/man1/gamescan.1.gz \
         ./usr/share/man/man1/gamescan-query.1.gz ./usr/share/doc/gamescan/copyright \
         ./usr/share/icons/hicolor/scalable/apps/gamescan.svg ./usr/share/gamescan/pwc.mp3 \
         ./usr/share/doc/gamescan/changelog.Debian.gz ./usr/share/doc/gamescan/README.md.gz \
         ./usr/share/doc/gamescan/examples/prometheus/prometheus.yml \
         ./usr/share/doc/gamescan/examples/prometheus/gamescan-alerts.yml \
         ./usr/share/doc/gamescan/examples/systemd/gamescan-query.service; do
  grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
done

dpkg-deb -x "$deb" "$tmp/root"
for program in gamescan gamescan-query; do
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY "$tmp/root/usr/bin/$program" --version 2>&1)"
  [ "$out" = "$program $version" ] || fail "the packaged $program --version printed '$out'"
done
grep -q "fonts-dejavu-extra" <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "the package does not recommend fonts-dejavu-extra"
top="$(zcat "$tmp/root/usr/share/doc/gamescan/changelog.Debian.gz" | head -n 1)"
[ "$top" = "gamescan ($version-1) unstable; urgency=medium" ] || fail "the changelog begins '$top'"
for program in gamescan gamescan-query; do
  sections="$(objdump -h "$tmp/root/usr/bin/$program" | awk '{ print $2 }')"
  ! grep -qx -e '.comment' -e '.note' -e '.symtab' <<<"$sections" || fail "$program is not stripped as Debian strips"
done

if command -v lintian >/dev/null; then
  lintian --pedantic --display-info --display-experimental "$deb" >"$tmp/lintian.log" 2>&1
  # The Maintainer is the packager's setting (GAMESCAN_PACKAGE_CONTACT): its placeholder's
  # mail host is no fault of the package. Only a Release build is hardened.
  expected=(-e 'bogus-mail-host' -e 'running with root privileges')
  if ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$bin/CMakeCache.txt"; then
    expected+=(-e ': hardening-')
  fi
  if grep -v "${expected[@]}" "$tmp/lintian.log" | grep -q '^[EWIXP]:'; then
    cat "$tmp/lintian.log"
    fail "lintian"
  fi
else
  echo "lintian is not installed: not checked with it"
fi
[ "$failed" -eq 0 ] || exit 1
echo "PASS: $(basename "$deb"), Depends: $depends"
