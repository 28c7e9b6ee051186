#!/usr/bin/env bash
# End-to-end test of the Windows build under Wine, as a player on Windows meets it: gamescan.exe
# in an X server of its own (Xvfb) with a window manager (openbox), scanning Linux fake game
# servers on random 127.x.y addresses (and one address where nobody answers). From outside:
# - the window comes up; a click on "Scan for Games" lists every server that answers (the
#   rows of the tree are counted on a screenshot), and no error box comes;
# - the new-server notice shows at the lower left, 140 pixels above the bottom of the virtual
#   screen, and the focus stays where it was;
# - a click on "Exit" saves both files byte for byte;
# - the end of the Windows session (wineboot --end-session) saves both files as well;
# - gamescan-query.exe prints the same lines as the Linux gamescan-query for the same servers
#   (round-trip times aside), as text, with --show-silent and as JSON.
#
# Usage: run-e2e-wine.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR [OUTPUT_DIR]
# LINUX_BUILD_DIR holds the Linux gamescan-fakeserver and gamescan-query. Port 19400 is used:
# run it in a network namespace of its own (tests/support/netns-run).
# Exit status: 0 pass, 1 fail, 77 skip (Xvfb, openbox, xdotool or ImageMagick missing, or no
# Linux build to compare with).
set -uo pipefail

if [ -z "${GAMESCAN_E2E_WATCHDOG:-}" ] && command -v timeout >/dev/null; then
  GAMESCAN_E2E_WATCHDOG=1 exec timeout -k 10 280 bash "$0" "$@"
fi

build="${1:-}"
linux="${2:-}"
out_arg="${3:-}"

e2e_name=e2e-wine
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

for tool in Xvfb xdpyinfo openbox xdotool import convert python3 timeout; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
if [ -z "$build" ] || [ ! -f "$build/gamescan.exe" ] || [ ! -x "$build/wine-run" ]; then
  echo "FAIL: $e2e_name: no gamescan.exe and wine-run in build folder '${build}'"
  exit 1
fi
[ -n "$linux" ] && [ -x "$linux/gamescan-fakeserver" ] && [ -x "$linux/gamescan-query" ] ||
  skip "no Linux gamescan-fakeserver and gamescan-query in '${linux}' (scripts/windows builds them)"
build="$(cd "$build" && pwd)"
linux="$(cd "$linux" && pwd)"

start_run "$out_arg"
prefix="$work/prefix"
# The prefix's wineserver goes first, with every Wine program it runs.
wine_cleanup() {
  WINEPREFIX="$prefix" "$(command -v wineserver || echo /usr/lib/wine/wineserver)" -k 2>/dev/null || true
  cleanup
}
trap wine_cleanup EXIT

# --- Wine, X server, window manager ---------------------------------------------------

# The build's prefix, made by its first program, copied: this prefix's wineserver (which
# owns the sockets) and desktop are this test's alone.
"$build/wine-run" "$build/gamescan-query.exe" --version >/dev/null 2>&1 || fail "Wine does not run the build"
cp -al "$build/wine/prefix/." "$prefix/" || fail "cannot copy the Wine prefix"
for reg in system.reg user.reg userdef.reg; do rm -f "$prefix/$reg" && cp -p "$build/wine/prefix/$reg" "$prefix/$reg"; done
wine() { WINEPREFIX="$prefix" "$build/wine-run" "$@"; }

start_xvfb || fail "no X server"
start_openbox

# --- Game servers -----------------------------------------------------------------------

base=""
for attempt in 1 2 3 4 5; do
  base="127.$((RANDOM % 150 + 100)).$((RANDOM % 250 + 1))"
  start_fakeserver "$linux" "$work/fakeserver.log" --address "$base.1" --count 4 --vary \
    --name "Wine Test" --mode "Dogfight" --level "Harbour" --players 3 --max 12 && break
  base=""
done
[ -n "$base" ] || fail "no fake game servers: $(cat "$work/fakeserver.log")"
silent="$base.9"
hosts=("$base.1" "$base.2" "$base.3" "$base.4" "$silent")
say "servers on $base.1..$base.4, nobody on $silent"

settings=$'[settings]\r\nwebserver=\r\nautoupdate=0\r\nautocheck=0\r\nplaysound=1\r\n'
saved_settings="${settings}autostart=0"$'\r\n'"playeralert=0"$'\r\n'
list_lf=""
list_crlf=""
for host in "${hosts[@]}"; do
  list_lf+="$host"$'\n'
  list_crlf+="$host"$'\r\n'
done
prepare_folder() {
  printf '%s' "$settings" >"$run/pscsettings.ini"
  printf '%s' "$list_lf" >"$run/savedips.ini"
}

# --- gamescan.exe ------------------------------------------------------------------------

gamescan_pid=""
main_window=""
start_gamescan() { # log
  (cd "$run" && exec env WINEPREFIX="$prefix" "$build/wine-run" "$build/gamescan.exe") >"$work/$1" 2>&1 &
  gamescan_pid=$!
  pids+=("$gamescan_pid")
  wait_for 60 "gamescan's window" sh -c 'xdotool search --onlyvisible --name "^Vove-Rezirez$" >/dev/null'
  main_window="$(x xdotool search --onlyvisible --name '^Vove-Rezirez$' | head -n 1)"
}
ended() { ! kill -0 "$gamescan_pid" 2>/dev/null; }
# A click at a point of the window's client area, as laid out (the X window is the client area).
click() { x xdotool mousemove --window "$main_window" "$1" "$2" click 1; }
no_error_box() { ! x xdotool search --onlyvisible --name '^Plasko Server Checker$' | has .; }

