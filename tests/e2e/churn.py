"""Interfaces and processors that come and go between the two readings of a
snapshot, as they do on real hosts: container hosts add and remove veth
interfaces, routers re-create pppoe-wan, 32-bit drivers wrap their byte
counters at 2^32, processors go offline and come back.

Each scenario sets the first readings, starts a /stat request on fixture
roots, puts the second readings in place inside the request's window and
picks a few figures from the answer. The end-to-end test checks them;
bench/churn_figures.py prints them side by side for several builds.
"""

import json

from harness import Agent, HostTree, timed_request_advancing

KEY = "churn-key"

_NET_HEAD = ("Inter-|   Receive                                                |  Transmit\n"
             " face |bytes    packets errs drop fifo frame compressed multicast|"
             "bytes    packets errs drop fifo colls carrier compressed\n")


def net_dev(*interfaces):
    """A "net/dev" text from (name, bytes received, bytes sent) rows."""
    return _NET_HEAD + "".join("%10s: %d 1 0 0 0 0 0 0 %d 1 0 0 0 0 0 0\n" % row for row in interfaces)


def proc_stat(*cpus):
    """A "stat" text from (label, user, nice, system, idle) rows, in ticks."""
    lines = ["%s %d %d %d %d 0 0 0 0 0 0\n" % row for row in cpus]
    return "cpu  0 0 0 0 0 0 0 0 0 0\n" + "".join(lines) + "btime 1700000000\n"


def _moving(label, before, after):
    return (label,) + before, (label,) + after


# The fixture's two processors, moving as in its second reading: their
# figures are 0.3999999999999986 and 0.8000000000000007.
_A = ((100, 0, 100, 800), (110, 0, 110, 830))
_B = ((200, 0, 50, 750), (240, 0, 50, 760))
_CPU0 = _moving("cpu0", *_A)
_CPU1 = _moving("cpu1", *_B)
_CPU2 = _moving("cpu2", *_B)

SCENARIOS = [
    {
        "name": "interface added during the window",
        "before": {"proc/net/dev": net_dev(("lo", 5000, 5000), ("eth0", 1000000, 500000))},
        "after": {"proc/net/dev": net_dev(("lo", 7000, 7000), ("veth1a2b3c", 300, 400),
                                          ("eth0", 1000100, 500050))},
        "figures": ["net.devices.eth0.delta.in", "net.devices.veth1a2b3c.delta.in", "net.delta.in",
                    "net.total.in"],
        "want": [200, 0, 200, 1000400],
    },
    {
        "name": "interface removed from the middle",
        "before": {"proc/net/dev": net_dev(("lo", 5000, 5000), ("veth1a2b3c", 996000, 5000000),
                                           ("eth0", 1000000, 2000000))},
        "after": {"proc/net/dev": net_dev(("lo", 7000, 7000), ("eth0", 1000100, 2000050))},
        "figures": ["net.devices.eth0.delta.in", "net.devices.eth0.delta.out", "net.delta.out"],
        "want": [200, 100, 100],
    },
    {
        "name": "pppoe-wan re-created (its counters restart)",
        "before": {"proc/net/dev": net_dev(("lo", 5000, 5000), ("pppoe-wan", 123456789, 9876543))},
        "after": {"proc/net/dev": net_dev(("lo", 7000, 7000), ("pppoe-wan", 1000, 500))},
        "figures": ["net.devices.pppoe-wan.delta.in", "net.delta.in", "net.delta.out"],
        "want": [2000, 2000, 1000],
    },
    {
        "name": "32-bit byte counter wrapped (true rate 1192 B/s)",
        "before": {"proc/net/dev": net_dev(("lo", 5000, 5000), ("eth0", 4294967000, 10))},
        "after": {"proc/net/dev": net_dev(("lo", 7000, 7000), ("eth0", 300, 10))},
        "figures": ["net.devices.eth0.delta.in", "net.delta.in"],
        "want": [600, 600],
    },
    {
        "name": "processor went offline",
        "before": {"proc/stat": proc_stat(_CPU0[0], _CPU1[0])},
        "after": {"proc/stat": proc_stat(_CPU0[1])},
        "figures": ["cpu.single", "cpu.multi"],
        "want": [[0.3999999999999986], 0.3999999999999986],
    },
    {
        "name": "processor came back in the middle",
        "before": {"proc/stat": proc_stat(_CPU0[0], _CPU2[0])},
        "after": {"proc/stat": proc_stat(_CPU0[1], ("cpu1", 5, 0, 5, 10), _CPU2[1])},
        "figures": ["cpu.single", "cpu.multi"],
        "want": [[0.3999999999999986, 0.8000000000000007], 0.5999999999999996],
    },
]


def _pick(data, path):
    for part in path.split("."):
        if not isinstance(data, dict) or part not in data:
            return None
        data = data[part]
    return data


def run(scenario):
    """Runs the scenario against the agent; returns (status, figures), with
    figures None when the answer carries no snapshot."""
    tree = HostTree()
    try:
        for rel, text in scenario["before"].items():
            tree.write(rel, text)

        def second_readings(t):
            for rel, text in scenario["after"].items():
                t.write(rel, text)

        with Agent(env=tree.env(), key=KEY) as agent:
            resp, _ = timed_request_advancing(agent, tree, "/stat?key=" + KEY, second_readings)
        if resp.status != 200:
            return resp.status, None
        data = json.loads(resp.body)["data"]
        return resp.status, [_pick(data, path) for path in scenario["figures"]]
    finally:
        tree.close()
