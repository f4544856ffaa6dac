"""A private copy of a fixture host tree for the agent's HOST_* roots, and
requests whose counters move inside their 500 ms window."""

import os
import shutil
import tempfile
import threading
import time

FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures")


class HostTree:
    """A private copy of a fixture host tree, so a test can change its files."""

    def __init__(self, name="e2e-host"):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "host")
        shutil.copytree(os.path.join(FIXTURES, name), self.root, symlinks=True)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def env(self):
        env = dict(os.environ)
        for var, sub in (("HOST_PROC", "proc"), ("HOST_SYS", "sys"), ("HOST_ETC", "etc"), ("HOST_DEV", "dev")):
            env[var] = self.path(sub)
        return env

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
