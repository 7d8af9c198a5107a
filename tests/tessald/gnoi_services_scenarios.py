#!/usr/bin/python3
"""Scenarios of the gNOI BGP, Interface, Layer2 and MPLS services: the real
tessald under a private runtime root with the front-end stand-in, driven
over TLS by Python clients generated from the published gNOI schemas. What
reaches the device is read back from the front end's journal. Usage:
scenario name."""

import json
import sys

import grpc

from cfg_scenarios import md
from gnoi import bgp_pb2 as bp
from gnoi import bgp_pb2_grpc as bg
from gnoi import factory_reset_pb2 as fp
from gnoi import factory_reset_pb2_grpc as fg
from gnoi import interface_pb2 as ip
from gnoi import interface_pb2_grpc as ig
from gnoi import layer2_pb2 as lp
from gnoi import layer2_pb2_grpc as lg
from gnoi import mpls_pb2 as mp
from gnoi import mpls_pb2_grpc as mg
from gnoi import types_pb2 as tp
from gnoi_system_scenarios import GnoiDaemon, call, comp, rpc_error
from oper_records import oper_get
from tessald_scenarios import check, run_scenario

BGP = "Zorvane-Kelvo-Vesk-ipv4-bgp-act:"
MPLS_PING = "Zorvane-Kelvo-Vesk-mpls-ping-act:mpls-ping"


def intf(name, extra=()):
    p = tp.Path()
    p.elem.add(name="interfaces")
    e = p.elem.add(name="interface")
    if name is not None:
        e.key["name"] = name
    for x in extra:
        p.elem.add(name=x)
    return p


def last_action(d):
    kind, text = d.journal()[-1]
    return json.loads(text)


def counters(d, *names):
    c = oper_get(d, "/oper/gnoi/gl/statistics")
    return {n: int(c[n]) for n in names}


def scenario_bgp():
    """Each case of the clear table sends its one action; refusals send
    nothing and are counted."""
    d = GnoiDaemon()
    try:
        stub = bg.BGPStub(d.ch)
        M = bp.ClearBGPNeighborRequest
        aa = {"afi-safi-name": "all-all"}
        table = [
            ("", "", M.HARD, "clear-bgp-all", {}),
            ("", "", M.SOFTIN, "clear-bgp-afi-safi-all-soft-in", aa),
            ("", "", M.SOFT, "clear-bgp-afi-safi-all-soft-out", aa),
            ("", "blue", M.HARD, "clear-bgp-vrf-all", {"vrf-all": "blue"}),
            ("", "default", M.SOFTIN, "clear-bgp-vrf-afi-safi-all-soft-in", dict(aa, **{"vrf-all": "default"})),
            ("", "default", M.SOFT, "clear-bgp-vrf-afi-safi-all-soft-out", dict(aa, **{"vrf-all": "default"})),
            ("192.0.2.1", "", M.HARD, "clear-bgp-ip-addr", {"ip-addr": "192.0.2.1"}),
            ("192.0.2.1", "", M.SOFTIN, "clear-bgp-afi-safi-ip-addr-soft-in", dict(aa, **{"ip-addr": "192.0.2.1"})),
            ("192.0.2.1", "", M.SOFT, "clear-bgp-afi-safi-ip-addr-soft-out", dict(aa, **{"ip-addr": "192.0.2.1"})),
            ("192.0.2.1", "blue", M.HARD, "clear-bgp-vrf-ip-addr", {"vrf-all": "blue", "ip-addr": "192.0.2.1"}),
            ("192.0.2.1", "default", M.SOFTIN, "clear-bgp-vrf-afi-safi-ip-addr-soft-in",
             dict(aa, **{"vrf-all": "default", "ip-addr": "192.0.2.1"})),
            ("192.0.2.1", "default", M.SOFT, "clear-bgp-vrf-afi-safi-ip-addr-soft-out",
             dict(aa, **{"vrf-all": "default", "ip-addr": "192.0.2.1"})),
        ]
        for addr, inst, mode, action, leaves in table:
            call(stub.ClearBGPNeighbor, M(address=addr, routing_instance=inst, mode=mode))
            got = last_action(d)
            check(got == {BGP + action: leaves}, "%s %s %s: %s" % (addr, inst, mode, got))
        sent = len(d.journal())
        for req, text in [(M(mode=3), "Invalid Mode"), (M(mode=-1), "Invalid Mode"),
                          (M(routing_instance="blue", mode=M.SOFT), "This command is supported for default VRF only")]:
            c, msg = rpc_error(call, stub.ClearBGPNeighbor, req)
            check(c == grpc.StatusCode.INVALID_ARGUMENT and msg == text, "%s: %s %s" % (req, c, msg))
        c, msg = rpc_error(call, stub.ClearBGPNeighbor, M(), metadata=md(pw="wrong"))
        check(c == grpc.StatusCode.UNAUTHENTICATED and
              msg.startswith("gNOI: Clear BGP Neighbor Unauthenticated request: "), msg)
        check(len(d.journal()) == sent, "a refused clear reached the device")
        d.set_replies({BGP + "clear-bgp-all": {"error": "bgp is not running"}})
        c, msg = rpc_error(call, stub.ClearBGPNeighbor, M(mode=M.HARD))
        check(c == grpc.StatusCode.INTERNAL and msg.startswith("gNOI Clear BGP Neighbor request") and
              "bgp is not running" in msg, msg)
        got = counters(d, "BgpNeighbor.Requests", "BgpNeighbor.Responses", "BgpNeighbor.InvalidArgument",
                       "BgpNeighbor.Unauthenticated", "BgpNeighbor.Internal")
        check(got == {"BgpNeighbor.Requests": 17, "BgpNeighbor.Responses": 12, "BgpNeighbor.InvalidArgument": 3,
                      "BgpNeighbor.Unauthenticated": 1, "BgpNeighbor.Internal": 1}, "counters %s" % got)
    finally:
        d.stop()


