"""No crowd of stalling connections keeps the dashboard out, from however
many addresses.

Clients on other addresses (127.0.0.2, ...; IPv6 prefixes in a network
namespace of the test's own) open connections that send one byte ("G", or
the first bytes of a TLS ClientHello on the HTTPS port) and nothing more,
and open a new one whenever the agent closes one (looked at every 0.2 to
0.6 s). Together they hold more connections than the agent's cap. A
dashboard on 127.0.0.1 that has shown the key before the attack polls /stat
on its keep-alive connection and on new connections meanwhile; at least 9
of 10 polls of each kind must be answered. A client that has never shown
the key must still get in, on the slot of a stalled head.

The agent runs with 64 descriptors, which sets its connection cap to 16 (12
per client), or with enough for the full cap of 512.

Usage: python3 test_lockout.py --binary path/to/vesk-status [unittest args]
"""

import os
import random
import resource
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Agent, HostTree, Ticker, abort, read_response, send_request  # noqa: E402

KEY = "lockout-Key-7"
POLLS = 10
CLIENT_HELLO_START = b"\x16\x03\x01\x00"  # a handshake record's header, cut short
IN_NETNS = "VESK_LOCKOUT_NETNS"  # set in the test's own network namespace


def descriptors_for(cap):
    """The descriptor limit that gives the agent this connection cap (16
    kept apart, 3 a connection)."""
    n = 16 + 3 * cap

    def apply():
        resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))
    return apply


def closed_by_agent(sock):
    sock.setblocking(False)
    try:
        return sock.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


class StallingCrowd:
    """`plan`: (source address, connections) pairs. Each connection sends
    `opening` and nothing more; one the agent closes (or refuses) is opened
    again at the next look, every 0.2 to 0.6 s, by the crowd's own thread.
    With `renew_after`, the crowd also replaces each connection of its own
    once it is that many seconds old, so that its heads are always fresh."""

    def __init__(self, port, plan, opening=b"G", host="127.0.0.1", renew_after=None):
        self.port, self.opening, self.host, self.renew_after = port, opening, host, renew_after
        self.slots = [[address, None, 0.0] for address, n in plan for _ in range(n)]
        self.opened = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def _open(self, address):
        try:
            s = socket.create_connection((self.host, self.port), timeout=2, source_address=(address, 0))
            s.sendall(self.opening)
            self.opened += 1
            return s
        except OSError:
            return None

    def refill(self):
        now = time.monotonic()
        for slot in self.slots:
            old = self.renew_after is not None and now - slot[2] >= self.renew_after
            if slot[1] is None or old or closed_by_agent(slot[1]):
                if slot[1] is not None:
                    abort(slot[1])
                slot[1] = self._open(slot[0])
                slot[2] = now

    def run(self):
        while not self.stop.wait(random.uniform(0.2, 0.6)):
            self.refill()

    def __enter__(self):
        self.refill()
        self.thread.start()
        time.sleep(1)  # the crowd holds the slots before the dashboard polls
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        for _, s, _ in self.slots:
            if s is not None:
                abort(s)


class Dashboard:
    """/stat with the key, on its keep-alive connection or on new ones.
    `wrap` turns a connected socket into the one spoken on (TLS)."""

    def __init__(self, port, host="127.0.0.1", wrap=lambda s: s, timeout=5, source=None):
        self.port, self.host, self.wrap, self.timeout = port, host, wrap, timeout
        self.source = (source, 0) if source else None
        self.kept = None

    def connect(self):
        raw = socket.create_connection((self.host, self.port), timeout=self.timeout, source_address=self.source)
        return self.wrap(raw)

    def poll_on(self, s):
        send_request(s, "/stat", headers=[("key", KEY)])
        f = s.makefile("rb")
        try:
            return read_response(f).status == 200
        finally:
            f.close()

    def poll_kept(self):
        """A poll on the kept connection; a new one replaces it for the next
        poll when this one fails."""
        try:
            if self.kept is None:
                self.kept = self.connect()
            return self.poll_on(self.kept)
        except (OSError, EOFError, ValueError, ssl.SSLError):
            if self.kept is not None:
                self.kept.close()
            self.kept = None
            return False

    def poll_new(self):
        try:
            with self.connect() as s:
                return self.poll_on(s)
        except (OSError, EOFError, ValueError, ssl.SSLError):
            return False

    def close(self):
        if self.kept is not None:
            self.kept.close()


def polls(poll, every, n=POLLS):
    answered = 0
    for _ in range(n):
        start = time.monotonic()
        answered += poll()
        time.sleep(max(0.0, every - (time.monotonic() - start)))
    return answered


def poll_both(dashboard, keep_every=0.5, new_every=0.75):
    """(keep-alive polls answered, new-connection polls answered), the two
    series run at once."""
    result = {}
    t = threading.Thread(target=lambda: result.update(new=polls(dashboard.poll_new, new_every)))
    t.start()
    kept = polls(dashboard.poll_kept, keep_every)
    t.join()
    return kept, result["new"]


def first_answer(dashboard, tries=10):
    """The try (counted from 1) at which a new connection of this client
    was answered, one try every half second; None when none was."""
    for i in range(tries):
        if dashboard.poll_new():
            return i + 1
        time.sleep(0.5)
    return None


