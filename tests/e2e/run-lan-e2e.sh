#!/usr/bin/env bash
# End-to-end test of the tray's "Find servers on this network" in the real gamescan program,
# on the private network of tests/support/lan-net: its own X server (Xvfb) with a window
# manager (openbox), a StatusNotifierItem host and notification service on a private session
# bus (sni_host.py), and game servers bound to the wildcard address in the servers'
# namespaces: three on the client's network, one behind a router, one answering from an
# address outside every network. gamescan starts hidden with one of the three in its list.
# Last, the same menu item from an XEmbed tray (trayer), picked with the mouse and keys.
#
# Usage: lan-net -- run-lan-e2e.sh BUILD_DIR [OUTPUT_DIR]
# Exit status: 0 pass, 1 fail, 77 skip (a tool missing, or not inside lan-net).
set -uo pipefail

if [ -z "${GAMESCAN_E2E_WATCHDOG:-}" ] && command -v timeout >/dev/null; then
  # A hard limit for the whole run, below CTest's, so that cleanup still gets to run.
  GAMESCAN_E2E_WATCHDOG=1 exec timeout -k 10 160 bash "$0" "$@"
fi

build="${1:-${GAMESCAN_BUILD_DIR:-}}"
out_arg="${2:-}"
here="$(cd "$(dirname "$0")" && pwd)"
python=/usr/bin/python3

e2e_name=lan-e2e
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

for tool in Xvfb xdpyinfo openbox dbus-daemon trayer xdotool xwininfo import timeout nsenter; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ -x "$python" ] && "$python" -c 'from gi.repository import Gio, GLib' 2>/dev/null ||
  skip "python3-gi is not installed"
[ -n "${LAN_NET_PID_s1:-}" ] || skip "not inside tests/support/lan-net"
if [ -z "$build" ] || [ ! -x "$build/gamescan" ] || [ ! -x "$build/gamescan-fakeserver" ]; then
  echo "FAIL: $e2e_name: no gamescan and gamescan-fakeserver in build folder '${build}'"
  exit 1
fi
build="$(cd "$build" && pwd)"

start_run "$out_arg"
gamescan_pid=""
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# --- Game servers, each in its namespace ---------------------------------------------------

lan_server() { # NAMESPACE NAME [ARGUMENTS...]
  local var="LAN_NET_PID_$1" log="$work/server-$1.log" name="$2"
  shift 2
  nsenter -t "${!var}" -n "$build/gamescan-fakeserver" --wildcard --name "$name" "$@" >"$log" 2>&1 &
  pids+=($!)
  wait_for 10 "the fake server $name" grep -q '^ready' "$log"
}
lan_server s1 "Alpha Wing" --players 2 --max 8
lan_server s2 "Bravo Wing" --players 3
lan_server s3 "Charlie Wing"
lan_server far "Far Away"
lan_server stray "Stray" --address 10.99.0.50

printf '[settings]\r\nautocheck=0\r\nautoupdate=0\r\nplaysound=0\r\n' > "$run/pscsettings.ini"
printf '10.77.0.12\r\n' > "$run/savedips.ini"
say "servers on 10.77.0.11-13, behind the router on 10.78.0.11, a stray answering from 10.99.0.50"

# --- X server, window manager, session bus, tray host ---------------------------------------

use_own_desktop
export QT_LOGGING_RULES="qt.multimedia*=false"

start_xvfb || fail "Xvfb gave no display that answers: $(cat "$work/xvfb.log")"
start_openbox
start_session_bus
"$python" "$here/sni_host.py" serve "$work/host.log" > "$work/sni-host.log" 2>&1 &
host_pid=$!
pids+=("$host_pid")
wait_for 15 "the StatusNotifierWatcher" grep -qs '"ready"' "$work/host.log"

host() { timeout 10 "$python" "$here/sni_host.py" "$@"; }
gamescan_gone() { ! kill -0 "$gamescan_pid" 2>/dev/null; }
notes() { grep -sc '"event": "notify"' "$work/host.log" || true; }
notes_at_least() { [ "$(notes)" -ge "$1" ]; }
last_note_body() {
  grep '"event": "notify"' "$work/host.log" | tail -n 1 |
    "$python" -c 'import json,sys; print(json.loads(sys.stdin.read())["body"])'
}
hosts_of() { tr -d '\r' <"$1" | sort | tr '\n' ' '; }

# --- StatusNotifierItem: the menu item adds the two new servers ------------------------------

