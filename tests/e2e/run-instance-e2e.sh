#!/usr/bin/env bash
# The real gamescan in its own X server with trayer as the notification area and, where
# installed, openbox as the window manager: a start in a folder where gamescan runs hands
# over to it, which shows its window unless that start said `hide`; the first argument is
# the user's even when Qt options come before it.
# Windows are judged with xdotool by the process that owns them.
#
# Usage: run-instance-e2e.sh BUILD_DIR
# Exit status: 0 pass, 1 fail, 77 skip (Xvfb, xdpyinfo, trayer, xdotool or python3 missing).
set -uo pipefail

if [ -z "${GAMESCAN_E2E_WATCHDOG:-}" ] && command -v timeout >/dev/null; then
  GAMESCAN_E2E_WATCHDOG=1 exec timeout -k 10 150 bash "$0" "$@"
fi

build="${1:-${GAMESCAN_BUILD_DIR:-}}"
e2e_name=instance-e2e
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
for tool in Xvfb xdpyinfo trayer xdotool python3 timeout; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ -x "$build/gamescan" ] || { echo "FAIL: instance-e2e: no gamescan in '$build'"; exit 1; }
build="$(cd "$build" && pwd)"

work="$(mktemp -d "${TMPDIR:-/tmp}/gamescan-instance.XXXXXX")"
mkdir -p "$work/runtime" "$work/config" "$work/cache"
chmod 700 "$work/runtime"
pids=()
# A clean-up and failure of its own: it keeps no output folder, and a failure shows the
# ends of the logs instead.
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -KILL "${pids[$i]}" 2>/dev/null; wait "${pids[$i]}" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "FAIL: instance-e2e: $*"
  for log in "$work"/*.log; do echo "--- $log"; tail -n 20 "$log"; done
  exit 1
}

use_own_desktop
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
export XDG_CACHE_HOME="$work/cache" QT_LOGGING_RULES="qt.multimedia*=false"

start_xvfb || fail "Xvfb gave no display that answers"

start_trayer
# With a window manager (openbox, where installed), the window a later start shows is also
# the active one: the user asked for it.
wm=""
if command -v openbox >/dev/null && command -v xprop >/dev/null; then
  start_openbox
  wm=openbox
fi
say "X server $DISPLAY with trayer${wm:+ and $wm}"

folder() {
  mkdir -p "$work/$1"
  printf '[settings]\r\nautocheck=0\r\nautoupdate=0\r\nplaysound=0\r\n' >"$work/$1/pscsettings.ini"
}
# start FOLDER ARGS...: a gamescan that stays; its process id in $started.
start() {
  local dir="$1"
  shift
  (cd "$work/$dir" && exec "$build/gamescan" "$@") >>"$work/$dir.log" 2>&1 &
  started=$!
  pids+=("$started")
}
# again FOLDER ARGS...: a later start, which must hand over and end with status 0.
again() {
  local dir="$1" status
  shift
  (cd "$work/$dir" && exec timeout 60 "$build/gamescan" "$@") >>"$work/$dir-again.log" 2>&1
  status=$?
  [ "$status" = 0 ] || fail "a second start in $dir ($*) ended with status $status"
}
caption='^Vove-Rezirez$' # the main window's; the tray icon's window is another of the process
visible() { timeout 10 xdotool search --all --onlyvisible --pid "$1" --name "$caption" >/dev/null 2>&1; }
alive() { kill -0 "$1" 2>/dev/null || fail "gamescan $1 has ended"; }
# A gamescan holds its folder once its socket exists; a later start must not win that race.
sockets() { [ "$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -type s -name 'gamescan-*.socket' | wc -l)" = "$1" ]; }

# Qt takes -style fusion out of its arguments; the first argument as given is not `hide`.
folder styled
start styled -style fusion hide
styled=$started
wait_for 30 "the first gamescan to hold its folder" sockets 1
wait_for 30 "the window of 'gamescan -style fusion hide'" visible "$styled"
say "'-style fusion hide' starts with its window shown"

# A hidden start stays hidden through a later `hide` start, and shows for a plain one.
folder hidden
start hidden hide
hidden=$started
wait_for 30 "the hidden gamescan to hold its folder" sockets 2
again hidden hide
alive "$hidden"
visible "$hidden" && fail "a hidden gamescan showed its window for a later 'hide' start"
again hidden -style fusion
wait_for 30 "the hidden gamescan's window after a later start" visible "$hidden"
alive "$hidden"
if [ -n "$wm" ]; then
  active_is() { [ "$(timeout 10 xdotool getactivewindow getwindowpid 2>/dev/null)" = "$1" ]; }
  wait_for 30 "the shown window to be the active one" active_is "$hidden"
fi
say "a later start shows the window of the one that runs the folder, unless it says hide"

# The lock lives in the folder: a start whose runtime folder differs, or that has none,
# still finds the instance there and hands over.
folder runtimes
start runtimes hide
runtimes=$started
wait_for 30 "the third gamescan to hold its folder" sockets 3
mkdir -p "$work/runtime2"
chmod 700 "$work/runtime2"
XDG_RUNTIME_DIR="$work/runtime2" again runtimes hide
(unset XDG_RUNTIME_DIR && again runtimes hide) || exit 1
alive "$runtimes"
visible "$runtimes" && fail "a hidden gamescan showed its window for a later 'hide' start"
XDG_RUNTIME_DIR="$work/runtime2" again runtimes
wait_for 30 "the window after a start with another runtime folder" visible "$runtimes"
[ -z "$(ls -A "$work/runtime2")" ] || fail "a start with another runtime folder left: $(ls -A "$work/runtime2")"
say "starts with another XDG_RUNTIME_DIR, or none, hand over to the one that runs the folder"

alive "$styled"
[ "$(timeout 10 xdotool search --onlyvisible --name "$caption" | wc -l)" = 3 ] \
  || fail "not exactly three main windows for three folders"
say "three folders, three instances, three windows"
echo "PASS: instance-e2e"
