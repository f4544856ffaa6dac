"""What handshakes that others start cost the agent, and that a dashboard's
HTTPS polls are still answered meanwhile.

- Stalled handshakes: 440 connections send a ClientHello (captured from the
  openssl command, so it is a real client's), read the agent's reply and
  never send another byte. With an ECDSA certificate, and with an RSA one
  and a ClientHello that offers P-256 alone (the library's costliest case
  for memory), the agent must stay within the memory limit of its systemd
  unit (96 MiB), measured in a memory cgroup the test makes, and answer 9
  of 10 of the dashboard's new HTTPS connections.
- A handshake flood: two addresses replay the captured ClientHello as fast
  as they can, each connection read until the agent's reply and closed,
  with an ECDSA P-256, an RSA 2048 and an RSA 4096 certificate; 9 of 10 of
  the dashboard's new HTTPS connections must be answered, within the same
  memory limit.

The dashboard has shown the key before the crowd comes, as one that has
been polling does. Without root (no cgroup) the memory is reported from
the agent's RSS and the limit is checked against that; a sanitized agent
(VESK_SANITIZED=1: its shadow memory and quarantine) is not measured.

Usage: python3 test_tls_load.py --binary path/to/vesk-status [unittest args]
"""

import os
import resource
import selectors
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
from harness import Agent, HostTree, Ticker, abort, proc_status, read_response, send_request  # noqa: E402

KEY = "tls-load-Key-3"
POLLS = 10
UNIT_MEMORY_LIMIT = 96 * 1024 * 1024  # MemoryMax of the Debian package's unit
OPENSSL = shutil.which("openssl")


