#!/usr/bin/env python3
"""The black-box check of scripts/system-test.sh, run from the host against
a guest booted under full-system emulation: the agent's answers on its
forwarded port, each compared with the guest's own facts, read inside the
guest by its control server (busybox httpd and tests/system/guest's
www/cgi-bin/facts) just before and just after the agent's answer.

Usage: check.py --agent-port P --control-port C --floor-port F --key K
                --qemu-pid PID --console FILE --blob-size N [--burst 256]
Ends with status 1 when a check fails; prints every check and the figures.
"""

import argparse
import json
import math
import os
import socket
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
from harness import read_response, send_request  # noqa: E402

REFUSAL = b'{"data":"Api key Incorrect","success":false}'
MTR_BODY = '{"data":{"count":3,"host":"gw","message":"MTR功能暂时禁用，等待依赖问题解决"},"success":true}'.encode()
JSON_TYPE = "application/json; charset=utf-8"
TOP = ["cpu", "disk", "disks", "host", "mem", "net", "walled"]
HOST = ["hostname", "uptime", "bootTime", "procs", "os", "platform", "platformFamily", "platformVersion",
        "kernelVersion", "kernelArch", "virtualizationSystem", "virtualizationRole", "hostid"]
SWAP = ["total", "used", "free", "usedPercent", "sin", "sout", "pgin", "pgout", "pgfault", "pgmajfault"]
VIRTUAL = ["total", "available", "used", "usedPercent", "free", "active", "inactive", "wired", "laundry",
           "buffers", "cached", "writeback", "dirty", "writebacktmp", "shared", "slab", "sreclaimable",
           "sunreclaim", "pagetables", "swapcached", "commitlimit", "committedas", "hightotal", "highfree",
           "lowtotal", "lowfree", "swaptotal", "swapfree", "mapped", "vmalloctotal", "vmallocused",
           "vmallocchunk", "hugepagestotal", "hugepagesfree", "hugepagesize"]
# File-system types the agent leaves out of "disks".
PSEUDO = {"devfs", "tmpfs", "devtmpfs", "none", "proc", "sysfs", "cgroup", "cgroup2", "pstore", "debugfs",
          "securityfs", "autofs"}
# The footprint budget (scripts/footprint.py): 3 MB idle and 8 MB more for
# 256 connections.
PEAK_RSS_LIMIT_KB = 11 * 1024
# The agent closes a connection whose first request byte has not come in
# 30 s (its server limits).
FIRST_BYTE_LIMIT = 30.0
KB = 1024


class Failed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failed(message)


# --- HTTP to the guest.

