#!/usr/bin/env bash
# End-to-end test of the real gamescan program on a desktop as people have it today: its
# own X server (Xvfb) with a real window manager (openbox), a private session bus with a
# StatusNotifierWatcher and a notification service (tests/e2e/sni_host.py), a window the
# user types in (xmessage), and fake game servers on a random 127.x.y base address.
# gamescan is driven as a StatusNotifierItem host drives it: Activate, and its menu over
# com.canonical.dbusmenu.
#
# Usage: run-e2e-desktop.sh BUILD_DIR [OUTPUT_DIR]
# Last, the same under the window manager with an XEmbed tray (trayer) instead.
# Exit status: 0 pass, 1 fail, 77 skip (Xvfb, openbox, dbus-daemon, python3-gi, trayer,
# xdotool, xprop, xmessage or ImageMagick missing).
set -uo pipefail

if [ -z "${GAMESCAN_E2E_WATCHDOG:-}" ] && command -v timeout >/dev/null; then
  # A hard limit for the whole run, below CTest's, so that cleanup still gets to run.
  GAMESCAN_E2E_WATCHDOG=1 exec timeout -k 10 160 bash "$0" "$@"
fi

build="${1:-${GAMESCAN_BUILD_DIR:-}}"
out_arg="${2:-}"
here="$(cd "$(dirname "$0")" && pwd)"
# The system's interpreter: python3-gi belongs to it, not to one installed elsewhere.
python=/usr/bin/python3

e2e_name=e2e-desktop
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

for tool in Xvfb xdpyinfo openbox dbus-daemon trayer xdotool xprop xwininfo xmessage import timeout; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ -x "$python" ] && "$python" -c 'from gi.repository import Gio, GLib' 2>/dev/null ||
  skip "python3-gi is not installed"
if [ -z "$build" ] || [ ! -x "$build/gamescan" ] || [ ! -x "$build/gamescan-fakeserver" ]; then
  echo "FAIL: e2e-desktop: no gamescan and gamescan-fakeserver in build folder '${build}'"
  exit 1
fi
build="$(cd "$build" && pwd)"

start_run "$out_arg"
gamescan_pid=""
server_pid=""

# --- Game server ---------------------------------------------------------------------

# One server, empty at first; restarted with players on the same address later. Its name
# and level hold markup, which must reach the desktop as text.
start_server() { # players
  start_fakeserver "$build" "$work/fakeserver.log" --address "$base.1" --name "Red <b>Barons</b>" \
    --mode "Dogfight" --level "Fjord & <img src='x'>" --players "$1" --max 16 || return 1
  server_pid=$fakeserver_pid
}
stop_server() {
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  forget_pid "$server_pid"
}
base=""
for attempt in 1 2 3 4 5; do
  candidate="127.$((RANDOM % 150 + 100)).$((RANDOM % 250 + 1))"
  base="$candidate"
  start_server 0 && break
  base=""
done
[ -n "$base" ] || fail "no fake game server could start: $(cat "$work/fakeserver.log")"

# No update check, no rescan of its own, no sound: the test says when to scan.
printf '[settings]\r\nautocheck=0\r\nautoupdate=0\r\nplaysound=0\r\n' > "$run/pscsettings.ini"
printf '%s.1\r\n' "$base" > "$run/savedips.ini"
say "game server on $base.1"

# --- X server, window manager, session bus, tray host ---------------------------------

use_own_desktop
# Qt says which kind of tray it chose.
export QT_LOGGING_RULES="qt.multimedia*=false;qt.qpa.tray.debug=true"

start_xvfb || fail "Xvfb gave no display that answers: $(cat "$work/xvfb.log")"

start_openbox

start_session_bus
# A notification service that reads markup in a body, as most do.
"$python" "$here/sni_host.py" serve "$work/host.log" body,body-markup > "$work/sni-host.log" 2>&1 &
host_pid=$!
pids+=("$host_pid")
wait_for 15 "the StatusNotifierWatcher" grep -qs '"ready"' "$work/host.log"
say "X server $DISPLAY with openbox, session bus with a StatusNotifierWatcher"

