#!/usr/bin/env bash
# Installs the build under a temporary prefix, starts the installed gamescan on the
# offscreen platform and checks that it plays the clip its installation brings
# (share/gamescan/pwc.mp3) where it is, that no error is shown, and that nothing is
# written under the prefix or into the user's cache folder: first as a user who cannot
# write to the prefix (as root, which may write anywhere, gamescan runs as the user
# "nobody"; as any other user, the prefix is made read-only), then, as root, as root
# itself with the prefix writable, as /usr/bin is for root.
#
# Usage: check-install.sh BUILD_DIR CLIP
#   CLIP is the clip gamescan carries (resources/newserver.mp3), to compare with.
# Exit status: 0 pass, 1 fail, 77 skip (root without setpriv or a user "nobody", or a root
# that cannot switch to that user, as in a user namespace).
set -uo pipefail

build="${1:?build folder}"
clip="${2:?clip}"

# start_fakeserver; the helpers below are this script's own.
# shellcheck source=../e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"
say() { echo "install: $*"; }
fail() { echo "FAIL: install: $*"; exit 1; }
skip() { echo "SKIP: install: $*"; exit 77; }

# As root, a private network namespace lets the installed copy scan a fake game server on
# port 19400 and sound its chime; where there is none, that part is left out.
if [ "$(id -u)" = 0 ] && [ -z "${GAMESCAN_INSTALL_NETNS:-}" ] && command -v unshare >/dev/null \
   && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  GAMESCAN_INSTALL_NETNS=1 exec unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
chime=0
[ -n "${GAMESCAN_INSTALL_NETNS:-}" ] && [ -x "$build/gamescan-fakeserver" ] && chime=1

as_user=()
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || skip "setpriv is missing"
  uid="$(id -u nobody 2>/dev/null)" || skip "there is no user nobody"
  gid="$(id -g nobody)"
  as_user=(setpriv --reuid="$uid" --regid="$gid" --clear-groups --)
  # Root of a user namespace (unshare -r) is no real root: it cannot become a user that the
  # namespace does not map, and nothing else here can stand for one.
  why="$("${as_user[@]}" true 2>&1)" || skip "cannot run as user nobody: ${why:-setpriv failed}"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/gamescan-install.XXXXXX")"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
[ -x "$prefix/bin/gamescan" ] || fail "no $prefix/bin/gamescan after the install"
installed="$prefix/share/gamescan/pwc.mp3"
cmp -s "$installed" "$clip" || fail "$installed is not the clip gamescan carries"
chmod 755 "$work"
chmod -R a-w "$prefix"

# The user's own folders: home, the working folder, the runtime folder.
home="$work/home" run="$work/run" runtime="$work/runtime"
mkdir -p "$home" "$run" "$runtime"
chmod 700 "$runtime"
if [ "$chime" = 1 ]; then
  # The rescan a minute after the start finds the server and sounds the alert.
  printf '[settings]\r\nautocheck=1\r\nautoupdate=0\r\nplaysound=1\r\n' >"$run/pscsettings.ini"
  printf '127.0.0.1\r\n' >"$run/savedips.ini"
  start_fakeserver "$build" "$work/fakeserver.log" --address 127.0.0.1 --name "Installed" ||
    fail "the fake game server did not start: $(cat "$work/fakeserver.log")"
else
  printf '[settings]\r\nautocheck=0\r\nautoupdate=0\r\n' >"$run/pscsettings.ini"
fi
if [ ${#as_user[@]} -gt 0 ]; then
  chown -R "$uid:$gid" "$home" "$run" "$runtime"
  # Prove the point before relying on it: this user really cannot write to the prefix.
  if "${as_user[@]}" touch "$prefix/bin/probe" 2>/dev/null; then
    fail "user nobody can write to $prefix/bin"
  fi
fi
find "$prefix" -exec stat -c '%n %s %Y' {} + | sort >"$work/before"

gamescan=(env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen
  QT_LOGGING_RULES='qt.multimedia*=false' "${as_user[@]}" "$prefix/bin/gamescan")

(cd "$run" && exec "${gamescan[@]}" hide) >"$work/first.out" 2>"$work/first.err" &
gamescan_pid=$!
pids+=("$gamescan_pid")
say "installed gamescan is process $gamescan_pid (as $([ ${#as_user[@]} -gt 0 ] && echo nobody || id -un))"

# Waits until the gamescan started as process PID in the working folder holds that folder
# and has handed a second start's arguments over, that is once its start-up, with any error
# box of it, is done: handed_over PID LOG
handed_over() {
  local pid="$1" log="$2" status
  for _ in $(seq 300); do
    ls "$runtime"/*.lock >/dev/null 2>&1 && break
    kill -0 "$pid" 2>/dev/null || { cat "$log"; fail "gamescan ended early"; }
    sleep 0.1
  done
  (cd "$run" && exec timeout 60 "${gamescan[@]}" hide) >"$work/second.out" 2>"$work/second.err"
  status=$?
  [ "$status" = 0 ] || { cat "$work/second.err"; fail "the second start ended with status $status"; }
  kill -0 "$pid" 2>/dev/null || fail "the first gamescan has ended"
}

# Checks what a run left: no error, no clip written anywhere, nothing under the prefix.
check_untouched() { # <log>
  if grep -q 'gamescan:' "$1"; then
    cat "$1"
    fail "gamescan showed an error"
  fi
  [ ! -e "$home/.cache/gamescan/pwc.mp3" ] || fail "the clip was written into the cache folder"
  [ ! -e "$run/pwc.mp3" ] || fail "the clip was written into the working folder"
  find "$prefix" -exec stat -c '%n %s %Y' {} + | sort >"$work/after"
  if ! cmp -s "$work/before" "$work/after"; then
    diff "$work/before" "$work/after"
    fail "something was written under the install prefix"
  fi
}

handed_over "$gamescan_pid" "$work/first.err"
if [ "$chime" = 1 ]; then
  # The player holds the clip open once the alert has started it.
  sounding() { ls -l "/proc/$gamescan_pid/fd" 2>/dev/null | grep -qF -- "-> $installed"; }
  for _ in $(seq 1200); do sounding && break; sleep 0.1; done
  sounding || { cat "$work/first.err"; fail "no alert played $installed within two minutes"; }
  say "the alert played $installed"
fi
check_untouched "$work/first.err"
say "played $installed; nothing written under $prefix nor into the cache folder; no error shown"

# Root may write to the prefix, as to /usr/bin: the installation's clip still keeps the
# program from writing there.
if [ ${#as_user[@]} -gt 0 ]; then
  kill -TERM "$gamescan_pid"
  wait "$gamescan_pid" 2>/dev/null
  chmod -R u+w "$prefix"
  chown -R 0:0 "$home" "$run" "$runtime"
  find "$prefix" -exec stat -c '%n %s %Y' {} + | sort >"$work/before"
  as_user=()
  gamescan=(env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen
    QT_LOGGING_RULES='qt.multimedia*=false' "$prefix/bin/gamescan")
  (cd "$run" && exec "${gamescan[@]}" hide) >"$work/root.out" 2>"$work/root.err" &
  gamescan_pid=$!
  pids+=("$gamescan_pid")
  say "installed gamescan is process $gamescan_pid (as root, the prefix writable)"
  handed_over "$gamescan_pid" "$work/root.err"
  check_untouched "$work/root.err"
  say "as root too: nothing written under $prefix"
fi
echo "PASS: install"
