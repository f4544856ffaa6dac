#!/usr/bin/env python3
"""Compares the answers of two agent builds byte for byte.

Each build serves the same scenarios on its own copy of the same fixture
host roots: whole /stat and /walled snapshots with the counters moved inside
the window, the snapshot errors, processors and interfaces that come and go,
every fixture tree as it stands, and the HTTP answers (routes, key gate,
redirects, 404s, refusals of malformed requests). For each request the raw
answer (status line, headers, body) is kept, and for each agent its standard
output and standard error. Volatile parts are masked the same way for both
builds: the figures of the real statfs and sysinfo calls (disk, partition
and swap sizes, uptime), the temporary root, the port, time stamps and the
frames of stack traces. Everything else must be identical.

Usage: bench/compare_answers.py --old A/vesk-status --new B/vesk-status [--rounds 2]
Loopback only; every loop is bounded. Exits 1 on any difference.
"""
import argparse
import difflib
import os
import re
import shutil
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import churn  # noqa: E402
import harness  # noqa: E402
from harness import Agent, HostTree, timed_request_advancing  # noqa: E402

KEY = "compare-Key-5"
FIXTURES = os.path.join(ROOT, "tests", "fixtures")

# The real statfs and sysinfo figures, and the uptime: they move between
# two agents' answers, not between builds.
VOLATILE = [
    (re.compile(rb'("disk":\{"free":)\d+(,"total":)\d+(,"used":)\d+'), rb"\1U\2U\3U"),
    (re.compile(rb'("free":)\d+(,"fstype":"(?:[^"\\]|\\.)*","mount":"(?:[^"\\]|\\.)*","percent":)[-+.e0-9]+'
                rb'(,"total":)\d+(,"used":)\d+'), rb"\1U\2F\3U\4U"),
    (re.compile(rb'("swap":\{"total":)\d+(,"used":)\d+(,"free":)\d+(,"usedPercent":)[-+.e0-9]+'),
     rb"\1U\2U\3U\4F"),
    (re.compile(rb'("uptime":)\d+'), rb"\1U"),
]
STAMP = re.compile(rb"\d{4}/\d\d/\d\d( - | )\d\d:\d\d:\d\d")
# A stack trace: from the line after "panic recovered:" and the failure to
# the colour reset.
TRACE = re.compile(rb"(panic recovered:\n[^\n]*\n).*?(\x1b\[0m)", re.S)


def mask(data, tree_root, port):
    for rx, to in VOLATILE:
        data = rx.sub(to, data)
    if tree_root:
        data = data.replace(tree_root.encode(), b"<root>")
    data = data.replace(b":%d" % port, b":<port>").replace(b"Api port: %d" % port, b"Api port: <port>")
    data = re.sub(rb"127\.0\.0\.1:\d+", b"127.0.0.1:<peer>", data)
    data = STAMP.sub(b"<time>", data)
    return TRACE.sub(rb"\1<trace>\2", data)


def raw_answer(agent, data):
    """Sends bytes as they are; returns what the agent answers until it closes."""
    with agent.connect(timeout=10) as s:
        s.sendall(data)
        chunks = []
        while True:
            try:
                c = s.recv(65536)
            except (ConnectionResetError, TimeoutError):
                break
            if not c:
                break
            chunks.append(c)
        return b"".join(chunks)


def get(target, headers=()):
    lines = [b"GET " + target.encode() + b" HTTP/1.1", b"Host: 127.0.0.1", b"Connection: close"]
    lines += [n.encode() + b": " + v.encode() for n, v in headers]
    return b"\r\n".join(lines) + b"\r\n\r\n"


HTTP_ROWS = [
    get("/mtr?key=" + KEY + "&host=a%3Cb%3E%26c&count=99999999999x"),
    get("/mtr?key=" + KEY + "&count=-3&host=%FF"),
    get("/iperf3?key=" + KEY + "&port=0&host=%22%5C%0A"),
    get("/iperf3ws?key=" + KEY + "&port=70000"),
    get("/iperf3", [("Key", KEY)]),
    get("/mtr?key=wrong"),
    get("/mtr", [("Key", "bad")]),
    get("/stat?key=wrong"),
    get("/walled?KEY=" + KEY),
    get("/walled/?key=a%20b&x=<'\">&&y"),
    get("/stat/"),
    get("/STAT"),
    get("/nothing"),
    b"HEAD /stat HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
    b"POST /stat HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
    b"GET /st%zzat HTTP/1.1\r\nHost: h\r\n\r\n",
    b"GET\r\n\r\n",
    b"GET /mtr HTTP/1.1\r\nX: " + b"a" * 70000 + b"\r\n\r\n",
    b"GET /mtr HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + b"a" * 100000,
    b"GET /mtr?key=" + KEY.encode() + b" HTTP/1.0\r\n\r\n",
]


def http_answers(binary):
    out = []
    with Agent(key=KEY) as agent:
        for raw in HTTP_ROWS:
            out.append(("http " + repr(raw[:60]), mask(raw_answer(agent, raw), None, agent.port)))
        out.append(("http console", mask(agent.sync() + b"\n--\n" + agent.stderr(), None, agent.port)))
    return out


