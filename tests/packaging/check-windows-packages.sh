#!/usr/bin/env bash
# The Windows packages that "cpack" makes in a Windows build (scripts/windows), tried under
# Wine as a player would use them, in a Wine prefix and an X server of the test's own:
# - the portable zip, unpacked into a folder whose name has blanks: both programs run from
#   there, gamescan writes its clip beside itself, and a second start in the same working
#   folder hands over to the first and ends;
# - the installer, run silently (/S) without administrator rights: the programs, the Start
#   menu entry and the uninstall entry are in place for this user; the installed gamescan
#   keeps its clip in %LOCALAPPDATA%\gamescan and adds nothing to its own folder; the
#   uninstaller leaves nothing behind but the user's own pscsettings.ini and savedips.ini.
#
# Usage: check-windows-packages.sh WINDOWS_BUILD_DIR VERSION
# Exit status: 0 pass, 1 fail, 77 skip (no packages yet, or Xvfb, xdotool or unzip missing).
set -uo pipefail

if [ -z "${GAMESCAN_PACKAGES_WATCHDOG:-}" ] && command -v timeout >/dev/null; then
  # A hard limit for the whole run, below CTest's, so that the clean-up still gets to run.
  GAMESCAN_PACKAGES_WATCHDOG=1 exec timeout -k 10 400 bash "$0" "$@"
fi

build="$1"
version="$2"
name=packaging-windows
say() { echo "$name: [${SECONDS}s] $*"; }
skip() { echo "SKIP: $name: $*"; exit 77; }
fail() { echo "FAIL: $name: $*"; exit 1; }

for tool in Xvfb xdotool unzip; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
zip="$build/gamescan-$version-windows-x64.zip"
installer="$build/gamescan-$version-windows-x64.exe"
[ -f "$zip" ] && [ -f "$installer" ] || skip "no packages in $build yet (cpack -C Release, as scripts/windows does)"

work="$(mktemp -d "${TMPDIR:-/tmp}/gamescan-packages.XXXXXX")"
prefix="$work/prefix"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
pids=()
cleanup() {
  WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# No Qt or MinGW folder on Wine's path: the packages must bring every DLL themselves.
"$build/wine-run" "$build/gamescan-query.exe" --version >/dev/null 2>&1 || fail "Wine does not run the build"
cp -al "$build/wine/prefix/." "$prefix/" || fail "cannot copy the Wine prefix"
for reg in system.reg user.reg userdef.reg; do rm -f "$prefix/$reg" && cp -p "$build/wine/prefix/$reg" "$prefix/$reg"; done
wine64="$(command -v wine64 || echo /usr/lib/wine/wine64)"
# Every Wine program within a minute: none may hold the test.
wine() { WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" timeout 60 "$wine64" "$@"; }

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 150); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "no X server"
export DISPLAY=":$(cat "$work/display")"

wait_until() { # SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
window_up() { timeout 10 xdotool search --onlyvisible --name '^Vove-Rezirez$' >/dev/null 2>&1; }

# Runs gamescan.exe from FOLDER in WORKDIR until its window is up; its pid in gamescan_pid.
start_gamescan() { # FOLDER WORKDIR LOG
  (cd "$2" && exec env WINEPREFIX="$prefix" WINEDEBUG=-all "$wine64" "$1/gamescan.exe") >"$work/$3" 2>&1 &
  gamescan_pid=$!
  pids+=("$gamescan_pid")
  wait_until 60 window_up || fail "gamescan from $1 showed no window: $(cat "$work/$3")"
}
end_session() {
  wine wineboot --end-session >/dev/null 2>&1
  wait_until 30 sh -c "! kill -0 $gamescan_pid 2>/dev/null" || fail "gamescan did not end with the session"
}
settings=$'[settings]\r\nwebserver=\r\nautoupdate=0\r\nautocheck=0\r\n'

# --- The portable zip ---------------------------------------------------------------------

portable="$work/Plasko Tools/portable copy"
mkdir -p "$portable" && unzip -q "$zip" -d "$portable" || fail "cannot unpack $zip"
folder="$portable/gamescan-$version-windows-x64"
[ -f "$folder/gamescan.exe" ] || fail "no gamescan.exe at the top of the zip's folder"
out="$(wine "$folder/gamescan-query.exe" --version 2>&1)" || fail "gamescan-query.exe from the zip: $out"
case "$out" in "gamescan-query $version"*) ;; *) fail "gamescan-query.exe --version said: $out" ;; esac
mkdir -p "$work/play"
printf '%s' "$settings" >"$work/play/pscsettings.ini"
say "the zip's gamescan-query.exe runs"
start_gamescan "$folder" "$work/play" portable.log
say "the zip's gamescan.exe shows its window"
[ -f "$folder/pwc.mp3" ] || fail "the portable copy wrote no clip beside itself"
# A second start in the same folder hands over and ends at once, with status 0.
(cd "$work/play" && env WINEPREFIX="$prefix" WINEDEBUG=-all timeout 60 "$wine64" "$folder/gamescan.exe" hide) \
  >"$work/second.log" 2>&1 || fail "a second start in the folder did not hand over: $(cat "$work/second.log")"
