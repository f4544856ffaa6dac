"""Runs the built agent on a free 127.0.0.1 port and talks raw HTTP to it.

VESK_EMULATOR (for example "qemu-mipsel -cpu 24Kc") is put in
front of the command line, so the same tests can drive a cross-built binary.
"""

import os
import shlex
import shutil
import socket
import subprocess
import tempfile
import time

BINARY = None  # set by the test runner from --binary


def emulator_prefix():
    # The emulator is looked up here, so a test may give the agent a PATH of its own.
    prefix = shlex.split(os.environ.get("VESK_EMULATOR", ""))
    if prefix:
        prefix[0] = shutil.which(prefix[0]) or prefix[0]
    return prefix


def start_deadline():
    # An emulated binary starts much more slowly than a native one.
    return 30.0 if emulator_prefix() else 10.0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def command(args):
    return emulator_prefix() + [BINARY] + list(args)


def run_to_exit(args, env=None, timeout=None):
    """Runs the agent expecting it to end by itself; returns (code, stdout, stderr)."""
    proc = subprocess.run(command(args), env=env, capture_output=True,
                          timeout=timeout or start_deadline())
    return proc.returncode, proc.stdout, proc.stderr


class Agent:
    """The agent serving on a free port; always killed on exit from `with`."""

    def __init__(self, args=(), env=None, key=None, stdout=None, preexec_fn=None, pass_fds=()):
        self.port = free_port()
        self.args = ["-port", str(self.port)] + (["-key", key] if key is not None else []) + list(args)
        self.env = env
        self.proc = None
        self.key = key or ""
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        # stdout: subprocess.PIPE for a console the test reads (or never reads) itself.
        self._stdout = self._out if stdout is None else stdout
        self._popen = dict(preexec_fn=preexec_fn, pass_fds=tuple(pass_fds))

    def __enter__(self):
        self.proc = subprocess.Popen(command(self.args), env=self.env, stdout=self._stdout, stderr=self._err,
                                     **self._popen)
        try:
            self._wait_ready()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _wait_ready(self):
        deadline = time.monotonic() + start_deadline()
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("agent ended with status %d: %r" % (self.proc.returncode, self.stderr()))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("agent did not accept connections within %.0f s" % start_deadline())

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)

    def close(self):
        self.stop()
        self._out.close()
        self._err.close()

    # The agent writes through the same open file as these objects, so
    # its file offset is shared: a seek here would make its next line land
    # over earlier ones. pread reads without moving the offset.
    @staticmethod
    def _contents(f):
        fd = f.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0)

    def stdout(self):
        return self._contents(self._out)

    def stderr(self):
        return self._contents(self._err)

    def threads(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
        return 0

    def settled_threads(self, timeout=5):
        """The agent's thread count once it has held still for 150 ms: its
        idle threads (main, console writer, and a sanitizer's own) when no
        connection is open."""
        deadline = time.monotonic() + timeout
        last, same = self.threads(), 0
        while same < 3 and time.monotonic() < deadline:
            time.sleep(0.05)
            now = self.threads()
            same = same + 1 if now == last else 0
            last = now
        return last

    def marker_line(self):
        """The console line of a keyless request to /mtr."""
        return ("请求密钥: [], 查询密钥: [], 配置密钥: [%s]\n" % ("***" if self.key else "")).encode()

    def sync(self, timeout=10):
        """Standard output once every console line and log entry queued so far
        has been written. The agent writes them from one queue, in order: a
        keyless request to /mtr queues one more line behind them, and its
        arrival shows the earlier ones are out. Its line is included."""
        before = len(self.stdout())
        self.request("/mtr")
        deadline = time.monotonic() + timeout
        while True:
            out = self.stdout()
            if out[before:].endswith(self.marker_line()) or time.monotonic() > deadline:
                return out
            time.sleep(0.01)

    def new_stdout(self, before, timeout=10):
        """What standard output gained beyond `before` bytes once at least
        one whole line has arrived."""
        deadline = time.monotonic() + timeout
        while True:
            out = self.stdout()[before:]
            if out.endswith(b"\n") or time.monotonic() > deadline:
                return out
            time.sleep(0.01)

    def connect(self, timeout=10):
        return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)

    def request(self, target, method="GET", headers=(), body=b""):
        """One request on its own connection; returns a Response."""
        with self.connect() as s:
            send_request(s, target, method, headers, body)
            return read_response(s.makefile("rb"), head_only=(method == "HEAD"))


def count_busy(socks, wait=0.5):
    """How many of these connections the agent answered 503 at once (each
    is given `wait` seconds)."""
    busy = 0
    for s in socks:
        s.settimeout(wait)
        try:
            busy += s.recv(64).startswith(b"HTTP/1.1 503 Service Unavailable\r\n")
        except socket.timeout:
            pass
    return busy


class Response:
    def __init__(self, version, status, headers, body):
        self.version = version
        self.status = status
        self.headers = headers  # list of (name, value), as received
        self.body = body

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None


def send_request(sock, target, method="GET", headers=(), body=b"", version="HTTP/1.1"):
    """Sends the target exactly as given (str or bytes), with a Host header."""
    if isinstance(target, str):
        target = target.encode("utf-8")
    lines = [method.encode() + b" " + target + b" " + version.encode(), b"Host: 127.0.0.1"]
    for name, value in headers:
        lines.append(name.encode() + b": " + (value if isinstance(value, bytes) else value.encode("utf-8")))
    if body:
        lines.append(b"Content-Length: " + str(len(body)).encode())
    sock.sendall(b"\r\n".join(lines) + b"\r\n\r\n" + body)


def read_response(f, head_only=False):
    """Reads one Content-Length framed response from a binary file object."""
    status_line = f.readline()
    if not status_line:
        raise EOFError("connection closed before a response")
    version, status = status_line.split(b" ", 2)[:2]
    headers = []
    while True:
        line = f.readline()
        if line in (b"\r\n", b""):
            break
        name, _, value = line.rstrip(b"\r\n").partition(b":")
        headers.append((name.decode(), value.strip().decode("utf-8")))
    resp = Response(version.decode(), int(status), headers, b"")
    length = resp.header("Content-Length")
    if not head_only and length is not None:
        resp.body = f.read(int(length))
    return resp
