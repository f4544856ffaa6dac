#!/usr/bin/env python3
"""Figures of the agent under the attacks of the hardening round, one row
per attack: what it costs the agent (RSS, threads, descriptors, time) and
what a client sees. Run it against two builds to compare them:

    python3 bench/hostile_figures.py --binary build/vesk-status
    python3 bench/hostile_figures.py --binary /tmp/base/build/vesk-status

Every loop and wait is bounded (a row gives up after its time and says so),
every connection goes to 127.0.0.1. Row 12 waits 35 s to see the 30 s write
limit. A build without the limits reads /dev/zero until its address space
(capped here at 1 GiB) runs out. Stale network mounts (row 13) are made
by tests/e2e/test_hostile.py's test_08b_stuck_mounts_share_one_deadline
(FUSE mounts nobody serves; it needs the right to mount), which prints the
time of the first and the next /stat; allocation failures (row 6) need a
failing allocator: their figures come from the unit tests
(tests/unit/hoststats/allocation_failure_test.cpp).

Usage: bench/hostile_figures.py [--binary build/vesk-status] [--rows 1,2,3]
"""
import argparse
import os
import resource
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
from harness import Agent, HostTree, Ticker, proc_status, read_response, send_request  # noqa: E402

FIXTURES = harness.FIXTURES
KEY = "figures-Key-7"
O_CLOEXEC = 0o2000000


def status(pid):
    s = proc_status(pid)
    return {"rss": s["VmRSS"], "hwm": s["VmHWM"], "threads": s["Threads"]}


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def alive(agent):
    return agent.proc.poll() is None


def wait_threads(pid, want, timeout):
    deadline = time.monotonic() + timeout
    while status(pid)["threads"] > want and time.monotonic() < deadline:
        time.sleep(0.05)
    return status(pid)["threads"]


# Threads of the agent just after start, before any request: the main
# thread, and the console writer where there is one.
IDLE = {}


def left_over(agent, timeout=5):
    """Threads beyond the agent's idle ones, once they had `timeout` s to end."""
    pid = agent.proc.pid
    idle = IDLE[pid]
    return wait_threads(pid, idle, timeout) - idle


class Started(Agent):
    def __enter__(self):
        super().__enter__()
        IDLE[self.proc.pid] = self.settled_threads()
        return self


def timed_get(agent, target, timeout=10, headers=()):
    """(status or a failure word, seconds)."""
    started = time.monotonic()
    try:
        with agent.connect(timeout=timeout) as s:
            send_request(s, target, headers=headers)
            with s.makefile("rb") as f:
                r = read_response(f)
        return r.status, time.monotonic() - started, r.body
    except socket.timeout:
        return "no answer in %d s" % timeout, time.monotonic() - started, b""
    except (OSError, EOFError) as e:
        return type(e).__name__, time.monotonic() - started, b""


def host_tree(remove=()):
    """A private copy of e2e-host without the files in `remove`: (tree, root, env)."""
    tree = HostTree()
    for rel in remove:
        tree.remove(rel)
    return tree, tree.root, tree.env()


def row1():
    out = []
    head = b"GET /nope HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
    for name, start in (("chunk extension", head + b"1;"), ("trailer", head + b"0\r\nX-T: ")):
        with Started() as agent:
            pid = agent.proc.pid
            timed_get(agent, "/nope")  # the code of a request is paged in before measuring
            before = status(pid)["rss"]
            sent = 0
            started = time.monotonic()
            with agent.connect(timeout=5) as s:
                s.sendall(start)
                try:
                    while sent < 64 * 1024 * 1024:
                        s.sendall(b"e" * 65536)
                        sent += 65536
                except OSError:
                    pass
                grown = status(pid)["rss"] - before
                answer = b""
                try:
                    s.shutdown(socket.SHUT_WR)
                    while True:
                        chunk = s.recv(4096)
                        if not chunk:
                            break
                        answer += chunk
                except OSError:
                    pass
            # What the agent took is mostly kernel socket buffers; RSS is the agent's own.
            out.append("%s: %d KiB sent before the agent stopped taking it (%.1f s), RSS +%d kB, answer %r"
                       % (name, sent // 1024, time.monotonic() - started, grown,
                          answer.split(b"\r\n")[0] or "none (connection reset)"))
    return out


def row2():
    with Started(key=KEY, stdout=subprocess.PIPE) as agent:
        agent.proc.stdout.close()
        st, _, _ = timed_get(agent, "/mtr?key=wrong", timeout=5)
        time.sleep(0.3)
        code = agent.proc.poll()
        st2, _, _ = timed_get(agent, "/mtr?key=" + KEY, timeout=5)
        return ["wrong-key request: %s; agent %s; next request: %s"
                % (st, "alive" if code is None else "ended with status %d" % code, st2)]


