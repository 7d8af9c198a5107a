#!/usr/bin/python3
"""Service-layer scenarios: the real tessald with the service layer on and
its library stand-in in memory, under a private runtime root, driven by
clients generated from proto/slpb and by slapi_ctl. Usage: scenario name."""

import os
import queue
import re
import subprocess
import sys
import threading
import time

import grpc

import reflection_pb2
import sl_common_types_pb2 as common
import sl_global_pb2 as glob
import sl_global_pb2_grpc as glob_grpc
import sl_interface_pb2 as intf
import sl_interface_pb2_grpc as intf_grpc
import sl_route_common_pb2 as rc
import sl_route_ipv4_pb2 as v4
import sl_route_ipv4_pb2_grpc as v4_grpc
import sl_route_ipv6_pb2 as v6
import sl_route_ipv6_pb2_grpc as v6_grpc
import cfg_scenarios
from tessald_scenarios import (Daemon, Failure, check, file_desc, reflect, run_scenario, test_bin, tls_channel,
                               wait_for, with_creds)

E = common.SLErrorStatus
USER, PASSWORD = "slapp", "slapp-pw"
SL_SERVICES = {"service_layer.SLGlobal", "service_layer.SLRoutev4Oper", "service_layer.SLRoutev6Oper",
               "service_layer.SLMplsOper", "service_layer.SLBfdv4Oper", "service_layer.SLBfdv6Oper",
               "service_layer.SLInterfaceOper", "service_layer.SLL2Oper"}


