"""Hostile clients against the agent: malformed request lines and headers,
oversized heads and bodies, a body on GET, pipelining, clients that go away
mid-request and mid-answer, 500 idle connections, slow partial heads, and
invalid UTF-8 and NUL bytes. After each group the agent must still answer
/mtr, and the key must never reach standard output or standard error.

HostileHost holds one test per kind of attack that once hurt the agent:
endless chunk framing, a console nobody reads, descriptors a command could
inherit, misbehaving commands and host files, the key in other headers,
descriptor exhaustion and memory kept after a burst, mount points whose
statfs never returns (FUSE mounts nobody serves, where the machine lets the
test mount them). The time limits are shown in the unit tests (tests/unit/
httpkit/server_test.cpp, tests/unit/stat/bounded_usage_test.cpp), where
they can be made tiny.

Usage: python3 test_hostile.py --binary path/to/vesk-status [unittest args]
"""

import ctypes
import os
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Agent, HostTree, Ticker, proc_status, read_response, send_request  # noqa: E402

KEY = "h0stile-Key-93"
MTR_OK = b'{"data":{"count":5,"host":"",'


def raw_exchange(agent, data, timeout=5):
    """Sends bytes as they are; returns everything the agent answers until it closes."""
    with agent.connect(timeout=timeout) as s:
        try:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # the agent refused early and closed; read what it answered
        return read_answer(s)


def read_answer(sock):
    """Everything the agent sends until it closes (or resets, or goes quiet)."""
    chunks = []
    try:
        while True:
            c = sock.recv(65536)
            if not c:
                break
            chunks.append(c)
    except (ConnectionResetError, socket.timeout):
        pass
    return b"".join(chunks)


def status_of(answer):
    if not answer:
        return None
    return int(answer.split(b" ", 2)[1])