def row3():
    with Started(key=KEY, stdout=subprocess.PIPE) as agent:
        pid = agent.proc.pid
        answered = 0
        started = time.monotonic()
        try:
            with agent.connect(timeout=5) as s, s.makefile("rb") as f:
                for i in range(3000):
                    send_request(s, "/mtr?key=wrong%d" % i)
                    read_response(f)
                    answered += 1
        except (OSError, EOFError):
            pass
        took = time.monotonic() - started
        return ["3000 keyed requests, console unread: %d answered in %.1f s; threads left over %d"
                % (answered, took, left_over(agent))]


def row4():
    r, w = os.pipe()
    try:
        with Started(pass_fds=(r,)) as agent:
            pid = agent.proc.pid
            with agent.connect() as s:
                s.sendall(b"GET /mtr HTTP/1.1\r\n")
                time.sleep(0.3)
                inheritable = []
                for fd in os.listdir("/proc/%d/fd" % pid):
                    if int(fd) <= 2:
                        continue
                    with open("/proc/%d/fdinfo/%s" % (pid, fd)) as info:
                        flags = next(int(x.split()[1], 8) for x in info if x.startswith("flags:"))
                    if not flags & O_CLOEXEC:
                        inheritable.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)).split(":")[0])
            return ["descriptors a command would inherit: %d %s" % (len(inheritable), sorted(inheritable))]
    finally:
        os.close(r)
        os.close(w)


def row5():
    if not os.path.exists("/usr/bin/lsb_release"):
        return ["skipped: no /usr/bin/lsb_release here (the unit tests show df and lsb_release)"]
    out = []
    for fixture in ("bin-lsb-hangs", "bin-lsb-leaves-child", "bin-lsb-endless"):
        tree, root, env = host_tree(remove=("etc/lsb-release",))
        env["PATH"] = os.path.join(FIXTURES, fixture)
        try:
            with Started(env=env, key=KEY) as agent, Ticker(root):
                st, took, body = timed_get(agent, "/stat?key=" + KEY, timeout=60)
                s = status(agent.proc.pid)
                out.append("%s: /stat %s in %.2f s, peak RSS %d kB, threads left over %d"
                           % (fixture[4:], st, took, s["hwm"], left_over(agent)))
        finally:
            tree.close()
    return out


def row7():
    out = []
    rows = [("FIFO as net/dev", "proc/net/dev", None), ("FIFO as stat", "proc/stat", None),
            ("FIFO as 1/mountinfo", "proc/1/mountinfo", None), ("/dev/zero as net/dev", "proc/net/dev", "/dev/zero")]

    def capped():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))

    for name, rel, target in rows:
        tree, root, env = host_tree(remove=(rel,))
        path = os.path.join(root, rel)
        if target:
            os.symlink(target, path)
        else:
            os.mkfifo(path)
        try:
            with Started(env=env, key=KEY, preexec_fn=capped if target else None) as agent:
                st, took, _ = timed_get(agent, "/stat?key=" + KEY, timeout=10)
                s = status(agent.proc.pid)
                out.append("%s: /stat %s in %.2f s, peak RSS %d kB, threads left over %d"
                           % (name, st, took, s["hwm"], left_over(agent)))
        finally:
            tree.close()
    return out


def row8():
    tree, root, env = host_tree()
    with open(os.path.join(root, "proc/1/mountinfo"), "w") as f:
        f.write("x" * (8 * 1024 * 1024) + "\n")
    try:
        with Started(env=env, key=KEY) as agent:
            before = len(agent.sync())
            timed_get(agent, "/stat?key=" + KEY)
            grown = len(agent.sync()) - before - len(agent.marker_line()) * 1
            return ["8 MiB mount table line: %d bytes of standard output per /stat" % grown]
    finally:
        tree.close()


def row9():
    k = KEY.encode()
    carriers = [b"Referer: http://dash/?key=" + k, b"Cookie: key=" + k, b"Proxy-Authorization: Basic " + k,
                b"X-Api-Key: " + k, b"Host: " + k]
    with Started(key=KEY) as agent:
        for header in carriers + [b"Host: x"]:
            target = b"/stat" if header != b"Host: x" else b"/stat?a=1;key=" + k
            s = agent.connect()
            s.sendall(b"GET " + target + b" HTTP/1.1\r\n" + header + b"\r\nkey: " + k + b"\r\n\r\n")
            time.sleep(0.25)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            s.close()
        time.sleep(1.0)
        shown = (agent.sync() + agent.stderr()).count(k)
    with tempfile.TemporaryDirectory() as tmp:
        config = os.path.join(tmp, "c.yaml")
        with open(config, "w") as f:
            f.write("key: *%s\n" % KEY)
        startup = sum(harness.run_to_exit(args)[2].count(k) for args in (["---key=" + KEY], ["-c", config]))
    return ["key shown in clear: %d times for 6 reset requests; %d times in 2 start-up errors" % (shown, startup)]


