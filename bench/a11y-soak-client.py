#!/usr/bin/python3
"""A screen reader's part in the accessibility soak (bench/a11y-soak.sh).

Over AT-SPI it presses "Scan for Games" in a running gamescan, waits for the run to end, and
then reads the result tree row by row as a screen reader does when the user walks it: each
row's cell through the table interface, with its name, role and states. After each scan it
samples gamescan's resident memory and writes one CSV line:

    scan,rss_kb,rows,scan_ms,read_ms

Usage: a11y-soak-client.py --pid PID --scans N [--expect ROWS] [--no-read] [--out FILE]

With --no-read the scans are pressed the same way but the tree is never read, which gives
the curve without a reader to compare with. Exit status: 0 when every scan listed the
expected rows (when --expect is given), 1 otherwise.
"""

import argparse
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

IDLE_CAPTION = "Scan for Games"


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmRSS for process {pid}")


def deliver_events():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_until(seconds, what, predicate, interval=0.02):
    """Polls the predicate, delivering the events that came meanwhile."""
    deadline = time.monotonic() + seconds
    while True:
        deliver_events()
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {seconds} s waiting for {what}")
        time.sleep(interval)


def find_application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def find_controls(app):
    """The scan button and the result tree, found by role and name. The walk never goes into
    an item view: its children are the cells this soak is about."""
    button = tree = None
    stack = [app]
    while stack:
        node = stack.pop()
        role = node.get_role()
        if role == Atspi.Role.PUSH_BUTTON and node.get_name() == IDLE_CAPTION:
            button = node
        elif role in (Atspi.Role.TREE, Atspi.Role.TREE_TABLE, Atspi.Role.TABLE):
            if node.get_name() == "Active Games":
                tree = node
            continue
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                stack.append(child)
    return button, tree


class NameChanges:
    """Counts the button's name changes as they are announced. A run of a thousand servers
    that all answer at once can end before a poll of the name sees it going, but its
    caption changes are announced all the same."""

    def __init__(self, button):
        self.path = button.path
        self.count = 0
        self.listener = Atspi.EventListener.new(self.on_event)
        self.listener.register("object:property-change:accessible-name")

    def on_event(self, event):
        if event.source is not None and event.source.path == self.path:
            self.count += 1


def read_tree(tree):
    """Every row's cell, its name, role and states: what a screen reader asks of a row."""
    names = []
    rows = Atspi.Table.get_n_rows(tree)
    for row in range(rows):
        cell = Atspi.Table.get_accessible_at(tree, row, 0)
        if cell is None:
            continue
        cell.get_role()
        cell.get_state_set()
        names.append(cell.get_name())
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--scans", type=int, default=150)
    parser.add_argument("--expect", type=int, default=None, help="rows each scan must list")
    parser.add_argument("--no-read", action="store_true", help="press the scans, never read the tree")
    parser.add_argument("--out", default="-")
    args = parser.parse_args()

    Atspi.init()
    app = wait_until(30, "gamescan on the accessibility bus", lambda: find_application(args.pid), 0.2)
    button, tree = wait_until(30, "the scan button and the result tree",
                              lambda: (lambda found: all(found) and found)(find_controls(app)), 0.2)

    changes = NameChanges(button)
    out = sys.stdout if args.out == "-" else open(args.out, "w")
    print("scan,rss_kb,rows,scan_ms,read_ms", file=out, flush=True)
    print(f"0,{rss_kb(args.pid)},0,0,0", file=out, flush=True)
    ok = True
    for scan in range(1, args.scans + 1):
        started = time.monotonic()
        # The last run's caption changes were announced before it said it ended.
        deliver_events()
        before = changes.count
        Atspi.Action.do_action(button, 0)
        # Once its caption changed the run has begun, and the caption is back when it ended.
        wait_until(30, f"scan {scan} to start", lambda: changes.count > before)
        wait_until(300, f"scan {scan} to end", lambda: button.get_name() == IDLE_CAPTION)
        ended = time.monotonic()
        rows = Atspi.Table.get_n_rows(tree)
        if not args.no_read:
            names = read_tree(tree)
            rows = len(names)
            if args.expect is not None and (rows != args.expect or len(set(names)) != rows):
                print(f"a11y-soak-client: scan {scan}: {rows} rows read ({len(set(names))} distinct), "
                      f"expected {args.expect}", file=sys.stderr)
                ok = False
        elif args.expect is not None and rows != args.expect:
            print(f"a11y-soak-client: scan {scan}: {rows} rows, expected {args.expect}", file=sys.stderr)
            ok = False
        read = time.monotonic()
        print(f"{scan},{rss_kb(args.pid)},{rows},{round((ended - started) * 1000)},"
              f"{round((read - ended) * 1000)}", file=out, flush=True)
        if scan % 10 == 0:
            print(f"a11y-soak-client: scan {scan}: {rss_kb(args.pid) / 1024:.1f} MB", file=sys.stderr, flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