(cd "$run" && exec "$build/gamescan" hide) > "$work/gamescan.log" 2>&1 &
gamescan_pid=$!
pids+=("$gamescan_pid")
wait_for 20 "gamescan's StatusNotifierItem" grep -qs '"event": "item"' "$work/host.log"
labels="$(host menu | "$python" -c 'import json,sys; print("|".join(e["label"] or "-" for e in json.load(sys.stdin)))')"
[ "$labels" = "Restore|Scan for Games|Find servers on this network|Alert when players join|-|Exit" ] ||
  fail "the tray menu is: $labels"

clicked=$(now_ms)
host click "Find servers on this network" || fail "cannot click \"Find servers on this network\""
wait_for 15 "the notification of the search" notes_at_least 1
took=$(($(now_ms) - clicked))
[ "$(last_note_body)" = "2 new servers found on this network" ] || fail "the notification says: $(last_note_body)"
grep -q '^gamescan: interface lan2 has no broadcast address for 10.66.0.1/32; skipped$' "$work/gamescan.log" ||
  fail "the interface without a broadcast address was not reported on standard error"
say "SNI: \"$(last_note_body)\" ${took} ms after the click"

host click "Find servers on this network" || fail "cannot click \"Find servers on this network\" again"
wait_for 15 "the notification of the second search" notes_at_least 2
[ "$(last_note_body)" = "No new server found on this network" ] || fail "the second search says: $(last_note_body)"

host click "Exit" || fail "cannot click \"Exit\""
wait_for 20 "gamescan to end after Exit" gamescan_gone
wait "$gamescan_pid"
status=$?
forget_pid "$gamescan_pid"
[ "$status" = 0 ] || fail "gamescan ended with status $status"
[ "$(hosts_of "$run/savedips.ini")" = "10.77.0.11 10.77.0.12 10.77.0.13 " ] ||
  fail "savedips.ini after Exit: $(od -c "$run/savedips.ini" | head -n 10)"
[ "$(head -n 1 "$run/savedips.ini" | od -An -c | tr -s ' ')" = " 1 0 . 7 7 . 0 . 1 2 \r \n" ] ||
  fail "the list's first line changed"
cp "$run/savedips.ini" "$work/saved-after-sni.ini"
say "SNI: after Exit savedips.ini holds $(hosts_of "$run/savedips.ini")"

# --- XEmbed tray: the item from the icon's menu, with the mouse and keys ---------------------

kill -TERM "$host_pid" 2>/dev/null || true
wait "$host_pid" 2>/dev/null || true
forget_pid "$host_pid"
start_trayer
other_window() { # a visible gamescan window that is not the icon: its menu, or the balloon
  local w
  for w in $(x xdotool search --onlyvisible --class '^gamescan$' 2>/dev/null); do
    [ "$w" = "$icon" ] && continue
    echo "$w"
    return
  done
}
has_other_window() { [ -n "$(other_window)" ]; }

(cd "$run" && exec "$build/gamescan" hide) > "$work/gamescan-xembed.log" 2>&1 &
gamescan_pid=$!
pids+=("$gamescan_pid")
wait_for 20 "the tray icon in trayer's panel" has_tray_icon
icon="$(tray_icon)"
read -r icon_x icon_y <<<"$(x xwininfo -id "$icon" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x + int(w / 2), y + int(h / 2)}')"
x xdotool mousemove "$icon_x" "$icon_y" || true
sleep 0.3
x xdotool click 3 || true
wait_for 10 "the tray icon's menu" has_other_window
menu="$(other_window)"
x import -window root "$out/xembed-menu.png" || true
clicked=$(now_ms)
x xdotool key Down Down Down Return || fail "xdotool key"
menu_gone() { ! x xwininfo -id "$menu" 2>/dev/null | has IsViewable; }
wait_for 10 "the tray icon's menu to close" menu_gone
# The balloon beside the icon says what the search found.
wait_for 15 "the notification balloon" has_other_window
took=$(($(now_ms) - clicked))
x import -window root "$out/xembed-balloon.png" || true
say "XEmbed: a balloon ${took} ms after the item was picked"

kill -TERM "$gamescan_pid" 2>/dev/null || true
wait_for 20 "gamescan to end on SIGTERM" gamescan_gone
wait "$gamescan_pid"
status=$?
forget_pid "$gamescan_pid"
[ "$status" = 0 ] || fail "gamescan ended with status $status on SIGTERM"
cmp -s "$run/savedips.ini" "$work/saved-after-sni.ini" ||
  fail "a search that found nothing new changed savedips.ini: $(od -c "$run/savedips.ini" | head -n 10)"
grep -q '10.78.0.11\|10.99.0.50' "$run/savedips.ini" && fail "a server from elsewhere was added"

finished=1
echo "PASS: $e2e_name: the tray's \"Find servers on this network\" on SNI and XEmbed trays: two new servers added, none from elsewhere, none the second time, the list saved"
exit 0
