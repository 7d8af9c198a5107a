#!/usr/bin/python3
"""Service-layer BFD scenarios: the real tessald with the service layer on
and its library stand-in in memory, under a private runtime root, driven by
clients generated from proto/slpb and by slapi_ctl (which moves sessions
between states from another process). Usage: scenario name."""

import queue
import sys

import grpc

import sl_bfd_common_pb2 as bc
import sl_bfd_ipv4_pb2 as b4
import sl_bfd_ipv4_pb2_grpc as b4_grpc
import sl_bfd_ipv6_pb2 as b6
import sl_bfd_ipv6_pb2_grpc as b6_grpc
import sl_common_types_pb2 as common
from sl_scenarios import Events, Session
from tessald_scenarios import Failure, check, run_scenario, wait_for

E = common.SLErrorStatus
S = bc.SLBfdCommonState
ADD, UPDATE, DELETE = common.SL_OBJOP_ADD, common.SL_OBJOP_UPDATE, common.SL_OBJOP_DELETE
SINGLE, MULTI = bc.SL_BFD_SINGLE_HOP, bc.SL_BFD_MULTI_HOP
SL_INTERNAL_ERR = 1048580  # the internal-error offset 1048576 + 4


def v6(last):
    return bytes([0x20, 0x01, 0x0d, 0xb8] + [0] * 11 + [last])


class Fam:
    """What differs between the two families."""

    def __init__(self, s, six):
        self.six = six
        self.pb = b6 if six else b4
        stub = (b6_grpc.SLBfdv6OperStub if six else b4_grpc.SLBfdv4OperStub)(s.ch)
        n = "v6" if six else "v4"
        self.reg = getattr(stub, "SLBfd%sRegOp" % n)
        self.get = getattr(stub, "SLBfd%sGet" % n)
        self.stats = getattr(stub, "SLBfd%sGetStats" % n)
        self.notif = getattr(stub, "SLBfd%sGetNotifStream" % n)
        self.op = getattr(stub, "SLBfd%sSessionOp" % n)
        self.sget = getattr(stub, "SLBfd%sSessionGet" % n)
        self.Key = self.pb.SLBfdv6Key if six else self.pb.SLBfdv4Key
        self.Cfg = self.pb.SLBfdv6SessionCfg if six else self.pb.SLBfdv4SessionCfg
        self.Msg = self.pb.SLBfdv6Msg if six else self.pb.SLBfdv4Msg
        self.GetMsg = self.pb.SLBfdv6GetMsg if six else self.pb.SLBfdv4GetMsg
        self.ctl_fam = "6" if six else "4"

    def addr(self, i):
        return v6(i) if self.six else 0x0A000000 + i

    def text(self, i):
        return "2001:db8::%x" % i if self.six else "10.0.0.%d" % i

    def key(self, i, btype=SINGLE, intf="Gi0/0/0/1", vrf="", src=None):
        k = self.Key(Type=btype, VrfName=vrf, NbrAddr=self.addr(i), SourceAddr=self.addr(src or 200))
        if intf:
            k.Interface.Name = intf
        return k

    def session(self, key, tx=100000, mult=3):
        c = self.Cfg(Key=key)
        c.Config.DesiredTxIntUsec = tx
        c.Config.DetectMultiplier = mult
        return c

    def sessions(self, oper, cfgs):
        return self.op(self.Msg(Oper=oper, Sessions=cfgs), timeout=30)


def codes(rsp):
    return [r.ErrStatus.Status for r in rsp.Results]


def bfd_session():
    s = Session()
    s.connect()
    return s


