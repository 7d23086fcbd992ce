#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Prints, for each benchmark family of one Google Benchmark JSON file, the
time of every row relative to the family's velmo row (or the row of the
implementation named as the second argument: ratios.py FILE glibc).

Rows are named "<family>/<implementation>[/<args>]"; the implementation
"velmo" is the reference, so a ratio above 1 means the peer is slower.
Rows measured in real time (their names hold real_time) compare real time,
the others processor time. A row's counters whose names start with "p99"
get ratios of their own. A run with repetitions compares the medians."""
import json
import sys
from collections import defaultdict


def main(path, reference="velmo"):
    rows = json.load(open(path))["benchmarks"]
    families = defaultdict(dict)
    medians = {row["run_name"] for row in rows if row.get("aggregate_name") == "median"}
    for row in rows:
        name = row.get("run_name", row["name"])
        if row.get("run_type") == "aggregate":
            if row.get("aggregate_name") != "median":
                continue
        elif name in medians:
            continue
        parts = name.split("/")
        if len(parts) < 2:
            continue
        family = "/".join([parts[0]] + parts[2:])
        # Rows measured in wall-clock time (UseRealTime, or timed by the
        # benchmark itself: UseManualTime) compare that time; a thread count
        # may follow the marker.
        clock = "real_time" if "real_time" in parts or "manual_time" in parts else "cpu_time"
        families[family][parts[1]] = row[clock]
        for counter, value in row.items():
            if counter.startswith("p99") and isinstance(value, (int, float)):
                families[f"{family} [{counter}]"][parts[1]] = value
    for family, times in sorted(families.items()):
        base = times.get(reference)
        if not base:
            continue
        peers = ", ".join(f"{name} {t / base:.2f}x"
                          for name, t in sorted(times.items()) if name != reference)
        print(f"{family}: {peers or 'no peer'}")


if __name__ == "__main__":
    main(*sys.argv[1:3])