def openssl(*args, cwd):
    subprocess.run([OPENSSL, *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    """ecdsa, rsa2048 and rsa4096 .pem/.key, self-signed."""
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
            "ecdsa.key", "-out", "ecdsa.pem", "-days", "30", "-subj", "/CN=127.0.0.1", cwd=folder)
    for bits in (2048, 4096):
        openssl("req", "-x509", "-newkey", "rsa:%d" % bits, "-nodes", "-keyout", "rsa%d.key" % bits, "-out",
                "rsa%d.pem" % bits, "-days", "30", "-subj", "/CN=127.0.0.1", cwd=folder)
    for name in os.listdir(folder):
        if name.endswith(".key"):
            os.chmod(os.path.join(folder, name), 0o600)


def capture_client_hello(groups=None):
    """The first flight of the openssl command's client (a ClientHello),
    as it reaches a server; `groups` narrows the key exchange groups it
    offers ("P-256")."""
    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        args = [OPENSSL, "s_client", "-connect", "127.0.0.1:%d" % server.getsockname()[1], "-quiet"]
        if groups:
            args += ["-groups", groups]
        # Its input stays open (and empty) so that it waits for the server.
        client = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            conn, _ = server.accept()
            with conn:
                conn.settimeout(5)
                data = b""
                while len(data) < 5 or len(data) < 5 + int.from_bytes(data[3:5], "big"):
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                return data
        finally:
            client.kill()
            client.wait()
            client.stdin.close()


def first_flight(sock, hello):
    """Sends the ClientHello and reads until the agent has answered it."""
    sock.sendall(hello)
    sock.settimeout(10)
    return sock.recv(65536)


class MemoryCgroup:
    """A memory cgroup of the test's own (v2, or v1's memory controller)
    under the one this process is in, with a limit; None from make() when
    none can be made (not root, no controller)."""

    @staticmethod
    def make(limit):
        for kind in ("v2", "v1"):
            try:
                return MemoryCgroup(kind, limit)
            except OSError:
                continue
        return None

    def __init__(self, kind, limit):
        self.kind = kind
        with open("/proc/self/cgroup") as f:
            lines = [line.rstrip("\n").split(":", 2) for line in f]
        if kind == "v2":
            own = next(path for hid, ctl, path in lines if hid == "0")
            base = "/sys/fs/cgroup" + own
            if not os.path.exists(os.path.join(base, "memory.max")) and not os.path.exists(
                    os.path.join("/sys/fs/cgroup", "cgroup.subtree_control")):
                raise OSError("no cgroup v2 memory controller")
            files = ("memory.max", "memory.peak", "memory.events")
        else:
            own = next(path for hid, ctl, path in lines if "memory" in ctl.split(","))
            base = "/sys/fs/cgroup/memory" + own
            files = ("memory.limit_in_bytes", "memory.max_usage_in_bytes", "memory.oom_control")
        self.path = os.path.join(base, "vesk-test-%d" % os.getpid())
        os.mkdir(self.path)
        try:
            self.limit_file, self.peak_file, self.events_file = (os.path.join(self.path, f) for f in files)
            with open(self.limit_file, "w") as f:
                f.write(str(limit))
            if not os.path.exists(self.peak_file):
                raise OSError("no peak figure")
        except OSError:
            os.rmdir(self.path)
            raise

    def enter(self):
        """For preexec_fn: puts the calling process in the cgroup."""
        with open(os.path.join(self.path, "cgroup.procs"), "w") as f:
            f.write(str(os.getpid()))

    def peak(self):
        with open(self.peak_file) as f:
            return int(f.read())

    def oom_kills(self):
        with open(self.events_file) as f:
            for line in f:
                name, _, value = line.partition(" ")
                if name == "oom_kill":
                    return int(value)
        return 0

    def remove(self):
        for _ in range(50):
            try:
                os.rmdir(self.path)
                return
            except OSError:
                time.sleep(0.1)


def tls_dashboard_poll(port, timeout=5):
    """/stat with the key on a new HTTPS connection: True when answered 200."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as raw:
            with ctx.wrap_socket(raw) as s:
                send_request(s, "/stat", headers=[("key", KEY)])
                f = s.makefile("rb")
                try:
                    return read_response(f).status == 200
                finally:
                    f.close()
    except (OSError, EOFError, ValueError, ssl.SSLError):
        return False


def dashboard_polls(port, every=1.5, n=POLLS):
    answered = 0
    for _ in range(n):
        start = time.monotonic()
        answered += tls_dashboard_poll(port)
        time.sleep(max(0.0, every - (time.monotonic() - start)))
    return answered


class HandshakeFlood:
    """Each address keeps `in_flight` connections that replay the
    ClientHello, each closed (with a reset) as soon as the agent's reply
    comes, and a new one opened in its place: a thread of its own, no
    waiting on any one connection."""

    def __init__(self, port, hello, addresses, in_flight=240):
        self.port, self.hello, self.addresses, self.in_flight = port, hello, addresses, in_flight
        self.answered = 0
        self.halt = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def open(self, sel, address):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.bind((address, 0))
        try:
            s.connect(("127.0.0.1", self.port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return
        sel.register(s, selectors.EVENT_WRITE, (address, False))

    def run(self):
        sel = selectors.DefaultSelector()
        for address in self.addresses:
            for _ in range(self.in_flight):
                self.open(sel, address)
        while not self.halt.is_set():
            for key, events in sel.select(timeout=0.2):
                s, (address, sent) = key.fileobj, key.data
                try:
                    if not sent:
                        s.send(self.hello)  # connected: the whole hello fits the socket buffer
                        sel.modify(s, selectors.EVENT_READ, (address, True))
                        continue
                    if s.recv(65536):
                        self.answered += 1
                except OSError:
                    pass
                sel.unregister(s)
                abort(s)
                self.open(sel, address)
        for key in list(sel.get_map().values()):
            abort(key.fileobj)
        sel.close()

    def start(self):
        self.thread.start()

    def stop(self):
        self.halt.set()
        self.thread.join()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@unittest.skipUnless(OPENSSL, "the openssl command makes the certificates and the ClientHello")
@unittest.skipIf(harness.emulator_prefix(), "an emulated agent's memory is the emulator's, and its CPU too slow for a flood")
class TlsLoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        make_certificates(cls.dir)
        cls.hello = capture_client_hello()
        cls.hello_p256 = capture_client_hello("P-256")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.tree = HostTree()
        self.ticker = Ticker(self.tree.root)
        self.ticker.__enter__()
        self.measured = os.environ.get("VESK_SANITIZED") != "1"
        self.cgroup = MemoryCgroup.make(UNIT_MEMORY_LIMIT) if self.measured else None
        self.own_limit = resource.getrlimit(resource.RLIMIT_NOFILE)
        if self.own_limit[1] == resource.RLIM_INFINITY or self.own_limit[1] >= 2000:
            resource.setrlimit(resource.RLIMIT_NOFILE, (max(self.own_limit[0], 2000), self.own_limit[1]))

    def tearDown(self):
        resource.setrlimit(resource.RLIMIT_NOFILE, self.own_limit)
        self.ticker.__exit__(None, None, None)
        self.tree.close()
        if self.cgroup:
            self.cgroup.remove()

    def agent(self, cert):
        cgroup = self.cgroup

        def prepare():
            # The full cap of 512 connections: 16 descriptors kept apart, 3 a connection.
            resource.setrlimit(resource.RLIMIT_NOFILE, (16 + 3 * 512, 16 + 3 * 512))
            if cgroup:
                cgroup.enter()
        return Agent(key=KEY, env=self.tree.env(), stdout=subprocess.DEVNULL, preexec_fn=prepare,
                     args=["-tls-cert", os.path.join(self.dir, cert + ".pem"),
                           "-tls-key", os.path.join(self.dir, cert + ".key")])

    def memory(self, agent):
        """The agent's peak memory: its cgroup's when there is one, else its RSS."""
        if self.cgroup:
            return self.cgroup.peak()
        return proc_status(agent.proc.pid)["VmHWM"] * 1024

    def check_alive_and_within(self, agent, label):
        peak = self.memory(agent)
        print("%s: peak memory %.1f MiB (%s), limit %d MiB" % (
            label, peak / 2**20, "cgroup" if self.cgroup else "RSS", UNIT_MEMORY_LIMIT // 2**20))
        self.assertIsNone(agent.proc.poll(), "the agent ended: %r" % agent.stderr()[-500:])
        if self.cgroup:
            self.assertEqual(self.cgroup.oom_kills(), 0)
        if self.measured:
            self.assertLess(peak, UNIT_MEMORY_LIMIT)

    def stalled_handshakes(self, cert, hello, label, n=440):
        with self.agent(cert) as agent:
            self.assertTrue(tls_dashboard_poll(agent.port), "the dashboard's poll before the crowd")
            before = proc_status(agent.proc.pid)["VmRSS"]
            socks = []
            try:
                for i in range(n):
                    s = socket.create_connection(("127.0.0.1", agent.port), timeout=10,
                                                 source_address=("127.0.0.%d" % (2 + i % 40), 0))
                    socks.append(s)
                    if not first_flight(s, hello):
                        self.check_alive_and_within(agent, label)
                        self.fail("no reply to ClientHello %d" % i)
                time.sleep(0.5)
                held = proc_status(agent.proc.pid)["VmRSS"]
                answered = dashboard_polls(agent.port)
                print("%s: %d handshakes stalled after the agent's reply: RSS %d -> %d kB, %.0f KiB each;"
                      " dashboard %d/%d" % (label, n, before, held, (held - before) / n, answered, POLLS))
                self.check_alive_and_within(agent, label)
                self.assertGreaterEqual(answered, POLLS - 1)
            finally:
                for s in socks:
                    abort(s)

    def test_stalled_handshakes_ecdsa(self):
        self.stalled_handshakes("ecdsa", self.hello, "ECDSA P-256")

    def test_stalled_handshakes_rsa_with_p256_alone(self):
        self.stalled_handshakes("rsa2048", self.hello_p256, "RSA 2048, ClientHello with P-256 alone")

    def flood(self, cert, label):
        with self.agent(cert) as agent:
            self.assertTrue(tls_dashboard_poll(agent.port), "the dashboard's poll before the flood")
            flood = HandshakeFlood(agent.port, self.hello, ["127.0.0.2", "127.0.0.3"])
            cpu0, start = cpu_seconds(agent.proc.pid), time.monotonic()
            flood.start()
            try:
                time.sleep(1)
                answered = dashboard_polls(agent.port)
            finally:
                flood.stop()
            elapsed, cpu = time.monotonic() - start, cpu_seconds(agent.proc.pid) - cpu0
            print("%s: flood of %d handshakes in %.0f s (%.0f/s, %d in flight), agent CPU %.2f ms each,"
                  " %.0f%% of a processor; dashboard %d/%d" % (
                      label, flood.answered, elapsed, flood.answered / elapsed, flood.in_flight,
                      1000 * cpu / max(flood.answered, 1), 100 * cpu / elapsed, answered, POLLS))
            self.check_alive_and_within(agent, label + " flood")
            self.assertGreaterEqual(answered, POLLS - 1)

    def test_flood_ecdsa(self):
        self.flood("ecdsa", "ECDSA P-256")

    def test_flood_rsa2048(self):
        self.flood("rsa2048", "RSA 2048")

    def test_flood_rsa4096(self):
        self.flood("rsa4096", "RSA 4096")


if __name__ == "__main__":
    harness.unittest_main()
