"""End-to-end tests of HTTPS: certificates made here with the openssl
command (a self-signed ECDSA P-256 and RSA 2048 one, and a CA for client
certificates), a client that verifies the chain, on the real host, the start-up errors with
their lines and status, plain HTTP on the HTTPS port, a stalled handshake,
and many clients at once.

Usage: python3 test_tls.py --binary path/to/vesk-status [unittest args]
"""

import os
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
from harness import Agent, read_response, send_request  # noqa: E402

KEY = "tls-test-key"
OPENSSL = shutil.which("openssl")


def openssl(*args, cwd):
    subprocess.run([OPENSSL, *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    """ecdsa.pem/ecdsa.key, rsa.pem/rsa.key (self-signed for 127.0.0.1, valid for 30 days),
    ca.pem, client.pem/client.key (signed by ca) and stranger.pem/.key
    (self-signed), all in `folder`."""
    san = ["-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"]
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
            "ecdsa.key", "-out", "ecdsa.pem", "-days", "30", "-subj", "/CN=127.0.0.1", *san, cwd=folder)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "rsa.key", "-out", "rsa.pem", "-days", "30",
            "-subj", "/CN=127.0.0.1", *san, cwd=folder)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ca.key",
            "-out", "ca.pem", "-days", "30", "-subj", "/CN=test client CA", cwd=folder)
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
            "client.key", "-out", "client.csr", "-subj", "/CN=dashboard", cwd=folder)
    with open(os.path.join(folder, "client.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n")
    openssl("x509", "-req", "-in", "client.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
            "client.pem", "-days", "30", "-extfile", "client.ext", cwd=folder)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
            "stranger.key", "-out", "stranger.pem", "-days", "30", "-subj", "/CN=stranger", cwd=folder)
    # Keys of other certificates of the same kinds.
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
            "ecdsa2.key", "-out", "ecdsa2.pem", "-days", "2", "-subj", "/CN=127.0.0.1", cwd=folder)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "rsa2.key", "-out", "rsa2.pem", "-days", "2",
            "-subj", "/CN=127.0.0.1", cwd=folder)
    # Out of date: expired a day ago, valid from 2040, expiring in a little under 5 days.
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "dated.key",
            "-out", "dated.csr", "-subj", "/CN=127.0.0.1", cwd=folder)
    openssl("x509", "-req", "-in", "dated.csr", "-signkey", "dated.key", "-days", "-1", "-out", "expired.pem",
            cwd=folder)
    with open(os.path.join(folder, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\nunique_subject=no\nnew_certs_dir=.\nserial=serial\n"
                "default_md=sha256\npolicy=p\n[p]\ncommonName=supplied\n")
    open(os.path.join(folder, "index.txt"), "w").close()
    with open(os.path.join(folder, "serial"), "w") as f:
        f.write("01\n")
    openssl("ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", "dated.key", "-in", "dated.csr",
            "-startdate", "20400101000000Z", "-enddate", "20410101000000Z", "-out", "future.pem", cwd=folder)
    # An hour short of 5 days, so that it says 4 days left however long the tests take to reach it.
    soon = time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() + 5 * 86400 - 3600))
    openssl("ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", "dated.key", "-in", "dated.csr",
            "-enddate", soon, "-out", "soon.pem", cwd=folder)
    for name in os.listdir(folder):
        if name.endswith(".key"):
            os.chmod(os.path.join(folder, name), 0o600)


def not_after(path):
    """A certificate's notAfter as the agent writes it: 2026-12-23 03:16:05 UTC."""
    out = subprocess.run([OPENSSL, "x509", "-in", path, "-noout", "-enddate", "-dateopt", "iso_8601"],
                         capture_output=True, check=True).stdout.decode()
    return out.strip().split("=", 1)[1].replace("Z", " UTC")


def client_context(ca, cert=None, key=None, version=None):
    ctx = ssl.create_default_context(cafile=ca)
    if version:
        ctx.minimum_version = ctx.maximum_version = version
    if cert:
        ctx.load_cert_chain(cert, key)
    return ctx


