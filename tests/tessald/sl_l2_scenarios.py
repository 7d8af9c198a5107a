#!/usr/bin/python3
"""Service-layer L2 scenarios: the real tessald with the service layer on and
its library stand-in in memory, under a private runtime root, driven by
clients generated from proto/slpb and by slapi_ctl (which adds and deletes
bridge domains from another process). Usage: scenario name."""

import re
import sys

import sl_common_types_pb2 as common
import sl_l2_route_pb2 as l2
import sl_l2_route_pb2_grpc as l2_grpc
from sl_scenarios import Events, Requests, Session
from tessald_scenarios import check, run_scenario, wait_for

E = common.SLErrorStatus
ADD, UPDATE, DELETE = common.SL_OBJOP_ADD, common.SL_OBJOP_UPDATE, common.SL_OBJOP_DELETE
MAC, IMET = l2.SL_L2_ROUTE_MAC, l2.SL_L2_ROUTE_IMET
NH = l2.SLL2RouteNh
T = l2.SLL2ImetRoute


def v6(last):
    return bytes([0x20, 0x01, 0x0d, 0xb8] + [0] * 11 + [last])


def overlay(ip, label, l3=(), rmac=b""):
    return NH(NhType=NH.SL_L2_NH_OVERLAY, NhOverlay=l2.SLL2OverlayNh(
        OverlayNhIp=ip, OverlayNhLabel=label, OverlayNhL3Label=list(l3), OverlayNhRouterMac=rmac))


def intf_nh(name):
    return NH(NhType=NH.SL_L2_NH_INTERFACE, NhInterface=common.SLInterface(Name=name))


def mac_route(bd, mac, nhs=(), ip=None, seq=0):
    key = l2.SLL2MacRouteKey(MacAddress=mac)
    if ip is not None:
        key.IpAddress.CopyFrom(ip)
    return l2.SLL2Route(BdName=bd, Type=MAC, MacRoute=l2.SLL2MacRoute(RouteKey=key, SequenceNum=seq,
                                                                      NextHopList=list(nhs)))


def imet_route(bd, tag, ip=None, tunnel=T.PMSI_RSVPP2MP_TUNNEL, tid=b"\x01\x02\x03\x04", tlen=4, encap=1):
    key = l2.SLL2ImetRouteKey(EthTagId=tag)
    if ip is not None:
        key.IpAddress.CopyFrom(ip)
    return l2.SLL2Route(BdName=bd, Type=IMET, ImetRoute=l2.SLL2ImetRoute(
        RouteKey=key, EncapType=encap, Label=100, TunnelType=tunnel, TunnelIdLength=tlen, TunnelIdValue=tid))


class L2(Session):
    def __init__(self):
        super().__init__()
        self.l2 = l2_grpc.SLL2OperStub(self.ch)
        self.connect()

    def reg(self, oper):
        return self.l2.SLL2RegOp(l2.SLL2RegMsg(Oper=oper), timeout=30).RegStatus.Status

    def bds(self, oper, names):
        return self.l2.SLL2BdRegOp(l2.SLL2BdRegMsg(Oper=oper, BdRegName=names), timeout=30)

    def routes(self, oper, routes, corr=1):
        return self.l2.SLL2RouteOp(l2.SLL2RouteMsg(Oper=oper, Correlator=corr, Routes=routes), timeout=30)

    def notif(self):
        reqs = Requests()
        return reqs, Events(self.l2.SLL2GetNotifStream(iter(reqs), timeout=300))


A4 = common.SLIpAddress(V4Address=0x0A000001)
GOOD_MAC = mac_route("bd1", b"\x00\x11\x22\x33\x44\x55", ip=A4, seq=3, nhs=[
    overlay(common.SLIpAddress(V4Address=0x0B000001), 5000, l3=[6001, 6002, 6003], rmac=b"\x02\x00\x00\x00\x00\x01"),
    overlay(common.SLIpAddress(V6Address=v6(2)), 5001, l3=[6004]),
    intf_nh("Gi0/0/0/3")])