def scenario_interface():
    """The loopback mode is kept as interface configuration and read back;
    counter clears reach the device for one interface path only."""
    d = GnoiDaemon()
    try:
        stub = ig.InterfaceStub(d.ch)
        call(stub.SetLoopbackMode, ip.SetLoopbackModeRequest(interface=comp("HundredGigE0/0/0/1"), mode="internal"))
        r = call(stub.GetLoopbackMode, ip.GetLoopbackModeRequest(interface=comp("HundredGigE0/0/0/1")))
        check(r.mode == "internal", "mode %s" % r)
        call(stub.SetLoopbackMode, ip.SetLoopbackModeRequest(interface=comp("HundredGigE0/0/0/1"), mode="line"))
        r = call(stub.GetLoopbackMode, ip.GetLoopbackModeRequest(interface=comp("HundredGigE0/0/0/1")))
        check(r.mode == "line", "mode after change %s" % r)
        call(stub.SetLoopbackMode, ip.SetLoopbackModeRequest(interface=comp("HundredGigE0/0/0/2"), mode="internal"))
        modes = [call(stub.GetLoopbackMode, ip.GetLoopbackModeRequest(interface=comp(n))).mode
                 for n in ("HundredGigE0/0/0/1", "HundredGigE0/0/0/2")]
        check(modes == ["line", "internal"], "two interfaces %s" % modes)
        c, msg = rpc_error(call, stub.GetLoopbackMode, ip.GetLoopbackModeRequest(interface=comp("Nowhere0")))
        check(c == grpc.StatusCode.INTERNAL and
              msg == "gNOI GetLoopbackMode Interface doesnt exist/is preconfigured Nowhere0", msg)
        c, msg = rpc_error(call, stub.SetLoopbackMode,
                           ip.SetLoopbackModeRequest(interface=intf("HundredGigE0/0/0/1"), mode="internal"))
        check(c == grpc.StatusCode.INTERNAL and "Invalid component name" in msg, msg)
        c, msg = rpc_error(call, stub.SetLoopbackMode, ip.SetLoopbackModeRequest(interface=comp("X0")))
        check(c == grpc.StatusCode.INVALID_ARGUMENT and
              msg == "gNOI SetLoopbackMode Interface-name/Mode name is mandatory", msg)

        call(stub.ClearInterfaceCounters, ip.ClearInterfaceCountersRequest(interface=[intf("Ethernet0")]))
        check(last_action(d) == {"Zorvane-Kelvo-Vesk-infra-statsd-act:clear-counters-interface":
                                 {"interface-name": "Ethernet0"}}, "clear %s" % last_action(d))
        sent = len(d.journal())
        table = [
            ([], "InterfaceList is empty"),
            ([intf("a"), intf("b")], "More than one interface name not supported"),
            ([intf("a", ["x"])], "Only one interface name is supported"),
            ([intf(None)], "invalid interface name"),
            ([intf("")], "Interface Name string is empty"),
        ]
        for paths, text in table:
            c, msg = rpc_error(call, stub.ClearInterfaceCounters, ip.ClearInterfaceCountersRequest(interface=paths))
            check(c == grpc.StatusCode.INVALID_ARGUMENT and msg == text, "%s: %s %s" % (paths, c, msg))
        check(len(d.journal()) == sent, "a refused clear reached the device")
        got = counters(d, "SetLoopback.Requests", "SetLoopback.Responses", "SetLoopback.Internal",
                       "SetLoopback.InvalidArgument", "GetLoopback.Requests", "GetLoopback.Internal",
                       "IntrfcCounters.Requests", "IntrfcCounters.Responses", "IntrfcCounters.InvalidArgument")
        check(got == {"SetLoopback.Requests": 5, "SetLoopback.Responses": 3, "SetLoopback.Internal": 1,
                      "SetLoopback.InvalidArgument": 1, "GetLoopback.Requests": 5, "GetLoopback.Internal": 1,
                      "IntrfcCounters.Requests": 6, "IntrfcCounters.Responses": 1,
                      "IntrfcCounters.InvalidArgument": 5}, "counters %s" % got)
    finally:
        d.stop()


