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
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from soak import Ticker  # noqa: E402  the fixture's counter mover
FIXTURE = os.path.join(ROOT, "tests", "fixtures", "e2e-host")
KEY = "bench-key"
WINDOW = 0.5


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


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


def wait_ready(port, proc, deadline=10.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError("agent exited early")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("agent did not start listening")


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


def measure(binary, env, label, args):
    port = free_port()
    proc = subprocess.Popen([binary, "-port", str(port), "-key", KEY], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_ready(port, proc)
        idle_rss = proc_status(proc.pid, "VmRSS")
        status = get_stat(port)
        if status != 200:
            print(f"{label}: /stat answered {status}; figures below measure that answer")

        overheads = []
        for _ in range(args.sequential):
            t0 = time.monotonic()
            get_stat(port)
            overheads.append((time.monotonic() - t0 - WINDOW) * 1000)

        cpu0 = cpu_seconds(proc.pid)
        total = 0
        for _ in range(args.batches):
            _, res = concurrent(port, 50)
            total += len(res)
        cpu_per = (cpu_seconds(proc.pid) - cpu0) / total * 1000

        rss_before_burst = proc_status(proc.pid, "VmRSS")
        wall, res = concurrent(port, args.concurrency)
        ok = sum(1 for r in res if r == 200)
        peak = proc_status(proc.pid, "VmHWM")
        threads_after = proc_status(proc.pid, "Threads")

        print(f"== {label}")
        print(f"  overhead beyond the window: median {statistics.median(overheads):.2f} ms, "
              f"max {max(overheads):.2f} ms over {len(overheads)} sequential requests")
        print(f"  agent CPU per snapshot: {cpu_per:.3f} ms over {total} snapshots")
        print(f"  idle RSS: {idle_rss} kB; RSS before the burst: {rss_before_burst} kB")
        print(f"  {args.concurrency} concurrent /stat: {ok}/{len(res)} answered 200 in "
              f"{wall:.3f} s wall; peak RSS {peak} kB; threads afterwards {threads_after}")
    finally:
        proc.kill()
        proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "vesk-status"))
    ap.add_argument("--sequential", type=int, default=20)
    ap.add_argument("--batches", type=int, default=6)
    ap.add_argument("--concurrency", type=int, default=256)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        roots = os.path.join(tmp, "host")
        shutil.copytree(FIXTURE, roots, symlinks=True)
        env = dict(os.environ)
        for var, sub in (("HOST_PROC", "proc"), ("HOST_SYS", "sys"), ("HOST_ETC", "etc"), ("HOST_DEV", "dev")):
            env[var] = os.path.join(roots, sub)
        # Counters that move between the two readings give finite figures.
        with Ticker(roots):
            measure(args.binary, env, "fixture host roots", args)

    env = {k: v for k, v in os.environ.items() if not k.startswith("HOST_")}
    measure(args.binary, env, "real host", args)


if __name__ == "__main__":
    sys.exit(main())
