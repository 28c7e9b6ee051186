#!/usr/bin/env bash
# The package on a clean system: makes the .deb, installs it with apt-get into a fresh
# minbase Debian 12 root (debootstrap), and runs there what a new user runs first:
# "gamescan --version" and "--help", gamescan-query against fake game servers, and
# gamescan in an X server with a window manager until its window has scanned them, with a
# screenshot. The X server, the window manager and the fake servers run outside the root;
# gamescan draws its window with the root's own libraries and fonts, which are the point.
#
# Usage: clean-root.sh [--if-asked] [--screenshot FILE] [BUILD_DIR]
#   --if-asked: skip unless GAMESCAN_CLEAN_ROOT=1 (the CTest test clean_root: it takes
#   minutes and downloads; scripts/clean-root, which CI runs, always runs it).
#   BUILD_DIR: a configured build to pack (cpack -G DEB). Without it, the release preset
#   is built in build/package of this checkout, tests and benchmarks left out.
#   --screenshot FILE: where to keep the screenshot of the window after its scan; beside
#   it FILE-dejavu-core.png, the window started again with only the fonts of
#   fonts-dejavu-core in sight.
# Environment:
#   GAMESCAN_CLEAN_ROOT_CACHE  what is kept between runs, outside the checkout: the minbase
#       root as debootstrap made it (remade after 30 days) and apt's downloads
#       (default /var/cache/gamescan-clean-root)
#   GAMESCAN_DEBIAN_MIRROR     the Debian registry (default http://deb.debian.org/debian)
#   GAMESCAN_CLEAN_ROOT_KEEP=1 keep the root and the logs (their folder is printed)
# Exit status: 0 pass, 1 fail, 77 skip: not root, a tool missing, no private mount and
# network namespaces, or the registry not reachable.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
e2e_name=clean-root
# say, skip, wait_for, x, has, start_fakeserver, start_xvfb. Not its cleanup, which removes
# the work folder: while the root's mounts stand, that would reach into the host's /dev.
# shellcheck source=../e2e/lib.sh
source "$here/../e2e/lib.sh"
fail() {
  echo "FAIL: clean-root: $*"
  finished=1
  exit 1
}

