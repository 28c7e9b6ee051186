#!/usr/bin/env bash
# End-to-end test of the real gamescan program: its own X server (Xvfb) with trayer as the
# notification area, fake game servers on a random 127.x.y base address, a local web server
# for the update check and the online list, and a working folder of its own. Everything is
# driven from outside with xdotool, as a person would, and judged by the files gamescan
# saves and by screenshots.
#
# Usage: run-e2e.sh BUILD_DIR [OUTPUT_DIR]
#   BUILD_DIR holds gamescan and gamescan-fakeserver. Screenshots and logs go to OUTPUT_DIR
#   (default: a folder inside the temporary working folder, removed at the end).
# Exit status: 0 pass, 1 fail, 77 skip (Xvfb, trayer, xdotool or ImageMagick missing).
#
# There is no window manager: windows sit where they ask to be, without frames, and the
# main window asks for 0,0. Positions below are relative to the main window.
set -uo pipefail

if [ -z "${GAMESCAN_E2E_WATCHDOG:-}" ] && command -v timeout >/dev/null; then
  # A hard limit for the whole run, below CTest's, so that cleanup still gets to run.
  GAMESCAN_E2E_WATCHDOG=1 exec timeout -k 10 160 bash "$0" "$@"
fi

build="${1:-${GAMESCAN_BUILD_DIR:-}}"
out_arg="${2:-}"

e2e_name=e2e
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

for tool in Xvfb xdpyinfo trayer xdotool xwininfo import compare convert python3 timeout cmp; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
if [ -z "$build" ] || [ ! -x "$build/gamescan" ] || [ ! -x "$build/gamescan-fakeserver" ]; then
  echo "FAIL: e2e: no gamescan and gamescan-fakeserver in build folder '${build}'"
  exit 1
fi
build="$(cd "$build" && pwd)"

start_run "$out_arg"
www="$work/www"
mkdir -p "$www"
gamescan_pid=""


# --- Servers -------------------------------------------------------------------------

# Four answering game servers, and one bound to the list's fifth address that never
# answers: the kernel gives a datagram to the exactly bound socket, so a range server of
# another run listening on 0.0.0.0 cannot answer there either. The base is random; a
# server that fails to start makes another base be tried.
base=""
for attempt in 1 2 3 4 5; do
  candidate="127.$((RANDOM % 150 + 100)).$((RANDOM % 250 + 1))"
  start_fakeserver "$build" "$work/fakeserver.log" --address "$candidate.1" --count 4 --vary \
    --name "E2E Server" --mode "Dogfight" --level "Canyon Run" --players 3 --max 16 || continue
  if start_fakeserver "$build" "$work/fakeserver-silent.log" --address "$candidate.99" --drop-first 1000000; then
    base="$candidate"
    break
  fi
  # The answering servers go too: the next base gets both anew.
  kill "${pids[-1]}" 2>/dev/null || true
  wait "${pids[-1]}" 2>/dev/null || true
  unset 'pids[-1]'
done
[ -n "$base" ] || fail "no fake game server could start: $(cat "$work"/fakeserver*.log)"