kill -0 "$gamescan_pid" 2>/dev/null || fail "the first gamescan ended when the second started"
say "a second start handed over"
end_session
say "the zip runs from a folder with blanks, keeps its clip beside itself, and hands over"

# --- The installer ----------------------------------------------------------------------------

local_data="$prefix/drive_c/users/$(id -un)/AppData/Local"
[ -d "$local_data" ] || local_data="$(echo "$prefix"/drive_c/users/*/AppData/Local | head -n 1)"
installed="$local_data/Programs/gamescan"
wine "$installer" /S >"$work/install.log" 2>&1 || fail "the installer failed: $(cat "$work/install.log")"
wait_until 60 test -f "$installed/Uninstall.exe" || fail "nothing was installed in $installed"
say "installed"
for file in gamescan.exe gamescan-query.exe Qt6Core.dll platforms/qwindows.dll; do
  [ -f "$installed/$file" ] || fail "the installation has no $file"
done
start_menu="$(find "$prefix/drive_c/users" -path '*Start Menu/Programs/gamescan*' -name '*.lnk' | head -n 1)"
[ -n "$start_menu" ] || fail "no Start menu entry"
wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\gamescan' >/dev/null 2>&1 ||
  fail "no uninstall entry under HKEY_CURRENT_USER"
before="$(cd "$installed" && find . | sort)"
mkdir -p "$work/installed-run"
printf '%s' "$settings" >"$work/installed-run/pscsettings.ini"
start_gamescan "$installed" "$work/installed-run" installed.log
[ -f "$local_data/gamescan/pwc.mp3" ] || fail "the installed copy has no clip in %LOCALAPPDATA%\\gamescan"
end_session
[ "$(cd "$installed" && find . | sort)" = "$before" ] || fail "the installed copy wrote into its own folder"
[ -f "$work/installed-run/savedips.ini" ] || fail "the installed copy saved no host list"

wine "$installed/Uninstall.exe" /S >"$work/uninstall.log" 2>&1 || fail "the uninstaller failed"
# The uninstaller runs on from a copy of itself: its end shows as its folder gone.
wait_until 60 sh -c "[ ! -e \"$installed\" ]" || fail "the uninstaller left $(cd "$installed" && find . | head)"
[ ! -e "$local_data/gamescan" ] || fail "the uninstaller left %LOCALAPPDATA%\\gamescan"
[ -z "$(find "$prefix/drive_c/users" -path '*Start Menu/Programs/gamescan*' 2>/dev/null)" ] ||
  fail "the uninstaller left the Start menu entry"
! wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\gamescan' >/dev/null 2>&1 ||
  fail "the uninstaller left its uninstall entry"
[ -f "$work/installed-run/pscsettings.ini" ] && [ -f "$work/installed-run/savedips.ini" ] ||
  fail "the uninstaller took the user's own files"
say "the installer installs for this user, the installed copy keeps its clip in its data folder, the uninstaller leaves nothing behind"
echo "PASS: $name"
