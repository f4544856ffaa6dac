"""End-to-end tests of the status endpoints on fixture host roots: the whole
snapshot's members and its window, the errors with their prefix, the
recovery answer for figures that are not finite, and concurrent snapshots
each waiting their own window. The snapshot byte for byte is a unit test
(tests/unit/stat/get_stat_test.cpp).

Usage: python3 test_stat.py --binary path/to/vesk-status [unittest args]
"""

import json
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import churn  # noqa: E402
import harness  # noqa: E402
from harness import Agent, HostTree, request_advancing, timed_request, timed_request_advancing  # noqa: E402

KEY = "stat-key"
PREFIX = "获取系统状态失败: "


def numbers(*names):
    return {name: "number" for name in names}


IN_OUT = numbers("in", "out")
DEVICE = {"delta": IN_OUT, "total": IN_OUT}
# The members of a whole snapshot on e2e-host, each leaf by its JSON kind.
# The figures themselves, byte for byte, are the unit test's
# (tests/unit/stat/get_stat_test.cpp), where no clock takes part.
SHAPE = {
    "data": {
        "cpu": {"multi": "number", "single": ["number", "number"]},
        "disk": numbers("free", "total", "used"),
        "disks": [dict(numbers("free", "percent", "total", "used"), device="string", fstype="string", mount="string")],
        "host": dict(numbers("uptime", "bootTime", "procs"),
                     **{k: "string" for k in ("hostname", "os", "platform", "platformFamily", "platformVersion",
                                              "kernelVersion", "kernelArch", "virtualizationSystem",
                                              "virtualizationRole", "hostid")}),
        "mem": {
            "swap": numbers("total", "used", "free", "usedPercent", "sin", "sout", "pgin", "pgout", "pgfault",
                            "pgmajfault"),
            "virtual": numbers("total", "available", "used", "usedPercent", "free", "active", "inactive", "wired",
                               "laundry", "buffers", "cached", "writeback", "dirty", "writebacktmp", "shared", "slab",
                               "sreclaimable", "sunreclaim", "pagetables", "swapcached", "commitlimit",
                               "committedas", "hightotal", "highfree", "lowtotal", "lowfree", "swaptotal",
                               "swapfree", "mapped", "vmalloctotal", "vmallocused", "vmallocchunk", "hugepagestotal",
                               "hugepagesfree", "hugepagesize"),
        },
        "net": {"delta": IN_OUT, "devices": {"eth0": DEVICE, "lo": DEVICE, "wlan0": DEVICE}, "total": IN_OUT},
        "walled": "bool",
    },
    "success": "bool",
}


def shape(value):
    """The value with every leaf replaced by its JSON kind."""
    if isinstance(value, dict):
        return {k: shape(v) for k, v in value.items()}
    if isinstance(value, list):
        return [shape(v) for v in value]
    if isinstance(value, bool):
        return "bool"
    if isinstance(value, (int, float)):
        return "number"
    return "string" if isinstance(value, str) else repr(value)


