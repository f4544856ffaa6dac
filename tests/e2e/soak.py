"""Bounded soak of the agent: a mix of keyed /mtr and /iperf3 requests, 404s,
redirects and refusals on keep-alive connections from several client threads,
with /stat requests on a few threads of their own (each takes half a second).

Measures the agent's VmRSS and Threads from /proc/<pid>/status once it is warm
and idle, and again after the run once the connections have closed; fails when
RSS grew by more than --rss-limit-kb, when the thread count is not back to its
idle value, on any unexpected answer, on a sanitizer report on standard error,
or when the key shows up on standard output or standard error.

The host roots are a temporary copy of tests/fixtures/e2e-host whose processor
and interface counters a ticker thread advances, so /stat answers with finite
figures; --real-host uses the host's own /proc, /sys and /etc instead.

--concurrency is the ThreadSanitizer form: many /stat requests at once on
their own connections next to keyed /mtr requests, no RSS measurement.

Usage: python3 soak.py --binary path/to/vesk-status [--requests 20000]
"""

import argparse
import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Agent, HostTree, Ticker, proc_status, read_response, send_request  # noqa: E402

KEY = "soak-K3y-7f1c"
SANITIZER_MARKS = (b"Sanitizer", b"runtime error:", b"LeakSanitizer")


def rss_and_threads(pid):
    s = proc_status(pid)
    return s["VmRSS"], s["Threads"]


class Counters:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = 0
        self.errors = 0
        self.stat = 0
        self.samples = []

    def add(self, ok, what, stat=False):
        with self.lock:
            self.requests += 1
            self.stat += stat
            if not ok:
                self.errors += 1
                if len(self.samples) < 10:
                    self.samples.append(what)


# (weight, target, expected status, expected body start)
MIX = [
    (60, "/mtr?key=%s&count={n}&host=h{n}" % KEY, 200, b'{"data":{"count":'),
    (8, "/iperf3?key=%s&port={n}" % KEY, 200, b'{"data":{"host":'),
    (7, "/iperf3ws?key=%s&host=a%%20b" % KEY, 200, b'{"data":{"host":"a b"'),
    (8, "/nope/{n}", 404, b"404 page not found"),
    (7, "/mtr/?key=%s&n={n}" % KEY, 301, b'<a href="/mtr?'),
    (10, "/mtr?key=wrong{n}", 500, b'{"data":"Api key Incorrect","success":false}'),
]


def pick(rng):
    r = rng.randrange(sum(w for w, *_ in MIX))
    for w, target, status, body in MIX:
        if r < w:
            return target.format(n=rng.randrange(1000)), status, body
        r -= w
    raise AssertionError


class Client:
    """One keep-alive connection that reconnects after a failure."""

    def __init__(self, agent):
        self.agent = agent
        self.sock = None
        self.f = None

    def ask(self, target, timeout=30):
        if self.sock is None:
            self.sock = self.agent.connect(timeout=timeout)
            self.f = self.sock.makefile("rb")
        try:
            send_request(self.sock, target)
            return read_response(self.f)
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.sock is not None:
            self.f.close()
            self.sock.close()
            self.sock = self.f = None


def mixed_worker(agent, count, seed, counters):
    rng = random.Random(seed)
    client = Client(agent)
    try:
        for _ in range(count):
            target, status, body = pick(rng)
            try:
                r = client.ask(target)
                ok = r.status == status and r.body.startswith(body)
                counters.add(ok, (target, r.status, r.body[:80]))
            except (OSError, EOFError, ValueError) as e:
                counters.add(False, (target, repr(e)))
            # Now and then a fresh connection, so accepting and ending
            # connection threads is soaked as well.
            if rng.randrange(50) == 0:
                client.close()
    finally:
        client.close()


def stat_worker(agent, stop, counters, limit=None, keep_alive=True):
    client = Client(agent)
    done = 0
    try:
        while not stop.is_set() and (limit is None or done < limit):
            try:
                r = client.ask("/stat?key=" + KEY)
                ok = r.status == 200 and r.body.startswith(b'{"data":{"cpu":') and r.body.endswith(b'"success":true}')
                counters.add(ok, ("/stat", r.status, r.body[:120]), stat=True)
            except (OSError, EOFError, ValueError) as e:
                counters.add(False, ("/stat", repr(e)), stat=True)
            done += 1
            if not keep_alive:
                client.close()
    finally:
        client.close()


def run_mix(agent, requests, threads, stat_threads, seed):
    counters = Counters()
    stop = threading.Event()
    stats = [threading.Thread(target=stat_worker, args=(agent, stop, counters)) for _ in range(stat_threads)]
    per = requests // threads
    mixed = [threading.Thread(target=mixed_worker, args=(agent, per + (i < requests % threads), seed + i, counters))
             for i in range(threads)]
    for t in stats + mixed:
        t.start()
    for t in mixed:
        t.join()
    stop.set()
    for t in stats:
        t.join()
    return counters


