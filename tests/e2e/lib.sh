# Helpers shared by the end-to-end scripts, sourced after they set e2e_name. They use the
# script's own work (its temporary folder), out (where logs and screenshots are kept),
# pids (processes to end, oldest first) and finished (1 once a verdict was printed).
# start_fakeserver and start_xvfb use only work and pids and fail by their status, so that
# scripts/demo and tests/install/check-install.sh, with helpers of their own, use them too.

say() { echo "$e2e_name: [${SECONDS}s] $*"; }
skip() { echo "SKIP: $e2e_name: $*"; exit 77; }

cleanup() {
  local status=$?
  # Newest first: gamescan before its tray host, the tray host before the X server.
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[$i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  cp "$work"/*.log "$out"/ 2>/dev/null || true
  rm -rf "$work"
  if [ "$finished" = 0 ]; then
    echo "FAIL: $e2e_name: stopped before the end (status $status); logs in $out"
    exit 1
  fi
}

# Makes the script's folders and arms the clean-up: work (temporary, removed at the end), out
# (OUTPUT_DIR, or work/out: the logs and screenshots kept, emptied of an earlier run's), run
# (gamescan's working folder), and a private runtime and configuration folder in work:
# start_run OUTPUT_DIR
start_run() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/gamescan-$e2e_name.XXXXXX")"
  out="${1:-$work/out}"
  mkdir -p "$out" && rm -f "$out"/*.png "$out"/*.log "$out"/*.ini
  out="$(cd "$out" && pwd)"
  run="$work/run"
  mkdir -p "$run" "$work/runtime" "$work/config"
  chmod 700 "$work/runtime"
  pids=()
  finished=0
  trap cleanup EXIT
  trap 'exit 1' INT TERM HUP
}

# Takes a process that has ended off the clean-up's list: forget_pid PID
forget_pid() {
  local i
  for i in "${!pids[@]}"; do [ "${pids[$i]}" = "$1" ] && unset 'pids[i]'; done
  pids=("${pids[@]}")
}

fail() {
  echo "FAIL: $e2e_name: $*"
  if [ -n "${DISPLAY:-}" ]; then
    timeout 10 import -window root "$out/failure.png" 2>/dev/null || true
  fi
  cp "$work"/*.log "$out"/ 2>/dev/null || true
  echo "$e2e_name: screenshots and logs in $out"
  finished=1
  exit 1
}

# Polls a command until it succeeds: wait_for SECONDS DESCRIPTION COMMAND...
wait_for() {
  local seconds="$1" what="$2"
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && fail "timed out after ${seconds}s waiting for $what"
    sleep 0.1
  done
}

# X clients never get to hang the test.
x() { timeout 10 "$@"; }
# Reads all its input: "grep -q" would stop at the match and, with pipefail, fail the
# pipeline when the X client then writes into the closed pipe.
has() { grep -c -- "$1" >/dev/null; }

# Starts BUILD_DIR's gamescan-fakeserver with ARGUMENTS, its output in LOG, and waits up to
# 10 s for its "ready" line: start_fakeserver BUILD_DIR LOG ARGUMENTS...
# Then its process id is in fakeserver_pid and at the end of pids. A server that did not
# get ready (its address taken, say) is ended again and the status is 1; LOG says why.
start_fakeserver() {
  local program="$1/gamescan-fakeserver" log="$2"
  shift 2
  "$program" "$@" >"$log" 2>&1 &
  fakeserver_pid=$!
  local deadline=$((SECONDS + 10))
  until grep -q '^ready' "$log" 2>/dev/null; do
    if ! kill -0 "$fakeserver_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      kill "$fakeserver_pid" 2>/dev/null || true
      wait "$fakeserver_pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.1
  done
  pids+=("$fakeserver_pid")
}

# Starts Xvfb on a display it picks itself (-displayfd), 1024x768, with any further Xvfb
# ARGUMENTS and its output in $work/xvfb.log, and waits for the display to answer:
# start_xvfb ARGUMENTS...
# Then DISPLAY is set and exported, and the server's process id is in xvfb_pid and at the
# end of pids. The status is 1 when Xvfb named no display within 15 s, or the display did
# not answer within 10 s more (on a busy machine another X server starting at the same
# moment can take it away); that Xvfb stays in pids for the clean-up.
start_xvfb() {
  local file="$work/display"
  : >"$file"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset "$@" 3>"$file" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  local deadline=$((SECONDS + 15))
  until grep -q '^[0-9]' "$file" 2>/dev/null; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then return 1; fi
    sleep 0.1
  done
  DISPLAY=":$(head -n 1 "$file")"
  export DISPLAY
  deadline=$((SECONDS + 10))
  until timeout 10 xdpyinfo >/dev/null 2>&1; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then return 1; fi
    sleep 0.1
  done
}

# Starts openbox on DISPLAY, its output in $work/openbox.log, and waits up to 15 s until it
# manages the screen. Its process id is at the end of pids.
start_openbox() {
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  wait_for 15 "openbox" openbox_up
}
openbox_up() { x xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | has 'window id'; }

# Starts a session bus of this run's own at $work/bus, exported as DBUS_SESSION_BUS_ADDRESS,
# its output in $work/dbus.log, and waits up to 15 s for its socket.
start_session_bus() {
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
  dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" >"$work/dbus.log" 2>&1 &
  pids+=($!)
  wait_for 15 "the session bus" test -S "$work/bus"
}

# The environment of a desktop session of this run's own, on DISPLAY: nothing of the desktop
# this may run in leaks in (no Wayland, sound server, session manager or platform theme),
# the run's own runtime and config folders (made by start_run), Qt on X11.
use_own_desktop() {
  unset WAYLAND_DISPLAY PULSE_SERVER SESSION_MANAGER QT_QPA_PLATFORMTHEME
  export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config"
  export XDG_SESSION_TYPE=x11 QT_QPA_PLATFORM=xcb
}

# Starts trayer, an XEmbed notification area, at the top right of DISPLAY, its output in
# $work/trayer.log, and waits up to 15 s until it owns the tray selection: an icon made
# before that finds no tray. Its process id is at the end of pids.
start_trayer() {
  trayer --edge top --align right --widthtype pixel --width 100 --heighttype pixel --height 32 \
    >"$work/trayer.log" 2>&1 &
  pids+=($!)
  wait_for 15 "trayer's tray selection" tray_owned
}
tray_owned() {
  /usr/bin/python3 - <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
d = x.XOpenDisplay(None)
sys.exit(0 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_SYSTEM_TRAY_S0", 0)) else 1)
PY
}

# The tray icon: a viewable window of gamescan's class docked inside the tray rather than a
# child of the root window; nothing while there is none.
tray_icon() {
  local w parent root
  root="$(x xwininfo -root | awk '/Window id/ {print $4}')"
  for w in $(x xdotool search --class '^gamescan$' 2>/dev/null); do
    parent="$(x xwininfo -children -id "$w" 2>/dev/null | awk '/Parent window id/ {print $4}')"
    if [ -n "$parent" ] && [ "$parent" != "$root" ] && x xwininfo -id "$w" | has IsViewable; then
      echo "$w"
      return
    fi
  done
}
has_tray_icon() { [ -n "$(tray_icon)" ]; }
