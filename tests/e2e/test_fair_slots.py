"""No client keeps a dashboard out or holds the agent's memory.

Clients on other loopback addresses (127.0.0.2, ...) play the rest of the
network: they hold every connection slot idle (keep-alive connections
re-armed with a request now and then, or connections that never send a
byte, reopened as soon as the agent closes them), or pile up slow heads from
one address; a dashboard on 127.0.0.1 must still get its answers. Clients
that pipeline requests and never read must not grow the agent's send
buffers, and the memory of a burst, or of answers nobody reads, comes back
while a dashboard keeps its connection open.

The agent runs with few descriptors, which lowers its connection cap to
40 (30 per client) by the same rule that sets it on any host.

Usage: python3 test_fair_slots.py --binary path/to/vesk-status [unittest args]
"""

import os
import resource
import select
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Agent, HostTree, Ticker, proc_status, read_response, send_request  # noqa: E402

KEY = "fair-Key-51"
CAP = 40
ATTACKERS = ["127.0.0.%d" % i for i in range(2, 6)]  # four clients, ten connections each


def cap_descriptors():
    # The agent keeps 16 descriptors apart and allows 3 per connection.
    n = 16 + 3 * CAP
    resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))


def rss_kb(pid):
    return proc_status(pid)["VmRSS"]


def rss_back_to(pid, idle_rss, between=lambda: None, within=5):
    """The agent's RSS once it is back within 2 MB of `idle_rss`, or after
    `within` seconds; `between` runs between the looks (a dashboard's poll)."""
    after = rss_kb(pid)
    deadline = time.monotonic() + within
    while after - idle_rss >= 2048 and time.monotonic() < deadline:
        between()
        time.sleep(0.2)
        after = rss_kb(pid)
    return after


def measured():
    """RSS figures mean nothing under a sanitizer (quarantine) or an emulator."""
    return not harness.emulator_prefix() and os.environ.get("VESK_SANITIZED") != "1"


def closed_by_agent(sock):
    timeout = sock.gettimeout()
    sock.setblocking(False)  # a timeout would make recv wait for data first
    try:
        return sock.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        sock.settimeout(timeout)


def read_answer(sock):
    """One whole answer on a keep-alive connection."""
    f = sock.makefile("rb")
    try:
        return read_response(f)
    finally:
        f.close()


class Crowd:
    """Connections from the attackers' addresses, kept at `per_address` each:
    any the agent closes is opened again. `arm` is what each sends when it
    opens (and again at `rearm`): b"" for nothing, a whole request (whose
    answer it reads) or a partial head."""

    def __init__(self, agent, addresses, per_address, arm=b"", whole=False):
        self.agent, self.arm, self.whole = agent, arm, whole
        self.socks = [[None] * per_address for _ in addresses]
        self.addresses = addresses

    def _open(self, address):
        s = self.agent.connect(timeout=5, source=address)
        if self.arm:
            s.sendall(self.arm)
            if self.whole:
                read_answer(s)
        return s

    def refill(self):
        for i, address in enumerate(self.addresses):
            for k, s in enumerate(self.socks[i]):
                if s is None or closed_by_agent(s):
                    if s is not None:
                        s.close()
                    self.socks[i][k] = self._open(address)

    def rearm(self):
        for row in self.socks:
            for s in row:
                if s is not None and not closed_by_agent(s):
                    try:
                        s.sendall(self.arm)
                        read_answer(s)
                    except OSError:
                        pass  # taken by a newcomer meanwhile: refilled next round

    def close(self):
        for row in self.socks:
            for s in row:
                if s is not None:
                    s.close()


def dashboard_polls(agent, crowd, polls=10, rearm=False):
    """How many of `polls` new dashboard connections got their answer in
    time, the crowd refilled (and re-armed) before each."""
    answered = 0
    for _ in range(polls):
        crowd.refill()
        if rearm:
            crowd.rearm()
        try:
            with agent.connect(timeout=2) as s:
                send_request(s, "/mtr?key=" + KEY, headers=[("Connection", "close")])
                answered += read_answer(s).status == 200
        except OSError:
            pass
    return answered