def snapshot_answers():
    """(name, prepare(tree), target, advance) rows on copies of e2e-host;
    `advance` is False, True (the counters move inside the window) or a
    change made to the tree along with them."""

    def remove(*rels):
        return lambda t: [t.remove(r) for r in rels]

    def write(rel, text):
        return lambda t: t.write(rel, text)

    def no_btime(t):
        with open(t.path("proc/stat")) as f:
            kept = [line for line in f if not line.startswith("btime")]
        t.write("proc/stat", "".join(kept))

    docker = "12:pids:/docker/0123abcd\n1:name=systemd:/docker/0123abcd\n"
    return [
        ("whole /stat", None, "/stat?key=" + KEY + "&extra=ignored", True),
        ("whole /walled", None, "/walled?key=" + KEY, True),
        ("unmoved counters", None, "/stat?key=" + KEY, False),
        ("no net/dev", remove("proc/net/dev"), "/walled?key=" + KEY, False),
        ("bad meminfo", None, "/stat?key=" + KEY, write("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 12x kB\n")),
        ("no btime", None, "/stat?key=" + KEY, no_btime),
        ("no stat", remove("proc/stat"), "/stat?key=" + KEY, False),
        ("no stat, docker guest", lambda t: (write("proc/self/cgroup", docker)(t), t.remove("proc/stat")),
         "/stat?key=" + KEY, False),
        ("no mount table", remove("proc/1/mountinfo"), "/stat?key=" + KEY, True),
        ("no mount tables, no sys", remove("proc/1/mountinfo", "sys/dev/block/179:2"), "/stat?key=" + KEY, True),
        ("no etc files", remove("etc/os-release", "etc/lsb-release", "etc/debian_version", "etc/machine-id"),
         "/stat?key=" + KEY, True),
    ]


def lay_over(src, dst):
    """Copies the tree `src` onto `dst`, its files and links replacing those there."""
    for folder, _, files in os.walk(src):
        into = os.path.join(dst, os.path.relpath(folder, src))
        os.makedirs(into, exist_ok=True)
        for name in files:
            target = os.path.join(into, name)
            if os.path.lexists(target):
                os.remove(target)
            shutil.copy2(os.path.join(folder, name), target, follow_symlinks=False)


def one_snapshot(binary, name, prepare, target, advance, situation="e2e-host", over=None):
    tree = HostTree(situation)
    try:
        if over:
            lay_over(os.path.join(FIXTURES, over), tree.root)
        if prepare:
            prepare(tree)
        with Agent(env=tree.env(), key=KEY) as agent:
            if advance:
                resp, _ = timed_request_advancing(agent, tree, target, None if advance is True else advance)
            else:
                resp = agent.request(target)
            # The length follows the masked figures' digits: shown as "L".
            headers = [(n, "L" if n == "Content-Length" else v) for n, v in resp.headers]
            answer = b"%d %r\n" % (resp.status, headers) + resp.body
            console = agent.sync() + b"\n--\n" + agent.stderr()
            return [(name, mask(answer, tree.root, agent.port)),
                    (name + " console", mask(console, tree.root, agent.port))]
    finally:
        tree.close()


def churn_answers():
    out = []
    for scenario in churn.SCENARIOS:
        status, figures = churn.run(scenario)
        out.append(("churn " + scenario["name"], repr((status, figures)).encode()))
    return out


def fixture_situations():
    # Every fixture host tree, once as it stands (mostly errors and recovery
    # answers) and once laid over e2e-host with the counters moving, so each
    # tree's distribution, virtualization, mount and memory files reach a
    # whole snapshot.
    return sorted(d for d in os.listdir(FIXTURES)
                  if not d.startswith(("bin-", "config", "e2e-host")))


def answers(binary):
    harness.use_binary(binary)
    out = http_answers(binary)
    for name, prepare, target, advance in snapshot_answers():
        out += one_snapshot(binary, name, prepare, target, advance)
    for situation in fixture_situations():
        out += one_snapshot(binary, "tree " + situation, None, "/stat?key=" + KEY, False, situation)
        out += one_snapshot(binary, "tree " + situation + " over e2e-host", None, "/stat?key=" + KEY, True,
                            over=situation)
    out += churn_answers()
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("--rounds", type=int, default=1,
                    help="repeat; a timing slip on a loaded machine shows as a difference in one round only")
    ap.add_argument("--show", action="store_true", help="print every masked answer of the new build")
    args = ap.parse_args()
    old_bin, new_bin = os.path.abspath(args.old), os.path.abspath(args.new)
    differing = 0
    for round_ in range(args.rounds):
        old, new = answers(old_bin), answers(new_bin)
        if [n for n, _ in old] != [n for n, _ in new]:
            print("the two runs asked different questions")
            return 1
        same = 0
        for (name, a), (_, b) in zip(old, new):
            if args.show:
                print("== %s\n%s" % (name, b.decode("utf-8", "replace")))
            if a == b:
                same += 1
                continue
            differing += 1
            print("DIFFERENT: %s" % name)
            for line in difflib.unified_diff(a.decode("utf-8", "replace").splitlines(),
                                             b.decode("utf-8", "replace").splitlines(), "old", "new", lineterm=""):
                print("  " + line[:300])
        print("round %d: %d answers compared, %d identical" % (round_ + 1, len(old), same))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