def check_sessions(s, f):
    check(f.reg(bc.SLBfdRegMsg(Oper=common.SL_REGOP_REGISTER), timeout=30).ErrStatus.Status == 0, "register")
    check(f.reg(bc.SLBfdRegMsg(Oper=common.SL_REGOP_RESERVED), timeout=30).ErrStatus.Status == E.SL_ENOTSUP,
          "reserved Oper")
    g = f.get(bc.SLBfdGetMsg(), timeout=30)
    check(g.ErrStatus.Status == 0 and g.MaxBfdSessionCfgPerSLBfdMsg == 1024 and g.MinBfdTxIntervalSingleHop == 15000
          and g.MinBfdTxIntervalMultiHop == 50000 and g.MinBfdDetectMultiplierSingleHop == 3
          and g.MinBfdDetectMultiplierMultiHop == 3, "limits %s" % g)
    # The first refused value is the status; those before it stay filled.
    s.ctl("fault", "sl_api_get_min_tx_interval:2", "4665")
    g = f.get(bc.SLBfdGetMsg(), timeout=30)
    check((g.ErrStatus.Status, g.MaxBfdSessionCfgPerSLBfdMsg, g.MinBfdTxIntervalSingleHop, g.MinBfdTxIntervalMultiHop,
           g.MinBfdDetectMultiplierSingleHop, g.MinBfdDetectMultiplierMultiHop) == (4665, 1024, 15000, 0, 0, 0),
          "multi-hop transmit interval refused %s" % g)
    s.ctl("fault", "sl_api_get_min_tx_interval:2", "0")
    good = [f.session(f.key(1)), f.session(f.key(2, MULTI, intf="", vrf="blue"), tx=300000, mult=5)]
    r = f.sessions(ADD, good)
    check(r.StatusSummary.Status == 0 and not r.Results, "add %s" % r)
    bad_key = f.key(3)
    bad_key.NbrAddr = bytes(17) if f.six else 0
    handle_key = f.key(8, intf="")
    handle_key.Interface.Handle = 3
    cases = [
        ("reserved type", f.session(f.key(4, bc.SL_BFD_RESERVED)), E.SL_BFD_INVALID_SESSION_TYPE),
        ("no key", f.Cfg(), E.SL_BFD_INVALID_NBR),
        ("transmit interval below the minimum", f.session(f.key(5), tx=1000), E.SL_BFD_BAD_PARAMETER),
        ("again", f.session(f.key(1)), E.SL_BFD_SESSION_EXISTS),
        ("single hop without interface", f.session(f.key(6, intf="")), E.SL_BFD_INTF_NAME_MISSING),
        ("bad neighbour", f.session(bad_key), E.SL_BFD_INVALID_PREFIX_SIZE if f.six else E.SL_BFD_INVALID_NBR),
        ("good", f.session(f.key(7)), 0),
        ("interface by handle: none is set", f.session(handle_key), E.SL_BFD_INTF_NAME_MISSING),
    ]
    r = f.sessions(ADD, [c[1] for c in cases])
    check(r.StatusSummary.Status == E.SL_SOME_ERR, "refusals %s" % r.StatusSummary)
    for (what, _, want), got in zip(cases, codes(r)):
        check(got == want, "%s: %s, wanted %s" % (what, got, want))
    if f.six:
        check(trace_count(s, "SLRPC: SL_OBJOP_ADD failed to goByteSliceToCArray Addr, bfdIdx=5") == 1,
              "long address traced")
    check(not r.Results[1].HasField("Key") and r.Results[0].Key == cases[0][1].Key, "result keys")
    check(f.sessions(common.SL_OBJOP_RESERVED, good).StatusSummary.Status == E.SL_EINVAL, "reserved Oper")
    # Read back with configuration and state, one at a time.
    got, key, nxt = [], None, False
    while True:
        m = f.GetMsg(EntriesCount=1, GetNext=nxt)
        if key is not None:
            m.Key.CopyFrom(key)
        g = f.sget(m, timeout=30)
        check(g.ErrStatus.Status == 0, "session read %s" % g)
        got.extend(g.Entries)
        if g.Eof or not g.Entries:
            break
        key, nxt = g.Entries[-1].Key, True
    keys = [e.Key for e in got]
    want = [good[1].Key, good[0].Key, cases[6][1].Key]  # ordered by VRF first: "" before "blue"
    want.sort(key=lambda k: (k.VrfName, k.NbrAddr))
    check(keys == want, "keys read %s, wanted %s" % (keys, want))
    by_nbr = {e.Key.NbrAddr: e for e in got}
    e2 = by_nbr[f.addr(2)]
    check(e2.Config.DesiredTxIntUsec == 300000 and e2.Config.DetectMultiplier == 5 and
          e2.State.Status == S.SL_BFD_SESSION_DOWN and e2.State.SeqNum > 0 and not e2.Key.HasField("Interface"),
          "multi-hop session %s" % e2)
    if f.six:
        check(all(len(e.Key.NbrAddr) == 16 and len(e.Key.SourceAddr) == 16 for e in got), "16-byte addresses")
    if f.six:
        long_key = f.key(1)
        long_key.NbrAddr = bytes(17)
        r = f.sget(f.GetMsg(Key=long_key), timeout=30)
        check(r.ErrStatus.Status == SL_INTERNAL_ERR and not r.Entries, "read with a long key %s" % r)
        check(trace_count(s, "SLRPC: slBfdSessionGet: err ToCArray cNbr") == 1, "long neighbour traced")
        long_key = f.key(1)
        long_key.SourceAddr = bytes(17)
        r = f.sget(f.GetMsg(Key=long_key), timeout=30)
        check(r.ErrStatus.Status == SL_INTERNAL_ERR and not r.Entries, "read with a long source %s" % r)
        check(trace_count(s, "SLRPC: slBfdSessionGet: err ToCArray SAddr") == 1, "long source traced")
    r = f.sget(f.GetMsg(Key=f.key(1, bc.SL_BFD_RESERVED)), timeout=30)
    check(r.ErrStatus.Status == E.SL_EINVAL, "read with a reserved type %s" % r)
    u = f.sessions(UPDATE, [f.session(f.key(1), tx=200000, mult=4)])
    check(u.StatusSummary.Status == 0, "update %s" % u)
    g = f.sget(f.GetMsg(Key=f.key(1), EntriesCount=1), timeout=30)
    check(g.Entries[0].Config.DesiredTxIntUsec == 200000 and g.Entries[0].Config.DetectMultiplier == 4,
          "updated %s" % g)
    st = f.stats(bc.SLBfdGetMsg(), timeout=30)
    check(st.ErrStatus.Status == 0 and st.BfdCount == 3 and st.SeqNum > 0, "counters %s" % st)
    # A state the schema does not name reads as unknown; a diagnostic it
    # does not name stops the read, the entries before it kept.
    s.ctl("bfd", f.ctl_fam, "state", f.text(1), "7", "0")
    g = f.sget(f.GetMsg(Key=f.key(1), EntriesCount=1), timeout=30)
    check(g.ErrStatus.Status == 0 and g.Entries[0].State.Status == S.SL_BFD_SESSION_STATE_UNKNOWN,
          "library state 7 %s" % g)
    s.ctl("bfd", f.ctl_fam, "state", f.text(7), "down", "9")
    g = f.sget(f.GetMsg(), timeout=30)
    check(g.ErrStatus.Status == E.SL_BFD_API_INTERNAL_ERROR and [e.Key for e in g.Entries] == [f.key(1)],
          "diagnostic 9 %s" % g)
    # An entry whose operation result is not 0 stops the read with that
    # result before it is parsed; the entries before it stay.
    s.ctl("bfd", f.ctl_fam, "opres", f.text(7), str(E.SL_BFD_SESSION_NOT_FOUND))
    g = f.sget(f.GetMsg(), timeout=30)
    check(g.ErrStatus.Status == E.SL_BFD_SESSION_NOT_FOUND and [e.Key for e in g.Entries] == [f.key(1)],
          "operation result %s" % g)
    s.ctl("bfd", f.ctl_fam, "opres", f.text(7), "0")
    d = f.sessions(DELETE, [f.Cfg(Key=f.key(7)), f.Cfg(Key=f.key(99))])
    check(codes(d) == [0, E.SL_BFD_SESSION_NOT_FOUND], "delete %s" % d)
    check(f.stats(bc.SLBfdGetMsg(), timeout=30).BfdCount == 2, "count after delete")


