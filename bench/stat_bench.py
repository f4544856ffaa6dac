#!/usr/bin/env python3
"""Measures what a status snapshot costs, against the built agent.

Reports, for fixture host roots and for the real host:
  - median time of a /stat answer beyond its 500 ms window (sequential requests),
  - the agent's own CPU time per snapshot (from /proc/<pid>/stat, over
    batches of concurrent requests so the 10 ms tick is beaten),
  - idle RSS, and peak RSS and wall time for 256 concurrent /stat requests.

Usage: bench/stat_bench.py [--binary build/vesk-status] [--sequential 20]
       [--batches 6] [--concurrency 256]
Loopback only; every loop is bounded.
"""
import argparse
import http.client
import os
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
from harness import Agent, HostTree, Ticker, proc_status  # noqa: E402

KEY = "bench-key"
WINDOW = 0.5


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime + stime
    return ticks / os.sysconf("SC_CLK_TCK")


def get_stat(port, timeout=30):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", "/stat?key=" + KEY)
        r = conn.getresponse()
        r.read()
        return r.status
    finally:
        conn.close()


def concurrent(port, n):
    results = []
    lock = threading.Lock()

    def one():
        try:
            s = get_stat(port)
        except Exception as e:  # noqa: BLE001 - counted as a failure
            s = repr(e)
        with lock:
            results.append(s)

    threads = [threading.Thread(target=one) for _ in range(n)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    return time.monotonic() - start, results


def measure(env, label, args):
    with Agent(env=env, key=KEY, stdout=subprocess.DEVNULL) as agent:
        port, pid = agent.port, agent.proc.pid
        idle_rss = proc_status(pid)["VmRSS"]
        status = get_stat(port)
        if status != 200:
            print(f"{label}: /stat answered {status}; figures below measure that answer")

        overheads = []
        for _ in range(args.sequential):
            t0 = time.monotonic()
            get_stat(port)
            overheads.append((time.monotonic() - t0 - WINDOW) * 1000)

        cpu0 = cpu_seconds(pid)
        total = 0
        for _ in range(args.batches):
            _, res = concurrent(port, 50)
            total += len(res)
        cpu_per = (cpu_seconds(pid) - cpu0) / total * 1000

        rss_before_burst = proc_status(pid)["VmRSS"]
        wall, res = concurrent(port, args.concurrency)
        ok = sum(1 for r in res if r == 200)
        after = proc_status(pid)
        peak, threads_after = after["VmHWM"], after["Threads"]

        print(f"== {label}")
        print(f"  overhead beyond the window: median {statistics.median(overheads):.2f} ms, "
              f"max {max(overheads):.2f} ms over {len(overheads)} sequential requests")
        print(f"  agent CPU per snapshot: {cpu_per:.3f} ms over {total} snapshots")
        print(f"  idle RSS: {idle_rss} kB; RSS before the burst: {rss_before_burst} kB")
        print(f"  {args.concurrency} concurrent /stat: {ok}/{len(res)} answered 200 in "
              f"{wall:.3f} s wall; peak RSS {peak} kB; threads afterwards {threads_after}")


def main():
    ap = argparse.ArgumentParser()
    harness.add_binary_argument(ap)
    ap.add_argument("--sequential", type=int, default=20)
    ap.add_argument("--batches", type=int, default=6)
    ap.add_argument("--concurrency", type=int, default=256)
    args = ap.parse_args()
    harness.use_binary(args.binary)

    # Counters that move between the two readings give finite figures.
    with HostTree() as tree, Ticker(tree.root):
        measure(tree.env(), "fixture host roots", args)

    env = {k: v for k, v in os.environ.items() if not k.startswith("HOST_")}
    measure(env, "real host", args)


if __name__ == "__main__":
    sys.exit(main())