class Session:
    """A daemon with the service layer on, its TLS channel and an init stream."""

    def __init__(self, before_start=None, facts=""):
        self.d = Daemon(extra_flags=["-sl=true"], facts=facts)
        cfg_scenarios.write_aaa(self.d, {USER: PASSWORD})
        if before_start:
            before_start(self.d)
        self.d.start_server()
        self.d.wait_listening()
        self.ch = with_creds(tls_channel(self.d), USER, PASSWORD)
        self.glob = glob_grpc.SLGlobalStub(self.ch)
        self.r4 = v4_grpc.SLRoutev4OperStub(self.ch)
        self.r6 = v6_grpc.SLRoutev6OperStub(self.ch)
        self.intf = intf_grpc.SLInterfaceOperStub(self.ch)
        self.init = None

    def ctl(self, *args):
        r = subprocess.run([os.path.join(os.environ["TESSA_BIN"], "slapi_ctl")] + list(args),
                           env=self.d.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        check(r.returncode == 0, "slapi_ctl %s: %s" % (args, r.stdout))
        return r.stdout.decode()

    def trace(self):
        """The library's trace, one record a line."""
        r = subprocess.run([os.path.join(os.environ["TESSA_BIN"], "vorrik_dump"), "-b", "sl_api"], env=self.d.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        return r.stdout.decode(errors="replace")

    def trace_count(self, text):
        """How many lines of the library's trace hold text."""
        return self.trace().count(text)

    def open_init(self, major=0, minor=5, sub=0):
        call = self.glob.SLGlobalInitNotif(glob.SLInitMsg(MajorVer=major, MinorVer=minor, SubVer=sub), timeout=600)
        return Events(call)

    def connect(self):
        # A library still binding its backends refuses the init stream with
        # SL_NOT_AVAILABLE; a client opens it again until it is taken.
        deadline = time.time() + 60
        while True:
            self.init = self.open_init()
            ev = self.init.next()
            if not (ev.EventType == glob.SL_GLOBAL_EVENT_TYPE_ERROR and
                    ev.ErrStatus.Status == E.SL_NOT_AVAILABLE and time.time() < deadline):
                break
            self.init.cancel()
            time.sleep(0.2)
        check(ev.EventType == glob.SL_GLOBAL_EVENT_TYPE_VERSION, "first event %s" % ev)
        check(ev.ErrStatus.Status in (0, E.SL_INIT_STATE_CLEAR, E.SL_INIT_STATE_READY), "init refused %s" % ev)
        check(wait_for(lambda: self.globals().ErrStatus.Status == 0), "service never ready after init")
        return ev

    def globals(self):
        return self.glob.SLGlobalsGet(glob.SLGlobalsGetMsg(), timeout=30)

    def register_vrf(self, stub, name, oper=common.SL_REGOP_REGISTER, distance=10, purge=30):
        fam = stub.SLRoutev4VrfRegOp if isinstance(stub, v4_grpc.SLRoutev4OperStub) else stub.SLRoutev6VrfRegOp
        return fam(rc.SLVrfRegMsg(Oper=oper, VrfRegMsgs=[rc.SLVrfReg(VrfName=name, AdminDistance=distance,
                                                                     VrfPurgeIntervalSeconds=purge)]), timeout=30)

    def close(self):
        if self.init:
            self.init.cancel()
        self.ch.close()
        self.d.stop()


class Events:
    """Reads a server stream on a thread so tests can wait with a deadline."""

    def __init__(self, call):
        self.call = call
        self.q = queue.Queue()
        self.t = threading.Thread(target=self._run, daemon=True)
        self.t.start()

    def _run(self):
        try:
            for m in self.call:
                self.q.put(m)
        except grpc.RpcError as e:
            self.q.put(e)
        self.q.put(None)

    def next(self, limit=30):
        try:
            m = self.q.get(timeout=limit)
        except queue.Empty:
            raise Failure("no event within %ss" % limit)
        if isinstance(m, grpc.RpcError):
            raise Failure("stream failed: %s" % m)
        return m

    def ended(self, limit=30):
        return self.next(limit) is None

    def end_code(self, limit=30):
        """How the stream ended: OK, or the code it failed with."""
        try:
            m = self.q.get(timeout=limit)
        except queue.Empty:
            raise Failure("no end within %ss" % limit)
        check(m is None or isinstance(m, grpc.RpcError), "an event where the end was due: %s" % m)
        return grpc.StatusCode.OK if m is None else m.code()

    def cancel(self):
        self.call.cancel()


class Requests:
    """Request side of a bidirectional stream."""

    def __init__(self):
        self.q = queue.Queue()

    def put(self, m):
        self.q.put(m)

    def close(self):
        self.q.put(None)

    def __iter__(self):
        while True:
            m = self.q.get()
            if m is None:
                return
            yield m


def path4(nh, **kw):
    return rc.SLRoutePath(NexthopAddress=common.SLIpAddress(V4Address=nh), **kw)


def route4(prefix, plen, npaths=1, **kw):
    return v4.SLRoutev4(Prefix=prefix, PrefixLen=plen, RouteCommon=rc.SLRouteCommon(AdminDistance=2),
                        PathList=[path4(0x0B000001 + i, PathId=i + 1) for i in range(npaths)], **kw)


def v6addr(last, first=0x20):
    return bytes([first, 0x01, 0x0d, 0xb8] + [0] * 11 + [last])


def route6(prefix, plen, npaths=1, **kw):
    paths = [rc.SLRoutePath(NexthopAddress=common.SLIpAddress(V6Address=v6addr(i + 1, 0xfe)), PathId=i + 1)
             for i in range(npaths)]
    return v6.SLRoutev6(Prefix=prefix, PrefixLen=plen, RouteCommon=rc.SLRouteCommon(AdminDistance=2),
                        PathList=paths, **kw)


# ---------------------------------------------------------------- scenarios

def scenario_sl_ready():
    s = Session()
    try:
        resp = reflect(s.ch, reflection_pb2.ServerReflectionRequest(list_services="*"))
        names = {x.name for x in resp.list_services_response.service}
        check(SL_SERVICES <= names, "missing: %s" % (SL_SERVICES - names))
        fd = file_desc(reflect(s.ch, reflection_pb2.ServerReflectionRequest(file_by_filename="sl_route_ipv4.proto")))
        check(list(fd.dependency) == ["sl_common_types.proto", "sl_route_common.proto"], "imports %s" % fd.dependency)
        r = reflect(s.ch, reflection_pb2.ServerReflectionRequest(file_by_filename="sl_route_ipv4.proto"))
        got = set()
        from google.protobuf import descriptor_pb2
        for raw in r.file_descriptor_response.file_descriptor_proto:
            f = descriptor_pb2.FileDescriptorProto()
            f.ParseFromString(raw)
            got.add(f.name)
        for imp in ("sl_common_types.proto", "sl_route_common.proto"):
            if imp not in got:
                f2 = file_desc(reflect(s.ch, reflection_pb2.ServerReflectionRequest(file_by_filename=imp)))
                check(f2.name == imp, imp)
        fd = file_desc(reflect(s.ch, reflection_pb2.ServerReflectionRequest(
            file_containing_symbol="service_layer.SLErrorStatus.SLErrno")))
        check(fd.name == "sl_common_types.proto", "symbol lookup")

        # Library down: 7; library up but no accepted init stream: 1.
        s.ctl("ready", "down")
        check(s.globals().ErrStatus.Status == E.SL_NOT_AVAILABLE, "7 before readiness")
        rsp = s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default"), timeout=30)
        check(rsp.StatusSummary.Status == E.SL_NOT_AVAILABLE and not rsp.VrfName, "route op before readiness")
        out = list(s.r4.SLRoutev4OpStream(iter([v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default",
                                                                 Correlator=3)]), timeout=30))
        check(len(out) == 1 and out[0].StatusSummary.Status == E.SL_NOT_AVAILABLE and not out[0].Correlator,
              "route stream before readiness: one reply, then the end %s" % out)
        ev = s.open_init()
        e = ev.next()
        check(e.EventType == glob.SL_GLOBAL_EVENT_TYPE_ERROR and e.ErrStatus.Status == E.SL_NOT_AVAILABLE,
              "init before readiness %s" % e)
        check(ev.ended(), "init stream must end when refused")
        s.ctl("ready", "up")
        check(wait_for(lambda: s.globals().ErrStatus.Status == E.SL_NOT_CONNECTED), "1 before an init stream")

        first = s.connect()
        check(first.ErrStatus.Status == E.SL_INIT_STATE_CLEAR, "first client gets a clear state")
        check((first.InitRspMsg.MajorVer, first.InitRspMsg.MinorVer, first.InitRspMsg.SubVer) == (0, 5, 0),
              "server version %s" % first.InitRspMsg)
        g = s.globals()
        check(g.ErrStatus.Status == 0 and g.MaxMplsLabelsPerPath == 10 and g.MaxRemoteAddressNum == 2 and
              g.MaxVrfNameLength > 0 and g.MinPrimaryPathIdNum <= g.MaxPrimaryPathIdNum, "limits %s" % g)
        lim = s.r4.SLRoutev4GlobalsGet(rc.SLRouteGlobalsGetMsg(), timeout=30)
        check(lim.ErrStatus.Status == 0 and lim.MaxRoutePerRoutemsg > 0 and lim.MaxVrfregPerVrfregmsg > 0,
              "route limits %s" % lim)
        # Traces go to the library's trace buffer with the service prefixes.
        r = subprocess.run([os.path.join(os.environ["TESSA_BIN"], "vorrik_dump"), "-b", "sl_api"], env=s.d.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        out = r.stdout.decode(errors="replace")
        for want in ("SLRPC: Service Not ready: SL Lib callback pending", "SLRPC: slApiServiceCb: SL-Lib Ready",
                     "SLRPC: SlLibInit: sl_api_init finished successfully", "SLRPC: SlInit Initializing Service Layer",
                     "SLRoute: "):
            check(want in out, "trace %r missing" % want)
        # The daemon answers in band, never with a gRPC error.
        s.ctl("ready", "down")
        check(wait_for(lambda: s.globals().ErrStatus.Status == E.SL_NOT_AVAILABLE), "7 again once down")
        s.ctl("ready", "up")
    finally:
        s.close()


def scenario_sl_init():
    s = Session()
    try:
        s.connect()
        second = s.open_init()
        e = s.init.next()
        check(e.EventType == glob.SL_GLOBAL_EVENT_TYPE_ERROR and e.ErrStatus.Status == E.SL_NOTIF_TERM,
              "first stream gets 12: %s" % e)
        check(s.init.ended(), "first stream ends")
        v = second.next()
        check(v.EventType == glob.SL_GLOBAL_EVENT_TYPE_VERSION and v.ErrStatus.Status == E.SL_INIT_STATE_READY,
              "second stream accepted with the kept state: %s" % v)
        check(wait_for(lambda: s.globals().ErrStatus.Status == 0), "served under the second stream")
        # A version the library refuses: one version event, then the end.
        bad = s.open_init(major=9)
        b = bad.next()
        check(b.EventType == glob.SL_GLOBAL_EVENT_TYPE_VERSION and b.ErrStatus.Status == E.SL_INIT_UNSUPPORTED_VER
              and not b.InitRspMsg.MajorVer and b.HasField("InitRspMsg"), "refused version %s" % b)
        check(bad.ended(), "refused stream ends")
        e = second.next()
        check(e.ErrStatus.Status == E.SL_NOTIF_TERM, "the refused stream still superseded the second")
        check(s.globals().ErrStatus.Status == E.SL_NOT_CONNECTED, "no current stream: 1")
    finally:
        s.close()


def route_cases_v4():
    big_mac = rc.SLRoutePath(NexthopAddress=common.SLIpAddress(V4Address=0x0B000001),
                             EncapType=common.SL_ENCAP_VXLAN, VtepRouterMacAddress=b"\x00\x11\x22\x33\x44\x55\x66\x77")
    wide_bitmap = path4(0x0B000001, ProtectedPathBitmap=[1, 2])
    long_labels = path4(0x0B000001, LabelStack=list(range(16, 27)))
    three_remote = path4(0x0B000001, RemoteAddress=[common.SLIpAddress(V4Address=i) for i in (1, 2, 3)])
    return [
        # (what, route, expected code)
        ("1 path", route4(0x0A000000, 8, 1), 0),
        ("8 paths", route4(0x0A010000, 16, 8), 0),
        ("32 paths", route4(0x0A020000, 16, 32), 0),
        ("again", route4(0x0A000000, 8, 1), E.SL_ROUTE_EEXIST),
        ("prefix length 33", route4(0x0A030000, 33, 1), E.SL_ROUTE_INVALID_PREFIX_LEN),
        ("host bits", route4(0x0A030001, 16, 1), E.SL_ROUTE_HOST_BITS_SET),
        ("no paths", route4(0x0A040000, 16, 0), E.SL_ROUTE_ADD_NO_PATHS),
        ("distance 300", v4.SLRoutev4(Prefix=0x0A050000, PrefixLen=16, RouteCommon=rc.SLRouteCommon(AdminDistance=300),
                                      PathList=[path4(1)]), E.SL_ROUTE_INVALID_ADMIN_DISTANCE),
        ("repeated path id", v4.SLRoutev4(Prefix=0x0A060000, PrefixLen=16,
                                          PathList=[path4(1, PathId=3), path4(2, PathId=3)]),
         E.SL_PATH_PRIMARY_ID_REPEATED),
        ("router MAC of 8 bytes", v4.SLRoutev4(Prefix=0x0A070000, PrefixLen=16, PathList=[big_mac]),
         E.SL_PATH_ROUTER_MAC_ADDR_INVALID_SZ),
        ("bitmap beyond one word", v4.SLRoutev4(Prefix=0x0A080000, PrefixLen=16, PathList=[wide_bitmap]),
         E.SL_PATH_INVALID_PROTECTED_BITMAP),
        ("11 labels", v4.SLRoutev4(Prefix=0x0A090000, PrefixLen=16, PathList=[long_labels]),
         E.SL_PATH_INVALID_LABEL_COUNT),
        ("3 remote addresses", v4.SLRoutev4(Prefix=0x0A0A0000, PrefixLen=16, PathList=[three_remote]),
         E.SL_PATH_INVALID_REMOTE_ADDR_COUNT),
        ("v6 next hop of 4 bytes", v4.SLRoutev4(Prefix=0x0A0B0000, PrefixLen=16, PathList=[rc.SLRoutePath(
            NexthopAddress=common.SLIpAddress(V6Address=b"\x01\x02\x03\x04"))]), E.SL_PATH_NH_INVALID_ADDR_SZ),
    ]


def scenario_sl_routes():
    s = Session()
    try:
        s.connect()
        # Refusals of the whole request.
        for what, msg, code in [
                ("no operation", v4.SLRoutev4Msg(VrfName="default", Correlator=5), E.SL_EINVAL),
                ("no VRF", v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, Correlator=5), E.SL_RPC_ROUTE_VRF_NAME_MISSING),
                ("VRF not registered", v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Correlator=5,
                                                       Routes=[route4(0x0A000000, 8)]),
                 E.SL_RPC_ROUTE_VRF_TABLE_NOT_REGISTERED),
                ("too many routes", v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Correlator=5,
                                                    Routes=[route4(0x0A000000, 8)] * 1025),
                 E.SL_RPC_ROUTE_TOO_MANY_ROUTES)]:
            rsp = s.r4.SLRoutev4Op(msg, timeout=60)
            check(rsp.StatusSummary.Status == code and not rsp.Results and rsp.Correlator == 5,
                  "%s: %s" % (what, rsp.StatusSummary))
        for fam in (s.r4, s.r6):
            r = s.register_vrf(fam, "default")
            check(r.StatusSummary.Status == 0, "register VRF %s" % r)
        for oper in (0, 4):
            r = s.r4.SLRoutev4VrfRegOp(rc.SLVrfRegMsg(Oper=oper, VrfRegMsgs=[rc.SLVrfReg(VrfName="x", AdminDistance=5)]),
                                       timeout=30)
            check(r.StatusSummary.Status == E.SL_EINVAL and not r.Results, "VRF operation %d: %s" % (oper, r))
        check("vrfs4 1 " in s.ctl("show"), "a refused VRF operation reached the library: %s" % s.ctl("show"))
        r = s.r4.SLRoutev4VrfRegOp(rc.SLVrfRegMsg(Oper=common.SL_REGOP_REGISTER, VrfRegMsgs=[
            rc.SLVrfReg(VrfName="v%d" % i, AdminDistance=5) for i in range(3)]), timeout=30)
        check(r.StatusSummary.Status == 0 and not r.Results, "three VRFs registered: %s" % r)
        r = s.r4.SLRoutev4VrfRegOp(rc.SLVrfRegMsg(Oper=common.SL_REGOP_UNREGISTER, VrfRegMsgs=[
            rc.SLVrfReg(VrfName="v%d" % i) for i in range(3)]), timeout=30)
        check(r.StatusSummary.Status == 0 and not r.Results, "three VRFs unregistered: %s" % r)
        bad = s.r4.SLRoutev4VrfRegOp(rc.SLVrfRegMsg(Oper=common.SL_REGOP_REGISTER, VrfRegMsgs=[
            rc.SLVrfReg(VrfName="blue", AdminDistance=5), rc.SLVrfReg(VrfName="", AdminDistance=5),
            rc.SLVrfReg(VrfName="green", AdminDistance=0)]), timeout=30)
        check(bad.StatusSummary.Status == E.SL_SOME_ERR and [x.ErrStatus.Status for x in bad.Results] ==
              [0, E.SL_VRF_REG_VRF_NAME_MISSING, E.SL_VRF_REG_INVALID_ADMIN_DISTANCE] and
              [x.VrfName for x in bad.Results] == ["blue", "", "green"], "VRF results %s" % bad)

        # Exactly the library's maximum passes, and its success carries no
        # results; the delete's paths are not looked at.
        most = s.r4.SLRoutev4GlobalsGet(rc.SLRouteGlobalsGetMsg(), timeout=30).MaxRoutePerRoutemsg
        full = [route4(0x0C000000 + (i << 8), 24) for i in range(most)]
        rsp = s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Routes=full), timeout=120)
        check(rsp.StatusSummary.Status == 0 and not rsp.Results, "a batch of the maximum %d: %s" %
              (most, rsp.StatusSummary))
        rsp = s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_DELETE, VrfName="default", Routes=full),
                               timeout=120)
        check(rsp.StatusSummary.Status == 0 and not rsp.Results, "delete of the maximum: %s" % rsp.StatusSummary)
        cases = route_cases_v4()
        rsp = s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Correlator=77,
                                               Routes=[c[1] for c in cases]), timeout=60)
        check(rsp.StatusSummary.Status == E.SL_SOME_ERR and rsp.Correlator == 77 and rsp.VrfName == "default",
              "summary %s" % rsp.StatusSummary)
        check(len(rsp.Results) == len(cases), "one result per route")
        for (what, route, code), res in zip(cases, rsp.Results):
            check(res.Prefix == route.Prefix and res.PrefixLen == route.PrefixLen, "%s: result order" % what)
            check(res.ErrStatus.Status == code, "%s: got %d want %d" % (what, res.ErrStatus.Status, code))
        # The stream answers the same batches alike: those of next hops,
        # metrics and path ids only, then every case, each added afresh.
        gone = s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_DELETE, VrfName="default",
                                                Routes=[c[1] for c in cases]), timeout=60)
        check(gone.StatusSummary.Status in (0, E.SL_SOME_ERR), "delete the cases %s" % gone.StatusSummary)
        plain = cases[:9]
        reqs = Requests()
        call = s.r4.SLRoutev4OpStream(iter(reqs), timeout=60)
        for corr, op, batch in [(1, common.SL_OBJOP_ADD, plain), (2, common.SL_OBJOP_DELETE, plain),
                                (3, common.SL_OBJOP_ADD, cases)]:
            reqs.put(v4.SLRoutev4Msg(Oper=op, VrfName="default", Correlator=corr, Routes=[c[1] for c in batch]))
        reqs.close()
        answers = list(call)
        check([a.Correlator for a in answers] == [1, 2, 3], "stream order %s" % [a.Correlator for a in answers])
        for a, batch in ((answers[0], plain), (answers[2], cases)):
            check(a.StatusSummary.Status == E.SL_SOME_ERR and a.VrfName == "default" and
                  len(a.Results) == len(batch), "stream batch %d summary %s" % (a.Correlator, a.StatusSummary))
            for (what, route, code), res in zip(batch, a.Results):
                check(res.Prefix == route.Prefix and res.PrefixLen == route.PrefixLen and
                      res.ErrStatus.Status == code,
                      "stream %s: got %d want %d" % (what, res.ErrStatus.Status, code))
        ok = s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_UPDATE, VrfName="default",
                                              Routes=[route4(0x0A000000, 8, 2)]), timeout=30)
        check(ok.StatusSummary.Status == 0 and not ok.Results, "a clean batch has no results")

        cases6 = [
            ("1 path", route6(v6addr(0), 64, 1), 0),
            ("32 paths", route6(v6addr(0, 0x30), 64, 32), 0),
            ("prefix of 4 bytes", v6.SLRoutev6(Prefix=b"\x20\x01\x0d\xb8", PrefixLen=32, PathList=[]),
             E.SL_ROUTE_INVALID_PREFIX_SZ),
            ("no prefix", v6.SLRoutev6(PrefixLen=32), E.SL_ROUTE_INVALID_PREFIX),
            ("prefix length 129", route6(v6addr(0, 0x40), 129, 1), E.SL_ROUTE_INVALID_PREFIX_LEN),
            ("host bits", route6(v6addr(1, 0x50), 64, 1), E.SL_ROUTE_HOST_BITS_SET),
        ]
        rsp = s.r6.SLRoutev6Op(v6.SLRoutev6Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Correlator=6,
                                               Routes=[c[1] for c in cases6]), timeout=60)
        check(rsp.StatusSummary.Status == E.SL_SOME_ERR and len(rsp.Results) == len(cases6), "v6 summary")
        for (what, route, code), res in zip(cases6, rsp.Results):
            check(res.Prefix == route.Prefix, "v6 %s: result order" % what)
            check(res.ErrStatus.Status == code, "v6 %s: got %d want %d" % (what, res.ErrStatus.Status, code))

        # Read back: attributes and paths as programmed; MPLS reads as MPLS.
        mp = v4.SLRoutev4(Prefix=0x0C000000, PrefixLen=8, RouteCommon=rc.SLRouteCommon(AdminDistance=7, Tag=9),
                          PathList=[rc.SLRoutePath(NexthopAddress=common.SLIpAddress(V4Address=0x0B000009),
                                                   NexthopInterface=common.SLInterface(Name="Gi0/0/0/1"),
                                                   EncapType=common.SL_ENCAP_MPLS, LabelStack=[100, 200],
                                                   Metric=4, PathId=1),
                                    rc.SLRoutePath(NexthopAddress=common.SLIpAddress(V4Address=0x0B00000A),
                                                   EncapType=common.SL_ENCAP_VXLAN, PathId=2,
                                                   VtepRouterMacAddress=b"\x00\x11\x22\x33\x44\x55")])
        check(s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Routes=[mp]),
                               timeout=30).StatusSummary.Status == 0, "add read-back route")
        got = s.r4.SLRoutev4Get(v4.SLRoutev4GetMsg(VrfName="default", Prefix=0x0C000000, PrefixLen=8,
                                                   EntriesCount=1, Correlator=3), timeout=30)
        check(got.ErrStatus.Status == 0 and got.Correlator == 3 and len(got.Entries) == 1, "get %s" % got.ErrStatus)
        r = got.Entries[0]
        check(r.RouteCommon.AdminDistance == 7 and r.RouteCommon.Tag == 9, "common %s" % r.RouteCommon)
        p0, p1 = r.PathList
        check(p0.EncapType == common.SL_ENCAP_MPLS and list(p0.LabelStack) == [100, 200] and
              p0.NexthopInterface.Name == "Gi0/0/0/1" and p0.Metric == 4 and len(p0.ProtectedPathBitmap) == 1,
              "path 0 %s" % p0)
        check(p1.EncapType == common.SL_ENCAP_VXLAN and p1.VtepRouterMacAddress == b"\x00\x11\x22\x33\x44\x55" and
              not p1.HasField("NexthopInterface"), "path 1 %s" % p1)
        # A path with an interface and no next hop reads back whole.
        ifonly = v4.SLRoutev4(Prefix=0x0C100000, PrefixLen=16, PathList=[rc.SLRoutePath(
            NexthopInterface=common.SLInterface(Name="Gi0/0/0/2"))])
        check(s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Routes=[ifonly]),
                               timeout=30).StatusSummary.Status == 0, "add interface route")
        got = s.r4.SLRoutev4Get(v4.SLRoutev4GetMsg(VrfName="default", Prefix=0x0C100000, PrefixLen=16,
                                                   EntriesCount=1), timeout=30)
        check(got.ErrStatus.Status == 0 and got.Entries[0].PathList[0].NexthopInterface.Name == "Gi0/0/0/2",
              "interface route %s" % got)
        long_key = s.r6.SLRoutev6Get(v6.SLRoutev6GetMsg(VrfName="default", Prefix=bytes(17), PrefixLen=64),
                                     timeout=30)
        check(long_key.ErrStatus.Status == E.SL_ROUTE_INVALID_PREFIX_SZ, "17-byte key %s" % long_key.ErrStatus)

        # Statistics: global and per VRF.
        st = s.r4.SLRoutev4GlobalStatsGet(rc.SLRouteGlobalStatsGetMsg(), timeout=30)
        check(st.ErrStatus.Status == 0 and st.VrfCount == 2 and st.RouteCount == 5, "global stats %s" % st)
        vs = s.r4.SLRoutev4VrfGetStats(rc.SLVrfRegGetMsg(VrfName="", EntriesCount=10), timeout=30)
        check(vs.ErrStatus.Status == 0 and vs.Eof and {(e.VrfName, e.RouteCount) for e in vs.Entries} ==
              {("blue", 0), ("default", 5)}, "VRF stats %s" % vs)
        vg = s.r4.SLRoutev4VrfRegGet(rc.SLVrfRegGetMsg(VrfName="default", EntriesCount=1), timeout=30)
        check(vg.ErrStatus.Status == 0 and len(vg.Entries) == 1 and vg.Entries[0].AdminDistance == 10 and
              vg.Entries[0].VrfPurgeIntervalSeconds == 30, "VRF get %s" % vg)
        # A read whose second VRF carries a result of its own: the entry
        # before it, that result as the status, the batch's end of data.
        s.ctl("fault", "sl_api_vrf_reg_msg_get_op_result:default", "4663")
        vs = s.r4.SLRoutev4VrfGetStats(rc.SLVrfRegGetMsg(VrfName="", EntriesCount=10), timeout=30)
        check(vs.ErrStatus.Status == 4663 and vs.Eof and [(e.VrfName, e.RouteCount) for e in vs.Entries] ==
              [("blue", 0)], "VRF stats with a failing VRF %s" % vs)
        vg = s.r4.SLRoutev4VrfRegGet(rc.SLVrfRegGetMsg(VrfName="", EntriesCount=10), timeout=30)
        check(vg.ErrStatus.Status == 4663 and vg.Eof and [e.VrfName for e in vg.Entries] == ["blue"],
              "VRF get with a failing VRF %s" % vg)
        s.ctl("fault", "sl_api_vrf_reg_msg_get_op_result:default", "0")
        # A VRF the library cannot make: out of memory ends the request with
        # 3; any other code rides in the VRF's slot and the answer lists it,
        # beside the library's own refusal of a VRF without a name.
        s.ctl("fault", "sl_api_vrf_reg_msg_ctor", "3")
        r = s.register_vrf(s.r4, "green")
        check(r.StatusSummary.Status == 3 and not r.Results, "VRF constructor out of memory %s" % r)
        s.ctl("fault", "sl_api_vrf_reg_msg_ctor", "4664")
        r = s.r4.SLRoutev4VrfRegOp(rc.SLVrfRegMsg(Oper=common.SL_REGOP_REGISTER, VrfRegMsgs=[
            rc.SLVrfReg(VrfName="green", AdminDistance=10), rc.SLVrfReg(VrfName="", AdminDistance=10)]), timeout=30)
        check(r.StatusSummary.Status == E.SL_SOME_ERR and [(x.VrfName, x.ErrStatus.Status) for x in r.Results] ==
              [("green", 4664), ("", E.SL_VRF_REG_VRF_NAME_MISSING)], "VRF constructor failure carried %s" % r)
        s.ctl("fault", "sl_api_vrf_reg_msg_ctor", "0")

        # The operation stream: three batches, three answers in order.
        reqs = Requests()
        call = s.r4.SLRoutev4OpStream(iter(reqs), timeout=60)
        for i in range(3):
            reqs.put(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Correlator=100 + i,
                                     Routes=[route4(0x0D000000 + (i << 16), 16)]))
        reqs.close()
        answers = list(call)
        check([a.Correlator for a in answers] == [100, 101, 102] and
              all(a.StatusSummary.Status == 0 for a in answers), "stream answers %s" % answers)
        # Deletes ignore paths and remove the route.
        d = s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_DELETE, VrfName="default",
                                             Routes=[route4(0x0C000000, 8, 3)]), timeout=30)
        check(d.StatusSummary.Status == 0, "delete %s" % d)
        gone = s.r4.SLRoutev4Get(v4.SLRoutev4GetMsg(VrfName="default", Prefix=0x0C000000, PrefixLen=8,
                                                    EntriesCount=1), timeout=30)
        check(all(e.Prefix != 0x0C000000 for e in gone.Entries), "deleted route still read")
    finally:
        s.close()