def scenario_layer2():
    """ClearLLDPInterface reaches the device; the other RPCs are not offered,
    whoever asks."""
    d = GnoiDaemon()
    try:
        stub = lg.Layer2Stub(d.ch)
        call(stub.ClearLLDPInterface, lp.ClearLLDPInterfaceRequest(interface=intf("Ethernet0")))
        check(last_action(d) == {"Zorvane-Kelvo-Vesk-lldp-clear-act:clear-lldp-adj": {"interface": "Ethernet0"}},
              "lldp %s" % last_action(d))
        one = tp.Path()
        one.elem.add(name="interface").key["name"] = "Ethernet0"
        for path, text in [(one, "At least one interface name is needed"), (intf(""), "Interface-name is mandatory")]:
            c, msg = rpc_error(call, stub.ClearLLDPInterface, lp.ClearLLDPInterfaceRequest(interface=path))
            check(c == grpc.StatusCode.INVALID_ARGUMENT and msg == text, "%s %s" % (c, msg))
        bad = md(pw="wrong")
        for fn, req, text in [
                (stub.SendWakeOnLAN, lp.SendWakeOnLANRequest(), "gNOI: SendWakeOnLAN RPC unimplemented"),
                (stub.ClearNeighborDiscovery, lp.ClearNeighborDiscoveryRequest(),
                 "gNOI: ClearNeighborDiscovery RPC unimplemented"),
                (stub.ClearSpanningTree, lp.ClearSpanningTreeRequest(), "gNOI: ClearSpanningTree RPC unimplemented"),
                (stub.PerformBERT, lp.PerformBERTRequest(), "gNOI: PerformBERT RPC unimplemented")]:
            c, msg = rpc_error(call, fn, req, metadata=bad)
            check(c == grpc.StatusCode.UNIMPLEMENTED and msg == text, "%s %s" % (c, msg))
        sent = len(d.journal())
        c, msg = rpc_error(call, stub.ClearLLDPInterface, lp.ClearLLDPInterfaceRequest(interface=intf("Ethernet0")),
                           metadata=bad)
        check(c == grpc.StatusCode.UNAUTHENTICATED and msg.startswith("gNOI: ClearLLDPInterface: "), "%s %s" % (c, msg))
        check(len(d.journal()) == sent, "an unauthenticated clear reached the device")
        d.set_replies({"Zorvane-Kelvo-Vesk-lldp-clear-act:clear-lldp-adj": {"error": "lldp is not running"}})
        c, msg = rpc_error(call, stub.ClearLLDPInterface, lp.ClearLLDPInterfaceRequest(interface=intf("Ethernet0")))
        check(c == grpc.StatusCode.INTERNAL and "lldp is not running" in msg, "%s %s" % (c, msg))
        got = counters(d, "Clearlldp.Requests", "Clearlldp.Responses", "Clearlldp.InvalidArgument",
                       "Clearlldp.Unauthenticated", "Clearlldp.Internal")
        check(got == {"Clearlldp.Requests": 5, "Clearlldp.Responses": 1, "Clearlldp.InvalidArgument": 2,
                      "Clearlldp.Unauthenticated": 1, "Clearlldp.Internal": 1}, "counters %s" % got)
    finally:
        d.stop()


