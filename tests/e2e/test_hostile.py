"""Hostile clients against the agent: malformed request lines and headers,
oversized heads and bodies, a body on GET, pipelining, clients that go away
mid-request and mid-answer, 500 idle connections, slow partial heads, and
invalid UTF-8 and NUL bytes. After each group the agent must still answer
/mtr, and the key must never reach standard output or standard error.

Usage: python3 test_hostile.py --binary path/to/vesk-status [unittest args]
"""

import os
import resource
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Agent, read_response, send_request  # noqa: E402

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
        chunks = []
        try:
            while True:
                c = s.recv(65536)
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
        out, err = cls.agent.stdout(), cls.agent.stderr()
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
        err = self.agent.stderr()
        self.assertNotIn(KEY.encode(), err)
        self.assertNotIn(KEY.encode(), self.agent.stdout())
        # Whatever was logged about the broken connections shows the key masked.
        for entry in err.split(b"\n\n\x1b[31m")[1:]:
            if b"Key:" in entry:
                self.assertIn(b"Key: ***", entry)
            if b"key=" in entry:
                self.assertIn(b"key=***", entry)

    def test_idle_connections(self):
        idle = []
        try:
            for _ in range(500):
                idle.append(self.agent.connect())
            # Every one of them has its thread by now, or soon.
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.threads() < 400:
                time.sleep(0.05)
            self.assertGreaterEqual(self.threads(), 400)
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

    def threads(self):
        with open("/proc/%d/status" % self.agent.proc.pid) as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
        return 0


if __name__ == "__main__":
    if "--binary" in sys.argv:
        i = sys.argv.index("--binary")
        harness.BINARY = os.path.abspath(sys.argv[i + 1])
        del sys.argv[i:i + 2]
    unittest.main()
