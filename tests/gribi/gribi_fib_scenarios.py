#!/usr/bin/python3
"""gRIBI with forwarding's acknowledgement: the real tessald in RIB mode,
both RIB servers and a forwarding consumer programming a network namespace
(root only; else skipped). Usage: scenario name."""

import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading

from gribi import gribi_pb2 as pb
import sl_common_types_pb2 as slc
import sl_route_ipv4_pb2 as slr
import sl_scenarios
from gribi_scenarios import R, Session, nh, nhg, op, statuses, v4
from tessald_scenarios import SKIP, Failure, check, run_scenario, test_bin, wait_for

IP = shutil.which("ip") or "/usr/sbin/ip"
FIB_FAILED = 0x10003C  # the library's code of a route forwarding did not install


def ip(*args):
    return subprocess.run([IP] + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)


def one_hop_as_carried(shown):
    """A route of one next hop reads the same whether it carries it or refers
    to the stand-in's object of it: "nhid N via G" reads "via G"."""
    return re.sub(r" nhid [0-9]+ via ", " via ", shown)


def kernel_routes(ns):
    """Our routes in the namespace, as `ip route` prints them."""
    return one_hop_as_carried(ip("-n", ns, "-4", "route", "show", "proto", "200").stdout.decode())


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


class Forwarding:
    """Namespaces A, F and B as the FIB scenario has them: A's traffic to
    B's 198.51.100.1 goes through F, whose kernel a fib_consumer programs
    from the RIB; F reaches B's 192.0.2.1 and 192.0.2.2 on one link."""

    def __init__(self, d, program=None):
        self.d = d
        tag = "%05d" % random.randint(0, 99999)
        self.a, self.f, self.b = "tga" + tag, "tgf" + tag, "tgb" + tag
        self.fb = "gfb" + tag  # F's link to B
        self.made = []
        for n in (self.a, self.f, self.b):
            if ip("netns", "add", n).returncode != 0:
                raise RuntimeError("cannot create a network namespace")
            self.made.append(n)
        steps = [("link", "add", "ga" + tag, "netns", self.a, "type", "veth", "peer", "name", "gfa" + tag, "netns", self.f),
                 ("link", "add", "gb" + tag, "netns", self.b, "type", "veth", "peer", "name", self.fb, "netns", self.f),
                 ("-n", self.a, "addr", "add", "10.77.1.2/24", "dev", "ga" + tag),
                 ("-n", self.f, "addr", "add", "10.77.1.1/24", "dev", "gfa" + tag),
                 ("-n", self.f, "addr", "add", "192.0.2.254/24", "dev", self.fb),
                 ("-n", self.b, "addr", "add", "192.0.2.1/24", "dev", "gb" + tag),
                 ("-n", self.b, "addr", "add", "192.0.2.2/24", "dev", "gb" + tag),
                 ("-n", self.b, "addr", "add", "198.51.100.1/32", "dev", "lo")]
        for n, dev in ((self.a, "ga" + tag), (self.f, "gfa" + tag), (self.f, self.fb), (self.b, "gb" + tag),
                       (self.a, "lo"), (self.f, "lo"), (self.b, "lo")):
            steps.append(("-n", n, "link", "set", dev, "up"))
        steps += [("-n", self.a, "route", "add", "default", "via", "10.77.1.1"),
                  ("-n", self.b, "route", "add", "10.77.1.0/24", "via", "192.0.2.254"),
                  ("netns", "exec", self.f, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1")]
        for st in steps:
            r = ip(*st)
            check(r.returncode == 0, "namespace setup %s: %s" % (st, r.stdout.decode()))
        os.makedirs(d.path("/var/run/fib"), exist_ok=True)
        os.symlink("/var/run/netns/" + self.f, d.path("/var/run/fib/" + self.f))
        self.ns_file = "/var/run/fib/" + self.f
        self.log = d.path("/fib4.out")
        program = program or os.path.join(os.environ["TESSA_BIN"], "fib_consumer")
        self.proc = subprocess.Popen([program, "-f", "4", "-n", self.ns_file], env=d.env, stdin=subprocess.DEVNULL,
                                     stdout=open(self.log, "w"), stderr=subprocess.STDOUT)

    def routes(self):
        return kernel_routes(self.f)

    def route(self, prefix):
        """F's kernel route of the prefix (with its nexthop lines), or ''."""
        out = ip("-n", self.f, "-4", "route", "show", prefix, "proto", "200").stdout.decode()
        return one_hop_as_carried(out).strip()

    def log_text(self):
        with open(self.log) as f:
            return f.read()

    def print_log(self, lines=300):
        print("-- the consumer's log, last %d lines:" % lines)
        print("\n".join(self.log_text().splitlines()[-lines:]))

    def ping(self):
        return ip("netns", "exec", self.a, "ping", "-c", "1", "-W", "1", "198.51.100.1").returncode == 0

    def checker(self):
        """The consistency checker's table scan: (exit status, output)."""
        r = subprocess.run([os.path.join(os.environ["TESSA_BIN"], "fib_consumer"), "-f", "4", "-n", self.ns_file,
                            "-C", "table"], env=self.d.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=90)
        return r.returncode, r.stdout.decode()

    def consistent(self, what):
        rc, out = self.checker()
        check(rc == 0 and "check done: 0 mismatches" in out, "%s: the checker found %s" % (what, out))

    def close(self):
        if self.proc is not None:
            self.proc.kill()
            self.proc.wait()
        for n in self.made:
            ip("netns", "del", n)


def scenario_gribi_fib_kernel():
    """gRIBI through forwarding into F's kernel: FIB_PROGRAMMED only once F
    holds the route with the next hop's address (and A pings B through it);
    a group of two next hops gives two weighted next hops, a group's new
    members move the route, a next hop changed into one forwarding cannot
    program takes the route out of the kernel and Get follows, a delete
    removes it; a next hop forwarding
    cannot program is FIB_FAILED with nothing in the kernel and the
    consumer's log saying why; deletes of absent objects succeed. Every
    entry acknowledged FIB_PROGRAMMED is checked against a kernel dump, and
    the consistency checker finds no mismatch after each case."""
    if os.geteuid() != 0 or not os.path.exists(IP):
        print("skipped: needs root and ip")
        return SKIP
    os.environ["SLAPI_BACKEND"] = "rib"
    s = rib = fwd = None
    try:
        s = Session(wait=False)
        rib = sl_scenarios.Rib(s.d)
        try:
            fwd = Forwarding(s.d)
        except RuntimeError as e:
            print("skipped: %s" % e)
            return SKIP
        check(wait_for(s.ready, 120), "gRIBI never ready in RIB mode")
        check(wait_for(lambda: "joined fundles_coprin4" in fwd.log_text(), 60), "consumer never joined")
        a = s.client(elect=(0, 1))
        P = "198.51.100.0/24"

        def modify(ops):
            """Results by id; every entry FIB programmed is in the kernel
            (an add) or gone from it (a delete) when its result comes."""
            got = a.modify(ops)
            dump = fwd.routes()
            for o in ops:
                if o.WhichOneof("entry") != "ipv4" or R.FIB_PROGRAMMED not in statuses(got[o.id]):
                    continue
                there = (o.ipv4.prefix + " ") in dump
                check(there == (o.op != pb.AFTOperation.DELETE),
                      "%s acknowledged FIB_PROGRAMMED, kernel holds: %s" % (o.ipv4.prefix, dump))
            return got

        # One next hop, its group, the entry: in the kernel via 192.0.2.1,
        # and A's ping reaches B through F.
        got = modify([op(1, nh(1, "192.0.2.1"), "next_hop"), op(2, nhg(1, [(1, 1)]), "next_hop_group"),
                      op(3, v4(P, 1), "ipv4")])
        check(all(statuses(r) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED] for r in got.values()), "setup %s" % got)
        check(fwd.route(P).startswith(P + " via 192.0.2.1 dev " + fwd.fb), "kernel route %r" % fwd.route(P))
        check(wait_for(fwd.ping, 30), "A does not reach B through F")
        fwd.consistent("one next hop")

        # A group of two next hops, weighted 1 and 3: two nexthop lines.
        got = modify([op(4, nh(2, "192.0.2.2"), "next_hop"), op(5, nhg(2, [(1, 1), (2, 3)]), "next_hop_group"),
                      op(6, v4(P, 2), "ipv4", pb.AFTOperation.REPLACE)])
        check(all(statuses(r) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED] for r in got.values()), "two hops %s" % got)
        lines = [l.split() for l in fwd.route(P).splitlines()[1:]]
        check(sorted((l[2], l[6]) for l in lines if l[0] == "nexthop") == [("192.0.2.1", "1"), ("192.0.2.2", "3")],
              "weighted next hops %r" % fwd.route(P))
        check(wait_for(fwd.ping, 30), "A does not reach B over two next hops")
        fwd.consistent("two next hops")

        # The group's members change: the kernel route follows.
        got = modify([op(7, nhg(2, [(2, 1)]), "next_hop_group", pb.AFTOperation.REPLACE)])
        check(statuses(got[7]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "new members %s" % got)
        check(wait_for(lambda: fwd.route(P).startswith(P + " via 192.0.2.2 "), 30),
              "the route did not follow its group: %r" % fwd.route(P))
        check(wait_for(fwd.ping, 30), "A does not reach B after the group changed")
        fwd.consistent("group changed")

        # The group's one next hop becomes one forwarding cannot program (an
        # interface F does not have): the route leaves the kernel and Get
        # follows; back to an address F reaches, the route and Get return.
        got = modify([op(19, nh(2, "192.0.2.2", intf=("Gi0/0/0/9", None)), "next_hop", pb.AFTOperation.REPLACE)])
        check(R.RIB_PROGRAMMED in statuses(got[19]), "next hop replaced %s" % got)
        check(wait_for(lambda: fwd.route(P) == "", 30), "the route stayed in the kernel: %r" % fwd.route(P))
        check(wait_for(lambda: fib_status(s, P) not in (None, pb.AFTEntry.PROGRAMMED), 30),
              "Get reports the entry programmed while the kernel has not got it: %s" % fib_status(s, P))
        check(("route %s, table 0xe0000000: removed from the kernel" % P) in fwd.log_text(),
              "the consumer's log does not say why: %s" % fwd.log_text())
        fwd.consistent("next hop unprogrammable")
        got = modify([op(20, nh(2, "192.0.2.2"), "next_hop", pb.AFTOperation.REPLACE)])
        check(statuses(got[20]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "next hop back %s" % got)
        check(wait_for(lambda: fwd.route(P).startswith(P + " via 192.0.2.2 "), 30),
              "the route did not come back: %r" % fwd.route(P))
        check(wait_for(lambda: fib_status(s, P) == pb.AFTEntry.PROGRAMMED, 30),
              "Get does not report the entry programmed again: %s" % fib_status(s, P))
        check(wait_for(fwd.ping, 30), "A does not reach B after the next hop came back")
        fwd.consistent("next hop back")

        # A next hop whose interface F's kernel does not have: forwarding
        # cannot program it, so the entry is FIB_FAILED, the kernel has
        # nothing and the consumer's log says why.
        E = "203.0.113.0/24"
        got = modify([op(8, nh(3, "192.0.2.1", intf=("Gi0/0/0/9", None)), "next_hop"),
                      op(9, nhg(3, [(3, 1)]), "next_hop_group"), op(10, v4(E, 3), "ipv4")])
        check(statuses(got[10]) == [R.RIB_PROGRAMMED, R.FIB_FAILED], "entry forwarding refused %s" % got)
        check("interface Gi0/0/0/9" in got[10][1].error_details.error_message,
              "FIB_FAILED without why: %s" % got[10])
        check(fwd.route(E) == "", "an entry FIB_FAILED is in the kernel: %r" % fwd.route(E))
        check(("route %s, table 0xe0000000: not programmed: next hop 3 of AFT VRF id" % E) in fwd.log_text() and
              "interface Gi0/0/0/9 is not in the table's namespace" in fwd.log_text(),
              "the consumer's log does not say why: %s" % fwd.log_text())
        check(fib_status(s, E) != pb.AFTEntry.PROGRAMMED, "Get reports the refused entry programmed")
        fwd.consistent("refused entry")

        # The kernel's own refusal (a next hop on no link of F's): FIB_FAILED,
        # the log names the prefix, the table and the kernel's text; the
        # checker sees the RIB's route missing from forwarding, as it is.
        K = "203.0.113.128/25"
        got = modify([op(15, nh(4, "10.99.99.1"), "next_hop"), op(16, nhg(4, [(4, 1)]), "next_hop_group"),
                      op(17, v4(K, 4), "ipv4")])
        check(statuses(got[17]) == [R.RIB_PROGRAMMED, R.FIB_FAILED] and
              "the kernel refused it: " in got[17][1].error_details.error_message, "kernel refusal %s" % got)
        check(re.search(r"route %s, table 0xe0000000: not programmed: the kernel refused it: \S" % re.escape(K),
                        fwd.log_text()), "the consumer's log does not say why: %s" % fwd.log_text())
        check(fwd.route(K) == "", "an entry the kernel refused is in it: %r" % fwd.route(K))
        rc, out = fwd.checker()
        check(rc == 1 and ("%s in the RIB, not in forwarding" % K) in out and "check done: 1 mismatches" in out,
              "the checker after the kernel's refusal: %s" % out)

        # Deletes of absent objects succeed; the delete of the entry takes
        # it out of the kernel.
        got = modify([op(11, v4("192.0.2.128/25"), "ipv4", pb.AFTOperation.DELETE),
                      op(12, nhg(77, []), "next_hop_group", pb.AFTOperation.DELETE),
                      op(13, nh(77), "next_hop", pb.AFTOperation.DELETE),
                      op(14, v4(P), "ipv4", pb.AFTOperation.DELETE), op(18, v4(K), "ipv4", pb.AFTOperation.DELETE)])
        check(all(statuses(got[i]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED] for i in (11, 12, 13, 14, 18)),
              "deletes %s" % got)
        check(fwd.route(P) == "", "deleted, yet in the kernel: %r" % fwd.route(P))
        check(not fwd.ping(), "A still reaches B with the route deleted")
        fwd.consistent("deleted")
        a.close()
    except Failure:
        # The consumer's side of a failure: what it programmed, refused
        # and took back, beside the daemon's log printed after.
        if fwd is not None:
            fwd.print_log()
        raise
    finally:
        if fwd is not None:
            fwd.close()
        if rib is not None:
            rib.close()
        if s is not None:
            s.close()


def scenario_gribi_fib_aft_late():
    """A next hop's new record reaches forwarding after the route through
    it (a consumer whose download of the AFT table is held, a test-only
    build): forwarding makes the route with the old record first, then
    again with the new one. The next hop's FIB result waits for forwarding
    to have the record, and Get follows what forwarding made last: a route
    taken out of the kernel is not programmed, one put back is, an entry of
    the record's own batch included."""
    if os.geteuid() != 0 or not os.path.exists(IP):
        print("skipped: needs root and ip")
        return SKIP
    os.environ["SLAPI_BACKEND"] = "rib"
    s = rib = fwd = None
    held_line = "a buffer of the routes acknowledged, the AFT download held (test)"
    try:
        s = Session(wait=False)
        rib = sl_scenarios.Rib(s.d)
        try:
            fwd = Forwarding(s.d, os.path.join(test_bin(), "fib_consumer_aft_hold"))
        except RuntimeError as e:
            print("skipped: %s" % e)
            return SKIP
        check(wait_for(s.ready, 120), "gRIBI never ready in RIB mode")
        check(wait_for(lambda: "joined fundles_coprin4" in fwd.log_text(), 60), "consumer never joined")
        a = s.client(elect=(0, 1))
        P = "198.51.100.0/24"
        hold = s.d.path("/fib-aft-hold")
        got = a.modify([op(1, nh(1, "192.0.2.1"), "next_hop"), op(2, nhg(1, [(1, 1)]), "next_hop_group"),
                        op(3, v4(P, 1), "ipv4")])
        check(all(statuses(r) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED] for r in got.values()), "setup %s" % got)
        check(fwd.route(P).startswith(P + " via 192.0.2.1 "), "kernel route %r" % fwd.route(P))
        check(fib_status(s, P) == pb.AFTEntry.PROGRAMMED, "Get's FIB status after the setup")

        def late(o, what):
            """Sends o with forwarding's AFT download held until the route
            through the next hop was acknowledged: no FIB result meanwhile,
            and FIB_PROGRAMMED once forwarding has the record."""
            acked = fwd.log_text().count(held_line)
            open(hold, "w").close()
            try:
                o.election_id.CopyFrom(a.eid)
                a.send(pb.ModifyRequest(operation=[o]))
                check(wait_for(lambda: fwd.log_text().count(held_line) > acked, 30),
                      "%s: the route never reached forwarding" % what)
                for _ in range(20):
                    fib_status(s, P)
                    early = [r for m in list(a.resps.queue) if isinstance(m, pb.ModifyResponse) for r in m.result
                             if r.status != R.RIB_PROGRAMMED]
                    check(not early, "%s: a FIB result before forwarding had the record: %s" % (what, early))
            finally:
                os.unlink(hold)
            got = a.collect([o.id])
            check(statuses(got[o.id]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "%s: %s" % (what, got))

        # Into one forwarding cannot program (an interface F does not have):
        # the route came with the old record and went into the kernel, the
        # new record takes it out.
        late(op(4, nh(1, "192.0.2.1", intf=("Gi0/0/0/9", None)), "next_hop", pb.AFTOperation.REPLACE),
             "unprogrammable")
        check(wait_for(lambda: fwd.route(P) == "", 30), "the route stayed in the kernel: %r" % fwd.route(P))
        check(wait_for(lambda: fib_status(s, P) not in (None, pb.AFTEntry.PROGRAMMED), 30),
              "Get reports the entry programmed while the kernel has not got it: %s" % fib_status(s, P))
        fwd.consistent("next hop unprogrammable")

        # And back: the route came with the old record and was refused, the
        # new record puts it back.
        late(op(5, nh(1, "192.0.2.1"), "next_hop", pb.AFTOperation.REPLACE), "back")
        check(("route %s, table 0xe0000000: not programmed: next hop 1 of AFT VRF id" % P) in fwd.log_text(),
              "the route did not come before the record: %s" % fwd.log_text())
        check(wait_for(lambda: fwd.route(P).startswith(P + " via 192.0.2.1 "), 30),
              "the route did not come back: %r" % fwd.route(P))
        check(wait_for(lambda: fib_status(s, P) == pb.AFTEntry.PROGRAMMED, 30),
              "Get does not report the entry programmed again: %s" % fib_status(s, P))
        fwd.consistent("next hop back")

        # A new next hop, its group and an entry through them in one batch,
        # the record held past forwarding's wait for it: the route is
        # refused; the record then puts it in the kernel, and Get follows.
        # The entry's result is FIB_FAILED when the RIB answered before the
        # route was put back (that answer stands), else FIB_PROGRAMMED.
        Q = "198.51.100.128/25"
        refused = "route %s, table 0xe0000000: not programmed: next hop 6 of AFT VRF id" % Q
        open(hold, "w").close()
        try:
            ops = [op(6, nh(6, "192.0.2.1"), "next_hop"), op(7, nhg(6, [(6, 1)]), "next_hop_group"),
                   op(8, v4(Q, 6), "ipv4")]
            for o in ops:
                o.election_id.CopyFrom(a.eid)
            a.send(pb.ModifyRequest(operation=ops))
            check(wait_for(lambda: refused in fwd.log_text(), 30),
                  "the route was not refused for want of its record: %s" % fwd.log_text())
        finally:
            os.unlink(hold)
        got = a.collect([6, 7, 8])
        check(statuses(got[8]) in ([R.RIB_PROGRAMMED, R.FIB_FAILED], [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED]),
              "entry before its record: %s" % got)
        check(wait_for(lambda: fwd.route(Q).startswith(Q + " via 192.0.2.1 "), 30),
              "the route did not come with its record: %r" % fwd.route(Q))
        check(wait_for(lambda: fib_status(s, Q) == pb.AFTEntry.PROGRAMMED, 30),
              "Get does not report the entry programmed once forwarding put it in: %s" % fib_status(s, Q))
        fwd.consistent("entry put back")
        a.close()
    except Failure:
        if fwd is not None:
            fwd.print_log()
        raise
    finally:
        if fwd is not None:
            fwd.close()
        if rib is not None:
            rib.close()
        if s is not None:
            s.close()


def scenario_sl_fib_refused():
    """The service layer where forwarding programs a kernel (the fact
    fib_default_netns): a route add answers once forwarding has acked it;
    a route forwarding installed succeeds and A pings B through it, a
    labelled route this kernel cannot take fails with FIB_FAILED, is not in
    the kernel and the consumer's log says why; no route answered success
    is missing from a kernel dump."""
    if os.geteuid() != 0 or not os.path.exists(IP):
        print("skipped: needs root and ip")
        return SKIP
    if os.path.exists("/proc/sys/net/mpls"):
        print("skipped: this kernel has MPLS, so a labelled route is programmed, not refused")
        return SKIP
    os.environ["SLAPI_BACKEND"] = "rib"
    made = {}

    def forwarding_first(d):
        made["rib"] = sl_scenarios.Rib(d)
        made["fwd"] = Forwarding(d)
        os.makedirs(d.path("/etc"), exist_ok=True)
        with open(d.path("/etc/platform.conf"), "a") as f:
            f.write("fib_default_netns=%s\n" % made["fwd"].ns_file)

    s = None
    try:
        try:
            s = sl_scenarios.Session(before_start=forwarding_first)
        except RuntimeError as e:
            print("skipped: %s" % e)
            return SKIP
        fwd = made["fwd"]
        s.connect()
        check(wait_for(lambda: "joined fundles_coprin4" in fwd.log_text(), 60), "consumer never joined")
        check(s.register_vrf(s.r4, "default").StatusSummary.Status == 0, "VRF registration")
        P, L = "198.51.100.0/24", "203.0.113.0/24"
        plain = slr.SLRoutev4(Prefix=0xC6336400, PrefixLen=24, PathList=[sl_scenarios.path4(0xC0000201)])
        labelled = slr.SLRoutev4(Prefix=0xCB007100, PrefixLen=24,
                                 PathList=[sl_scenarios.path4(0xC0000201, LabelStack=[16001])])
        rsp = s.r4.SLRoutev4Op(slr.SLRoutev4Msg(Oper=slc.SL_OBJOP_ADD, VrfName="default", Routes=[plain, labelled]),
                               timeout=120)
        dump = fwd.routes()
        check(rsp.StatusSummary.Status == sl_scenarios.E.SL_SOME_ERR, "batch status %s" % rsp)
        codes = {(r.Prefix, r.PrefixLen): r.ErrStatus.Status for r in rsp.Results}
        check(codes == {(0xC6336400, 24): 0, (0xCB007100, 24): FIB_FAILED}, "route results %s" % rsp)
        check(fwd.route(P).startswith(P + " via 192.0.2.1 dev " + fwd.fb), "kernel route %r" % dump)
        check(fwd.route(L) == "", "a route forwarding refused is in the kernel: %r" % dump)
        check(("route %s, table 0xe0000000: not programmed: an MPLS label push" % L) in fwd.log_text(),
              "the consumer's log does not say why: %s" % fwd.log_text())
        check(wait_for(fwd.ping, 30), "A does not reach B through F")
        fwd.consistent("service-layer routes")

        # Every route of a larger add answered success is in the kernel.
        many = [slr.SLRoutev4(Prefix=0x0A500000 + (i << 8), PrefixLen=24, PathList=[
            sl_scenarios.path4(0xC0000201, **({"LabelStack": [17000 + i]} if i % 3 == 0 else {}))])
            for i in range(30)]
        rsp = s.r4.SLRoutev4Op(slr.SLRoutev4Msg(Oper=slc.SL_OBJOP_ADD, VrfName="default", Routes=many), timeout=120)
        dump = fwd.routes()
        got = {r.Prefix: r.ErrStatus.Status for r in rsp.Results}
        for i, r in enumerate(many):
            pfx = "10.80.%d.0/24" % i
            want = FIB_FAILED if i % 3 == 0 else 0
            check(got.get(r.Prefix) == want, "%s answered %s, not %s" % (pfx, got.get(r.Prefix), want))
            check(((pfx + " ") in dump) == (want == 0), "%s answered %s; kernel: %s" % (pfx, want, dump))

        # Batches in flight together, good and refused ones mixed: each
        # answers for its own routes, a refused one failed, the others not.
        def batch(b):
            return [slr.SLRoutev4(Prefix=0x0A510000 + ((b * 10 + i) << 8), PrefixLen=24, PathList=[
                sl_scenarios.path4(0xC0000201, **({"LabelStack": [18000 + b * 10 + i]} if b % 2 else {}))])
                for i in range(10)]
        batches = [batch(b) for b in range(8)]
        answers = [None] * len(batches)

        def add(b):
            answers[b] = s.r4.SLRoutev4Op(slr.SLRoutev4Msg(Oper=slc.SL_OBJOP_ADD, VrfName="default",
                                                           Routes=batches[b]), timeout=120)
        threads = [threading.Thread(target=add, args=(b,)) for b in range(len(batches))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for b, rsp in enumerate(answers):
            got = {r.Prefix: r.ErrStatus.Status for r in rsp.Results}
            if b % 2:
                check(all(got.get(r.Prefix) == FIB_FAILED for r in batches[b]), "batch %d answered %s" % (b, rsp))
            else:
                check(rsp.StatusSummary.Status == 0 and all(v == 0 for v in got.values()),
                      "batch %d answered %s" % (b, rsp))
    finally:
        if s is not None:
            s.close()
        if "fwd" in made:
            made["fwd"].close()
        if "rib" in made:
            made["rib"].close()


if __name__ == "__main__":
    sys.exit(run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else ""))
