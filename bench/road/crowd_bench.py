#!/usr/bin/python3
"""The largest requests beside a steady client, against the system as the
run command starts it: a Set of one object of 300,000 members, a Get of
1,000 paths of a list of 31,000 interfaces (deadline 60 s) and a Get of an
interface that is not there, while another client Gets the host name every
second. Prints each request's time and outcome, the absent-key Get beside
the present-key one (its baseline), the Set of 300,000 members beside one
of 30,000 (linear: about 10x), and how the steady client was answered.
The members are outside the interface model: the Set is refused whole
(INTERNAL, "unsupported node: m0 ..."), so its time is that of reading the
request and walking it to the refusal, not of storing it.

    TESSA_BIN=build/bin PYTHONPATH=build/tests/tessald/py:tests/tessald \\
        /usr/bin/python3 bench/road/crowd_bench.py [interfaces, default 31000] [members, default 300000]
"""
import json
import sys
import time


import gnmi_pb2 as g
from crowd_scenarios import IETF, crowd, name_of, timed
from road_scenarios import System, path

ENTRIES = int(sys.argv[1]) if len(sys.argv) > 1 else 31000
MEMBERS = int(sys.argv[2]) if len(sys.argv) > 2 else 300000


def wide_set(s, members):
    wide = {"name": name_of(0)}
    wide.update(("m%d" % i, "v") for i in range(members))
    return timed(lambda: s.gnmi.Set(g.SetRequest(update=[g.Update(
        path=path(IETF, ("interface", {"name": name_of(0)})),
        val=g.TypedValue(json_ietf_val=json.dumps(wide).encode()))]), metadata=s.md, timeout=600))[0]


def main():
    s = System()
    try:
        t = time.perf_counter()
        steady = crowd(s, ENTRIES, MEMBERS, 1000, 60, report=lambda line: print(line, flush=True))
        print("(%.0f s in all, storing the interfaces included)" % (time.perf_counter() - t))
        small, large = wide_set(s, MEMBERS // 10), wide_set(s, MEMBERS)
        print("Set of %d members / of %d: %.2f s / %.2f s = %.1fx" % (MEMBERS, MEMBERS // 10, large, small,
                                                                     large / small))
        if steady.failed:
            print("steady client failures: %s" % steady.failed[:3])
    finally:
        s.stop()


if __name__ == "__main__":
    main()