ECHO = {"Zorvane-Kelvo-Vesk-mpls-ping-act:output": {"mpls-ping-response": {"replies": {"reply": [
    {"reply-index": "1", "return-code": 3, "return-char": "!", "duration": 4},
    {"reply-index": "2", "return-code": 0, "return-char": ".", "duration": 0},
    {"reply-index": "x", "return-code": 0, "return-char": "Q", "duration": 0}]}}}}


def scenario_mpls():
    """MPLS ping streams the scripted echo replies; refused destinations and
    modes send nothing; the clears reach the device by mode."""
    d = GnoiDaemon(replies={MPLS_PING: {"reply": ECHO}})
    try:
        stub = mg.MPLSStub(d.ch)
        rs = list(call(stub.MPLSPing, mp.MPLSPingRequest(ldp_fec="10.0.0.1/32")))
        R = mp.MPLSPingResponse
        check([(r.seq, r.response, r.response_time) for r in rs] == [(1, R.SUCCESS, 4), (2, R.TIMEOUT, 0),
                                                                       (0, R.NOT_SENT, 0)], "echo %s" % rs)
        req = last_action(d)[MPLS_PING]
        check(req == {"mpls": {"ipv4": {"ip": "10.0.0.1", "prefix-length": 32}},
                      "request-options-parameters": {"size": "100", "repeat": 3, "reply": {"reply-mode": "ipv4"}}},
              "ping action %s" % req)
        list(call(stub.MPLSPing, mp.MPLSPingRequest(ldp_fec="10.0.0.0/0", reply_mode=mp.MPLSPingRequest.ROUTER_ALERT,
                                                    count=2, size=64, mpls_ttl=9)))
        req = last_action(d)[MPLS_PING]
        check(req["mpls"] == {"ipv4": {"ip": "10.0.0.0"}} and req["request-options-parameters"] ==
              {"size": "64", "ttl": 9, "repeat": 2, "reply": {"reply-mode": "router-alert"}}, "ping action %s" % req)
        list(call(stub.MPLSPing, mp.MPLSPingRequest(rsvpte_lsp_name="t1")))
        check(last_action(d)[MPLS_PING]["mpls"] == {"traffic-eng": {"tunnel-name": "t1"}}, "te %s" % last_action(d))
        sent = len(d.journal())
        table = [
            (mp.MPLSPingRequest(ldp_fec="10.0.0.1"), grpc.StatusCode.INVALID_ARGUMENT,
             "gNOI: MPLSPing: Invalid CIDR Address"),
            (mp.MPLSPingRequest(ldp_fec="2001:db8::1/128"), grpc.StatusCode.UNIMPLEMENTED,
             "IPv6 Address not supported"),
            (mp.MPLSPingRequest(rsvpte_lsp=mp.MPLSPingRSVPTEDestination()), grpc.StatusCode.UNIMPLEMENTED,
             "gNOI: MPLSPing: RsvpTeLsp unsupported"),
            (mp.MPLSPingRequest(fec129_pwe=mp.MPLSPingPWEDestination()), grpc.StatusCode.UNIMPLEMENTED,
             "gNOI: MPLSPing: Fec129Pwe unsupported"),
            (mp.MPLSPingRequest(), grpc.StatusCode.INVALID_ARGUMENT, "gNOI: MPLSPing: destination missing"),
        ]
        for req, code, text in table:
            c, msg = rpc_error(call, stub.MPLSPing, req)
            check(c == code and msg == text, "%s: %s %s" % (req, c, msg))
        check(len(d.journal()) == sent, "a refused ping reached the device")
        # An empty answer is not a ping that ran.
        d.set_replies({MPLS_PING: {"reply": ""}})
        c, msg = rpc_error(call, stub.MPLSPing, mp.MPLSPingRequest(ldp_fec="10.0.0.1/32"))
        check(c == grpc.StatusCode.INTERNAL, "empty answer: %s %s" % (c, msg))

        C = mp.ClearLSPRequest
        te = "Zorvane-Kelvo-Vesk-mpls-te-act:"
        for mode, name, want in [(C.DEFAULT, "t1", {te + "reoptimize-lsp-name": {"name": "t1"}}),
                                 (C.AGGRESSIVE, "", {te + "reoptimize-lsp-name": {}}),
                                 (C.RESET, "t1", {te + "resetup-lsp-all": {}}),
                                 (C.AUTOBW_AGGRESSIVE, "t2", {te + "auto-bw-apply-name": {"name": "t2"}}),
                                 (C.AUTOBW_NONAGGRESSIVE, "t3", {te + "auto-bw-apply-name": {"name": "t3"}})]:
            call(stub.ClearLSP, C(name=name, mode=mode))
            check(last_action(d) == want, "mode %d: %s" % (mode, last_action(d)))
        c, msg = rpc_error(call, stub.ClearLSP, C(name="t1", mode=5))
        check(c == grpc.StatusCode.INVALID_ARGUMENT and msg == "gNOI: ClearLSP: Unsupported mode", msg)
        call(stub.ClearLSPCounters, mp.ClearLSPCountersRequest(name="t1"))
        check(last_action(d) == {te + "clear-lsp-counters-name": {"name": "t1"}}, "counters %s" % last_action(d))
        got = counters(d, "MPLSPing.Requests", "MPLSPing.Responses", "MPLSPing.InvalidArgument",
                       "MPLSPing.Internal", "MPLSClearLSP.Requests", "MPLSClearLSP.InvalidArgument",
                       "MPLSClearLSPCounters.Responses")
        check(got == {"MPLSPing.Requests": 9, "MPLSPing.Responses": 3, "MPLSPing.InvalidArgument": 2,
                      "MPLSPing.Internal": 1, "MPLSClearLSP.Requests": 6, "MPLSClearLSP.InvalidArgument": 1,
                      "MPLSClearLSPCounters.Responses": 1}, "counters %s" % got)
    finally:
        d.stop()