def row10():
    def few():
        resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))

    tree, root, env = host_tree()
    idle = []
    try:
        with Started(env=env, key=KEY, preexec_fn=few) as agent, Ticker(root):
            with agent.connect(timeout=10) as dash, dash.makefile("rb") as f:
                send_request(dash, "/stat?key=" + KEY)
                read_response(f)
                for _ in range(300):
                    idle.append(agent.connect(timeout=5))
                busy = harness.count_busy(idle, wait=0.05)
                dash.settimeout(10)
                send_request(dash, "/stat?key=" + KEY)
                try:
                    r = read_response(f)
                    dash_result = "%d %s" % (r.status, r.body[:70].decode("utf-8", "replace"))
                except (OSError, EOFError) as e:
                    dash_result = type(e).__name__
            fds = descriptors(agent.proc.pid)
        return ["descriptor limit 256, 300 idle connections: %d answered 503 at once, the rest held; agent "
                "descriptors %d; the dashboard's next /stat: %s" % (busy, fds, dash_result)]
    finally:
        for s in idle:
            s.close()
        tree.close()


def row11():
    head = b"GET /mtr HTTP/1.1\r\nHost: x\r\nContent-Length: 65535\r\n\r\n"
    with Started(key=KEY) as agent:
        pid = agent.proc.pid
        for _ in range(20):
            timed_get(agent, "/mtr?key=" + KEY)
        wait_threads(pid, IDLE[pid], 5)
        idle = status(pid)["rss"]
        socks = []
        for _ in range(500):
            s = agent.connect()
            s.sendall(head + b"b" * 65534)
            socks.append(s)
        deadline = time.monotonic() + 20
        while status(pid)["threads"] < 480 and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
        held = status(pid)["rss"]
        for s in socks:
            s.close()
        wait_threads(pid, IDLE[pid], 15)
        time.sleep(3)  # the quiet second after which freed memory goes back
        after = status(pid)["rss"]
        return ["500 connections holding 64 KiB - 1 of body: %.1f kB each while open; RSS idle %d kB, "
                "afterwards %d kB (%+d kB)" % ((held - idle) / 500.0, idle, after, after - idle)]


def sockstat_tcp_pages():
    with open("/proc/net/sockstat") as f:
        for line in f:
            if line.startswith("TCP:"):
                parts = line.split()
                return int(parts[parts.index("mem") + 1])
    return 0


def row12():
    # Requests whose answers echo 8 KiB each; the clients send what the agent
    # will take and read nothing.
    request = b"GET /mtr?key=%s&host=%s HTTP/1.1\r\nHost: x\r\n\r\n" % (KEY.encode(), b"h" * 8192)
    with Started(key=KEY) as agent:
        pid = agent.proc.pid
        base_pages = sockstat_tcp_pages()
        socks = []
        for _ in range(50):
            s = agent.connect()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.setblocking(False)
            socks.append(s)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            for s in socks:
                try:
                    s.send(request)
                except (BlockingIOError, OSError):
                    pass
        during = status(pid)["threads"] - IDLE[pid], (sockstat_tcp_pages() - base_pages) * 4
        time.sleep(32)
        after = status(pid)["threads"] - IDLE[pid], (sockstat_tcp_pages() - base_pages) * 4
        for s in socks:
            s.close()
        return ["50 pipelining clients that never read: after 5 s %d connection threads, %d kB of TCP buffers "
                "(both ends); after 37 s %d threads, %d kB" % (during + after)]


ROWS = {1: row1, 2: row2, 3: row3, 4: row4, 5: row5, 7: row7, 8: row8, 9: row9, 10: row10, 11: row11, 12: row12}


def main():
    ap = argparse.ArgumentParser()
    harness.add_binary_argument(ap)
    ap.add_argument("--rows", default=",".join(str(r) for r in ROWS))
    args = ap.parse_args()
    harness.use_binary(args.binary)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 2048 <= hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (2048, hard))
    for n in (int(x) for x in args.rows.split(",")):
        started = time.monotonic()
        try:
            lines = ROWS[n]()
        except Exception as e:  # noqa: BLE001 - a row that breaks is reported, the others run
            lines = ["failed: %r" % e]
        for line in lines:
            print("row %2d: %s" % (n, line))
        print("        (%.1f s)" % (time.monotonic() - started), flush=True)


if __name__ == "__main__":
    sys.exit(main())