class FairSlots(unittest.TestCase):
    def test_crowds_that_hold_every_slot(self):
        rows = [
            # name, addresses, connections each, what each sends, whether it reads an answer, re-armed
            ("idle keep-alive connections re-armed", ATTACKERS, 10,
             b"GET /nope HTTP/1.1\r\nHost: x\r\n\r\n", True, True),
            ("connections that never send a byte", ATTACKERS, 10, b"", False, False),
            ("slow heads from one address", ATTACKERS[:1], 3 * CAP, b"GET /mtr HTTP/1.1\r\nHost: x\r\n", False, False),
        ]
        for name, addresses, each, arm, whole, rearm in rows:
            with self.subTest(name), Agent(key=KEY, preexec_fn=cap_descriptors) as agent:
                crowd = Crowd(agent, addresses, each, arm, whole)
                try:
                    crowd.refill()
                    answered = dashboard_polls(agent, crowd, rearm=rearm)
                finally:
                    crowd.close()
                print("\n%s: %d of 10 dashboard connections answered" % (name, answered), file=sys.stderr)
                self.assertGreaterEqual(answered, 9)

    def test_unread_answers_stay_within_the_send_buffer(self):
        # Requests back to back, never read, through a small receive window:
        # the answers wait in the agent's send queue, which stays bounded,
        # and the write limit applies.
        request = b"GET /nope HTTP/1.1\r\nHost: x\r\n\r\n"
        with Agent(key=KEY) as agent:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.bind(("127.0.0.1", 0))
            s.settimeout(5)
            s.connect(("127.0.0.1", agent.port))
            client_port = s.getsockname()[1]
            sender = threading.Thread(target=lambda: _send_quietly(s, request * 20000), daemon=True)
            sender.start()
            try:
                queued, same = -1, 0
                deadline = time.monotonic() + 10
                while same < 5 and time.monotonic() < deadline:
                    time.sleep(0.1)
                    now = harness.send_queue_bytes(agent.port, client_port)
                    same = same + 1 if now == queued else 0
                    queued = now
                print("\nunread answers: %s bytes in the agent's send queue" % queued, file=sys.stderr)
                self.assertIsNotNone(queued)
                self.assertGreater(queued, 0)
                self.assertLessEqual(queued, 256 * 1024)
            finally:
                s.close()
                sender.join(timeout=10)
            self.assertEqual(agent.request("/mtr", headers=[("key", KEY)]).status, 200)

    def test_memory_of_a_burst_comes_back_while_a_dashboard_polls(self):
        # 400 connections each holding a 64 KiB body, from four clients,
        # while a dashboard keeps polling on one keep-alive connection.
        head = b"GET /mtr HTTP/1.1\r\nHost: x\r\nContent-Length: 65535\r\n\r\n"
        with Agent(key=KEY) as agent, agent.connect() as dash, dash.makefile("rb") as f:
            pid = agent.proc.pid

            def poll():
                send_request(dash, "/mtr?key=" + KEY)
                self.assertEqual(read_response(f).status, 200)

            for _ in range(20):
                poll()
            time.sleep(1.5)
            idle_rss = rss_kb(pid)
            burst = []
            try:
                for i in range(400):
                    s = agent.connect(source=ATTACKERS[i % 4])
                    s.sendall(head + b"b" * 65534)
                    burst.append(s)
                poll()
                held_rss = rss_kb(pid)
            finally:
                for s in burst:
                    s.close()
            after_rss = rss_back_to(pid, idle_rss, between=poll)
            print("\nburst of 400 with a dashboard polling: idle %d kB, held %d kB, 5 s after %d kB"
                  % (idle_rss, held_rss, after_rss), file=sys.stderr)
            if measured():
                self.assertLess(after_rss - idle_rss, 2048)
            poll()

    def test_unread_large_answers_hold_little_memory(self):
        # 20 keyed clients ask for the snapshot of a host with 5,000
        # interfaces and never read it.
        clients = 20
        with HostTree() as tree:
            harness.write_interfaces(tree, 5000)
            with Ticker(tree.root, net_dev=False), Agent(env=tree.env(), key=KEY) as agent, \
                    agent.connect() as dash, dash.makefile("rb") as f:
                pid = agent.proc.pid
                send_request(dash, "/stat?key=" + KEY)
                answer = read_response(f)
                self.assertEqual(answer.status, 200)
                size = len(answer.body)
                time.sleep(1.5)
                idle_rss = rss_kb(pid)
                socks = []
                try:
                    for _ in range(clients):
                        s = socket.socket()
                        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                        s.settimeout(5)
                        s.connect(("127.0.0.1", agent.port))
                        send_request(s, "/stat?key=" + KEY)
                        socks.append(s)
                    # Every answer has begun to arrive: the snapshots are
                    # built and their answers wait. What building them took
                    # is given back within a second or two while the
                    # connections stay open, so the held figure is the
                    # least seen over the next three seconds (on a busy
                    # machine the last snapshot may still be encoding at
                    # first).
                    waiting = list(socks)
                    deadline = time.monotonic() + 30
                    while waiting and time.monotonic() < deadline:
                        readable, _, _ = select.select(waiting, [], [], 1)
                        waiting = [s for s in waiting if s not in readable]
                    self.assertEqual(waiting, [], "answers that never began")
                    held_rss = rss_kb(pid)
                    for _ in range(12):
                        time.sleep(0.25)
                        held_rss = min(held_rss, rss_kb(pid))
                finally:
                    for s in socks:
                        s.close()
                after_rss = rss_back_to(pid, idle_rss)
                per_client = (held_rss - idle_rss) * 1024 / clients
                print("\n%d unread answers of %d bytes: idle %d kB, held %d kB (%.0f bytes each, %.2f answers),"
                      " after %d kB" % (clients, size, idle_rss, held_rss, per_client, per_client / size,
                                        after_rss), file=sys.stderr)
                if measured():
                    self.assertLessEqual(per_client, 2 * size)
                    self.assertLess(after_rss - idle_rss, 2048)
                send_request(dash, "/stat?key=" + KEY)
                self.assertEqual(read_response(f).status, 200)


def _send_quietly(sock, data):
    try:
        sock.sendall(data)
    except OSError:
        pass  # the agent stopped reading and the limit closed the connection


if __name__ == "__main__":
    harness.unittest_main()