def scenario_sl_paging():
    s = Session()
    try:
        s.connect()
        s.register_vrf(s.r4, "red")
        routes = [route4(0x14000000 + (i << 8), 24) for i in range(25)]
        check(s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="red", Routes=routes),
                               timeout=60).StatusSummary.Status == 0, "add 25")
        seen, key, nxt = [], 0, False
        for _ in range(10):
            g = s.r4.SLRoutev4Get(v4.SLRoutev4GetMsg(VrfName="red", Prefix=key, PrefixLen=24 if nxt else 0,
                                                     EntriesCount=10, GetNext=nxt), timeout=30)
            check(g.ErrStatus.Status == 0, "page %s" % g.ErrStatus)
            seen += [e.Prefix for e in g.Entries]
            if g.Eof:
                break
            key, nxt = g.Entries[-1].Prefix, True
        check(seen == [r.Prefix for r in routes], "paged prefixes %s" % seen)
        # The get stream answers each request in order.
        reqs = Requests()
        call = s.r4.SLRoutev4GetStream(iter(reqs), timeout=60)
        reqs.put(v4.SLRoutev4GetMsg(Correlator=1, VrfName="red", Prefix=0x14000000, PrefixLen=24, EntriesCount=2))
        reqs.put(v4.SLRoutev4GetMsg(Correlator=2, VrfName="", EntriesCount=2))
        reqs.close()
        out = list(call)
        check([o.Correlator for o in out] == [1, 2] and len(out[0].Entries) == 2 and
              out[1].ErrStatus.Status == E.SL_RPC_ROUTE_VRF_NAME_MISSING, "get stream %s" % out)
    finally:
        s.close()