GOOD_IMET = imet_route("bd1", 7)  # no address: still an IMET route


def scenario_sl_l2_routes():
    s = L2()
    try:
        g = s.l2.SLL2GlobalsGet(l2.SLL2GlobalsGetMsg(), timeout=30)
        check(g.ErrStatus.Status == 0 and g.MaxBdRegPerBdRegmsg == 256 and g.MaxRoutePerRoutemsg == 1024,
              "limits %s" % g)
        for call, want in (("sl_api_max_l2_bd_reg_msg_per_batch", (4664, 0, 0)),
                           ("sl_api_max_l2_routes_per_batch", (4664, 256, 0))):
            s.ctl("fault", call, "4664")
            g = s.l2.SLL2GlobalsGet(l2.SLL2GlobalsGetMsg(), timeout=30)
            check((g.ErrStatus.Status, g.MaxBdRegPerBdRegmsg, g.MaxRoutePerRoutemsg) == want,
                  "%s refused: %s" % (call, g))
            s.ctl("fault", call, "0")
        s.ctl("ready", "down")
        g = s.l2.SLL2GlobalsGet(l2.SLL2GlobalsGetMsg(), timeout=30)
        check(g.ErrStatus.Status == E.SL_NOT_AVAILABLE and g.MaxBdRegPerBdRegmsg == 0 and g.MaxRoutePerRoutemsg == 0,
              "limits while not ready %s" % g)
        r = s.routes(ADD, [GOOD_MAC], corr=9)
        check(r.StatusSummary.Status == E.SL_NOT_AVAILABLE and r.Correlator == 0, "route while not ready %s" % r)
        s.ctl("ready", "up")
        check(wait_for(lambda: s.l2.SLL2GlobalsGet(l2.SLL2GlobalsGetMsg(), timeout=30).ErrStatus.Status == 0),
              "ready again")
        check(s.routes(ADD, [GOOD_MAC]).StatusSummary.Status == E.SL_RPC_L2_ROUTE_CLIENT_NOT_REGISTERED,
              "routes before registration")
        check(s.reg(common.SL_REGOP_RESERVED) == E.SL_EINVAL, "reserved Oper")
        check(s.reg(common.SL_REGOP_REGISTER) == 0, "register")
        r = s.bds(common.SL_REGOP_REGISTER, ["bd1", "", "bd2"])
        check(r.StatusSummary.Status == E.SL_SOME_ERR and [(x.BdName, x.ErrStatus.Status) for x in r.Results] ==
              [("", E.SL_L2_ROUTE_BD_NAME_MISSING)], "bridge domains with a placeholder %s" % r)
        check(s.bds(common.SL_REGOP_RESERVED, ["bd3"]).StatusSummary.Status == E.SL_EINVAL, "reserved BD Oper")
        check(s.bds(common.SL_REGOP_REGISTER, []).StatusSummary.Status == 0, "no names")
        r = s.routes(ADD, [GOOD_MAC, GOOD_IMET], corr=5)
        check(r.Correlator == 5 and r.StatusSummary.Status == 0 and not r.Results, "add %s" % r)
        bad = [
            ("MAC of 5 bytes", mac_route("bd1", b"\x00\x11\x22\x33\x44"), E.SL_L2_ROUTE_INVALID_ARGS),
            ("unknown type", l2.SLL2Route(BdName="bd1", Type=l2.SL_L2_ROUTE_RESERVED), E.SL_L2_ROUTE_INVALID_ARGS),
            ("bridge domain not registered", mac_route("bd9", b"\x00\x11\x22\x33\x44\x66"),
             E.SL_L2_ROUTE_BD_NOT_REGISTERED),
            ("no bridge domain", mac_route("", b"\x00\x11\x22\x33\x44\x77"), E.SL_L2_ROUTE_BD_NAME_MISSING),
            ("tunnel id of 17 bytes", imet_route("bd1", 8, tid=bytes(17), tlen=4), E.SL_L2_ROUTE_INVALID_ARGS),
            ("tunnel id length 17", imet_route("bd1", 9, tid=bytes(16), tlen=17), E.SL_L2_ROUTE_INVALID_ARGS),
            ("IMET address of 17 bytes", imet_route("bd1", 10, ip=common.SLIpAddress(V6Address=bytes(17))),
             E.SL_L2_ROUTE_INVALID_ARGS),
            ("bad next hop before a good one", mac_route("bd1", b"\x00\x11\x22\x33\x44\x88", nhs=[
                overlay(common.SLIpAddress(V6Address=bytes(17)), 1), overlay(A4, 2)]), E.SL_L2_ROUTE_INVALID_ARGS),
            ("reserved next-hop type", mac_route("bd1", b"\x00\x11\x22\x33\x44\x99", nhs=[NH()]),
             E.SL_L2_ROUTE_INVALID_ARGS),
            ("good", mac_route("bd2", b"\x00\x11\x22\x33\x44\xaa"), 0),
        ]
        r = s.routes(ADD, [b[1] for b in bad])
        check(r.StatusSummary.Status == E.SL_SOME_ERR, "refusals %s" % r.StatusSummary)
        got = {(x.RouteKey.BdName, x.RouteKey.Type, x.RouteKey.MacKey.MacAddress, x.RouteKey.ImetKey.EthTagId):
               x.ErrStatus.Status for x in r.Results}
        for what, rt, code in bad:
            if rt.Type == MAC:
                k = (rt.BdName, MAC, rt.MacRoute.RouteKey.MacAddress, 0)
            elif rt.Type == IMET:
                k = (rt.BdName, IMET, b"", rt.ImetRoute.RouteKey.EthTagId)
            else:
                k = (rt.BdName, rt.Type, b"", 0)
            check(got.get(k, 0) == code, "%s: %s, wanted %s" % (what, got.get(k, 0), code))
        check(len(r.Results) == len(bad) - 1, "one result per failed route %s" % r.Results)
        # A stream answers in order, each with its own correlator.
        reqs = Requests()
        call = s.l2.SLL2RouteOpStream(iter(reqs), timeout=60)
        reqs.put(l2.SLL2RouteMsg(Oper=UPDATE, Correlator=7, Routes=[GOOD_MAC]))
        reqs.put(l2.SLL2RouteMsg(Oper=DELETE, Correlator=8, Routes=[imet_route("bd1", 99)]))
        a, b = next(call), next(call)
        check(a.Correlator == 7 and a.StatusSummary.Status == 0, "stream first %s" % a)
        check(b.Correlator == 8 and b.StatusSummary.Status == E.SL_SOME_ERR, "stream second %s" % b)
        reqs.close()
        check(next(call, None) is None, "stream ends when the client closes")
        check("routes 3" in s.ctl("l2", "show"), "library holds %s" % s.ctl("l2", "show"))
    finally:
        s.close()