host() { timeout 10 "$python" "$here/sni_host.py" "$@"; }
window_named() { x xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window_named "$1")" ]; }
focused() { x xdotool getwindowfocus 2>/dev/null; }
active() { x xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | awk '{print $NF}'; }
gamescan_gone() { ! kill -0 "$gamescan_pid" 2>/dev/null; }
notes() { grep -sc '"event": "notify"' "$work/host.log" || true; }
has_note() { [ "$(notes)" -ge 1 ]; }
props() { host props 2>>"$work/sni-client.log"; }
tooltip_is() { [ "$(props | "$python" -c 'import json,sys; print(json.load(sys.stdin)["tooltip_title"])')" = "$1" ]; }
menu_state() { # label -> toggle state
  host menu | "$python" -c 'import json,sys
for e in json.load(sys.stdin):
    if e["label"] == sys.argv[1]: print(e["state"])' "$1"
}

# --- The user types in a window; gamescan starts hidden in the tray --------------------

(cd "$run" && exec "$build/gamescan" hide) > "$work/gamescan.log" 2>&1 &
gamescan_pid=$!
pids+=("$gamescan_pid")
wait_for 20 "gamescan's StatusNotifierItem" grep -qs '"event": "item"' "$work/host.log"
grep -q 'D-Bus tray available: true' "$work/gamescan.log" ||
  say "note: Qt did not log its tray choice (qt.qpa.tray)"
has_window 'Vove-Rezirez' && fail "the main window is shown after a start with 'hide'"

read -r item <<<"$(props)"
say "item: $item"
menu_path="$("$python" -c 'import json,sys; print(json.loads(sys.argv[1])["menu"])' "$item")"
[ -n "$menu_path" ] && [ "$menu_path" != "/NO_DBUSMENU" ] || fail "the item names no menu ($menu_path)"
tooltip_is "Plasko Server Checker" || fail "the tooltip is not the application's title: $item"
labels="$(host menu | "$python" -c 'import json,sys; print("|".join(e["label"] or "-" for e in json.load(sys.stdin)))')"
[ "$labels" = "Restore|Scan for Games|Find servers on this network|Alert when players join|-|Exit" ] || fail "the tray menu is: $labels"
[ "$(menu_state 'Alert when players join')" = 0 ] || fail "\"Alert when players join\" is ticked by default"

xmessage -geometry +500+100 "the window the user types in" > "$work/xmessage.log" 2>&1 &
pids+=($!)
wait_for 15 "the user's window" has_window xmessage
typing="$(window_named xmessage)"
x xdotool windowactivate --sync "$typing" >/dev/null 2>&1 || true
user_has_focus() { [ "$(focused)" = "$typing" ]; }
wait_for 10 "the user's window to have the focus" user_has_focus
active_before="$(active)"
say "the user types in window $typing (active window $active_before)"

# --- Scan from the tray menu: the popup comes and the focus stays -----------------------

host click "Alert when players join" || fail "cannot click \"Alert when players join\""
[ "$(menu_state 'Alert when players join')" = 1 ] || fail "\"Alert when players join\" did not tick"
host click "Scan for Games" || fail "cannot click \"Scan for Games\""
wait_for 10 "the new-server popup" has_window Form2
popup="$(window_named Form2)"
# The window manager has had its chance to hand out the focus.
sleep 1
x import -window root "$out/popup.png" || true
[ "$(focused)" = "$typing" ] || fail "the popup took the focus (now window $(focused), was $typing)"
[ "$(active)" = "$active_before" ] || fail "the active window changed to $(active) with the popup"
x xprop -id "$popup" > "$work/popup-xprop.log" 2>&1
grep -q '^_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NOTIFICATION' "$work/popup-xprop.log" ||
  fail "the popup is no notification window: $(grep WINDOW_TYPE "$work/popup-xprop.log")"
grep -q 'Client accepts input or input focus: False' "$work/popup-xprop.log" ||
  fail "the popup accepts the input focus"
