#!/usr/bin/env bash
# gamescan-query --lan on a private network of namespaces (tests/support/lan-net, run with
# --crowd 2000): game servers bound to the wildcard address in the servers' namespaces, the
# tool in the client's. Checks that the servers on the client's networks are listed once
# each and nothing else is (a server behind a router, one answering from an address outside
# those networks), the text and JSON lines, hosts beside the search, a watch that sees
# servers come and go with their players and metrics, no server at all, no network at all,
# and a crowd of 2000 servers cut at 1000.
#
# Usage: lan-net --crowd 2000 -- check-lan-query.sh BUILD_DIR
# Exit status: 0 pass, 1 fail.
set -uo pipefail

name=lan-query
build="${1:-}"
query="$build/gamescan-query"
fakeserver="$build/gamescan-fakeserver"
if [ ! -x "$query" ] || [ ! -x "$fakeserver" ]; then
  echo "FAIL: $name: no gamescan-query and gamescan-fakeserver in build folder '$build'"
  exit 1
fi
if [ -z "${LAN_NET_PID_s1:-}" ]; then
  echo "FAIL: $name: run it through tests/support/lan-net --crowd 2000"
  exit 1
fi
socket="default socket"
[ "${GAMESCAN_UDP_PORTABLE:-}" = 1 ] && socket="portable socket"

