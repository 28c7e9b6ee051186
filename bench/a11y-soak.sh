#!/usr/bin/env bash
# Memory over many scans with a screen reader: gamescan in Xvfb with its accessibility
# bridge on (a private session bus, at-spi2's bus launcher and registry), 1,000 fake game
# servers on loopback, and a screen reader's client (bench/a11y-soak-client.py) that
# presses "Scan for Games" over AT-SPI and reads every row of the result tree after each
# scan. gamescan's resident memory is sampled after each scan; the curve goes to a CSV
# file and the summary (growth per scan, growth in all) to the output.
#
# Usage: bench/a11y-soak.sh [--scans N] [--servers N] [--no-read] [--build DIR] [--csv FILE]
#   --scans N    scans to run (150)
#   --servers N  fake game servers, one per address (1000)
#   --no-read    press the scans but never read the tree: the curve without a reader
#   --build DIR  a built folder with gamescan and gamescan-fakeserver (default: build the
#                release preset, as scripts/bench does)
#   --csv FILE   where the curve goes (default: a file in the output folder)
# GAMESCAN_SOAK_WRAPPER runs gamescan under another program, for example
#   GAMESCAN_SOAK_WRAPPER="heaptrack -o /tmp/soak" bench/a11y-soak.sh --scans 50
# It is a benchmark, not a test: it prints figures and fails only when it could not run.
# It runs in a private network namespace when one can be made (GAMESCAN_BENCH_SHARED_NET=1:
# in the machine's own).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
here="$root/bench"
python=/usr/bin/python3 # python3-gi belongs to the system's interpreter

scans=150
servers=1000
read_flag=()
build=""
csv=""
while [ $# -gt 0 ]; do
  case "$1" in
    --scans) scans="$2"; shift 2 ;;
    --servers) servers="$2"; shift 2 ;;
    --no-read) read_flag=(--no-read); shift ;;
    --build) build="$2"; shift 2 ;;
    --csv) csv="$2"; shift 2 ;;
    -h|--help) sed -n '2,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "a11y-soak: unknown option $1" >&2; exit 2 ;;
  esac
done

# Building, as scripts/bench does, also installs what is missing.
[ -n "$build" ] || "$root/scripts/setup"
for tool in Xvfb xdpyinfo dbus-daemon dbus-send /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null 2>&1 || { echo "a11y-soak: $tool is missing (xvfb, dbus, at-spi2-core)" >&2; exit 1; }
done
"$python" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  { echo "a11y-soak: the AT-SPI client needs gir1.2-atspi-2.0 (python3-gi)" >&2; exit 1; }

if [ -z "$build" ]; then
  build="$("$root/scripts/build" release | tail -n 1)"
fi
build="$(cd "$build" && pwd)"
[ -x "$build/gamescan" ] && [ -x "$build/gamescan-fakeserver" ] ||
  { echo "a11y-soak: no gamescan and gamescan-fakeserver in $build" >&2; exit 1; }

# Port 19400 on 127.x addresses of our own, where nothing else running can take them. The X
# server's socket folder is private to it as well: an X server in a user namespace takes no
# display lock, and would otherwise replace another's socket of the same number.
if [ -z "${GAMESCAN_SOAK_IN_NETNS:-}" ] && [ "${GAMESCAN_BENCH_SHARED_NET:-0}" != 1 ] &&
   command -v unshare >/dev/null && command -v ip >/dev/null && unshare -rnm true 2>/dev/null; then
  echo "a11y-soak: running in a private network namespace (loopback only)" >&2
  args=(--scans "$scans" --servers "$servers" --build "$build" "${read_flag[@]}")
  [ -n "$csv" ] && args+=(--csv "$(realpath -m "$csv")")
  GAMESCAN_SOAK_IN_NETNS=1 exec unshare -rnm sh -c \
    'mount -t tmpfs tmpfs /tmp/.X11-unix && ip link set lo up && exec "$0" "$@"' "$0" "${args[@]}"
fi

e2e_name=a11y-soak
# shellcheck source=../tests/e2e/lib.sh
source "$root/tests/e2e/lib.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/gamescan-a11y-soak.XXXXXX")"
mkdir -p "$work/run" "$work/runtime" "$work/config"
chmod 700 "$work/runtime"
# The curve and the logs outlive the clean-up (lib.sh copies the logs to out).
out="$(mktemp -d "${TMPDIR:-/tmp}/gamescan-a11y-soak-out.XXXXXX")"
[ -n "$csv" ] || csv="$out/rss.csv"
pids=()
finished=0
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