def scenario_sl_notif():
    s = Session()
    try:
        s.connect()
        s.register_vrf(s.r4, "default")
        check(s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default",
                                               Routes=[route4(0x0A000000, 8), route4(0x0B000000, 8)]),
                               timeout=30).StatusSummary.Status == 0, "add")
        reqs = Requests()
        ev = Events(s.r4.SLRoutev4GetNotifStream(iter(reqs), timeout=120))
        reqs.put(rc.SLRouteGetNotifMsg(Oper=common.SL_NOTIFOP_ENABLE, Correlator=11, VrfName="default"))
        reqs.put(rc.SLRouteGetNotifMsg(Oper=common.SL_NOTIFOP_ENABLE, Correlator=12, VrfName=""))
        got = [ev.next() for _ in range(5)]
        kinds = [g.EventType for g in got]
        want = [rc.SL_EVENT_TYPE_STATUS, rc.SL_EVENT_TYPE_START_MARKER, rc.SL_EVENT_TYPE_ROUTE,
                rc.SL_EVENT_TYPE_END_MARKER, rc.SL_EVENT_TYPE_STATUS]
        check(sorted(kinds) == sorted(want), "events %s" % kinds)
        st = [g for g in got if g.EventType == rc.SL_EVENT_TYPE_STATUS]
        check({(g.NotifStatus.Correlator, g.NotifStatus.NotifStatus.Status) for g in st} ==
              {(11, 0), (12, E.SL_EINVAL)}, "status events %s" % st)
        order = [k for k in kinds if k != rc.SL_EVENT_TYPE_STATUS]
        check(order == want[1:4], "marker order %s" % order)
        route_ev = [g for g in got if g.EventType == rc.SL_EVENT_TYPE_ROUTE][0]
        check(route_ev.Route.VrfName == "default" and len(route_ev.Route.Entries) == 2, "routes %s" % route_ev)
        # Changes follow; VRF events too.
        s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default",
                                         Routes=[route4(0x0C000000, 8)]), timeout=30)
        e = ev.next()
        check(e.EventType == rc.SL_EVENT_TYPE_ROUTE and e.Route.Entries[0].Prefix == 0x0C000000, "new route %s" % e)
        s.register_vrf(s.r4, "blue")
        e = ev.next()
        check(e.EventType == rc.SL_EVENT_TYPE_VRF and e.Vrf.VrfName == "blue" and e.Vrf.Status == common.SL_OBJOP_ADD,
              "VRF event %s" % e)
        s.register_vrf(s.r4, "blue", oper=common.SL_REGOP_UNREGISTER)
        e = ev.next()
        check(e.EventType == rc.SL_EVENT_TYPE_VRF and e.Vrf.Status == common.SL_OBJOP_DELETE, "VRF delete %s" % e)
        s.register_vrf(s.r4, "default")
        e = ev.next()
        check(e.EventType == rc.SL_EVENT_TYPE_VRF and e.Vrf.VrfName == "default" and
              e.Vrf.Status == common.SL_OBJOP_UPDATE, "VRF registered again %s" % e)
        # Operation 0 disables: a route added meanwhile comes only with the
        # table once enabled again.
        reqs.put(rc.SLRouteGetNotifMsg(Oper=0, Correlator=13, VrfName="default"))
        e = ev.next()
        check(e.EventType == rc.SL_EVENT_TYPE_STATUS and e.NotifStatus.Correlator == 13 and
              e.NotifStatus.NotifStatus.Status == 0, "disable by operation 0 %s" % e)
        s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default",
                                         Routes=[route4(0x0D000000, 8)]), timeout=30)
        reqs.put(rc.SLRouteGetNotifMsg(Oper=common.SL_NOTIFOP_ENABLE, Correlator=14, VrfName="default"))
        got = [ev.next() for _ in range(4)]
        routes = [g for g in got if g.EventType == rc.SL_EVENT_TYPE_ROUTE]
        check(sorted(g.EventType for g in got) == sorted(want[:4]) and len(routes) == 1 and
              len(routes[0].Route.Entries) == 4, "enabled again: %s" % got)
        # A second IPv4 stream supersedes the first: 12, then its end.
        reqs2 = Requests()
        ev2 = Events(s.r4.SLRoutev4GetNotifStream(iter(reqs2), timeout=120))
        e = ev.next()
        check(e.EventType == rc.SL_EVENT_TYPE_ERROR and e.ErrStatus.Status == E.SL_NOTIF_TERM, "superseded %s" % e)
        reqs2.put(rc.SLRouteGetNotifMsg(Oper=common.SL_NOTIFOP_ENABLE, Correlator=21, VrfName="default"))
        e = ev2.next()
        check(e.EventType == rc.SL_EVENT_TYPE_STATUS and e.NotifStatus.Correlator == 21, "second stream %s" % e)
        reqs.close()
        reqs2.close()
        ev2.cancel()
    finally:
        s.close()


def scenario_sl_intf():
    s = Session()
    try:
        s.connect()
        s.ctl("intf", "Gi0/0/0/1", "up")
        s.ctl("intf", "Gi0/0/0/2", "down")
        check(s.intf.SLInterfaceGlobalsRegOp(intf.SLInterfaceGlobalsRegMsg(), timeout=30).ErrStatus.Status ==
              E.SL_EINVAL, "no operation")
        check(s.trace_count("SLInterfaceGlobalsRegOp: unsupported op SL_REGOP_RESERVED") == 1,
              "operation 0 traced by its name")
        check(s.intf.SLInterfaceGlobalsRegOp(intf.SLInterfaceGlobalsRegMsg(Oper=common.SL_REGOP_REGISTER),
                                             timeout=30).ErrStatus.Status == 0, "register")
        g = s.intf.SLInterfaceGet(intf.SLInterfaceGetMsg(EntriesCount=10), timeout=30)
        check(g.ErrStatus.Status == 0 and g.Eof and [(e.SLIfInfo.Name, e.IfState) for e in g.Entries] ==
              [("Gi0/0/0/1", intf.SL_IF_STATE_UP), ("Gi0/0/0/2", intf.SL_IF_STATE_DOWN)], "get %s" % g)
        g = s.intf.SLInterfaceGet(intf.SLInterfaceGetMsg(EntriesCount=1), timeout=30)
        check(g.ErrStatus.Status == 0 and not g.Eof and [e.SLIfInfo.Name for e in g.Entries] == ["Gi0/0/0/1"],
              "first page %s" % g)
        # No key, a count of 0 and no get-next reach the library as they are:
        # it answers from the first interface with as many as it gives.
        g = s.intf.SLInterfaceGet(intf.SLInterfaceGetMsg(), timeout=30)
        check(g.ErrStatus.Status == 0 and g.Eof and [e.SLIfInfo.Name for e in g.Entries] ==
              ["Gi0/0/0/1", "Gi0/0/0/2"], "no key, count 0 %s" % g)
        # A state the library gives that is neither down nor up is unknown;
        # a third interface with a result of its own ends the walk there.
        s.ctl("intf", "Gi0/0/0/3", "3")
        g = s.intf.SLInterfaceGet(intf.SLInterfaceGetMsg(EntriesCount=10), timeout=30)
        check(g.ErrStatus.Status == 0 and [(e.SLIfInfo.Name, e.IfState) for e in g.Entries][2:] ==
              [("Gi0/0/0/3", intf.SL_IF_STATE_UNKNOWN)], "state 3 %s" % g)
        s.ctl("fault", "sl_api_intf_reg_get_op_result:Gi0/0/0/3", "4665")
        g = s.intf.SLInterfaceGet(intf.SLInterfaceGetMsg(EntriesCount=10), timeout=30)
        check(g.ErrStatus.Status == 4665 and [e.SLIfInfo.Name for e in g.Entries] == ["Gi0/0/0/1", "Gi0/0/0/2"],
              "a failing third interface %s" % g)
        s.ctl("fault", "sl_api_intf_reg_get_op_result:Gi0/0/0/3", "0")
        r = s.intf.SLInterfaceNotifOp(intf.SLInterfaceNotifMsg(Oper=common.SL_NOTIFOP_RESERVED, Entries=[
            common.SLInterface(Name="Gi0/0/0/1")]), timeout=30)
        check(r.StatusSummary.Status == E.SL_EINVAL and not r.Results, "reserved notification op %s" % r)
        ev = Events(s.intf.SLInterfaceGetNotifStream(intf.SLInterfaceGetNotifMsg(), timeout=120))
        r = s.intf.SLInterfaceNotifOp(intf.SLInterfaceNotifMsg(Oper=common.SL_NOTIFOP_ENABLE, Entries=[
            common.SLInterface(Name="Gi0/0/0/1"), common.SLInterface(Name="nosuch")]), timeout=30)
        check(r.StatusSummary.Status == E.SL_SOME_ERR and [(x.Key.Name, x.ErrStatus.Status) for x in r.Results] ==
              [("Gi0/0/0/1", 0), ("nosuch", E.SL_INTF_INTERFACE_NOT_FOUND)], "enable %s" % r)
        # The stream's subscription may reach the library after the enable
        # on a busy machine; the current state then went to no stream, so a
        # client enables again until the stream shows it.
        e = None
        for attempt in range(6):
            if attempt:
                again = s.intf.SLInterfaceNotifOp(intf.SLInterfaceNotifMsg(Oper=common.SL_NOTIFOP_ENABLE, Entries=[
                    common.SLInterface(Name="Gi0/0/0/1")]), timeout=30)
                check(again.StatusSummary.Status == 0 and not again.Results, "enable again %s" % again)
            try:
                e = ev.next(limit=10)
                break
            except Failure:
                pass
        check(e is not None and e.EventType == intf.SL_INTERFACE_EVENT_TYPE_INTERFACE_INFO and
              e.Info.SLIfInfo.Name == "Gi0/0/0/1" and e.Info.IfState == intf.SL_IF_STATE_UP, "current state %s" % e)
        s.ctl("intf", "Gi0/0/0/1", "down")
        e = ev.next()
        for _ in range(5):
            if e.Info.IfState != intf.SL_IF_STATE_UP:
                break
            e = ev.next()  # a late current state of an enable made again
        check(e.Info.IfState == intf.SL_IF_STATE_DOWN, "state from another process %s" % e)
        st = s.intf.SLInterfaceGlobalsGetStats(intf.SLInterfaceGlobalsGetMsg(), timeout=30)
        check(st.ErrStatus.Status == 0 and st.InterfaceNotifCount == 1 and st.SeqNum >= 3, "stats %s" % st)
        # A second stream supersedes the first.
        ev2 = Events(s.intf.SLInterfaceGetNotifStream(intf.SLInterfaceGetNotifMsg(), timeout=120))
        e = ev.next()
        check(e.EventType == intf.SL_INTERFACE_EVENT_TYPE_ERROR and e.ErrStatus.Status == E.SL_NOTIF_TERM,
              "superseded %s" % e)
        check(ev.ended(), "first stream ends")
        s.ctl("intf", "Gi0/0/0/1", "up")
        e = ev2.next()
        check(e.Info.IfState == intf.SL_IF_STATE_UP, "second stream gets events %s" % e)
        ev2.cancel()
        # After the owner leaves, calls still answer (the unsubscription
        # does not hold them up).
        check(wait_for(lambda: s.intf.SLInterfaceGet(intf.SLInterfaceGetMsg(EntriesCount=1),
                                                     timeout=30).ErrStatus.Status == 0), "get after the stream")
    finally:
        s.close()