work="$(mktemp -d "${TMPDIR:-/tmp}/gamescan-lan-query.XXXXXX")"
servers=()
cleanup() {
  local pid
  for pid in "${servers[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

say() { echo "$name: [${SECONDS}s] $*"; }
fail() {
  echo "FAIL: $name ($socket): $*"
  for f in "$work"/*.out "$work"/*.err; do
    [ -s "$f" ] && { echo "--- $f"; head -n 20 "$f"; }
  done
  exit 1
}

# Polls until a command succeeds: wait_for SECONDS WHAT COMMAND...
wait_for() {
  local deadline=$((SECONDS + $1)) what="$2"
  shift 2
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && fail "timed out waiting for $what"
    sleep 0.1
  done
}

# Starts a fake server on the wildcard address in a namespace and waits for it:
# server NAMESPACE ARGUMENTS...; its process id is then in server_pid.
server() {
  local ns="$1" var="LAN_NET_PID_$1" log="$work/server-$1.log"
  shift
  nsenter -t "${!var}" -n "$fakeserver" --wildcard "$@" >"$log" 2>&1 &
  server_pid=$!
  servers+=("$server_pid")
  wait_for 10 "the fake server in $ns" grep -q '^ready' "$log"
  eval "pid_$ns=$server_pid"
}
stop() { # NAMESPACE
  local var="pid_$1"
  kill -TERM "${!var}" 2>/dev/null || true
  wait "${!var}" 2>/dev/null || true
}

# A reply window that holds on a machine whose every processor is busy.
timeout=1000
run() { # NAME ARGUMENTS...: the tool's output in NAME.out and NAME.err, its status in status
  local out="$1"
  shift
  "$query" --timeout "$timeout" "$@" >"$work/$out.out" 2>"$work/$out.err"
  status=$?
}
addresses() { cut -f1 "$work/$1.out" | sort; }
lines() { grep -c '' "$work/$1.out"; }

# --- Three servers on the network, one behind a router, one answering from elsewhere ----

server s1 --name "Alpha Wing" --mode Dogfight --level Canyon --players 2 --max 8
server s2 --name "Bravo Wing" --mode Dogfight --level Fjord --players 3 --max 16
server s3 --name "Charlie Wing" --mode Teamplay --level Docks --players 0 --max 12
server far --name "Far Away"
server stray --name "Stray" --address 10.99.0.50 --count 1
server quiet --name "Quiet"

run three --lan --stats
[ "$status" = 0 ] || fail "--lan ended with status $status"
[ "$(addresses three | tr '\n' ' ')" = "10.77.0.11 10.77.0.12 10.77.0.13 " ] ||
  fail "--lan listed $(addresses three | tr '\n' ' ')"
grep -qx $'10.77.0.12\t[0-9]*\tBravo Wing\tDogfight\tFjord\t3/16' "$work/three.out" ||
  fail "the line of 10.77.0.12 is not the usual text line"
grep -qx 'gamescan-query: interface lan2 has no broadcast address for 10.66.0.1/32; skipped' "$work/three.err" ||
  fail "the interface without a broadcast address was not reported"
grep -q 'gamescan-query: 0 of 0 hosts answered, 0 skipped, 3 found on the local network;' "$work/three.err" ||
  fail "--stats says: $(tail -n 1 "$work/three.err")"
# The ones left out answer when asked by address: the router does not pass the broadcast on,
# and the stray answers from outside every network searched.
run direct 10.78.0.11 10.99.0.50 10.66.0.11
[ "$(addresses direct | tr '\n' ' ')" = "10.66.0.11 10.78.0.11 10.99.0.50 " ] ||
  fail "the servers outside the networks searched do not answer by address: $(addresses direct | tr '\n' ' ')"
say "three servers listed once each; the one behind the router, the stray and lan2 left out ($socket)"

# --- JSON, and hosts beside the search: a host on the network is one server -------------

run json --lan --json 10.77.0.11 10.78.0.11
[ "$(lines json)" = 4 ] || fail "--lan --json with two hosts gave $(lines json) lines"
python3 - "$work/json.out" <<'EOF' || fail "the JSON lines are wrong"
import json, sys
objects = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
addresses = sorted(o["address"] for o in objects)
assert addresses == ["10.77.0.11", "10.77.0.12", "10.77.0.13", "10.78.0.11"], addresses
charlie = next(o for o in objects if o["address"] == "10.77.0.13")
assert charlie["name"] == "Charlie Wing" and charlie["players"] == 0 and charlie["max_players"] == 12, charlie
assert all("port" not in o and o["rtt_ms"] >= 0 for o in objects), objects
EOF
say "JSON: the three and the host behind the router, each once"

# --- A watch: servers appear and go, players join, the metrics follow ---------------------

metrics_port_file="$work/metrics.err"
"$query" --lan --timeout 500 --watch 1 --players --metrics 127.0.0.1:0 >"$work/watch.out" 2>"$metrics_port_file" &
watch_pid=$!
servers+=("$watch_pid")
has_line() { grep -qx -- "$2" "$work/$1.out"; }
wait_for 20 "the first scan of the watch" has_line watch 'new server online: 10.77.0.13 Charlie Wing'
stop s3
stop s2
server s2 --name "Bravo Wing" --mode Dogfight --level Fjord --players 5 --max 16
server s4 --name "Delta Wing"
wait_for 20 "the new server on lan1" has_line watch 'new server online: 10.88.0.11 Delta Wing'
wait_for 20 "the server that went" has_line watch 'offline: 10.77.0.13 Charlie Wing'
wait_for 20 "the players' change" has_line watch 'players: 10.77.0.12 Bravo Wing 3 -> 5/16'
port="$(sed -n 's|.*serving metrics at http://127.0.0.1:\([0-9]*\)/metrics|\1|p' "$metrics_port_file")"
[ -n "$port" ] || fail "--metrics named no port: $(cat "$metrics_port_file")"
metrics() {
  python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())' \
    "http://127.0.0.1:$port/metrics" >"$work/metrics.out"
}
metrics_settled() {
  metrics &&
    grep -qx 'gamescan_server_up{address="10.77.0.13",port="19400"} 0' "$work/metrics.out" &&
    grep -qx 'gamescan_server_up{address="10.88.0.11",port="19400"} 1' "$work/metrics.out" &&
    grep -qx 'gamescan_server_players{address="10.77.0.12",port="19400"} 5' "$work/metrics.out"
}
wait_for 20 "the metrics of a scan with the changes" metrics_settled
kill -TERM "$watch_pid"
wait "$watch_pid" 2>/dev/null
for address in 10.77.0.11 10.77.0.12 10.77.0.13 10.88.0.11; do
  [ "$(grep -c "^new server online: $address " "$work/watch.out")" = 1 ] ||
    fail "$address was not new exactly once in the watch"
done
grep -q '10.78.0.11\|10.99.0.50\|10.66.0.11' "$work/watch.out" && fail "the watch listed a server from elsewhere"
[ "$(grep -c 'interface lan2' "$metrics_port_file")" = 1 ] ||
  fail "the watch repeated the line about lan2 in every scan"
say "watch: a new server, an offline one, a players' change and the metrics, each address new once"

# --- No server answers; no network at all --------------------------------------------------

for ns in s1 s2 s4; do stop "$ns"; done
run none --lan
[ "$status" = 1 ] || fail "--lan without servers ended with status $status"
[ ! -s "$work/none.out" ] || fail "--lan without servers printed $(cat "$work/none.out")"
[ "$(grep -vc 'interface lan2' "$work/none.err")" = 0 ] || fail "--lan without servers said $(cat "$work/none.err")"
lo_only="$(unshare -n sh -c 'ip link set lo up && exec "$0" --lan --timeout 300' "$query" 2>&1)"
lo_status=$?
[ "$lo_status" = 1 ] || fail "--lan with only loopback ended with status $lo_status"
[ "$lo_only" = "gamescan-query: --lan: no network to search: no interface but loopback is up with an IPv4 address" ] ||
  fail "--lan with only loopback said: $lo_only"
say "no server: status 1 and no line; only loopback: status 1 and the reason"

# --- A crowd of 2000 servers: 1000 listed, once each, and standard error says so ---------

server crowd --name "Crowd" --vary --address 10.77.100.1 --count 2000
server s1 --name "Alpha Wing"
run crowd --lan --stats
[ "$status" = 0 ] || fail "--lan in the crowd ended with status $status"
[ "$(lines crowd)" = 1000 ] || fail "--lan in the crowd listed $(lines crowd) servers"
[ "$(addresses crowd | uniq | grep -c '')" = 1000 ] || fail "--lan in the crowd listed an address twice"
[ "$(addresses crowd | grep -vc '^10\.77\.')" = 0 ] || fail "--lan in the crowd listed a server from elsewhere"
grep -qx 'gamescan-query: more than 1000 servers answered on the local network; only the first 1000 are listed' \
  "$work/crowd.err" || fail "the crowd's cut was not reported: $(cat "$work/crowd.err")"
say "crowd of 2001: 1000 listed, each once, and the cut reported"

echo "PASS: $name ($socket): three servers once each, nothing from elsewhere, JSON, hosts, watch with players and metrics, none, no network, a crowd cut at 1000"
