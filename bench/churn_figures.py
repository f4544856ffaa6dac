#!/usr/bin/env python3
"""Shows what a snapshot reports when interfaces and processors come and go
during its window (the scenarios of tests/e2e/churn.py), for one or more
builds side by side:

  bench/churn_figures.py --binary build/vesk-status [--binary other/vesk-status]

Each scenario runs the agent on a copy of the e2e-host fixture tree on a free
127.0.0.1 port; a row gives the HTTP status, then the scenario's figures
(a 500 carries no figures).
"""
import argparse
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import churn  # noqa: E402
import harness  # noqa: E402


def shown(status, figures, index):
    if figures is None:
        return "-"
    value = figures[index]
    if isinstance(value, (int, float)) and not isinstance(value, bool) and value >= 1e15:
        return "%.3g" % value
    if isinstance(value, (int, float)) and not isinstance(value, bool) and float(value).is_integer():
        return "{:,}".format(int(value))
    return str(value)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", action="append", required=True, help="an agent build; repeat to compare")
    args = ap.parse_args()

    results = []  # per binary: per scenario (status, figures)
    for binary in args.binary:
        harness.use_binary(binary)
        results.append([churn.run(s) for s in churn.SCENARIOS])

    header = ["scenario", "figure"] + args.binary
    rows = []
    for i, scenario in enumerate(churn.SCENARIOS):
        rows.append([scenario["name"], "HTTP status"] + [str(r[i][0]) for r in results])
        for j, figure in enumerate(scenario["figures"]):
            rows.append(["", figure] + [shown(*r[i], j) for r in results])
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