def scenario_sl_faults():
    """Answers the library gives without their batch, or with an error and
    no batch, are never read as success and never crash the daemon."""
    s = Session()
    try:
        s.connect()
        s.register_vrf(s.r4, "default")
        s.ctl("nobatch", "1")
        st = s.r4.SLRoutev4GlobalStatsGet(rc.SLRouteGlobalStatsGetMsg(), timeout=30)
        check(st.ErrStatus.Status == E.SL_INTERNAL_START_OFFSET + 4, "stats answer without batch: %s" % st)
        s.ctl("fail", "1", str(E.SL_VRF_TABLE_REGISTRATION_ERR))
        s.ctl("nobatch", "1")
        r = s.register_vrf(s.r4, "blue")
        check(r.StatusSummary.Status == E.SL_VRF_TABLE_REGISTRATION_ERR and not r.Results,
              "VRF error without batch: %s" % r)
        s.ctl("nobatch", "1")
        op = s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default",
                                              Routes=[route4(0x0A000000, 8)]), timeout=30)
        check(op.StatusSummary.Status != 0, "route answer 0 without batch read as success")
        s.ctl("nobatch", "1")
        g = s.r4.SLRoutev4Get(v4.SLRoutev4GetMsg(VrfName="default", EntriesCount=1), timeout=30)
        check(g.ErrStatus.Status == E.SL_INTERNAL_START_OFFSET + 4 and not g.Entries, "get without batch %s" % g)
        s.ctl("nobatch", "1")
        vg = s.r4.SLRoutev4VrfRegGet(rc.SLVrfRegGetMsg(VrfName="", EntriesCount=10), timeout=30)
        check(vg.ErrStatus.Status == E.SL_INTERNAL_START_OFFSET + 4 and not vg.Eof and not vg.Entries,
              "VRF read without batch %s" % vg)
        check(s.intf.SLInterfaceGlobalsRegOp(intf.SLInterfaceGlobalsRegMsg(Oper=common.SL_REGOP_REGISTER),
                                             timeout=30).ErrStatus.Status == 0, "interface register")
        s.ctl("nobatch", "1")
        ig = s.intf.SLInterfaceGet(intf.SLInterfaceGetMsg(EntriesCount=1), timeout=30)
        check(ig.ErrStatus.Status == E.SL_INTERNAL_START_OFFSET + 4, "interface get without batch %s" % ig)
        s.ctl("nobatch", "1")
        ist = s.intf.SLInterfaceGlobalsGetStats(intf.SLInterfaceGlobalsGetMsg(), timeout=30)
        check(ist.ErrStatus.Status == E.SL_INTERNAL_START_OFFSET + 4, "interface stats without batch %s" % ist)
        # Interface statistics in other than exactly one object.
        for objects in (0, 2):
            n = s.trace_count("IntfGetStats: bad stats count %d" % objects)
            s.ctl("stats", "1", str(objects))
            ist = s.intf.SLInterfaceGlobalsGetStats(intf.SLInterfaceGlobalsGetMsg(), timeout=30)
            check(ist.ErrStatus.Status == E.SL_INTERNAL_START_OFFSET + 4 and ist.SeqNum == 0 and
                  ist.InterfaceNotifCount == 0, "interface statistics in %d objects %s" % (objects, ist))
            check(s.trace_count("IntfGetStats: bad stats count %d" % objects) == n + 1, "%d objects traced" % objects)
        # A failing limit: those read before it stay filled, the later
        # ones 0; the failing first route limit leaves the second unread.
        s.ctl("fault", "sl_api_max_paths", "4660")
        g = s.globals()
        check(g.ErrStatus.Status == 4660 and g.MaxVrfNameLength > 0 and g.MaxInterfaceNameLength > 0 and
              g.MaxPathsPerEntry == 0 and g.MaxMplsLabelsPerPath == 0 and g.MaxLabelBlockClientNameLength == 0,
              "failing max paths %s" % g)
        s.ctl("fault", "sl_api_max_paths", "0")
        s.ctl("fault", "sl_api_max_vrf_reg_msg_per_batch", "4661")
        lim = s.r4.SLRoutev4GlobalsGet(rc.SLRouteGlobalsGetMsg(), timeout=30)
        check(lim.ErrStatus.Status == 4661 and lim.MaxVrfregPerVrfregmsg == 0 and lim.MaxRoutePerRoutemsg == 0,
              "failing first route limit %s" % lim)
        s.ctl("fault", "sl_api_max_vrf_reg_msg_per_batch", "0")
        # Statistics: none in the answer is internal; a failing route count
        # keeps the VRF count.
        s.ctl("nostats", "1")
        st = s.r4.SLRoutev4GlobalStatsGet(rc.SLRouteGlobalStatsGetMsg(), timeout=30)
        check(st.ErrStatus.Status == E.SL_INTERNAL_START_OFFSET + 4 and st.VrfCount == 0 and st.RouteCount == 0,
              "statistics without any %s" % st)
        s.ctl("fault", "sl_api_route_global_stats_get_routes_count", "4662")
        st = s.r4.SLRoutev4GlobalStatsGet(rc.SLRouteGlobalStatsGetMsg(), timeout=30)
        check(st.ErrStatus.Status == 4662 and st.VrfCount > 0 and st.RouteCount == 0, "failing route count %s" % st)
        s.ctl("fault", "sl_api_route_global_stats_get_routes_count", "0")
        # A library error on one batch passes through unchanged.
        s.ctl("fail", "1", str(E.SL_ROUTE_DB_NOMEM))
        op = s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default",
                                              Routes=[route4(0x0B000000, 8)]), timeout=30)
        check(op.StatusSummary.Status == E.SL_ROUTE_DB_NOMEM and not op.Results, "library error %s" % op)
        # 65,536 paths do not wrap the library's 16-bit count to 0.
        many = v4.SLRoutev4(Prefix=0x0E000000, PrefixLen=8, PathList=[path4(1)] * 65536)
        op = s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Routes=[many]),
                              timeout=120)
        check(op.StatusSummary.Status == E.SL_SOME_ERR and op.Results[0].ErrStatus.Status ==
              E.SL_ROUTE_INVALID_NUM_PATHS, "65536 paths: %s" % op.StatusSummary)
        # Bytes that do not decode never reach a service: a unary call and a
        # call whose server streams each end with their own text.
        truncated = b"\x0a\x05ab"
        bad_vrf = b"\x12\x03\x0a\x01\xff"  # VrfRegMsgs[0].VrfName = "\xff"
        for path, body, want in (
                ("/service_layer.SLGlobal/SLGlobalsGet", truncated,
                 "grpc: error unmarshalling request: failed to unmarshal service_layer.SLGlobalsGetMsg"),
                ("/service_layer.SLRoutev4Oper/SLRoutev4VrfRegOp", bad_vrf,
                 "grpc: error unmarshalling request: string field contains invalid UTF-8")):
            try:
                s.ch.unary_unary(path)(body, timeout=30)
                check(False, "%s took bytes that do not decode" % path)
            except grpc.RpcError as e:
                check(e.code() == grpc.StatusCode.INTERNAL and e.details() == want,
                      "%s: %s %s" % (path, e.code(), e.details()))
        try:
            list(s.ch.unary_stream("/service_layer.SLGlobal/SLGlobalInitNotif")(truncated, timeout=30))
            check(False, "init stream took bytes that do not decode")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.INTERNAL and e.details() ==
                  "grpc: failed to unmarshal the received message: failed to unmarshal service_layer.SLInitMsg",
                  "init stream: %s %s" % (e.code(), e.details()))
        # On a stream where both sides stream, a message that does not
        # decode ends the stream with the stream's text, never as the
        # client's end of its side.
        s.ch.unary_unary("/service_layer.SLL2Oper/SLL2RegOp")(b"\x08\x01", timeout=30)  # Oper REGISTER
        bad_name = b"\x1a\x01\xff"  # VrfName = "\xff"
        cases = [("/service_layer.%s/%s" % (svc, m), truncated, "failed to unmarshal service_layer." + t)
                 for svc, m, t in (
            ("SLRoutev4Oper", "SLRoutev4OpStream", "SLRoutev4Msg"),
            ("SLRoutev6Oper", "SLRoutev6OpStream", "SLRoutev6Msg"),
            ("SLRoutev4Oper", "SLRoutev4GetStream", "SLRoutev4GetMsg"),
            ("SLRoutev6Oper", "SLRoutev6GetStream", "SLRoutev6GetMsg"),
            ("SLRoutev4Oper", "SLRoutev4GetNotifStream", "SLRouteGetNotifMsg"),
            ("SLRoutev6Oper", "SLRoutev6GetNotifStream", "SLRouteGetNotifMsg"),
            ("SLMplsOper", "SLMplsIlmOpStream", "SLMplsIlmMsg"),
            ("SLMplsOper", "SLMplsIlmGetStream", "SLMplsIlmGetMsg"),
            ("SLL2Oper", "SLL2RouteOpStream", "SLL2RouteMsg"),
            ("SLL2Oper", "SLL2GetNotifStream", "SLL2GetNotifMsg"))]
        cases += [("/service_layer.SLRoutev4Oper/SLRoutev4OpStream", bad_name, "string field contains invalid UTF-8"),
                  ("/service_layer.SLRoutev4Oper/SLRoutev4GetNotifStream", bad_name,
                   "string field contains invalid UTF-8"),
                  ("/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo", truncated,
                   "failed to unmarshal grpc.reflection.v1alpha.ServerReflectionRequest")]
        for path, body, why in cases:
            try:
                got = list(s.ch.stream_stream(path)(iter([body]), timeout=60))
                check(False, "%s ended as the client's end after bytes that do not decode (%d replies)" %
                      (path, len(got)))
            except grpc.RpcError as e:
                check(e.code() == grpc.StatusCode.INTERNAL and
                      e.details() == "grpc: failed to unmarshal the received message: " + why,
                      "%s: %s %s" % (path, e.code(), e.details()))
        check(s.globals().ErrStatus.Status == 0, "daemon still serves")
    finally:
        s.close()


def scenario_sl_auth():
    """A caller without valid credentials is refused in band, and the
    service goes on serving the others."""
    s = Session()
    try:
        s.connect()
        s.register_vrf(s.r4, "default")
        for ch in (tls_channel(s.d), with_creds(tls_channel(s.d), USER, "not-the-password")):
            g = glob_grpc.SLGlobalStub(ch).SLGlobalsGet(glob.SLGlobalsGetMsg(), timeout=30)
            check(g.ErrStatus.Status == E.SL_AUTH_FAIL, "globals of an unknown caller: %s" % g)
            op = v4_grpc.SLRoutev4OperStub(ch).SLRoutev4Op(
                v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Routes=[route4(0x0C000000, 8)]),
                timeout=30)
            check(op.StatusSummary.Status == E.SL_AUTH_FAIL, "route of an unknown caller: %s" % op.StatusSummary)
        g = s.r4.SLRoutev4Get(v4.SLRoutev4GetMsg(VrfName="default", EntriesCount=10), timeout=30)
        check(not g.Entries, "an unknown caller's route was programmed: %s" % g)
        check(s.globals().ErrStatus.Status == 0, "daemon still serves")
    finally:
        s.close()


