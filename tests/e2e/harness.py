"""The one helper module of the end-to-end tests, the benchmarks and the
footprint script: the agent's binary from --binary, the agent on a free
127.0.0.1 port (started, waited for until it accepts, always killed), raw
HTTP to it, its process status, and private copies of fixture host trees
with the HOST_* roots pointing at them, whose counters can be moved.

VESK_EMULATOR (for example "qemu-mipsel -cpu 24Kc") is put in
front of the command line, so the same tests can drive a cross-built binary.
"""

import os
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
DEFAULT_BINARY = os.path.join(ROOT, "build", "vesk-status")

BINARY = None  # set from --binary (use_binary)


def use_binary(path):
    """The agent every Agent and run_to_exit start from now on."""
    global BINARY
    BINARY = os.path.abspath(path)


def add_binary_argument(parser, required=False):
    """--binary for an argparse parser; without it, build/vesk-status."""
    parser.add_argument("--binary", required=required, default=None if required else DEFAULT_BINARY,
                        help="the agent to run (default: build/vesk-status)")


def unittest_main():
    """unittest.main for a test file run as: script.py --binary path [unittest arguments]."""
    args = sys.argv[1:]
    if "--binary" not in args or args.index("--binary") + 1 >= len(args):
        sys.exit("usage: %s --binary path/to/vesk-status [unittest arguments]" % os.path.basename(sys.argv[0]))
    i = args.index("--binary")
    use_binary(args[i + 1])
    del args[i:i + 2]
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)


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


def command(args, binary=None):
    return emulator_prefix() + [binary or BINARY] + list(args)


def run_to_exit(args, env=None, timeout=None):
    """Runs the agent expecting it to end by itself; returns (code, stdout, stderr)."""
    proc = subprocess.run(command(args), env=env, capture_output=True,
                          timeout=timeout or start_deadline())
    return proc.returncode, proc.stdout, proc.stderr


class PortTaken(RuntimeError):
    """The agent could not bind its port: someone took it first."""


class Agent:
    """The agent serving on a free port; always killed on exit from `with`."""

    def __init__(self, args=(), env=None, key=None, stdout=None, preexec_fn=None, pass_fds=(), binary=None,
                 host="127.0.0.1", ready=True):
        self.binary = binary  # None: the one from use_binary
        self.host = host  # where it is connected to (its -listen address, if any)
        self.ready = ready  # False: not waited for (it may never accept anything)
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
        # The free port may be taken between free_port and the agent's bind
        # (by a client connection's ephemeral port, on a busy machine): then
        # another one is tried.
        for attempt in range(5):
            self.proc = subprocess.Popen(command(self.args, self.binary), env=self.env, stdout=self._stdout,
                                         stderr=self._err, **self._popen)
            try:
                self._wait_ready()
                return self
            except PortTaken:
                self.port = free_port()
                self.args[1] = str(self.port)
                # New files: the ended agent's output is not this one's, and
                # a truncated file would keep its offset.
                if self._stdout is self._out:
                    self._out.close()
                    self._out = self._stdout = tempfile.TemporaryFile()
                self._err.close()
                self._err = tempfile.TemporaryFile()
                if attempt < 4:
                    continue
                self.close()
                raise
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
                err = self.stderr()
                # Status 1 at start is a port that could not be bound; an
                # agent started without standard error cannot say which.
                taken = b": bind: address already in use\n" in err or (self.proc.returncode == 1 and not err)
                kind = PortTaken if taken else RuntimeError
                raise kind("agent ended with status %d: %r" % (self.proc.returncode, err))
            if not self.ready:
                return
            try:
                with socket.create_connection((self.host, self.port), timeout=1):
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
        return proc_status(self.proc.pid)["Threads"]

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

    def connect(self, timeout=10, source=None):
        """A connection to the agent; `source` (say "127.0.0.2") plays
        another client: every 127.x.y.z address is this machine's."""
        return socket.create_connection((self.host, self.port), timeout=timeout,
                                        source_address=(source, 0) if source else None)

    def request(self, target, method="GET", headers=(), body=b""):
        """One request on its own connection; returns a Response."""
        with self.connect() as s:
            send_request(s, target, method, headers, body)
            return read_response(s.makefile("rb"), head_only=(method == "HEAD"))


def proc_status(pid):
    """The numeric fields of /proc/<pid>/status by name, each its first
    figure (kB for the memory fields): VmRSS, VmHWM, Threads, ..."""
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            words = value.split()
            if words and words[0].isdigit():
                fields[name] = int(words[0])
    return fields


def host_root_env(root, base=None):
    """The environment (os.environ, or `base`) with the four host roots
    below `root`."""
    env = dict(os.environ if base is None else base)
    for var, sub in (("HOST_PROC", "proc"), ("HOST_SYS", "sys"), ("HOST_ETC", "etc"), ("HOST_DEV", "dev")):
        env[var] = os.path.join(root, sub)
    return env


