"""The address to listen on: -listen ADDR and the file's "listen".

Bound to 127.0.0.1 the agent answers there and not on ::1, and the
reverse; an address that is no IP address stops the start with the
option's error form (or one line for the file's) and status 2; an address
the host does not have yet is bound all the same, with a warning, so a
router's service that starts before its network is not refused.

Usage: python3 test_listen.py --binary path/to/vesk-status [unittest args]
"""

import os
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Agent  # noqa: E402

KEY = "listen-key"


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def answers(host, port):
    """The status of GET /mtr at host:port, or None when nothing accepts there."""
    try:
        with socket.create_connection((host, port), timeout=5) as s:
            harness.send_request(s, "/mtr?key=" + KEY)
            return harness.read_response(s.makefile("rb")).status
    except ConnectionRefusedError:
        return None


def listening_sockets():
    """The (address, port) pairs of the TCP sockets in LISTEN, IPv4."""
    found = set()
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if fields[3] != "0A":
                continue
            address, port = fields[1].split(":")
            found.add((socket.inet_ntoa(bytes.fromhex(address)[::-1]), int(port, 16)))
    return found


class Listen(unittest.TestCase):
    @unittest.skipUnless(has_ipv6_loopback(), "no ::1 on this host")
    def test_one_address_answers_and_the_other_does_not(self):
        for bound, other in (("127.0.0.1", "::1"), ("::1", "127.0.0.1")):
            for how in ("option", "file"):
                with self.subTest(bound=bound, how=how):
                    with tempfile.NamedTemporaryFile("w", suffix=".yaml") as config:
                        config.write('listen: "%s"\n' % bound)
                        config.flush()
                        args = ["-listen", bound] if how == "option" else ["-c", config.name]
                        with Agent(args=args, key=KEY, host=bound) as agent:
                            self.assertEqual(answers(bound, agent.port), 200)
                            self.assertIsNone(answers(other, agent.port))
                            # The start-up lines as ever; nothing more said.
                            out = agent.sync()
                            self.assertTrue(out.startswith(b"Api port: %d\nApi key: ***\n" % agent.port), out)
                            self.assertEqual(agent.stderr(), b"")

    def test_an_address_that_is_no_ip_address(self):
        usage = harness.run_to_exit(["-h"])[2]
        for bad in ("lan", "192.168.1", "localhost", "10.0.0.1:8080"):
            with self.subTest(option=bad):
                code, out, err = harness.run_to_exit(["-listen", bad])
                self.assertEqual(code, 2)
                self.assertEqual(out, b"")
                self.assertEqual(err, b'invalid value "%s" for flag -listen: not an IP address\n' % bad.encode()
                                 + usage)
            with self.subTest(file=bad):
                with tempfile.NamedTemporaryFile("w", suffix=".yaml") as config:
                    config.write("listen: %s\n" % bad)
                    config.flush()
                    code, out, err = harness.run_to_exit(["-c", config.name, "-port", str(harness.free_port())])
                self.assertEqual(code, 2)
                self.assertEqual(out, b"")
                self.assertEqual(err, b'listen: "%s" is not an IP address\n' % bad.encode())

    def test_an_address_not_up_yet_is_bound_all_the_same(self):
        # 192.0.2.1 (TEST-NET-1) is on no interface of this host: a router's
        # LAN address before its network has come up.
        with Agent(args=["-listen", "192.0.2.1"], key=KEY, ready=False) as agent:
            deadline = time.monotonic() + harness.start_deadline()
            while ("192.0.2.1", agent.port) not in listening_sockets() and time.monotonic() < deadline:
                self.assertIsNone(agent.proc.poll(), agent.stderr())
                time.sleep(0.05)
            self.assertIn(("192.0.2.1", agent.port), listening_sockets())
            self.assertIsNone(agent.proc.poll())
            self.assertIn(b"warning: 192.0.2.1 is on no interface yet: the port is bound to it, and connections come"
                          b" once it is up\n", agent.stderr())


if __name__ == "__main__":
    harness.unittest_main()
