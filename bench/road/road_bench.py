#!/usr/bin/python3
"""gNMI Set and Get of the host name through the mapping (the OpenConfig
path, walked by libhestra into the native item and back) beside the same
calls on the native path (no mapping), against the system as the run
command starts it, in the same run. Prints p50 and p99 per figure and the
ratio of the mapped p50 to the native one.

    TESSA_BIN=build/bin PYTHONPATH=build/tests/tessald/py:tests/tessald \\
        /usr/bin/python3 bench/road/road_bench.py [calls per figure, default 500]
"""
import statistics
import sys
import time

import gnmi_pb2 as g
from road_scenarios import System, path

N = int(sys.argv[1]) if len(sys.argv) > 1 else 500
MAPPED = path("openconfig-system:system", "config", "hostname")
NATIVE = path("Zorvane-Kelvo-Vesk-shellutil-cfg:host-names", "host-name")


def timed(fn):
    out = []
    for i in range(N):
        t = time.perf_counter()
        fn(i)
        out.append((time.perf_counter() - t) * 1e6)
    out.sort()
    return statistics.median(out), out[int(len(out) * 0.99) - 1]


def main():
    s = System()
    try:
        figures = {}
        for name, p in (("native", NATIVE), ("mapped", MAPPED)):
            s.set(update=[(p, "warm")])
            figures[name + " Set"] = timed(lambda i: s.set(update=[(p, "h%d" % i)]))
            figures[name + " Get"] = timed(lambda i: s.get(p))
        for name, (p50, p99) in figures.items():
            print("%-11s p50 %8.0f us  p99 %8.0f us  (%d calls)" % (name, p50, p99, N))
        for op in ("Set", "Get"):
            print("mapped/native %s p50: %.2fx" % (op, figures["mapped " + op][0] / figures["native " + op][0]))
    finally:
        s.stop()


if __name__ == "__main__":
    main()