def wait_idle_threads(pid, want, deadline):
    threads = proc_status(pid)["Threads"]
    while threads > want and time.monotonic() < deadline:
        time.sleep(0.05)
        threads = proc_status(pid)["Threads"]
    return threads


def settle(pid, idle, seconds=1.0):
    """Waits until the agent is back to its `idle` threads (connection
    threads end with their connections, the helpers of the disk step a few
    seconds after their last call), then a little more."""
    threads = wait_idle_threads(pid, idle, time.monotonic() + 10)
    time.sleep(seconds)
    return threads


def check_output(agent):
    problems = []
    out, err = agent.sync(), agent.stderr()
    for mark in SANITIZER_MARKS:
        if mark in err:
            problems.append("sanitizer report on standard error")
            break
    for name, text in (("stdout", out), ("stderr", err)):
        if KEY.encode() in text:
            problems.append("the key appears on " + name)
    return problems, err


def main():
    p = argparse.ArgumentParser()
    harness.add_binary_argument(p, required=True)
    p.add_argument("--requests", type=int, default=20000)
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--stat-threads", type=int, default=3)
    p.add_argument("--rss-limit-kb", type=int, default=1024)
    p.add_argument("--real-host", action="store_true")
    p.add_argument("--concurrency", action="store_true",
                   help="ThreadSanitizer form: many /stat at once next to /mtr, no RSS check")
    p.add_argument("--seed", type=int, default=1)
    args = p.parse_args()
    harness.use_binary(args.binary)

    tree = None if args.real_host else HostTree()
    try:
        ticker = Ticker(tree.root) if tree else None
        with Agent(key=KEY, env=tree.env() if tree else None) as agent:
            pid = agent.proc.pid
            args.idle_threads = agent.settled_threads()
            if ticker:
                ticker.__enter__()
            try:
                if args.concurrency:
                    return concurrency(agent, args)
                return soak(agent, pid, args)
            finally:
                if ticker:
                    ticker.__exit__(None, None, None)
    finally:
        if tree:
            tree.close()


def soak(agent, pid, args):
    # Warm-up with the same mix, so the process-wide caches and the
    # allocator's per-thread arenas exist before the first measurement.
    warm = run_mix(agent, 1000, args.threads, args.stat_threads, args.seed + 1000)
    settle(pid, args.idle_threads)
    rss0, threads0 = rss_and_threads(pid)

    started = time.monotonic()
    c = run_mix(agent, args.requests, args.threads, args.stat_threads, args.seed)
    wall = time.monotonic() - started

    threads1 = settle(pid, args.idle_threads)
    rss1, threads1 = rss_and_threads(pid)
    problems, err = check_output(agent)
    print("requests: %d (of them /stat: %d)" % (c.requests, c.stat))
    print("errors: %d" % c.errors)
    print("RSS before/after: %d kB / %d kB (%+d kB)" % (rss0, rss1, rss1 - rss0))
    print("threads before/after: %d / %d" % (threads0, threads1))
    print("wall time: %.1f s" % wall)
    if warm.errors or c.errors:
        problems.append("%d unexpected answers: %r" % (warm.errors + c.errors, (warm.samples + c.samples)[:5]))
    if c.requests < args.requests:
        problems.append("only %d requests made" % c.requests)
    if rss1 - rss0 > args.rss_limit_kb:
        problems.append("RSS grew by %d kB (limit %d kB)" % (rss1 - rss0, args.rss_limit_kb))
    if threads1 != threads0:
        problems.append("threads not back to idle: %d, idle %d" % (threads1, threads0))
    return report(problems, err)


def concurrency(agent, args):
    started = time.monotonic()
    c = Counters()
    stop = threading.Event()
    # 24 requests for /stat at once, each on its own connection, three rounds,
    # next to four keyed /mtr clients.
    stats = [threading.Thread(target=stat_worker, args=(agent, stop, c, 3, False)) for _ in range(24)]
    mixed = [threading.Thread(target=mixed_worker, args=(agent, 300, args.seed + i, c)) for i in range(4)]
    for t in stats + mixed:
        t.start()
    for t in stats + mixed:
        t.join()
    settle(agent.proc.pid, args.idle_threads, 0.2)
    problems, err = check_output(agent)
    print("requests: %d (of them /stat: %d), errors: %d, wall time: %.1f s"
          % (c.requests, c.stat, c.errors, time.monotonic() - started))
    if c.errors:
        problems.append("%d unexpected answers: %r" % (c.errors, c.samples[:5]))
    if agent.proc.poll() is not None:
        problems.append("the agent ended with status %d" % agent.proc.returncode)
    return report(problems, err)


def report(problems, err):
    if problems:
        for p in problems:
            print("FAIL: " + p)
        tail = err[-4000:].decode("utf-8", "replace")
        if tail:
            print("--- agent standard error (end) ---\n" + tail)
        return 1
    print("soak: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
