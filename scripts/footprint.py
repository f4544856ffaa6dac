#!/usr/bin/env python3
"""The footprint figures of scripts/footprint.sh, which builds the agents:
stripped sizes against the router budget, and the x86-64 agent's resident
memory and threads when idle and with 256 idle TCP connections from
127.0.0.1 open, and whether a keyed GET /mtr is still answered meanwhile.

Usage: scripts/footprint.py STRIPPED_AGENT UNSTRIPPED_AGENT [MIPSEL_AGENT]
Ends with status 1 when a figure misses its target.
"""
import os
import socket
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
from harness import free_port, proc_status  # noqa: E402

host_stripped, host_full, mipsel = (sys.argv[1:4] + [""])[:3]
KB, MB = 1024, 1024 * 1024
CONNECTIONS = 256
missed = []


def verdict(name, value, limit, unit, scale):
    ok = value <= limit
    note = "ok" if ok else f"MISSED by {(value - limit) / KB:.0f} kB"
    print(f"{name}: {value / scale:.2f} {unit} (target <= {limit / scale:.2f} {unit}) {note}")
    if not ok:
        missed.append(name)
    return ok


def biggest_symbols(nm, binary, count=12):
    out = subprocess.run([nm, "--size-sort", "-r", "-C", "--radix=d", binary],
                         capture_output=True, text=True).stdout.splitlines()
    for line in out[:count]:
        size, kind, name = line.split(" ", 2)
        print(f"    {int(size):>8} {kind} {name[:100]}")


def explain_size(full, size="size", nm="nm"):
    print(subprocess.run([size, full], capture_output=True, text=True).stdout.rstrip())
    print("  biggest symbols:")
    biggest_symbols(nm, full)


# Sizes.
if mipsel:
    if not verdict("mipsel static stripped size", os.path.getsize(mipsel), int(1.5 * MB), "MB", MB):
        explain_size(mipsel + ".full", "llvm-size-14", "llvm-nm-14")
if not verdict("x86-64 dynamic stripped size", os.path.getsize(host_stripped), 1 * MB, "MB", MB):
    explain_size(host_full)


def status(pid, detail=False):
    fields = proc_status(pid)
    rss, threads = fields["VmRSS"] * KB, fields["Threads"]
    if detail:
        return rss, threads, fields["RssAnon"] * KB, fields["RssFile"] * KB
    return rss, threads


def private_bytes(pid):
    # Pages no other process shares: what the agent alone costs the host.
    total = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                total += int(line.split()[1]) * KB
    return total


def biggest_mappings(pid, count=8):
    rss, name = {}, "[anon]"
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if "-" in parts[0] and not parts[0].endswith(":"):
                name = parts[5] if len(parts) > 5 else "[anon]"
            elif parts[0] == "Rss:":
                rss[name] = rss.get(name, 0) + int(parts[1])
    for name, kb in sorted(rss.items(), key=lambda kv: -kv[1])[:count]:
        print(f"    {kb:>6} kB {name}")


def listening(port):
    # Read from the kernel's socket tables, so that no connection is made
    # before the idle figures are taken.
    want = f":{port:04X}"
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[1].endswith(want) and fields[3] == "0A":
                        return True
        except OSError:
            pass
    return False


def mtr_answered(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/mtr?key=k", timeout=10) as r:
            return r.status == 200 and b'"success":true' in r.read()
    except OSError as e:
        print(f"  GET /mtr failed: {e}")
        return False


def rss_verdict(pid, name, value, limit):
    """The verdict on an RSS figure; on a miss, the agent's biggest mappings."""
    if not verdict(name, value, limit, "MB", MB):
        print("  biggest mappings:")
        biggest_mappings(pid)


def request_check(port, when, miss):
    """A keyed GET /mtr must be answered; `miss` is recorded when it is not."""
    answered = mtr_answered(port)
    print(f"GET /mtr {when}: {'answered' if answered else 'NOT answered'}")
    if not answered:
        missed.append(miss)


port = free_port()
agent = subprocess.Popen([host_stripped, "-port", str(port), "-key", "k"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
clients = []
try:
    deadline = time.monotonic() + 15
    while True:
        if agent.poll() is not None:
            sys.exit(f"the agent ended with status {agent.returncode} before listening")
        if listening(port):
            break
        if time.monotonic() > deadline:
            sys.exit(f"the agent did not listen on {port} within 15 s")
        time.sleep(0.1)
    time.sleep(0.5)
    idle_rss, idle_threads, anon, file_backed = status(agent.pid, detail=True)
    print(f"idle: VmRSS {idle_rss / KB:.0f} kB ({anon / KB:.0f} kB anonymous, "
          f"{file_backed / KB:.0f} kB file pages; {private_bytes(agent.pid) / KB:.0f} kB private), "
          f"{idle_threads} threads")
    rss_verdict(agent.pid, "idle RSS", idle_rss, 3 * MB)
    request_check(port, "on the idle agent", "request on the idle agent")
    time.sleep(0.5)
    after_one, _ = status(agent.pid)
    print(f"after one request: VmRSS {after_one / KB:.0f} kB")

    for _ in range(CONNECTIONS):
        clients.append(socket.create_connection(("127.0.0.1", port), timeout=5))
    # Wait (bounded) until the agent has taken them all up; a thread per
    # connection shows in the thread count.
    deadline = time.monotonic() + 10
    rss, threads = status(agent.pid)
    while threads < idle_threads + CONNECTIONS and time.monotonic() < deadline:
        time.sleep(0.2)
        rss, threads = status(agent.pid)
    time.sleep(0.5)
    rss, threads = status(agent.pid)
    print(f"with {CONNECTIONS} idle connections: VmRSS {rss / KB:.0f} kB, {threads} threads")
    rss_verdict(agent.pid, f"RSS added by {CONNECTIONS} connections", rss - idle_rss, 8 * MB)
    request_check(port, f"with {CONNECTIONS} connections open", "request while connections are open")
finally:
    for c in clients:
        c.close()
    if agent.poll() is None:
        time.sleep(1)
        rss, threads = status(agent.pid)
        print(f"after closing them: VmRSS {rss / KB:.0f} kB, {threads} threads")
    agent.kill()
    agent.wait()

if missed:
    print("missed: " + ", ".join(missed))
    sys.exit(1)
print("all footprint targets met")