base="127.$((RANDOM % 150 + 100)).0"
start_fakeserver "$build" "$work/fakeserver.log" --address "$base.1" --count "$servers" --vary ||
  fail "the fake game servers did not start: $(cat "$work/fakeserver.log")"
# No update check, no rescan of its own, no sound: the client says when to scan.
printf '[settings]\r\nautocheck=0\r\nautoupdate=0\r\nautostart=0\r\nplaysound=0\r\n' >"$work/run/pscsettings.ini"
"$python" - "$base" "$servers" >"$work/run/savedips.ini" <<'EOF'
import ipaddress, sys
first = ipaddress.IPv4Address(sys.argv[1] + ".1")
sys.stdout.write("".join(f"{first + i}\r\n" for i in range(int(sys.argv[2]))))
EOF

use_own_desktop
unset AT_SPI_BUS_ADDRESS
export QT_LOGGING_RULES="qt.multimedia*=false"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

start_xvfb || fail "Xvfb gave no display that answers: $(cat "$work/xvfb.log")"
start_session_bus
# The accessibility bus and its registry, as a desktop session starts them.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/at-spi.log" 2>&1 &
pids+=($!)
a11y_bus_up() {
  timeout 5 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1
}
wait_for 15 "the accessibility bus" a11y_bus_up
say "X server $DISPLAY, session bus and accessibility bus up; $servers servers from $base.1"

# shellcheck disable=SC2086 # the wrapper is a command line
(cd "$work/run" && exec ${GAMESCAN_SOAK_WRAPPER:-} "$build/gamescan") >"$work/gamescan.log" 2>&1 &
gamescan_pid=$!
pids+=("$gamescan_pid")
if [ -n "${GAMESCAN_SOAK_WRAPPER:-}" ]; then
  # The wrapper's child is gamescan: its memory is the one to follow.
  wait_for 30 "gamescan under $GAMESCAN_SOAK_WRAPPER" pgrep -P "$gamescan_pid" -x gamescan
  gamescan_pid="$(pgrep -P "$gamescan_pid" -x gamescan | head -n 1)"
fi

say "gamescan is process $gamescan_pid; $scans scans${read_flag:+ without reading the tree}"
"$python" "$here/a11y-soak-client.py" --pid "$gamescan_pid" --scans "$scans" --expect "$servers" \
  "${read_flag[@]}" --out "$csv" 2> >(tee "$work/client.log" >&2) ||
  fail "the client stopped: $(tail -n 3 "$work/client.log")"

reading=1
[ ${#read_flag[@]} -eq 0 ] || reading=0
"$python" - "$csv" "$reading" "$servers" <<'EOF'
import csv, sys
rows = [r for r in csv.DictReader(open(sys.argv[1]))]
mb = [(int(r["scan"]), int(r["rss_kb"]) / 1024) for r in rows]
scans = [m for m in mb if m[0] > 0]
n = len(scans)
if n == 0:
    sys.exit(0)
mx = sum(s for s, _ in scans) / n
my = sum(v for _, v in scans) / n
slope = sum((s - mx) * (v - my) for s, v in scans) / max(sum((s - mx) ** 2 for s, _ in scans), 1e-9)
print(f"a11y-soak: before the first scan {mb[0][1]:.1f} MB; after scan 1 {scans[0][1]:.1f} MB; "
      f"after scan {scans[-1][0]} {scans[-1][1]:.1f} MB; peak {max(v for _, v in mb):.1f} MB")
print(f"a11y-soak: growth {scans[-1][1] - mb[0][1]:+.1f} MB over {n} scans "
      f"({scans[-1][1] - scans[0][1]:+.1f} MB from scan 1); trend {slope * 1000:+.1f} kB per scan")
print(f"a11y-soak: scan {sum(int(r['scan_ms']) for r in rows[1:]) / n:.0f} ms, "
      f"read {sum(int(r['read_ms']) for r in rows[1:]) / n:.0f} ms on average")
if sys.argv[2] == "1" and n >= 150 and int(sys.argv[3]) == 1000:
    growth = scans[-1][1] - mb[0][1]
    print(f"a11y-soak: target: within 5 MB over 150 scans of 1,000 servers with the reader: "
          f"{'met' if growth <= 5 else 'MISSED'} ({growth:+.1f} MB)")
EOF
say "curve in $csv"
finished=1