def scenario_sl_heartbeat():
    """An accepted init stream gets heartbeats; the daemon's period is cut
    from 60 s to 2 s."""
    os.environ["TESSALD_SL_HEARTBEAT_SECS"] = "2"
    s = Session()
    try:
        s.connect()
        # The first heartbeat and the one after it: they keep coming.
        for _ in range(2):
            e = s.init.next(limit=120)
            check(e.EventType == glob.SL_GLOBAL_EVENT_TYPE_HEARTBEAT and e.ErrStatus.Status == 0 and
                  e.HasField("ErrStatus") and e.WhichOneof("Event") is None, "heartbeat %s" % e)
    finally:
        s.close()


def scenario_sl_purge():
    """A client that registered VRFs with purge intervals and left: each
    VRF's routes go once its interval has passed, not before; its MPLS and
    L2 state once theirs have."""
    s = Session()
    try:
        s.connect()
        for name, purge, n in (("red", 1, 100), ("slow", 3600, 3)):
            check(s.register_vrf(s.r4, name, purge=purge).StatusSummary.Status == 0, "register %s" % name)
            rsp = s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName=name,
                                                   Routes=[route4(0x0A000000 + (i << 8), 24) for i in range(n)]),
                                   timeout=60)
            check(rsp.StatusSummary.Status == 0, "routes of %s: %s" % (name, rsp.StatusSummary))
        check("vrfs4 2 routes4 103" in s.ctl("show"), "before: %s" % s.ctl("show"))
        import sl_mpls_pb2 as mp
        import sl_mpls_pb2_grpc as mp_grpc
        mpls = mp_grpc.SLMplsOperStub(s.ch)
        reg = mp.SLMplsRegMsg(Oper=common.SL_REGOP_REGISTER)
        reg.RegMsg.PurgeIntervalSeconds = 1
        check(mpls.SLMplsRegOp(reg, timeout=30).ErrStatus.Status == 0, "MPLS registration")
        blocks = mp.SLMplsLabelBlockMsg(Oper=common.SL_OBJOP_ADD, MplsBlocks=[
            mp.SLMplsLabelBlockKey(StartLabel=16000, LabelBlockSize=100, BlockType=mp.SL_MPLS_LABEL_BLOCK_TYPE_SRGB)])
        check(mpls.SLMplsLabelBlockOp(blocks, timeout=30).StatusSummary.Status == 0, "label block")
        import sl_l2_route_pb2 as l2
        import sl_l2_route_pb2_grpc as l2_grpc
        l2s = l2_grpc.SLL2OperStub(s.ch)
        check("ok" in s.ctl("l2", "purge", "1"), "L2 purge interval")
        check(l2s.SLL2RegOp(l2.SLL2RegMsg(Oper=common.SL_REGOP_REGISTER), timeout=30).RegStatus.Status == 0,
              "L2 registration")
        check(l2s.SLL2BdRegOp(l2.SLL2BdRegMsg(Oper=common.SL_REGOP_REGISTER, BdRegName=["bd1"]),
                              timeout=30).StatusSummary.Status == 0, "bridge domain")
        mac = l2.SLL2Route(BdName="bd1", Type=l2.SL_L2_ROUTE_MAC, MacRoute=l2.SLL2MacRoute(
            RouteKey=l2.SLL2MacRouteKey(MacAddress=b"\x00\x11\x22\x33\x44\x55")))
        check(l2s.SLL2RouteOp(l2.SLL2RouteMsg(Oper=common.SL_OBJOP_ADD, Routes=[mac]),
                              timeout=30).StatusSummary.Status == 0, "MAC route")
        s.init.cancel()
        check(wait_for(lambda: "vrfs4 1 routes4 3" in s.ctl("show"), limit=60),
              "red's routes held after its purge interval: %s" % s.ctl("show"))
        check(wait_for(lambda: s.ctl("mpls").startswith("registered 0 eof 0 purge 0 blocks 0"), limit=60),
              "MPLS state held after its purge interval: %s" % s.ctl("mpls"))
        check(wait_for(lambda: s.ctl("l2", "show").startswith("registered 0 eof 0 bds 0 registered_bds 0 routes 0 "),
                       limit=60), "L2 state held after its purge interval: %s" % s.ctl("l2", "show"))
        s.init = None
    finally:
        s.close()


def scenario_sl_role():
    """The node's role changes reach the library: it stops being ready on
    the way to standby and is ready again once active."""
    s = Session()
    try:
        check(wait_for(lambda: s.ctl("show").startswith("ready 1")), "not ready: %s" % s.ctl("show"))
        for role, line, ready in (("standby", "Receive role signal active to standby", "ready 0"),
                                  ("active", "Receive role signal standby to active", "ready 1")):
            conf = s.d.path("/etc/platform.conf")
            with open(conf) as f:
                keep = [x for x in f.read().splitlines() if not x.startswith("node_role=")]
            with open(conf + ".tmp", "w") as f:
                f.write("\n".join(keep + ["node_role=" + role]) + "\n")
            os.rename(conf + ".tmp", conf)
            s.d.wait_log(line)
            check(wait_for(lambda: s.ctl("show").startswith(ready)), "%s: %s" % (role, s.ctl("show")))
    finally:
        s.close()


def scenario_sl_waits():
    """A library that never answers (the wait set short by the platform
    fact): every unary call of the route, VRF and interface services answers
    SL_TIMEOUT and nothing else, the route and interface notification streams
    end, an unsubscription whose close never comes ends its drain, each
    handing the library one timeout; an answer that comes after the wait
    finds no channel; the next requests are answered."""
    s = Session(facts="tessald_sl_wait_seconds=1\n")
    try:
        s.connect()
        check(s.register_vrf(s.r4, "default").StatusSummary.Status == 0, "register default")
        check(s.intf.SLInterfaceGlobalsRegOp(intf.SLInterfaceGlobalsRegMsg(Oper=common.SL_REGOP_REGISTER),
                                             timeout=30).ErrStatus.Status == 0, "interface register")
        s.ctl("intf", "Gi0/0/0/1", "up")
        timeouts = lambda: int(re.search(r"timeouts (\d+)", s.ctl("show")).group(1))
        add = lambda prefix: s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default",
                                                              Routes=[route4(prefix, 8)]), timeout=30)

        def unary(what, call, trace, rest):
            before, n = timeouts(), s.trace_count(trace)
            r = call()
            st = (r.StatusSummary if "StatusSummary" in r.DESCRIPTOR.fields_by_name else r.ErrStatus).Status
            check(st == E.SL_TIMEOUT and not rest(r), "%s: %s" % (what, r))
            check(timeouts() == before + 1, "%s: one timeout handed to the library" % what)
            check(s.trace_count(trace) == n + 1, "%s: no trace %r" % (what, trace))

        # (what, call, trace of the expired wait, what must stay empty)
        rows = [
            ("route add", lambda: add(0x0A000000), "slOpRoutev4Add timeout chanID ", lambda r: r.Results),
            ("VRF register", lambda: s.register_vrf(s.r4, "blue"), "timeout chanID ", lambda r: r.Results),
            ("VRF read", lambda: s.r4.SLRoutev4VrfRegGet(rc.SLVrfRegGetMsg(VrfName="", EntriesCount=10), timeout=30),
             "VrfRegGetWrapper timeout chanID ", lambda r: r.Entries or r.Eof),
            ("route read", lambda: s.r4.SLRoutev4Get(v4.SLRoutev4GetMsg(VrfName="default", EntriesCount=5),
                                                     timeout=30),
             "SLRouteGetWrapper timeout chanID ", lambda r: r.Entries or r.Eof),
            ("route statistics", lambda: s.r4.SLRoutev4GlobalStatsGet(rc.SLRouteGlobalStatsGetMsg(), timeout=30),
             "GlobalStatsGet timeout chanID ", lambda r: r.VrfCount or r.RouteCount),
            ("interface register", lambda: s.intf.SLInterfaceGlobalsRegOp(
                intf.SLInterfaceGlobalsRegMsg(Oper=common.SL_REGOP_EOF), timeout=30),
             "slInterfaceReg op:3 timeout chanID ", lambda r: False),
            ("interface statistics", lambda: s.intf.SLInterfaceGlobalsGetStats(intf.SLInterfaceGlobalsGetMsg(),
                                                                                timeout=30),
             "IntfGetStats timeout chanID ", lambda r: r.SeqNum or r.InterfaceNotifCount),
            ("interface read", lambda: s.intf.SLInterfaceGet(intf.SLInterfaceGetMsg(EntriesCount=10), timeout=30),
             "SLInterfaceGet timeout chanID ", lambda r: r.Entries or r.Eof),
            ("interface notification enable", lambda: s.intf.SLInterfaceNotifOp(intf.SLInterfaceNotifMsg(
                Oper=common.SL_NOTIFOP_ENABLE, Entries=[common.SLInterface(Name="Gi0/0/0/1")]), timeout=30),
             "SLInterfaceNotifOp enable timeout chanID ", lambda r: r.Results),
        ]
        for what, call, trace, rest in rows:
            s.ctl("drop", "1")
            unary(what, call, trace, rest)
        # Answers that come after the wait find no channel and are freed.
        for what, call, text in (
                ("late route add", lambda: add(0x0B000000), "slRouteRsp: No channel for chanID="),
                ("late VRF register", lambda: s.register_vrf(s.r4, "green"), "slVrfRsp: No channel for chanID="),
                ("late route statistics", lambda: s.r4.SLRoutev4GlobalStatsGet(rc.SLRouteGlobalStatsGetMsg(),
                                                                               timeout=30),
                 "slRouteStatsRsp: No channel for chanID="),
                ("late interface statistics", lambda: s.intf.SLInterfaceGlobalsGetStats(
                    intf.SLInterfaceGlobalsGetMsg(), timeout=30), "No channel: chanID=")):
            n = s.trace_count(text)
            s.ctl("delay", "2500")
            r = call()
            s.ctl("delay", "0")
            fields = r.DESCRIPTOR.fields_by_name
            st = (r.StatusSummary if "StatusSummary" in fields else r.ErrStatus).Status
            check(st == E.SL_TIMEOUT and not ("Results" in fields and r.Results), "%s: %s" % (what, r))
            check(wait_for(lambda: s.trace_count(text) > n, 30), "%s: late answer kept" % what)
        # A route notification stream whose subscription is never answered:
        # one error event of SL_NOTIF_TERM, then its end.
        before = timeouts()
        s.ctl("drop", "1")
        ev = Events(s.r4.SLRoutev4GetNotifStream(iter(Requests()), timeout=120))
        e = ev.next()
        check(e.EventType == rc.SL_EVENT_TYPE_ERROR and e.ErrStatus.Status == E.SL_NOTIF_TERM, "route stream %s" % e)
        # The handler ends the client's side by cancelling the call.
        check(ev.end_code() in (grpc.StatusCode.OK, grpc.StatusCode.CANCELLED), "route stream ends at the wait")
        check(timeouts() == before + 1 and s.trace_count("SL timeout") == 1, "route stream: one timeout")
        # An interface notification stream whose subscription is never
        # answered ends without an event.
        before = timeouts()
        s.ctl("drop", "1")
        ev = Events(s.intf.SLInterfaceGetNotifStream(intf.SLInterfaceGetNotifMsg(), timeout=120))
        check(ev.end_code() in (grpc.StatusCode.OK, grpc.StatusCode.CANCELLED),
              "interface stream ends at the wait without an event")
        check(wait_for(lambda: timeouts() == before + 1), "interface stream: one timeout")
        check(s.trace_count("SLInterfaceGetNotifStream timeout chanID ") == 1, "interface stream timeout trace")
        # Answered subscriptions keep both streams open through a silence
        # longer than the wait (that of a call whose answer never comes).
        rn, inn = s.trace_count("recv rsp# 0 vrf  from SL"), s.trace_count("SLInterfaceGetNotifStream: RCV result")
        rreqs = Requests()
        rev = Events(s.r4.SLRoutev4GetNotifStream(iter(rreqs), timeout=120))
        ev = Events(s.intf.SLInterfaceGetNotifStream(intf.SLInterfaceGetNotifMsg(), timeout=120))
        check(wait_for(lambda: s.trace_count("recv rsp# 0 vrf  from SL") > rn and
                       s.trace_count("SLInterfaceGetNotifStream: RCV result") > inn), "streams never subscribed")
        s.ctl("drop", "1")
        unary("route statistics", lambda: s.r4.SLRoutev4GlobalStatsGet(rc.SLRouteGlobalStatsGetMsg(), timeout=30),
              "GlobalStatsGet timeout chanID ", lambda r: r.VrfCount or r.RouteCount)
        check(rev.q.empty() and ev.q.empty(), "a subscribed stream ended or spoke in the silence")
        rreqs.close()
        check(rev.end_code() == grpc.StatusCode.OK, "route stream ends with the client's side")
        # A subscribed stream's end whose unsubscription is never answered:
        # the drain ends at the wait.
        before = timeouts()
        s.ctl("drop", "1")
        ev.cancel()
        check(wait_for(lambda: s.trace_count("slNotifChannelDrain timeout chanID ") == 1, 30), "drain never ended")
        check(wait_for(lambda: timeouts() == before + 1), "drain: one timeout")
        # Answered again.
        check(add(0x0C000000).StatusSummary.Status == 0, "route add after the waits")
        g = s.intf.SLInterfaceGet(intf.SLInterfaceGetMsg(EntriesCount=10), timeout=30)
        check(g.ErrStatus.Status == 0 and [e.SLIfInfo.Name for e in g.Entries] == ["Gi0/0/0/1"], "read after %s" % g)
    finally:
        s.close()