def reset_close(sock):
    """Closes with SO_LINGER 0: the peer sees a reset, not an orderly end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # 500 idle connections need more descriptors than some defaults allow.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 2048 <= hard or (hard == resource.RLIM_INFINITY and soft < 2048):
            resource.setrlimit(resource.RLIMIT_NOFILE, (2048, hard))
        cls.agent = Agent(key=KEY).__enter__()

    @classmethod
    def tearDownClass(cls):
        out, err = cls.agent.sync(), cls.agent.stderr()
        cls.agent.close()
        assert KEY.encode() not in out, "key on standard output"
        assert KEY.encode() not in err, "key on standard error"

    def tearDown(self):
        self.assert_serves()

    def assert_serves(self, deadline=5.0):
        started = time.monotonic()
        r = self.agent.request("/mtr", headers=[("key", KEY)])
        self.assertEqual(r.status, 200)
        self.assertTrue(r.body.startswith(MTR_OK), r.body)
        self.assertLess(time.monotonic() - started, deadline)

    def test_malformed_request_lines_and_headers(self):
        rows = [
            ("garbage line", b"GARBAGE\r\n\r\n"),
            ("no version", b"GET /mtr\r\n\r\n"),
            ("unknown version", b"GET /mtr HTTP/9.9\r\nHost: x\r\n\r\n"),
            ("blank method", b" /mtr HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("header without colon", b"GET /mtr HTTP/1.1\r\nHost: x\r\nNoColon\r\n\r\n"),
            ("blank before colon", b"GET /mtr HTTP/1.1\r\nHost : x\r\n\r\n"),
            ("bare LF line ends", b"GET /mtr HTTP/1.1\nHost: x\n\n"),
            ("folded header", b"GET /mtr HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n 2\r\n\r\n"),
            ("bad content length", b"GET /mtr HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n"),
            ("negative content length", b"GET /mtr HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n"),
            ("two content lengths", b"GET /mtr HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"),
            ("bad chunk size", b"GET /mtr HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
            ("target without slash", b"GET mtr HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("malformed escape in path", b"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("only line ends", b"\r\n\r\n\r\n\r\n"),
        ]
        for name, data in rows:
            with self.subTest(name):
                answer = raw_exchange(self.agent, data)
                # A plain refusal, an orderly close, or (for what the parser
                # still reads as a request) the key refusal; never a route's answer.
                self.assertIn(status_of(answer), (None, 400, 404, 500, 505), answer[:200])
                self.assertNotIn(b'"success":true', answer)

    def test_oversized_head_and_body(self):
        big_header = b"X-Big: " + b"a" * (17 * 1024) + b"\r\n"
        answer = raw_exchange(self.agent, b"GET /mtr HTTP/1.1\r\nHost: x\r\n" + big_header + b"\r\n")
        self.assertEqual(status_of(answer), 431, answer[:200])
        long_target = b"GET /mtr?host=" + b"b" * (17 * 1024) + b" HTTP/1.1\r\nHost: x\r\n\r\n"
        self.assertEqual(status_of(raw_exchange(self.agent, long_target)), 431)
        # An announced body over 64 KiB is refused before any of it is read.
        body = b"c" * (65 * 1024)
        head = b"GET /mtr HTTP/1.1\r\nHost: x\r\nkey: " + KEY.encode() + b"\r\n"
        answer = raw_exchange(self.agent, head + b"Content-Length: %d\r\n\r\n" % len(body))
        self.assertEqual(status_of(answer), 413, answer[:200])
        # Sent as well: the agent closes with the rest unread, so the 413 may
        # be overtaken by the reset; it is never served.
        chunked = head + b"Transfer-Encoding: chunked\r\n\r\n" + b"%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n"
        for data in (head + b"Content-Length: %d\r\n\r\n" % len(body) + body, chunked):
            self.assertIn(status_of(raw_exchange(self.agent, data)), (413, None))

    def test_body_on_get_and_pipelining(self):
        with self.agent.connect() as s:
            f = s.makefile("rb")
            # A body within the limit is read and dropped; the connection goes on.
            send_request(s, "/mtr?count=1", headers=[("key", KEY)], body=b"x" * 1000)
            r = read_response(f)
            self.assertEqual((r.status, r.body[:19]), (200, b'{"data":{"count":1,'))
            # Three requests in one write, answered in order on one connection.
            batch = b"".join(
                b"GET %s HTTP/1.1\r\nHost: x\r\nkey: %s\r\n\r\n" % (t, KEY.encode())
                for t in (b"/mtr?count=2", b"/nope", b"/mtr/?a=1"))
            s.sendall(batch)
            got = [read_response(f) for _ in range(3)]
            self.assertEqual([g.status for g in got], [200, 404, 301])
            self.assertTrue(got[0].body.startswith(b'{"data":{"count":2,'))
            self.assertEqual(got[2].header("Location"), "/mtr?a=1")

    def test_disconnect_mid_request(self):
        partials = [b"GET /mtr HT", b"GET /mtr HTTP/1.1\r\nHost: x\r\nkey: " + KEY.encode(),
                    b"GET /mtr HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc"]
        for data in partials:
            for reset in (False, True):
                s = self.agent.connect()
                s.sendall(data)
                if reset:
                    reset_close(s)
                else:
                    s.close()
        self.assert_serves()

    def test_disconnect_mid_answer(self):
        # /stat takes half a second: the peer is gone before the answer is written.
        targets = [("/stat?key=" + KEY, []), ("/stat", [("key", KEY)]), ("/walled?x=1&key=" + KEY, [])]
        for target, headers in targets:
            s = self.agent.connect()
            send_request(s, target, headers=headers)
            reset_close(s)
        for target, headers in targets:
            s = self.agent.connect()
            send_request(s, target, headers=headers)
            s.close()
        time.sleep(1.5)  # the answers are due after the half-second window
        self.assert_serves()
        out, err = self.agent.sync(), self.agent.stderr()
        self.assertNotIn(KEY.encode(), err)
        self.assertNotIn(KEY.encode(), out)
        # Whatever was logged about the broken connections shows the key masked.
        for entry in err.split(b"\n\n\x1b[31m")[1:]:
            if b"Key:" in entry:
                self.assertIn(b"Key: ***", entry)
            if b"key=" in entry:
                self.assertIn(b"key=***", entry)

    def test_idle_connections(self):
        idle = []
        try:
            # From four clients besides the one asserting: one holds a
            # share of the places at most.
            for i in range(500):
                idle.append(self.agent.connect(source="127.0.0.%d" % (2 + i % 4)))
            # Every one of them has its thread by now, or soon.
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.agent.threads() < 400:
                time.sleep(0.05)
            self.assertGreaterEqual(self.agent.threads(), 400)
            for _ in range(5):
                self.assert_serves(deadline=2.0)
        finally:
            for s in idle:
                s.close()

    def test_slow_partial_heads(self):
        head = b"GET /mtr?count=3 HTTP/1.1\r\nHost: x\r\nkey: " + KEY.encode() + b"\r\n\r\n"
        socks = [self.agent.connect() for _ in range(20)]
        try:
            # One byte per connection per round, for at most 40 rounds.
            for i in range(min(40, len(head) - 1)):
                for s in socks:
                    s.sendall(head[i:i + 1])
                if i % 10 == 0:
                    self.assert_serves(deadline=2.0)
                time.sleep(0.02)
            for s in socks:
                s.sendall(head[min(40, len(head) - 1):])
            for s in socks:
                r = read_response(s.makefile("rb"))
                self.assertEqual(r.status, 200)
                self.assertTrue(r.body.startswith(b'{"data":{"count":3,'))
        finally:
            for s in socks:
                s.close()

    def test_invalid_utf8_and_nul_bytes(self):
        # Escaped: decoded into the echoed host, written as JSON escapes.
        r = self.agent.request("/mtr?host=%FF%00a%C3", headers=[("key", KEY)])
        self.assertEqual(r.status, 200)
        self.assertTrue(r.body.startswith(b'{"data":{"count":5,"host":"\\ufffd\\u0000a\\ufffd",'), r.body)
        # Raw bytes in the target or a header: refused or answered, never a crash.
        rows = [
            ("raw 0xFF in target", b"GET /mtr?host=\xff\xfe HTTP/1.1\r\nkey: " + KEY.encode() + b"\r\n\r\n"),
            ("NUL in target", b"GET /m\x00tr HTTP/1.1\r\n\r\n"),
            ("NUL in header value", b"GET /mtr HTTP/1.1\r\nX-A: a\x00b\r\n\r\n"),
            ("NUL in header name", b"GET /mtr HTTP/1.1\r\nX\x00A: a\r\n\r\n"),
            ("invalid UTF-8 header value", b"GET /mtr HTTP/1.1\r\nX-A: \xc3\x28\xff\r\nkey: " + KEY.encode()
             + b"\r\n\r\n"),
            ("invalid UTF-8 key", b"GET /mtr HTTP/1.1\r\nkey: \xff\xfe\r\n\r\n"),
        ]
        for name, data in rows:
            with self.subTest(name):
                answer = raw_exchange(self.agent, data)
                self.assertIn(status_of(answer), (None, 200, 400, 404, 500), answer[:200])


FIXTURES = harness.FIXTURES
REFUSAL = b'{"data":"Api key Incorrect","success":false}'
O_CLOEXEC = 0o2000000


def rss_kb(pid):
    return proc_status(pid)["VmRSS"]


def threads_of(pid):
    return proc_status(pid)["Threads"]


def peak_rss_kb(pid):
    return proc_status(pid)["VmHWM"]


def wait_threads(pid, want, timeout=15):
    deadline = time.monotonic() + timeout
    while threads_of(pid) > want and time.monotonic() < deadline:
        time.sleep(0.05)
    return threads_of(pid)


def sanitized():
    """RSS figures mean nothing under a sanitizer (quarantine) or an emulator."""
    return bool(harness.emulator_prefix()) or os.environ.get("VESK_SANITIZED") == "1"


def keep_sending(sock, head, filler, limit):
    """Sends `head`, then `filler` until the agent stops taking it or `limit`
    bytes went out; returns the bytes sent after the head."""
    sock.sendall(head)
    sent = 0
    try:
        while sent < limit:
            sock.sendall(filler)
            sent += len(filler)
    except OSError:
        pass  # the agent answered and closed
    return sent


def lsb_release_runs():
    # The host-information reader runs the program only where this fixed path exists.
    return os.path.exists("/usr/bin/lsb_release")


def command_processes(marker):
    """{pid: process group} of the live processes whose command line holds `marker`."""
    found = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if marker.encode() not in f.read():
                    continue
            found[int(pid)] = live_process_group(int(pid))
        except OSError:
            continue  # gone meanwhile
    return {pid: group for pid, group in found.items() if group is not None}


def live_process_group(pid):
    """The process group of `pid`; None when it has ended (a zombie has ended)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rpartition(")")[2].split()
    return None if fields[0] in ("Z", "X") else int(fields[2])


