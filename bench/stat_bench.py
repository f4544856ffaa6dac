#!/usr/bin/env python3
"""Measures what a status snapshot costs, for one or more builds of the agent
side by side, and node_exporter's cost per scrape in the same run:

  bench/stat_bench.py --binary OLD/vesk-status --binary build/vesk-status [--runs 3]

Figures, per build (each its own column):
  - fixture host roots and the real host: time of a /stat answer beyond its
    500 ms window (sequential requests, median and max), the agent's own CPU
    per snapshot (utime+stime from /proc/<pid>/stat over batches of 50
    concurrent requests, so the 10 ms tick is beaten; the CPU of the commands
    it runs is a row of its own), idle RSS, and 256 concurrent /stat: how many
    answered 200, wall time, peak RSS, threads afterwards. The builds' agents
    run at the same time and take the requests in turns.
  - generated host roots with many interfaces (5,000 / 20,000 / 100,000 in
    <proc>/net/dev) and many mounts (10,000 / 100,000 in <proc>/1/mountinfo,
    each mount point a real directory): median time beyond the window over up
    to --big-requests sequential requests, CPU per snapshot and peak RSS, and
    the interfaces / disks counted in the answer (which must be 200).
  - node_exporter (Debian's prometheus-node-exporter, on the real host): CPU
    per scrape and RSS, and per build the ratio of its CPU per scrape to the
    agent's CPU per snapshot on fixture roots. Found by --node-exporter PATH,
    else the one --fetch-node-exporter extracts from Debian's package (never
    installed, so no service starts), else prometheus-node-exporter on PATH or
    in /usr/bin; without one its figures are left out.

Each of --runs prints a table with the machine's load at its start; a goal
missed is marked, never an error. Loopback only; every loop is bounded.
"""
import argparse
import contextlib
import glob
import hashlib
import http.client
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
from harness import Agent, HostTree, Ticker, free_port, proc_status, write_interfaces  # noqa: E402

KEY = "bench-key"
WINDOW = 0.5
BATCH = 50  # concurrent requests in one CPU batch

INTERFACE_SIZES = {"small": [5000], "full": [5000, 20000, 100000]}
MOUNT_SIZES = {"small": [10000], "full": [10000, 100000]}

# A build whose time at the next size, grown as the square of the size from
# the previous one, would pass this is skipped under --skip-slow.
SLOW_SECONDS = 60.0

NODE_EXPORTER = "prometheus-node-exporter"
MISSED = " ✗"


def say(text):
    """Progress, on standard error: the tables alone go to standard output."""
    print(text, file=sys.stderr, flush=True)


def cpu_seconds(pid, children=False):
    """utime+stime of the process (all its threads, living or ended), or with
    children=True cutime+cstime: the commands it ran and waited for."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    first = 13 if children else 11
    return (int(fields[first]) + int(fields[first + 1])) / os.sysconf("SC_CLK_TCK")


def get(port, target, timeout=30):
    """One GET on its own connection: (status, body)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", target)
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


def get_stat(port, timeout=30):
    return get(port, "/stat?key=" + KEY, timeout)


def concurrent(port, n):
    """n simultaneous /stat requests: (wall seconds, their statuses)."""
    results = []
    lock = threading.Lock()

    def one():
        try:
            s = get_stat(port)[0]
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


def labels_for(paths):
    """A short column name per build: the folder above build/, else the file
    name, numbered when two would be the same."""
    labels = []
    for p in paths:
        folder = os.path.dirname(os.path.abspath(p))
        name = os.path.basename(os.path.dirname(folder)) if os.path.basename(folder) == "build" else p
        labels.append(name)
    return [f"{n} ({i + 1})" if labels.count(n) > 1 else n for i, n in enumerate(labels)]


# --- fixture roots and the real host ----------------------------------------