grep -q '_NET_WM_STATE_ABOVE' "$work/popup-xprop.log" || fail "the popup does not stay above other windows"
read -r px py <<<"$(x xwininfo -id "$popup" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')"
[ "$px $py" = "20 628" ] || fail "the popup is at $px,$py, not 20,628"
shape="$(x xwininfo -shape -id "$popup" | awk '/Window shape extents:/ {print $4}')"
[ -n "$shape" ] || fail "the popup is not masked to its letters"
say "popup $popup at $px,$py, a notification window above the others; the focus stayed on $typing"

wait_for 15 "the tooltip to tell the scan's result" tooltip_is "Plasko Server Checker: 1 server online"
[ "$(notes)" = 0 ] || fail "a notification came with the first scan"

# --- Players join: a notification through the tray, the focus still stays ---------------

stop_server
start_server 3 || fail "the game server did not start again: $(cat "$work/fakeserver.log")"
host click "Scan for Games" || fail "cannot click \"Scan for Games\""
wait_for 15 "the player notification" has_note
note="$(grep '"event": "notify"' "$work/host.log" | head -n 1)"
body="$("$python" -c 'import json,sys; print(json.loads(sys.argv[1])["body"])' "$note")"
# Escaped: the service shows what the server's texts say instead of rendering them.
[ "$body" = "Red &lt;b&gt;Barons&lt;/b&gt;: 3/16 on Fjord &amp; &lt;img src='x'&gt;" ] ||
  fail "the notification says: $note"
# While it asks for attention the item's tooltip, which a host may render as markup too,
# carries the same text.
tip="$(props | "$python" -c 'import json,sys; print(json.load(sys.stdin)["tooltip_text"])')"
[ "$tip" = "$body" ] || fail "the item's tooltip says: $tip"
sleep 1
[ "$(focused)" = "$typing" ] || fail "the player notification took the focus"
say "player notification: $body"

# --- Activate shows the window; Exit from the menu saves ------------------------------

host activate || fail "Activate failed"
wait_for 10 "the main window after Activate" has_window 'Vove-Rezirez'
# Minimised, the window goes to the tray; Activate brings it back from there too.
x xdotool windowminimize "$(window_named 'Vove-Rezirez')" || fail "xdotool windowminimize"
no_main_window() { ! has_window 'Vove-Rezirez'; }
wait_for 10 "the minimised window to go to the tray" no_main_window
host activate || fail "Activate failed"
wait_for 10 "the main window after Activate from the tray" has_window 'Vove-Rezirez'
say "Activate showed the main window, after a hidden start and after a minimise"

host click "Exit" || fail "cannot click \"Exit\""
wait_for 20 "gamescan to end after Exit" gamescan_gone
wait "$gamescan_pid"
status=$?
forget_pid "$gamescan_pid"
[ "$status" = 0 ] || fail "gamescan ended with status $status"
printf '[settings]\r\nautocheck=0\r\nautoupdate=0\r\nplaysound=0\r\nautostart=0\r\nplayeralert=1\r\n' \
  > "$work/expected-pscsettings.ini"
cmp -s "$run/pscsettings.ini" "$work/expected-pscsettings.ini" ||
  fail "pscsettings.ini after Exit: $(od -c "$run/pscsettings.ini" | head -n 20)"
grep -q '"event": "gone"' "$work/host.log" || fail "the item did not leave the tray"

# --- A Wayland session with XWayland: gamescan takes the X display ----------------------

# The Wayland socket does not exist. Left to itself, Qt would try its wayland platform first
# and say so in the log (and fall back to xcb here only because that plugin is missing or the
# socket absent); gamescan asks for xcb before Qt looks.
(cd "$run" && unset QT_QPA_PLATFORM && XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=gamescan-e2e-none \
  exec "$build/gamescan") > "$work/gamescan-wayland.log" 2>&1 &
gamescan_pid=$!
pids+=("$gamescan_pid")
wait_for 20 "the main window in a Wayland session with XWayland" has_window 'Vove-Rezirez'
grep -q 'wayland' "$work/gamescan-wayland.log" &&
  fail "gamescan tried Wayland first: $(grep wayland "$work/gamescan-wayland.log")"