printf '103' > "$www/update.php"
printf '%s.5\r\n%s.6\r\n' "$base" "$base" > "$www/list.txt"
port=""
for attempt in 1 2 3; do
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  python3 -m http.server --bind 127.0.0.1 --directory "$www" "$port" > "$work/webserver.log" 2>&1 &
  pid=$!
  up() { (exec 4<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
  for _ in $(seq 50); do up && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null && up; then
    pids+=("$pid")
    break
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  port=""
done
[ -n "$port" ] || fail "the web server did not start: $(cat "$work/webserver.log")"
requests() { grep -c "\"GET $1 " "$work/webserver.log" 2>/dev/null || true; }
# Whether PATH was asked for at least N times by now; counted anew at each try of wait_for.
requested() { [ "$(requests "$1")" -ge "$2" ]; }
say "game servers on $base.1-4 ($base.99 is silent), web server on 127.0.0.1:$port"

# --- The working folder --------------------------------------------------------------

# The list holds an empty entry, a blank one and two repeats, all gone after the
# clean-up that starts each scan.
printf '; written by the end-to-end test\r\n[settings]\r\nwebserver=127.0.0.1:%s\r\n' "$port" \
  > "$run/pscsettings.ini"
printf '%s.1\r\n%s.2\r\n\r\n%s.3\r\n   \r\n%s.1\r\n%s.4\r\n%s.99\r\n%s.2\r\n' \
  "$base" "$base" "$base" "$base" "$base" "$base" "$base" > "$run/savedips.ini"

added="$base.7"
printf '; written by the end-to-end test\r\n[settings]\r\nwebserver=127.0.0.1:%s\r\nautocheck=1\r\nautoupdate=1\r\nautostart=0\r\nplaysound=0\r\nplayeralert=0\r\n' \
  "$port" > "$work/expected-pscsettings.ini"
printf '%s.1\r\n%s.2\r\n%s.3\r\n%s.4\r\n%s.99\r\n%s.5\r\n%s.6\r\n%s\r\n' \
  "$base" "$base" "$base" "$base" "$base" "$base" "$base" "$added" > "$work/expected-savedips.ini"

# --- X server and tray host ----------------------------------------------------------

# Nothing of the desktop this may run in may leak in: no session bus (whose tray would
# take the icon), no sound server, no Wayland.
use_own_desktop
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
export QT_LOGGING_RULES="qt.multimedia*=false"

# A white root window: the popup's see-through parts show in the screenshots.
start_xvfb -wr || fail "Xvfb gave no display that answers: $(cat "$work/xvfb.log")"
say "X server $DISPLAY"

start_trayer

# --- Helpers on windows --------------------------------------------------------------

# The visible top-level window of that exact title, or nothing.
window_named() { x xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window_named "$1")" ]; }
no_window() { [ -z "$(window_named "$1")" ]; }
geometry() { # window -> "X Y W H" on the screen
  x xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}
main_window() { window_named 'Vove-Rezirez'; }
click() { # window-relative x y
  local w
  w="$(main_window)"
  [ -n "$w" ] || fail "the main window went away before a click at $1,$2"
  x xdotool mousemove --window "$w" "$1" "$2" sleep 0.1 click 1 2>>"$work/xdotool.log" || fail "xdotool could not click at $1,$2 (status $?)"
  sleep 0.3
}
park_mouse() { x xdotool mousemove 700 600 || true; sleep 0.2; }
shot() { x import -window root "$out/$1.png" || fail "no screenshot $1"; }
# Crops a screen area of a screenshot: crop SHOT X Y W H NAME
crop() { convert "$out/$1.png" -crop "${4}x${5}+${2}+${3}" +repage "$work/$6.png"; }
same() { [ "$(compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1)" = 0 ]; }
no_error_box() {
  if has_window 'Plasko Server Checker'; then
    fail "a message box is open (see failure.png)"
  fi
}
gamescan_running() { kill -0 "$gamescan_pid" 2>/dev/null; }
gamescan_gone() { ! gamescan_running; }
start_gamescan() { # log-name arguments...
  local name="$1"
  shift
  (cd "$run" && exec "$build/gamescan" "$@") > "$work/$name.log" 2>&1 &
  gamescan_pid=$!
  pids+=("$gamescan_pid")
}
exit_gamescan() {
  click 373 364 # Exit
  wait_for 20 "gamescan to end after Exit" gamescan_gone
  wait "$gamescan_pid"
  local status=$? i
  # Reaped: its number may be given to another process now.
  for i in "${!pids[@]}"; do [ "${pids[$i]}" = "$gamescan_pid" ] && unset 'pids[i]'; done
  pids=("${pids[@]}")
  [ "$status" = 0 ] || fail "gamescan ended with status $status"
}
same_file() { # actual expected
  if ! cmp -s "$1" "$2"; then
    echo "e2e: $1 differs from what was expected:"
    echo "--- actual";   od -c "$1" | head -n 40
    echo "--- expected"; od -c "$2" | head -n 40
    fail "$(basename "$1") is not byte for byte as expected"
  fi
}
# Counts the text lines of a cropped image: bands of rows that hold a dark pixel.
text_lines() {
  convert "$work/$1.png" -colorspace Gray -depth 8 pgm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace():
        pos += 1
    end = pos
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[pos:end])
    pos = end
w, h = int(fields[1]), int(fields[2])
pixels = data[pos + 1:]
bands, inside = 0, False
for y in range(h):
    dark = min(pixels[y * w:(y + 1) * w]) < 100
    if dark and not inside:
        bands += 1
    inside = dark
print(bands)'
}

# --- First run: hidden start, tray, scan, edits, Exit ---------------------------------

start_gamescan gamescan-1 hide
wait_for 20 "the tray icon in trayer's panel" has_tray_icon
wait_for 20 "the update check's request" requested /update.php 1
sleep 1
gamescan_running || fail "gamescan ended after a hidden start"
no_window 'Vove-Rezirez' || fail "the main window is shown after a start with 'hide'"
no_error_box
icon="$(tray_icon)"
read -r ix iy iw ih <<<"$(geometry "$icon")"
say "tray icon $icon at $ix,$iy (${iw}x$ih); no main window"
shot hidden-start

# A double-click of the pointer on the icon, as a person does. Should the pointer miss
# (the double-click interval is short on a loaded machine), it is tried again; the last
# resort sends the clicks to the icon's window directly.
shown_by=""
for attempt in 1 2 3; do
  x xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) || true
  sleep 0.3
  x xdotool click --repeat 2 --delay 80 1 || true
  for _ in $(seq 30); do has_window 'Vove-Rezirez' && break; sleep 0.1; done
  if has_window 'Vove-Rezirez'; then
    shown_by="pointer double-click (attempt $attempt)"
    break
  fi
