#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop and a packager
# look for: the programs and their --version, the menu entry, the icons, the AppStream
# metainfo and the manual pages. Exits 77 (skipped) when everything it could check
# passed but a validator (desktop-file-validate, appstreamcli, groff) is missing.
set -u
bin="$1"
version="$2"
id=io.github.gamescan.gamescan

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/usr"
failed=0
skipped=()
fail() { echo "FAIL: $*"; failed=1; }

cmake --install "$bin" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "cmake --install"; exit 1; }

share="$prefix/share"
for f in bin/gamescan bin/gamescan-query \
         share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/gamescan.svg \
         share/man/man1/gamescan.1 share/man/man1/gamescan-query.1 \
         share/doc/gamescan/copyright share/doc/gamescan/README.md share/gamescan/pwc.mp3 \
         share/doc/gamescan/examples/prometheus/prometheus.yml \
         share/doc/gamescan/examples/systemd/gamescan-query.service; do
  [ -s "$prefix/$f" ] || fail "$f is not installed"
done

# Each PNG has the size of its folder (the width and height in its IHDR chunk).
for size in 16 32 48 64 128 256; do
  png="$share/icons/hicolor/${size}x${size}/apps/gamescan.png"
  if [ ! -s "$png" ]; then
    fail "no ${size}x${size} icon"
    continue
  fi
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "the ${size}x${size} icon is ${w}x${h}"
done

# --version: name and version on one line, status 0. gamescan gets no display at all, so
# that it shows it answers before any window; it must not write its files either.
check_version() { # <name> <program>
  local out status
  out="$(cd "$tmp/cwd" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 20 "$2" --version 2>"$tmp/err")"
  status=$?
  [ "$status" -eq 0 ] || fail "$1 --version exited with $status: $(cat "$tmp/err")"
  [ "$out" = "$1 $version" ] || fail "$1 --version printed '$out', not '$1 $version'"
}
mkdir "$tmp/cwd"
check_version gamescan "$prefix/bin/gamescan"
check_version gamescan-query "$prefix/bin/gamescan-query"
check_version gamescan-fakeserver "$bin/gamescan-fakeserver"
[ -z "$(ls -A "$tmp/cwd")" ] || fail "--version left files in the working folder: $(ls -A "$tmp/cwd")"

# The menu entry starts an installed program with an installed icon.
desktop="$share/applications/$id.desktop"
grep -qx 'Exec=gamescan' "$desktop" || fail "the desktop entry does not run gamescan"
grep -qx 'Icon=gamescan' "$desktop" || fail "the desktop entry's icon is not gamescan"
if command -v desktop-file-validate >/dev/null; then
  out="$(desktop-file-validate "$desktop" 2>&1)"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
else
  skipped+=(desktop-file-validate)
fi

metainfo="$share/metainfo/$id.metainfo.xml"
grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\"" "$metainfo" ||
  fail "the metainfo has no release $version with a date"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $id.desktop"
if command -v appstreamcli >/dev/null; then
  # Warnings count as failures; infos (hints) do not. The tree check also finds the
  # desktop entry that the metainfo launches.
  if ! out="$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1)" || grep -q '^ *[EW]:' <<<"$out"; then
    fail "appstreamcli validate: $out"
  fi
  if ! out="$(appstreamcli validate-tree --no-net --no-color "$tmp" 2>&1)" ||
     grep -q '^ *[EW]:\|dir-no-metadata-found' <<<"$out"; then
    fail "appstreamcli validate-tree: $out"
  fi
else
  skipped+=(appstreamcli)
fi

# The manual pages render without a warning and carry the version; gamescan-query's
# names every option of its --help.
for page in gamescan gamescan-query; do
  file="$share/man/man1/$page.1"
  grep -q "^\.TH .*\"$page $version\"" "$file" || fail "$page.1 does not carry version $version"
  if command -v groff >/dev/null; then
    warnings="$(groff -man -Tutf8 -ww -z "$file" 2>&1)"
    [ -z "$warnings" ] || fail "$page.1: $warnings"
    groff -man -Tutf8 -P-cbu "$file" 2>/dev/null | grep -q "^NAME" || fail "$page.1 does not render"
  else
    skipped+=(groff)
  fi
done
# Each page names every option of its program's --help, has examples, and reads whole on a
# terminal 60 columns wide; gamescan's says what the help leaves to it.
if command -v groff >/dev/null; then
  for page in gamescan gamescan-query; do
    text="$(groff -man -Tascii -P-cbu -rLL=60n "$share/man/man1/$page.1" 2>/dev/null)"
    for option in $("$prefix/bin/$page" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
      grep -q -- "$option" <<<"$text" || fail "$page.1 does not mention $option"
    done
    grep -q '^EXAMPLES' <<<"$text" || fail "$page.1 has no EXAMPLES"
    wide="$(awk 'length > 60' <<<"$text")"
    [ -z "$wide" ] || fail "$page.1 is wider than 60 columns: $wide"
  done
  text="$(groff -man -Tascii -P-cbu "$share/man/man1/gamescan.1" 2>/dev/null | tr -s ' \n' ' ')"
  for words in "Alert when players join" playeralert SIGTERM SIGHUP "once per working folder" Restore; do
    grep -qF -- "$words" <<<"$text" || fail "gamescan.1 does not mention $words"
  done
fi

[ "$failed" -eq 0 ] || exit 1
if [ ${#skipped[@]} -gt 0 ]; then
  echo "SKIP: passed, but not checked with: ${skipped[*]}"
  exit 77
fi
echo "PASS: installed files, --version of all three programs, desktop entry, metainfo and manual pages"