say "in a Wayland session gamescan came up through XWayland"
second_item() { [ "$(grep -sc '"event": "item"' "$work/host.log")" -ge 2 ]; }
wait_for 20 "gamescan's second StatusNotifierItem" second_item
host click "Exit" || fail "cannot click \"Exit\""
wait_for 20 "gamescan to end after Exit" gamescan_gone
wait "$gamescan_pid"
status=$?
forget_pid "$gamescan_pid"
[ "$status" = 0 ] || fail "gamescan ended with status $status in the Wayland session"

# --- XEmbed tray under the window manager: the player notification is a balloon -------

# Without a watcher on the bus Qt makes an XEmbed icon, docked in trayer's panel.
kill -TERM "$host_pid" 2>/dev/null || true
wait "$host_pid" 2>/dev/null || true
forget_pid "$host_pid"
start_trayer
# A visible gamescan window that is neither the icon, the popup nor the main window: the
# icon's menu, or the notification balloon.
other_window() {
  local w
  for w in $(x xdotool search --onlyvisible --class '^gamescan$' 2>/dev/null); do
    [ "$w" = "$icon" ] || [ "$w" = "$(window_named Form2)" ] || [ "$w" = "$(window_named 'Vove-Rezirez')" ] && continue
    echo "$w"
    return
  done
}
has_other_window() { [ -n "$(other_window)" ]; }
menu_key() { # keys... : right-click the icon, then the keys in its menu
  x xdotool mousemove "$icon_x" "$icon_y" || true
  sleep 0.3
  x xdotool click 3 || true
  wait_for 10 "the tray icon's menu" has_other_window
  local menu
  menu="$(other_window)"
  x xdotool key "$@" || fail "xdotool key $*"
  menu_gone() { ! x xwininfo -id "$menu" 2>/dev/null | has IsViewable; }
  wait_for 10 "the tray icon's menu to close" menu_gone
}

stop_server
start_server 0 || fail "the game server did not start again: $(cat "$work/fakeserver.log")"
(cd "$run" && exec "$build/gamescan" hide) > "$work/gamescan-xembed.log" 2>&1 &
gamescan_pid=$!
pids+=("$gamescan_pid")
wait_for 20 "the tray icon in trayer's panel" has_tray_icon
icon="$(tray_icon)"
read -r icon_x icon_y <<<"$(x xwininfo -id "$icon" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x + int(w / 2), y + int(h / 2)}')"
x xdotool windowactivate --sync "$typing" >/dev/null 2>&1 || true
wait_for 10 "the user's window to have the focus" user_has_focus

menu_key Down Down Return # Scan for Games: an empty server, known from the start-up
wait_for 10 "the new-server popup" has_window Form2
stop_server
start_server 3 || fail "the game server did not start again: $(cat "$work/fakeserver.log")"
# A scan asked for while the first still runs does nothing: asked again until it counts.
for attempt in 1 2 3 4 5 6; do
  menu_key Down Down Return
  for _ in $(seq 30); do has_other_window && break; sleep 0.1; done
  has_other_window && break
done
has_other_window || fail "no notification balloon beside the icon"
balloon="$(other_window)"
sleep 1
x import -window root "$out/xembed-balloon.png" || true
[ "$(focused)" = "$typing" ] || fail "the balloon or the popup took the focus (now window $(focused))"
x xprop -id "$balloon" > "$work/balloon-xprop.log" 2>&1
say "XEmbed: balloon $balloon shown, the focus stayed on $typing"

menu_key Up Return # Exit
wait_for 20 "gamescan to end after Exit" gamescan_gone
wait "$gamescan_pid"
status=$?
forget_pid "$gamescan_pid"
[ "$status" = 0 ] || fail "gamescan ended with status $status after Exit from the XEmbed menu"

finished=1
echo "PASS: e2e-desktop: SNI item with menu and tooltip, scan from the menu, popup without focus, player notification, Activate, Exit, Wayland session through XWayland, XEmbed balloon without focus"
exit 0