# Rows with text in the result tree (393 x 105 at 16,24 of the client area), on a screenshot.
tree_rows() {
  local geometry left top
  geometry="$(x xdotool getwindowgeometry "$main_window" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')"
  read -r left top <<<"$geometry"
  x import -window root "$work/rows.png" || return 1
  convert "$work/rows.png" -crop "389x101+$((left + 18))+$((top + 26))" -colorspace Gray -depth 8 \
    "gray:$work/rows.raw" || return 1
  python3 - "$work/rows.raw" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
width = 389
rows = [data[i:i + width] for i in range(0, len(data), width)]
# A band of lines with dark pixels (text) is one row of the tree.
bands, inside = 0, False
for line in rows:
    dark = sum(1 for v in line if v < 100) >= 3
    if dark and not inside:
        bands += 1
    inside = dark
print(bands)
EOF
}

prepare_folder
start_gamescan gamescan.log
x import -window root "$out/started.png"
no_error_box || fail "an error box at start: $(cat "$work/gamescan.log")"

click 64 364 # "Scan for Games"
wait_for 30 "the new-server notice" sh -c 'xdotool search --onlyvisible --name "^Form2$" >/dev/null'
popup="$(x xdotool search --onlyvisible --name '^Form2$' | head -n 1)"
position="$(x xdotool getwindowgeometry "$popup" | sed -n 's/.*Position: \([0-9,]*\).*/\1/p')"
screen_height="$(xdpyinfo | sed -n 's/.*dimensions: *[0-9]*x\([0-9]*\) pixels.*/\1/p')"
[ "$position" = "20,$((screen_height - 140))" ] ||
  fail "the notice is at $position, not at 20,$((screen_height - 140))"
[ "$(x xdotool getactivewindow)" = "$main_window" ] || fail "the notice took the focus"
x import -window root "$out/notice.png"
# The run ends a second after its last query; the silent host adds nothing.
rows=0
for _ in $(seq 60); do
  rows="$(tree_rows)"
  [ "$rows" = 4 ] && break
  sleep 0.25
done
[ "$rows" = 4 ] || fail "the tree shows $rows rows, not 4"
x import -window root "$out/wine-window.png"
no_error_box || fail "an error box after the scan: $(cat "$work/gamescan.log")"
say "the scan listed 4 servers; the notice showed at $position without the focus"

click 373 364 # "Exit"
wait_for 30 "gamescan to end after Exit" ended
cmp -s <(printf '%s' "$list_crlf") "$run/savedips.ini" || fail "savedips.ini after Exit: $(od -c "$run/savedips.ini" | head)"
cmp -s <(printf '%s' "$saved_settings") "$run/pscsettings.ini" ||
  fail "pscsettings.ini after Exit: $(od -c "$run/pscsettings.ini" | head)"
say "Exit saved both files byte for byte"

# --- The end of the Windows session --------------------------------------------------------

prepare_folder
start_gamescan gamescan-session.log
WINEPREFIX="$prefix" timeout 60 "$build/wine-run" wineboot --end-session >"$work/wineboot.log" 2>&1 ||
  fail "wineboot --end-session failed: $(cat "$work/wineboot.log")"
wait_for 30 "gamescan to end with the session" ended
cmp -s <(printf '%s' "$list_crlf") "$run/savedips.ini" ||
  fail "savedips.ini after the session's end: $(od -c "$run/savedips.ini" | head)"
cmp -s <(printf '%s' "$saved_settings") "$run/pscsettings.ini" ||
  fail "pscsettings.ini after the session's end: $(od -c "$run/pscsettings.ini" | head)"
say "the session's end saved both files"

# --- gamescan-query.exe against the Linux gamescan-query ------------------------------------

# The lines of both, sorted, round-trip times (text: the second field; JSON: "rtt_ms") left out.
normalise() { # text|json
  python3 -c '
import json, sys
kind = sys.argv[1]
lines = []
for line in sys.stdin.read().replace("\r\n", "\n").split("\n"):
    if not line:
        continue
    if kind == "json" and line.startswith("{"):
        record = json.loads(line)
        for key in [k for k in record if k.startswith("rtt")]:
            del record[key]
        line = json.dumps(record, sort_keys=True)
    elif "\t" in line:
        fields = line.split("\t")
        if len(fields) == 6:
            del fields[1]
        line = "\t".join(fields)
    lines.append(line)
print("\n".join(sorted(lines)))
' "$1"
}
for options in "" "--show-silent" "--json"; do
  kind=text
  [ "$options" = --json ] && kind=json
  # shellcheck disable=SC2086
  "$linux/gamescan-query" $options --timeout 1500 "${hosts[@]}" >"$work/linux.out" 2>"$work/linux.err"
  linux_status=$?
  # shellcheck disable=SC2086
  wine "$build/gamescan-query.exe" $options --timeout 1500 "${hosts[@]}" >"$work/windows.out" 2>"$work/windows.err"
  windows_status=$?
  [ "$linux_status" = "$windows_status" ] ||
    fail "gamescan-query $options: status $windows_status on Windows, $linux_status on Linux"
  if ! diff <(normalise "$kind" <"$work/linux.out") <(normalise "$kind" <"$work/windows.out") >"$work/query.diff"; then
    fail "gamescan-query $options differs between Linux and Windows: $(cat "$work/query.diff")"
  fi
  has "$base.4" <"$work/windows.out" || fail "gamescan-query.exe $options listed nothing: $(cat "$work/windows.err")"
done
say "gamescan-query.exe printed what the Linux gamescan-query printed"

finished=1
echo "PASS: $e2e_name (screenshots in $out)"
