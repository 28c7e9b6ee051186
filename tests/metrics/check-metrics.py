#!/usr/bin/env python3
"""gamescan-query --watch --metrics against gamescan-fakeserver processes, judged by the real
Prometheus tools.

  check-metrics.py promtool   BUILD_DIR SOURCE_DIR   promtool accepts the scraped text and the
                                                     example config and alert rules
  check-metrics.py prometheus BUILD_DIR SOURCE_DIR   a Prometheus on loopback scrapes the endpoint,
                                                     reports gamescan_server_up == 1 for a fake server,
                                                     joins gamescan_server_info to the players by
                                                     address and port, keeps one players series
                                                     across a level change, and fires the example
                                                     alert with the server's name

Exits 77 (skipped) where the Prometheus tool is missing. Waits by polling, never by fixed sleeps.
"""
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

SKIP = 77
mode, build, source = sys.argv[1], sys.argv[2], sys.argv[3]
examples = os.path.join(source, "examples", "prometheus")
processes = []


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def start(arguments, **kwargs):
    process = subprocess.Popen(arguments, **kwargs)
    processes.append(process)
    return process


def poll(what, condition, timeout=60.0):
    """condition() until it returns something true; its value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            fail("timed out waiting for " + what)
        time.sleep(0.05)


def http_get(url, timeout=5):
    # No proxy: everything here is on loopback.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(url, timeout=timeout) as response:
            return response.read()
    except OSError:
        return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


IDLE_OPTIONS = ["--name", "Night Owls", "--players", "0", "--max", "8"]


def start_fake_servers(work, servers):
    """gamescan-fakeserver for each (address, options); the processes once each said "ready",
    or None when one ended (its address taken by a parallel test)."""
    fakeserver = os.path.join(build, "gamescan-fakeserver")
    started = []
    for address, options in servers:
        log_path = os.path.join(work, "fakeserver-%s-%d.log" % (address, len(processes)))
        started.append((start([fakeserver, "--address", address] + options, stdout=open(log_path, "w"),
                              stderr=subprocess.STDOUT), log_path))

    def settled():
        states = []
        for process, log_path in started:
            if process.poll() is not None:
                states.append("ended")
            elif open(log_path).read().startswith("ready:"):
                states.append("ready")
            else:
                return None
        return states

    if all(state == "ready" for state in poll("the fake servers to start", settled, 20)):
        return [process for process, _ in started]
    for process, _ in started:
        process.terminate()
        process.wait()
    return None


def fake_servers(work):
    """Two fake servers on a random 127.x.y.0/24, one address beside them left silent; the
    addresses and the idle server's process."""
    for _ in range(20):
        base = "127.%d.%d." % (random.randint(16, 250), random.randint(0, 255))
        started = start_fake_servers(work, [
            (base + "1", ["--name", 'Red "Barons" \\o/', "--mode", "Team Battle", "--level", "Frozen Fjord",
                          "--players", "3", "--max", "16"]),
            (base + "2", IDLE_OPTIONS),
        ])
        if started:
            return base + "1", base + "2", base + "99", started[1]
    fail("no free loopback addresses for the fake servers")


def query(work, hosts):
    """gamescan-query serving metrics on a free loopback port; the URL it names."""
    query_path = os.path.join(build, "gamescan-query")
    err_path = os.path.join(work, "query.err")
    err = open(err_path, "w")
    process = start([query_path, "--watch", "0.5", "--timeout", "200", "--metrics", "127.0.0.1:0"] + hosts,
                    stdout=subprocess.DEVNULL, stderr=err)

    def announced():
        if process.poll() is not None:
            fail("gamescan-query ended with %d: %s" % (process.returncode, open(err_path).read()))
        match = re.search(r"serving metrics at (http://127\.0\.0\.1:(\d+)/metrics)", open(err_path).read())
        return match and (match.group(1), match.group(2))

    return poll("gamescan-query to serve metrics", announced, 20)


def scraped_after_scans(url, scans):
    def text():
        body = http_get(url)
        if body is None:
            return None
        match = re.search(rb"\ngamescan_scans_total (\d+)\n", body)
        return body if match and int(match.group(1)) >= scans else None

    return poll("a scrape after %d scans" % scans, text, 30)


def check_promtool(work, url, up, idle, silent):
    promtool = shutil.which("promtool")
    body = scraped_after_scans(url, 2)
    print(body.decode("utf-8"))
    result = subprocess.run([promtool, "check", "metrics"], input=body, capture_output=True)
    if result.returncode != 0:
        fail("promtool check metrics: %s%s" % (result.stdout.decode(), result.stderr.decode()))
    labels = '{address="%s",port="19400"}' % up
    for sample in ("gamescan_server_up%s 1" % labels, "gamescan_server_players%s 3" % labels,
                   'gamescan_server_up{address="%s",port="19400"} 0' % silent,
                   'gamescan_server_players{address="%s",port="19400"} 0' % idle,
                   'gamescan_server_info{address="%s",port="19400",name="Red \\"Barons\\" \\\\o/",'
                   'mode="Team Battle",level="Frozen Fjord"} 1' % up,
                   'gamescan_server_info{address="%s",port="19400",name="Night Owls",mode="Deathmatch",'
                   'level="Arena"} 1' % idle,
                   "gamescan_hosts_queried 3"):
        if ("\n" + sample + "\n").encode() not in body:
            fail("missing sample " + sample)
    for args in (["check", "config", os.path.join(examples, "prometheus.yml")],
                 ["check", "rules", os.path.join(examples, "gamescan-alerts.yml")]):
        result = subprocess.run([promtool] + args, capture_output=True)
        if result.returncode != 0:
            fail("promtool %s: %s%s" % (" ".join(args), result.stdout.decode(), result.stderr.decode()))
    print("PASS: promtool accepts the metrics of %s and the example config and rules" % url)


