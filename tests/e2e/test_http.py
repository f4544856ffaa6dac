"""End-to-end tests of the HTTP side: start-up lines, routing, the key gate,
the diagnostic endpoints, ports that cannot be opened, keep-alive.

Usage: python3 test_http.py --binary path/to/vesk-status [unittest args]
"""

import json
import os
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Agent, read_response, send_request  # noqa: E402

JSON_TYPE = "application/json; charset=utf-8"
GATE = "请求密钥: [%s], 查询密钥: [%s], 配置密钥: [%s]\n"
STAT_GATE = "请求头密钥: [%s], 查询密钥: [%s], 配置密钥: [%s]\n"
REFUSAL = '{"data":"Api key Incorrect","success":false}'.encode()
MTR_MSG = "MTR功能暂时禁用，等待依赖问题解决"
IPERF_MSG = "Iperf3功能暂时禁用，等待依赖问题解决"
IPERF_WS_MSG = "Iperf3 WebSocket功能暂时禁用，等待依赖问题解决"
SECRET = "s3cr3t-Key"
# Standard error's first line when the agent starts without a key.
NO_KEY = "warning: no access key is set: every request is answered without a key\n"


def envelope(data, success=True):
    return ('{"data":%s,"success":%s}' % (data, "true" if success else "false")).encode()


class StartupLines(unittest.TestCase):
    def test_lines(self):
        rows = [("no key", None, b"Api key: \n", NO_KEY.encode()), ("key", SECRET, b"Api key: ***\n", b"")]
        for name, key, key_line, err in rows:
            with self.subTest(name), Agent(key=key) as agent:
                self.assertEqual(agent.stdout(), b"Api port: %d\n" % agent.port + key_line)
                self.assertEqual(agent.stderr(), err)

    def test_version_and_bad_option(self):
        code, out, err = harness.run_to_exit(["-v"])
        self.assertEqual((code, out), (0, b"vesk-status v1.0 (simple version)\n"))
        code, out, err = harness.run_to_exit(["-bogus"])
        self.assertEqual(code, 2)
        self.assertEqual(out, b"")
        self.assertTrue(err.startswith(b"flag provided but not defined: -bogus\nUsage of "), err)