def measure_side_by_side(binaries, env, args, label):
    """Every build's agent on the same roots at once, the requests in turns.
    Returns one dict of figures per build."""
    with contextlib.ExitStack() as stack:
        agents = [stack.enter_context(Agent(env=env, key=KEY, stdout=subprocess.DEVNULL, binary=b))
                  for b in binaries]
        figures = [{"idle_rss": proc_status(a.proc.pid)["VmRSS"]} for a in agents]
        for a, f in zip(agents, figures):
            f["status"] = get_stat(a.port)[0]

        say(f"  {label}: {args.sequential} sequential requests per build")
        overheads = [[] for _ in agents]
        for _ in range(args.sequential):
            for a, o in zip(agents, overheads):
                t0 = time.monotonic()
                get_stat(a.port)
                o.append((time.monotonic() - t0 - WINDOW) * 1000)

        say(f"  {label}: {args.batches} batches of {BATCH} concurrent requests per build")
        own0 = [cpu_seconds(a.proc.pid) for a in agents]
        kids0 = [cpu_seconds(a.proc.pid, children=True) for a in agents]
        snapshots = [0] * len(agents)
        for _ in range(args.batches):
            for k, a in enumerate(agents):
                snapshots[k] += len(concurrent(a.port, BATCH)[1])
        time.sleep(0.3)  # the last connections' threads end
        for k, (a, f) in enumerate(zip(agents, figures)):
            f["overhead_median"] = statistics.median(overheads[k])
            f["overhead_max"] = max(overheads[k])
            f["cpu"] = (cpu_seconds(a.proc.pid) - own0[k]) / snapshots[k] * 1000
            f["cpu_children"] = (cpu_seconds(a.proc.pid, children=True) - kids0[k]) / snapshots[k] * 1000
            f["snapshots"] = snapshots[k]

        say(f"  {label}: {args.concurrency} concurrent requests, one build at a time")
        for a, f in zip(agents, figures):
            wall, res = concurrent(a.port, args.concurrency)
            after = proc_status(a.proc.pid)
            f.update(burst_ok=sum(1 for r in res if r == 200), burst_n=len(res), burst_wall=wall,
                     peak_rss=after["VmHWM"], threads=after["Threads"])
        return figures


# --- generated big host roots -----------------------------------------------