def https_request(agent, ctx, target, timeout=30):
    """One request over TLS on its own connection: a Response."""
    with socket.create_connection(("127.0.0.1", agent.port), timeout=timeout) as raw:
        with ctx.wrap_socket(raw, server_hostname="127.0.0.1") as s:
            send_request(s, target)
            return read_response(s.makefile("rb"))


@unittest.skipUnless(OPENSSL, "the openssl command makes the certificates")
class Https(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        make_certificates(cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def tls_args(self, kind, client_ca=None):
        args = ["-tls-cert", self.path(kind + ".pem"), "-tls-key", self.path(kind + ".key")]
        return args + (["-tls-client-ca", self.path(client_ca)] if client_ca else [])

    def test_stat_and_a_wrong_key_over_verified_tls(self):
        versions = [("TLS 1.3", ssl.TLSVersion.TLSv1_3), ("TLS 1.2", ssl.TLSVersion.TLSv1_2)]
        for kind in ("ecdsa", "rsa"):
            with Agent(args=self.tls_args(kind), key=KEY) as agent:
                for name, version in versions:
                    with self.subTest(kind=kind, version=name):
                        ctx = client_context(self.path(kind + ".pem"), version=version)
                        r = https_request(agent, ctx, "/stat?key=" + KEY)
                        self.assertEqual(r.status, 200)
                        self.assertTrue(r.body.startswith(b'{"data":{"cpu":'), r.body[:100])
                        r = https_request(agent, ctx, "/stat?key=wrong")
                        self.assertEqual(r.status, 500)
                        self.assertEqual(r.body, b'{"data":"Api key Incorrect","success":false}')
                out, err = agent.sync(timeout=5), agent.stderr()
                # The two start-up lines as ever; HTTPS is said on standard error.
                self.assertTrue(out.startswith(b"Api port: %d\nApi key: ***\n" % agent.port), out[:100])
                self.assertIn(b"HTTPS only: certificate " + self.path(kind + ".pem").encode() + b"\n", err)
                self.assertNotIn(b"warning", err)

    def test_a_client_that_does_not_trust_the_certificate_gets_nothing(self):
        with Agent(args=self.tls_args("ecdsa"), key=KEY) as agent:
            with self.assertRaises(ssl.SSLCertVerificationError):
                https_request(agent, client_context(self.path("rsa.pem")), "/stat?key=" + KEY)
            # The agent goes on.
            r = https_request(agent, client_context(self.path("ecdsa.pem")), "/stat?key=" + KEY)
            self.assertEqual(r.status, 200)

    def test_plain_http_on_the_https_port(self):
        with Agent(args=self.tls_args("ecdsa"), key=KEY) as agent:
            r = agent.request("/stat?key=" + KEY)
            self.assertEqual(r.status, 400)
            self.assertIn(b"https", r.body)
            self.assertEqual(r.header("Connection"), "close")
            r = https_request(agent, client_context(self.path("ecdsa.pem")), "/stat?key=" + KEY)
            self.assertEqual(r.status, 200)

    def test_client_certificates_from_the_ca_alone(self):
        with Agent(args=self.tls_args("ecdsa", client_ca="ca.pem"), key=KEY) as agent:
            server_ca = self.path("ecdsa.pem")
            ok = client_context(server_ca, self.path("client.pem"), self.path("client.key"))
            self.assertEqual(https_request(agent, ok, "/stat?key=" + KEY).status, 200)
            # The key is still required.
            self.assertEqual(https_request(agent, ok, "/stat").status, 500)
            for name, ctx in (("no certificate", client_context(server_ca)),
                              ("a certificate of another issuer",
                               client_context(server_ca, self.path("stranger.pem"), self.path("stranger.key")))):
                with self.subTest(name):
                    with self.assertRaises((ssl.SSLError, ConnectionError, EOFError, ValueError)):
                        r = https_request(agent, ctx, "/stat?key=" + KEY)
                        if r is None or r.status is None:
                            raise EOFError("no answer")
            err = agent.stderr()
            self.assertIn(b", client certificates signed by " + self.path("ca.pem").encode() + b"\n", err)
            # Failed handshakes are counted, not one line each.
            self.assertLessEqual(err.count(b"handshake"), 1, err)

    def test_many_clients_at_once(self):
        with Agent(args=self.tls_args("ecdsa"), key=KEY) as agent:
            ctx = client_context(self.path("ecdsa.pem"))
            statuses = []
            lock = threading.Lock()

            def one():
                try:
                    s = https_request(agent, ctx, "/stat?key=" + KEY, timeout=60).status
                except Exception as e:  # noqa: BLE001 - counted as a failure
                    s = repr(e)
                with lock:
                    statuses.append(s)

            threads = [threading.Thread(target=one) for _ in range(64)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(120)
            self.assertEqual(statuses, [200] * 64)

    def test_a_stalled_handshake_is_closed_at_the_limit(self):
        # Half a record header, then nothing: the request limit (30 s)
        # closes it, as it closes a head that stops.
        with Agent(args=self.tls_args("ecdsa"), key=KEY) as agent:
            with agent.connect(timeout=60) as s:
                s.sendall(b"\x16\x03")
                start = time.monotonic()
                try:
                    got = s.recv(100)
                except ConnectionResetError:
                    got = b""
                waited = time.monotonic() - start
            self.assertEqual(got, b"")
            self.assertGreater(waited, 20)
            self.assertLess(waited, 50)
            r = https_request(agent, client_context(self.path("ecdsa.pem")), "/stat?key=" + KEY)
            self.assertEqual(r.status, 200)

    @unittest.skipIf(harness.emulator_prefix(), "an emulated agent is too slow for the figure")
    def test_pipelined_answers_are_not_held_back(self):
        # Twenty requests in one TLS record: each answer is a record of its
        # own, and none may wait for the client's delayed acknowledgement
        # (40 ms each time, with Nagle's rule on the agent's socket).
        with Agent(args=self.tls_args("ecdsa"), key=KEY) as agent:
            ctx = client_context(self.path("ecdsa.pem"))
            best = None
            for _ in range(3):
                with socket.create_connection(("127.0.0.1", agent.port), timeout=10) as raw:
                    with ctx.wrap_socket(raw, server_hostname="127.0.0.1") as s:
                        f = s.makefile("rb")
                        started = time.monotonic()
                        s.sendall(b"GET /mtr?key=%s HTTP/1.1\r\nHost: x\r\n\r\n" % KEY.encode() * 20)
                        for _ in range(20):
                            self.assertEqual(read_response(f).status, 200)
                        took = time.monotonic() - started
                        best = took if best is None else min(best, took)
            print("20 pipelined requests over TLS answered in %.1f ms" % (best * 1000))
            self.assertLess(best, 0.035)

    def test_start_up_errors(self):
        open(self.path("garbage.pem"), "w").write("not a certificate\n")
        fifo = self.path("no-writer.fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        with open(self.path("huge.pem"), "wb") as f:
            f.truncate(2 * 1024 * 1024)
        rows = [
            # Careless files: read as regular files only, within a size
            # limit, never waited on or read without end.
            ("a FIFO nobody writes", ["-tls-cert", fifo, "-tls-key", self.path("ecdsa.key")],
             "TLS certificate: %s: not a regular file\n" % fifo),
            ("an endless device", ["-tls-cert", self.path("ecdsa.pem"), "-tls-key", "/dev/zero"],
             "TLS key: /dev/zero: not a regular file\n"),
            ("a folder", ["-tls-cert", self.path("ecdsa.pem"), "-tls-key", self.dir],
             "TLS key: %s: not a regular file\n" % self.dir),
            ("a file of 2 MiB", ["-tls-cert", self.path("huge.pem"), "-tls-key", self.path("ecdsa.key")],
             "TLS certificate: %s: larger than 1 MiB\n" % self.path("huge.pem")),
            ("certificate without a key", ["-tls-cert", self.path("ecdsa.pem")],
             "TLS: certificate %s given without a key (-tls-key)\n" % self.path("ecdsa.pem")),
            ("key without a certificate", ["-tls-key", self.path("ecdsa.key")],
             "TLS: key %s given without a certificate (-tls-cert)\n" % self.path("ecdsa.key")),
            ("client CA alone", ["-tls-client-ca", self.path("ca.pem")],
             "TLS: a client CA needs a certificate and a key (-tls-cert and -tls-key)\n"),
            ("key file missing", ["-tls-cert", self.path("ecdsa.pem"), "-tls-key", self.path("none.key")],
             "TLS key: open %s: no such file or directory\n" % self.path("none.key")),
            ("certificate that cannot be parsed", ["-tls-cert", self.path("garbage.pem"), "-tls-key",
                                                   self.path("ecdsa.key")],
             "TLS certificate %s: no PEM certificate that can be parsed\n" % self.path("garbage.pem")),
            ("key of another certificate", ["-tls-cert", self.path("ecdsa.pem"), "-tls-key", self.path("rsa.key")],
             "TLS key %s: does not match the certificate %s\n" % (self.path("rsa.key"), self.path("ecdsa.pem"))),
            ("ECDSA key of another certificate", ["-tls-cert", self.path("ecdsa.pem"), "-tls-key",
                                                  self.path("ecdsa2.key")],
             "TLS key %s: does not match the certificate %s\n" % (self.path("ecdsa2.key"), self.path("ecdsa.pem"))),
            ("RSA key of another certificate", ["-tls-cert", self.path("rsa.pem"), "-tls-key", self.path("rsa2.key")],
             "TLS key %s: does not match the certificate %s\n" % (self.path("rsa2.key"), self.path("rsa.pem"))),
        ]
        for name, args, want in rows:
            with self.subTest(name):
                code, out, err = harness.run_to_exit(["-port", str(harness.free_port())] + args, timeout=30)
                self.assertEqual(code, 2)
                self.assertEqual(err.decode(), want)
                self.assertEqual(out, b"")

    def test_out_of_date_certificates_give_a_warning_and_serve(self):
        # A router's clock may be wrong: said at start, and served all the same.
        rows = [
            ("expired", "expired.pem", "expired on %s" % not_after(self.path("expired.pem"))),
            ("not valid yet", "future.pem", "is not valid before 2040-01-01 00:00:00 UTC"),
            ("expiring in 5 days", "soon.pem", "expires on %s, in 4 days" % not_after(self.path("soon.pem"))),
            ("valid for 30 days", "ecdsa.pem", None),
        ]
        for name, cert, said in rows:
            with self.subTest(name):
                key = "ecdsa.key" if cert == "ecdsa.pem" else "dated.key"
                with Agent(args=["-tls-cert", self.path(cert), "-tls-key", self.path(key)], key=KEY) as agent:
                    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                    ctx.check_hostname = False
                    ctx.verify_mode = ssl.CERT_NONE
                    self.assertEqual(https_request(agent, ctx, "/stat?key=" + KEY).status, 200)
                    err = agent.stderr()
                    if said:
                        self.assertIn(b"warning: the TLS certificate %s %s\n" % (self.path(cert).encode(),
                                                                                  said.encode()), err)
                    else:
                        self.assertNotIn(b"warning: the TLS certificate", err)

    def test_a_key_others_can_read_gives_a_warning(self):
        shutil.copyfile(self.path("ecdsa.key"), self.path("open.key"))
        os.chmod(self.path("open.key"), 0o644)
        args = ["-tls-cert", self.path("ecdsa.pem"), "-tls-key", self.path("open.key")]
        with Agent(args=args, key=KEY) as agent:
            r = https_request(agent, client_context(self.path("ecdsa.pem")), "/stat?key=" + KEY)
            self.assertEqual(r.status, 200)
            self.assertIn(b"warning: the TLS key " + self.path("open.key").encode() + b" can be read by other users",
                          agent.stderr())

    def test_settings_from_the_file_take_precedence(self):
        config = self.path("config.yaml")
        with open(config, "w") as f:
            f.write("tls_cert: %s\ntls_key: %s\n" % (self.path("rsa.pem"), self.path("rsa.key")))
        with Agent(args=["-c", config] + self.tls_args("ecdsa"), key=KEY) as agent:
            r = https_request(agent, client_context(self.path("rsa.pem")), "/stat?key=" + KEY)
            self.assertEqual(r.status, 200)


if __name__ == "__main__":
    harness.unittest_main()
