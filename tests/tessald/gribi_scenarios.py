#!/usr/bin/python3
"""gRIBI scenarios: the real tessald with its service-layer library stand-in
in memory, under a private runtime root, driven by clients generated from
proto/gribi and by slapi_ctl. Usage: scenario name."""

import os
import queue
import re
import subprocess
import sys
import threading
import time

import grpc

from gribi import gribi_pb2 as pb
from gribi import gribi_pb2_grpc as pb_grpc
from gribi import enums_pb2 as enums
from gribi import gribi_aft_pb2 as aft
from p4runtime import status_pb2
import cfg_scenarios
import tessald_scenarios
from tessald_scenarios import Daemon, Failure, check, run_scenario, tls_channel, wait_for, with_creds

USER, PASSWORD = "gribiapp", "gribiapp-pw"
R = pb.AFTResult
SP = pb.SessionParameters
MD = pb.ModifyRPCErrorDetails
FE = pb.FlushResponseError
GOOD_PARAMS = SP(redundancy=SP.SINGLE_PRIMARY, persistence=SP.PRESERVE, ack_type=SP.RIB_AND_FIB_ACK)
RIB_PARAMS = SP(redundancy=SP.SINGLE_PRIMARY, persistence=SP.PRESERVE, ack_type=SP.RIB_ACK)


def detail(err, cls):
    """The detail message of a gRPC error, or None."""
    for k, v in (err.trailing_metadata() or ()):
        if k == "grpc-status-details-bin":
            st = status_pb2.Status()
            st.ParseFromString(v)
            for d in st.details:
                m = cls()
                if d.Unpack(m):
                    return m
    return None


def u128(high, low):
    return pb.Uint128(high=high, low=low)