# --- The stages run in namespaces of their own: this script again, with a stage name.
if [ "${1:-}" = "--stage" ]; then
  stage="$2"
  work="$3"
  # shellcheck source=/dev/null
  source "$work/settings"
  root="$work/root"
  finished=1
  case "$stage" in
    install)
      # A private mount namespace: the mounts go when it ends, whatever happens.
      mount -t proc proc "$root/proc" || fail "cannot mount /proc in the root"
      mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" || fail "cannot bind /dev"
      mount -t sysfs sysfs "$root/sys" || fail "cannot mount /sys"
      mount -t tmpfs tmpfs "$root/tmp" || fail "cannot mount /tmp"
      mkdir -p "$cache/archives/partial" "$cache/lists/partial"
      mount --bind "$cache/archives" "$root/var/cache/apt/archives" || fail "cannot bind apt's cache"
      mount --bind "$cache/lists" "$root/var/lib/apt/lists" || fail "cannot bind apt's lists"
      in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"; }
      say "apt-get update"
      in_root apt-get update >"$work/apt-update.log" 2>&1 || { tail -n 20 "$work/apt-update.log"; fail "apt-get update"; }
      say "apt-get install ./$(basename "$deb")"
      in_root apt-get install -y "/root/$(basename "$deb")" >"$work/apt-install.log" 2>&1 ||
        { tail -n 30 "$work/apt-install.log"; fail "apt-get install of the package"; }
      grep -E '^(Setting up|Unpacking) ' "$work/apt-install.log" | awk '{ print $3 }' | sort -u >"$work/installed.txt"
      say "installed $(wc -l <"$work/installed.txt") packages, among them: $(grep -E '^(fonts-|gamescan)' "$work/installed.txt" | tr '\n' ' ')"
      # The run, in a network namespace of its own: port 19400 on loopback is ours there.
      mkdir -p "$root/tmp/.X11-unix"
      unshare -n bash "$0" --stage run "$work"
      exit $?
      ;;
    run)
      ip link set lo up || fail "no loopback in the network namespace"
      finished=0
      pids=()
      out="$work"
      end_processes() {
        local pid
        for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
        for pid in "${pids[@]}"; do
          for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
          kill -KILL "$pid" 2>/dev/null
          wait "$pid" 2>/dev/null
        done
      }
      trap end_processes EXIT
      in_root() { chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

      # --version and --help without a display.
      version="$(in_root gamescan --version 2>&1)"
      [ "$version" = "gamescan $project_version" ] || fail "gamescan --version printed '$version'"
      in_root gamescan --help >"$work/help.txt" 2>&1 || fail "gamescan --help ended with status $?"
      grep -q '^Usage: gamescan' "$work/help.txt" || fail "gamescan --help printed: $(cat "$work/help.txt")"
      version="$(in_root gamescan-query --version 2>&1)"
      [ "$version" = "gamescan-query $project_version" ] || fail "gamescan-query --version printed '$version'"
      say "$(in_root gamescan --version), $(in_root gamescan-query --version); --help without a display"

      # Four fake game servers and an address that never answers.
      base=127.77.$((RANDOM % 200 + 20))
      start_fakeserver "$build" "$work/fakeserver.log" --address "$base.1" --count 4 --vary \
        --name "Clean Root" --mode "Dogfight" --level "Canyon Run" --players 3 --max 16 ||
        fail "the fake game servers did not start: $(cat "$work/fakeserver.log")"
      say "fake game servers on $base.1-4; $base.99 never answers"

      in_root gamescan-query --retries 2 --show-silent "$base.1" "$base.2" "$base.3" "$base.4" "$base.99" \
        >"$work/query.out" 2>"$work/query.err"
      status=$?
      [ "$status" = 0 ] || fail "gamescan-query ended with status $status: $(cat "$work/query.err")"
      answered="$(grep -c "	Clean Root [0-3]	Dogfight	Canyon Run	3/16$" "$work/query.out")"
      [ "$answered" = 4 ] && grep -qx "$base.99	no reply" "$work/query.out" ||
        fail "gamescan-query printed: $(cat "$work/query.out" "$work/query.err")"
      say "gamescan-query: 4 servers listed, $base.99 silent"

      # gamescan in an X server with a window manager, as root in a folder of its own.
      start_xvfb || fail "Xvfb gave no display that answers: $(cat "$work/xvfb.log")"
      mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" || fail "cannot bind the X server's socket"
      openbox >"$work/openbox.log" 2>&1 &
      pids+=($!)
      wm_up() { x xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | has "window id"; }
      wait_for 15 "openbox" wm_up
      mkdir -p "$root/root/run" "$root/run/user/0"
      chmod 700 "$root/run/user/0"
      printf '[settings]\r\nautocheck=0\r\nautoupdate=0\r\nplaysound=1\r\n' >"$root/root/run/pscsettings.ini"
      printf '%s.1\r\n%s.2\r\n%s.3\r\n%s.4\r\n%s.99\r\n' "$base" "$base" "$base" "$base" "$base" \
        >"$root/root/run/savedips.ini"
      touch "$work/before-gamescan"
      chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 DISPLAY="$DISPLAY" \
        XDG_RUNTIME_DIR=/run/user/0 sh -c 'cd /root/run && exec gamescan' >"$work/gamescan.log" 2>&1 &
      gamescan_pid=$!
      pids+=("$gamescan_pid")
      window() { x xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
      has_window() { [ -n "$(window "$1")" ]; }
      wait_for 60 "gamescan's window" has_window Vove-Rezirez
      main="$(window Vove-Rezirez)"
      read -r wx wy < <(x xwininfo -id "$main" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
      say "gamescan's window at $wx,$wy"
      # The button as it looks at rest, once it is painted with its caption.
      button_painted() {
        x import -window root "$work/screen.png" 2>/dev/null || return 1
        convert "$work/screen.png" -crop "97x25+$((wx + 16))+$((wy + 352))" +repage "$work/button-idle.png" &&
          [ "$(convert "$work/button-idle.png" -format %k info:)" -gt 8 ]
      }
      wait_for 20 "Scan for Games to be painted" button_painted
      x xdotool mousemove --window "$main" 64 364 sleep 0.1 click 1 || fail "xdotool could not press Scan for Games"
      wait_for 20 "the new-server notice" has_window Form2
      x xdotool mousemove 900 700 || true
      button_idle() {
        x import -window root "$work/now.png" 2>/dev/null || return 1
        convert "$work/now.png" -crop "97x25+$((wx + 16))+$((wy + 352))" +repage "$work/button-now.png" &&
          [ "$(compare -metric AE "$work/button-now.png" "$work/button-idle.png" null: 2>&1)" = 0 ]
      }
      wait_for 30 "the scan to end" button_idle
      has_window Form2 || say "the notice went before the screenshot"
      x import -window root "$work/screenshot.png" || fail "no screenshot"
      say "screenshot taken"
      if has_window 'Plasko Server Checker'; then
        cp "$work/screenshot.png" "$work/failure.png"
        fail "an error box is open: $(cat "$work/gamescan.log")"
      fi
      kill -TERM "$gamescan_pid"
      wait "$gamescan_pid"
      status=$?
      unset 'pids[-1]'
      [ "$status" = 0 ] || fail "gamescan ended with status $status: $(cat "$work/gamescan.log")"
      grep -q 'autocheck=0' "$root/root/run/pscsettings.ini" || fail "gamescan did not save its settings"
      # Nothing under /usr that the package does not own, no clip written anywhere.
      written="$(find "$root/usr" "$root/root/.cache/gamescan" -newer "$work/before-gamescan" -type f 2>/dev/null)"
      [ -z "$written" ] || fail "gamescan wrote $written"
      if grep -E 'PulseAudio|qt\.multimedia|gamescan:' "$work/gamescan.log"; then
        fail "gamescan printed the lines above"
      fi
      say "gamescan scanned, saved and ended; nothing written under /usr; nothing printed"

      # Once more with only the fonts of fonts-dejavu-core in fontconfig's sight, as where
      # the recommended fonts-dejavu-extra is left out: the captions are made to fit.
      mkdir -p "$root/root/fonts-core" "$root/root/run-core"
      for font in $(in_root dpkg -L fonts-dejavu-core | grep '\.ttf$'); do
        ln -sf "$font" "$root/root/fonts-core/"
      done
      printf '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig>\n  <dir>/root/fonts-core</dir>\n  <cachedir>/root/fonts-core/cache</cachedir>\n  <include ignore_missing="yes">/etc/fonts/conf.d</include>\n</fontconfig>\n' \
        >"$root/root/fonts-core.conf"
      printf '[settings]\r\nautoupdate=0\r\n' >"$root/root/run-core/pscsettings.ini"
      chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 DISPLAY="$DISPLAY" \
        XDG_RUNTIME_DIR=/run/user/0 FONTCONFIG_FILE=/root/fonts-core.conf \
        sh -c 'cd /root/run-core && exec gamescan' >"$work/gamescan-core.log" 2>&1 &
      gamescan_pid=$!
      pids+=("$gamescan_pid")
      wait_for 60 "gamescan's window with the core fonts" has_window Vove-Rezirez
      main="$(window Vove-Rezirez)"
      read -r wx wy < <(x xwininfo -id "$main" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
      wait_for 20 "Scan for Games to be painted" button_painted
      x import -window root "$work/screenshot-dejavu-core.png" || fail "no screenshot"
      kill -TERM "$gamescan_pid"
      wait "$gamescan_pid"
      status=$?
      unset 'pids[-1]'
      [ "$status" = 0 ] || fail "gamescan with the core fonts ended with status $status: $(cat "$work/gamescan-core.log")"
      say "screenshot with only fonts-dejavu-core taken"
      finished=1
      exit 0
      ;;
  esac
  exit 1
fi

# --- The stage outside: checks, the package, the root ----------------------------------
if [ -z "${GAMESCAN_CLEAN_ROOT_WATCHDOG:-}" ] && command -v timeout >/dev/null; then
  # A hard limit for the whole run; a first one downloads some 150 MB.
  GAMESCAN_CLEAN_ROOT_WATCHDOG=1 exec timeout -k 10 1800 bash "$0" "$@"
fi
screenshot=""
build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshot) screenshot="$2"; shift 2 ;;
    --if-asked)
      [ "${GAMESCAN_CLEAN_ROOT:-}" = 1 ] || skip "minutes long: set GAMESCAN_CLEAN_ROOT=1, or run scripts/clean-root"
      shift ;;
    *) build="$1"; shift ;;
  esac
done

[ "$(id -u)" = 0 ] || skip "debootstrap and chroot need root"
for tool in debootstrap chroot unshare mount ip cpack dpkg-deb Xvfb xdpyinfo openbox xdotool xwininfo xprop \
            import convert compare python3 timeout; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
unshare -m -n true 2>/dev/null || skip "no private mount and network namespaces here"
mirror="${GAMESCAN_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
python3 - "$mirror" <<'PY' || skip "the Debian registry ($mirror) is not reachable"
import sys, urllib.request
urllib.request.urlopen(sys.argv[1] + "/dists/bookworm/InRelease", timeout=20).read(1)
PY

started=$SECONDS
work="$(mktemp -d "${TMPDIR:-/var/tmp}/gamescan-clean-root.XXXXXX")"
finished=0
pids=()
out="$work"
cleanup_outer() {
  local status=$?
  if [ "${GAMESCAN_CLEAN_ROOT_KEEP:-}" = 1 ]; then
    echo "clean-root: kept $work"
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup_outer EXIT
trap 'exit 1' INT TERM HUP

# The package.
if [ -z "$build" ]; then
  build="$source_dir/build/package"
  say "building the release preset in $build"
  "$source_dir/scripts/build" release -B "$build" -DGAMESCAN_BUILD_TESTS=OFF -DGAMESCAN_BUILD_BENCH=OFF \
    >"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log"; fail "the build failed"; }
fi
build="$(cd "$build" && pwd)"
[ -x "$build/gamescan-fakeserver" ] || fail "no gamescan-fakeserver in $build"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/deb/gamescan_*.deb)
deb="${debs[0]}"
[ -f "$deb" ] || fail "cpack made no package"
project_version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
say "package $(basename "$deb") after $((SECONDS - started)) s"

