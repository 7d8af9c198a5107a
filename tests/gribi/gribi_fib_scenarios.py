#!/usr/bin/python3
"""gRIBI with forwarding's acknowledgement: the real tessald in RIB mode,
both RIB servers and a forwarding consumer programming a network namespace
(root only; else skipped). Usage: scenario name."""

import os
import random
import shutil
import signal
import subprocess
import sys

from gribi import gribi_pb2 as pb
import sl_scenarios
from gribi_scenarios import R, Session, nh, nhg, op, statuses, v4
from tessald_scenarios import SKIP, check, run_scenario, wait_for

IP = shutil.which("ip") or "/usr/sbin/ip"


def ip(*args):
    return subprocess.run([IP] + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)


def kernel_routes(ns):
    """Our routes in the namespace, as `ip route` prints them."""
    return ip("-n", ns, "-4", "route", "show", "proto", "200").stdout.decode()


def fib_status(s, prefix):
    """The FIB status Get reports for an IPv4 entry, or None."""
    for e in s.get(pb.IPV4, name="DEFAULT")[0]:
        if e.ipv4.prefix == prefix:
            return e.fib_status
    return None


def scenario_gribi_fib_programmed():
    """RIB_AND_FIB_ACK: FIB_PROGRAMMED comes only once the forwarding
    consumer acknowledged the buffer that carried the entry's route; while
    it is stopped the entry is RIB programmed and not in forwarding. An
    entry's paths go to forwarding through their AFT next hops, which the
    forwarding stand-in resolves: the kernel holds the route with the next
    hop's address once it is acknowledged."""
    if os.geteuid() != 0 or not os.path.exists(IP):
        print("skipped: needs root and ip")
        return SKIP
    ns = "tgf%d" % random.randint(0, 1 << 30)
    if ip("netns", "add", ns).returncode != 0:
        print("skipped: cannot create a network namespace")
        return SKIP
    os.environ["SLAPI_BACKEND"] = "rib"
    s = rib = fib = None
    try:
        for args in (("link", "add", "gf0", "type", "veth", "peer", "name", "gf1"),
                     ("addr", "add", "192.0.2.254/24", "dev", "gf0"), ("link", "set", "gf0", "up"),
                     ("link", "set", "gf1", "up"), ("link", "set", "lo", "up")):
            check(ip("-n", ns, *args).returncode == 0, "namespace setup %s" % (args,))
        s = Session(wait=False)
        rib = sl_scenarios.Rib(s.d)
        # The forwarding node's own namespace: outside the VRFs' folder.
        os.makedirs(s.d.path("/var/run/fib"), exist_ok=True)
        os.symlink("/var/run/netns/" + ns, s.d.path("/var/run/fib/" + ns))
        log = s.d.path("/fib.out")
        fib = subprocess.Popen([os.path.join(os.environ["TESSA_BIN"], "fib_consumer"), "-f", "4", "-n",
                                "/var/run/fib/" + ns], env=s.d.env, stdin=subprocess.DEVNULL,
                               stdout=open(log, "w"), stderr=subprocess.STDOUT)

        def forwarding_has(prefix):
            return (prefix + " via 192.0.2.1 ") in kernel_routes(ns)

        check(wait_for(s.ready, 120), "gRIBI never ready in RIB mode")
        check(wait_for(lambda: "joined fundles_coprin4" in open(log).read(), 60), "consumer never joined")
        a = s.client(elect=(0, 1))

        got = a.modify([op(1, nh(1, "192.0.2.1"), "next_hop"), op(2, nhg(1, [(1, 1)]), "next_hop_group"),
                        op(3, v4("198.51.100.0/24", 1), "ipv4")])
        check(all(statuses(r) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED] for r in got.values()), "setup %s" % got)
        check(forwarding_has("198.51.100.0/24"), "FIB programmed before forwarding had the route")
        check(fib_status(s, "198.51.100.0/24") == pb.AFTEntry.PROGRAMMED, "Get's FIB status after the ack")

        # Forwarding stopped: the RIB takes the entry, forwarding does not.
        os.kill(fib.pid, signal.SIGSTOP)
        o = op(4, v4("203.0.113.0/24", 1), "ipv4")
        o.election_id.CopyFrom(a.eid)
        a.send(pb.ModifyRequest(operation=[o]))
        m = a.next()
        check([(r.id, r.status) for r in m.result] == [(4, R.RIB_PROGRAMMED)], "while stopped %s" % m)
        for _ in range(20):
            check(fib_status(s, "203.0.113.0/24") == pb.AFTEntry.NOT_PROGRAMMED, "Get's FIB status while stopped")
            check(a.resps.empty(), "a result while forwarding is stopped: %s" % (a.resps.queue,))
        check(not forwarding_has("203.0.113.0/24"), "a stopped consumer had the route")
        # A next hop alone gives forwarding nothing: its FIB result follows
        # the RIB's at once, and Get reports it in forwarding.
        got = a.modify([op(6, nh(6, "192.0.2.6"), "next_hop")])
        check(statuses(got[6]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "next hop alone %s" % got)
        n6 = [e for e in s.get(pb.NEXTHOP, name="DEFAULT")[0] if e.next_hop.index == 6]
        check(len(n6) == 1 and n6[0].fib_status == pb.AFTEntry.PROGRAMMED, "Get's FIB status of the next hop %s" % n6)
        os.kill(fib.pid, signal.SIGCONT)
        m = a.next(60)
        check([(r.id, r.status) for r in m.result] == [(4, R.FIB_PROGRAMMED)], "after the consumer went on %s" % m)
        check(forwarding_has("203.0.113.0/24"), "FIB programmed before forwarding had the route")
        check(fib_status(s, "203.0.113.0/24") == pb.AFTEntry.PROGRAMMED, "Get's FIB status after the ack")

        # A delete is FIB programmed like an add.
        got = a.modify([op(5, v4("198.51.100.0/24"), "ipv4", pb.AFTOperation.DELETE)])
        check(statuses(got[5]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "delete %s" % got)
        check("198.51.100.0/24" not in kernel_routes(ns), "deleted, yet in the kernel")
        a.close()
    finally:
        if fib is not None:
            os.kill(fib.pid, signal.SIGCONT)
            fib.kill()
            fib.wait()
        if rib is not None:
            rib.close()
        if s is not None:
            s.close()
        ip("netns", "del", ns)


if __name__ == "__main__":
    sys.exit(run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else ""))