done
if [ -z "$shown_by" ]; then
  x xdotool click --window "$icon" --repeat 2 --delay 80 1 || true
  for _ in $(seq 30); do has_window 'Vove-Rezirez' && break; sleep 0.1; done
  has_window 'Vove-Rezirez' && shown_by="double-click sent to the icon's window"
fi
[ -n "$shown_by" ] || fail "a double-click on the tray icon did not show the window"
say "window shown by a $shown_by"
read -r wx wy ww wh <<<"$(geometry "$(main_window)")"
[ "$ww $wh" = "422 408" ] || fail "the main window is ${ww}x$wh, not 422x408"
park_mouse
shot window
no_error_box

# "Scan for Games": the button's look is taken now, and again until it looks the same,
# which is when the scan is over (it is disabled and relabelled while it runs).
crop window $((wx + 16)) $((wy + 352)) 97 25 button-idle
click 64 364
wait_for 10 "the new-server popup" has_window 'Form2'
park_mouse
shot scan-popup
popup="$(window_named 'Form2')"
read -r px py pw ph <<<"$(geometry "$popup")"
say "popup at $px,$py (${pw}x$ph)"
[ "$px" = 20 ] && [ "$py" = $((768 - 140)) ] || fail "the popup is at $px,$py, not 20,628"
# Only the letters belong to the popup: its shape is smaller than the window.
x xwininfo -shape -id "$popup" > "$work/popup-shape.log" 2>&1 || true
shape="$(awk '/Window shape extents:/ {print $4}' "$work/popup-shape.log")"
say "popup shape extents ${shape:-none}"
[ -n "$shape" ] && [ "${shape%%+*}" != "${pw}x$ph" ] || fail "the popup is not masked to its letters"
button_idle() {
  x import -window root "$work/now.png" 2>/dev/null || return 1
  convert "$work/now.png" -crop "97x25+$((wx + 16))+$((wy + 352))" +repage "$work/button-now.png" &&
    same button-now button-idle
}
wait_for 20 "the scan to end" button_idle
shot scan-done
no_error_box
# The tree: one collapsed node per answering server, nothing for the silent address.
crop scan-done $((wx + 18)) $((wy + 26)) 388 100 tree
nodes="$(text_lines tree)"
[ "$nodes" = 4 ] || fail "the tree shows $nodes lines after the scan, not one for each of 4 servers"
say "scan listed $nodes servers"
# The first node opens on its arrow: game mode, level and players below the server.
click 26 31
park_mouse
tree_lines() {
  x import -window root "$work/now.png" 2>/dev/null || return 1
  convert "$work/now.png" -crop "388x100+$((wx + 18))+$((wy + 26))" +repage "$work/tree-now.png" &&
    [ "$(text_lines tree-now)" = "$1" ]
}
wait_for 10 "the first node to open onto three lines" tree_lines 7
shot scan-expanded

# "Get IPs from Online-List": the web server's list is appended to the host list.
click 308 196
wait_for 10 "the online list's request" requested /list.txt 1
sleep 2 # the body is on its way once the request is logged
no_error_box

# "Add to list" with a host typed into the box beside it.
click 276 162
x xdotool key --clearmodifiers ctrl+a || fail "xdotool key"
x xdotool type --delay 20 "$added" || fail "xdotool type"
click 376 162
# "Play sound" off.
click 240 304
park_mouse
shot before-exit
no_error_box
exit_gamescan
cp "$run/pscsettings.ini" "$out/pscsettings-after-first-run.ini"
cp "$run/savedips.ini" "$out/savedips-after-first-run.ini"
same_file "$run/pscsettings.ini" "$work/expected-pscsettings.ini"
same_file "$run/savedips.ini" "$work/expected-savedips.ini"
say "first run saved both files as expected"