def check_prometheus(work, port, up, idle, silent, idle_process):
    prometheus = shutil.which("prometheus")
    shutil.copy(os.path.join(examples, "gamescan-alerts.yml"), work)
    config = os.path.join(work, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "rule_files:\n  - gamescan-alerts.yml\n"
                "scrape_configs:\n  - job_name: gamescan\n    static_configs:\n"
                "      - targets: ['127.0.0.1:%s']\n" % port)

    # The port is free when picked; should another process take it first, Prometheus ends
    # and another port is tried.
    for attempt in range(5):
        web = "127.0.0.1:%d" % free_port()
        log_path = os.path.join(work, "prometheus-%d.log" % attempt)
        log = open(log_path, "w")
        server = start([prometheus, "--config.file=" + config, "--web.listen-address=" + web,
                        "--storage.tsdb.path=" + os.path.join(work, "data-%d" % attempt)],
                       stdout=log, stderr=log, cwd=work)

        def ready():
            if server.poll() is not None:
                return "ended"
            return "ready" if http_get("http://%s/-/ready" % web, 1) is not None else None

        if poll("Prometheus to start", ready, 60) == "ready":
            break
    else:
        fail("Prometheus did not start: " + open(log_path).read()[-2000:])

    def value(expr):
        body = http_get("http://%s/api/v1/query?%s" % (web, urllib.parse.urlencode({"query": expr})))
        if body is None:
            return None
        result = json.loads(body)
        if result.get("status") != "success":
            fail("query %s: %s" % (expr, body))
        return [(r["metric"], r["value"][1]) for r in result["data"]["result"]]

    got = poll("gamescan_server_up == 1 for %s" % up,
               lambda: value('gamescan_server_up{address="%s"} == 1' % up), 60)
    print("Prometheus: %s" % got)
    if sorted(got[0][0]) != ["__name__", "address", "instance", "job", "port"]:
        fail("the value series has the labels %s" % sorted(got[0][0]))
    poll("gamescan_server_up == 0 for %s" % silent, lambda: value('gamescan_server_up{address="%s"} == 0' % silent), 30)

    # The README's join: the texts of the info series on the players, by address and port.
    join = "gamescan_server_players * on(address, port) group_left(name, mode, level) gamescan_server_info"
    joined = poll("the join of info and players", lambda: value(join) if len(value(join) or []) == 2 else None, 30)
    by_address = {metric["address"]: (metric, number) for metric, number in joined}
    if by_address[up][0].get("name") != 'Red "Barons" \\o/' or by_address[up][1] != "3":
        fail("the join gave %s" % joined)
    if by_address[idle][0].get("level") != "Arena" or by_address[idle][1] != "0":
        fail("the join gave %s" % joined)

    firing = poll("the example alert to fire",
                  lambda: value('ALERTS{alertname="GamescanPlayersOnline",alertstate="firing"}'), 30)
    addresses = sorted(metric["address"] for metric, _ in firing)
    if addresses != [up]:
        fail("the alert fired for %s, not only for %s" % (addresses, up))
    alerts = json.loads(http_get("http://%s/api/v1/alerts" % web))["data"]["alerts"]
    summary = [a["annotations"]["summary"] for a in alerts if a["labels"].get("address") == up]
    expected = 'Red "Barons" \\o/ on Frozen Fjord (%s:19400): 3 players' % up
    if summary != [expected]:
        fail("the alert's summary is %s, not %r" % (summary, expected))
    print("PASS: Prometheus on %s reports gamescan_server_up == 1 for %s, joins the info, and fires "
          "the alert: %s" % (web, up, expected))

    # A map change: the idle server comes back with another level. Its players keep one series;
    # only its info series is new.
    poll("the idle server's players", lambda: value('gamescan_server_players{address="%s"}' % idle), 30)
    idle_process.terminate()
    idle_process.wait()
    if not start_fake_servers(work, [(idle, IDLE_OPTIONS + ["--level", "Canyon Run"])]):
        fail("the idle server could not start again on %s" % idle)
    poll("the new level in the join",
         lambda: [m for m, _ in value(join) or [] if m["address"] == idle and m["level"] == "Canyon Run"], 30)
    window = '[1h]'
    players_series = value('count(count_over_time(gamescan_server_players{address="%s"}%s))' % (idle, window))
    info_series = value('count(count_over_time(gamescan_server_info{address="%s"}%s))' % (idle, window))
    if [n for _, n in players_series] != ["1"] or [n for _, n in info_series] != ["2"]:
        fail("after the level change: %s players series, %s info series" % (players_series, info_series))
    now = [m["level"] for m, _ in value(join) if m["address"] == idle]
    if now != ["Canyon Run"]:
        fail("the join gives the levels %s after the change" % now)
    print("PASS: a level change keeps one players series (and starts one info series)")


def main():
    if mode not in ("promtool", "prometheus"):
        fail("unknown mode " + mode)
    if not shutil.which(mode):
        print("SKIP: %s is missing (Debian package prometheus)" % mode)
        sys.exit(SKIP)
    work = tempfile.mkdtemp(prefix="gamescan-metrics-")
    try:
        up, idle, silent, idle_process = fake_servers(work)
        url, port = query(work, [up, idle, silent])
        if mode == "promtool":
            check_promtool(work, url, up, idle, silent)
        else:
            check_prometheus(work, port, up, idle, silent, idle_process)
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