def write_mounts(tree, n):
    """<proc>/1/mountinfo: the fixture's lines, then n squashfs mounts of
    /dev/loop<i>, each on a directory of its own under the temporary folder,
    so its statfs succeeds (with the figures of the file system that holds
    it)."""
    base = os.path.join(tree.tmp.name, "mnt")
    if any(c.isspace() or c == "\\" for c in base):
        raise RuntimeError(f"the temporary folder {base!r} would need escaping in a mount table")
    lines = []
    for i in range(n):
        point = os.path.join(base, "%03d" % (i // 1000), str(i))
        os.makedirs(point)
        lines.append(f"{100 + i} 20 7:{i} / {point} ro,nodev,relatime shared:{100 + i} - squashfs /dev/loop{i} ro\n")
    with open(tree.path("proc/1/mountinfo")) as f:
        fixture = f.read()
    tree.write("proc/1/mountinfo", fixture + "".join(lines))


# The disks of the unchanged fixture mount table: "/" alone (its /proc and
# /tmp are skipped by type, its missing disk fails its statfs).
FIXTURE_DISKS = 1


KINDS = {
    # kind: (what the rows call it, writer, the answer's count, the count expected for size n)
    "interfaces": ("interfaces", write_interfaces,
                   lambda data: len(data["net"]["devices"]), lambda n: n),
    "mounts": ("mounts", write_mounts,
               lambda data: len(data["disks"]), lambda n: n + FIXTURE_DISKS),
}


def measure_big(binary, env, kind, n, args):
    """Up to --big-requests sequential /stat answers on a generated root, fewer
    once --big-budget seconds have passed."""
    count_of = KINDS[kind][2]
    with Agent(env=env, key=KEY, stdout=subprocess.DEVNULL, binary=binary) as agent:
        pid = agent.proc.pid
        cpu0 = cpu_seconds(pid)
        beyond, counts, status = [], [], None
        start = time.monotonic()
        for _ in range(args.big_requests):
            t0 = time.monotonic()
            try:
                status, body = get_stat(agent.port, timeout=args.big_timeout)
            except socket.timeout:
                return {"error": f"no answer within {args.big_timeout:.0f} s"}
            beyond.append(time.monotonic() - t0 - WINDOW)
            if status != 200:
                return {"error": f"HTTP {status}"}
            counts.append(count_of(json.loads(body)["data"]))
            if time.monotonic() - start > args.big_budget:
                break
        return {"beyond": statistics.median(beyond), "requests": len(beyond),
                "cpu": (cpu_seconds(pid) - cpu0) / len(beyond) * 1000,
                "peak_rss": proc_status(pid)["VmHWM"], "count": min(counts), "counts_differ": len(set(counts)) > 1}


def measure_big_roots(binaries, args):
    """{(kind, n): [figures per build]}; a build skipped under --skip-slow
    has {"skipped": reason}."""
    out = {}
    sizes = {"interfaces": INTERFACE_SIZES.get(args.sizes, []), "mounts": MOUNT_SIZES.get(args.sizes, [])}
    for kind, ns in sizes.items():
        previous = [None] * len(binaries)  # (n, seconds beyond the window)
        for n in ns:
            say(f"  generating a host root with {n:,} {kind}")
            with HostTree() as tree:
                KINDS[kind][1](tree, n)
                with Ticker(tree.root, net_dev=False):
                    row = []
                    for k, b in enumerate(binaries):
                        prev = previous[k]
                        if args.skip_slow and prev and prev[1] * (n / prev[0]) ** 2 > SLOW_SECONDS:
                            guess = prev[1] * (n / prev[0]) ** 2
                            row.append({"skipped": f"skipped (~{guess:.0f} s from {prev[0]:,})"})
                            previous[k] = (n, guess)
                            continue
                        say(f"  {n:,} {kind}: {b}")
                        f = measure_big(b, tree.env(), kind, n, args)
                        if "beyond" in f:
                            previous[k] = (n, f["beyond"])
                        row.append(f)
                    out[(kind, n)] = row
    return out


# --- node_exporter ----------------------------------------------------------

def cache_dir():
    base = os.environ.get("VESK_CACHE") or os.path.join(os.path.expanduser("~"), ".cache", "vesk-status")
    return os.path.join(base, "node-exporter")


def fetch_node_exporter():
    """Debian's package downloaded and unpacked into the cache, not
    installed: the path of its binary, or None (said why)."""
    folder = cache_dir()
    binary = os.path.join(folder, "root", "usr", "bin", NODE_EXPORTER)
    if os.access(binary, os.X_OK):
        return binary
    os.makedirs(folder, exist_ok=True)
    try:
        subprocess.run(["apt-get", "download", NODE_EXPORTER], cwd=folder, check=True, timeout=300,
                       stdout=subprocess.DEVNULL)
        debs = sorted(glob.glob(os.path.join(folder, NODE_EXPORTER + "_*.deb")))
        if not debs:
            raise RuntimeError("no .deb arrived")
        subprocess.run(["dpkg-deb", "-x", debs[-1], os.path.join(folder, "root")], check=True, timeout=120)
    except (OSError, subprocess.SubprocessError, RuntimeError) as e:
        say(f"node_exporter: apt-get download {NODE_EXPORTER} failed ({e}); going on without it")
        return None
    return binary if os.access(binary, os.X_OK) else None


def find_node_exporter(args):
    if args.no_node_exporter:
        return None
    if args.node_exporter:
        return args.node_exporter
    if args.fetch_node_exporter:
        return fetch_node_exporter()
    usual = "/usr/bin/" + NODE_EXPORTER  # PATH may leave /usr/bin out
    return shutil.which(NODE_EXPORTER) or (usual if os.access(usual, os.X_OK) else None)


def measure_node_exporter(path, args):
    """node_exporter on a free 127.0.0.1 port: CPU per scrape over --scrapes
    sequential scrapes after 5 to warm up, and its RSS after the warm-up."""
    port = free_port()
    proc = subprocess.Popen([path, f"--web.listen-address=127.0.0.1:{port}"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while True:
            if proc.poll() is not None:
                return {"error": f"ended with status {proc.returncode}"}
            try:
                if get(port, "/metrics", timeout=5)[0] == 200:
                    break
            except OSError:
                pass
            if time.monotonic() > deadline:
                return {"error": "/metrics did not answer within 20 s"}
            time.sleep(0.05)
        for _ in range(5):
            get(port, "/metrics")
        rss = proc_status(proc.pid)["VmRSS"]
        cpu0 = cpu_seconds(proc.pid)
        for _ in range(args.scrapes):
            get(port, "/metrics")
        return {"cpu": (cpu_seconds(proc.pid) - cpu0) / args.scrapes * 1000, "rss": rss}
    finally:
        proc.kill()
        proc.wait(timeout=10)


# --- the floor ---------------------------------------------------------------

def floor_source():
    """The floor program's source, bench/floor_agent.cpp (FLOOR_SOURCE may name
    another, to compare floors)."""
    path = os.environ.get("FLOOR_SOURCE") or os.path.join(ROOT, "bench", "floor_agent.cpp")
    return path if os.path.exists(path) else None


def build_floor():
    """The floor built with g++ -O2 into the cache, keyed by its source."""
    source = floor_source()
    if source is None:
        sys.exit("stat_bench: --floor: no floor program at bench/floor_agent.cpp")
    with open(source, "rb") as f:
        key = hashlib.sha256(f.read()).hexdigest()[:16]
    folder = os.path.join(os.path.dirname(cache_dir()), "floor")
    binary = os.path.join(folder, f"floor_agent-{key}")
    if not os.access(binary, os.X_OK):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["g++", "-O2", "-o", binary + ".tmp", source], check=True)
        os.replace(binary + ".tmp", binary)
    return binary


def floor_etc():
    """An etc root with the host's os-release and an lsb-release beside it, so
    no build runs the lsb_release command and every one reads the same files."""
    folder = os.path.join(os.path.dirname(cache_dir()), "floor", "etc")
    os.makedirs(folder, exist_ok=True)
    for name in ("os-release", "debian_version", "machine-id"):
        src = os.path.join("/etc", name)
        if os.path.exists(src):
            shutil.copyfile(src, os.path.join(folder, name))
    with open(os.path.join(folder, "lsb-release"), "w") as f:
        f.write('DISTRIB_ID=Debian\nDISTRIB_RELEASE=12\nDISTRIB_CODENAME=bookworm\n'
                'DISTRIB_DESCRIPTION="Debian GNU/Linux 12 (bookworm)"\n')
    return folder


IDLE_GROUPS = 5  # groups of 8 after an idle spell, per floor measurement


def measure_against_floor(binaries, floor, env, args, label):
    """CPU per snapshot of every build and of the floor, on the same roots at
    once: --floor-requests sequential requests, then as many in groups of 8
    at once, each program its own client and all programs at once (so each
    stays as busy as its client keeps it, and none waits while another is
    measured); then a few groups of 8, each after the agents have been idle
    for 3 s, which is what a dashboard polling every few seconds with
    several connections costs (the agents' threads for a group are started
    afresh). Returns one dict per program, the floor last."""
    programs = binaries + [floor]
    with contextlib.ExitStack() as stack:
        agents = [stack.enter_context(Agent(env=env, key=KEY, stdout=subprocess.DEVNULL, binary=b))
                  for b in programs]
        for a in agents:
            get_stat(a.port)
        n = args.floor_requests
        groups = max(1, n // 8)
        say(f"  {label}: {n} sequential requests per program, then {groups * 8} in groups of 8, "
            f"then {IDLE_GROUPS} groups of 8 after 3 s idle")
        figures = [{} for _ in agents]

        def each_at_once(work):
            clients = [threading.Thread(target=lambda a=a: work(a)) for a in agents]
            for c in clients:
                c.start()
            for c in clients:
                c.join()

        before = [cpu_seconds(a.proc.pid) for a in agents]
        each_at_once(lambda a: [get_stat(a.port) for _ in range(n)])
        middle = [cpu_seconds(a.proc.pid) for a in agents]
        each_at_once(lambda a: [concurrent(a.port, 8) for _ in range(groups)])
        after = [cpu_seconds(a.proc.pid) for a in agents]
        # The floor serves one request at a time: its group takes 4 s, so it
        # runs its own groups beside the agents' idle ones and its figure is
        # the 8-at-a-time one.
        idle_cpu = [0.0 for _ in agents]
        for _ in range(IDLE_GROUPS):
            time.sleep(3)
            start = [cpu_seconds(a.proc.pid) for a in agents[:-1]]
            each_at_once(lambda a: concurrent(a.port, 8) if a is not agents[-1] else None)
            for k, a in enumerate(agents[:-1]):
                idle_cpu[k] += cpu_seconds(a.proc.pid) - start[k]
        for k, f in enumerate(figures):
            f["sequential"] = (middle[k] - before[k]) / n * 1000
            f["eight"] = (after[k] - middle[k]) / (groups * 8) * 1000
            f["after_idle"] = idle_cpu[k] / (IDLE_GROUPS * 8) * 1000 if k < len(agents) - 1 else f["eight"]
        return figures


def floor_rows(label, figures):
    floor = figures[-1]

    def times(v, base, goal):
        if base <= 0:
            return "-"
        return mark(f"{v / base:.2f}×", v <= goal * base)

    return [
        [f"{label}: CPU per snapshot, sequential", "", *[ms(f["sequential"]) for f in figures]],
        [f"{label}: the same / the floor's", "≤ 1.3×",
         *[times(f["sequential"], floor["sequential"], 1.3) for f in figures[:-1]], ""],
        [f"{label}: CPU per snapshot, 8 at a time", "", *[ms(f["eight"]) for f in figures]],
        [f"{label}: the same / the floor's", "≤ 1.2×",
         *[times(f["eight"], floor["eight"], 1.2) for f in figures[:-1]], ""],
        [f"{label}: CPU per snapshot, 8 at once after 3 s idle", "", *[ms(f["after_idle"]) for f in figures]],
        [f"{label}: the same / the floor's (8 at a time)", "",
         *[f"{f['after_idle'] / floor['eight']:.2f}×" if floor["eight"] > 0 else "-" for f in figures[:-1]], ""],
    ]


# --- the table --------------------------------------------------------------

def mark(text, ok):
    return text if ok else text + MISSED


def ms(v):
    return f"{v:.3f} ms" if v < 10 else f"{v:.1f} ms"


def mb(kb):
    return f"{kb / 1024:.1f} MB"


def ratio(node_cpu, agent_cpu):
    """The agent's CPU as a share of node_exporter's: "1/31", or "2.5×" when
    the agent costs more."""
    if agent_cpu <= 0 or node_cpu <= 0:
        return "-"
    return f"1/{node_cpu / agent_cpu:.0f}" if node_cpu >= agent_cpu else f"{agent_cpu / node_cpu:.1f}×"


def fixed_rows(label, figures, goals):
    """Rows of the fixture-root or real-host figures; `goals` True notes and
    checks the goals."""
    def g(text):
        return text if goals else ""

    def check(ok):
        return ok if goals else True

    return [
        [f"{label}: beyond the window, median", g("≤ 2 ms"),
         *[("" if f["status"] == 200 else f"(answers HTTP {f['status']}) ")
           + mark(ms(f["overhead_median"]), check(f["overhead_median"] <= 2.0 and f["status"] == 200))
           for f in figures]],
        [f"{label}: beyond the window, max", "", *[ms(f["overhead_max"]) for f in figures]],
        [f"{label}: agent CPU per snapshot", g("≤ 0.35 ms"),
         *[mark(ms(f["cpu"]), check(f["cpu"] <= 0.35)) + f" ({f['snapshots']})" for f in figures]],
        [f"{label}: commands' CPU per snapshot", "", *[ms(f["cpu_children"]) for f in figures]],
        [f"{label}: idle RSS", g("≤ 3 MB"),
         *[mark(mb(f["idle_rss"]), check(f["idle_rss"] <= 3 * 1024)) for f in figures]],
        [f"{label}: {figures[0]['burst_n']} concurrent, answered 200 / wall", g("all, ≤ 1.0 s"),
         *[mark(f"{f['burst_ok']}/{f['burst_n']} in {f['burst_wall']:.2f} s",
                check(f["burst_ok"] == f["burst_n"] and f["burst_wall"] <= 1.0)) for f in figures]],
        [f"{label}: {figures[0]['burst_n']} concurrent, peak RSS / threads after", "",
         *[f"{mb(f['peak_rss'])} / {f['threads']}" for f in figures]],
    ]


BIG_GOALS = {("interfaces", 100000): 1.0, ("mounts", 100000): 2.0}


def big_rows(big):
    rows = []
    for (kind, n), figures in big.items():
        name = f"{n:,} {KINDS[kind][0]}"
        expected = KINDS[kind][3](n)
        goal = BIG_GOALS.get((kind, n))

        def cell(f, what):
            if "skipped" in f:
                return f["skipped"] if what == "beyond" else ""
            if "error" in f:
                return f["error"] + MISSED if what == "beyond" else ""
            if what == "beyond":
                text = f"{f['beyond']:.3f} s ({f['requests']})"
                return mark(text, goal is None or f["beyond"] <= goal)
            if what == "cpu":
                return ms(f["cpu"])
            wrong = f["count"] != expected or f["counts_differ"]
            return f"{f['count']:,}{' WRONG COUNT' if wrong else ''} / {mb(f['peak_rss'])}"

        rows.append([f"{name}: beyond the window, median (requests)", f"≤ {goal:g} s" if goal else "",
                     *[cell(f, "beyond") for f in figures]])
        rows.append([f"{name}: agent CPU per snapshot", "", *[cell(f, "cpu") for f in figures]])
        rows.append([f"{name}: {'interfaces' if kind == 'interfaces' else 'disks'} counted "
                     f"(want {expected:,}) / peak RSS", "", *[cell(f, "count") for f in figures]])
    return rows


def print_table(header, rows):
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row + [""] * (len(header) - len(row))) + " |")


# --- one run ----------------------------------------------------------------

def one_run(number, binaries, labels, node_exporter, args):
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    started = time.monotonic()
    say(f"run {number} of {args.runs}")

    node = None
    if node_exporter:
        say(f"  node_exporter: {args.scrapes} scrapes")
        node = measure_node_exporter(node_exporter, args)

    floor = None
    if args.floor:
        with HostTree() as tree, Ticker(tree.root):
            floor_fixture = measure_against_floor(binaries, args.floor, tree.env(), args, "floor, fixture roots")
        real_env = {k: v for k, v in os.environ.items() if not k.startswith("HOST_")}
        real_env["HOST_ETC"] = floor_etc()
        floor_real = measure_against_floor(binaries, args.floor, real_env, args,
                                           "floor, real /proc and an etc with lsb-release")
        floor = floor_rows("real host", floor_real) + floor_rows("fixture roots", floor_fixture)
    if args.floor_only:
        print(f"\n### Run {number} of {args.runs}: load {load} at the start, {os.cpu_count()} processors, "
              f"{time.monotonic() - started:.0f} s\n")
        print_table(["figure", "goal", *labels, "floor"], floor)
        sys.stdout.flush()
        return
    with HostTree() as tree, Ticker(tree.root):
        fixture = measure_side_by_side(binaries, tree.env(), args, "fixture roots")
    real_env = {k: v for k, v in os.environ.items() if not k.startswith("HOST_")}
    real = measure_side_by_side(binaries, real_env, args, "real host")
    big = measure_big_roots(binaries, args)

    rows = []
    if node is not None:
        if "error" in node:
            node_cells = [f"node_exporter: {node['error']}"] * 2
        else:
            node_cells = [ms(node["cpu"]), mb(node["rss"])]
        rows.append(["node_exporter: CPU per scrape (real host)", "", *[""] * len(binaries), node_cells[0]])
        rows.append(["node_exporter: RSS after 5 scrapes", "", *[""] * len(binaries), node_cells[1]])
        if "error" not in node:
            rows.append(["agent CPU per snapshot (fixture roots) / node_exporter's per scrape", "≤ 1/25",
                         *[mark(ratio(node["cpu"], f["cpu"]), node["cpu"] >= 25 * f["cpu"]) for f in fixture],
                         ""])
            rows.append(["agent CPU per snapshot (real host, own + commands) / node_exporter's", "",
                         *[ratio(node["cpu"], f["cpu"] + f["cpu_children"]) for f in real], ""])
    extra = [""] if node is not None else []
    if floor is not None:
        rows += [r[:-1] + extra + [r[-1]] if node is not None else r for r in floor]
        extra = extra + [""]
    rows += [r + extra for r in fixed_rows("fixture roots", fixture, goals=True)]
    rows += [r + extra for r in fixed_rows("real host", real, goals=False)]
    rows += [r + extra for r in big_rows(big)]

    print(f"\n### Run {number} of {args.runs}: load {load} at the start, {os.cpu_count()} processors, "
          f"{time.monotonic() - started:.0f} s\n")
    print_table(["figure", "goal", *labels] + (["node_exporter"] if node is not None else [])
                + (["floor"] if floor is not None else []), rows)
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", action="append",
                    help="an agent build; repeat to compare (default: build/vesk-status)")
    ap.add_argument("--runs", type=int, default=1, help="times the whole measurement is repeated")
    ap.add_argument("--sequential", type=int, default=20, help="sequential requests for the overhead")
    ap.add_argument("--batches", type=int, default=12, help=f"batches of {BATCH} concurrent requests for the CPU")
    ap.add_argument("--concurrency", type=int, default=256)
    ap.add_argument("--sizes", choices=["none", "small", "full"], default="full",
                    help="generated roots: none; small (5,000 interfaces, 10,000 mounts); full (default)")
    ap.add_argument("--big-requests", type=int, default=3, help="sequential requests per generated root")
    ap.add_argument("--big-budget", type=float, default=60,
                    help="seconds after which no further request is sent to a generated root")
    ap.add_argument("--big-timeout", type=float, default=300, help="seconds one answer may take")
    ap.add_argument("--skip-slow", action="store_true",
                    help=f"skip a generated size a build would take over {SLOW_SECONDS:.0f} s for, "
                         "judged from its previous size as if it grew with the square")
    ap.add_argument("--node-exporter", metavar="PATH", help="the node_exporter binary to compare with")
    ap.add_argument("--fetch-node-exporter", action="store_true",
                    help="download Debian's prometheus-node-exporter into the cache and use it, not installed")
    ap.add_argument("--no-node-exporter", action="store_true", help="leave node_exporter out")
    ap.add_argument("--scrapes", type=int, default=100, help="node_exporter scrapes measured")
    ap.add_argument("--floor", action="store_true",
                    help="build the floor program (floor_agent.cpp) and measure every build's CPU per snapshot "
                         "against it: sequential and 8 at a time, on the real /proc and on fixture roots")
    ap.add_argument("--floor-only", action="store_true", help="with --floor: only those figures")
    ap.add_argument("--floor-requests", type=int, default=100,
                    help="sequential requests per program for the floor figures (as many again 8 at a time)")
    args = ap.parse_args()
    if args.floor_only:
        args.floor = True

    binaries = [os.path.abspath(b) for b in (args.binary or [harness.DEFAULT_BINARY])]
    for b in binaries:
        if not os.access(b, os.X_OK):
            sys.exit(f"stat_bench: {b} is not an executable")
    labels = labels_for(binaries)
    node_exporter = None if args.floor_only else find_node_exporter(args)
    if args.floor:
        args.floor = build_floor()
        print(f"Floor: {args.floor} (g++ -O2 of {floor_source()})")

    print("Builds: " + "; ".join(f"{lab} = {b}" for lab, b in zip(labels, binaries)))
    missing = "left out (--no-node-exporter)" if args.no_node_exporter else "none found (see --fetch-node-exporter)"
    print(f"node_exporter: {node_exporter or missing}")
    if args.sizes != "full":
        skipped = [f"{n:,} {kind}" for kind, table in (("interfaces", INTERFACE_SIZES), ("mounts", MOUNT_SIZES))
                   for n in table["full"] if n not in table.get(args.sizes, [])]
        print(f"Generated roots skipped (--sizes {args.sizes}): {', '.join(skipped)}")
    print(f"{MISSED.strip()}: misses the goal. Times beyond the window are medians; "
          "in brackets: snapshots (CPU) or requests (generated roots).")

    began = time.monotonic()
    for number in range(1, args.runs + 1):
        one_run(number, binaries, labels, node_exporter, args)
    print(f"\nAll runs: {time.monotonic() - began:.0f} s")


if __name__ == "__main__":
    sys.exit(main())