def scenario_sl_bfd_sessions():
    s = bfd_session()
    try:
        for six in (False, True):
            f = Fam(s, six)
            check(f.sessions(ADD, [f.session(f.key(1))]).StatusSummary.Status ==
                  (E.SL_RPC_BFD_V6_NOT_REGISTERED if six else E.SL_RPC_BFD_V4_NOT_REGISTERED), "before registration")
            check_sessions(s, f)
        # Unregistering one family leaves the other's sessions.
        f4, f6 = Fam(s, False), Fam(s, True)
        check(f4.reg(bc.SLBfdRegMsg(Oper=common.SL_REGOP_UNREGISTER), timeout=30).ErrStatus.Status == 0, "unregister")
        check(f4.stats(bc.SLBfdGetMsg(), timeout=30).BfdCount == 0, "v4 sessions gone")
        check(f6.stats(bc.SLBfdGetMsg(), timeout=30).BfdCount == 2, "v6 sessions kept")
        s.ctl("fail", "1", str(E.SL_BFD_INTERNAL_DB_ERROR))
        s.ctl("nobatch", "1")
        r = f6.sessions(ADD, [f6.session(f6.key(50))])
        check(r.StatusSummary.Status == E.SL_BFD_INTERNAL_DB_ERROR, "error answer without batch %s" % r)
    finally:
        s.close()


