#!/usr/bin/env python3
"""Figures of what the agent writes on its console, for comparing builds:

- a short or common key (":", "k", "密钥"): how many standard-output lines of
  one /stat differ from the same run with a long key (the first line, the
  port, left out), whether the program's path in the recovery entry's stack
  trace is whole, and the error of `-key 1 -port 1x`;
- a /stat whose snapshot fails (counters that stand still give NaN) with the
  client resetting the connection inside the window: entries on standard
  error per such request, five tries;
- the lines on standard error at start, without a key and with one.

    python3 bench/console_figures.py --binary build/vesk-status
    python3 bench/console_figures.py --binary /tmp/base/build/vesk-status

Every wait is bounded; every connection goes to 127.0.0.1.
"""
import argparse
import os
import socket
import struct
import sys
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
from harness import Agent, HostTree, send_request  # noqa: E402

ENTRY_START = b"\n\n\x1b[31m"


def stat_lines(tree, key):
    """Standard output and error of an agent keyed `key` after one /stat."""
    with Agent(env=tree.env(), key=key) as agent:
        agent.request("/stat?key=" + urllib.parse.quote(key, safe=""))
        return agent.sync(timeout=3).split(b"\n"), agent.stderr()


def short_keys(tree):
    long_out, _ = stat_lines(tree, "a-long-random-key")
    for key in (":", "k", "密钥"):
        out, err = stat_lines(tree, key)
        changed = sum(1 for a, b in zip(out[1:], long_out[1:]) if a != b)
        path_whole = (harness.BINARY.encode() + b"(") in err
        print("short key %-6r stdout lines changed: %d of %d; program path in the stack trace whole: %s"
              % (key, changed, len(long_out) - 1, "yes" if path_whole else "no"))
    _, _, err = harness.run_to_exit(["-key", "1", "-port", "1x"])
    print("-key 1 -port 1x: %s" % err.split(b"\n")[0].decode())


def entries_per_failure(tree, tries=5):
    counts = []
    with Agent(env=tree.env(), key="one-entry") as agent:
        for _ in range(tries):
            before = agent.stderr().count(ENTRY_START)
            with agent.connect() as s:
                send_request(s, "/stat?key=one-entry")
                time.sleep(0.2)  # inside the half-second window
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.close()
            time.sleep(1.0)
            agent.sync()
            counts.append(agent.stderr().count(ENTRY_START) - before)
    print("entries per failed /stat whose client reset (%d tries): %s" % (tries, counts))


def start_lines():
    for name, key in (("no key", None), ("a key", "k3y")):
        with Agent(key=key) as agent:
            print("standard error at start, %s: %r" % (name, agent.stderr().decode()))


def main():
    ap = argparse.ArgumentParser()
    harness.add_binary_argument(ap)
    args = ap.parse_args()
    harness.use_binary(args.binary)
    print("binary: %s" % harness.BINARY)
    tree = HostTree()  # e2e-host: counters that stand still, one partition that cannot be measured
    try:
        short_keys(tree)
        entries_per_failure(tree)
    finally:
        tree.close()
    start_lines()


if __name__ == "__main__":
    main()
