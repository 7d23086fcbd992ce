#!/usr/bin/env python3
"""Prints, for each benchmark family of one Google Benchmark JSON file, the
time of every row relative to the family's velmo row.

Rows are named "<family>/<implementation>[/<args>]"; the implementation
"velmo" is the reference, so a ratio above 1 means the peer is slower."""
import json
import sys
from collections import defaultdict


def main(path):
    rows = json.load(open(path))["benchmarks"]
    families = defaultdict(dict)
    for row in rows:
        if row.get("run_type") == "aggregate":
            continue
        parts = row["name"].split("/")
        if len(parts) < 2:
            continue
        family = "/".join([parts[0]] + parts[2:])
        # Rows measured in wall-clock time (UseRealTime) compare that time.
        clock = "real_time" if parts[-1] == "real_time" else "cpu_time"
        families[family][parts[1]] = row[clock]
    for family, times in sorted(families.items()):
        base = times.get("velmo")
        if not base:
            continue
        peers = ", ".join(f"{name} {t / base:.2f}x"
                          for name, t in sorted(times.items()) if name != "velmo")
        print(f"{family}: {peers or 'no peer'}")


if __name__ == "__main__":
    main(sys.argv[1])
