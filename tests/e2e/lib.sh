# Helpers shared by the end-to-end scripts, sourced after they set e2e_name. They use the
# script's own work (its temporary folder), out (where logs and screenshots are kept),
# pids (processes to end, oldest first) and finished (1 once a verdict was printed).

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