class Routing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = Agent(key=SECRET).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.agent.__exit__(None, None, None)

    def test_not_found(self):
        rows = [("GET", "/STAT"), ("GET", "/"), ("GET", "/stat/x"), ("GET", "//stat"), ("GET", "/stat//"),
                ("GET", "/./stat"), ("POST", "/stat"), ("POST", "/stat/"), ("OPTIONS", "/mtr"), ("PUT", "/walled"),
                ("GET", "/stat#frag")]
        before = self.agent.sync()
        for method, target in rows:
            with self.subTest(method=method, target=target):
                r = self.agent.request(target, method=method, headers=[("Key", SECRET)])
                self.assertEqual(r.status, 404)
                self.assertEqual(r.header("Content-Type"), "text/plain")
                self.assertEqual(r.body, b"404 page not found")
        self.assertEqual(self.agent.sync()[len(before):], self.agent.marker_line(), "no key check ran")

    def test_head_gets_404_without_body(self):
        with self.agent.connect() as s:
            f = s.makefile("rb")
            send_request(s, "/stat", method="HEAD")
            r = read_response(f, head_only=True)
            self.assertEqual(r.status, 404)
            self.assertEqual(r.header("Content-Type"), "text/plain")
            self.assertEqual(r.header("Content-Length"), "18")
            # The next answer on the connection starts right away: no body bytes in between.
            send_request(s, "/nothing")
            self.assertEqual(read_response(f).body, b"404 page not found")

    def test_redirect(self):
        rows = [
            ("/stat/", "/stat", '<a href="/stat">Moved Permanently</a>.\n\n'),
            ("/mtr/?", "/mtr", '<a href="/mtr">Moved Permanently</a>.\n\n'),
            ("/walled/?key=a%20b&x=<'\">&&y", "/walled?key=a%20b&x=<'\">&&y",
             '<a href="/walled?key=a%20b&amp;x=&lt;&#39;&#34;&gt;&amp;&amp;y">Moved Permanently</a>.\n\n'),
            ("/iperf3ws/?%zz=%", "/iperf3ws?%zz=%", '<a href="/iperf3ws?%zz=%">Moved Permanently</a>.\n\n'),
        ]
        before = self.agent.sync()
        for target, location, body in rows:
            with self.subTest(target=target):
                r = self.agent.request(target)
                self.assertEqual(r.status, 301)
                self.assertEqual(r.header("Location"), location)
                self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
                self.assertEqual(r.body, body.encode())
        self.assertEqual(self.agent.sync()[len(before):], self.agent.marker_line(), "a redirect needs no key")

    def test_percent_encoded_path(self):
        r = self.agent.request("/%6Dtr?key=" + SECRET)
        self.assertEqual(r.status, 200)
        self.assertIn(MTR_MSG.encode(), r.body)
        before = self.agent.sync()
        r = self.agent.request("/%73tat?key=wrong")
        self.assertEqual((r.status, r.body), (500, REFUSAL))
        self.assertEqual(self.agent.new_stdout(len(before)), (STAT_GATE % ("", "***", "***")).encode())

    def test_malformed_requests(self):
        rows = [
            ("bad path escape", b"GET /st%zzat HTTP/1.1\r\nHost: h\r\n\r\n", 400),
            ("bad request line", b"GET\r\n\r\n", 400),
            ("head too large", b"GET /mtr HTTP/1.1\r\nX: " + b"a" * 70000 + b"\r\n\r\n", 431),
            ("body too large", b"GET /mtr HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + b"a" * 100000, 413),
        ]
        for name, raw, status in rows:
            with self.subTest(name), self.agent.connect() as s:
                s.sendall(raw)
                r = read_response(s.makefile("rb"))
                self.assertEqual(r.status, status)
                self.assertEqual(r.header("Connection"), "close")
        # The service goes on.
        self.assertEqual(self.agent.request("/nothing").status, 404)

    def test_json_answers_have_no_trailing_newline(self):
        r = self.agent.request("/iperf3?key=" + SECRET)
        self.assertEqual(r.header("Content-Type"), JSON_TYPE)
        self.assertTrue(r.body.endswith(b"}"))


class KeyGate(unittest.TestCase):
    def check_rows(self, configured, rows):
        """Rows: (name, headers, query, passes, the console line's three keys as shown)."""
        with Agent(key=configured) as agent:
            for name, headers, query, passes, shown_keys in rows:
                with self.subTest(name):
                    for route, wording in (("/mtr", GATE), ("/iperf3", GATE), ("/stat", STAT_GATE)):
                        before = agent.stdout()
                        r = agent.request(route + query, headers=headers)
                        if passes and route != "/stat":
                            self.assertEqual(r.status, 200)
                        elif passes:
                            # The snapshot itself is someone else's; it is never the refusal.
                            self.assertNotEqual(r.body, REFUSAL)
                        else:
                            self.assertEqual((r.status, r.body), (500, REFUSAL))
                        self.assertEqual(r.header("Content-Type"), JSON_TYPE)
                        line = agent.new_stdout(len(before)).decode()
                        self.assertEqual(line, wording % shown_keys)
            self.assertNotIn(configured.encode() if configured else b"\0", agent.sync() + agent.stderr())

    def test_empty_configured_key(self):
        self.check_rows("", [
            ("no key at all", [], "", True, ("", "", "")),
            ("header only", [("key", "x")], "", True, ("***", "", "")),
            ("query only", [], "?key=x", True, ("", "***", "")),
            ("both given", [("key", "x")], "?key=y", False, ("***", "***", "")),
        ])

    def test_configured_key(self):
        k = SECRET
        self.check_rows(k, [
            ("none", [], "", False, ("", "", "***")),
            ("header right", [("key", k)], "", True, ("***", "", "***")),
            ("upper-case header name", [("KEY", k)], "", True, ("***", "", "***")),
            ("query right", [], "?key=" + k, True, ("", "***", "***")),
            ("header wrong, query right", [("Key", "bad")], "?key=" + k, True, ("***", "***", "***")),
            ("header right, query wrong", [("Key", k)], "?key=bad", True, ("***", "***", "***")),
            ("both wrong", [("Key", "bad")], "?key=bad", False, ("***", "***", "***")),
            ("query name other case", [], "?KEY=" + k, False, ("", "", "***")),
            ("only the second query value right", [], "?key=bad&key=" + k, False, ("", "***", "***")),
            ("trailing encoded blank", [], "?key=" + k + "%20", False, ("", "***", "***")),
            ("escaped query key", [], "?key=" + k.replace("-", "%2D"), True, ("", "***", "***")),
            ("empty query value", [], "?key=", False, ("", "", "***")),
            ("no equals sign", [], "?key", False, ("", "", "***")),
            ("prefix of the key", [("Key", k[:-1])], "", False, ("***", "", "***")),
        ])

    def test_refused_mtr_runs_nothing(self):
        with Agent(key=SECRET) as agent:
            r = agent.request("/mtr?host=h&count=3", headers=[("Key", "no")])
            self.assertEqual((r.status, r.body), (500, REFUSAL))

    def test_walled_uses_the_gate_wording(self):
        with Agent(key=SECRET) as agent:
            before = agent.stdout()
            agent.request("/walled", headers=[("key", "x")])
            lines = agent.new_stdout(len(before)).decode().splitlines(keepends=True)
            self.assertEqual(lines[-1], GATE % ("***", "", "***"))


class DiagnosticEndpoints(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = Agent().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.agent.__exit__(None, None, None)

    def expect(self, target, body):
        r = self.agent.request(target)
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), JSON_TYPE)
        self.assertEqual(r.body, body)

    def test_mtr_count(self):
        rows = [("", 5), ("?count=", 5), ("?count=abc", 0), ("?count=-3", -3), ("?count=%2B7", 7),
                ("?count=+7", 0), ("?count=007", 7), ("?count=99999999999", 2147483647),
                ("?count=-99999999999", -2147483648), ("?count=99999999999x", 2147483647), ("?count=9x", 0),
                ("?count=1&count=2", 1)]
        for query, count in rows:
            with self.subTest(query=query):
                self.expect("/mtr" + query, envelope('{"count":%d,"host":"","message":"%s"}' % (count, MTR_MSG)))

    def test_iperf_port(self):
        rows = [("", 5201), ("?port=", 5201), ("?port=abc", 5201), ("?port=0", 5201), ("?port=70000", 70000),
                ("?port=-1", -1), ("?port=80", 80)]
        for route, message in (("/iperf3", IPERF_MSG), ("/iperf3ws", IPERF_WS_MSG)):
            for query, port in rows:
                with self.subTest(route=route, query=query):
                    self.expect(route + query,
                                envelope('{"host":"","message":"%s","port":%d}' % (message, port)))

    def test_host_echoed_escaped(self):
        rows = [("a.example", "a.example"), ("a%3Cb%3E%26c", "a\\u003cb\\u003e\\u0026c"), ("a+b", "a b"),
                ("%22%5C%0A", '\\"\\\\\\n'), ("%FF", "\\ufffd"), ("", "")]
        for host, shown_host in rows:
            with self.subTest(host=host):
                self.expect("/iperf3?host=" + host + "&port=1",
                            envelope('{"host":"%s","message":"%s","port":1}' % (shown_host, IPERF_MSG)))
                self.expect("/mtr?host=" + host,
                            envelope('{"count":5,"host":"%s","message":"%s"}' % (shown_host, MTR_MSG)))


