"""End-to-end tests of what the agent writes on its console: a short or
common key leaves every line's fixed text, paths and other values as they
are; a failed request whose peer has gone leaves one entry; an empty key is
said on standard error at start.

Usage: python3 test_console.py --binary path/to/vesk-status [unittest args]
"""

import os
import socket
import struct
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Agent, HostTree, send_request  # noqa: E402

NO_KEY = b"warning: no access key is set: every request is answered without a key\n"
DISK_LINE = "获取分区 /mnt/no such disk 使用情况失败: no such file or directory\n".encode()
NAN_FAILURE = b" panic recovered:\njson: unsupported value: NaN\n"
ENTRY_START = b"\n\n\x1b[31m"


def reset_close(sock):
    """Closes with SO_LINGER 0: the agent sees a reset, not an orderly end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class ShortKey(unittest.TestCase):
    def test_lines_keep_their_text(self):
        # The counters of e2e-host stand still, so /stat writes its key line,
        # the disk line of the unmountable partition, and a recovery entry
        # with its stack trace: every one holds the text of these keys.
        for key in (":", "k", "密钥"):
            with self.subTest(key=key):
                tree = HostTree()
                try:
                    with Agent(env=tree.env(), key=key) as agent:
                        r = agent.request("/stat?key=" + urllib.parse.quote(key, safe=""))
                        self.assertEqual(r.status, 500)
                        out, err = agent.sync(timeout=5), agent.stderr()
                        self.assertTrue(out.startswith(b"Api port: %d\nApi key: ***\n" % agent.port), out[:200])
                        self.assertIn("请求头密钥: [], 查询密钥: [***], 配置密钥: [***]\n".encode(), out)
                        self.assertIn(DISK_LINE, out)
                        self.assertIn(agent.marker_line(), out)
                        self.assertEqual(err.count(b"[Recovery]"), 1, err)
                        self.assertIn(NAN_FAILURE, err)
                        self.assertNotIn(b"***", err)
                        if not harness.emulator_prefix():
                            # glibc names each frame's file: the program as started.
                            self.assertIn(harness.BINARY.encode() + b"(", err)
                finally:
                    tree.close()

    def test_start_up_errors_keep_other_values(self):
        with tempfile.TemporaryDirectory() as tmp:
            config = os.path.join(tmp, "config.yaml")
            with open(config, "w") as f:
                f.write('port: host:1k*\nkey: "k"\n')
            rows = [
                ("option value holding the key", ["-key", "1", "-port", "1x"],
                 b'invalid value "1x" for flag -port: parse error\n'),
                ("option value that is the key", ["-key", "1x", "-port", "1x"],
                 b'invalid value "***" for flag -port: parse error\n'),
                ("file value holding the key", ["-c", config],
                 b"yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `host:1k*` into int\n"),
            ]
            for name, args, want in rows:
                with self.subTest(name):
                    code, out, err = harness.run_to_exit(args)
                    self.assertEqual(code, 2)
                    self.assertTrue(err.startswith(want), err[:200])


class OneFailureOneEntry(unittest.TestCase):
    def test_peer_gone_after_a_failed_snapshot(self):
        # Counters that stand still give a figure that is not finite; the
        # client resets the connection inside the half-second window, so the
        # 500 meets a connection that has gone.
        tree = HostTree()
        try:
            with Agent(env=tree.env(), key="one-entry") as agent:
                with agent.connect() as s:
                    send_request(s, "/stat?key=one-entry")
                    time.sleep(0.2)
                    reset_close(s)
                deadline = time.monotonic() + 10
                while b"[Recovery]" not in agent.stderr() and time.monotonic() < deadline:
                    time.sleep(0.05)
                time.sleep(0.5)  # room for an entry of the failed write
                agent.sync()
                err = agent.stderr()
                self.assertIn(NAN_FAILURE, err)
                self.assertEqual(err.count(ENTRY_START), 1, err)
                self.assertNotIn(b"write tcp", err)
                self.assertEqual(agent.request("/mtr?key=one-entry").status, 200)
        finally:
            tree.close()


class EmptyKey(unittest.TestCase):
    def test_said_on_standard_error(self):
        with tempfile.TemporaryDirectory() as tmp:
            def config(text):
                path = os.path.join(tmp, "config%d.yaml" % len(os.listdir(tmp)))
                with open(path, "w") as f:
                    f.write(text)
                return path

            rows = [
                ("no key at all", [], None, True),
                ("a key from the options", [], "opt-key", False),
                ("a file whose key YAML reads as a comment", ["-c", config("key: #secret\n")], None, True),
                ("a file whose key YAML reads as an anchor", ["-c", config("key: &secret\n")], None, True),
                ("a file that empties the options' key", ["-c", config("key: ''\n")], "opt-key", True),
                ("a quoted key in the file", ["-c", config('key: "#secret"\n')], None, False),
            ]
            for name, args, key, warned in rows:
                with self.subTest(name):
                    with Agent(args=args, key=key) as agent:
                        # Written before the port opens, so it is there by now.
                        err = agent.stderr()
                        self.assertEqual(err.count(NO_KEY), 1 if warned else 0, err)
                        if warned:
                            self.assertTrue(err.startswith(NO_KEY), err)
                        shown = b"" if warned else b"***"
                        self.assertTrue(agent.stdout().startswith(b"Api port: %d\nApi key: %s\n" % (agent.port, shown)))
                        # Serving goes on as before: without a key, any request passes.
                        status = agent.request("/mtr").status
                        self.assertEqual(status, 200 if warned else 500)


if __name__ == "__main__":
    harness.unittest_main()