def http(port, target, headers=(), timeout=30):
    """One request on its own connection: a harness Response."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        send_request(s, target, headers=headers)
        return read_response(s.makefile("rb"))


def parse_answer(body):
    """The agent's JSON, rejecting repeated members and non-finite numbers;
    dictionaries keep the order of the text."""
    def pairs(items):
        keys = [k for k, _ in items]
        expect(len(keys) == len(set(keys)), "repeated member in %s" % keys)
        return dict(items)

    def constant(name):
        raise Failed("non-finite number %s in the answer" % name)

    return json.loads(body, object_pairs_hook=pairs, parse_constant=constant)


class Guest:
    def __init__(self, args):
        self.args = args
        self.key = args.key

    def facts(self, *sections, timeout=30):
        """The control server's sections: name -> list of lines. busybox
        httpd answers CGI output without a length and closes."""
        with socket.create_connection(("127.0.0.1", self.args.control_port), timeout=timeout) as s:
            s.sendall(("GET /cgi-bin/facts?%s HTTP/1.0\r\n\r\n" % "&".join(sections)).encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        expect(head.startswith(b"HTTP/1.") and b" 200 " in head.split(b"\r\n")[0],
               "control server: %r" % head[:80])
        found, name = {}, None
        for line in body.decode("utf-8", "replace").split("\n"):
            if line.startswith("== "):
                name = line[3:]
                found[name] = []
            elif name is not None:
                found[name].append(line)
        for name in found:
            while found[name] and found[name][-1] == "":
                found[name].pop()
        return found

    def stat(self, port=None):
        """GET /stat with the key: (Response, data or None)."""
        r = http(port or self.args.agent_port, "/stat", headers=[("key", self.key)], timeout=60)
        data = parse_answer(r.body)["data"] if r.status == 200 else None
        return r, data


# --- The guest's facts, parsed.

def meminfo(lines):
    return {line.split(":")[0]: int(line.split()[1]) for line in lines if line.split()[1:]}


def btime(lines):
    return int(next(line.split()[1] for line in lines if line.startswith("btime ")))


def processors(lines):
    return sum(1 for line in lines if line.startswith("cpu") and line[3:4].isdigit())


def net_dev(lines):
    counters = {}
    for line in lines[2:]:
        name, _, rest = line.rpartition(":")
        fields = rest.split()
        counters[name.strip()] = (int(fields[0]), int(fields[8]))
    return counters


def where_lost(lines):
    """From /proc/net/dev and /proc/net/netstat: connections the listen
    queue could not take (overflows, drops) and eth0's received packets
    dropped by the kernel and the card (drop, fifo)."""
    found = {}
    for line in lines:
        name, _, rest = line.rpartition(":")
        fields = rest.split()
        if name.strip() == "eth0" and len(fields) > 4:
            found["eth0 drops"] = int(fields[3]) + int(fields[4])
    for head, values in zip(lines, lines[1:]):
        if head.startswith("TcpExt:") and values.startswith("TcpExt:"):
            table = dict(zip(head.split()[1:], values.split()[1:]))
            found["listen overflows"] = int(table.get("ListenOverflows", 0))
            found["listen drops"] = int(table.get("ListenDrops", 0))
    return found


def process_stat(line):
    """pid, comm, ppid, utime, stime of a /proc/<pid>/stat line."""
    close = line.rfind(")")
    fields = line[close + 2:].split()
    return int(line.split(" ", 1)[0]), line[line.find("(") + 1:close], int(fields[1]), int(fields[11]), int(fields[12])


def processes_without_this_request(lines):
    """The number of processes but those of the control request that listed
    them: the first line names the script and its parent (the server's
    child for the request)."""
    _, parent = (int(x) for x in lines[0].split())
    parents = {}
    for line in lines[1:]:
        pid, _, ppid, _, _ = process_stat(line)
        parents[pid] = ppid

    def of_request(pid):
        while pid > 1:
            if pid == parent:
                return True
            pid = parents.get(pid, 0)
        return False

    return sum(1 for pid in parents if not of_request(pid))


def mounts(lines):
    """(device, mount point, type) of every mountinfo line, in order."""
    found = []
    for line in lines:
        before, _, after = line.partition(" - ")
        found.append((after.split()[1], before.split()[4], after.split()[0]))
    return found


def statfs_figures(lines):
    """mount point -> (total, used, free) in bytes, as the agent computes
    them from statfs: blocks, blocks less free blocks, available blocks."""
    figures = {}
    for line in lines:
        size, blocks, free, available, point = line.split(" ", 4)
        size, blocks, free, available = int(size), int(blocks), int(free), int(available)
        figures[point] = (blocks * size, (blocks - free) * size, available * size)
    return figures


def df_figures(lines):
    """mount point -> (total, used, available) in bytes from `df -k`."""
    return {f[5]: (int(f[1]) * KB, int(f[2]) * KB, int(f[3]) * KB) for f in (line.split() for line in lines[1:])}


def running(lines):
    """Whether the process of a facts section (its pid, then its stat line)
    runs: it has a stat line that is not a zombie's."""
    return len(lines) > 1 and lines[1][lines[1].rfind(")") + 2:].split()[0] != "Z"


def agent_ticks(lines):
    expect(running(lines), "the process %s is not running" % (lines[0] if lines else "?"))
    _, _, _, user, system = process_stat(lines[1])
    return user, system


def status_field(lines, name):
    return next((int(line.split()[1]) for line in lines if line.startswith(name + ":")), None)


def between(value, a, b):
    return min(a, b) <= value <= max(a, b)


# --- The checks, in order. Each returns a line of figures or raises Failed.