def next_real(ev, f):
    """The next notification that is not one of the probes of subscribed()."""
    while True:
        n = ev.next()
        if not (n.EventType == bc.SL_BFD_EVENT_TYPE_SESSION_STATE and n.Session.Key.NbrAddr == f.addr(1) and
                n.Session.State.Status == S.SL_BFD_SESSION_UP):
            return n


def state_event(ev, f, nbr, status, diag):
    n = next_real(ev, f)
    check(n.EventType == bc.SL_BFD_EVENT_TYPE_SESSION_STATE and n.Session.Key.NbrAddr == f.addr(nbr) and
          n.Session.State.Status == status and n.Session.State.Diag == diag, "state event %s" % n)
    return n


def subscribed(s, f, ev, nbr):
    """Waits until the stream holds the subscription: a state change made
    from another process then arrives on it."""
    for _ in range(100):
        s.ctl("bfd", f.ctl_fam, "state", f.text(nbr), "up", "0")
        try:
            n = ev.next(limit=0.3)
        except Failure:
            continue
        check(n.Session.Key.NbrAddr == f.addr(nbr), "first event %s" % n)
        return
    raise AssertionError("stream never subscribed")


def next_real_or_end(ev, f):
    while True:
        try:
            n = ev.q.get(timeout=30)
        except queue.Empty:
            raise Failure("no event within 30s")
        if n is None or isinstance(n, grpc.RpcError):
            return n
        if not (n.EventType == bc.SL_BFD_EVENT_TYPE_SESSION_STATE and n.Session.Key.NbrAddr == f.addr(1)):
            return n


def trace_count(s, text):
    return s.trace_count(text)