# ---------------------------------------------------------------- RIB mode

class Rib:
    """The data store broker and both RIB servers under the daemon's root."""

    def __init__(self, d):
        self.d = d
        self.procs = {}
        self.start("dravod")
        check(wait_for(lambda: os.path.exists(d.path("/var/run/dravo/dravod.sock"))), "broker never listened")
        for prog in ("coprin4", "coprin6"):
            self.start(prog)

    def start(self, prog):
        # Tables converge a second after go-active rather than 150 s.
        env = dict(self.d.env, RIB_STARTUP_PERIOD_SECS="1") if prog.startswith("coprin") else self.d.env
        self.procs[prog] = subprocess.Popen([os.path.join(os.environ["TESSA_BIN"], prog)], env=env,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
        if prog.startswith("coprin"):
            check(wait_for(lambda: self.probe(prog[-1], "count")[0] == 0), "%s never answered" % prog)

    def kill(self, prog):
        p = self.procs.pop(prog)
        p.kill()
        p.wait()

    def probe(self, fam, *args):
        """sl_rib_probe: (exit status, output) of a libcoprin client's read."""
        r = subprocess.run([os.path.join(test_bin(), "sl_rib_probe"), fam] + list(args),
                           env=self.d.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        return r.returncode, r.stdout.decode().strip()

    def close(self):
        for p in self.procs.values():
            p.kill()
            p.wait()


def intf_path4(nh, name, **kw):
    return rc.SLRoutePath(NexthopAddress=common.SLIpAddress(V4Address=nh), NexthopInterface=common.SLInterface(
        Name=name), **kw)


def scenario_sl_rib():
    """RIB mode: routes programmed through the daemon are the RIB's, deletes
    and VRF removal take them out, and a killed daemon's routes go at the
    purge interval."""
    os.environ["SLAPI_BACKEND"] = "rib"
    s = Session()
    rib = Rib(s.d)
    try:
        s.connect()
        for fam in (s.r4, s.r6):
            check(fam.SLRoutev4VrfRegOp if fam is s.r4 else True, "stub")
        reg = s.r4.SLRoutev4VrfRegOp(rc.SLVrfRegMsg(Oper=common.SL_REGOP_REGISTER, VrfRegMsgs=[
            rc.SLVrfReg(VrfName="default", AdminDistance=2, VrfPurgeIntervalSeconds=5),
            rc.SLVrfReg(VrfName="nosuchvrf", AdminDistance=2)]), timeout=30)
        check(reg.StatusSummary.Status == E.SL_SOME_ERR and [x.ErrStatus.Status for x in reg.Results] ==
              [0, E.SL_VRF_NO_TABLE_ID], "VRF registration %s" % reg)
        check(s.register_vrf(s.r6, "default").StatusSummary.Status == 0, "IPv6 VRF")
        routes = [v4.SLRoutev4(Prefix=0x0A400000 + (n << 8), PrefixLen=24, PathList=[
            intf_path4(0xC0000201 + i, "Gi0/0/0/%d" % i, PathId=i + 1) for i in range(n)]) for n in (1, 8, 32)]
        rsp = s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Routes=routes),
                               timeout=60)
        check(rsp.StatusSummary.Status == 0, "add %s" % rsp)
        for n in (1, 8, 32):
            # Any of the route's own paths may forward; each keeps its interface.
            st, out = rib.probe("4", "route", "10.64.%d.1" % n)
            hops = ["nh 192.0.2.%d ifh 0x%x" % (k, 0x1000 + k) for k in range(1, n + 1)]
            check(st == 0 and out.strip() in hops, "route with %d paths in coprin4: %s" % (n, out))
        r6 = v6.SLRoutev6(Prefix=v6addr(0, 0x20), PrefixLen=64, PathList=[rc.SLRoutePath(
            NexthopAddress=common.SLIpAddress(V6Address=v6addr(1, 0xfe)), NexthopInterface=common.SLInterface(
                Name="Gi0/0/0/9"))])
        check(s.r6.SLRoutev6Op(v6.SLRoutev6Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Routes=[r6]),
                               timeout=30).StatusSummary.Status == 0, "IPv6 add")
        st, out = rib.probe("6", "route", "2001:db8::5")
        check(st == 0 and out.startswith("nh fe01:db8::1 "), "route in coprin6: %s" % out)
        # Path fields reach the RIB: labels, load metric, path ids, and a
        # backup path with the primaries it protects and its remote address.
        rich = v4.SLRoutev4(Prefix=0x0A410000, PrefixLen=24, PathList=[
            intf_path4(0xC0000201, "Gi0/0/0/1", PathId=1, LoadMetric=7, LabelStack=[16001, 16002]),
            intf_path4(0xC0000202, "Gi0/0/0/2", PathId=2),
            intf_path4(0xC0000203, "Gi0/0/0/3", PathId=65, ProtectedPathBitmap=[0x3], LabelStack=[18001],
                       RemoteAddress=[common.SLIpAddress(V4Address=0xC6336401)])])
        check(s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Routes=[rich]),
                               timeout=30).StatusSummary.Status == 0, "add with path fields")
        st, out = rib.probe("4", "paths", "10.65.0.0", "24")
        lines = sorted(out.splitlines())
        check(st == 0 and len(lines) == 3, "paths in coprin4: %s" % out)
        backup = lines[2].split()
        check(lines[0].startswith("nh 192.0.2.1 id 1 backup %s load 7 " % backup[3]) and
              lines[0].endswith("remote 0 labels 2 16001,16002"), "primary path 1 in coprin4: %s" % out)
        check(lines[1].startswith("nh 192.0.2.2 id 2 backup %s load 0 " % backup[3]), "primary 2: %s" % out)
        check(int(backup[3]) > 64 and lines[2].endswith("remote 1 labels 1 18001"), "backup path: %s" % out)
        # An update moves the route to its new next hop; a delete removes it.
        upd = v4.SLRoutev4(Prefix=0x0A400800, PrefixLen=24, PathList=[intf_path4(0xC0000263, "Gi0/0/0/1")])
        check(s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_UPDATE, VrfName="default", Routes=[upd]),
                               timeout=30).StatusSummary.Status == 0, "update")
        st, out = rib.probe("4", "route", "10.64.8.1")
        check(out.startswith("nh 192.0.2.99 "), "updated route in coprin4: %s" % out)
        check(s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_DELETE, VrfName="default",
                                               Routes=[routes[0]]), timeout=30).StatusSummary.Status == 0, "delete")
        check(rib.probe("4", "route", "10.64.1.1") == (1, "none"), "deleted route left in coprin4")
        # Unregistering the IPv6 VRF takes its routes out of coprin6.
        check(s.register_vrf(s.r6, "default", oper=common.SL_REGOP_UNREGISTER).StatusSummary.Status == 0,
              "IPv6 VRF unregistration")
        check(wait_for(lambda: rib.probe("6", "route", "2001:db8::5")[0] == 1), "IPv6 route left after unregister")
        # End of file is taken.
        eof = s.r4.SLRoutev4VrfRegOp(rc.SLVrfRegMsg(Oper=common.SL_REGOP_EOF, VrfRegMsgs=[
            rc.SLVrfReg(VrfName="default")]), timeout=30)
        check(eof.StatusSummary.Status == 0, "end of file %s" % eof)

        # A route another RIB client adds reaches the notification stream;
        # so does its delete (a route without paths).
        reqs = Requests()
        ev = Events(s.r4.SLRoutev4GetNotifStream(iter(reqs), timeout=120))
        reqs.put(rc.SLRouteGetNotifMsg(Oper=common.SL_NOTIFOP_ENABLE, Correlator=31, VrfName="default"))

        def until(pred, what):
            for _ in range(50):
                e = ev.next(60)
                if pred(e):
                    return e
            raise Failure("never saw " + what)

        def other(e):
            return [r for r in (e.Route.Entries if e.EventType == rc.SL_EVENT_TYPE_ROUTE else [])
                    if r.Prefix == 0x0A580000 and r.PrefixLen == 24]

        until(lambda e: e.EventType == rc.SL_EVENT_TYPE_END_MARKER, "the table's end marker")
        prod = subprocess.Popen([os.path.join(test_bin(), "sl_rib_probe"), "4", "announce", "10.88.0.0",
                                 "24", "192.0.2.88"], env=s.d.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            check(prod.stdout.readline().strip() == b"added", "other client's add")
            e = until(other, "the other client's route")
            check(len(other(e)[0].PathList) == 1, "other client's route %s" % e)
            prod.stdin.write(b"delete\n")
            prod.stdin.flush()
            check(prod.stdout.readline().strip() == b"deleted", "other client's delete")
            e = until(other, "the other client's delete")
            check(not other(e)[0].PathList, "deleted route still has paths: %s" % e)
        finally:
            prod.kill()
            prod.wait()
        reqs.close()
        ev.cancel()

        # The daemon is killed: its routes stay stale, then go after 5 s.
        s.d.proc.kill()
        s.d.proc.wait()
        check(rib.probe("4", "route", "10.64.32.1")[0] == 0, "route gone before the purge interval")
        check(wait_for(lambda: rib.probe("4", "route", "10.64.32.1")[0] == 1, 60), "route never purged")
    finally:
        rib.close()
        s.close()


def scenario_sl_rib_purge():
    """RIB mode: a client that leaves has its VRF's routes taken out of the
    RIB once the VRF's purge interval has passed; a client that registers
    the VRF again within it keeps the routes it sends again, and those it
    does not go at its end of file."""
    os.environ["SLAPI_BACKEND"] = "rib"
    s = Session()
    rib = Rib(s.d)
    try:
        s.connect()
        check(s.register_vrf(s.r4, "default", purge=60).StatusSummary.Status == 0, "VRF registration")
        kept = v4.SLRoutev4(Prefix=0x0A500000, PrefixLen=24, PathList=[intf_path4(0xC0000201, "Gi0/0/0/1")])
        dropped = v4.SLRoutev4(Prefix=0x0A510000, PrefixLen=24, PathList=[intf_path4(0xC0000201, "Gi0/0/0/1")])
        rsp = s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Routes=[kept, dropped]),
                               timeout=60)
        check(rsp.StatusSummary.Status == 0, "add %s" % rsp)
        check(wait_for(lambda: rib.probe("4", "route", "10.81.0.1")[0] == 0), "routes never reached coprin4")
        s.init.cancel()
        s.init = None
        # The library hears of the departure before the next client's init.
        def sl_trace():
            return subprocess.run([os.path.join(os.environ["TESSA_BIN"], "vorrik_dump"), "-b", "sl_api"],
                                  env=s.d.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=30).stdout.decode(errors="replace")
        check(wait_for(lambda: "Sending SL init UNREG request" in sl_trace(), 30), "departure never sent")
        s.connect()
        check(s.register_vrf(s.r4, "default", purge=1).StatusSummary.Status == 0, "registration again")
        rsp = s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Routes=[kept]),
                               timeout=60)
        check(rsp.StatusSummary.Status == 0, "the kept route sent again: %s" % rsp)
        eof = s.r4.SLRoutev4VrfRegOp(rc.SLVrfRegMsg(Oper=common.SL_REGOP_EOF, VrfRegMsgs=[
            rc.SLVrfReg(VrfName="default")]), timeout=30)
        check(eof.StatusSummary.Status == 0, "end of file %s" % eof)
        check(wait_for(lambda: rib.probe("4", "route", "10.81.0.1")[0] == 1, 60),
              "the route not sent again held in coprin4 after the end of file")
        check(rib.probe("4", "route", "10.80.0.1")[0] == 0, "the route sent again left coprin4")
        s.init.cancel()
        s.init = None
        check(wait_for(lambda: rib.probe("4", "route", "10.80.0.1")[0] == 1, 60),
              "the departed client's route held in coprin4")
    finally:
        rib.close()
        s.close()