# --- Second run: the saved state comes back -------------------------------------------

start_gamescan gamescan-2
wait_for 20 "the main window" has_window 'Vove-Rezirez'
wait_for 20 "the second update check's request" requested /update.php 2
park_mouse
sleep 0.5
shot second-start
no_error_box
read -r wx wy ww wh <<<"$(geometry "$(main_window)")"
# Check box indicators: "Play sound" looks like the unticked "Start with windows" above it
# and unlike the ticked "Rescan every minute".
# Only the boxes' insides: the group's frame runs behind the first row.
crop second-start $((wx + 17)) $((wy + 275)) 12 11 box-rescan
crop second-start $((wx + 209)) $((wy + 275)) 12 11 box-autostart
crop second-start $((wx + 209)) $((wy + 299)) 12 11 box-sound
same box-sound box-autostart || fail "\"Play sound\" does not look unticked after the restart"
same box-sound box-rescan && fail "\"Play sound\" looks like a ticked box; the comparison proves nothing"
# The host list, scroll bars included, looks as it did before the Exit.
crop before-exit $((wx + 18)) $((wy + 154)) 181 85 memo-before
crop second-start $((wx + 18)) $((wy + 154)) 181 85 memo-after
same memo-after memo-before || fail "the host list does not look as it did before the Exit"

# "Start with windows" writes the autostart entry at once, unticking deletes it.
entry="$XDG_CONFIG_HOME/autostart/Plasko Server Checker.desktop"
click 240 280
wait_for 10 "the autostart entry" test -f "$entry"
grep -qxF "Exec=\"$build/gamescan\" hide" "$entry" || fail "autostart entry: $(cat "$entry")"
click 240 280
wait_for 10 "the autostart entry to go" test ! -e "$entry"
park_mouse
no_error_box
exit_gamescan
same_file "$run/pscsettings.ini" "$work/expected-pscsettings.ini"
same_file "$run/savedips.ini" "$work/expected-savedips.ini"
say "second run kept both files byte for byte"

# --- Third run: one click restores, the icon's menu exits -------------------------------

# A visible window of gamescan's that is neither the icon nor the main window: the menu.
tray_menu() {
  local w
  for w in $(x xdotool search --onlyvisible --class '^gamescan$' 2>/dev/null); do
    [ "$w" = "$icon" ] && continue
    [ "$w" = "$(main_window)" ] && continue
    echo "$w"
    return
  done
}
has_tray_menu() { [ -n "$(tray_menu)" ]; }
no_tray_menu() { [ -z "$(tray_menu)" ]; }
right_click_icon() {
  x xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) || true
  sleep 0.3
  x xdotool click 3 || true
}
start_gamescan gamescan-3 hide
wait_for 20 "the tray icon in trayer's panel" has_tray_icon
icon="$(tray_icon)"
read -r ix iy iw ih <<<"$(geometry "$icon")"
no_window 'Vove-Rezirez' || fail "the main window is shown after a start with 'hide'"
right_click_icon
wait_for 10 "the tray icon's menu" has_tray_menu
shot tray-menu
x xdotool key Escape || true
wait_for 10 "the menu to close" no_tray_menu
no_window 'Vove-Rezirez' || fail "a right click showed the main window"

# One click, where the original wanted two: Qt reports it as it reports a click on a
# StatusNotifierItem, and both restore.
x xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) || true
sleep 0.3
x xdotool click 1 || true
wait_for 10 "the main window after one click on the icon" has_window 'Vove-Rezirez'
say "one click on the icon showed the window"

# The menu's last entry is Exit: it ends the program through the Exit button's path.
park_mouse
right_click_icon
wait_for 10 "the tray icon's menu" has_tray_menu
x xdotool key Up Return || fail "xdotool key"
wait_for 20 "gamescan to end after Exit from the tray menu" gamescan_gone
wait "$gamescan_pid"
status=$?
for i in "${!pids[@]}"; do [ "${pids[$i]}" = "$gamescan_pid" ] && unset 'pids[i]'; done
pids=("${pids[@]}")
[ "$status" = 0 ] || fail "gamescan ended with status $status after Exit from the tray menu"
same_file "$run/pscsettings.ini" "$work/expected-pscsettings.ini"
same_file "$run/savedips.ini" "$work/expected-savedips.ini"
say "Exit from the tray menu saved both files as before"

finished=1
echo "PASS: e2e: hidden start, tray double-click, scan with popup, online list, add, untick, Exit, restart, tray menu, one click, Exit from the menu"
exit 0