class Snapshot(unittest.TestCase):
    def setUp(self):
        self.tree = HostTree()

    def tearDown(self):
        self.tree.close()

    def test_whole_snapshot_on_fixture_roots(self):
        rows = [("/stat", "请求头密钥: [], 查询密钥: [***], 配置密钥: [***]\n"),
                ("/walled", "请求密钥: [], 查询密钥: [***], 配置密钥: [***]\n")]
        for route, key_line in rows:
            with self.subTest(route):
                tree = HostTree()
                try:
                    with Agent(env=tree.env(), key=KEY) as agent:
                        resp, took = timed_request_advancing(agent, tree, route + "?key=" + KEY + "&extra=ignored")
                        self.assertEqual(resp.status, 200)
                        self.assertEqual(resp.header("Content-Type"), "application/json; charset=utf-8")
                        self.assertEqual(shape(json.loads(resp.body)), SHAPE)
                        self.assertGreaterEqual(took, 0.5)
                        out = agent.sync().decode("utf-8")
                        self.assertIn(key_line, out)
                        # The unmountable partition is left out with its line.
                        self.assertIn("获取分区 /mnt/no such disk 使用情况失败: no such file or directory\n", out)
                        self.assertNotIn(KEY, out + agent.stderr().decode("utf-8", "replace"))
                finally:
                    tree.close()

    def test_figures_that_are_not_finite_end_in_the_recovery_answer(self):
        # Counters that did not move give 0/0; a total that stood still
        # while the idle time moved gives an infinity: the body cannot be
        # encoded either way.
        def idle_moved_alone(tree):
            tree.write("proc/stat", "cpu  10 0 0 20 0 0 0 0 0 0\ncpu0 10 0 0 20 0 0 0 0 0 0\nbtime 1700000000\n")
        rows = [("unmoved", None, "NaN"), ("idle moved alone", idle_moved_alone, "-Inf")]
        for name, change, text in rows:
            with self.subTest(name):
                tree = HostTree()
                try:
                    tree.write("proc/stat", "cpu  20 0 0 10 0 0 0 0 0 0\ncpu0 20 0 0 10 0 0 0 0 0 0\nbtime 1700000000\n")
                    with Agent(env=tree.env(), key=KEY) as agent:
                        if change:
                            resp = timed_request_advancing(agent, tree, "/stat?key=" + KEY, change)[0]
                        else:
                            resp = agent.request("/stat?key=" + KEY)
                        self.assertEqual(resp.status, 500)
                        self.assertEqual(resp.header("Content-Type"), "application/json; charset=utf-8")
                        self.assertEqual(resp.body, b"")
                        agent.sync()
                        err = agent.stderr().decode("utf-8", "replace")
                        self.assertEqual(err.count("[Recovery]"), 1, err)
                        self.assertIn("panic recovered:\njson: unsupported value: %s\n" % text, err)
                        self.assertTrue(err.startswith("\n\n\x1b[31m"), err)
                        # The service goes on.
                        self.assertEqual(agent.request("/mtr?key=" + KEY).status, 200)
                finally:
                    tree.close()

    def test_missing_interface_file_fails_without_waiting(self):
        self.tree.remove("proc/net/dev")
        with Agent(env=self.tree.env(), key=KEY) as agent:
            resp, took = timed_request(agent, "/walled?key=" + KEY)
            self.assertEqual(resp.status, 500)
            want = ('{"data":"获取系统状态失败: open %s: no such file or directory","success":false}'
                    % self.tree.path("proc/net/dev"))
            self.assertEqual(resp.body.decode(), want)
            self.assertLess(took, 0.45, "a failing first reading must not wait for the window")

    def test_errors_after_the_window_carry_their_prefix(self):
        def bad_meminfo(tree):
            tree.write("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 12x kB\n")

        def no_btime(tree):
            with open(tree.path("proc/stat")) as f:
                kept = [line for line in f if not line.startswith("btime")]
            tree.write("proc/stat", "".join(kept))

        rows = [
            ("meminfo value", bad_meminfo, 'strconv.ParseUint: parsing "12x": invalid syntax'),
            ("no btime", no_btime, "could not find btime"),
        ]
        for name, change, error in rows:
            with self.subTest(name):
                tree = HostTree()
                try:
                    with Agent(env=tree.env(), key=KEY) as agent:
                        resp, took = timed_request_advancing(agent, tree, "/stat?key=" + KEY, change)
                        self.assertEqual(resp.status, 500)
                        self.assertEqual(json.loads(resp.body), {"data": PREFIX + error, "success": False})
                        self.assertGreaterEqual(took, 0.5)
                finally:
                    tree.close()

    def test_interfaces_and_processors_that_come_and_go(self):
        # Paired by name: an added interface is listed with a delta of 0, a
        # removed one shifts no other, a counter that went down counts from 0.
        for scenario in churn.SCENARIOS:
            with self.subTest(scenario["name"]):
                status, figures = churn.run(scenario)
                self.assertEqual((status, figures), (200, scenario["want"]))

    def test_unreadable_processor_file(self):
        # The processor figures of an unreadable "stat" cannot be encoded, but
        # on a plain host the boot time, read from the same file before the
        # answer is encoded, fails first with its open error; lxc and docker
        # guests take the boot time from "uptime", so they end in the
        # recovery answer.
        docker = "12:pids:/docker/0123abcd\n1:name=systemd:/docker/0123abcd\n"
        rows = [("plain host", None, True), ("docker guest", docker, False)]
        for name, cgroup, open_error in rows:
            with self.subTest(name):
                tree = HostTree()
                try:
                    if cgroup:
                        tree.write("proc/self/cgroup", cgroup)
                    tree.remove("proc/stat")
                    with Agent(env=tree.env(), key=KEY) as agent:
                        resp = agent.request("/stat?key=" + KEY)
                        self.assertEqual(resp.status, 500)
                        self.assertEqual(resp.header("Content-Type"), "application/json; charset=utf-8")
                        agent.sync()  # the console is written from a queue, after the answer
                        err = agent.stderr().decode("utf-8", "replace")
                        if open_error:
                            want = ('{"data":"获取系统状态失败: open %s: no such file or directory",'
                                    '"success":false}' % tree.path("proc/stat"))
                            self.assertEqual(resp.body.decode(), want)
                            self.assertEqual(err, "")
                        else:
                            self.assertEqual(resp.body, b"")
                            self.assertEqual(err.count("[Recovery]"), 1, err)
                            self.assertIn("panic recovered:\njson: unsupported value: NaN\n", err)
                finally:
                    tree.close()

    def test_disks_absent_when_the_mount_table_cannot_be_read(self):
        self.tree.remove("proc/1/mountinfo")
        with Agent(env=self.tree.env(), key=KEY) as agent:
            resp = request_advancing(agent, self.tree, "/stat?key=" + KEY)
            self.assertEqual(resp.status, 200)
            data = json.loads(resp.body)["data"]
            self.assertNotIn("disks", data)
            self.assertEqual(sorted(data), ["cpu", "disk", "host", "mem", "net", "walled"])
            self.assertIn("获取分区信息失败: open " + self.tree.path("proc/1/mounts") +
                          ": no such file or directory\n", agent.sync().decode("utf-8"))

    def test_refused_request_builds_no_snapshot(self):
        with Agent(env=self.tree.env(), key=KEY) as agent:
            resp, took = timed_request(agent, "/stat?key=wrong")
            self.assertEqual((resp.status, resp.body), (500, b'{"data":"Api key Incorrect","success":false}'))
            self.assertLess(took, 0.45)

    def test_concurrent_snapshots_each_wait_their_own_window(self):
        # The counters stand still here, so each answer is the recovery's
        # 500; what counts is that the windows run side by side.
        n = 4
        with Agent(env=self.tree.env(), key=KEY) as agent:
            statuses, times = [], []
            lock = threading.Lock()

            def one():
                resp, took = timed_request(agent, "/stat?key=" + KEY)
                with lock:
                    statuses.append(resp.status)
                    times.append(took)

            start = time.monotonic()
            threads = [threading.Thread(target=one) for _ in range(n)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(30)
            wall = time.monotonic() - start
            self.assertEqual(len(statuses), n)
            self.assertTrue(all(t >= 0.5 for t in times), times)
            # One after another would take n windows.
            self.assertLess(wall, 0.5 * n * 0.75, times)


class RealHost(unittest.TestCase):
    def test_complete_snapshot_of_this_machine(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("HOST_")}
        with Agent(env=env, key=KEY) as agent:
            resp = agent.request("/stat?key=" + KEY)
            self.assertEqual(resp.status, 200, resp.body)
            data = json.loads(resp.body)["data"]
            self.assertEqual(sorted(data)[:6], ["cpu", "disk", "disks", "host", "mem", "net"])
            self.assertIs(data["walled"], False)
            self.assertGreater(data["mem"]["virtual"]["total"], 0)
            self.assertGreater(data["disk"]["total"], 0)
            self.assertEqual(data["host"]["os"], "linux")
            self.assertGreaterEqual(len(data["cpu"]["single"]), 1)
            # Fractions come from differences of sums in seconds, so an idle
            # or saturated processor may sit a rounding error outside [0, 1].
            eps = 1e-9
            self.assertTrue(all(-eps <= x <= 1 + eps for x in data["cpu"]["single"]), data["cpu"])
            self.assertTrue(-eps <= data["cpu"]["multi"] <= 1 + eps, data["cpu"])


if __name__ == "__main__":
    harness.unittest_main()
