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


def p50_p99(xs):
    xs = sorted(xs)
    return statistics.median(xs), xs[int(len(xs) * 0.99) - 1]


def main():
    s = System()
    try:
        ops = {"Set": lambda p, i: s.set(update=[(p, "h%d" % i)]), "Get": lambda p, i: s.get(p)}
        figures = {}
        for op, fn in ops.items():
            # Native and mapped calls alternate, so both meet the same load.
            times = {"native": [], "mapped": []}
            for p in (NATIVE, MAPPED):
                fn(p, 0)
            for i in range(N):
                for name, p in (("native", NATIVE), ("mapped", MAPPED)):
                    t = time.perf_counter()
                    fn(p, i)
                    times[name].append((time.perf_counter() - t) * 1e6)
            for name in ("native", "mapped"):
                figures[name + " " + op] = p50_p99(times[name])
        for name, (p50, p99) in sorted(figures.items()):
            print("%-11s p50 %8.0f us  p99 %8.0f us  (%d calls)" % (name, p50, p99, N))
        for op in ops:
            print("mapped/native %s p50: %.2fx" % (op, figures["mapped " + op][0] / figures["native " + op][0]))
    finally:
        s.stop()


if __name__ == "__main__":
    main()