class StatusRoutes(unittest.TestCase):
    def test_failing_snapshot_envelope(self):
        with tempfile.TemporaryDirectory() as empty:
            env = dict(os.environ, HOST_PROC=empty)
            with Agent(env=env) as agent:
                for route in ("/stat", "/walled"):
                    with self.subTest(route):
                        r = agent.request(route)
                        self.assertEqual(r.status, 500)
                        self.assertEqual(r.header("Content-Type"), JSON_TYPE)
                        doc = json.loads(r.body)
                        self.assertEqual(doc["success"], False)
                        self.assertTrue(doc["data"].startswith("获取系统状态失败: "), doc["data"])

    def test_broken_connection_is_logged_without_the_key(self):
        with Agent(key=SECRET) as agent:
            started = time.monotonic()
            agent.request("/stat", headers=[("Key", SECRET)])
            if time.monotonic() - started < 0.4:
                self.skipTest("the snapshot answers at once here, so the peer cannot leave in time")
            with agent.connect() as s:
                send_request(s, "/stat?key=" + SECRET, headers=[("Key", SECRET), ("Authorization", "Basic x")])
                time.sleep(0.25)  # the agent has read the request and is sampling
                # Reset rather than close, so the agent's write fails.
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            deadline = time.monotonic() + 10
            while b"\x1b[0m" not in agent.stderr() and time.monotonic() < deadline:
                time.sleep(0.05)
            err = agent.stderr().decode()
            self.assertRegex(err, r"^\n\n\x1b\[31m\d{4}/\d\d/\d\d \d\d:\d\d:\d\d write tcp 127\.0\.0\.1:\d+->"
                                  r"127\.0\.0\.1:\d+: write: (broken pipe|connection reset by peer)\n"
                                  r"GET /stat\?key=\*\*\* HTTP/1\.1\r\nHost: 127\.0\.0\.1\r\n")
            self.assertIn("Key: ***\r\n", err)
            self.assertIn("Authorization: *\r\n", err)
            self.assertTrue(err.endswith("\r\n\r\n\x1b[0m\n"), err)
            self.assertNotIn(SECRET, err + agent.sync().decode())


