#!/usr/bin/python3
"""No one request holds the others out: beside a client that Gets the host
name every second, a Set of one object of many members, a Get of many paths
of a whole interface list and a Get of an interface that is not there run
one after the other against the system as the run command starts it. The
steady client is answered every time, and the long Get that ran past its
deadline stops in the daemon. Usage: scenario name."""

import json
import os
import sys
import threading
import time

import grpc

import gnmi_pb2 as g
import gnmi_pb2_grpc as gg
from road_scenarios import SYS, System, path
from tessald_scenarios import check, run_scenario, wait_for

IETF = "ietf-interfaces:interfaces"
HOSTNAME = path(SYS, "config", "hostname")


def name_of(i):
    return "Gi0/0/%d/%d" % (i // 100, i % 100)


def store(s, count):
    """count interfaces, in Sets of up to 2,000."""
    for b in range(0, count, 2000):
        s.set(update=[(path(IETF, ("interface", {"name": name_of(i)})), {"name": name_of(i), "description": "d"})
                      for i in range(b, min(count, b + 2000))])


def reply_ticks(pid):
    """CPU ticks of the front end's reply threads, which run the requests."""
    total = 0
    for t in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, t)) as f:
                raw = f.read()
        except OSError:
            continue
        if raw[raw.index("(") + 1:raw.rindex(")")] == "yfed_reply":
            f = raw.rsplit(")", 1)[1].split()
            total += int(f[11]) + int(f[12])
    return total


class Steady:
    """A client on a channel of its own that Gets the host name every
    second; each answer's time, and what failed."""

    def __init__(self, s):
        s.connect(s.port)
        self.stub, self.md = s.gnmi, s.md
        s.connect(s.port)  # the heavy requests on another channel
        self.times, self.failed = [], []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            t = time.perf_counter()
            try:
                self.stub.Get(g.GetRequest(path=[HOSTNAME], encoding=g.JSON_IETF), metadata=self.md, timeout=120)
                self.times.append(time.perf_counter() - t)
            except grpc.RpcError as e:
                self.failed.append("%s %s" % (e.code(), e.details()))
            self.stop.wait(max(0.0, 1.0 - (time.perf_counter() - t)))

    def end(self):
        self.stop.set()
        self.thread.join(180)


def timed(fn):
    """(seconds, status code) of one call; OK when it answered."""
    t = time.perf_counter()
    try:
        fn()
        code = grpc.StatusCode.OK
    except grpc.RpcError as e:
        code = e.code()
    return time.perf_counter() - t, code


def crowd(s, entries, members, paths, deadline, report=print):
    """The heavy requests beside the steady client; prints their figures
    and returns the steady client."""
    store(s, entries)
    s.set(update=[(HOSTNAME, "crowd")])
    steady = Steady(s)
    try:
        secs, code, _ = wide_set(s, members)
        report("Set of one object of %d members: %.2f s, %s" % (members, secs, code.name))
        secs, code = timed(lambda: s.gnmi.Get(g.GetRequest(path=[path(IETF)] * paths, encoding=g.JSON_IETF,
                                                           type=g.GetRequest.CONFIG),
                                              metadata=s.md, timeout=deadline))
        report("Get of %d paths of %d interfaces: %.2f s, %s (deadline %g s)" % (paths, entries, secs, code.name,
                                                                                  deadline))
        for label, name in (("present", name_of(entries - 1)), ("absent", "Gi9/9/9/99")):
            p = path(IETF, ("interface", {"name": name}))
            xs = sorted(timed(lambda: s.gnmi.Get(g.GetRequest(path=[p], encoding=g.JSON_IETF,
                                                             type=g.GetRequest.CONFIG),
                                                metadata=s.md, timeout=120))[0] for _ in range(5))
            report("Get of one %s interface among %d: median %.1f ms" % (label, entries, xs[2] * 1e3))
    finally:
        # A crowd a fast build serves within the steady client's second
        # still has it Get again: its answers count, not the crowd's length.
        wait_for(lambda: len(steady.times) + len(steady.failed) >= 2, 60)
        steady.end()
    if steady.times:
        report("steady client: %d of %d answered, slowest %.0f ms" % (
            len(steady.times), len(steady.times) + len(steady.failed), max(steady.times) * 1e3))
    return steady


def wide_set(s, members):
    """A Set of one interface object of members outside its model:
    (seconds, status code, details)."""
    wide = {"name": name_of(0)}
    wide.update(("m%d" % i, "v") for i in range(members))
    t = time.perf_counter()
    try:
        s.gnmi.Set(g.SetRequest(update=[g.Update(
            path=path(IETF, ("interface", {"name": name_of(0)})),
            val=g.TypedValue(json_ietf_val=json.dumps(wide).encode()))]), metadata=s.md, timeout=600)
        return time.perf_counter() - t, grpc.StatusCode.OK, ""
    except grpc.RpcError as e:
        return time.perf_counter() - t, e.code(), e.details()


def quiet(pid):
    """The reply threads did no work for a second."""
    before = reply_ticks(pid)
    time.sleep(1)
    return reply_ticks(pid) == before


# ---------------------------------------------------------------- scenarios

def scenario_crowd():
    s = System()
    try:
        steady = crowd(s, 3000, 100000, 1000, 3)
        check(not steady.failed, "the steady client was not answered: %s" % steady.failed[:3])
        check(len(steady.times) >= 2, "the steady client made %d Gets" % len(steady.times))
        # What the long Get still had to read is dropped once its caller
        # is gone: the threads that run requests go quiet.
        check(wait_for(lambda: quiet(s.pid_of("tessald")), 120), "the front end still works on a request gone")
        check(s.get(HOSTNAME) == ["crowd"], "host name after the crowd")
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_wide_refused():
    """A member the model does not have refuses the whole object with the
    member named, however many follow it; nothing of it is stored."""
    s = System()
    try:
        store(s, 1)
        for members in (1, 30000):
            _, code, details = wide_set(s, members)
            check(code == grpc.StatusCode.INTERNAL and "unsupported node: m0" in details,
                  "Set of %d unknown members: %s %s" % (members, code, details[:200]))
            got = s.get(path(IETF, ("interface", {"name": name_of(0)})))
            check(got == [{"name": name_of(0), "description": "d"}], "stored after the refusal: %s" % str(got)[:200])
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


if __name__ == "__main__":
    sys.exit(run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else ""))
