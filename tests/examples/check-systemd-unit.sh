#!/bin/sh
# The systemd user unit of examples/systemd: systemd-analyze verify finds nothing to say about
# it, and the command it starts, run as it stands (with %h a home of its own), serves the
# metrics of a fake game server. Skipped (77) where systemd-analyze is missing.
# Usage: check-systemd-unit.sh BUILD_DIR SOURCE_DIR
set -eu
build="$1"
source="$2"
unit="$source/examples/systemd/gamescan-query.service"
command -v systemd-analyze >/dev/null 2>&1 || { echo "SKIP: systemd-analyze is missing (Debian package systemd)"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The package installs the program as /usr/bin/gamescan-query; the copy checked here starts
# the one just built instead, and is otherwise the same.
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
case "$exec_start" in
  /usr/bin/gamescan-query\ *) ;;
  *) fail "ExecStart does not start /usr/bin/gamescan-query: $exec_start" ;;
esac
mkdir -p "$work/units" "$work/runtime"
sed "s|^ExecStart=/usr/bin/gamescan-query|ExecStart=$build/gamescan-query|" "$unit" >"$work/units/gamescan-query.service"
# Manual pages are the package's: not looked up here.
out="$(XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user --man=no verify "$work/units/gamescan-query.service" 2>&1)" ||
  fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify has something to say: $out"
echo "PASS: systemd-analyze --user verify accepts $unit"

# The unit's command, as the user's manager would run it, in a network of its own.
home="$work/home"
mkdir -p "$home/.config/gamescan"
printf '127.0.93.1\r\n127.0.93.2:27000\r\n' >"$home/.config/gamescan/hosts.ini"
command_line="$(printf '%s\n' "$exec_start" | sed "s|^/usr/bin/gamescan-query|$build/gamescan-query|; s|%h|$home|g")"
export command_line build work
"$source/tests/support/netns-run" sh -c '
  set -eu
  "$build/gamescan-fakeserver" --address 127.0.93.1 --name "Unit Test" --players 2 >"$work/fake.log" 2>&1 &
  fake=$!
  trap "kill $fake 2>/dev/null || true" EXIT
  i=0
  until grep -q "^ready:" "$work/fake.log"; do i=$((i + 1)); [ $i -lt 200 ] || exit 3; sleep 0.05; done
  # The metrics port of the unit, 9310, is this namespace'"'"'s own.
  $command_line >"$work/query.out" 2>"$work/query.err" &
  query=$!
  i=0
  until python3 -c "
import sys, urllib.request
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
body = opener.open(\"http://127.0.0.1:9310/metrics\", timeout=2).read().decode()
sys.exit(0 if \"gamescan_server_up{address=\\\"127.0.93.1\\\",port=\\\"19400\\\"} 1\" in body and
         \"gamescan_server_up{address=\\\"127.0.93.2\\\",port=\\\"27000\\\"} 0\" in body else 1)
" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -ge 200 ] || ! kill -0 $query 2>/dev/null; then cat "$work/query.err"; exit 4; fi
    sleep 0.1
  done
  kill -TERM $query
  status=0
  wait $query || status=$?
  # SuccessExitStatus=1 of the unit: 0 or 1 is a clean stop.
  [ $status -le 1 ] || { echo "gamescan-query ended with $status"; cat "$work/query.err"; exit 5; }
' || fail "the unit's command did not serve the fake server's metrics"
grep -q "^127.0.93.1	" "$work/query.out" || fail "the unit's command printed no line for the fake server"
echo "PASS: the unit's command serves the metrics of the hosts in %h/.config/gamescan/hosts.ini"