def unprivileged_port_start():
    try:
        with open("/proc/sys/net/ipv4/ip_unprivileged_port_start") as f:
            return int(f.read())
    except (OSError, ValueError):
        return 1024


class Ports(unittest.TestCase):
    def test_port_cannot_be_opened(self):
        # A port outside 0..65535 is a configuration mistake (status 2, which
        # the systemd unit does not restart); one in use or not permitted
        # may come right by itself (status 1). Either way the start-up lines
        # come first (with the warning for the empty key), then the reason.
        busy = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        with tempfile.TemporaryDirectory() as tmp:
            config = os.path.join(tmp, "config.yaml")
            with open(config, "w") as f:
                f.write("port: 70000\n")
            try:
                busy.bind(("0.0.0.0", 0))
                busy.listen(1)
                port = busy.getsockname()[1]
                rows = [(["-port", str(port)], port, 1, "listen tcp :%d: bind: address already in use\n" % port),
                        (["-port", "70000"], 70000, 2, "listen tcp :70000: invalid port\n"),
                        (["-port", "-1"], -1, 2, "listen tcp :-1: invalid port\n"),
                        (["-port", "2147483647"], 2147483647, 2, "listen tcp :2147483647: invalid port\n"),
                        (["-c", config], 70000, 2, "listen tcp :70000: invalid port\n")]
                if os.geteuid() != 0 and unprivileged_port_start() > 1:
                    rows.append((["-port", "1"], 1, 1, "listen tcp :1: bind: permission denied\n"))
                for args, shown_port, status, message in rows:
                    with self.subTest(args=args):
                        code, out, err = harness.run_to_exit(args)
                        self.assertEqual(code, status)
                        self.assertEqual(err.decode(), NO_KEY + message)
                        self.assertEqual(out, b"Api port: %d\nApi key: \n" % shown_port)
            finally:
                busy.close()

    def test_ipv4_and_ipv6_loopback(self):
        with Agent() as agent:
            self.assertEqual(agent.request("/nothing").status, 404)
            try:
                s6 = socket.create_connection(("::1", agent.port), timeout=5)
            except OSError:
                self.skipTest("no IPv6 loopback on this host")
            with s6:
                send_request(s6, "/nothing")
                self.assertEqual(read_response(s6.makefile("rb")).status, 404)


class Connections(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = Agent().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.agent.__exit__(None, None, None)

    def test_keep_alive(self):
        with self.agent.connect() as s:
            f = s.makefile("rb")
            send_request(s, "/mtr?count=1")
            first = read_response(f)
            send_request(s, "/iperf3?port=2", body=b"ignored body")
            second = read_response(f)
            self.assertEqual(first.status, 200)
            self.assertIn(b'"count":1', first.body)
            self.assertEqual(second.status, 200)
            self.assertIn(b'"port":2', second.body)

    def test_pipelined_requests(self):
        with self.agent.connect() as s:
            raw = b"GET /mtr?count=7 HTTP/1.1\r\nHost: h\r\n\r\nGET /nothing HTTP/1.1\r\nHost: h\r\n\r\n"
            s.sendall(raw)
            f = s.makefile("rb")
            self.assertIn(b'"count":7', read_response(f).body)
            self.assertEqual(read_response(f).status, 404)

    def test_http10_closes(self):
        with self.agent.connect() as s:
            send_request(s, "/mtr", version="HTTP/1.0")
            f = s.makefile("rb")
            self.assertEqual(read_response(f).status, 200)
            self.assertEqual(f.read(), b"", "connection closed after an HTTP/1.0 answer")

    def test_many_connections_at_once(self):
        # From four clients: one holds a share of the places at most.
        conns = [self.agent.connect(source="127.0.0.%d" % (1 + i % 4)) for i in range(200)]
        try:
            # Each connection has its own thread: the last one opened is served
            # while the others stay open and idle.
            send_request(conns[-1], "/nothing")
            self.assertEqual(read_response(conns[-1].makefile("rb")).status, 404)
            results = []

            def ask(s):
                send_request(s, "/mtr")
                results.append(read_response(s.makefile("rb")).status)

            threads = [threading.Thread(target=ask, args=(s,)) for s in conns[:-1]]
            for t in threads:
                t.start()
            for t in threads:
                t.join(timeout=30)
            self.assertEqual(results, [200] * (len(conns) - 1))
        finally:
            for s in conns:
                s.close()


if __name__ == "__main__":
    harness.unittest_main()