# The minbase root, made once and kept as debootstrap left it.
cache="${GAMESCAN_CLEAN_ROOT_CACHE:-/var/cache/gamescan-clean-root}"
mkdir -p "$cache"
tarball="$cache/bookworm-minbase.tar.gz"
if [ ! -s "$tarball" ] || [ -n "$(find "$tarball" -mtime +30)" ]; then
  say "debootstrap --variant=minbase bookworm from $mirror (kept in $cache)"
  debootstrap --variant=minbase bookworm "$work/fresh" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 30 "$work/debootstrap.log"; fail "debootstrap"; }
  tar -C "$work/fresh" -czf "$tarball.new" . && mv "$tarball.new" "$tarball" || fail "cannot keep the root in $tarball"
  rm -rf --one-file-system "$work/fresh"
fi
root="$work/root"
mkdir "$root"
tar -C "$root" -xzf "$tarball" || fail "cannot unpack $tarball"
say "fresh root after $((SECONDS - started)) s"
# What an installed Debian 12 has: the updates and the security archive too; no service
# starts inside the root.
security="${mirror%/debian}/debian-security"
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
cp "$deb" "$root/root/"
cat >"$work/settings" <<EOF
build='$build'
cache='$cache'
deb='$deb'
project_version='$project_version'
EOF

unshare -m --propagation private bash "$0" --stage install "$work"
status=$?
[ "$status" = 0 ] || { finished=1; echo "clean-root: logs in $work (GAMESCAN_CLEAN_ROOT_KEEP=1 keeps them)"; exit "$status"; }
if [ -n "$screenshot" ]; then
  cp "$work/screenshot.png" "$screenshot" && say "screenshot $screenshot"
  core="${screenshot%.png}-dejavu-core.png"
  cp "$work/screenshot-dejavu-core.png" "$core" && say "with only fonts-dejavu-core: $core"
fi
finished=1
echo "PASS: clean-root: $(basename "$deb") installed and run in a fresh Debian 12 root in $((SECONDS - started)) s"
