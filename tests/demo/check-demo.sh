#!/usr/bin/env bash
# Runs scripts/demo without a display and checks that it made its screenshot and that
# every process it started is gone afterwards.
set -u
root="$1"
bin="$2"
for tool in Xvfb xdotool import xdpyinfo python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is missing"; exit 77; }
done
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
# The demo's fake game servers use port 19400: in a network namespace of its own where one
# can be made, so that no other program on that port gets in the way.
GAMESCAN_DEMO_BIN="$bin" timeout 120 env -u DISPLAY "$root/tests/support/netns-run" \
  "$root/scripts/demo" --headless >"$out" 2>&1
status=$?
cat "$out"
[ "$status" -eq 0 ] || { echo "FAIL: the demo exited with $status"; exit 1; }
shot="$(sed -n 's/^demo: screenshot //p' "$out")"
[ -n "$shot" ] && [ -s "$shot" ] || { echo "FAIL: no screenshot"; exit 1; }
grep -q "Alpha Squadron" "$out" || { echo "FAIL: gamescan-query did not list the demo servers"; exit 1; }
pids="$(sed -n 's/^demo: started processes //p' "$out") $(sed -n 's/^demo: gamescan is process \([0-9]*\).*/\1/p' "$out")"
sleep 0.5
for pid in $pids; do
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: process $pid that the demo started is still running: $(tr '\0' ' ' < /proc/$pid/cmdline)"
    exit 1
  fi
done
rm -rf "$(dirname "$shot")"
echo "PASS: demo made $shot and stopped all it started"