def scenario_sl_bfd_notif():
    s = bfd_session()
    try:
        f4, f6 = Fam(s, False), Fam(s, True)
        for f in (f4, f6):
            check(f.reg(bc.SLBfdRegMsg(Oper=common.SL_REGOP_REGISTER), timeout=30).ErrStatus.Status == 0, "reg")
            check(f.sessions(ADD, [f.session(f.key(1)), f.session(f.key(2))]).StatusSummary.Status == 0, "add")
        a4 = Events(f4.notif(bc.SLBfdGetNotifMsg(), timeout=300))
        a6 = Events(f6.notif(bc.SLBfdGetNotifMsg(), timeout=300))
        subscribed(s, f4, a4, 1)
        subscribed(s, f6, a6, 1)
        s.ctl("bfd", "4", "state", f4.text(2), "down", "1")
        state_event(a4, f4, 2, S.SL_BFD_SESSION_DOWN, S.SL_BFD_DIAG_DETECT_EXPIRED)
        s.ctl("bfd", "6", "state", f6.text(2), "down", "5")
        state_event(a6, f6, 2, S.SL_BFD_SESSION_DOWN, S.SL_BFD_DIAG_ADMIN_DOWN)
        # A second IPv4 stream takes over: the first gets 12 and ends, the
        # IPv6 stream goes on.
        b4s = Events(f4.notif(bc.SLBfdGetNotifMsg(), timeout=300))
        e = next_real(a4, f4)
        check(e.EventType == bc.SL_BFD_EVENT_TYPE_ERROR and e.ErrStatus.Status == E.SL_NOTIF_TERM, "take-over %s" % e)
        check(next_real_or_end(a4, f4) is None, "first IPv4 stream ends")
        subscribed(s, f4, b4s, 1)
        s.ctl("bfd", "6", "state", f6.text(2), "up", "0")
        state_event(a6, f6, 2, S.SL_BFD_SESSION_UP, S.SL_BFD_DIAG_NONE)
        # A deleted session reports itself unconfigured.
        check(f4.sessions(DELETE, [f4.Cfg(Key=f4.key(2))]).StatusSummary.Status == 0, "delete")
        state_event(b4s, f4, 2, S.SL_BFD_NEIGHBOR_UNCONFIG, S.SL_BFD_DIAG_NONE)
        # A stream ended while the library refuses its unsubscribe never
        # holds the family: the next stream subscribes at once.
        cleanups = trace_count(s, "slBfdNotifStreamCleanup: Cleanup Get Notif routine")
        s.ctl("ready", "down")
        b4s.cancel()
        check(wait_for(lambda: trace_count(s, "slBfdNotifStreamCleanup: Cleanup Get Notif routine") > cleanups, 30),
              "cancelled stream never cleaned up")
        check(trace_count(s, "sLBfdSendRegToSl: process failed") > 0, "the unsubscribe was not refused")
        s.ctl("ready", "up")
        c4 = Events(f4.notif(bc.SLBfdGetNotifMsg(), timeout=300))
        subscribed(s, f4, c4, 1)
        b6s = Events(f6.notif(bc.SLBfdGetNotifMsg(), timeout=300))
        check(next_real(a6, f6).ErrStatus.Status == E.SL_NOTIF_TERM, "IPv6 take-over")
        subscribed(s, f6, b6s, 1)
        # An event batch whose second of three entries is of a kind the
        # daemon does not know: one session notification, then 28681, and
        # the stream ends.
        s.ctl("bfd", "6", "events", f6.text(2), "1", "3", "1")
        state_event(b6s, f6, 2, S.SL_BFD_SESSION_UP, S.SL_BFD_DIAG_NONE)
        e = next_real(b6s, f6)
        check(e.EventType == bc.SL_BFD_EVENT_TYPE_ERROR and e.ErrStatus.Status == E.SL_BFD_API_INTERNAL_ERROR,
              "unknown kind %s" % e)
        check(next_real_or_end(b6s, f6) is None, "stream ends after an unknown kind")
        c4.cancel()
        check(f4.get(bc.SLBfdGetMsg(), timeout=30).ErrStatus.Status == 0, "daemon still serves")
    finally:
        s.close()


if __name__ == "__main__":
    sys.exit(run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else ""))
