"""A host that is slow to answer does not make the snapshot slow.

- A disk whose statfs hangs: two mount points of the mount table (an ext4
  and a vfat file system, as on a router's USB stick) whose statfs the
  strace command delays by 60 s. Each /stat, the first and the next, is
  answered within 3.5 s, without those two, each with its console line.
- lsb_release, on a host without an "lsb-release" file under the etc root:
  64 snapshots at once share the runs of a fake lsb_release that counts
  them (a few runs, not 64), and each still has its values.

Usage: python3 test_slow_host.py --binary path/to/vesk-status [unittest args]
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Agent, HostTree, Ticker, timed_request  # noqa: E402

KEY = "slow-host-key"


def own_session():
    # The agent and its tracer in a group of their own, killed together.
    os.setsid()


@unittest.skipUnless(shutil.which("strace"), "the strace command delays the statfs calls")
class HungDisk(unittest.TestCase):
    def test_statfs_hanging_on_device_backed_mounts(self):
        tree = HostTree()
        stick, disk = tempfile.mkdtemp(prefix="vesk-usb-stick-"), tempfile.mkdtemp(prefix="vesk-disk-")
        saved = os.environ.get("VESK_EMULATOR")
        agent = None
        try:
            tree.write("proc/1/mountinfo",
                       "20 1 179:2 / / rw - ext4 /dev/root rw\n"
                       "21 20 0:5 / /proc rw - proc proc rw\n"
                       "22 20 8:17 / %s rw - ext4 /dev/sdb1 rw\n"
                       "23 20 8:33 / %s rw - vfat /dev/sdc1 rw\n" % (disk, stick))
            # strace runs the agent (or its emulator) and delays every
            # statfs of those two paths by a minute.
            os.environ["VESK_EMULATOR"] = " ".join(
                ["strace", "-f", "-q", "-o", "/dev/null", "-P", disk, "-P", stick, "-e", "trace=%statfs",
                 "-e", "inject=%statfs:delay_enter=60s", saved or ""])
            with Ticker(tree.root), Agent(env=tree.env(), key=KEY, preexec_fn=own_session) as agent:
                for attempt, why in ((1, "statfs timed out"), (2, "statfs timed out (an earlier call has not returned)")):
                    before = len(agent.stdout())
                    resp, took = timed_request(agent, "/stat?key=" + KEY)
                    print("/stat %d with two statfs calls hung: %d in %.2f s" % (attempt, resp.status, took))
                    self.assertEqual(resp.status, 200, resp.body[:300])
                    self.assertLess(took, 3.5)
                    mounts = [d["mount"] for d in json.loads(resp.body)["data"]["disks"]]
                    self.assertIn("/", mounts)
                    self.assertNotIn(disk, mounts)
                    self.assertNotIn(stick, mounts)
                    out = agent.sync()[before:].decode()
                    for path in (disk, stick):
                        self.assertIn("获取分区 %s 使用情况失败: %s\n" % (path, why), out)
        finally:
            if saved is None:
                os.environ.pop("VESK_EMULATOR", None)
            else:
                os.environ["VESK_EMULATOR"] = saved
            if agent is not None and agent.proc is not None:
                try:
                    os.killpg(agent.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            tree.close()
            os.rmdir(stick)
            os.rmdir(disk)


# Counts its runs in RUNS (a line each), takes a while, then answers.
COUNTING_LSB_RELEASE = """#!/bin/sh
echo run >> "$RUNS"
sleep 0.3
printf 'Distributor ID:Counted\\nRelease:7.1\\nCodename:tally\\n'
"""


class SharedLsbRelease(unittest.TestCase):
    def test_concurrent_snapshots_share_the_program_runs(self):
        # The reader runs the program only where this fixed path exists.
        if not os.path.exists("/usr/bin/lsb_release"):
            self.skipTest("no /usr/bin/lsb_release here: the program is never run")
        tree = HostTree()
        bin_dir = tempfile.mkdtemp(prefix="vesk-counting-lsb-")
        runs = os.path.join(bin_dir, "runs")
        try:
            tree.remove("etc/lsb-release")
            tree.remove("etc/os-release")
            tree.remove("etc/debian_version")
            program = os.path.join(bin_dir, "lsb_release")
            with open(program, "w") as f:
                f.write(COUNTING_LSB_RELEASE)
            os.chmod(program, 0o755)
            env = dict(tree.env(), PATH=bin_dir + ":/usr/bin:/bin", RUNS=runs)
            with Ticker(tree.root), Agent(env=env, key=KEY, stdout=subprocess.DEVNULL) as agent:
                answers = [None] * 64

                def ask(i):
                    answers[i] = agent.request("/stat?key=" + KEY)
                threads = [threading.Thread(target=ask, args=(i,)) for i in range(64)]
                started = time.monotonic()
                for t in threads:
                    t.start()
                for t in threads:
                    t.join(60)
                took = time.monotonic() - started
                with open(runs) as f:
                    count = len(f.readlines())
                print("64 concurrent snapshots: %d runs of lsb_release, %.2f s" % (count, took))
                for r in answers:
                    self.assertEqual(r.status, 200, r.body[:200])
                    self.assertIn(b'"platform":"counted"', r.body)
                    self.assertIn(b'"platformVersion":"7.1"', r.body)
                self.assertLessEqual(count, 8)
                # One at a time, each snapshot runs it again: nothing is kept.
                for _ in range(2):
                    self.assertIn(b'"platform":"counted"', agent.request("/stat?key=" + KEY).body)
                with open(runs) as f:
                    self.assertEqual(len(f.readlines()), count + 2)
        finally:
            tree.close()
            shutil.rmtree(bin_dir, ignore_errors=True)


if __name__ == "__main__":
    harness.unittest_main()