class Check:
    def __init__(self, args):
        self.args = args
        self.guest = Guest(args)
        self.figures = {}
        self.results = []

    def run(self, name, fn):
        started = time.monotonic()
        try:
            detail = fn()
            self.results.append((name, True))
            print("ok    %s (%.1f s)%s" % (name, time.monotonic() - started, ": " + detail if detail else ""),
                  flush=True)
        except (Failed, OSError, ValueError, KeyError, IndexError, StopIteration, EOFError) as e:
            self.results.append((name, False))
            print("FAIL  %s: %s: %s" % (name, type(e).__name__, e), flush=True)

    # Boot: the control server answers once /init has started everything.
    def wait_for_guest(self):
        deadline = time.monotonic() + self.args.boot_limit
        while time.monotonic() < deadline:
            self.qemu_alive()
            try:
                if self.guest.facts("ready", timeout=5).get("ready") == ["yes"]:
                    return
            except (OSError, Failed):
                pass
            time.sleep(0.5)
        raise Failed("the guest's control server did not answer within %d s" % self.args.boot_limit)

    def qemu_alive(self):
        try:
            os.kill(self.args.qemu_pid, 0)
        except ProcessLookupError:
            raise Failed("qemu has ended") from None
        with open(self.args.console, errors="replace") as f:
            expect("Kernel panic" not in f.read(), "the guest's kernel panicked")

    def first_answer(self):
        deadline = time.monotonic() + 60
        while True:
            self.qemu_alive()
            agent = self.guest.facts("agent", "log")
            if not running(agent["agent"]):
                raise Failed("the agent is not running; its output:\n    "
                             + "\n    ".join(agent["log"] or ["(none)"]))
            try:
                r, data = self.guest.stat()
                expect(r.status == 200, "GET /stat: %d %r" % (r.status, r.body[:200]))
                return r, data
            except OSError:
                if time.monotonic() > deadline:
                    raise Failed("the agent did not answer within 60 s") from None
                time.sleep(0.5)

    def boot(self):
        self.wait_for_guest()
        self.figures["control server up after"] = "%.1f s" % (time.monotonic() - self.args.started_monotonic)
        r, data = self.first_answer()
        took = time.monotonic() - self.args.started_monotonic
        self.figures["boot to the first /stat answer"] = "%.1f s" % took
        self.first = (r, data)
        return "first /stat answered %.1f s after qemu started" % took

    def answer_shape(self):
        r, data = self.first
        expect(r.header("Content-Type") == JSON_TYPE, "Content-Type %r" % r.header("Content-Type"))
        envelope = parse_answer(r.body)
        expect(list(envelope) == ["data", "success"] and envelope["success"] is True, "envelope %s" % list(envelope))
        orders = [("data", list(data), TOP), ("host", list(data["host"]), HOST),
                  ("mem", list(data["mem"]), ["swap", "virtual"]), ("mem.swap", list(data["mem"]["swap"]), SWAP),
                  ("mem.virtual", list(data["mem"]["virtual"]), VIRTUAL), ("cpu", list(data["cpu"]), ["multi", "single"]),
                  ("disk", list(data["disk"]), ["free", "total", "used"]),
                  ("net", list(data["net"]), ["delta", "devices", "total"]),
                  ("net.devices", list(data["net"]["devices"]), sorted(data["net"]["devices"]))]
        for d in data["disks"]:
            orders.append(("disks item", list(d), ["device", "free", "fstype", "mount", "percent", "total", "used"]))
        for name, device in data["net"]["devices"].items():
            orders.append(("net.devices." + name, list(device), ["delta", "total"]))
        for name, got, want in orders:
            expect(got == want, "%s members %s, want %s" % (name, got, want))
        expect(data["walled"] is False, "walled %r" % data["walled"])
        return "%d bytes, members in order" % len(r.body)

    def host_and_memory(self):
        sections = ("uname", "meminfo", "stat", "uptime", "procs", "bootid")
        before = self.guest.facts(*sections)
        r, data = self.guest.stat()
        after = self.guest.facts(*sections)
        expect(r.status == 200, "GET /stat: %d %r" % (r.status, r.body[:200]))
        host, mem = data["host"], data["mem"]
        release, machine, node = before["uname"]
        m1, m2 = meminfo(before["meminfo"]), meminfo(after["meminfo"])
        up1, up2 = float(before["uptime"][0].split()[0]), float(after["uptime"][0].split()[0])
        procs1 = processes_without_this_request(before["procs"])
        procs2 = processes_without_this_request(after["procs"])
        cpus = processors(before["stat"])
        swap = mem["swap"]
        rows = [
            ("memory total", mem["virtual"]["total"], m1["MemTotal"] * KB, m1["MemTotal"] == m2["MemTotal"]),
            ("swap total", swap["total"], m1["SwapTotal"] * KB, True),
            ("kernel version", host["kernelVersion"], release, True),
            ("kernel architecture", host["kernelArch"], machine, True),
            ("host name", host["hostname"], node, True),
            ("boot time", host["bootTime"], btime(before["stat"]), btime(after["stat"]) == btime(before["stat"])),
            ("processors", len(data["cpu"]["single"]), cpus, cpus == processors(after["stat"])),
            ("os", host["os"], "linux", True),
            ("platform", (host["platform"], host["platformFamily"], host["platformVersion"]),
             ("openwrt", "", "23.05.3"), True),
            # What the board shows (scripts/system-test.sh says per target):
            # nothing on Malta, which reads like a router; virtio's PCI
            # devices on the ARM boards.
            ("virtualization", (host["virtualizationSystem"], host["virtualizationRole"]),
             tuple(self.args.virtualization.split(",", 1)), True),
            # No DMI and no machine-id on a router: the kernel's boot id.
            ("host id", host["hostid"], before["bootid"][0].lower(), True),
        ]
        for name, got, want, steady in rows:
            expect(steady, "the guest's %s changed between its two looks" % name)
            expect(got == want, "%s: agent %r, guest %r" % (name, got, want))
        expect(between(swap["free"], m1["SwapFree"] * KB, m2["SwapFree"] * KB),
               "swap free %d, guest %d..%d" % (swap["free"], m1["SwapFree"] * KB, m2["SwapFree"] * KB))
        expect(swap["used"] == swap["total"] - swap["free"], "swap used %d" % swap["used"])
        expect(m1["SwapTotal"] > 0, "the guest has no swap")
        # sysinfo counts whole seconds, rounded up.
        expect(math.floor(up1) <= host["uptime"] <= math.ceil(up2) + 1,
               "uptime %d, guest %.2f..%.2f" % (host["uptime"], up1, up2))
        # Kernel workers come and go between the readings (seen: 2 more
        # during the agent's read on a loaded host), so a few are allowed.
        expect(between(host["procs"], min(procs1, procs2) - 3, max(procs1, procs2) + 3),
               "procs %d, guest %d..%d" % (host["procs"], procs1, procs2))
        for busy in [data["cpu"]["multi"]] + data["cpu"]["single"]:
            expect(0 <= busy <= 1, "busy fraction %r" % busy)
        self.figures["guest memory"] = "%d kB total, %d kB swap" % (m1["MemTotal"], m1["SwapTotal"])
        return ("memory %d kB, swap %d kB, %d processor, %s %s, boot time %d, uptime %d s, %d processes, %s %s"
                % (m1["MemTotal"], m1["SwapTotal"], cpus, machine, release, host["bootTime"], host["uptime"],
                   host["procs"], host["platform"], host["platformVersion"]))

    def disks(self):
        before = self.guest.facts("mountinfo", "statfs", "df")
        r, data = self.guest.stat()
        after = self.guest.facts("statfs", "df")
        expect(r.status == 200, "GET /stat: %d" % r.status)
        table = mounts(before["mountinfo"])
        s1, s2 = statfs_figures(before["statfs"]), statfs_figures(after["statfs"])
        d1, d2 = df_figures(before["df"]), df_figures(after["df"])
        want = [(dev, point, kind) for dev, point, kind in table if kind not in PSEUDO and s1[point][0] > 0]
        got = [(d["device"], d["mount"], d["fstype"]) for d in data["disks"]]
        expect(got == want, "disks %s, guest %s" % (got, want))
        kinds = {kind for _, _, kind in table}
        expect("ext2" in kinds and "tmpfs" in kinds, "the guest lacks its ext2 or tmpfs mount: %s" % table)
        for d in data["disks"]:
            point = d["mount"]
            figures = (d["total"], d["used"], d["free"])
            for name, a, b in (("statfs", s1[point], s2[point]),) + (
                    (("df", d1[point], d2[point]),) if point in d1 else ()):
                for i, what in enumerate(("total", "used", "free")):
                    expect(between(figures[i], a[i], b[i]),
                           "%s %s: agent %d, guest's %s %d..%d" % (point, what, figures[i], name, a[i], b[i]))
        root = s1["/"]
        expect((data["disk"]["total"], data["disk"]["used"], data["disk"]["free"]) == root,
               "disk %s, guest's statfs of / %s" % (data["disk"], root))
        left_out = sorted("%s %s" % (kind, point) for _, point, kind in table if kind in PSEUDO)
        return "listed %s; left out %s" % (", ".join("%s %s" % (k, p) for _, p, k in want), ", ".join(left_out))

    def interfaces(self):
        before = self.guest.facts("netdev")
        r, data = self.guest.stat()
        after = self.guest.facts("netdev")
        expect(r.status == 200, "GET /stat: %d" % r.status)
        n1, n2 = net_dev(before["netdev"]), net_dev(after["netdev"])
        devices = data["net"]["devices"]
        expect(sorted(devices) == sorted(n1), "interfaces %s, guest %s" % (sorted(devices), sorted(n1)))
        for name, device in devices.items():
            for i, way in enumerate(("in", "out")):
                expect(between(device["total"][way], n1[name][i], n2[name][i]),
                       "%s %s total %d, guest %d..%d" % (name, way, device["total"][way], n1[name][i], n2[name][i]))
        expect(data["net"]["total"] == devices["eth0"]["total"], "net total %s" % data["net"]["total"])
        expect(data["net"]["delta"] == devices["eth0"]["delta"], "net delta %s" % data["net"]["delta"])
        return "eth0 %s, lo %s" % (devices["eth0"]["total"], devices["lo"]["total"])

    def traffic(self):
        """Two /stat on one connection, a fetch of the blob (N bytes) from
        the control server during the second one's window. Between the first
        answer's second reading and the next request's first reading only
        that answer and the next request cross eth0, so the growth of the
        totals is the window's bytes plus those: the rates must be that
        growth over the half second, and cover the blob."""
        size = self.args.blob_size
        attempts = []
        for attempt in range(3):
            with socket.create_connection(("127.0.0.1", self.args.agent_port), timeout=60) as s:
                f = s.makefile("rb")
                request = "/stat?key=" + self.args.key
                send_request(s, request)
                first = read_response(f)
                send_request(s, request)
                time.sleep(0.1)
                fetched = len(http(self.args.control_port, "/blob", timeout=30).body)
                second = read_response(f)
            expect(first.status == 200 and second.status == 200, "statuses %d %d" % (first.status, second.status))
            expect(fetched == size, "fetched %d bytes of the blob, want %d" % (fetched, size))
            a, b = (parse_answer(x.body)["data"]["net"]["devices"]["eth0"] for x in (first, second))
            growth = {way: b["total"][way] - a["total"][way] for way in ("in", "out")}
            window = {way: b["delta"][way] * 0.5 for way in ("in", "out")}
            for way in ("in", "out"):
                expect(window[way] == int(window[way]) and 0 <= window[way] <= growth[way],
                       "%s: window %s bytes, growth %d" % (way, window[way], growth[way]))
            expect(growth["out"] >= size, "eth0 sent %d bytes, the blob alone is %d" % (growth["out"], size))
            # What crossed between the two windows: the first answer out, the
            # second request in, their TCP segments and acknowledgements.
            slack = {"out": len(first.body) + 2048, "in": len(request) + 2048}
            outside = {way: growth[way] - window[way] for way in ("in", "out")}
            attempts.append("out: window %d of growth %d, in: window %d of growth %d"
                            % (window["out"], growth["out"], window["in"], growth["in"]))
            if window["out"] >= size and all(outside[w] <= slack[w] for w in ("in", "out")):
                return "attempt %d: %s" % (attempt + 1, attempts[-1])
        # The fetch never fell wholly into a window: the guest was too slow.
        raise Failed("the blob never fell inside a window: " + "; ".join(attempts))

    def configuration_and_refusals(self):
        log = self.guest.facts("log")["log"]
        expect(log[:2] == ["Api port: 8080", "Api key: ***"], "the agent's first lines %s" % log[:2])
        port = self.args.agent_port
        rows = [("the command line's key (the file's wins)", "/stat", [("key", "command-line-key")], 500, REFUSAL),
                ("no key", "/stat", [], 500, REFUSAL),
                ("wrong key in the query", "/mtr?key=nope", [], 500, REFUSAL),
                ("/mtr", "/mtr?host=gw&count=3", [("key", self.args.key)], 200, MTR_BODY)]
        for name, target, headers, status, body in rows:
            r = http(port, target, headers)
            expect((r.status, r.body) == (status, body), "%s: %d %r" % (name, r.status, r.body))
            expect(r.header("Content-Type") == JSON_TYPE, "%s: Content-Type %r" % (name, r.header("Content-Type")))
        return "port and key from the file; refusals and /mtr as documented"

    def cpu_per_snapshot(self):
        """The agent's and the floor program's CPU over the same number of
        requests, both series at once, from their /proc/<pid>/stat."""
        n = self.args.requests
        before = self.guest.facts("agent", "floor", "dmesg")
        clock = next((line.split("CPU frequency")[1].split()[0] for line in before["dmesg"]
                      if "CPU frequency" in line), None)
        statuses = {"agent": [], "floor": []}

        def series(name, port):
            for _ in range(n):
                try:
                    statuses[name].append(http(port, "/stat", headers=[("key", self.args.key)], timeout=60).status)
                except OSError as e:
                    statuses[name].append(str(e))

        names = ["agent", "floor"] if self.args.floor_port else ["agent"]
        ports = {"agent": self.args.agent_port, "floor": self.args.floor_port}
        threads = [threading.Thread(target=series, args=(name, ports[name])) for name in names]
        started = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        took = time.monotonic() - started
        after = self.guest.facts("agent", "floor")
        for name in names:
            expect(statuses[name] == [200] * n, "%s answers %s" % (name, statuses[name]))
        lines = []
        cost = {}
        for name in names:
            u1, s1 = agent_ticks(before[name])
            u2, s2 = agent_ticks(after[name])
            # /proc/<pid>/stat counts in hundredths of a second.
            cost[name] = (u2 - u1 + s2 - s1) * 10.0 / n
            lines.append("%s %.1f ms (%d user + %d system ticks over %d)" % (name, cost[name], u2 - u1, s2 - s1, n))
        self.figures["plain agent per snapshot (ms)"] = cost["agent"]
        if "floor" in cost:
            lines.append("agent/floor %.1f" % (cost["agent"] / cost["floor"] if cost["floor"] else float("inf")))
        else:
            lines.append("no floor program")
        if clock:
            # The emulated processor's nominal clock, as the guest's kernel
            # measured it against the board's clock: scaled to a router's
            # clock as if the emulation ran at that speed (it runs as fast as
            # the host lets it, so this is an estimate).
            self.figures["guest's nominal clock"] = "%s MHz" % clock
            self.figures["agent per snapshot scaled to an 880 MHz core"] = "%.1f ms" % (
                cost["agent"] * float(clock) / 880)
        self.figures["CPU per snapshot inside the guest"] = "; ".join(lines)
        return "%s; %d requests each in %.1f s" % ("; ".join(lines), n, took)

    def https_cost(self):
        """The HTTPS agent's CPU for a full handshake (ECDSA P-256, TLS 1.3,
        the client checking the certificate) and one /stat, each on a new
        connection, against the plain agent's CPU per snapshot measured
        before: what HTTPS adds to a poll on the router."""
        n = self.args.requests
        ctx = ssl.create_default_context(cafile=self.args.tls_cert)
        before = self.guest.facts("tls-agent")
        statuses = []
        for _ in range(n):
            try:
                with socket.create_connection(("127.0.0.1", self.args.tls_port), timeout=60) as raw:
                    with ctx.wrap_socket(raw, server_hostname="127.0.0.1") as s:
                        send_request(s, "/stat", headers=[("key", "tls")])
                        statuses.append(read_response(s.makefile("rb")).status)
            except (OSError, ssl.SSLError) as e:
                statuses.append(str(e))
        after = self.guest.facts("tls-agent")
        expect(statuses == [200] * n, "HTTPS answers %s" % statuses)
        u1, s1 = agent_ticks(before["tls-agent"])
        u2, s2 = agent_ticks(after["tls-agent"])
        cost = (u2 - u1 + s2 - s1) * 10.0 / n
        plain = self.figures.get("plain agent per snapshot (ms)")
        text = "%.1f ms per handshake and /stat" % cost
        if plain:
            text += ", %.1f snapshots' CPU" % (cost / plain)
        self.figures["HTTPS inside the guest"] = text
        return "%s over %d connections" % (text, n)

    def burst(self):
        """Many /stat at once on the small guest: every answer the agent
        gives is a 200. qemu's user networking loses a few requests of a
        burst by itself: the guest accepts the connection and the request
        never arrives, so the agent closes it unanswered at its 30 s
        first-byte limit, or the connection never reaches the guest. Those
        are counted apart, beside the guest's own counts of where packets
        and connections were dropped; a connection closed unanswered before
        that limit, or one the listen queue could not take, is the agent's
        own failure. The connections open over --ramp seconds: opened all at
        once, qemu lost one in four to one in ten."""
        n = self.args.burst
        start = self.guest.facts("watch-start", "agent", "log", "netdev", "netstat")
        agent_before, log_before = start["agent"], len(start["log"])
        results = [None] * n
        gate = threading.Barrier(n + 1)

        def one(i):
            gate.wait()
            time.sleep(i * self.args.ramp / n)
            started = time.monotonic()
            try:
                with socket.create_connection(("127.0.0.1", self.args.agent_port), timeout=40) as s:
                    send_request(s, "/stat", headers=[("key", self.args.key)])
                    r = read_response(s.makefile("rb"))
                    results[i] = ("answer", r.status, r.body, time.monotonic() - started)
            except (OSError, EOFError) as e:
                took = time.monotonic() - started
                # The agent's limit runs from its accept, after this start.
                kind = "lost" if isinstance(e, TimeoutError) or took >= FIRST_BYTE_LIMIT else "dropped"
                results[i] = (kind, type(e).__name__, took)

        threads = [threading.Thread(target=one, args=(i,)) for i in range(n)]
        for t in threads:
            t.start()
        gate.wait()
        started = time.monotonic()
        for t in threads:
            t.join()
        took = time.monotonic() - started
        after = self.guest.facts("watch-stop", "agent", "dmesg", "log", "netdev", "netstat")
        answers = [r for r in results if r[0] == "answer"]
        lost = [r for r in results if r[0] == "lost"]
        dropped = [r for r in results if r[0] == "dropped"]
        ok = [r for r in answers if r[1] == 200]
        others = [r for r in answers if r[1] != 200]
        for r in ok:
            parse_answer(r[2])
        least_available, most_threads = (int(x) for x in after["watch-stop"][0].split())
        peak = status_field(after["agent"], "VmHWM")
        oom = [line for line in after["dmesg"] if "Out of memory" in line or "oom-kill" in line]
        # An entry's reason is the line after its head.
        new_log = after["log"][log_before:]
        recoveries = [new_log[i + 1] for i, line in enumerate(new_log[:-1]) if "[Recovery]" in line]
        # Where a loss happened, in the guest's own counters.
        counted_before = where_lost(start["netdev"] + start["netstat"])
        counted_after = where_lost(after["netdev"] + after["netstat"])
        counted = ", ".join("%s %d" % (name, counted_after[name] - counted_before.get(name, 0))
                            for name in sorted(counted_after))
        summary = ("%d of %d answered 200 in %.1f s (slowest %.1f s), %d lost in the network%s (%s); peak RSS %d kB, "
                   "at most %d threads, least MemAvailable %d kB"
                   % (len(ok), n, took, max((r[3] for r in answers), default=0), len(lost),
                      " (%s)" % ", ".join("%s after %.0f s" % (r[1], r[2]) for r in lost[:8]) if lost else "",
                      counted, peak or 0, most_threads, least_available))
        self.figures["burst of %d /stat" % n] = summary
        expect(agent_before[0] == after["agent"][0] and running(after["agent"]),
               "the agent (pid %s) did not survive the burst" % agent_before[0])
        expect(not others and not recoveries,
               "%d answers other than 200 %s; %d [Recovery] entries in the agent's output %s"
               % (len(others), sorted({(r[1], r[2][:80]) for r in others}), len(recoveries), sorted(set(recoveries))))
        expect(not dropped, "%d connections closed unanswered before the agent's first-byte limit: %s"
               % (len(dropped), ", ".join("%s after %.1f s" % (r[1], r[2]) for r in dropped[:8])))
        expect(not oom, "the guest ran out of memory: %s" % oom[:3])
        # The agent's own part: its listen queue takes the whole burst. The
        # rest of a loss is the card's and the kernel's: packets dropped
        # while the one processor is busy with a hundred snapshots.
        overflows = counted_after.get("listen overflows", 0) - counted_before.get("listen overflows", 0)
        drops = counted_after.get("eth0 drops", 0) - counted_before.get("eth0 drops", 0)
        expect(overflows == 0, "the agent's listen queue overflowed %d times" % overflows)
        expect(not lost or drops > 0, "%d requests lost, and the guest dropped no packet" % len(lost))
        expect(len(lost) * 4 <= n, "%d of %d requests lost: more than qemu's networking loses" % (len(lost), n))
        expect(peak is not None and peak <= PEAK_RSS_LIMIT_KB, "peak RSS %s kB, budget %d kB" % (peak, PEAK_RSS_LIMIT_KB))
        r, _ = self.guest.stat()
        expect(r.status == 200, "after the burst GET /stat: %d" % r.status)
        return summary

    def poweroff(self):
        self.guest.facts("poweroff")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                os.kill(self.args.qemu_pid, 0)
            except ProcessLookupError:
                return "qemu ended"
            if os.path.exists("/proc/%d/stat" % self.args.qemu_pid):
                with open("/proc/%d/stat" % self.args.qemu_pid) as f:
                    if f.read().split(")")[-1].split()[0] == "Z":
                        return "qemu ended"
            time.sleep(0.2)
        raise Failed("qemu did not end within 20 s of poweroff -f")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--agent-port", type=int, required=True)
    parser.add_argument("--control-port", type=int, required=True)
    parser.add_argument("--floor-port", type=int, required=True, help="0: no floor program")
    parser.add_argument("--key", required=True)
    parser.add_argument("--tls-port", type=int, default=0, help="the guest's HTTPS agent (key \"tls\"); 0: none")
    parser.add_argument("--tls-cert", help="its certificate, which the client checks")
    parser.add_argument("--qemu-pid", type=int, required=True)
    parser.add_argument("--virtualization", default=",",
                        help="the virtualization system and role the agent must report, as SYSTEM,ROLE")
    parser.add_argument("--console", required=True)
    parser.add_argument("--blob-size", type=int, required=True)
    parser.add_argument("--boot-limit", type=int, default=180)
    parser.add_argument("--burst", type=int, default=256)
    parser.add_argument("--bursts", type=int, default=1)
    parser.add_argument("--ramp", type=float, default=1.0, help="seconds over which a burst's connections open")
    parser.add_argument("--requests", type=int, default=20, help="requests of the CPU series")
    parser.add_argument("--qemu-started", type=float, default=None,
                        help="time.monotonic() of qemu's start, if not now")
    args = parser.parse_args()
    args.started_monotonic = args.qemu_started if args.qemu_started is not None else time.monotonic()

    check = Check(args)
    check.run("boot and first answer", check.boot)
    if not check.results[-1][1]:
        print_console(args.console)
        return 1
    steps = [("answer and member order", check.answer_shape),
             ("host and memory against the guest", check.host_and_memory),
             ("disks against the guest's statfs and df", check.disks),
             ("interfaces against the guest's counters", check.interfaces),
             ("rates over a window with known traffic", check.traffic),
             ("configuration file, refusals, /mtr", check.configuration_and_refusals),
             ("CPU per snapshot beside the floor", check.cpu_per_snapshot)]
    if args.tls_port:
        steps.append(("HTTPS: a full handshake and /stat, beside /stat alone", check.https_cost))
    steps += [("burst %d of %d" % (i + 1, args.bursts), check.burst) for i in range(args.bursts)]
    for name, fn in steps:
        check.run(name, fn)
    check.run("poweroff", check.poweroff)
    print("figures:")
    for name, value in check.figures.items():
        print("  %s: %s" % (name, value))
    failed = [name for name, ok in check.results if not ok]
    if failed:
        print_console(args.console)
        print("system test FAILED: " + ", ".join(failed))
        return 1
    print("system test passed")
    return 0


def print_console(path):
    with open(path, errors="replace") as f:
        lines = f.read().splitlines()
    print("the guest's console, last lines:")
    for line in lines[-25:]:
        print("  | " + line)


if __name__ == "__main__":
    sys.exit(main())