def scenario_sl_rib_replay():
    """RIB mode: a RIB server that comes back is given the VRF's routes
    again, and the init stream carries the replay's result naming the VRF;
    the stream and the service go on."""
    os.environ["SLAPI_BACKEND"] = "rib"
    s = Session()
    rib = Rib(s.d)
    try:
        s.connect()
        check(s.register_vrf(s.r6, "default").StatusSummary.Status == 0, "IPv6 VRF")
        r6 = v6.SLRoutev6(Prefix=v6addr(0, 0x20), PrefixLen=64, PathList=[rc.SLRoutePath(
            NexthopAddress=common.SLIpAddress(V6Address=v6addr(1, 0xfe)),
            NexthopInterface=common.SLInterface(Name="Gi0/0/0/9"))])
        check(s.r6.SLRoutev6Op(v6.SLRoutev6Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Routes=[r6]),
                               timeout=30).StatusSummary.Status == 0, "IPv6 add")
        rib.kill("coprin6")
        rib.start("coprin6")
        e = s.init.next(limit=120)
        while e.EventType == glob.SL_GLOBAL_EVENT_TYPE_HEARTBEAT:
            e = s.init.next(limit=120)
        check(e.EventType == glob.SL_GLOBAL_EVENT_TYPE_ERROR and
              e.ErrStatus.Status in (E.SL_VRF_V6_ROUTE_REPLAY_OK, E.SL_VRF_V6_ROUTE_REPLAY_FATAL_ERROR) and
              e.VrfReplayErrorNotif.VrfName == "default", "replay event %s" % e)
        check(wait_for(lambda: rib.probe("6", "route", "2001:db8::5")[0] == 0, 60), "route not replayed to coprin6")
        check(wait_for(lambda: s.globals().ErrStatus.Status == 0), "service after the replay")
    finally:
        rib.close()
        s.close()


def scenario_sl_rib_readback():
    """RIB mode: every path field carried into the RIB reads back through
    SLRoutev4Get field for field: labels, encapsulation with its router
    MAC, remote addresses, path VRF and load metric."""
    os.environ["SLAPI_BACKEND"] = "rib"
    s = Session()
    rib = Rib(s.d)
    try:
        s.connect()
        check(s.register_vrf(s.r4, "default").StatusSummary.Status == 0, "VRF registration")
        mac = b"\x02\x00\x5e\x10\x20\x30"
        remote = [common.SLIpAddress(V4Address=0xC6336401), common.SLIpAddress(V4Address=0xC6336402)]
        sent = [
            intf_path4(0xC0000201, "Gi0/0/0/1", PathId=1, LoadMetric=9, Metric=3, LabelStack=[24001, 24002, 24003],
                       EncapType=common.SL_ENCAP_VXLAN, VtepRouterMacAddress=mac, VrfName="default"),
            intf_path4(0xC0000202, "Gi0/0/0/2", PathId=2, LoadMetric=1, LabelStack=[24100],
                       EncapType=common.SL_ENCAP_MPLS),
            intf_path4(0xC0000203, "Gi0/0/0/3", PathId=65, ProtectedPathBitmap=[0x3], LabelStack=[18001],
                       RemoteAddress=remote)]
        route = v4.SLRoutev4(Prefix=0x0A420000, PrefixLen=24, PathList=sent)
        rsp = s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Routes=[route]),
                               timeout=30)
        check(rsp.StatusSummary.Status == 0, "add %s" % rsp)
        # The RIB holds the route with its paths' labels and load metrics.
        st, out = rib.probe("4", "paths", "10.66.0.0", "24")
        lines = sorted(out.splitlines())
        check(st == 0 and len(lines) == 3 and " load 9 " in lines[0] and lines[0].endswith("labels 3 24001,24002,24003")
              and lines[2].endswith("remote 2 labels 1 18001"), "paths in coprin4: %s" % out)
        got = s.r4.SLRoutev4Get(v4.SLRoutev4GetMsg(VrfName="default", Prefix=0x0A420000, PrefixLen=24,
                                                   EntriesCount=1, Correlator=41), timeout=30)
        check(got.ErrStatus.Status == 0 and got.Correlator == 41 and len(got.Entries) == 1 and
              got.Entries[0].Prefix == 0x0A420000 and got.Entries[0].PrefixLen == 24, "get %s" % got)
        back = sorted(got.Entries[0].PathList, key=lambda p: p.PathId)
        check(len(back) == 3, "paths read back %s" % got)
        for want, p in zip(sent, back):
            # Every returned path has one bitmap word, zero when none was given.
            bitmap = list(want.ProtectedPathBitmap) or [0]
            fields = [
                ("NexthopAddress", p.NexthopAddress.V4Address, want.NexthopAddress.V4Address),
                ("NexthopInterface", p.NexthopInterface.Name, want.NexthopInterface.Name),
                ("PathId", p.PathId, want.PathId),
                ("LoadMetric", p.LoadMetric, want.LoadMetric),
                ("Metric", p.Metric, want.Metric),
                ("VrfName", p.VrfName, want.VrfName),
                ("LabelStack", list(p.LabelStack), list(want.LabelStack)),
                ("RemoteAddress", [a.V4Address for a in p.RemoteAddress], [a.V4Address for a in want.RemoteAddress]),
                ("ProtectedPathBitmap", list(p.ProtectedPathBitmap), bitmap),
                ("EncapType", p.EncapType, want.EncapType),
                ("VtepRouterMacAddress", p.VtepRouterMacAddress, want.VtepRouterMacAddress),
            ]
            for name, have, expect in fields:
                check(have == expect, "path %d %s: %r, sent %r" % (want.PathId, name, have, expect))
    finally:
        rib.close()
        s.close()


def scenario_sl_rib_resync():
    """RIB mode across a daemon restart: the application re-registers, sends
    one of its two routes again and ends with end of file; the route it did
    not send again leaves the RIB at once, not at the purge interval."""
    os.environ["SLAPI_BACKEND"] = "rib"
    s = Session()
    rib = Rib(s.d)
    try:
        s.connect()
        reg = rc.SLVrfRegMsg(Oper=common.SL_REGOP_REGISTER, VrfRegMsgs=[
            rc.SLVrfReg(VrfName="default", AdminDistance=2, VrfPurgeIntervalSeconds=600)])
        check(s.r4.SLRoutev4VrfRegOp(reg, timeout=30).StatusSummary.Status == 0, "VRF registration")
        a = v4.SLRoutev4(Prefix=0x0A5A0100, PrefixLen=24, PathList=[intf_path4(0xC0000201, "Gi0/0/0/1")])
        b = v4.SLRoutev4(Prefix=0x0A5A0200, PrefixLen=24, PathList=[intf_path4(0xC0000202, "Gi0/0/0/2")])
        check(s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Routes=[a, b]),
                               timeout=30).StatusSummary.Status == 0, "add A and B")
        check(rib.probe("4", "route", "10.90.2.1")[0] == 0, "route B not in coprin4")

        # The daemon dies and comes back on the same configuration.
        s.d.proc.kill()
        s.d.proc.wait()
        s.d.proc = subprocess.Popen(s.d.argv, env=s.d.env, stdin=subprocess.DEVNULL)
        s.d.wait_listening()
        s.connect()
        check(s.r4.SLRoutev4VrfRegOp(reg, timeout=30).StatusSummary.Status == 0, "VRF registration again")
        check(s.r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_ADD, VrfName="default", Routes=[a]),
                               timeout=30).StatusSummary.Status == 0, "add A again")
        check(rib.probe("4", "route", "10.90.2.1")[0] == 0, "route B gone before end of file")
        eof = s.r4.SLRoutev4VrfRegOp(rc.SLVrfRegMsg(Oper=common.SL_REGOP_EOF, VrfRegMsgs=[
            rc.SLVrfReg(VrfName="default")]), timeout=30)
        check(eof.StatusSummary.Status == 0, "end of file %s" % eof)
        check(wait_for(lambda: rib.probe("4", "route", "10.90.2.1")[0] == 1, 30), "stale route B never swept")
        st, out = rib.probe("4", "route", "10.90.1.1")
        check(st == 0 and out.startswith("nh 192.0.2.1 "), "route A after the sweep: %s" % out)
    finally:
        rib.close()
        s.close()


if __name__ == "__main__":
    sys.exit(run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else ""))
