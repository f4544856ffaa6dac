#!/usr/bin/env python3
"""What one snapshot costs the kernel and the scheduler, per program, counted
by `perf stat` on the running process over sequential /stat requests:

  bench/snapshot_profile.py --binary OLD/vesk-status --binary build/vesk-status [--floor] [--requests 100]

Per snapshot: system calls, futex calls, context switches (each a sleep and
its wake-up, or a thread preempted), page faults and CPU (task-clock). The
programs run on the real /proc with an etc root that has an lsb-release (so
no command runs), or on the fixture roots with --fixture; each program gets
its own client, all at once. Needs perf with its software events and the
syscalls tracepoints (run as root, or with perf_event_paranoid ≤ 1); counts,
not times, so a busy machine changes them little.
"""
import argparse
import contextlib
import os
import subprocess
import sys
import tempfile
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import stat_bench  # noqa: E402
from harness import Agent, HostTree, Ticker  # noqa: E402

EVENTS = ["task-clock", "raw_syscalls:sys_enter", "syscalls:sys_enter_futex", "context-switches", "page-faults"]
NAMES = ["CPU (ms, task-clock)", "system calls", "futex calls", "context switches", "page faults", "CPU (ms, utime+stime)"]


def profile(agent, requests, out):
    """perf stat on the agent over `requests` sequential /stat requests: the
    counts per request, in the order of EVENTS."""
    with tempfile.NamedTemporaryFile(mode="r") as f:
        perf = subprocess.Popen(["perf", "stat", "-x", ",", "-o", f.name, "-e", ",".join(EVENTS),
                                 "-p", str(agent.proc.pid)], stderr=subprocess.DEVNULL)
        try:
            stat_bench.get_stat(agent.port)  # perf is attached once an answer has gone by
            cpu0 = stat_bench.cpu_seconds(agent.proc.pid)
            for _ in range(requests):
                stat, _ = stat_bench.get_stat(agent.port)
                if stat != 200:
                    raise RuntimeError(f"/stat answered {stat}")
            cpu = (stat_bench.cpu_seconds(agent.proc.pid) - cpu0) * 1000 / requests
        finally:
            perf.send_signal(2)
            perf.wait(30)
        counts = {}
        for line in f.read().splitlines():
            cells = line.split(",")
            if len(cells) > 2 and cells[2] in EVENTS:
                counts[cells[2]] = float(cells[0]) if cells[0][:1].isdigit() else float("nan")
    out.extend(counts.get(e, float("nan")) / (requests + 1) for e in EVENTS)
    out.append(cpu)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", action="append", help="an agent build; repeat to compare")
    ap.add_argument("--floor", action="store_true", help="the floor program beside them")
    ap.add_argument("--fixture", action="store_true", help="fixture roots, not the real /proc")
    ap.add_argument("--requests", type=int, default=100)
    args = ap.parse_args()
    programs = list(args.binary or [os.path.join(ROOT, "build", "vesk-status")])
    labels = stat_bench.labels_for(programs)
    if args.floor:
        programs.append(stat_bench.build_floor())
        labels.append("floor")

    with contextlib.ExitStack() as stack:
        if args.fixture:
            tree = stack.enter_context(HostTree())
            stack.enter_context(Ticker(tree.root))
            env = tree.env()
        else:
            env = {k: v for k, v in os.environ.items() if not k.startswith("HOST_")}
            env["HOST_ETC"] = stat_bench.floor_etc()
        agents = [stack.enter_context(Agent(env=env, key=stat_bench.KEY, stdout=subprocess.DEVNULL, binary=b))
                  for b in programs]
        for a in agents:
            stat_bench.get_stat(a.port)
        results = [[] for _ in agents]
        threads = [threading.Thread(target=profile, args=(a, args.requests, r)) for a, r in zip(agents, results)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    roots = "fixture roots" if args.fixture else "real /proc, etc with lsb-release"
    print(f"\nPer snapshot, {args.requests} sequential requests, {roots}, load {load}:\n")
    print("| per snapshot | " + " | ".join(labels) + " |")
    print("|---|" + "---|" * len(labels))
    for i, name in enumerate(NAMES):
        cells = []
        for r in results:
            v = r[i] if r else float("nan")
            cells.append(f"{v:.2f}" if "ms" in name else f"{v:.1f}")
        print(f"| {name} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