class Session:
    """A daemon, its TLS channel with credentials and a gRIBI stub."""

    def __init__(self, sl=True, wait=True, facts=""):
        self.d = Daemon(extra_flags=["-sl=true"] if sl else [], facts=facts)
        cfg_scenarios.write_aaa(self.d, {USER: PASSWORD})
        self.d.start_server()
        self.d.wait_listening()
        self.raw = tls_channel(self.d)
        self.ch = with_creds(self.raw, USER, PASSWORD)
        self.stub = pb_grpc.gRIBIStub(self.ch)
        if wait:
            check(wait_for(self.ready, 60), "gRIBI never ready")

    def ready(self):
        try:
            list(self.stub.Get(pb.GetRequest(name="DEFAULT", aft=pb.NEXTHOP), timeout=30))
            return True
        except grpc.RpcError as e:
            if "service not available" in (e.details() or ""):
                return False
            raise

    def ctl(self, *args):
        r = subprocess.run([os.path.join(os.environ["TESSA_BIN"], "slapi_ctl")] + list(args),
                           env=self.d.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        check(r.returncode == 0, "slapi_ctl %s: %s" % (args, r.stdout))
        return r.stdout.decode()

    def trace_count(self, text):
        """How many lines of the library's trace hold text."""
        r = subprocess.run([os.path.join(os.environ["TESSA_BIN"], "vorrik_dump"), "-b", "sl_api"], env=self.d.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        return r.stdout.decode(errors="replace").count(text)

    def client(self, params=GOOD_PARAMS, elect=None):
        c = Client(self.stub)
        if params is not None:
            c.send(pb.ModifyRequest(params=params))
            r = c.next()
            check(r.session_params_result.status == pb.SessionParametersResult.OK, "params answer %s" % r)
        if elect is not None:
            c.elect(*elect)
        return c

    def get(self, aft=pb.ALL, name=None):
        req = pb.GetRequest(aft=aft)
        if name is None:
            req.all.SetInParent()
        else:
            req.name = name
        entries = []
        responses = 0
        for r in self.stub.Get(req, timeout=60):
            responses += 1
            entries.extend(r.entry)
        return entries, responses

    def flush(self, name=None, eid=None, override=False, timeout=120):
        req = pb.FlushRequest()
        if name is None:
            req.all.SetInParent()
        else:
            req.name = name
        if override:
            req.override.SetInParent()
        elif eid is not None:
            req.id.CopyFrom(eid)
        return self.stub.Flush(req, timeout=timeout)

    def close(self):
        self.ch.close()
        self.d.stop()


class Client:
    """One Modify stream: requests from a queue, responses read on a thread."""

    def __init__(self, stub):
        self.reqs = queue.Queue()
        self.resps = queue.Queue()
        self.call = stub.Modify(self._iter(), timeout=600)
        self.t = threading.Thread(target=self._read, daemon=True)
        self.t.start()
        self.eid = None

    def _iter(self):
        while True:
            m = self.reqs.get()
            if m is None:
                return
            yield m

    def _read(self):
        try:
            for m in self.call:
                self.resps.put(m)
        except grpc.RpcError as e:
            self.resps.put(e)
        self.resps.put(None)

    def send(self, m):
        self.reqs.put(m)

    def next(self, limit=30):
        try:
            m = self.resps.get(timeout=limit)
        except queue.Empty:
            raise Failure("no Modify response within %ss" % limit)
        if isinstance(m, grpc.RpcError):
            raise Failure("Modify ended: %s %s" % (m.code(), m.details()))
        if m is None:
            raise Failure("Modify ended without error")
        return m

    def end(self, limit=30):
        """The stream's end: the error, or None for success."""
        deadline = time.time() + limit
        while time.time() < deadline:
            try:
                m = self.resps.get(timeout=max(0.1, deadline - time.time()))
            except queue.Empty:
                break
            if m is None:
                return None
            if isinstance(m, grpc.RpcError):
                return m
        raise Failure("Modify did not end within %ss" % limit)

    def elect(self, high, low):
        self.eid = u128(high, low)
        self.send(pb.ModifyRequest(election_id=self.eid))
        return self.next().election_id

    def modify(self, ops, limit=60):
        """Sends ops (filling election ids) and collects results by id until
        every id has a final status (FIB_PROGRAMMED, FIB_FAILED or FAILED;
        RIB_PROGRAMMED with a RIB-only client: pass rib_only)."""
        for o in ops:
            if not o.HasField("election_id") and self.eid is not None:
                o.election_id.CopyFrom(self.eid)
        self.send(pb.ModifyRequest(operation=ops))
        return self.collect([o.id for o in ops], limit)

    def collect(self, ids, limit=60, final=(R.FIB_PROGRAMMED, R.FIB_FAILED, R.FAILED)):
        got = {i: [] for i in ids}
        deadline = time.time() + limit
        while any(not (r and r[-1].status in final) for r in got.values()):
            if time.time() > deadline:
                raise Failure("results missing: %s" % {i: [x.status for x in r] for i, r in got.items()})
            m = self.next(max(1, deadline - time.time()))
            for r in m.result:
                check(r.id in got, "result for unknown id %s" % r)
                got[r.id].append(r)
        return got

    def close(self):
        self.reqs.put(None)


def op(i, entry, kind, oper=pb.AFTOperation.ADD, ni="default"):
    o = pb.AFTOperation(id=i, network_instance=ni, op=oper)
    getattr(o, kind).CopyFrom(entry)
    return o


def nh(index, ip=None, **kw):
    k = aft.Afts.NextHopKey(index=index)
    if ip is not None:
        k.next_hop.ip_address.value = ip
    for name, v in kw.items():
        if name == "intf":
            k.next_hop.interface_ref.interface.value = v[0]
            if v[1] is not None:
                k.next_hop.interface_ref.subinterface.value = v[1]
        elif name == "sub_only":
            k.next_hop.interface_ref.subinterface.value = v
        elif name == "mac":
            k.next_hop.mac_address.value = v
        elif name == "encap":
            k.next_hop.encapsulate_header = v
        elif name == "decap":
            k.next_hop.decapsulate_header = v
        elif name == "tunnel":
            if v[0] is not None:
                k.next_hop.ip_in_ip.src_ip.value = v[0]
            if v[1] is not None:
                k.next_hop.ip_in_ip.dst_ip.value = v[1]
        elif name == "labels":
            for lab in v:
                k.next_hop.pushed_mpls_label_stack.add(pushed_mpls_label_stack_uint64=lab)
        elif name == "ni":
            k.next_hop.network_instance.value = v
        else:
            raise ValueError(name)
    if not k.HasField("next_hop"):
        k.next_hop.SetInParent()
    return k


def nhg(gid, members, backup=None):
    k = aft.Afts.NextHopGroupKey(id=gid)
    k.next_hop_group.SetInParent()
    for idx, w in members:
        m = k.next_hop_group.next_hop.add(index=idx)
        if w is not None:
            m.next_hop.weight.value = w
    if backup is not None:
        k.next_hop_group.backup_next_hop_group.value = backup
    return k


def v4(prefix, group=None, meta=None, group_ni=None):
    k = aft.Afts.Ipv4EntryKey(prefix=prefix)
    k.ipv4_entry.SetInParent()
    if group is not None:
        k.ipv4_entry.next_hop_group.value = group
    if meta is not None:
        k.ipv4_entry.entry_metadata.value = meta
    if group_ni is not None:
        k.ipv4_entry.next_hop_group_network_instance.value = group_ni
    return k


def v6(prefix, group=None, meta=None):
    k = aft.Afts.Ipv6EntryKey(prefix=prefix)
    k.ipv6_entry.SetInParent()
    if group is not None:
        k.ipv6_entry.next_hop_group.value = group
    if meta is not None:
        k.ipv6_entry.entry_metadata.value = meta
    return k


def statuses(results):
    return [r.status for r in results]


def expect_end(c, code, text=None, reason=None, what=""):
    e = c.end()
    check(e is not None, "%s: stream ended without error" % what)
    check(e.code() == code, "%s: code %s %s" % (what, e.code(), e.details()))
    if text is not None:
        check(text in e.details(), "%s: text %r" % (what, e.details()))
    if reason is not None:
        d = detail(e, MD)
        check(d is not None and d.reason == reason, "%s: detail %s" % (what, d))
    return e


# ---- scenarios ----

def scenario_gribi_params():
    """Session parameters: the one accepted set, each refusal with its
    status and reason, and the consistency rule between open clients."""
    s = Session()
    try:
        cases = [
            (SP(redundancy=SP.ALL_PRIMARY, persistence=SP.PRESERVE), grpc.StatusCode.UNIMPLEMENTED,
             "ALL_PRIMARY redundancy is not supported", MD.UNSUPPORTED_PARAMS),
            (SP(redundancy=SP.SINGLE_PRIMARY, persistence=SP.DELETE), grpc.StatusCode.UNIMPLEMENTED,
             "Persistance mode DELETE  is not supported ", MD.UNSUPPORTED_PARAMS),
        ]
        for p, code, text, reason in cases:
            c = Client(s.stub)
            c.send(pb.ModifyRequest(params=p))
            expect_end(c, code, text, reason, "params %s" % p)

        # Parameters twice; an election id with parameters in one message.
        c = s.client()
        c.send(pb.ModifyRequest(params=GOOD_PARAMS))
        expect_end(c, grpc.StatusCode.FAILED_PRECONDITION, "Session parameters were already sent",
                   MD.MODIFY_NOT_ALLOWED, "second params")
        c = Client(s.stub)
        c.send(pb.ModifyRequest(params=GOOD_PARAMS, election_id=u128(0, 1)))
        expect_end(c, grpc.StatusCode.INVALID_ARGUMENT, "cannot specify >1 of parameters", None, "params+election")
        c = Client(s.stub)
        c.send(pb.ModifyRequest())
        expect_end(c, grpc.StatusCode.UNIMPLEMENTED, "unimplemented handling of message", None, "empty message")

        # Operations before parameters.
        c = Client(s.stub)
        c.send(pb.ModifyRequest(operation=[op(1, nh(1, "10.0.0.1"), "next_hop")]))
        expect_end(c, grpc.StatusCode.UNIMPLEMENTED, "unsupported parameters for client", MD.UNSUPPORTED_PARAMS,
                   "ops before params")

        # An open client without parameters holds the defaults: a second
        # client's parameters differ from them.
        def last_id():
            ids = re.findall(r"Client id for this client is (\d+)", lib_trace(s))
            return max(map(int, ids)) if ids else 0
        opened = last_id()
        quiet = Client(s.stub)
        # The quiet client counts once the daemon has given its stream an id.
        check(wait_for(lambda: last_id() > opened, 30), "quiet client never reached the daemon")
        c = Client(s.stub)
        c.send(pb.ModifyRequest(params=GOOD_PARAMS))
        expect_end(c, grpc.StatusCode.FAILED_PRECONDITION, "is not consistent with other clients",
                   MD.PARAMS_DIFFER_FROM_OTHER_CLIENTS, "inconsistent")
        quiet.close()
        check(quiet.end() is None, "quiet client's end")

        # Two clients with the same parameters; a third with other ones.
        a = s.client()
        b = s.client()
        c = Client(s.stub)
        c.send(pb.ModifyRequest(params=RIB_PARAMS))
        expect_end(c, grpc.StatusCode.FAILED_PRECONDITION, None, MD.PARAMS_DIFFER_FROM_OTHER_CLIENTS, "rib ack")
        # Parameters accepted, no primary yet: operations end the stream.
        a.send(pb.ModifyRequest(operation=[op(1, nh(1, "10.0.0.1"), "next_hop")]))
        expect_end(a, grpc.StatusCode.INTERNAL, "invalid election state in server", None, "no primary")
        b.close()
        check(b.end() is None, "b's end")
        # An election id while not SINGLE_PRIMARY is not reachable (refused
        # above); zero is refused.
        c = s.client()
        c.send(pb.ModifyRequest(election_id=u128(0, 0)))
        expect_end(c, grpc.StatusCode.INVALID_ARGUMENT, "zero is an invalid election ID", None, "zero id")
    finally:
        s.close()


def scenario_gribi_election():
    """Election and takeover: the highest id wins, an equal id takes over,
    a loser keeps its stream and its operations fail one by one."""
    s = Session()
    try:
        a = s.client()
        check(a.elect(0, 5) == u128(0, 5), "a's answer")
        b = s.client()
        check(b.elect(0, 3) == u128(0, 5), "b learns the winning id")
        # b is not primary: each operation FAILED with the text naming both.
        got = b.modify([op(1, nh(1, "10.0.0.1"), "next_hop"), op(2, nh(2, "10.0.0.2"), "next_hop")])
        for i in (1, 2):
            r = got[i][-1]
            check(r.status == R.FAILED and "not the elected Primary" in r.error_details.error_message,
                  "b's op %d: %s" % (i, r))
        # The primary programs; an operation with a stale id fails alone.
        got = a.modify([op(3, nh(3, "10.0.0.3"), "next_hop"),
                        pb.AFTOperation(id=4, network_instance="default", op=pb.AFTOperation.ADD,
                                        next_hop=nh(4, "10.0.0.4"), election_id=u128(0, 4))])
        check(statuses(got[3]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "a's op 3 %s" % got[3])
        check(statuses(got[4]) == [R.FAILED] and "!= their latest election ID" in got[4][0].error_details.error_message,
              "a's op 4 %s" % got[4])
        # b presents the same id: it takes over; a's operations now fail.
        check(b.elect(0, 5) == u128(0, 5), "takeover answer")
        got = a.modify([op(5, nh(5, "10.0.0.5"), "next_hop")])
        check(statuses(got[5]) == [R.FAILED], "a after takeover %s" % got[5])
        got = b.modify([op(6, nh(6, "10.0.0.6"), "next_hop")])
        check(statuses(got[6]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "b primary %s" % got[6])
        # {1, 0} beats {0, 2^64-1}.
        c = s.client()
        check(c.elect(0, 2 ** 64 - 1) == u128(0, 2 ** 64 - 1), "c max low")
        check(b.elect(1, 0) == u128(1, 0), "b high word")
        # The primary leaves: a lower id does not become primary.
        b.close()
        check(b.end() is None, "b's end")
        d = s.client()
        check(d.elect(0, 9) == u128(1, 0), "d after the primary left")
        got = d.modify([op(7, nh(7, "10.0.0.7"), "next_hop")])
        check(statuses(got[7]) == [R.FAILED], "d not primary %s" % got[7])
        # An operation whose id is above the primary's ends the stream.
        e = s.client()
        e.elect(1, 0)
        e.send(pb.ModifyRequest(operation=[pb.AFTOperation(id=8, network_instance="default",
                                                           op=pb.AFTOperation.ADD, next_hop=nh(8, "10.0.0.8"),
                                                           election_id=u128(0, 1))]))
        got = e.collect([8])
        check(statuses(got[8]) == [R.FAILED], "lower operation id %s" % got[8])
        for x in (a, c, d, e):
            x.close()
    finally:
        s.close()


def scenario_gribi_modify():
    """Next hop, group, IPv4 and IPv6 ADD, REPLACE and DELETE with RIB and
    FIB results per operation; references; RIB-only acknowledgements."""
    s = Session()
    try:
        a = s.client(elect=(0, 1))
        ops = [op(1, nh(1, "192.0.2.1", intf=("eth0", 100)), "next_hop"),
               op(2, nh(2, "2001:db8::1", ni="default"), "next_hop"),
               op(3, nhg(10, [(1, 10), (2, 20)]), "next_hop_group"),
               op(4, v4("198.51.100.0/24", 10, b"meta-v4"), "ipv4"),
               op(5, v6("2001:db8:1::/48", 10), "ipv6"),
               op(6, v4("203.0.113.7/32", 10, group_ni="default"), "ipv4")]
        got = a.modify(ops)
        for i in range(1, 7):
            check(statuses(got[i]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "op %d: %s" % (i, got[i]))
        entries, _ = s.get()
        by = {e.WhichOneof("entry"): [] for e in entries}
        for e in entries:
            by[e.WhichOneof("entry")].append(e)
        check(len(by.get("next_hop", [])) == 2 and len(by.get("next_hop_group", [])) == 1 and
              len(by.get("ipv4", [])) == 2 and len(by.get("ipv6", [])) == 1, "entries %s" % entries)
        n1 = [e for e in by["next_hop"] if e.next_hop.index == 1][0]
        check(n1.network_instance == "DEFAULT" and n1.next_hop.next_hop.ip_address.value == "192.0.2.1" and
              n1.next_hop.next_hop.interface_ref.interface.value == "eth0" and
              n1.next_hop.next_hop.interface_ref.subinterface.value == 100 and
              n1.rib_status == pb.AFTEntry.PROGRAMMED and n1.fib_status == pb.AFTEntry.PROGRAMMED, "nh 1 %s" % n1)
        n2 = [e for e in by["next_hop"] if e.next_hop.index == 2][0]
        check(n2.next_hop.next_hop.ip_address.value == "2001:db8::1" and
              n2.next_hop.next_hop.network_instance.value == "DEFAULT", "nh 2 %s" % n2)
        g = by["next_hop_group"][0].next_hop_group
        check(g.id == 10 and [(m.index, m.next_hop.weight.value) for m in g.next_hop_group.next_hop] ==
              [(1, 10), (2, 20)] and not g.next_hop_group.HasField("backup_next_hop_group"), "group %s" % g)
        p4 = {e.ipv4.prefix: e.ipv4.ipv4_entry for e in by["ipv4"]}
        check(p4["198.51.100.0/24"].entry_metadata.value == b"meta-v4" and
              p4["198.51.100.0/24"].next_hop_group.value == 10 and
              not p4["198.51.100.0/24"].HasField("next_hop_group_network_instance"), "v4 %s" % p4)
        check(p4["203.0.113.7/32"].next_hop_group_network_instance.value == "DEFAULT", "v4 ni %s" % p4)
        check(by["ipv6"][0].ipv6.prefix == "2001:db8:1::/48", "v6 %s" % by["ipv6"])

        # REPLACE an entry onto a new group; REPLACE of a missing entry;
        # DELETE of a referenced next hop and group is refused.
        got = a.modify([op(7, nhg(11, [(2, 5)]), "next_hop_group"),
                        op(8, v4("198.51.100.0/24", 11), "ipv4", pb.AFTOperation.REPLACE),
                        op(9, v4("192.0.2.0/24", 11), "ipv4", pb.AFTOperation.REPLACE),
                        op(10, nh(2), "next_hop", pb.AFTOperation.DELETE),
                        op(11, nhg(10, []), "next_hop_group", pb.AFTOperation.DELETE),
                        op(12, v4("198.51.100.0/24", 99), "ipv4"),
                        op(13, nhg(12, [(77, 1)]), "next_hop_group")])
        check(statuses(got[7]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "new group %s" % got[7])
        check(statuses(got[8]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "replace %s" % got[8])
        check(statuses(got[9]) == [R.FAILED] and "not found" in got[9][0].error_details.error_message,
              "replace missing %s" % got[9])
        check(statuses(got[10]) == [R.FAILED] and "referenced" in got[10][0].error_details.error_message,
              "delete referenced nh %s" % got[10])
        check(statuses(got[11]) == [R.FAILED] and "referenced" in got[11][0].error_details.error_message,
              "delete referenced group %s" % got[11])
        check(statuses(got[12]) == [R.FAILED] and "referenced AFT object not found" in
              got[12][0].error_details.error_message, "missing group %s" % got[12])
        check(statuses(got[13]) == [R.FAILED], "missing member %s" % got[13])
        entries, _ = s.get(pb.IPV4, "default")
        check({e.ipv4.prefix: e.ipv4.ipv4_entry.next_hop_group.value for e in entries} ==
              {"198.51.100.0/24": 11, "203.0.113.7/32": 10}, "after replace %s" % entries)

        # A read-back interface name splits at its first dot; the
        # subinterface is the digits up to the next dot, or 0.
        got = a.modify([op(14, nh(3, "192.0.2.3", intf=("eth0.abc", None)), "next_hop"),
                        op(15, nh(4, "192.0.2.4", intf=("eth0.2.3", None)), "next_hop")])
        check(R.RIB_PROGRAMMED in statuses(got[14]) and R.RIB_PROGRAMMED in statuses(got[15]),
              "dotted names %s" % got)
        refs = {e.next_hop.index: e.next_hop.next_hop.interface_ref for e in s.get()[0]
                if e.WhichOneof("entry") == "next_hop" and e.next_hop.index in (3, 4)}
        check({i: (r.interface.value, r.subinterface.value) for i, r in refs.items()} ==
              {3: ("eth0", 0), 4: ("eth0", 2)}, "dotted names read back %s" % refs)
        got = a.modify([op(16, nh(3), "next_hop", pb.AFTOperation.DELETE),
                        op(17, nh(4), "next_hop", pb.AFTOperation.DELETE)])
        check(R.RIB_PROGRAMMED in statuses(got[16]) and R.RIB_PROGRAMMED in statuses(got[17]), "deletes %s" % got)

        # DELETE in dependency order empties the table.
        got = a.modify([op(20, v4("198.51.100.0/24"), "ipv4", pb.AFTOperation.DELETE),
                        op(21, v4("203.0.113.7/32"), "ipv4", pb.AFTOperation.DELETE),
                        op(22, v6("2001:db8:1::/48"), "ipv6", pb.AFTOperation.DELETE),
                        op(23, nhg(10, []), "next_hop_group", pb.AFTOperation.DELETE),
                        op(24, nhg(11, []), "next_hop_group", pb.AFTOperation.DELETE),
                        op(25, nh(1), "next_hop", pb.AFTOperation.DELETE),
                        op(26, nh(2), "next_hop", pb.AFTOperation.DELETE),
                        op(27, nh(2), "next_hop", pb.AFTOperation.DELETE)])
        for i in range(20, 27):
            check(statuses(got[i]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "delete %d: %s" % (i, got[i]))
        # A delete is idempotent: the second one finds nothing and is done.
        check(statuses(got[27]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "second delete %s" % got[27])
        check(s.get()[0] == [], "table not empty")

        # A message of 2500 operations goes in three batches; every
        # operation gets both results.
        big = [op(1000 + i, nh(1000 + i, "10.%d.%d.1" % (i // 250, i % 250)), "next_hop") for i in range(2500)]
        got = a.modify(big, 120)
        check(all(statuses(r) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED] for r in got.values()), "big message")
        a.close()
        check(a.end() is None, "a's end")

        # A RIB-only client gets RIB_PROGRAMMED alone.
        s.flush(override=True)
        b = s.client(RIB_PARAMS, elect=(0, 2))
        o = op(1, nh(1, "10.0.0.1"), "next_hop")
        o.election_id.CopyFrom(b.eid)
        b.send(pb.ModifyRequest(operation=[o]))
        got = b.collect([1], final=(R.RIB_PROGRAMMED, R.FAILED))
        check(statuses(got[1]) == [R.RIB_PROGRAMMED], "rib only %s" % got[1])
        b.close()
    finally:
        s.close()


def scenario_gribi_refusals():
    """Entries refused one by one with their texts; the rest of the message
    goes on."""
    E = enums
    s = Session()
    try:
        a = s.client(elect=(0, 1))
        cases = [
            (nh(1, "10.1.1"), "ip_address: 10.1.1:Invalid IP Format"),
            (nh(1, "10.0.0.1", sub_only=100), "Empty Interface with valid subinterface"),
            (nh(1, "10.0.0.1", labels=[100]), "PushedMplsLabelStack not supported"),
            (nh(1, "10.0.0.1", encap=E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV4), "IP-IN-IP is empty"),
            (nh(1, "10.0.0.1", encap=E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV4, tunnel=("10.0.0.1", None)),
             "IP-IN-IP either src:10.0.0.1or dest: is empty"),
            (nh(1, "10.0.0.1", decap=E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_VXLAN),
             "Invalid Decapsulation: OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_VXLAN"),
            (nh(1, "10.0.0.1", encap=E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_VXLAN),
             "Invalid Encapsulation: OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_VXLAN"),
            (nh(1, "10.0.0.1", encap=E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV4,
                tunnel=("10.0.0.1", "2001:db8::1")), "TranslateNH: Mismatch AFI IPinIp src:10.0.0.1 dst:2001:db8::1"),
            (nh(1, "10.0.0.1", encap=E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV6,
                tunnel=("10.0.0.1", "10.0.0.2")), "translateNH: Mismatch of encap afi and IpnIp afi"),
            (nh(1, "10.0.0.1", encap=E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_GRE),
             "Empty/Invalid V6 src:<nil> dst:<nil> with valid encap:OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_GRE"),
            (nh(1, "10.0.0.1", encap=E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV4, tunnel=("0.0.0.0", "10.0.0.2")),
             "Empty/Invalid V4 src:0.0.0.0dst:10.0.0.2 with valid encap:OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV4"),
            (nh(1, "10.0.0.1", mac="zz:00:00:00:00:00"), "Invalid Mac: zz:00:00:00:00:00"),
            (nh(1, "10.0.0.1", mac="00:11:22:33:44:55:66:77"), "Invalid Mac: 00:11:22:33:44:55:66:77"),
            (nhg(10, [(1, 10), (2, None)]), "translateNHG: next hop or weight is nil for NH obj 1"),
            (nhg(10, [(0, 10)]), "Next hop Index is invalid/missing 0"),
            (nhg(12, []), "Next hop group 12 has no next hops"),
            (nhg(13, [], backup=10), "Next hop group 13 has no next hops"),
            (v4("", 10), "Prefix can not be nil"),
            (v4("10.1.1.0/33", 10), "Invalid Prefix IP"),
            (v4("10.1.1.256/32", 10), "Invalid Prefix IP"),
            (v4("010.1.1.0/24", 10), "Invalid Prefix IP"),
            (v4("10.1.1/24", 10), "Invalid Prefix IP"),
            (v4("10.1.1.0/", 10), "Invalid Prefix IP"),
            (v4("10.1.1.0/0024", 10), "Invalid Prefix IP"),
            (v4("10.1.1.0/2x", 10), "Invalid Prefix IP"),
            (v4("2001:db8::/32", 10), "Not IPV4 address"),
            (v6("10.1.1.0/24", 10), "Not IPv6 address"),
            (v4("10.1.1.0/24", 10, b"x" * 17), "Entry metadata longer than 16 bytes"),
        ]
        kinds = {"NextHopKey": "next_hop", "NextHopGroupKey": "next_hop_group", "Ipv4EntryKey": "ipv4",
                 "Ipv6EntryKey": "ipv6"}
        ops = [op(i + 1, k, kinds[type(k).__name__]) for i, (k, _) in enumerate(cases)]
        # Refusals of the message itself, each for its own operation.
        n = len(cases)
        ops.append(pb.AFTOperation(id=n + 1, network_instance="default", op=pb.AFTOperation.INVALID,
                                   next_hop=nh(1, "10.0.0.1")))
        ops.append(pb.AFTOperation(id=n + 2, network_instance="", op=pb.AFTOperation.ADD,
                                   next_hop=nh(1, "10.0.0.1")))
        mpls = pb.AFTOperation(id=n + 3, network_instance="default", op=pb.AFTOperation.ADD)
        mpls.mpls.label_uint64 = 100
        ops.append(mpls)
        # A good one among them; an IPv4-mapped next hop; a DELETE needs
        # the key only.
        ops.append(op(n + 4, nh(50, "::ffff:10.1.1.1", mac="00-1A-2B-3C-4D-5E",
                                encap=E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV6,
                                tunnel=("2001:db8::a", "2001:db8::b")), "next_hop"))
        ops.append(op(n + 5, nh(51, labels=[1], mac="bad"), "next_hop", pb.AFTOperation.DELETE))
        got = a.modify(ops)
        for i, (_, text) in enumerate(cases):
            r = got[i + 1]
            check(statuses(r) == [R.FAILED] and r[0].error_details.error_message == text,
                  "case %d %r: %s" % (i + 1, text, r))
        check(got[n + 1][0].error_details.error_message == "Operation is missing/invalid: INVALID", "invalid op")
        check(got[n + 2][0].error_details.error_message == "Network Instance is missing ", "no instance")
        check(got[n + 3][0].error_details.error_message == "Unsupported Entry type. Supporte ones are NH,NHG,IPV4",
              "mpls")
        # The empty tunnel addresses are traced with their values.
        for t in ("translateNH: Empty src/dst <nil>/<nil> with valid V6encap "
                  "OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_GRE",
                  "translateNH: Empty src/dst 0.0.0.0/10.0.0.2 with valid encap "
                  "OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV4"):
            check(s.trace_count(t) == 1, "trace %r" % t)
        check(statuses(got[n + 4]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "good one %s" % got[n + 4])
        # A delete is idempotent: of a missing key it is programmed.
        check(statuses(got[n + 5]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "delete of a missing key %s" % got[n + 5])
        e, _ = s.get(pb.NEXTHOP, "default")
        check(len(e) == 1, "one next hop %s" % e)
        h = e[0].next_hop.next_hop
        check(h.ip_address.value == "10.1.1.1" and h.mac_address.value == "00:1a:2b:3c:4d:5e" and
              h.ip_in_ip.src_ip.value == "2001:db8::a" and h.ip_in_ip.dst_ip.value == "2001:db8::b" and
              h.encapsulate_header == E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV6, "read back %s" % h)

        # A group of more than 65535 members is refused, not wrapped.
        many = nhg(20, [(i + 1, 1) for i in range(65536)])
        got = a.modify([op(100, many, "next_hop_group")], 120)
        check(statuses(got[100]) == [R.FAILED] and "Too many next hops" in got[100][0].error_details.error_message,
              "65536 members %s" % got[100])
        a.close()
    finally:
        s.close()


def scenario_gribi_get():
    """Get per instance and kind, and ALL across several library pages and
    instances; unknown instance; unsupported AFT."""
    s = Session()
    try:
        s.ctl("gribi", "page", "3")
        a = s.client(elect=(0, 1))
        ops = [op(i, nh(i, "10.0.%d.1" % i), "next_hop") for i in range(1, 8)]
        ops += [op(100, nhg(1, [(1, 1)]), "next_hop_group")]
        ops += [op(200 + i, v4("10.9.%d.0/24" % i, 1), "ipv4") for i in range(5)]
        ops += [op(300 + i, nh(i, "10.5.%d.1" % i), "next_hop", ni="red") for i in range(1, 5)]
        ops += [op(400, nhg(2, [(1, 1)]), "next_hop_group", ni="red")]
        ops += [op(500, v6("2001:db8:9::/48", 2), "ipv6", ni="red")]
        got = a.modify(ops)
        check(all(statuses(r)[-1] == R.FIB_PROGRAMMED for r in got.values()), "setup")
        # Named: pages of 3 (7 next hops in 3 responses).
        e, n = s.get(pb.NEXTHOP, "default")
        check(sorted(x.next_hop.index for x in e) == list(range(1, 8)) and n == 3, "default nh %d in %d" % (len(e), n))
        check(all(x.network_instance == "DEFAULT" for x in e), "instance names")
        # ALL across instances and kinds.
        e, n = s.get(pb.ALL)
        kinds = sorted((x.network_instance, x.WhichOneof("entry")) for x in e)
        check(len(e) == 7 + 1 + 5 + 4 + 1 + 1, "all entries %d" % len(e))
        check(kinds.count(("red", "next_hop")) == 4 and kinds.count(("DEFAULT", "ipv4")) == 5 and
              kinds.count(("red", "ipv6")) == 1, "kinds %s" % kinds)
        check(n == 3 + 1 + 2 + 2 + 1 + 1, "responses %d" % n)
        e, n = s.get(pb.IPV6)
        check([x.ipv6.prefix for x in e] == ["2001:db8:9::/48"] and e[0].network_instance == "red", "ipv6 %s" % e)
        # Errors.
        cases = [(pb.GetRequest(name="blue", aft=pb.ALL), "Get failed because vrf blue does not exisst"),
                 (pb.GetRequest(name="default", aft=pb.MPLS),
                  "AFTs other than IPv4, IPV6, NHG and NH are not implemented, requested: MPLS"),
                 (pb.GetRequest(name="", aft=pb.ALL), "Empty string returned for NetworkInstance name")]
        for req, text in cases:
            try:
                list(s.stub.Get(req, timeout=30))
                raise Failure("Get %s passed" % req)
            except grpc.RpcError as err:
                check(err.code() == grpc.StatusCode.INTERNAL and err.details().startswith("Get Failed: ") and
                      text in err.details(), "Get %s: %s" % (req, err.details()))
        # Any caller may read: no election needed.
        check(len(s.get(pb.NEXTHOP_GROUP)[0]) == 2, "groups")
        a.close()
    finally:
        s.close()


def scenario_gribi_flush():
    """Flush: election checks, override, one instance and all, entries kept
    because another instance still references them."""
    s = Session()
    try:
        # No election yet: no id passes, an id is refused.
        check(s.flush("default").result == pb.FlushResponse.OK, "no election, no id")

        def refused(code, reason, text, **kw):
            try:
                s.flush(**kw)
                raise Failure("flush %s passed" % kw)
            except grpc.RpcError as e:
                d = detail(e, FE)
                check(e.code() == code and text in e.details() and d is not None and d.status == reason,
                      "flush %s: %s %s %s" % (kw, e.code(), e.details(), d))

        refused(grpc.StatusCode.FAILED_PRECONDITION, FE.ELECTION_ID_IN_ALL_PRIMARY,
                "received election ID in ALL_PRIMARY mode", name="default", eid=u128(0, 1))
        a = s.client(elect=(0, 5))
        got = a.modify([op(1, nh(1, "10.0.0.1"), "next_hop"), op(2, nhg(1, [(1, 1)]), "next_hop_group"),
                        op(3, v4("10.1.0.0/16", 1), "ipv4"),
                        op(4, v4("10.2.0.0/16", 1, group_ni="default"), "ipv4", ni="red")])
        check(all(statuses(r)[-1] == R.FIB_PROGRAMMED for r in got.values()), "setup %s" % got)
        refused(grpc.StatusCode.FAILED_PRECONDITION, FE.UNSPECIFIED_ELECTION_BEHAVIOR, "unsupported election behaviour",
                name="default")
        refused(grpc.StatusCode.INVALID_ARGUMENT, FE.INVALID_ELECTION_ID, "zero is an invalid election ID",
                name="default", eid=u128(0, 0))
        refused(grpc.StatusCode.FAILED_PRECONDITION, FE.NOT_PRIMARY, "election ID specified ({4 0}) is not primary",
                name="default", eid=u128(0, 4))
        refused(grpc.StatusCode.INVALID_ARGUMENT, FE.INVALID_NETWORK_INSTANCE, "Network instance name should not be empty",
                name="", eid=u128(0, 5))
        refused(grpc.StatusCode.INVALID_ARGUMENT, FE.NO_SUCH_NETWORK_INSTANCE, "Flush failed because VRF blue does not exist",
                name="blue", eid=u128(0, 5))
        try:
            s.stub.Flush(pb.FlushRequest(id=u128(0, 5)), timeout=30)
            raise Failure("no instance passed")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.INVALID_ARGUMENT and detail(e, FE).status ==
                  FE.UNSPECIFIED_NETWORK_INSTANCE, "no instance %s" % e.details())
        # The group of DEFAULT is still used by red's entry: kept. An answer
        # where one kept object has another reason is a backend error.
        s.ctl("gribi", "keptresult", "5")
        try:
            s.flush("default", eid=u128(0, 5))
            raise Failure("flush with a kept object of another reason passed")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.INTERNAL and e.details() == "Flush failed due to backend error",
                  "mixed kept results %s %s" % (e.code(), e.details()))
        r = s.flush("default", eid=u128(0, 5))
        check(r.result == pb.FlushResponse.NON_ZERO_REFERENCE_REMAIN and r.timestamp > 0, "kept %s" % r)
        e, _ = s.get()
        check(sorted((x.network_instance, x.WhichOneof("entry")) for x in e) ==
              [("DEFAULT", "next_hop"), ("DEFAULT", "next_hop_group"), ("red", "ipv4")], "after flush %s" % e)
        # An id above the current one passes; red's flush frees them.
        check(s.flush("red", eid=u128(0, 6)).result == pb.FlushResponse.OK, "red")
        check(s.flush("default", override=True).result == pb.FlushResponse.OK, "override")
        check(s.get()[0] == [], "empty")
        got = a.modify([op(5, nh(5, "10.0.0.5"), "next_hop", ni="green")])
        check(statuses(got[5])[-1] == R.FIB_PROGRAMMED, "green")
        check(s.flush(eid=u128(1, 0)).result == pb.FlushResponse.OK, "all")
        check(s.get()[0] == [], "empty after all")
        a.close()
    finally:
        s.close()


def scenario_gribi_waits():
    """A library that never answers: Get ends when the wait for its page
    runs out (the wait set short by the platform fact), and the next Get is
    answered."""
    s = Session(facts="tessald_sl_wait_seconds=1\n")
    try:
        before = s.ctl("show")
        s.ctl("drop", "1")
        try:
            s.get(pb.NEXTHOP, "default")
            raise Failure("unanswered Get passed")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.INTERNAL and e.details() ==
                  "Get Failed: rpc error: code = DeadlineExceeded desc = Backend timed out",
                  "unanswered Get %s %s" % (e.code(), e.details()))
        check(re.search(r"timeouts (\d+)", s.ctl("show")).group(1) ==
              str(int(re.search(r"timeouts (\d+)", before).group(1)) + 1), "one timeout handled")
        check(s.get()[0] == [], "get after the timeout")
    finally:
        s.close()


def scenario_gribi_faults():
    """Library failures reach the client as failures; a call that left
    early leaves the service usable; no caller without credentials."""
    s = Session()
    try:
        # Unauthenticated.
        bare = pb_grpc.gRIBIStub(s.raw)
        for call in (lambda: list(bare.Get(pb.GetRequest(name="default", aft=pb.ALL), timeout=30)),
                     lambda: bare.Flush(pb.FlushRequest(name="default"), timeout=30)):
            try:
                call()
                raise Failure("unauthenticated call passed")
            except grpc.RpcError as e:
                check(e.code() == grpc.StatusCode.UNAUTHENTICATED, "unauthenticated %s" % e.code())
        c = Client(bare)
        expect_end(c, grpc.StatusCode.UNAUTHENTICATED, None, None, "unauthenticated Modify")
        # A message that does not decode ends Modify with the stream's text,
        # not as the client's end of its side.
        try:
            list(s.ch.stream_stream("/gribi.gRIBI/Modify")(iter([b"\x0a\x05ab"]), timeout=60))
            raise Failure("Modify ended as the client's end after bytes that do not decode")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.INTERNAL and e.details() ==
                  "grpc: failed to unmarshal the received message: failed to unmarshal gribi.ModifyRequest",
                  "undecodable Modify %s %s" % (e.code(), e.details()))

        a = s.client(elect=(0, 1))
        # Flush answered with a code the service does not know: a failure.
        s.ctl("fail", "1", "77")
        try:
            s.flush("default", eid=u128(0, 1))
            raise Failure("flush with code 77 passed")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.INTERNAL and "Flush failed" in e.details(), "code 77 %s" % e.details())
        # Flush asked to try again once: a pause and a second request.
        s.ctl("fail", "1", "2")
        check(s.flush("default", eid=u128(0, 1)).result == pb.FlushResponse.OK, "retry")
        # Get whose page the library fails: the error ends the call; the
        # next calls still answer.
        s.ctl("fail", "1", "5")
        try:
            s.get(pb.NEXTHOP, "default")
            raise Failure("failed page passed")
        except grpc.RpcError as e:
            check("SL callback, batch error" in e.details(), "get error %s" % e.details())
        # An answer without its batch ends Get with an error, not a hang.
        s.ctl("nobatch", "1")
        try:
            s.get(pb.NEXTHOP, "default")
            raise Failure("answer without batch passed")
        except grpc.RpcError as e:
            check("Backend Database return null entry" in e.details(), "no batch %s" % e.details())
        check(s.get()[0] == [], "get after faults")
        # The library refuses the batch: the stream ends.
        b = s.client(elect=(0, 1))
        s.ctl("fail", "1", "5")
        o = op(1, nh(1, "10.0.0.1"), "next_hop")
        o.election_id.CopyFrom(b.eid)
        b.send(pb.ModifyRequest(operation=[o]))
        e = b.end()
        check(e is not None and e.code() == grpc.StatusCode.INTERNAL and
              "Internal Error sync channel batch not accepted" in e.details(), "not accepted %s" % e)
        # FIB failure for one operation: FIB_FAILED with its text.
        c = s.client(elect=(0, 2))
        s.ctl("gribi", "fibfail", "1")
        got = c.modify([op(1, nh(1, "10.0.0.1"), "next_hop"), op(2, nh(2, "10.0.0.2"), "next_hop")])
        check(statuses(got[1]) == [R.RIB_PROGRAMMED, R.FIB_FAILED] and got[1][1].error_details.error_message,
              "fib failed %s" % got[1])
        check(statuses(got[2]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "fib ok %s" % got[2])
        # One library answer of mixed results is one response: only the
        # failed operation carries its text.
        s.ctl("gribi", "mixed", "2")
        ops = [op(i, nh(i, "10.0.1.%d" % i), "next_hop") for i in (11, 12, 13)]
        for o in ops:
            o.election_id.CopyFrom(c.eid)
        c.send(pb.ModifyRequest(operation=ops))
        m = c.next(30)
        check([(r.id, r.status) for r in m.result] == [(11, R.RIB_PROGRAMMED), (12, R.FIB_FAILED), (13, R.RIB_PROGRAMMED)],
              "mixed answer %s" % m)
        check([bool(r.error_details.error_message) for r in m.result] == [False, True, False], "mixed details %s" % m)
        c.collect([11, 13])
        # A primary that reads nothing does not stall the others: the
        # library's answers for it queue up (more than the queue's 1000
        # responses) while other callers program, read and flush.
        def programmed():
            return int(s.ctl("gribi", "show").split("programmed ")[1])
        before = programmed()
        with open(s.d.path("/misc/config/grpc/tessal.pem"), "rb") as f:
            root = f.read()
        # A small fixed receive window: the daemon's writes stop soon.
        raw = grpc.secure_channel("127.0.0.1:%d" % s.d.port, grpc.ssl_channel_credentials(root_certificates=root),
                                  options=[("grpc.ssl_target_name_override", tessald_scenarios.HOST),
                                           ("grpc.http2.bdp_probe", 0)])
        slow_reqs = queue.Queue()

        def slow_iter():
            yield pb.ModifyRequest(params=GOOD_PARAMS)
            yield pb.ModifyRequest(election_id=u128(0, 9))
            while True:
                m = slow_reqs.get()
                if m is None:
                    return
                yield m
        slow_call = pb_grpc.gRIBIStub(with_creds(raw, USER, PASSWORD)).Modify(slow_iter(), timeout=600)
        check(wait_for(lambda: s.get(pb.NEXTHOP, "default") is not None and
                       c.modify([op(4, nh(4, "10.0.0.4"), "next_hop")])[4][-1].status == R.FAILED, 30),
              "slow client never became primary")
        n = 1200
        for k in range(n):
            ops = [op(10000 + 4 * k + j, nh(5000 + 4 * k + j, "10.6.%d.%d" % (k // 200, k % 200 + 1)), "next_hop")
                   for j in range(4)]
            for o in ops:
                o.election_id.CopyFrom(u128(0, 9))
            slow_reqs.put(pb.ModifyRequest(operation=ops))
        check(wait_for(lambda: programmed() >= before + 4 * n, 180),
              "slow client's operations not all programmed: %s" % s.ctl("gribi", "show"))
        check(len(s.get(pb.NEXTHOP, "default")[0]) >= 4 * n, "get while one client is slow")
        got = c.modify([op(3, nh(3, "10.0.0.3"), "next_hop")])
        check(statuses(got[3]) == [R.FAILED], "other client while one is slow %s" % got[3])
        check(s.flush("default", override=True).result == pb.FlushResponse.OK, "flush while one is slow")
        slow_call.cancel()
        raw.close()
        # Readiness: a library that is down refuses new work; back up, it
        # works again.
        s.ctl("ready", "down")
        check(wait_for(lambda: not s.ready(), 30), "still ready")
        try:
            s.flush("default", override=True)
            raise Failure("flush while down passed")
        except grpc.RpcError as e:
            check("service not available; try again" in e.details(), "down %s" % e.details())
        s.ctl("ready", "up")
        check(wait_for(s.ready, 30), "never ready again")
        check(s.flush("default", override=True).result == pb.FlushResponse.OK, "flush after up")
        a.close()
        c.close()
    finally:
        s.close()


def scenario_gribi_nosl():
    """With the service layer off, gRIBI still starts its library and works."""
    s = Session(sl=False)
    try:
        a = s.client(elect=(0, 1))
        got = a.modify([op(1, nh(1, "10.0.0.1"), "next_hop")])
        check(statuses(got[1]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "without sl %s" % got[1])
        check(len(s.get()[0]) == 1, "get without sl")
        a.close()
    finally:
        s.close()


def scenario_gribi_takeover():
    """A new primary part-way through another client's work: a run still
    being assembled is refused as not primary any more and never pushed;
    operations the library holds for the old primary are cancelled; each
    stream stays open and the primary's next operations go through."""
    s = Session()
    try:
        a = s.client(elect=(0, 1))
        b = s.client()

        def held():
            return s.ctl("gribi", "held").strip() == "1"

        def ids():
            return sorted(e.next_hop.index for e in s.get(pb.NEXTHOP, "default")[0])

        # B takes over while A's run is assembled.
        s.ctl("gribi", "hold", "set")
        o = op(1, nh(1, "10.0.0.1"), "next_hop")
        o.election_id.CopyFrom(a.eid)
        a.send(pb.ModifyRequest(operation=[o]))
        check(wait_for(held, 30), "A's run never reached assembly")
        check(b.elect(0, 2) == u128(0, 2), "B not primary")
        s.ctl("gribi", "release")
        got = a.collect([1])
        check(statuses(got[1]) == [R.FAILED], "A after losing primary %s" % got[1])
        msg = got[1][0].error_details.error_message
        check("Client" in msg and "not primary anymore, current primary :" in msg, "not primary text %s" % msg)
        check(s.trace_count(": high:0 low:1 After creating batch, client is no more primary") == 1 and
              s.trace_count(": high:0 low:2 fail oper 0-1") == 1, "the trace names both election ids")
        check(ids() == [], "A's refused run reached the library: %s" % ids())
        # A takes over again while the library holds B's pushed batch.
        s.ctl("gribi", "hold", "push")
        o = op(2, nh(2, "10.0.0.2"), "next_hop")
        o.election_id.CopyFrom(b.eid)
        b.send(pb.ModifyRequest(operation=[o]))
        check(wait_for(held, 30), "B's batch never reached the library")
        check(a.elect(0, 3) == u128(0, 3), "A not primary again")
        s.ctl("gribi", "release")
        got = b.collect([2])
        check(statuses(got[2]) == [R.FAILED] and "cancelled" in got[2][0].error_details.error_message,
              "B's held operation %s" % got[2])
        check(ids() == [], "cancelled operation programmed: %s" % ids())
        # Both streams still work: B is refused as not primary, A programs.
        got = b.modify([op(4, nh(4, "10.0.0.4"), "next_hop")])
        check(statuses(got[4]) == [R.FAILED], "B after takeover %s" % got[4])
        got = a.modify([op(3, nh(3, "10.0.0.3"), "next_hop")])
        check(statuses(got[3]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "A's next operation %s" % got[3])
        check(ids() == [3], "programmed %s" % ids())
        a.close()
        b.close()
    finally:
        s.close()


def scenario_gribi_pipeline():
    """The library accepts a batch as it takes it up, before programming
    it: while it holds a stream's batch at programming, the stream's next
    message is read and its refused operation answered at once; after the
    release both batches are programmed and acknowledged."""
    s = Session()
    try:
        a = s.client(elect=(0, 1))
        s.ctl("gribi", "hold", "push")
        first = op(1, nh(1, "10.0.0.1"), "next_hop")
        first.election_id.CopyFrom(a.eid)
        a.send(pb.ModifyRequest(operation=[first]))
        check(wait_for(lambda: s.ctl("gribi", "held").strip() == "1", 30), "the batch never reached the library")
        nxt = [op(2, nh(2, "10.0.0.2"), "next_hop", pb.AFTOperation.INVALID), op(3, nh(3, "10.0.0.3"), "next_hop")]
        for o in nxt:
            o.election_id.CopyFrom(a.eid)
        a.send(pb.ModifyRequest(operation=nxt))
        got = a.collect([2], limit=20)
        check(statuses(got[2]) == [R.FAILED] and got[2][0].error_details.error_message ==
              "Operation is missing/invalid: INVALID", "next message's refusal %s" % got[2])
        check(s.ctl("gribi", "held").strip() == "1", "released before the next message was answered")
        s.ctl("gribi", "release")
        got = a.collect([1, 3])
        for i in (1, 3):
            check(statuses(got[i]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "op %d: %s" % (i, got[i]))
        check(sorted(e.next_hop.index for e in s.get(pb.NEXTHOP, "default")[0]) == [1, 3], "programmed")
        a.close()
    finally:
        s.close()


def scenario_gribi_flush_retries():
    """A library that asks again on every flush: eleven requests, ten
    pauses, then the retry limit's error; the next flush works. The
    daemon's pause between retries is cut from ten seconds to 50 ms."""
    os.environ["TESSALD_GRIBI_FLUSH_RETRY_MS"] = "50"
    s = Session()
    try:
        a = s.client(elect=(0, 1))
        a.modify([op(1, nh(1, "10.0.0.1"), "next_hop")])
        s.ctl("fail", "11", "2")
        try:
            s.flush("default", eid=u128(0, 1))
            raise Failure("flush past the retry limit passed")
        except grpc.RpcError as e:
            d = detail(e, pb.FlushResponseError)
            check(e.code() == grpc.StatusCode.INTERNAL and e.details() == "Flush() retries exceeded" and
                  d is not None and d.status == pb.FlushResponseError.UNKNOWN, "retries %s %s" % (e.code(), e.details()))
        # All eleven answers were taken: nothing is left to fail the next one.
        check(s.flush("default", eid=u128(0, 1)).result == pb.FlushResponse.OK, "flush after the limit")
        check(s.get(pb.NEXTHOP, "default")[0] == [], "flushed")
        a.close()
    finally:
        s.close()


def lib_trace(s):
    """The library's trace buffer as text."""
    r = subprocess.run([os.path.join(os.environ["TESSA_BIN"], "vorrik_dump"), "-b", "sl_api"], env=s.d.env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    return r.stdout.decode(errors="replace")


def scenario_gribi_initfail():
    """A library that refuses to start: the refusal is traced, gRIBI stays
    not ready and refuses its calls, and the service's own start tries the
    library again."""
    # Refused once at install: the start of the service starts it.
    os.environ["SLAPI_INIT_FAIL"] = "1"
    s = Session(sl=False, wait=False)
    try:
        check(wait_for(s.ready, 60), "gRIBI never ready after one refused start")
        out = lib_trace(s)
        check("GRIBIRPC: GRIBIInstall: sl_api_init failed" in out, "refused start not traced: %s" % out[-2000:])
        a = s.client(elect=(0, 1))
        got = a.modify([op(1, nh(1, "10.0.0.1"), "next_hop")])
        check(statuses(got[1]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "after a second start %s" % got[1])
        a.close()
    finally:
        s.close()
    # Refused every time: not ready, calls refused, both attempts traced.
    os.environ["SLAPI_INIT_FAIL"] = "1000"
    s = Session(sl=False, wait=False)
    try:
        try:
            list(s.stub.Get(pb.GetRequest(name="DEFAULT", aft=pb.NEXTHOP), timeout=30))
            check(False, "Get answered by a library that never started")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.INTERNAL and e.details() == "service not available; try again",
                  "Get without a library: %s %s" % (e.code(), e.details()))
        out = lib_trace(s)
        for who in ("GRIBIInstall", "GRIBIInit"):
            check("GRIBIRPC: %s: sl_api_init failed" % who in out, "%s refusal not traced" % who)
    finally:
        s.close()
        del os.environ["SLAPI_INIT_FAIL"]


def aft_records(rib):
    """The gRIBI records of coprin6's AFT table, sorted."""
    st, out = rib.probe("6", "aft")
    check(st == 0, "AFT table unreadable: %s" % out)
    dflt = str(0x60000000)  # the default VRF's id
    return sorted(" ".join("dflt" if i == 1 and w == dflt else w for i, w in enumerate(l.split()))
                  for l in out.splitlines() if l)


def aft_groups(rib):
    """The group routes of coprin6's AFT table, sorted: "nhg dflt <id>", then
    per member path " | <next hop> via dflt <member id> 1 load <weight>"."""
    st, out = rib.probe("6", "groups")
    check(st == 0, "AFT group routes unreadable: %s" % out)
    dflt = str(0x60000000)
    return sorted(" ".join("dflt" if w == dflt else w for w in l.split()) for l in out.splitlines() if l)


def rib_entries(rib, fam):
    """The routes of a RIB's default table as a redistribution client reads
    them: prefix -> (AFT id, sorted paths), the default VRF's id as dflt."""
    st, out = rib.probe(fam, "entries")
    check(st == 0, "routes unreadable: %s" % out)
    dflt = str(0x60000000)
    got = {}
    for line in out.splitlines():
        parts = [" ".join("dflt" if w == dflt else w for w in p.split()) for p in line.split(" | ")]
        prefix, aft = parts[0].split(" ", 1)
        got[prefix] = (aft, sorted(parts[1:]))
    return got


def scenario_gribi_rib():
    """RIB mode: entries are routes of coprin4 and coprin6 forwarding over
    their group's next hops; deletes and flushes take them out."""
    import sl_scenarios
    os.environ["SLAPI_BACKEND"] = "rib"
    s = Session(wait=False)
    rib = sl_scenarios.Rib(s.d)
    try:
        check(wait_for(s.ready, 120), "gRIBI never ready in RIB mode")
        a = s.client(elect=(0, 1))
        got = a.modify([op(1, nh(1, "192.0.2.1", intf=("Gi0/0/0/1", None)), "next_hop"),
                        op(2, nh(2, "192.0.2.2", intf=("Gi0/0/0/2", None)), "next_hop"),
                        op(3, nh(3, "2001:db8::1", intf=("Gi0/0/0/3", None)), "next_hop"),
                        op(4, nhg(1, [(1, 3), (2, 1)]), "next_hop_group"),
                        op(5, nhg(2, [(3, 1)]), "next_hop_group"),
                        op(6, v4("10.77.0.0/24", 1), "ipv4"),
                        op(7, v6("2001:db8:77::/48", 2), "ipv6")])
        check(all(statuses(r) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED] for r in got.values()), "setup %s" % got)
        st, out = rib.probe("4", "route", "10.77.0.1")
        check(st == 0 and (out.startswith("nh 192.0.2.1 ") or out.startswith("nh 192.0.2.2 ")),
              "entry in coprin4: %s" % out)
        st, out = rib.probe("6", "route", "2001:db8:77::1")
        check(st == 0 and out.startswith("nh 2001:db8::1 "), "entry in coprin6: %s" % out)
        # Next hops and groups are opaque records of the AFT table.
        check(aft_records(rib) == ["nh dflt 1 192.0.2.1 Gi0/0/0/1", "nh dflt 2 192.0.2.2 Gi0/0/0/2",
                                   "nh dflt 3 2001:db8::1 Gi0/0/0/3", "nhg dflt 1 backup 0 1:3 2:1",
                                   "nhg dflt 2 backup 0 3:1"], "AFT records %s" % aft_records(rib))
        # Groups are also routes of the table, a path per member through it.
        check(aft_groups(rib) == ["nhg dflt 1 | :: via dflt 1 1 load 3 | :: via dflt 2 1 load 1",
                                  "nhg dflt 2 | :: via dflt 3 1 load 1"], "AFT group routes %s" % aft_groups(rib))
        # A redistribution client reads each entry with its group's AFT id and
        # the operation that programmed it, each path with the next hop it
        # goes through and the member's weight.
        check(rib_entries(rib, "4") == {"10.77.0.0/24": ("aft dflt 1 txn 6", [
            "192.0.2.1 via dflt 1 1 load 3", "192.0.2.2 via dflt 2 1 load 1"])}, "IPv4 entries %s" % rib_entries(rib, "4"))
        check(rib_entries(rib, "6") == {"2001:db8:77::/48": ("aft dflt 2 txn 7", ["2001:db8::1 via dflt 3 1 load 1"])},
              "IPv6 entries %s" % rib_entries(rib, "6"))
        # An instance the RIB does not know cannot hold a record: refused,
        # nothing stored.
        got = a.modify([op(14, nh(9, "192.0.2.9"), "next_hop", ni="nosuch")])
        check(statuses(got[14]) == [R.FAILED], "unknown instance %s" % got[14])
        check(all(e.next_hop.index != 9 for e in s.get(pb.NEXTHOP)[0]), "refused next hop stored")
        # REPLACE onto another group, then DELETE.
        got = a.modify([op(8, nhg(3, [(2, 1)]), "next_hop_group"),
                        op(9, v4("10.77.0.0/24", 3), "ipv4", pb.AFTOperation.REPLACE)])
        check(all(statuses(r)[-1] == R.FIB_PROGRAMMED for r in got.values()), "replace %s" % got)
        st, out = rib.probe("4", "route", "10.77.0.1")
        check(st == 0 and out.startswith("nh 192.0.2.2 "), "replaced entry in coprin4: %s" % out)
        check(rib_entries(rib, "4") == {"10.77.0.0/24": ("aft dflt 3 txn 9", ["192.0.2.2 via dflt 2 1 load 1"])},
              "replaced entry's ids %s" % rib_entries(rib, "4"))
        # A next hop that changes moves the entries forwarding over it.
        got = a.modify([op(11, nh(2, "192.0.2.9", intf=("Gi0/0/0/2", None)), "next_hop", pb.AFTOperation.REPLACE)])
        check(statuses(got[11])[-1] == R.FIB_PROGRAMMED, "next hop replace %s" % got[11])
        st, out = rib.probe("4", "route", "10.77.0.1")
        check(st == 0 and out.startswith("nh 192.0.2.9 "), "entry after its next hop changed: %s" % out)
        check(rib_entries(rib, "4") == {"10.77.0.0/24": ("aft dflt 3 txn 9", ["192.0.2.9 via dflt 2 1 load 1"])},
              "entry's ids after its next hop changed %s" % rib_entries(rib, "4"))
        recs = aft_records(rib)
        check("nh dflt 2 192.0.2.9 Gi0/0/0/2" in recs and "nhg dflt 3 backup 0 2:1" in recs, "replaced records %s" % recs)
        # A deleted group's record goes; a referenced next hop stays.
        got = a.modify([op(12, nhg(1, []), "next_hop_group", pb.AFTOperation.DELETE),
                        op(13, nh(3), "next_hop", pb.AFTOperation.DELETE)])
        check(statuses(got[12])[-1] == R.FIB_PROGRAMMED and statuses(got[13]) == [R.FAILED], "deletes %s" % got)
        recs = aft_records(rib)
        check("nhg dflt 1 backup 0 1:3 2:1" not in recs and "nh dflt 3 2001:db8::1 Gi0/0/0/3" in recs, "after deletes %s" % recs)
        check(aft_groups(rib) == ["nhg dflt 2 | :: via dflt 3 1 load 1", "nhg dflt 3 | :: via dflt 2 1 load 1"],
              "group routes after deletes %s" % aft_groups(rib))
        # A changed group's route takes its new members alone; a deleted
        # group's goes.
        got = a.modify([op(15, nhg(4, [(1, 1), (2, 2)]), "next_hop_group")])
        check(statuses(got[15])[-1] == R.FIB_PROGRAMMED, "group 4 %s" % got[15])
        got = a.modify([op(16, nhg(4, [(2, 5)]), "next_hop_group", pb.AFTOperation.REPLACE)])
        check(statuses(got[16])[-1] == R.FIB_PROGRAMMED, "group 4 replaced %s" % got[16])
        check("nhg dflt 4 | :: via dflt 2 1 load 5" in aft_groups(rib), "replaced group route %s" % aft_groups(rib))
        got = a.modify([op(17, nhg(4, []), "next_hop_group", pb.AFTOperation.DELETE)])
        check(statuses(got[17])[-1] == R.FIB_PROGRAMMED, "group 4 deleted %s" % got[17])
        check(all(not g.startswith("nhg dflt 4 ") for g in aft_groups(rib)), "deleted group route %s" % aft_groups(rib))
        got = a.modify([op(10, v4("10.77.0.0/24"), "ipv4", pb.AFTOperation.DELETE)])
        check(statuses(got[10])[-1] == R.FIB_PROGRAMMED, "delete %s" % got[10])
        check(rib.probe("4", "route", "10.77.0.1") == (1, "none"), "deleted entry left in coprin4")
        # Get answers from what the RIB holds, the index's extras added.
        def got_all():
            return sorted(str(e).replace("\n", " ") for e in s.get()[0])
        before_get = got_all()
        nhs = {e.next_hop.index: (e.next_hop.next_hop.ip_address.value,
                                  e.next_hop.next_hop.interface_ref.interface.value)
               for e in s.get(pb.NEXTHOP, "DEFAULT")[0]}
        check(nhs == {1: ("192.0.2.1", "Gi0/0/0/1"), 2: ("192.0.2.9", "Gi0/0/0/2"), 3: ("2001:db8::1", "Gi0/0/0/3")},
              "next hops read from the RIB %s" % nhs)
        kinds = sorted(e.WhichOneof("entry") + ":" + (e.ipv6.prefix if e.HasField("ipv6") else "")
                       for e in s.get()[0])
        check(kinds == ["ipv6:2001:db8:77::/48"] + ["next_hop:"] * 3 + ["next_hop_group:"] * 2, "kinds %s" % kinds)
        g6 = [e.ipv6 for e in s.get(pb.IPV6, "DEFAULT")[0]]
        check(len(g6) == 1 and g6[0].ipv6_entry.next_hop_group.value == 2, "IPv6 entry's group %s" % g6)
        groups = {e.next_hop_group.id: sorted((m.index, m.next_hop.weight.value)
                                              for m in e.next_hop_group.next_hop_group.next_hop)
                  for e in s.get(pb.NEXTHOP_GROUP, "DEFAULT")[0]}
        check(groups == {2: [(3, 1)], 3: [(2, 1)]}, "groups read from the RIB %s" % groups)
        # A new coprin6 holds nothing until the index is replayed: Get says
        # so rather than the index; after the replay it reads the same again.
        before = aft_records(rib)
        before_groups = aft_groups(rib)
        s.ctl("gribi", "hold", "replay")
        rib.kill("coprin6")
        rib.start("coprin6")
        check(wait_for(lambda: s.ctl("gribi", "held").strip() == "1" and s.ready(), 60), "replay never held")
        try:
            empty = [e.WhichOneof("entry") for e in s.get()[0]]
        except grpc.RpcError as e:
            raise Failure("Get before the replay: %s\n%s" % (e.details(), lib_trace(s)[-3000:]))
        check(empty == [], "Get before the replay reports %s" % empty)
        check("nh 3 nhg 2 ipv4 0 ipv6 1" in s.ctl("gribi", "show"), "index %s" % s.ctl("gribi", "show"))
        s.ctl("gribi", "release")

        def again():
            st, _ = rib.probe("6", "aft")
            return (st == 0 and aft_records(rib) == before and aft_groups(rib) == before_groups and
                    rib.probe("6", "route", "2001:db8:77::1")[0] == 0)
        check(wait_for(again, 60), "after a coprin6 restart: %s" % (rib.probe("6", "aft"),))
        check(got_all() == before_get, "Get after the replay %s" % got_all())
        # A group of more members than a route of the RIB holds is FAILED
        # whole: neither its record nor any of its route stays.
        ops = [op(100 + i, nh(100 + i, "192.0.3.%d" % (i + 1)), "next_hop") for i in range(65)]
        got = a.modify(ops + [op(200, nhg(5, [(100 + i, 1) for i in range(65)]), "next_hop_group")])
        check(all(statuses(got[100 + i])[-1] == R.FIB_PROGRAMMED for i in range(65)), "65 next hops %s" % got)
        check(statuses(got[200]) == [R.FAILED] and "invalid number of paths" in got[200][0].error_details.error_message,
              "group of 65 members %s" % got[200])
        check(all(not r.startswith("nhg dflt 5 ") for r in aft_records(rib)),
              "refused group's record %s" % aft_records(rib))
        check(all(not g.startswith("nhg dflt 5 ") for g in aft_groups(rib)),
              "refused group's route %s" % aft_groups(rib))
        check(all(e.next_hop_group.id != 5 for e in s.get(pb.NEXTHOP_GROUP)[0]), "refused group stored")
        # A replace the RIB refuses leaves the group as it was, its route too.
        got = a.modify([op(201, nhg(3, [(100 + i, 1) for i in range(65)]), "next_hop_group",
                           pb.AFTOperation.REPLACE)])
        check(statuses(got[201]) == [R.FAILED], "replace by 65 members %s" % got[201])
        check("nhg dflt 3 backup 0 2:1" in aft_records(rib), "refused replace's record %s" % aft_records(rib))
        check("nhg dflt 3 | :: via dflt 2 1 load 1" in aft_groups(rib), "refused replace's route %s" % aft_groups(rib))
        # Flush takes the IPv6 entry out of coprin6.
        check(s.flush("default", eid=u128(0, 1)).result == pb.FlushResponse.OK, "flush")
        check(rib.probe("6", "route", "2001:db8:77::1") == (1, "none"), "flushed entry left in coprin6")
        check(aft_records(rib) == [], "flushed records left in the AFT table: %s" % aft_records(rib))
        check(aft_groups(rib) == [], "flushed group routes left in the AFT table: %s" % aft_groups(rib))
        a.close()
    finally:
        rib.close()
        s.close()


def varint(v):
    out = b""
    while True:
        b = v & 0x7F
        v >>= 7
        out += bytes([b | (0x80 if v else 0)])
        if not v:
            return out


def unheld_cases():
    """Next hops, groups and entries with a part that nothing programs."""
    E = enums
    n1 = nh(1, "10.0.0.1")
    n1.next_hop.pop_top_label.value = True
    n2 = nh(1, "10.0.0.1")
    n2.next_hop.tunnel_src_ip_address.value = "10.9.9.9"
    n3 = nh(1, "10.0.0.1")
    n3.next_hop.vni_label.value = 5000
    g = nhg(10, [(1, 10)])
    g.next_hop_group.color.value = 7
    e4 = v4("10.1.1.0/24", 10)
    e4.ipv4_entry.decapsulate_header = E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_GRE
    e6 = v6("2001:db8:5::/48", 10)
    e6.ipv6_entry.decapsulate_header = E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV6
    # A field of a later schema revision (an encap_header list, say)
    # arrives as an unknown field: refused, never acknowledged without it.
    n4 = nh(1, "10.0.0.1")
    n4.next_hop.MergeFromString(varint(2000 << 3 | 2) + b"\x02\x08\x01")
    return [(n1, "next_hop", "PopTopLabel not supported"), (n2, "next_hop", "TunnelSrcIpAddress not supported"),
            (n3, "next_hop", "VniLabel not supported"), (n4, "next_hop", "NextHop fields 2000 not supported"),
            (g, "next_hop_group", "Color not supported"),
            (e4, "ipv4", "DecapsulateHeader not supported"), (e6, "ipv6", "DecapsulateHeader not supported")]


def scenario_gribi_unheld():
    """An operation with a part nothing programs is FAILED with its reason,
    never acknowledged; the rest of the message goes on. An operation
    without an election id ends the stream with its reason."""
    s = Session()
    try:
        a = s.client(elect=(0, 1))
        cases = unheld_cases()
        # A pop_top_label of false asks for nothing.
        plain = nh(2, "10.0.0.2")
        plain.next_hop.pop_top_label.value = False
        ops = [op(i + 1, k, kind) for i, (k, kind, _) in enumerate(cases)] + [op(50, plain, "next_hop")]
        got = a.modify(ops)
        for i, (_, _, text) in enumerate(cases):
            check(statuses(got[i + 1]) == [R.FAILED] and got[i + 1][0].error_details.error_message == text,
                  "case %r: %s" % (text, got[i + 1]))
        check(statuses(got[50]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "plain next hop %s" % got[50])
        check([e.next_hop.index for e in s.get(pb.NEXTHOP)[0]] == [2], "stored %s" % s.get(pb.NEXTHOP)[0])
        # DELETE needs the key only.
        gone = nh(2)
        gone.next_hop.vni_label.value = 1
        got = a.modify([op(51, gone, "next_hop", pb.AFTOperation.DELETE)])
        check(statuses(got[51]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "delete %s" % got[51])
        # No election id in the operation: the stream ends with the reason.
        a.send(pb.ModifyRequest(operation=[op(60, nh(3, "10.0.0.3"), "next_hop")]))
        expect_end(a, grpc.StatusCode.FAILED_PRECONDITION, "no specified election ID when it was required",
                   MD.UNKNOWN, "operation without election id")
        check(s.get(pb.NEXTHOP)[0] == [], "next hop of the refused message stored")
    finally:
        s.close()


def scenario_gribi_rib_unheld():
    """RIB mode: the RIB holds a next hop's address, interface and instance
    only; one with an encapsulation, decapsulation or hardware address is
    FAILED with the library's reason and nothing of it is stored."""
    import sl_scenarios
    E = enums
    os.environ["SLAPI_BACKEND"] = "rib"
    s = Session(wait=False)
    rib = sl_scenarios.Rib(s.d)
    try:
        check(wait_for(s.ready, 120), "gRIBI never ready in RIB mode")
        a = s.client(elect=(0, 1))
        why = "the RIB holds no encapsulation, decapsulation or hardware address of a next hop"
        got = a.modify([
            op(1, nh(1, "192.0.2.1", encap=E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV4,
                     tunnel=("10.0.0.1", "10.0.0.2")), "next_hop"),
            op(2, nh(2, "192.0.2.2", encap=E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_MPLS,
                     tunnel=("10.0.0.1", "10.0.0.2")), "next_hop"),
            op(3, nh(3, "192.0.2.3", decap=E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_GRE), "next_hop"),
            op(4, nh(4, "192.0.2.4", mac="00:1a:2b:3c:4d:5e"), "next_hop"),
            op(5, nh(5, "192.0.2.5", intf=("Gi0/0/0/5", None)), "next_hop")])
        for i in range(1, 5):
            check(statuses(got[i]) == [R.FAILED] and got[i][0].error_details.error_message == why,
                  "op %d: %s" % (i, got[i]))
        check(statuses(got[5]) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED], "plain next hop %s" % got[5])
        check(aft_records(rib) == ["nh dflt 5 192.0.2.5 Gi0/0/0/5"], "AFT records %s" % aft_records(rib))
        check([e.next_hop.index for e in s.get(pb.NEXTHOP)[0]] == [5], "stored %s" % s.get(pb.NEXTHOP)[0])
        a.close()
    finally:
        rib.close()
        s.close()


def scenario_gribi_rib_batches():
    """RIB mode, requests sent back to back: results come in the order of
    the operations; a later request changing an entry of an earlier one, and
    an entry the RIB refuses, leave the RIB and Get as one request at a
    time would."""
    import sl_scenarios
    os.environ["SLAPI_BACKEND"] = "rib"
    s = Session(wait=False)
    rib = sl_scenarios.Rib(s.d)
    try:
        check(wait_for(s.ready, 120), "gRIBI never ready in RIB mode")
        a = s.client(elect=(0, 1))
        got = a.modify([op(1, nh(1, "192.0.2.1", intf=("Gi0/0/0/1", None)), "next_hop"),
                        op(2, nhg(1, [(1, 1)]), "next_hop_group")])
        check(all(statuses(r) == [R.RIB_PROGRAMMED, R.FIB_PROGRAMMED] for r in got.values()), "setup %s" % got)

        def entry(i, n, oper=pb.AFTOperation.ADD, ni="default", group_ni=None):
            o = op(i, v4("10.88.%d.%d/32" % (n // 256, n % 256), 1, group_ni=group_ni), "ipv4", oper, ni)
            o.election_id.CopyFrom(a.eid)
            return o

        # 801 and 802 add and then replace one entry the RIB refuses both
        # times: it goes back to not being there.
        first = [entry(100 + n, n) for n in range(700)] + [entry(800, 900, ni="nosuch", group_ni="DEFAULT"),
                                                           entry(801, 901, ni="nosuch", group_ni="DEFAULT"),
                                                           entry(802, 901, pb.AFTOperation.REPLACE, ni="nosuch",
                                                                 group_ni="DEFAULT")]
        second = [entry(900, 5, pb.AFTOperation.REPLACE), entry(901, 6, pb.AFTOperation.DELETE),
                  entry(902, 900, pb.AFTOperation.DELETE, ni="nosuch", group_ni="DEFAULT"),
                  entry(903, 901, pb.AFTOperation.DELETE, ni="nosuch", group_ni="DEFAULT")] + \
            [entry(1000 + n, 1000 + n) for n in range(700)]
        third = [entry(2000 + n, 2000 + n) for n in range(700)]
        ids = [o.id for o in first + second + third]
        for req in (first, second, third):
            a.send(pb.ModifyRequest(operation=req))
        order, final = [], {}
        deadline = time.time() + 180
        while len(final) < len(ids):
            check(time.time() < deadline, "results missing: %d of %d" % (len(final), len(ids)))
            for r in a.next(60).result:
                if r.id not in final and r.id not in order:
                    order.append(r.id)
                if r.status in (R.FIB_PROGRAMMED, R.FIB_FAILED, R.FAILED):
                    final[r.id] = r
        check(order == ids, "results out of order: %s" % [i for i, j in zip(order, ids) if i != j][:10])
        # The refused entries were never stored: their deletes find nothing,
        # which a delete answers as done.
        check(final[800].status == R.FAILED and all(final[i].status == R.FAILED for i in (801, 802)),
              "refused entries %s" % [final[i] for i in (800, 801, 802)])
        bad = {i: r.status for i, r in final.items()
               if i not in (800, 801, 802) and r.status != R.FIB_PROGRAMMED}
        check(not bad, "not programmed: %s" % list(bad.items())[:10])
        check(rib.probe("4", "route", "10.88.0.6") == (1, "none"), "deleted entry left in coprin4")
        st, out = rib.probe("4", "route", "10.88.0.5")
        check(st == 0 and out.startswith("nh 192.0.2.1 "), "replaced entry in coprin4: %s" % out)
        got4 = {e.ipv4.prefix for e in s.get(pb.IPV4, "DEFAULT")[0]}
        check(len(got4) == 2099 and "10.88.0.6/32" not in got4 and "10.88.7.208/32" in got4,
              "entries read back: %d" % len(got4))
        check("ipv4 2099 " in s.ctl("gribi", "show"), "index %s" % s.ctl("gribi", "show"))
        a.close()
    finally:
        rib.close()
        s.close()


if __name__ == "__main__":
    sys.exit(run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else ""))