class LockoutCase(unittest.TestCase):
    tls_args = ()
    wrap = staticmethod(lambda s: s)
    opening = b"G"

    def setUp(self):
        self.tree = HostTree()
        self.ticker = Ticker(self.tree.root)
        self.ticker.__enter__()

    def tearDown(self):
        self.ticker.__exit__(None, None, None)
        self.tree.close()

    def attack(self, plan, cap=16, host="127.0.0.1", newcomer="127.0.0.20", label="", renew_after=None):
        """The crowd of `plan` against an agent of this cap, the dashboard
        polling: asserts 9 of 10 of each kind, and a keyless newcomer in
        (unless the crowd renews its heads: then no slot ever stalls)."""
        with Agent(key=KEY, env=self.tree.env(), args=list(self.tls_args), stdout=subprocess.DEVNULL,
                   preexec_fn=descriptors_for(cap)) as agent:
            dashboard = Dashboard(agent.port, host=host, wrap=self.wrap)
            self.assertTrue(dashboard.poll_kept(), "the dashboard's poll before the attack")
            with StallingCrowd(agent.port, plan, self.opening, host=host, renew_after=renew_after) as crowd:
                kept, new = poll_both(dashboard)
                first_in = first_answer(Dashboard(agent.port, host=host, wrap=self.wrap, source=newcomer))
                opened = crowd.opened
            dashboard.close()
            print("%s: dashboard keep-alive %d/%d, new connections %d/%d; a keyless newcomer in at try %s;"
                  " the crowd opened %d connections" % (label, kept, POLLS, new, POLLS, first_in, opened))
            self.assertGreaterEqual(kept, POLLS - 1)
            self.assertGreaterEqual(new, POLLS - 1)
            if renew_after is None:
                self.assertIsNotNone(first_in, "a client that never showed the key never got in")
            self.assertIsNone(agent.proc.poll())


class Ipv4Lockout(LockoutCase):
    def test_two_addresses_one_at_its_share_the_other_past_the_cap(self):
        self.attack([("127.0.0.2", 12), ("127.0.0.3", 5)], label="two addresses, cap 16")

    def test_heads_renewed_before_they_stall(self):
        self.attack([("127.0.0.2", 12), ("127.0.0.3", 5)], renew_after=1.0,
                    label="two addresses renewing their heads every second, cap 16")

    def test_eight_addresses(self):
        self.attack([("127.0.0.%d" % i, 3) for i in range(2, 10)], label="eight addresses, cap 16")

    @unittest.skipIf(harness.emulator_prefix(), "512 connections through an emulator")
    def test_two_addresses_at_the_full_cap_of_512(self):
        own = resource.getrlimit(resource.RLIMIT_NOFILE)
        if own[1] != resource.RLIM_INFINITY and own[1] < 1200:
            self.skipTest("the test needs 1,200 descriptors of its own")
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(own[0], 1200), own[1]))
        try:
            self.attack([("127.0.0.2", 448), ("127.0.0.3", 65)], cap=512, label="two addresses, cap 512")
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, own)


def openssl_certificate(folder):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", "key.pem", "-out", "cert.pem", "-days", "30", "-subj", "/CN=127.0.0.1"],
                   cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.chmod(os.path.join(folder, "key.pem"), 0o600)


def tls_wrapper():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return lambda s: ctx.wrap_socket(s)


@unittest.skipUnless(shutil.which("openssl"), "the openssl command makes the certificate")
class HttpsLockout(LockoutCase):
    opening = CLIENT_HELLO_START

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        openssl_certificate(cls.dir)
        cls.tls_args = ("-tls-cert", os.path.join(cls.dir, "cert.pem"), "-tls-key", os.path.join(cls.dir, "key.pem"))
        cls.wrap = staticmethod(tls_wrapper())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_stalled_client_hellos_from_two_addresses(self):
        self.attack([("127.0.0.2", 12), ("127.0.0.3", 5)], label="HTTPS, stalled ClientHellos, cap 16")


# Addresses of the namespace's loopback: the dashboard's, two attackers'
# /64s, and many addresses of a third /64.
V6_DASHBOARD = "fd00:a::1"
V6_NEWCOMER = "fd00:e::1"
V6_ATTACKERS = ["fd00:b::2", "fd00:c::2"]
V6_ONE_PREFIX = ["fd00:d::%x" % i for i in range(2, 19)]


def in_own_network_namespace(test):
    """Runs the test in a network namespace of its own (unshare, as root),
    where the IPv6 addresses above are put on the loopback interface: the
    machine's own interfaces are left alone."""
    def wrapper(self):
        if os.environ.get(IN_NETNS) == "1":
            return test(self)
        if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
            self.skipTest("needs root, unshare and ip for a network namespace")
        addresses = [V6_DASHBOARD, V6_NEWCOMER] + V6_ATTACKERS + V6_ONE_PREFIX
        setup = "ip link set lo up && " + " && ".join(
            "ip -6 addr add %s/64 dev lo nodad" % a for a in addresses)
        name = "%s.%s" % (type(self).__name__, test.__name__)
        proc = subprocess.run(["unshare", "--net", "--", "sh", "-c",
                               setup + ' && exec "$0" "$@"', sys.executable, os.path.abspath(__file__),
                               "--binary", harness.BINARY, name],
                              env=dict(os.environ, **{IN_NETNS: "1"}), capture_output=True, timeout=600)
        sys.stdout.write(proc.stdout.decode(errors="replace"))
        self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors="replace")[-3000:])
    wrapper.__name__ = test.__name__
    return wrapper


class Ipv6Lockout(LockoutCase):
    @in_own_network_namespace
    def test_two_ipv6_prefixes(self):
        self.attack([(V6_ATTACKERS[0], 12), (V6_ATTACKERS[1], 5)], host=V6_DASHBOARD, newcomer=V6_NEWCOMER,
                    label="two IPv6 /64s, cap 16")

    @in_own_network_namespace
    def test_many_addresses_of_one_ipv6_prefix(self):
        self.attack([(a, 1) for a in V6_ONE_PREFIX], host=V6_DASHBOARD, newcomer=V6_NEWCOMER,
                    label="17 addresses of one /64, cap 16")


if __name__ == "__main__":
    harness.unittest_main()