def next_of(ev, *types, limit=30):
    """The next notification, which must be of one of types."""
    n = ev.next(limit)
    check(n.EventType in types, "got %s, wanted one of %s" % (n, types))
    return n


def scenario_sl_l2_notif():
    s = L2()
    try:
        check(s.reg(common.SL_REGOP_REGISTER) == 0, "register")
        check(s.bds(common.SL_REGOP_REGISTER, ["bd1", "bd2"]).StatusSummary.Status == 0, "bridge domains")
        s.ctl("l2", "bd", "add", "bd1")
        first_reqs, first = s.notif()
        next_of(first, l2.SL_L2_EVENT_TYPE_START_MARKER)
        reqs, ev = s.notif()
        e = next_of(first, l2.SL_L2_EVENT_TYPE_START_MARKER, l2.SL_L2_EVENT_TYPE_BD_STATE,
                    l2.SL_L2_EVENT_TYPE_BD_STATE_END_MARKER, l2.SL_L2_EVENT_TYPE_ERROR)
        while e.EventType != l2.SL_L2_EVENT_TYPE_ERROR:
            e = first.next()
        check(e.ErrStatus.Status == E.SL_NOTIF_TERM, "the first stream is taken over with 12: %s" % e)
        first_reqs.close()
        # States between markers, in order.
        check(next_of(ev, l2.SL_L2_EVENT_TYPE_START_MARKER), "start marker")
        b = next_of(ev, l2.SL_L2_EVENT_TYPE_BD_STATE)
        check(b.BdStateInfo.BdName == "bd1" and b.BdStateInfo.BdState == l2.SLL2BdStateInfo.SL_L2_BD_STATE_ADDED,
              "bridge domain %s" % b)
        next_of(ev, l2.SL_L2_EVENT_TYPE_BD_STATE_END_MARKER)
        check(s.routes(ADD, [GOOD_MAC, GOOD_IMET]).StatusSummary.Status == 0, "routes")
        # Route subscription for one bridge domain: status reply and its
        # routes with their end marker (status and routes in either order).
        reqs.put(l2.SLL2GetNotifMsg(Oper=common.SL_NOTIFOP_ENABLE, Correlator=11, BdName="bd1"))
        seen = [ev.next() for _ in range(4)]
        kinds = sorted(n.EventType for n in seen)
        check(kinds == sorted([l2.SL_L2_EVENT_TYPE_STATUS, l2.SL_L2_EVENT_TYPE_ROUTE, l2.SL_L2_EVENT_TYPE_ROUTE,
                               l2.SL_L2_EVENT_TYPE_ROUTE_END_MARKER]), "after enable %s" % seen)
        st = [n for n in seen if n.EventType == l2.SL_L2_EVENT_TYPE_STATUS][0].NotifStatus
        check(st.Correlator == 11 and st.BdName == "bd1" and st.NotifStatus.Status == 0, "status %s" % st)
        routes = [n for n in seen if n.EventType == l2.SL_L2_EVENT_TYPE_ROUTE]
        rs = [n for n in seen if n.EventType in (l2.SL_L2_EVENT_TYPE_ROUTE, l2.SL_L2_EVENT_TYPE_ROUTE_END_MARKER)]
        check(rs[-1].EventType == l2.SL_L2_EVENT_TYPE_ROUTE_END_MARKER, "routes before their end marker")
        mac = [n.Route.Routes for n in routes if n.Route.Routes.Type == MAC][0]
        imet = [n.Route.Routes for n in routes if n.Route.Routes.Type == IMET][0]
        check(all(n.Route.Oper == UPDATE for n in routes), "routes come as updates")
        m = mac.MacRoute
        check(m.RouteKey.MacAddress == GOOD_MAC.MacRoute.RouteKey.MacAddress and m.RouteKey.IpAddress == A4 and
              m.SequenceNum == 3, "MAC key %s" % m)
        nh = list(m.NextHopList)
        check(len(nh) == 3, "three next hops %s" % nh)
        check(nh[0].NhType == NH.SL_L2_NH_OVERLAY and list(nh[0].NhOverlay.OverlayNhL3Label) == [6001, 6002, 6003]
              and nh[0].NhOverlay.OverlayNhLabel == 5000 and nh[0].NhOverlay.OverlayNhIp.V4Address == 0x0B000001
              and nh[0].NhOverlay.OverlayNhRouterMac == b"\x02\x00\x00\x00\x00\x01", "first next hop %s" % nh[0])
        check(nh[1].NhOverlay.OverlayNhIp.V6Address == v6(2) and list(nh[1].NhOverlay.OverlayNhL3Label) == [6004],
              "second next hop %s" % nh[1])
        check(nh[2].NhType == NH.SL_L2_NH_INTERFACE and nh[2].NhInterface.Name == "Gi0/0/0/3" and
              not nh[2].HasField("NhOverlay"), "interface next hop %s" % nh[2])
        i = imet.ImetRoute
        check(imet.HasField("ImetRoute") and i.RouteKey.EthTagId == 7 and not i.RouteKey.HasField("IpAddress") and
              i.TunnelType == T.PMSI_RSVPP2MP_TUNNEL and i.TunnelIdLength == 4 and
              i.TunnelIdValue[:4] == b"\x01\x02\x03\x04" and i.Label == 100 and i.EncapType == 1,
              "IMET route %s" % imet)
        # Changes follow: a route of a subscribed domain, bridge domains.
        check(s.routes(DELETE, [GOOD_IMET]).StatusSummary.Status == 0, "delete")
        d = next_of(ev, l2.SL_L2_EVENT_TYPE_ROUTE)
        check(d.Route.Oper == DELETE and d.Route.Routes.ImetRoute.RouteKey.EthTagId == 7, "deleted %s" % d)
        s.ctl("l2", "bd", "add", "bd2")
        b = next_of(ev, l2.SL_L2_EVENT_TYPE_BD_STATE)
        check(b.BdStateInfo.BdName == "bd2" and b.BdStateInfo.BdState == l2.SLL2BdStateInfo.SL_L2_BD_STATE_ADDED,
              "bd2 added %s" % b)
        s.ctl("l2", "bd", "del", "bd2")
        b = next_of(ev, l2.SL_L2_EVENT_TYPE_BD_STATE)
        check(b.BdStateInfo.BdState == l2.SLL2BdStateInfo.SL_L2_BD_STATE_DELETED, "bd2 deleted %s" % b)
        # All bridge domains.
        reqs.put(l2.SLL2GetNotifMsg(Oper=common.SL_NOTIFOP_ENABLE, Correlator=12, BdAll=True))
        seen = [ev.next() for _ in range(3)]
        check(sorted(n.EventType for n in seen) == sorted([l2.SL_L2_EVENT_TYPE_STATUS, l2.SL_L2_EVENT_TYPE_ROUTE,
                                                            l2.SL_L2_EVENT_TYPE_ROUTE_END_MARKER]),
              "after enable all %s" % seen)
        # A MAC route of a family the daemon does not read is skipped and
        # the entries after it still go; an end of content of an unknown
        # kind comes without a type.
        s.ctl("l2", "notify", "mac:bd1:3", "eoc:4", "eoc:3")
        e = ev.next()
        check(e.EventType == l2.SL_L2_EVENT_TYPE_ROUTE_END_MARKER, "after the family 3 route %s" % e)
        e = ev.next()
        check(e.EventType == l2.SL_L2_EVENT_TYPE_RESERVED and e.WhichOneof("Event") is None, "kind 3 %s" % e)
        check(s.trace_count("slL2HandleEvent: error parse mac route l2ribIdx 0, 0x13005") == 1,
              "the family 3 route was not traced")
        # One batch of a bridge domain, a MAC route of a family without an
        # address, and an end of content: three notifications in that order;
        # the route's key still holds its (empty) address, its operation 1
        # comes as an update.
        s.ctl("l2", "notify", "bd:bd1", "mac:bd1:0", "eoc:4")
        got = [ev.next() for _ in range(3)]
        check([n.EventType for n in got] == [l2.SL_L2_EVENT_TYPE_BD_STATE, l2.SL_L2_EVENT_TYPE_ROUTE,
                                             l2.SL_L2_EVENT_TYPE_ROUTE_END_MARKER], "batch order %s" % got)
        k = got[1].Route.Routes.MacRoute.RouteKey
        check(got[1].Route.Oper == UPDATE and k.HasField("IpAddress") and k.IpAddress.WhichOneof("Address") is None,
              "family 0 route %s" % got[1])
        # Neither enable nor disable asks nothing: not a success.
        reqs.put(l2.SLL2GetNotifMsg(Oper=common.SL_NOTIFOP_RESERVED, Correlator=13, BdAll=True))
        st = next_of(ev, l2.SL_L2_EVENT_TYPE_STATUS).NotifStatus
        check(st.Correlator == 13 and st.NotifStatus.Status == E.SL_EINVAL, "Oper 0 %s" % st)
        # A good EORG is silent; a failed one is told.
        reqs.put(l2.SLL2GetNotifMsg(Correlator=14, GetNotifEof=True))
        reqs.put(l2.SLL2GetNotifMsg(Oper=common.SL_NOTIFOP_DISABLE, Correlator=15, BdAll=True))
        st = next_of(ev, l2.SL_L2_EVENT_TYPE_STATUS).NotifStatus
        check(st.Correlator == 15 and st.NotifStatus.Status == 0, "the EORG sent no reply: %s" % st)
        # A global unregistration ends the stream with 12, also when it failed.
        s.ctl("fail", "1", str(E.SL_L2_UNREGISTRATION_ERR))
        check(s.reg(common.SL_REGOP_UNREGISTER) == E.SL_L2_UNREGISTRATION_ERR, "failed unregistration")
        e = next_of(ev, l2.SL_L2_EVENT_TYPE_ERROR)
        check(e.ErrStatus.Status == E.SL_NOTIF_TERM, "a failed unregistration ends the stream %s" % e)
        reqs.close()
        check(wait_for(lambda: "subscriber 0" in s.ctl("l2", "show")), "unsubscribed: %s" % s.ctl("l2", "show"))
        # The stand-in did unregister: on a new stream the marker fails, and
        # says so.
        reqs, ev = s.notif()
        reqs.put(l2.SLL2GetNotifMsg(Correlator=16, GetNotifEof=True))
        n = ev.next()
        while n.EventType != l2.SL_L2_EVENT_TYPE_STATUS:
            n = ev.next()
        check(n.NotifStatus.Correlator == 16 and n.NotifStatus.NotifStatus.Status == E.SL_L2_EOF_ERR,
              "failed EORG %s" % n)
        # A done unregistration ends it with 12 too.
        check(s.reg(common.SL_REGOP_REGISTER) == 0, "register again")
        check(s.reg(common.SL_REGOP_UNREGISTER) == 0, "unregister")
        # The stream's first content may still come after the EORG's status.
        e = ev.next()
        while e.EventType in (l2.SL_L2_EVENT_TYPE_START_MARKER, l2.SL_L2_EVENT_TYPE_BD_STATE,
                              l2.SL_L2_EVENT_TYPE_BD_STATE_END_MARKER):
            e = ev.next()
        check(e.EventType == l2.SL_L2_EVENT_TYPE_ERROR, "the end after unregistration %s" % e)
        check(e.ErrStatus.Status == E.SL_NOTIF_TERM, "unregistration ends the stream %s" % e)
        reqs.close()
        # A notification whose kind cannot be read ends its batch and the
        # stream with the library's code.
        check(s.reg(common.SL_REGOP_REGISTER) == 0, "register for the last stream")
        s.ctl("fault", "sl_api_l2rib_notify_get_obj_type", str(E.SL_L2_ROUTE_INVALID_ARGS))
        reqs, ev = s.notif()
        e = next_of(ev, l2.SL_L2_EVENT_TYPE_ERROR)
        check(e.ErrStatus.Status == E.SL_L2_ROUTE_INVALID_ARGS, "unreadable kind %s" % e)
        check(re.search(r"slL2HandleEvent: error get notif l2ribIdx \d+, 0x13005", s.trace()),
              "unreadable kind not traced")
        s.ctl("fault", "sl_api_l2rib_notify_get_obj_type", "0")
        reqs.close()
        check(s.l2.SLL2GlobalsGet(l2.SLL2GlobalsGetMsg(), timeout=30).ErrStatus.Status == 0, "daemon still serves")
    finally:
        s.close()


if __name__ == "__main__":
    sys.exit(run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else ""))