def members_of(groups):
    """The live processes in these process groups."""
    left = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if live_process_group(int(pid)) in groups:
                    left.append(int(pid))
            except OSError:
                pass
    return left


def signal_mask(pid, field):
    """The mask after "<field>:" (SigBlk, SigIgn) in /proc/<pid>/status; None when it has ended."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1], 16)
    except OSError:
        pass
    return None


def default_termination_signals():
    # Before the agent's exec: a runner started in the background ignores
    # SIGINT, and the agent would inherit that.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


# A slow lsb_release with a child of its own; its path (in a directory named
# for the test) is on its command line, and its child is in its group.
SLOW_LSB_RELEASE = "#!/bin/sh\n/bin/sleep 30 &\nwait\n"

LIBC = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNS = 0x00020000
MS_NOSUID, MS_NODEV, MS_REC, MS_PRIVATE = 0x2, 0x4, 0x4000, 0x40000


class StuckMounts:
    """Mount points whose statfs never returns, as on a stale network mount:
    FUSE file systems that nobody serves, mounted in a mount namespace of
    the agent's own (enter() runs in its process before exec, so no other
    process on the machine sees them). Their requests wait for the answer
    to the first one, which never comes (the agent holds the connection
    and never answers); its end aborts the connection."""

    def __init__(self, count):
        self.fuse = os.open("/dev/fuse", os.O_RDWR | os.O_CLOEXEC)
        self.tmp = tempfile.mkdtemp(prefix="vesk-stuck-")
        self.points = [os.path.join(self.tmp, "nfs%02d" % i) for i in range(count)]
        for point in self.points:
            os.mkdir(point)

    @staticmethod
    def _check(rc, what):
        if rc != 0:
            raise OSError(ctypes.get_errno(), "%s: %s" % (what, os.strerror(ctypes.get_errno())))

    def enter(self):
        self._check(LIBC.unshare(CLONE_NEWNS), "unshare")
        self._check(LIBC.mount(None, b"/", None, MS_REC | MS_PRIVATE, None), "private mounts")
        # A connection of this process's own, under the number the agent is
        # given (pass_fds): one is bound to its first mount, and the agent
        # may be started again (its port was taken). The agent holds it and
        # never serves it.
        fresh = os.open("/dev/fuse", os.O_RDWR)
        os.dup2(fresh, self.fuse)
        os.close(fresh)
        options = ("fd=%d,rootmode=40000,user_id=%d,group_id=%d" % (self.fuse, os.getuid(), os.getgid())).encode()
        for point in self.points:
            self._check(LIBC.mount(b"vesk-stuck", point.encode(), b"fuse.vesk-stuck", MS_NOSUID | MS_NODEV, options),
                        "mount " + point)

    def mountinfo_lines(self, first_id):
        return "".join("%d 20 0:%d / %s rw - fuse.vesk-stuck vesk-stuck rw\n" % (first_id + i, 90 + i, p)
                       for i, p in enumerate(self.points))

    def close(self):
        os.close(self.fuse)
        shutil.rmtree(self.tmp)


def stuck_mounts_unavailable():
    """Why no stuck mount can be made here (no /dev/fuse, no right to mount); None when it can."""
    try:
        mounts = StuckMounts(1)
    except OSError as e:
        return "no FUSE here: %s" % e
    try:
        pid = os.fork()
        if pid == 0:
            try:
                mounts.enter()
                os._exit(0)
            except BaseException:
                os._exit(1)
        _, status = os.waitpid(pid, 0)
        return None if status == 0 else "no FUSE mount in a mount namespace of its own here (needs CAP_SYS_ADMIN)"
    finally:
        mounts.close()


class HostileHost(unittest.TestCase):
    """One test per attack row; each starts the agents it needs."""

    def test_01_endless_chunk_framing(self):
        # A chunk extension or a trailer that never ends is head-like text:
        # refused at the 16 KiB limit, never buffered without end.
        head = b"GET /nope HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        rows = [("chunk extension", head + b"1;"), ("trailer", head + b"0\r\nX-Trailer: ")]
        with Agent() as agent:
            base = rss_kb(agent.proc.pid)
            for name, start in rows:
                with self.subTest(name), agent.connect(timeout=5) as s:
                    keep_sending(s, start, b"e" * 65536, 8 * 1024 * 1024)
                    try:
                        s.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    answer = read_answer(s)
                    self.assertEqual(status_of(answer), 431, answer[:100])
                    if not sanitized():
                        self.assertLess(rss_kb(agent.proc.pid) - base, 4096)

    def test_02_closed_console_does_not_kill(self):
        with Agent(key=KEY, stdout=subprocess.PIPE) as agent:
            agent.proc.stdout.close()  # the reader goes away
            for _ in range(3):
                r = agent.request("/mtr?key=wrong")  # writes a console line
                self.assertEqual((r.status, r.body), (500, REFUSAL))
            time.sleep(0.2)
            self.assertIsNone(agent.proc.poll(), "the agent died")
            self.assertEqual(agent.request("/mtr", headers=[("key", KEY)]).status, 200)

    def test_03_console_nobody_reads(self):
        # About 1,100 key lines fill a pipe and 2,300 more the console's
        # queue; 6,000 requests must all be answered, and the lines that did
        # not fit are counted.
        with Agent(key=KEY, stdout=subprocess.PIPE) as agent:
            idle = agent.settled_threads()
            with agent.connect(timeout=10) as s, s.makefile("rb") as f:
                for i in range(6000):
                    send_request(s, "/mtr?key=wrong%d" % i)
                    r = read_response(f)
                    self.assertEqual(r.status, 500)
            self.assertLessEqual(wait_threads(agent.proc.pid, idle), idle)
            # Reading again: the written lines, then the count of the dropped ones.
            os.set_blocking(agent.proc.stdout.fileno(), False)
            out = b""
            deadline = time.monotonic() + 10
            while b"dropped (nobody read them in time)\n" not in out and time.monotonic() < deadline:
                try:
                    out += os.read(agent.proc.stdout.fileno(), 65536) or b""
                except BlockingIOError:
                    time.sleep(0.05)
            note = out.rfind(b"\nconsole: ")
            self.assertGreater(note, 0, "no count of dropped lines")
            self.assertRegex(out[note:], rb"^\nconsole: \d+ lines dropped \(nobody read them in time\)\n")

    def test_04_descriptors_are_close_on_exec(self):
        # Every descriptor of the agent above standard error (the listening
        # socket, connections, and one it inherited) is closed in a command
        # it starts, so no command can hold the port or a client.
        r, w = os.pipe()
        try:
            with Agent(pass_fds=(r,)) as agent:
                with agent.connect() as s:
                    s.sendall(b"GET /mtr HTTP/1.1\r\n")  # a connection in the middle of a request
                    time.sleep(0.2)
                    fd_dir = "/proc/%d/fd" % agent.proc.pid
                    found = {}
                    for fd in os.listdir(fd_dir):
                        if int(fd) <= 2:
                            continue
                        with open("/proc/%d/fdinfo/%s" % (agent.proc.pid, fd)) as info:
                            flags = next(int(line.split()[1], 8) for line in info if line.startswith("flags:"))
                        found[fd] = (os.readlink(os.path.join(fd_dir, fd)), bool(flags & O_CLOEXEC))
                    self.assertGreaterEqual(sum(1 for t, _ in found.values() if t.startswith("socket:")), 2, found)
                    self.assertEqual([k for k, (_, cloexec) in found.items() if not cloexec], [], found)
        finally:
            os.close(r)
            os.close(w)

    def test_05_misbehaving_lsb_release(self):
        if not lsb_release_runs():
            self.skipTest("no /usr/bin/lsb_release here: the program is never run (unit tests cover it)")
        rows = [
            # (fixture, the snapshot's platform, at most this many seconds, at most this much peak RSS)
            ("bin-lsb-hangs", "debian", 10, None),
            ("bin-lsb-leaves-child", "ubuntu", 10, None),
            ("bin-lsb-endless", "debian", 10, 32 * 1024),
        ]
        for fixture, platform, seconds, peak in rows:
            with self.subTest(fixture):
                tree = HostTree()
                try:
                    tree.remove("etc/lsb-release")
                    env = dict(tree.env(), PATH=os.path.join(FIXTURES, fixture))
                    with Agent(env=env, key=KEY) as agent, Ticker(tree.root):
                        started = time.monotonic()
                        r = agent.request("/stat?key=" + KEY)
                        took = time.monotonic() - started
                        self.assertEqual(r.status, 200, r.body[:200])
                        self.assertIn(b'"platform":"%s"' % platform.encode(), r.body)
                        self.assertLess(took, seconds)
                        if peak and not sanitized():
                            self.assertLess(peak_rss_kb(agent.proc.pid), peak)
                finally:
                    tree.close()

    def test_05b_commands_end_with_the_agent(self):
        # 20 /stat requests in flight, waiting for an lsb_release that hangs
        # with a child of its own (they share its run): each terminating
        # signal ends the agent as it would by default, and the command's
        # process group with it (each command leads a group that no signal
        # to the agent reaches).
        if not lsb_release_runs():
            self.skipTest("no /usr/bin/lsb_release here: the program is never run")
        rows = [("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT), ("SIGHUP", signal.SIGHUP)]
        for name, sig in rows:
            with self.subTest(name):
                tree = HostTree()
                bin_dir = tempfile.mkdtemp(prefix="vesk-slow-lsb-")
                groups = set()
                try:
                    with open(os.path.join(bin_dir, "lsb_release"), "w") as f:
                        f.write(SLOW_LSB_RELEASE)
                    os.chmod(os.path.join(bin_dir, "lsb_release"), 0o755)
                    tree.remove("etc/lsb-release")
                    env = dict(tree.env(), PATH=bin_dir)
                    with Agent(env=env, key=KEY, preexec_fn=default_termination_signals) as agent, \
                            Ticker(tree.root):
                        socks = [agent.connect() for _ in range(20)]
                        try:
                            for s in socks:
                                send_request(s, "/stat?key=" + KEY)
                            # It runs for its 3 s limit, from half a second on.
                            deadline = time.monotonic() + 15
                            commands = {}
                            while not commands and time.monotonic() < deadline:
                                time.sleep(0.02)
                                commands = command_processes(bin_dir)
                            groups = set(commands.values())
                            self.assertTrue(commands, "the command did not start")
                            # The agent's threads block these signals; its commands must not.
                            for pid in list(commands)[:3]:
                                with self.subTest(pid=pid):
                                    self.assertEqual(signal_mask(pid, "SigBlk"), 0)
                            os.kill(agent.proc.pid, sig)
                            status = agent.proc.wait(timeout=10)
                        finally:
                            for s in socks:
                                s.close()
                        self.assertEqual(status, -sig, "the agent did not die by %s" % name)
                        deadline = time.monotonic() + 5
                        while members_of(groups) and time.monotonic() < deadline:
                            time.sleep(0.05)
                        self.assertEqual(members_of(groups), [], "commands left running")
                finally:
                    for group in groups:
                        try:
                            os.killpg(group, signal.SIGKILL)
                        except OSError:
                            pass
                    shutil.rmtree(bin_dir)
                    tree.close()

    def test_07_host_files_that_never_end(self):
        rows = [
            ("FIFO as net/dev", "proc/net/dev", "fifo"),
            ("FIFO as stat", "proc/stat", "fifo"),
            ("FIFO as 1/mountinfo", "proc/1/mountinfo", "fifo"),
            ("/dev/zero as net/dev", "proc/net/dev", "/dev/zero"),
        ]
        for name, rel, kind in rows:
            with self.subTest(name):
                tree = HostTree()
                try:
                    tree.remove(rel)
                    if kind == "fifo":
                        os.mkfifo(tree.path(rel))
                    else:
                        os.symlink(kind, tree.path(rel))
                    # No ticker: it would replace the FIFO. Counters that stand
                    # still end in the recovery's 500, after every reading ran.
                    with Agent(env=tree.env(), key=KEY) as agent:
                        idle = agent.settled_threads()
                        with agent.connect(timeout=15) as s, s.makefile("rb") as f:
                            send_request(s, "/stat?key=" + KEY)
                            r = read_response(f)
                        self.assertIn(r.status, (200, 500))
                        self.assertLessEqual(wait_threads(agent.proc.pid, idle), idle)
                        if not sanitized():
                            self.assertLess(peak_rss_kb(agent.proc.pid), 64 * 1024)
                finally:
                    tree.close()

    def test_08_huge_mount_table_line(self):
        tree = HostTree()
        try:
            tree.write("proc/1/mountinfo", "x" * (8 * 1024 * 1024) + "\n")
            with Agent(env=tree.env(), key=KEY) as agent:
                before = len(agent.sync())
                agent.request("/stat?key=" + KEY)
                out = agent.sync()
                self.assertLess(len(out) - before, 16 * 1024)
                self.assertIn("获取分区信息失败: found invalid mountinfo line".encode(), out[before:])
        finally:
            tree.close()

    def test_08b_stuck_mounts_share_one_deadline(self):
        # 12 mount points whose statfs never returns: the first /stat waits
        # the 1 s limit once for all of them (one after another it was 12 s),
        # leaves each out with its line, in mount table order; the next one
        # skips them at once.
        why = stuck_mounts_unavailable()
        if why:
            self.skipTest(why)
        tree = HostTree()
        mounts = StuckMounts(12)
        try:
            with open(tree.path("proc/1/mountinfo")) as f:
                tree.write("proc/1/mountinfo", f.read() + mounts.mountinfo_lines(100))
            rows = [
                ("first snapshot", "statfs timed out"),
                ("later snapshot", "statfs timed out (an earlier call has not returned)"),
            ]
            with Agent(env=tree.env(), key=KEY, preexec_fn=mounts.enter, pass_fds=(mounts.fuse,)) as agent, Ticker(tree.root):
                for name, error in rows:
                    with self.subTest(name):
                        before = len(agent.sync())
                        with agent.connect(timeout=30) as s, s.makefile("rb") as f:
                            started = time.monotonic()
                            send_request(s, "/stat?key=" + KEY)
                            r = read_response(f)
                            took = time.monotonic() - started
                        print("\n12 stuck mounts, %s: %.2f s" % (name, took), file=sys.stderr)
                        self.assertEqual(r.status, 200, r.body[:200])
                        self.assertIn(b'"mount":"/"', r.body)
                        for point in mounts.points:
                            self.assertNotIn(('"mount":"%s"' % point).encode(), r.body)
                        lines = "".join("获取分区 %s 使用情况失败: %s\n" % (p, error) for p in mounts.points)
                        self.assertIn(lines.encode(), agent.sync()[before:])
                        # The window (0.5 s) and one limit (1 s), with room for a slow machine.
                        self.assertLess(took, 5)
        finally:
            mounts.close()
            tree.close()

    def test_09_key_never_on_the_console(self):
        k = KEY.encode()
        carriers = [
            ("Referer", b"/stat", b"Referer: http://dash/?key=" + k),
            ("Cookie", b"/stat", b"Cookie: session=1; key=" + k),
            ("Proxy-Authorization", b"/stat", b"Proxy-Authorization: Basic " + k),
            ("X-Api-Key", b"/stat", b"X-Api-Key: " + k),
            ("Host", b"/stat", b"Host: " + k),
            ("query piece joined with ;", b"/stat?a=1;key=" + k, b"Host: x"),
        ]
        with Agent(key=KEY) as agent:
            for name, target, header in carriers:
                with self.subTest(name):
                    s = agent.connect()
                    # The right key as well, so the snapshot (half a second) runs
                    # and the answer meets a reset connection.
                    s.sendall(b"GET " + target + b" HTTP/1.1\r\n" + header + b"\r\nkey: " + k + b"\r\n\r\n")
                    time.sleep(0.25)
                    reset_close(s)
            time.sleep(1.0)
            out, err = agent.sync(), agent.stderr()
            self.assertIn(b"\x1b[31m", err, "no broken-connection entry was written")
            self.assertNotIn(KEY.encode(), err)
            self.assertNotIn(KEY.encode(), out)
        # Start-up messages never echo a value given for the key.
        with tempfile.TemporaryDirectory() as tmp:
            config = os.path.join(tmp, "config.yaml")
            with open(config, "w") as f:
                f.write("key: *%s\n" % KEY)
            rows = [("---key=", ["---key=" + KEY], b"bad flag syntax: ---key=***\n"),
                    ("YAML alias as the key", ["-c", config], b"yaml: unknown anchor '***' referenced\n")]
            for name, args, want in rows:
                with self.subTest(name):
                    code, out, err = harness.run_to_exit(args)
                    self.assertEqual(code, 2)
                    self.assertTrue(err.startswith(want), err[:200])
                    self.assertNotIn(KEY.encode(), out + err)

    def test_10_descriptor_exhaustion(self):
        # With few descriptors, the connections are capped below them: one
        # past a client's share gets 503 at once, and a dashboard's
        # connection can still open every host file.
        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))

        tree = HostTree()
        idle = []
        try:
            with Agent(env=tree.env(), key=KEY, preexec_fn=few_descriptors) as agent, Ticker(tree.root):
                with agent.connect(timeout=10) as dash, dash.makefile("rb") as f:
                    send_request(dash, "/stat?key=" + KEY)
                    self.assertEqual(read_response(f).status, 200)
                    # Slow heads from another client: busy, so never taken,
                    # and refused beyond its share, which leaves the
                    # dashboard's connection its slot.
                    for i in range(300):
                        s = agent.connect(timeout=5, source="127.0.0.2")
                        s.sendall(b"GET /mtr HTTP/1.1\r\n")
                        idle.append(s)
                    self.assertGreater(harness.count_busy(idle), 0, "no connection was refused with 503")
                    send_request(dash, "/stat?key=" + KEY)
                    r = read_response(f)
                    self.assertNotIn(b"too many open files", r.body)
                    self.assertEqual(r.status, 200, r.body[:200])
                for s in idle:
                    s.close()
                idle = []
                # The places come free again.
                status = None
                deadline = time.monotonic() + 10
                while status != 200 and time.monotonic() < deadline:
                    r = agent.request("/mtr", headers=[("key", KEY)])
                    status = r.status
                    if status != 200:
                        time.sleep(0.05)
                self.assertEqual(status, 200)
        finally:
            for s in idle:
                s.close()
            tree.close()

    def test_11_memory_comes_back_after_a_burst(self):
        # 500 connections each holding 64 KiB - 1 of a body, then closed;
        # from four clients, as one may hold only a share of the places.
        head = b"GET /mtr HTTP/1.1\r\nHost: x\r\nContent-Length: 65535\r\n\r\n"
        with Agent(key=KEY) as agent:
            pid = agent.proc.pid
            idle = agent.settled_threads()
            for _ in range(20):
                agent.request("/mtr", headers=[("key", KEY)])
            wait_threads(pid, idle)
            idle_rss = rss_kb(pid)
            socks = []
            try:
                for i in range(500):
                    s = agent.connect(source="127.0.0.%d" % (2 + i % 4))
                    s.sendall(head + b"b" * 65534)
                    socks.append(s)
                deadline = time.monotonic() + 20
                while threads_of(pid) < 450 and time.monotonic() < deadline:
                    time.sleep(0.05)
                time.sleep(0.5)
                held_rss = rss_kb(pid)
            finally:
                for s in socks:
                    s.close()
            self.assertLessEqual(wait_threads(pid, idle), idle)
            # Freed memory goes back once the server has been quiet a second.
            after_rss = rss_kb(pid)
            deadline = time.monotonic() + 5
            while after_rss - idle_rss >= 1024 and time.monotonic() < deadline:
                time.sleep(0.1)
                after_rss = rss_kb(pid)
            print("\n500 bodies held: idle %d kB, open %d kB (%.1f kB each), after %d kB"
                  % (idle_rss, held_rss, (held_rss - idle_rss) / 500.0, after_rss), file=sys.stderr)
            if not sanitized():
                self.assertLess(held_rss - idle_rss, 500 * 48)
                self.assertLess(after_rss - idle_rss, 1024)
            self.assertEqual(agent.request("/mtr", headers=[("key", KEY)]).status, 200)

    def test_12_transfer_coding_that_cannot_frame_a_body(self):
        # The bytes after such a head are never read as a request of their own.
        smuggled = b"GET /mtr?key=" + KEY.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n"
        rows = [b"gzip", b"identity", b"xchunked", b"chunked, chunked", b"chunked, gzip"]
        with Agent(key=KEY) as agent:
            for coding in rows:
                with self.subTest(coding):
                    head = b"GET /nope HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + coding + b"\r\n\r\n"
                    answer = raw_exchange(agent, head + b"0\r\n\r\n" + smuggled)
                    self.assertEqual(status_of(answer), 400, answer[:200])
                    self.assertEqual(answer.count(b"HTTP/1.1 "), 1, answer[:400])

    def test_13_closed_standard_descriptors(self):
        # Started with standard input, output and error closed: no socket may
        # take their numbers, or a client would receive console lines.
        def close_standard():
            for fd in (0, 1, 2):
                os.close(fd)

        with Agent(key=KEY, preexec_fn=close_standard) as agent:
            for fd in (0, 1, 2):
                self.assertEqual(os.readlink("/proc/%d/fd/%d" % (agent.proc.pid, fd)), "/dev/null")
            with agent.connect() as s, s.makefile("rb") as f:
                for _ in range(3):
                    send_request(s, "/mtr?key=" + KEY)
                    r = read_response(f)
                    self.assertEqual((r.version, r.status), ("HTTP/1.1", 200))
                    self.assertTrue(r.body.startswith(MTR_OK), r.body[:200])

    def test_14_standard_output_a_full_pipe(self):
        # Nobody reads standard output, and the pipe is full before the agent
        # starts: its port opens all the same, and it answers.
        read_end, write_end = os.pipe()
        try:
            os.set_blocking(write_end, False)
            try:
                while True:
                    os.write(write_end, b"x" * 65536)
            except BlockingIOError:
                pass
            os.set_blocking(write_end, True)
            with Agent(key=KEY, stdout=write_end) as agent:
                self.assertEqual(agent.request("/mtr", headers=[("key", KEY)]).status, 200)
        finally:
            os.close(read_end)
            os.close(write_end)

    def test_15_start_up_without_room_for_a_thread(self):
        # No address space for a thread's stack: one line and status 2,
        # never an abort.
        def tight_address_space():
            resource.setrlimit(resource.RLIMIT_AS, (8 * 1024 * 1024, 8 * 1024 * 1024))

        if harness.emulator_prefix() or sanitized():
            self.skipTest("an emulator or a sanitizer needs far more address space than the agent")
        proc = subprocess.run(harness.command(["-port", "0", "-key", KEY]), preexec_fn=tight_address_space,
                              capture_output=True, timeout=10)
        self.assertEqual(proc.returncode, 2, proc.stderr)
        self.assertRegex(proc.stderr, rb"^start-up failed: [^\n]+\n$")
        self.assertNotIn(KEY.encode(), proc.stdout + proc.stderr)


if __name__ == "__main__":
    harness.unittest_main()