class HostTree:
    """A private copy of a fixture host tree, so a test can change its files."""

    def __init__(self, name="e2e-host"):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "host")
        shutil.copytree(os.path.join(FIXTURES, name), self.root, symlinks=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def path(self, rel):
        return os.path.join(self.root, rel)

    def env(self):
        return host_root_env(self.root)

    def write(self, rel, text):
        path = self.path(rel)
        tmp = path + ".new"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, path)  # a reader sees the old or the new file, whole

    def advance_counters(self):
        """Puts the second readings of the processor and interface counters in place."""
        after = os.path.join(FIXTURES, "e2e-host-after", "proc")
        for rel in ("stat", "net/dev"):
            with open(os.path.join(after, rel)) as f:
                self.write(os.path.join("proc", rel), f.read())

    def remove(self, rel):
        os.remove(self.path(rel))

    def close(self):
        self.tmp.cleanup()


NET_DEV_HEAD = ("Inter-|   Receive                                                |  Transmit\n"
                " face |bytes    packets errs drop fifo frame compressed multicast"
                "|bytes    packets errs drop fifo colls carrier compressed\n")


def write_interfaces(tree, n):
    """<proc>/net/dev of `tree` with n interfaces, veth0 .. veth<n-1>."""
    rows = "".join("%9s: %d %d 0 0 0 0 0 0 %d %d 0 0 0 0 0 0\n" % ("veth%d" % i, 1000 * i, i, 500 * i, i)
                   for i in range(n))
    tree.write("proc/net/dev", NET_DEV_HEAD + rows)


def send_queue_bytes(local_port, remote_port):
    """The bytes waiting in the kernel's send queue of the TCP socket from
    local_port to remote_port on this machine (tx_queue in /proc/net/tcp
    and tcp6); None when there is no such socket."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            next(f)
            for line in f:
                fields = line.split()
                local, remote, queues = fields[1], fields[2], fields[4]
                if (int(local.rsplit(":", 1)[1], 16) == local_port
                        and int(remote.rsplit(":", 1)[1], 16) == remote_port):
                    return int(queues.split(":")[0], 16)
    return None


class Ticker:
    """Advances the processor and interface counters under a host root every
    50 ms while it runs (`with`), so every /stat answer has finite figures.
    net_dev=False leaves the interface table alone (a generated one, whose
    counters standing still still give finite rates)."""

    def __init__(self, root, net_dev=True):
        self.root = root
        self.net_dev = net_dev
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.n = 0
        self.write()

    def replace(self, rel, text):
        path = os.path.join(self.root, rel)
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, path)

    def write(self):
        n = self.n
        self.replace("proc/stat",
                     "cpu  %d 0 %d %d 0 0 0 0 0 0\n" % (300 + 3 * n, 150 + 2 * n, 1550 + 5 * n)
                     + "cpu0 %d 0 %d %d 0 0 0 0 0 0\n" % (100 + n, 100 + n, 800 + 3 * n)
                     + "cpu1 %d 0 %d %d 0 0 0 0 0 0\n" % (200 + 2 * n, 50 + n, 750 + 2 * n)
                     + "intr 1 2 3\nctxt 12345\nbtime 1700000000\nprocesses 1000\n")
        if not self.net_dev:
            return
        row = "%6s: %d 10 0 0 0 0 0 0 %d 5 0 0 0 0 0 0\n"
        self.replace("proc/net/dev", NET_DEV_HEAD + row % ("lo", 5000 + n, 5000 + n)
                     + row % ("eth0", 1000000 + 1000 * n, 500000 + 700 * n))

    def run(self):
        while not self.stop.wait(0.05):
            self.n += 1
            self.write()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def timed_request(agent, target, headers=()):
    start = time.monotonic()
    resp = agent.request(target, headers=headers)
    return resp, time.monotonic() - start


def timed_request_advancing(agent, tree, target, change=None):
    """Sends the request, then moves the counters on (and applies `change`)
    inside its 500 ms window, after the first readings were taken."""
    result = {}

    def send():
        result["answer"] = timed_request(agent, target)

    t = threading.Thread(target=send)
    t.start()
    time.sleep(0.25)
    tree.advance_counters()
    if change:
        change(tree)
    t.join(30)
    return result["answer"]


def request_advancing(agent, tree, target):
    return timed_request_advancing(agent, tree, target)[0]


def abort(sock):
    """Closes with a reset: a client that opens thousands of connections
    (a flood, a crowd) leaves no TIME_WAIT ports behind it, which would
    keep the next agent from binding a port chosen by free_port."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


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