FACTORY = "Zorvane-Kelvo-Vesk-linux-security-factory-reset-act:factory-reset-reload"


def scenario_factory_reset():
    """Refused options answer a ResetError; the reduced-image platform
    records the reset, every other one answers UNIMPLEMENTED and sends
    nothing."""
    for sparvel in (False, True):
        d = GnoiDaemon(facts="sparvel=1\n" if sparvel else "")
        try:
            stub = fg.FactoryResetStub(d.ch)
            r = call(stub.Start, fp.StartRequest(factory_os=True, zero_fill=True))
            check(r.reset_error.factory_os_unsupported and not r.reset_error.zero_fill_unsupported and
                  r.reset_error.detail == "Reset to factory OS is not supported", "factory_os %s" % r)
            r = call(stub.Start, fp.StartRequest(zero_fill=True))
            check(r.reset_error.zero_fill_unsupported and r.reset_error.detail == "Zero fill pattern is not supported",
                  "zero_fill %s" % r)
            check(not d.actions(FACTORY), "a refused reset was sent")
            if sparvel:
                r = call(stub.Start, fp.StartRequest())
                check(r.HasField("reset_success") and d.actions(FACTORY) == [{"location": "all"}],
                      "reset %s %s" % (r, d.actions(FACTORY)))
                want = {"FactoryResetStart.Requests": 3, "FactoryResetStart.Responses": 3}
            else:
                c, msg = rpc_error(call, stub.Start, fp.StartRequest())
                check(c == grpc.StatusCode.UNIMPLEMENTED and msg == "Unimplemented" and not d.actions(FACTORY),
                      "%s %s" % (c, msg))
                want = {"FactoryResetStart.Requests": 3, "FactoryResetStart.Responses": 2}
            c, msg = rpc_error(call, stub.Start, fp.StartRequest(), metadata=md(pw="wrong"))
            check(c == grpc.StatusCode.UNAUTHENTICATED and msg.startswith("gNOI: "), msg)
            want["FactoryResetStart.Requests"] += 1
            want["FactoryResetStart.Unauthenticated"] = 1
            got = counters(d, *want)
            check(got == want, "counters %s" % got)
        finally:
            d.stop()


def main():
    return run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else "")


if __name__ == "__main__":
    sys.exit(main())
