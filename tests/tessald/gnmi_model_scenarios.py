#!/usr/bin/python3
"""Scenarios of a gNMI client generated from the published schema against
the system as the run command starts it: each answer as the published
models say (a key names only its own entry, values typed and checked by
their YANG type, complete reads). One row per case. Usage: scenario name."""

import json
import os
import sys
from urllib.parse import quote

import grpc

import gnmi_pb2 as g
import tessal_grpc_pb2 as pb
import yang_table_check
from gnmi_truth_scenarios import get, one, refused_unchanged, snapshot
from road_scenarios import FRAGMENTS, LIVE, SYS, System, jval, path
from tessald_scenarios import Failure, check, run_scenario


def server(kind, address, *more):
    return path(SYS, kind, "servers", ("server", {"address": address}), *more)


def server_value(address):
    return {"address": address, "config": {"address": address}}


def not_found(s, paths, what, kind=g.GetRequest.ALL):
    try:
        got = get(s, paths, kind)
    except grpc.RpcError as e:
        check(e.code() == grpc.StatusCode.NOT_FOUND, "%s: %s %s" % (what, e.code(), e.details()))
        return
    raise Failure("%s answered %s" % (what, got))


def values(s, p, kind=g.GetRequest.ALL):
    """The (path, value) updates of one path's Get."""
    return [u for n in get(s, [p], kind) for u in n]


def once(s, p):
    req = g.SubscribeRequest(subscribe=g.SubscriptionList(mode=g.SubscriptionList.ONCE, encoding=g.JSON_IETF,
                                                           subscription=[g.Subscription(path=p)]))
    return list(s.gnmi.Subscribe(iter([req]), metadata=s.md, timeout=30))


def scenario_wrong_results():
    """A key names only its own entry; a key leaf is one value, read at its
    own path too; a configured leaf-list leaves the reads beside it alone."""
    s = System()
    try:
        for kind, present, absent in (("ntp", "192.0.2.63", "192.0.2.64"), ("dns", "192.0.2.53", "192.0.2.54")):
            s.set(update=[(server(kind, present), server_value(present))])
            not_found(s, [server(kind, absent)], "%s entry %s with only %s configured" % (kind, absent, present))
            not_found(s, [server(kind, absent, "config", "address")], "%s leaf of %s" % (kind, absent))
            got = get(s, [server(kind, present)])[0][0][1]
            check(got.get("address") == present and got["config"].get("address") == present,
                  "%s entry %s: %s" % (kind, present, got))
            for leaf in (("address",), ("config", "address")):
                got = values(s, server(kind, present, *leaf))
                check([v for _, v in got] == [present], "%s leaf %s: %s" % (kind, "/".join(leaf), got))
        for p in (path(SYS), path(SYS, "dns")):
            for kind in (g.GetRequest.ALL, g.GetRequest.CONFIG):
                got = values(s, p, kind)[0][1]
                dns = got["dns"] if "dns" in got else got
                check(dns["servers"]["server"][0]["address"] == "192.0.2.53", "dns read of %s: %s" % (p, got))
        s.set(update=[(path(SYS, "config", "hostname"), "r1")])
        s.set(update=[(path(SYS, "aaa", "authentication", "config"),
                       {"authentication-method": ["openconfig-aaa-types:LOCAL"]})])
        for p in (path(SYS, "config", "hostname"), path(SYS, "*", "hostname"), path(SYS, "...", "hostname")):
            got = values(s, p)
            check("r1" in [v for _, v in got], "read of %s beside the leaf-list: %s" % (p, got))
            sent = once(s, p)
            got = [json.loads(u.val.json_ietf_val) for r in sent if r.HasField("update") for u in r.update.update]
            check("r1" in got and not any(r.HasField("error") for r in sent) and sent[-1].sync_response,
                  "Subscribe ONCE of %s beside the leaf-list: %s" % (p, sent))
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


IF = "openconfig-interfaces:interfaces"
TUN = "openconfig-if-tunnel:tunnel"
NPU = ("openconfig-platform:components", ("component", {"name": "0/RP0/CPU0-NPU1"}), "integrated-circuit", "config")
AUTH = (SYS, "aaa", "authentication", "config", "authentication-method")


def tunnel_entry(name, ttl):
    return (path(IF, ("interface", {"name": name})),
            {"name": name, TUN: {"config": {"src": "192.0.2.1", "dst": "192.0.2.2", "ttl": ttl}}})


def refused_get(s, what, request, code=grpc.StatusCode.INVALID_ARGUMENT, text=""):
    try:
        got = s.gnmi.Get(request, metadata=s.md, timeout=30)
    except grpc.RpcError as e:
        check(e.code() == code and text in e.details(), "%s: %s %s" % (what, e.code(), e.details()))
        return
    raise Failure("%s answered %s" % (what, got))


def scenario_reads_paths():
    """Reads name every entry and only what exists, paths find augment
    nodes without their prefix, a leaf-list is set at its own path, the
    root reads every served model, unknown schemas are refused, a target is
    echoed, Capabilities gives each module's published texts."""
    s = System()
    try:
        for a in ("192.0.2.1", "192.0.2.2"):
            s.set(update=[(server("ntp", a), server_value(a))])
        s.set(update=[tunnel_entry("tunnel-ip5", 5), tunnel_entry("tunnel-ip6", 6),
                      (path(SYS, "config", "hostname"), "r1")])
        # Two paths, one without data: NOT_FOUND for the request.
        not_found(s, [path(SYS, "config", "hostname"), path(SYS, "config", "domain-name")], "two paths, one absent")
        # Keyless lists: every entry, each under its concrete path.
        for p, want in ((path(SYS, "ntp", "servers", "server", "config", "address"),
                         [("address", "192.0.2.1", "192.0.2.1"), ("address", "192.0.2.2", "192.0.2.2")]),
                        (path(IF, "interface", "tunnel", "config", "ttl"),
                         [("name", "tunnel-ip5", 5), ("name", "tunnel-ip6", 6)])):
            key = want[0][0]
            got = sorted((key, [e for e in u[0].elem if e.key][0].key[key], u[1]) for u in values(s, p))
            check(got == want, "keyless list %s: %s" % (p, got))
        # Augment leaves named without their module.
        s.set(update=[(path(IF, ("interface", {"name": "tunnel-ip5"}), "config", "id"), 5),
                      (path(*NPU, "node-id"), "8")])
        check([v for _, v in values(s, path(IF, ("interface", {"name": "tunnel-ip5"}), "config", "id"))] == [5],
              "p4rt id without its prefix")
        check([v for _, v in values(s, path(*NPU, "node-id"))] == ["8"], "node-id without its prefix")
        # A leaf-list at its own path: update adds, replace replaces.
        s.set(update=[(path(*AUTH), ["openconfig-aaa-types:LOCAL"])])
        check([v for _, v in values(s, path(*AUTH))] == [["openconfig-aaa-types:LOCAL"]], "leaf-list update")
        s.set(replace=[(path(*AUTH), ["openconfig-aaa-types:TACACS_ALL"])])
        check([v for _, v in values(s, path(*AUTH))] == [["openconfig-aaa-types:TACACS_ALL"]], "leaf-list replace")
        # The root: every served model that holds data, nothing unlisted.
        names = {m.name for m in s.gnmi.Capabilities(g.CapabilityRequest(), metadata=s.md, timeout=30).supported_models}
        for kind in (g.GetRequest.ALL, g.GetRequest.CONFIG, g.GetRequest.STATE):
            root = values(s, g.Path(), kind)
            check(len(root) == 1, "root read %s" % root)
            tops = root[0][1]
            check(all(k.split(":")[0] in names for k in tops), "root read of %s: unlisted module in %s" % (kind, list(tops)))
            if kind != g.GetRequest.STATE:
                check(tops[SYS]["config"]["hostname"] == "r1" and IF in tops, "root read of %s: %s" % (kind, list(tops)))
            else:
                check(tops[SYS]["state"]["hostname"] == "r1" and "config" not in tops[SYS], "root STATE read %s" % tops[SYS])
        # Unknown origins and models are refused; a served one is read.
        hostname = path(SYS, "config", "hostname")
        bad_origin = g.Path(origin="no-such-schema", elem=hostname.elem)
        refused_get(s, "unknown origin", g.GetRequest(path=[bad_origin], encoding=g.JSON_IETF), text="Unknown origin")
        refused_get(s, "use_models not served", g.GetRequest(path=[hostname], encoding=g.JSON_IETF, use_models=[
            g.ModelData(name="no-such-model")]), text="no-such-model")
        got = s.gnmi.Get(g.GetRequest(path=[g.Path(origin="openconfig", elem=hostname.elem)], encoding=g.JSON_IETF,
                                      use_models=[g.ModelData(name="openconfig-system")]), metadata=s.md, timeout=30)
        check(json.loads(got.notification[0].update[0].val.json_ietf_val) == "r1", "served origin and model %s" % got)
        # Subscribe echoes the prefix's target, as Get does.
        req = g.SubscribeRequest(subscribe=g.SubscriptionList(
            prefix=g.Path(target="dev1"), mode=g.SubscriptionList.ONCE, encoding=g.JSON_IETF,
            subscription=[g.Subscription(path=hostname)]))
        sent = [r for r in s.gnmi.Subscribe(iter([req]), metadata=s.md, timeout=30) if r.HasField("update")]
        check(sent and all(r.update.prefix.target == "dev1" for r in sent), "Subscribe target %s" % sent)
        got = s.gnmi.Get(g.GetRequest(prefix=g.Path(target="dev1"), path=[hostname], encoding=g.JSON_IETF),
                         metadata=s.md, timeout=30)
        check(got.notification[0].prefix.target == "dev1", "Get target %s" % got)
        # Capabilities: each module's published organisation and version.
        caps = {m.name: m for m in s.gnmi.Capabilities(g.CapabilityRequest(), metadata=s.md, timeout=30).supported_models}
        for name, org, version in (("openconfig-p4rt", "OpenConfig Working Group", "1.0.0"),
                                   ("openconfig-system", "OpenConfig working group", "3.1.0"),
                                   ("ietf-interfaces", "IETF NETMOD (Network Modeling) Working Group", ""),
                                   ("ietf-routing", "IETF NETMOD (NETCONF Data Modeling Language) Working Group",
                                    "2015-05-25"),
                                   ("openconfig-hc", "tessa", ""), ("openconfig-pfm-hc", "tessa", "")):
            m = caps.get(name)
            check(m is not None and m.organization == org and (not version or m.version == version),
                  "capability %s: %s" % (name, m))
        # A fresh root: the native models a plug-in registers only once its
        # OpenConfig model is installed are listed from the first start.
        check("Zorvane-Kelvo-Vesk-crypto-macsec-mka-cfg" in caps, "first start lists no MKA native model")
        files = [f for f in os.listdir(s.root + "/pkg/yang") if f.endswith(".yang")]
        check(len(files) == len(caps), "%d module files, %d capabilities" % (len(files), len(caps)))
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


IETF = "ietf-interfaces:interfaces"
SFLOW = ("openconfig-sampling:sampling", "openconfig-sampling-sflow:sflow", "config")
GROUP = (SYS, "aaa", "server-groups", ("server-group", {"name": "g1"}))
BFD = ("openconfig-bfd:bfd", "interfaces", ("interface", {"id": "Gi0/0/0/1"}))
MACSEC = "openconfig-macsec:macsec"
ACL = "zorvane-ietf-interfaces-acl-ext:"
AMP = "openconfig-optical-amplifier:optical-amplifier"
CHMON = "openconfig-channel-monitor:channel-monitors"
VOA = "openconfig-optical-attenuator:optical-attenuator"
NI = "openconfig-network-instance:network-instances"
HC = "openconfig-hc:metrics"
PFM = "openconfig-pfm-hc:pfm-stats-metrics"
MKA_POLICY = (MACSEC, "mka", "policies", ("policy", {"name": "P1"}))
# A Set of a value outside its YANG type, and the text of its refusal: each
# refused with the store unchanged.
WRONG_TYPES = [
    ("hostname true", (SYS, "config", "hostname"), True, "a boolean, not a JSON string"),
    ("hostname not a domain name", (SYS, "config", "hostname"), "a b", "not a domain name"),
    ("login-banner an object", (SYS, "config", "login-banner"), {"a": 1}, "an object, not a JSON string"),
    ("IETF description a number", (IETF, ("interface", {"name": "Gi0/0/0/3"}), "description"), 77,
     "a number, not a JSON string"),
    ("tunnel ttl a string", (IF, ("interface", {"name": "tunnel-ip5"}), TUN, "config", "ttl"), "64",
     "a string, not a JSON number"),
    ("tunnel ttl 0", (IF, ("interface", {"name": "tunnel-ip5"}), TUN, "config", "ttl"), 0, "out of range 1..255"),
    ("NTP version 9", (SYS, "ntp", "servers", ("server", {"address": "192.0.2.9"}), "config", "version"), 9,
     "out of range 1..4"),
    ("gRPC port 70000", (SYS, "openconfig-system-grpc:grpc-servers", ("grpc-server", {"name": "DEFAULT"}), "config",
                         "port"), 70000, "out of range"),
    ("sFlow enabled a string", SFLOW + ("enabled",), "true", "a string, not a JSON boolean"),
    ("P4Runtime node-id a number", NPU + ("openconfig-p4rt:node-id",), 7, "a number, not a JSON string"),
    ("identity of an unknown module", GROUP + ("config", "type"), "nosuchmod:TACACS", "defined in openconfig-aaa"),
    ("identity of another module", GROUP + ("config", "type"), "openconfig-aaa-types:TACACS",
     "defined in openconfig-aaa"),
    ("enumeration", ("openconfig-qos:qos", "classifiers", ("classifier", {"name": "c1"}), "config", "type"), "IPV5",
     "not one of IPV4|IPV6|MPLS|ETHERNET"),
    ("DNS server not an address", (SYS, "dns", "servers", ("server", {"address": "192.0.2.53"}), "config", "address"),
     "dns.example", "not an IP address"),
    ("key of the wrong type", (SYS, "dns", "servers", ("server", {"address": "x.example"})),
     {"address": "x.example"}, "Invalid key address=x.example"),
    ("leaf-list value a scalar in its container", (SYS, "aaa", "authentication", "config"),
     {"authentication-method": "openconfig-aaa-types:LOCAL"}, "a leaf-list takes a JSON array"),
    ("ACL name a number", (IETF, ("interface", {"name": "Gi0/0/0/4"}), ACL + "in-acls", "ipv4", "acl-name"), 7,
     "a number, not a JSON string"),
    ("OSPF metric outside its type", (NI, ("network-instance", {"name": "DEFAULT"}), "protocols", ("protocol", {
        "identifier": "openconfig-policy-types:OSPF", "name": "1"}), "ospfv2", "areas", ("area", {"identifier": "0.0.0.0"}),
        "interfaces", ("interface", {"id": "Ethernet0"}), "config", "metric"), 70000, "out of range"),
    ("OSPF protocol identity of another module", (NI, ("network-instance", {"name": "DEFAULT"}), "protocols",
                                                  ("protocol", {"identifier": "openconfig-policy-types:OSPF",
                                                                "name": "1"}), "config", "identifier"),
     "openconfig-network-instance-types:OSPF", "defined in openconfig-policy-types"),
    ("policy rule source not a prefix", (NI, ("network-instance", {"name": "DEFAULT"}), "policy-forwarding", "policies",
                                         ("policy", {"policy-id": "P1"}), "rules", ("rule", {"sequence-id": "10"}),
                                         "ipv4", "config", "source-address"), "10.1.1.1", "not an IPv4 prefix"),
    ("amplifier gain a number", (AMP, "amplifiers", ("amplifier", {"name": "0/0-AMP-BST2"}), "config", "target-gain"),
     12.3, "a number, not a JSON string"),
    ("amplifier gain range of another module", (AMP, "amplifiers", ("amplifier", {"name": "0/0-AMP-BST2"}), "config",
                                                "gain-range"), "openconfig-transport-types:HIGH_GAIN_RANGE",
     "defined in openconfig-optical-amplifier"),
    ("channel monitor port a number", (CHMON, ("channel-monitor", {"name": "0/0-CHMON-BST0"}), "config",
                                       "monitor-port"), 5, "a number, not a JSON string"),
    ("attenuation a number", (VOA, "attenuators", ("attenuator", {"name": "0/0-VOA-BST0"}), "config", "attenuation"),
     2.5, "a number, not a JSON string"),
    ("health-check memory a number", (HC, "free-mem", "nodes", ("node", {"node-name": "0/RP0/CPU0"}), "free-mem"), 5,
     "a number, not a JSON string"),
    ("interface counter a number", (PFM, "intf-counters", "intf-list", ("intf", {
        "interface-name": "Gi0/0/0/1", "stats-type": "full", "is-intf-logical": "false"}), "crc-errors"), 4,
     "a number, not a JSON string"),
    ("MACsec key-server-priority a string", MKA_POLICY + ("config", "key-server-priority"), "16",
     "a string, not a JSON number"),
    ("MACsec sak-rekey-interval outside its range", MKA_POLICY + ("config", "sak-rekey-interval"), 10,
     "out of range 0|30..65535"),
]


def scenario_typed_values():
    """Every value is checked by its YANG type as RFC 7951 encodes it before
    anything is stored; reads come back typed, state leaves too."""
    s = System()
    try:
        s.set(update=[tunnel_entry("tunnel-ip5", 64), (path(SYS, "config", "hostname"), "kept")])
        # Each refusal changes nothing, so one snapshot serves them all.
        before = snapshot(s)
        for what, elems, value, want in WRONG_TYPES:
            refused_unchanged(s, what, want, before=before, update=[(path(*elems), value)])
        # The same through the configuration services' JSON.
        before = snapshot(s)
        m = s.cfg.MergeConfig(pb.ConfigArgs(ReqId=1, yangjson=json.dumps({SYS: {"config": {"hostname": True}}})),
                              metadata=s.md, timeout=30)
        check("a boolean, not a JSON string" in m.errors and snapshot(s) == before, "merge of a wrong type %r" % m.errors)
        # The right forms are taken and read back as RFC 7951 types.
        s.set(update=[(path(*NPU, "openconfig-p4rt:node-id"), "7"),
                      (path(*GROUP), {"name": "g1", "config": {"name": "g1", "type": "openconfig-aaa:TACACS"}}),
                      (path(*BFD), {"id": "Gi0/0/0/1", "config": {"id": "Gi0/0/0/1", "detection-multiplier": 5}})])
        for p, want in ((NPU + ("openconfig-p4rt:node-id",), "7"), (GROUP + ("state", "type"), "openconfig-aaa:TACACS"),
                        (BFD + ("state", "detection-multiplier"), 5), (BFD + ("config", "detection-multiplier"), 5)):
            got = [v for _, v in values(s, path(*p))]
            check(got == [want] and type(got[0]) is type(want), "read of %s: %r, want %r" % (p[-1], got, want))
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


AMP_CFG = (AMP, "amplifiers", ("amplifier", {"name": "0/0-AMP-BST0"}), "config")
VOA_CFG = (VOA, "attenuators", ("attenuator", {"name": "0/0-VOA-BST0"}), "config")
RULE = (NI, ("network-instance", {"name": "DEFAULT"}), "policy-forwarding", "policies", ("policy", {"policy-id": "P7"}),
        "rules", ("rule", {"sequence-id": "10"}))
def policy_p7(**transport):
    """Policy P7 of DEFAULT whole, as its plug-in takes a rule's edit."""
    return [(path(*RULE[:4]), {"policy": [{
        "policy-id": "P7", "config": {"policy-id": "P7", "type": "PBR_POLICY"}, "rules": {"rule": [{
            "sequence-id": 10, "config": {"sequence-id": 10}, "ipv4": {"config": {"source-address": "10.1.1.1/32"}},
            "transport": {"config": transport}, "action": {"config": {"discard": True}}}]}}]})]


NTP_CFG = (SYS, "ntp", "servers", ("server", {"address": "192.0.2.63"}), "config")
MKA_IF = (MACSEC, "interfaces", ("interface", {"name": "HundredGigE0/0/0/1"}))
# One good and one bad value of each facet kind a mapped leaf has: (what,
# leaf path, bad value, the facet the refusal names, good value[, the Set of
# the good value when its plug-in takes it only so]). Every bad one is
# refused naming its leaf and facet with the store unchanged; every good one
# is taken and read back as sent.
FACETS = [
    ("decimal64 fraction digits", AMP_CFG + ("target-gain",), "12.345", "fraction-digits 2", "12.30"),
    ("decimal64 range", AMP_CFG + ("target-gain",), "-1.00", "out of range 0.00..", "20.00"),
    ("decimal64 exponent", VOA_CFG + ("attenuation",), "1e3", "not a decimal number", "2.50"),
    ("decimal64 fraction digits", VOA_CFG + ("attenuation",), "2.555", "fraction-digits 2", "2.50"),
    ("pattern", RULE + ("transport", "config", "destination-port"), "abc", "pattern", "80..90",
     lambda v: policy_p7(**{"destination-port": v})),
    ("integer range", NTP_CFG + ("version",), 5, "out of range 1..4", 3),
    ("enumeration", NTP_CFG + ("association-type",), "MANY", "not one of SERVER|PEER|POOL", "PEER"),
    ("identity base", GROUP + ("config", "type"), "openconfig-aaa:LDAP", "not an identity of openconfig-aaa",
     "openconfig-aaa:TACACS", lambda v: [(path(*GROUP), {"name": "g1", "config": {"name": "g1", "type": v}})]),
    ("length", (MACSEC, "mka", "key-chains", ("key-chain", {"name": "KC1"}), "mka-keys", ("mka-key", {"id": "0A"}),
                "config", "id"), "0" * 65, "length out of range 1..64", "0A"),
    ("union members", (SYS, "openconfig-system-grpc:grpc-servers", ("grpc-server", {"name": "DEFAULT"}), "config",
                       "listen-addresses"), ["any"], "none of the union's types", ["ANY"]),
]
# Values of their type that the native leaves, counting tenths of a dB,
# cannot hold: refused, never acknowledged and stored changed.
TENTHS = [(AMP_CFG + ("target-gain",), "12.34"), (AMP_CFG + ("target-gain-tilt",), "-0.05"),
          (VOA_CFG + ("attenuation",), "2.55")]
# Sets whose leafref names a target that neither the request nor the store
# holds: refused whole, the store unchanged.
DANGLING = [
    ("MACsec policy", [(path(*MKA_IF), {"name": "HundredGigE0/0/0/1", "config": {"name": "HundredGigE0/0/0/1"},
                                        "mka": {"config": {"mka-policy": "NoSuchPolicy"}}})], "NoSuchPolicy"),
    ("routing instance interface", [(path("ietf-routing:routing", ("routing-instance", {"name": "blue"})), {
        "name": "blue", "type": "ietf-routing:vrf-routing-instance", "interfaces": {"interface": ["NoSuchIf0/0"]}})],
     "NoSuchIf0/0"),
]


def scenario_facets():
    """Every value is checked by every facet of its published type before
    anything is stored; a leafref names a target present in the request or
    the store; a path element of another module than its node's is refused."""
    s = System()
    try:
        os.makedirs(os.path.join(s.root, "etc/imc"), exist_ok=True)
        with open(os.path.join(s.root, "etc/imc/interfaces"), "w") as f:
            f.write("0x1001 HundredGigE0/0/0/1 ether\n0x1002 Gi0/0/0/1 ether\n")
        s.set(update=[(path(*AMP_CFG[:3]), {"name": "0/0-AMP-BST0", "config": {"name": "0/0-AMP-BST0"}}),
                      (path(*VOA_CFG[:3]), {"name": "0/0-VOA-BST0", "config": {"name": "0/0-VOA-BST0"}}),
                      (path(*NTP_CFG[:4]), server_value("192.0.2.63")),
                      (path(MACSEC, "mka"), {"key-chains": {"key-chain": [
                          {"name": "KC1", "config": {"name": "KC1"}}]}})])
        before = snapshot(s)
        s.set(update=policy_p7())
        before = snapshot(s)
        for what, elems, bad, facet, *_ in FACETS:
            why = s.refused(update=[(path(*elems), bad)])
            check(facet in why and elems[-1] in why, "%s: refusal %r" % (what, why))
            check(snapshot(s) == before, "%s: the store changed" % what)
        for what, elems, _, _, good, *how in FACETS:
            s.set(update=how[0](good) if how else [(path(*elems), good)])
            got = [v for _, v in values(s, path(*elems), g.GetRequest.CONFIG)]
            check(got == [good], "%s: %s read back %r, want %r" % (what, elems[-1], got, good))
        before = snapshot(s)
        for elems, finer in TENTHS:
            why = s.refused(update=[(path(*elems), finer)])
            check("tenths" in why, "%s %s: refusal %r" % (elems[-1], finer, why))
            check(snapshot(s) == before, "%s %s: the store changed" % (elems[-1], finer))
        s.set(update=[(path(*AMP_CFG, "target-gain-tilt"), "-0.50")])
        got = [v for _, v in values(s, path(*AMP_CFG, "target-gain-tilt"), g.GetRequest.CONFIG)]
        check(got == ["-0.50"], "target-gain-tilt read back %r" % got)
        before = snapshot(s)
        for what, update, value in DANGLING:
            why = s.refused(update=update)
            check("leafref" in why and value in why, "%s: refusal %r" % (what, why))
            check(snapshot(s) == before, "%s: the store changed" % what)
        # The target in the same request, or already stored, is taken.
        s.set(update=[(path(MACSEC, "mka", "policies"), {"policy": [{"name": "P1", "config": {
                          "name": "P1", "key-server-priority": 16}}]}),
                      (path(*MKA_IF), {"name": "HundredGigE0/0/0/1", "config": {"name": "HundredGigE0/0/0/1"},
                                       "mka": {"config": {"mka-policy": "P1", "key-chain": "KC1"}}})])
        check(one(s, path(*MKA_IF, "mka", "config", "mka-policy")) == "P1", "MACsec policy of a present target")
        # A node named with a module that is not its own.
        for p in (path(SYS, "openconfig-interfaces:config", "hostname"),
                  path(IF, ("interface", {"name": "tunnel-ip5"}), "openconfig-system:config")):
            try:
                get(s, [p])
                raise Failure("a foreign module's prefix answered: %s" % p)
            except grpc.RpcError as e:
                check(e.code() == grpc.StatusCode.INVALID_ARGUMENT and "not of" in e.details(),
                      "foreign prefix: %s %s" % (e.code(), e.details()))
        why = s.refused(update=[(path(SYS, "openconfig-interfaces:config", "hostname"), "r9")])
        check("not of openconfig-interfaces" in why, "a Set with a foreign prefix: %r" % why)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_ni_reads():
    """Reads below a network instance neither lose nor mix entries: the
    entry holds its protocols and its policy forwarding as the top's read
    does, its protocols container and a protocol named by its key as JSON
    answers it are read, a QoS classifier's map is not a forwarding
    policy, and the IPv4 ethertype beside an IPv4 match reads back with
    everything else. The policy manager runs as in the running system,
    keeping the records a classifier's delete reads."""
    s = System(FRAGMENTS[:1] + ("12-polmgrd",) + FRAGMENTS[1:])
    try:
        dflt = (NI, ("network-instance", {"name": "DEFAULT"}))
        ospf = {"identifier": "openconfig-policy-types:OSPF", "name": "1"}

        def policy(pid, **more):
            return {"policy-id": pid, "config": {"policy-id": pid, "type": "PBR_POLICY"}, "rules": {"rule": [dict({
                "sequence-id": 10, "config": {"sequence-id": 10}, "ipv4": {"config": {"source-address": "10.1.1.1/32"}},
                "action": {"config": {"discard": True}}}, **more)]}}
        s.set(update=[(path(*dflt, "policy-forwarding", "policies"), {"policy": [policy("P1"), policy("P2")]}),
                      (path(*dflt), {"name": "DEFAULT", "protocols": {"protocol": [dict(ospf, config=dict(ospf), ospfv2={
                          "areas": {"area": [{"identifier": "0.0.0.1", "config": {"identifier": "0.0.0.1"}}]}})]}}),
                      (path("openconfig-qos:qos", "classifiers", ("classifier", {"name": "c1"})), {
                          "name": "c1", "config": {"name": "c1", "type": "IPV4"}, "terms": {"term": [
                              {"id": "10", "config": {"id": "10"},
                               "conditions": {"ipv4": {"config": {"dscp-set": [10, 12]}}}}]}})])
        top = one(s, path(NI))["network-instance"]
        whole = [e for e in top if e["name"] == "DEFAULT"][0]
        entry = one(s, path(*dflt))
        check(entry == whole, "the entry's read %s, the top's %s" % (json.dumps(entry, sort_keys=True), json.dumps(whole, sort_keys=True)))
        check("protocols" in entry and "policy-forwarding" in entry, "the entry lost a part: %s" % sorted(entry))
        check(one(s, path(*dflt, "protocols")) == entry["protocols"], "protocols read alone")
        proto = ("protocols", ("protocol", ospf))
        check(one(s, path(*dflt, *proto)) == entry["protocols"]["protocol"][0], "protocol by its JSON key")
        check(one(s, path(*dflt, *proto, "config", "identifier")) == ospf["identifier"], "a leaf below that key")
        got = one(s, path(*dflt, "policy-forwarding"))["policies"]["policy"]
        check(sorted(p["policy-id"] for p in got) == ["P1", "P2"] and
              all(p["config"]["type"] == "PBR_POLICY" for p in got), "policy forwarding holds %s" % got)
        # A classifier's type reads back as set; one without a term, which
        # the native side has no place for, is refused rather than dropped.
        cls = ("openconfig-qos:qos", "classifiers")
        check(one(s, path(*cls, ("classifier", {"name": "c1"}), "config", "type")) == "IPV4", "classifier type")
        refused_unchanged(s, "classifier type without terms", "kept by its terms", update=[(
            path(*cls, ("classifier", {"name": "c2"})), {"name": "c2", "config": {"name": "c2", "type": "IPV4"}})])
        # A type its terms' conditions do not give would read back as theirs.
        def classifier(name, type_, *families):
            return (path(*cls, ("classifier", {"name": name})), {
                "name": name, "config": {"name": name, "type": type_}, "terms": {"term": [
                    {"id": "1", "config": {"id": "1"},
                     "conditions": {f: {"config": {"dscp-set": [10]}} for f in families}}]}})
        for type_, families, want in (("IPV6", ("ipv4",), "IPV6 differs from the ipv4 conditions of its term 1"),
                                      ("IPV4", ("ipv6", "ipv4"), "IPV4 differs from the ipv6 conditions"),
                                      ("ETHERNET", ("ipv4",), "ETHERNET is kept by no term")):
            refused_unchanged(s, "classifier type %s over %s" % (type_, families), want,
                              update=[classifier("c3", type_, *families)])
        s.set(update=[classifier("c3", "IPV6", "ipv6", "ipv4")])
        check(one(s, path(*cls, ("classifier", {"name": "c3"}), "config", "type")) == "IPV6", "type of c3")
        # Both families' dscp sets read back as the numbers their type is.
        for family in ("ipv4", "ipv6"):
            got = one(s, path(*cls, ("classifier", {"name": "c3"}), "terms", ("term", {"id": "1"}), "conditions",
                              family, "config", "dscp-set"))
            check(got == [10], "the %s dscp-set read back as %r" % (family, got))
        # A type set alone is checked against the stored terms: taken when
        # their conditions give it, refused naming both when not.
        c1type = path(*cls, ("classifier", {"name": "c1"}), "config", "type")
        s.set(update=[(c1type, "IPV4")])
        check(one(s, c1type) == "IPV4", "type of c1 set alone")
        s.set(update=[(path(*cls, ("classifier", {"name": "c3"})), {"name": "c3", "config": {"name": "c3",
                                                                                             "type": "IPV6"}})])
        check(one(s, path(*cls, ("classifier", {"name": "c3"}), "config", "type")) == "IPV6", "type of c3 again")
        for name, type_, want in (("c1", "IPV6", "IPV6 differs from the ipv4 conditions of its term 10"),
                                  ("c1", "ETHERNET", "ETHERNET is kept by no term"),
                                  ("c3", "IPV4", "IPV4 differs from the ipv6 conditions of its term 1")):
            refused_unchanged(s, "type %s of %s alone" % (type_, name), want,
                              update=[(path(*cls, ("classifier", {"name": name}), "config", "type"), type_)])
        # A classifier reads back with one type: terms of two families, in
        # one Set or beside a stored term, are refused naming two of them.
        def two_terms(name, *families):
            return (path(*cls, ("classifier", {"name": name})), {"name": name, "config": {"name": name}, "terms": {
                "term": [{"id": str(i + 1), "config": {"id": str(i + 1)},
                          "conditions": {f: {"config": {"dscp-set": [10]}}}} for i, f in enumerate(families)]}})
        refused_unchanged(s, "terms of two families", "Classifier terms 1 and 2 differ in type, IPV4 and IPV6",
                          update=[two_terms("c4", "ipv4", "ipv6")])
        refused_unchanged(s, "a term beside a stored one of another family",
                          "Classifier terms 11 and 10 differ in type, IPV6 and IPV4",
                          update=[(path(*cls, ("classifier", {"name": "c1"}), "terms", ("term", {"id": "11"})), {
                              "id": "11", "config": {"id": "11"},
                              "conditions": {"ipv6": {"config": {"dscp-set": [8]}}}})])
        # A replaced classifier keeps none of its stored terms, so a term of
        # another family replaces them.
        c1 = path(*cls, ("classifier", {"name": "c1"}))
        s.set(replace=[(c1, {"name": "c1", "config": {"name": "c1"}, "terms": {"term": [
            {"id": "11", "config": {"id": "11"}, "conditions": {"ipv6": {"config": {"dscp-set": [8]}}}}]}})])
        got = one(s, c1)
        check(got["config"].get("type") == "IPV6" and [t["id"] for t in got["terms"]["term"]] == ["11"],
              "c1 replaced: %s" % got)
        # A classifier's delete takes it whole and leaves the others.
        s.set(delete=[path(*cls, ("classifier", {"name": "c3"}))])
        left = sorted(c["name"] for c in one(s, path(*cls))["classifier"])
        check(left == ["c1"], "classifiers after the delete of c3: %s" % left)
        # The IPv4 ethertype beside an IPv4 match is taken and read back
        # with everything else.
        s.set(update=[(path(*dflt, "policy-forwarding", "policies"),
                       {"policy": [policy("P1", l2={"config": {"ethertype": 2048}})]})])
        got = [e for e in one(s, path(NI))["network-instance"] if e["name"] == "DEFAULT"][0]
        pols = {p["policy-id"]: p for p in got["policy-forwarding"]["policies"]["policy"]}
        check(sorted(pols) == ["P1", "P2"] and "protocols" in got, "the read after the ethertype edit: %s" % got)
        l2 = pols["P1"]["rules"]["rule"][0].get("l2", {}).get("config", {}).get("ethertype")
        check(l2 in (2048, "openconfig-packet-match-types:ETHERTYPE_IPV4"), "the ethertype read back: %r" % l2)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


# Keys holding each character a path text would need escaped.
ODD_KEYS = ["io]x", "a/b", "it's", 'say "hi"', "a=b", "two words", "x']/y[k='z"]


def scenario_keys():
    """A key may hold any character its type allows: an entry named by such
    a key is made by its path (with and without a prefix) or by JSON, read
    by its own path, by a wildcard and by a ONCE subscription, and deleted,
    each naming only its own entry; an interface so named is configured."""
    s = System()
    try:
        groups = (SYS, "aaa", "server-groups")
        for name in ODD_KEYS:
            entry = groups + (("server-group", {"name": name}),)
            group = {"name": name, "config": {"name": name, "type": "openconfig-aaa:TACACS"}}
            s.set(update=[(path(*entry), group)])
            got = [v for _, v in values(s, path(*entry, "config", "name"))]
            check(got == [name], "%r by its path: %r" % (name, got))
            got = once(s, path(*entry, "config", "name"))
            ups = [u for r in got if r.HasField("update") for u in r.update.update]
            check([json.loads(u.val.json_ietf_val) for u in ups] == [name] and
                  ups[0].path.elem[3].key["name"] == name, "%r subscribed: %s" % (name, got))
            s.set(delete=[path(*entry)])
            not_found(s, [path(*entry)], "%r deleted" % name)
            # The same entry made through JSON, and through a prefix.
            s.set(update=[(path(*groups), {"server-group": [group]})])
            r = s.gnmi.Get(g.GetRequest(prefix=path(*entry), path=[path("state", "name")], encoding=g.JSON_IETF),
                           metadata=s.md, timeout=30)
            got = [json.loads(u.val.json_ietf_val) for n in r.notification for u in n.update]
            check(got == [name], "%r made by JSON, read under a prefix: %r" % (name, got))
            s.gnmi.Set(g.SetRequest(prefix=path(*entry), update=[g.Update(path=path("config", "type"),
                                                                           val=jval("openconfig-aaa:TACACS"))]),
                       metadata=s.md, timeout=30)
        # Every entry is still there once, each under its own key.
        got = values(s, path(*groups, ("server-group", {"name": "*"}), "config", "name"))
        names = sorted(v for _, v in got)
        check(names == sorted(ODD_KEYS) and all(p.elem[-3].key["name"] == v for p, v in got),
              "wildcard read: %s" % got)
        for name in ODD_KEYS:
            s.set(delete=[path(*groups, ("server-group", {"name": name}))])
        not_found(s, [path(*groups)], "every entry deleted")
        # An interface's name goes into the native path of its
        # configuration: escaped there, not refused.
        for i, name in enumerate(ODD_KEYS):
            entry = (IF, ("interface", {"name": name}))
            s.set(update=[(path(*entry), {"name": name, "config": {"name": name, "openconfig-p4rt:id": i + 1}})])
            got = [v for _, v in values(s, path(*entry, "config", "openconfig-p4rt:id"))]
            check(got == [i + 1], "interface %r: %r" % (name, got))
        got = values(s, path(IF, ("interface", {"name": "*"}), "config", "openconfig-p4rt:id"))
        check(sorted((p.elem[1].key["name"], v) for p, v in got) == sorted(
            (name, i + 1) for i, name in enumerate(ODD_KEYS)), "interfaces by wildcard: %s" % got)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


COMP = "openconfig-platform:components"
RT = "ietf-routing:routing"
RT_STATE = "ietf-routing:routing-state"
PORT = "Optics Port 0/0/0/1"
ACCT = "openconfig-aaa-types:AAA_ACCOUNTING_EVENT_COMMAND"
AUTHZ = "openconfig-aaa-types:AAA_AUTHORIZATION_EVENT_COMMAND"
MACSEC_IF = "HundredGigE0/0/0/1"
# One Set per model that maps configuration, so that every served model
# holds data when it is read.
ONE_SET_PER_MODEL = [
    (path(SYS), {"config": {"hostname": "r1", "domain-name": "lab.example"},
                 "ntp": {"servers": {"server": [server_value("192.0.2.63")]}},
                 "dns": {"servers": {"server": [server_value("192.0.2.53")]}, "host-entries": {"host-entry": [
                     {"hostname": "h1", "config": {"hostname": "h1", "ipv4-address": ["192.0.2.9"]}}]}},
                 "aaa": {"authentication": {"config": {"authentication-method": ["openconfig-aaa-types:LOCAL"]},
                                            "users": {"user": [{"username": "alice", "config": {
                                                "username": "alice", "password-hashed": "$6$abc",
                                                "role": "openconfig-aaa-types:SYSTEM_ROLE_ADMIN"}}]}},
                         "accounting": {"config": {"accounting-method": ["openconfig-aaa-types:TACACS_ALL"]},
                                        "events": {"event": [{"event-type": ACCT, "config": {
                                            "event-type": ACCT, "record": "STOP"}}]}},
                         "authorization": {"config": {"authorization-method": ["openconfig-aaa-types:LOCAL"]},
                                           "events": {"event": [{"event-type": AUTHZ, "config": {
                                               "event-type": AUTHZ}}]}},
                         "server-groups": {"server-group": [
                             {"name": "g1", "config": {"name": "g1", "type": "openconfig-aaa:TACACS"},
                              "servers": {"server": [{"address": "192.0.2.49", "config": {
                                  "address": "192.0.2.49", "timeout": 10}}]}}]}},
                 "messages": {"config": {"severity": "WARNING"}},
                 "logging": {"remote-servers": {"remote-server": [
                     {"host": "192.0.2.7", "config": {"host": "192.0.2.7", "remote-port": 514}}]}}}),
    (path(IF, ("interface", {"name": "tunnel-ip5"})), {
        "name": "tunnel-ip5", "config": {"openconfig-p4rt:id": 5},
        TUN: {"config": {"src": "192.0.2.1", "dst": "192.0.2.2", "ttl": 64},
              "ipv4": {"addresses": {"address": [{"ip": "192.0.2.33",
                                                   "config": {"ip": "192.0.2.33", "prefix-length": 24}}]}},
              "ipv6": {"addresses": {"address": [{"ip": "2001:db8::1",
                                                   "config": {"ip": "2001:db8::1", "prefix-length": 64}}]}}}}),
    (path(COMP), {"component": [
        {"name": "0/RP0/CPU0-NPU1", "integrated-circuit": {"config": {"openconfig-p4rt:node-id": "9"}}},
        {"name": PORT, "port": {"openconfig-platform-port:breakout-mode": {"groups": {"group": [
            {"index": 1, "config": {"index": 1, "num-breakouts": 4,
                                    "breakout-speed": "openconfig-if-ethernet:SPEED_25GB"}}]}}}}]}),
    (path(*BFD), {"id": "Gi0/0/0/1", "config": {"id": "Gi0/0/0/1", "detection-multiplier": 3}}),
    (path("openconfig-qos:qos", "classifiers", ("classifier", {"name": "c1"})),
     {"name": "c1", "config": {"name": "c1", "type": "IPV4"}, "terms": {"term": [
         {"id": "10", "config": {"id": "10"}, "conditions": {"ipv4": {"config": {"dscp-set": [10, 12]}}}}]}}),
    (path("openconfig-qos:qos", "classifiers", ("classifier", {"name": "c6"})),
     {"name": "c6", "config": {"name": "c6", "type": "IPV6"}, "terms": {"term": [
         {"id": "20", "config": {"id": "20"}, "conditions": {"ipv6": {"config": {"dscp-set": [46]}}}}]}}),
    (path("openconfig-sampling:sampling"), {"openconfig-sampling-sflow:sflow": {
        "config": {"enabled": True, "sample-size": 256},
        "collectors": {"collector": [{"address": "192.0.2.8", "port": 6343,
                                      "config": {"address": "192.0.2.8", "port": 6343}}]}}}),
    (path("openconfig-sampling:sampling", "openconfig-sampling-sflow:sflow", "interfaces",
          ("interface", {"name": "Gi0/0/0/1"}), "config"), {"name": "Gi0/0/0/1", "enabled": True}),
    (path(IETF, ("interface", {"name": "Gi0/0/0/3"})), {"name": "Gi0/0/0/3", "description": "uplink"}),
    (path(IETF, ("interface", {"name": "Gi0/0/0/4"})), {"name": "Gi0/0/0/4", ACL + "in-acls": {"ipv4": {"acl-name": "in4"}},
                                                         ACL + "out-acls": {"ipv6": {"acl-name": "out6"}}}),
    (path(NI), {"network-instance": [{"name": "DEFAULT", "protocols": {"protocol": [{
        "identifier": "openconfig-policy-types:OSPF", "name": "1", "ospfv2": {
            "global": {"config": {"router-id": "10.0.0.1"}},
            "areas": {"area": [{"identifier": "0.0.0.0", "config": {"identifier": "0.0.0.0"}, "interfaces": {"interface": [
                {"id": "Ethernet0", "config": {"id": "Ethernet0", "metric": 10, "passive": True},
                 "timers": {"config": {"dead-interval": 40, "hello-interval": 10}}}]}}]}}}]},
        "policy-forwarding": {"policies": {"policy": [{
            "policy-id": "P1", "config": {"policy-id": "P1", "type": "PBR_POLICY"}, "rules": {"rule": [{
                "sequence-id": 10, "config": {"sequence-id": 10}, "ipv4": {"config": {"source-address": "10.1.1.1/32"}},
                "action": {"config": {"discard": True}}}]}}]}}}]}),
    (path(AMP), {"amplifiers": {"amplifier": [{"name": "0/0-AMP-BST2", "config": {
        "name": "0/0-AMP-BST2", "target-gain": "12.30", "gain-range": "openconfig-optical-amplifier:HIGH_GAIN_RANGE",
        "enabled": False}}]}}),
    (path(CHMON), {"channel-monitor": [{"name": "0/0-CHMON-BST0", "config": {
        "name": "0/0-CHMON-BST0", "monitor-port": "0/0-CHMON-BST0"}}]}),
    (path(VOA), {"attenuators": {"attenuator": [{"name": "0/0-VOA-BST0", "config": {
        "name": "0/0-VOA-BST0", "attenuation": "2.50"}}]}}),
    (path(MACSEC), {"mka": {
        "policies": {"policy": [{"name": "P1", "config": {
            "name": "P1", "key-server-priority": 16, "macsec-cipher-suite": ["GCM_AES_XPN_256"],
            "confidentiality-offset": "30_BYTES", "delay-protection": True, "include-icv-indicator": True,
            "sak-rekey-interval": 30}}]},
        "key-chains": {"key-chain": [{"name": "KC1", "config": {"name": "KC1"}, "mka-keys": {"mka-key": [
            {"id": "0A", "config": {"id": "0A", "key-clear-text": "00112233445566778899aabbccddeeff",
                                    "cryptographic-algorithm": "AES_256_CMAC",
                                    "expiration-date-time": "NO_EXPIRATION"}}]}}]}},
        "interfaces": {"interface": [{"name": MACSEC_IF, "config": {"name": MACSEC_IF},
                                      "mka": {"config": {"mka-policy": "P1", "key-chain": "KC1"}}}]}}),
    (path(RT, ("routing-instance", {"name": "red"})), {
        "name": "red", "type": "ietf-routing:vrf-routing-instance", "description": "red vrf",
        "interfaces": {"interface": ["Gi0/0/0/1"]}}),
]
KINDS = (g.GetRequest.ALL, g.GetRequest.CONFIG, g.GetRequest.STATE)
# Native operational trees the read walkers turn into state, as the data
# store holds them (one item per leaf; "tag[key=value]" names an entry).
PEER = ("bfd", "ip-single-hop-session-details", "ip-single-hop-session-detail[local-discriminator=17]")
P17 = {"local-discriminator": "17"}
# A session whose native state names no state of the model: its state is
# left out, not answered outside its enumeration.
ODD_PEER = ("bfd", "ip-single-hop-session-details", "ip-single-hop-session-detail[local-discriminator=19]")
NATIVE_OPER = [
    (PEER, {"interface-name": "Gi0/0/0/1", "local-discriminator": "17", "destination-address": "192.0.2.2",
            "status-information/source-address/ipv4": "192.0.2.1",
            "status-information/transmit-packet/state": "bfd-mgmt-session-state-up",
            "status-information/receive-packet/state": "bfd-mgmt-session-state-init",
            "status-information/transmit-packet/diagnostic": "bfd-mgmt-session-diag-none",
            "status-information/receive-packet/diagnostic": "bfd-mgmt-session-diag-path-down",
            "status-information/receive-packet/demand": "false",
            "status-information/receive-packet/required-minimum-receive-interval": "300000",
            "status-information/local-discriminator": "17", "status-information/remote-discriminator": "18",
            "status-information/last-failure-time-sec": "5", "status-information/out-of-up-state-count": "1",
            "status-information/to-up-state-count": "2",
            "status-information/async-transmit-statistics/actual-number": "100",
            "owner-information/name": "ipv4_static"}),
    (ODD_PEER, {"interface-name": "Gi0/0/0/1", "local-discriminator": "19",
                "status-information/transmit-packet/state": "bfd-mgmt-session-state-up-and-more",
                "status-information/receive-packet/state": "bfd-mgmt-session-state-init"}),
    (("amfm-edt", "system", "alarms", "alarm[id=a1]"), {
        "id": "a1", "state/id": "a1", "state/resource": "Gi0/0/0/1", "state/text": "link down",
        "state/time-created": "1700000000000000000", "state/severity": "MAJOR", "state/type-id": "LOS"}),
    (("ocsyslog", "system", "messages", "state"), {
        "severity": "warning", "message/msg": "link down", "message/priority": "12", "message/app-name": "ifmgr",
        "message/procid": "42", "message/msgid": "m1"}),
    (("ocaaa", "system", "aaa", "server-groups", "server-group[name=g1]"), {"name": "g1"}),
    (("ocaaa", "system", "aaa", "server-groups", "server-group[name=g1]", "servers", "server[address=192.0.2.49]"), {
        "address": "192.0.2.49", "state/address": "192.0.2.49", "state/timeout": "10",
        "state/connection-opens": "7"}),
    (("oc-macsec", "macsec", "interfaces", "interface[name=%s]" % MACSEC_IF), {
        "name": MACSEC_IF, "interfaces-state/counters/tx-untagged-pkts": "5",
        "interfaces-mka/state/counters/in-mkpdu": "7", "interfaces-mka/state/mka-policy": "P1"}),
    (("oc-macsec", "macsec", "interfaces", "interface[name=%s]" % MACSEC_IF, "scsa-txes",
      "scsa-tx[sci-tx=0011223344556677]"), {"sci-tx": "0011223344556677", "state/sci-tx": "0011223344556677",
                                            "state/counters/sc-encrypted": "9"}),
    (("oc-macsec", "macsec", "mka", "mka-state", "counters"), {"sak-hash-errors": "2"}),
    (("oc-macsec", "macsec", "mka", "policies", "policy[name=P1]"), {
        "name": "P1", "state/name": "P1", "state/key-server-priority": "16", "state/sak-rekey-interval": "30"}),
    # An interface's statistics, as the interface manager gives them.
    (("interfaces", "interface-vesk", "interface[interface-name=Gi0/0/0/1]"), {
        "interface-name": "Gi0/0/0/1", "is-intf-logical": "false", "interface-statistics/stats-type": "full",
        "interface-statistics/full-interface-stats/packets-received": "100",
        "interface-statistics/full-interface-stats/crc-errors": "4"}),
    (("oc-dns", "system", "dns", "host-entries", "host-entry[host-name=h1]"), {
        "host-name": "h1", "state/host-name": "h1", "state/ipv4-address": "192.0.2.9"}),
    (("oc-qos", "qos", "interfaces", "interface[interface-id=Gi0/0/0/1]"), {"interface-id": "Gi0/0/0/1"}),
    (("oc-qos", "qos", "interfaces", "interface[interface-id=Gi0/0/0/1]", "output", "output-queues",
      "output-queue[name=Q1]"), {"name": "Q1", "state/name": "Q1", "state/transmit-pkts": "5"}),
    (("welk-agent", "nodes", "node[node-name=0/RP0/CPU0]"), {"node-name": "0/RP0/CPU0"}),
    (("welk-agent", "nodes", "node[node-name=0/RP0/CPU0]", "interfaces", "interface[interface-name=Gi0/0/0/1]"), {
        "interface-name": "Gi0/0/0/1", "vrf-name": "red"}),
    (("ocsystemcpu", "system", "cpuses", "cpus[index=0]"), {
        "index": "0", "state/index": "0", "state/total/instant": "12", "state/total/avg": "10",
        "state/total/interval": "1000000000", "state/total/max-time": "1700000000000000000"}),
]
# Typed state the walkers write from them and from the configuration: path
# elements from the top's answer, and the value as RFC 7951 gives it.
TYPED_STATE = [
    (SYS, ("aaa", "authentication", "users", "user", 0, "state", "username"), "alice"),
    (SYS, ("aaa", "accounting", "events", "event", 0, "state", "record"), "STOP"),
    (SYS, ("aaa", "accounting", "state", "accounting-method"), ["openconfig-aaa-types:TACACS_ALL"]),
    (SYS, ("aaa", "authorization", "events", "event", 0, "state", "event-type"), AUTHZ),
    (SYS, ("aaa", "server-groups", "server-group", {"name": "g1"}, "servers", "server", 0, "state", "connection-opens"),
     "7"),
    (SYS, ("aaa", "server-groups", "server-group", {"name": "g1"}, "servers", "server", 0, "state", "timeout"), 10),
    (SYS, ("alarms", "alarm", 0, "state", "severity"), "openconfig-alarm-types:MAJOR"),
    (SYS, ("alarms", "alarm", 0, "state", "time-created"), "1700000000000000000"),
    (SYS, ("messages", "state", "message", "priority"), 12),
    (SYS, ("messages", "state", "severity"), "WARNING"),
    (SYS, ("cpus", "cpu", 0, "index"), 0),
    (SYS, ("cpus", "cpu", 0, "state", "total", "instant"), 12),
    (SYS, ("cpus", "cpu", 0, "state", "total", "interval"), "1000000000"),
    (SYS, ("dns", "host-entries", "host-entry", 0, "config", "ipv4-address"), ["192.0.2.9"]),
    (SYS, ("dns", "host-entries", "host-entry", 0, "state", "ipv4-address"), ["192.0.2.9"]),
    (SYS, ("dns", "servers", "server", 0, "config", "address"), "192.0.2.53"),
    ("openconfig-bfd:bfd", ("interfaces", "interface", 0, "peers", "peer", P17, "state", "session-state"), "UP"),
    ("openconfig-bfd:bfd", ("interfaces", "interface", 0, "peers", "peer", P17, "state", "remote-session-state"), "INIT"),
    ("openconfig-bfd:bfd", ("interfaces", "interface", 0, "peers", "peer", P17, "state", "remote-diagnostic-code"),
     "PATH_DOWN"),
    ("openconfig-bfd:bfd", ("interfaces", "interface", 0, "peers", "peer", P17, "state", "failure-transitions"), "1"),
    ("openconfig-bfd:bfd", ("interfaces", "interface", 0, "peers", "peer", P17, "state",
                            "remote-minimum-receive-interval"), 300000),
    ("openconfig-bfd:bfd", ("interfaces", "interface", 0, "peers", "peer", P17, "state", "subscribed-protocols"),
     ["openconfig-policy-types:STATIC"]),
    ("openconfig-bfd:bfd", ("interfaces", "interface", 0, "peers", "peer", P17, "state", "async",
                            "transmitted-packets"), "100"),
    ("openconfig-sampling:sampling", ("openconfig-sampling-sflow:sflow", "collectors", "collector", 0, "state",
                                      "packets-sent"), "0"),
    ("openconfig-sampling:sampling", ("openconfig-sampling-sflow:sflow", "interfaces", "interface", 0, "state",
                                      "enabled"), True),
    ("openconfig-sampling:sampling", ("openconfig-sampling-sflow:sflow", "interfaces", "interface", 0, "name"),
     "Gi0/0/0/1"),
    ("openconfig-qos:qos", ("interfaces", "interface", 0, "output", "queues", "queue", 0, "name"), "Q1"),
    ("openconfig-qos:qos", ("interfaces", "interface", 0, "output", "queues", "queue", 0, "state", "transmit-pkts"),
     "5"),
    (IF, ("interface", {"name": "tunnel-ip5"}, TUN, "ipv4", "addresses", "address", 0, "config", "prefix-length"), 24),
    (PFM, ("intf-counters", "intf-list", "intf", {"interface-name": "Gi0/0/0/1"}, "crc-errors"), "4"),
    (PFM, ("intf-counters", "intf-list", "intf", {"interface-name": "Gi0/0/0/1"}, "stats-type"), "full"),
    (NI, ("network-instance", 0, "protocols", "protocol", 0, "identifier"), "openconfig-policy-types:OSPF"),
    (NI, ("network-instance", 0, "protocols", "protocol", 0, "ospfv2", "areas", "area", 0, "interfaces", "interface", 0,
          "config", "metric"), 10),
    (NI, ("network-instance", 0, "policy-forwarding", "policies", "policy", 0, "rules", "rule", 0, "sequence-id"), 10),
    (NI, ("network-instance", 0, "policy-forwarding", "policies", "policy", 0, "rules", "rule", 0, "ipv4", "config",
          "source-address"), "10.1.1.1/32"),
    (AMP, ("amplifiers", "amplifier", {"name": "0/0-AMP-BST2"}, "config", "target-gain"), "12.30"),
    (AMP, ("amplifiers", "amplifier", {"name": "0/0-AMP-BST2"}, "config", "gain-range"),
     "openconfig-optical-amplifier:HIGH_GAIN_RANGE"),
    (AMP, ("amplifiers", "amplifier", {"name": "0/0-AMP-BST2"}, "config", "enabled"), False),
    (CHMON, ("channel-monitor", {"name": "0/0-CHMON-BST0"}, "config", "monitor-port"), "0/0-CHMON-BST0"),
    (VOA, ("attenuators", "attenuator", {"name": "0/0-VOA-BST0"}, "config", "attenuation"), "2.50"),
    (MACSEC, ("mka", "policies", "policy", 0, "state", "key-server-priority"), 16),
    (MACSEC, ("mka", "policies", "policy", 0, "config", "macsec-cipher-suite"), ["GCM_AES_XPN_256"]),
    (MACSEC, ("mka", "state", "counters", "sak-hash-errors"), "2"),
    (MACSEC, ("interfaces", "interface", 0, "state", "counters", "tx-untagged-pkts"), "5"),
    (MACSEC, ("interfaces", "interface", 0, "mka", "state", "counters", "in-mkpdu"), "7"),
    (MACSEC, ("interfaces", "interface", 0, "scsa-tx", "scsa-tx", 0, "state", "sci-tx"), "0011223344556677"),
    (MACSEC, ("mka", "key-chains", "key-chain", 0, "mka-keys", "mka-key", 0, "config", "expiration-date-time"),
     "NO_EXPIRATION"),
]


def native_oper(s, top, leaves):
    for leaf, value in leaves.items():
        item = "/cfg/gl/yang/" + "/".join(quote(c, safe="") for c in top + tuple(leaf.split("/")))
        check(s.dravo("set", "-t", "string", item, value)[0] == 0, "native item %s" % item)


def dig(v, elems):
    """The value at elems: member names, entry indexes, or the keys of an
    entry ({key: value})."""
    for e in elems:
        if isinstance(v, list) and isinstance(e, dict):
            v = next((x for x in v if all(x.get(k) == w for k, w in e.items())), None)
        elif isinstance(v, list) and isinstance(e, int):
            v = v[e] if e < len(v) else None
        else:
            v = v.get(e) if isinstance(v, dict) else None
    return v


def table_faults(tops, top, value):
    faults = []
    yang_table_check.check(yang_table_check.node_at(tops, [top]), value, "/" + top, faults)
    return faults


def scenario_every_model():
    """Every served model that holds data, read whole with JSON_IETF as
    ALL, CONFIG and STATE, and at the root, answers what the front end's
    table says of its types and keys (checked by an independent reading
    of the table); a wrong answer planted in a copy fails the check."""
    s = System()
    try:
        check(s.dravo("set", "-t", "string", "/oper/ocplatform/ports/p1", PORT)[0] == 0, "optics port item")
        # The interface the MACsec configuration names is the system's (its
        # leafref's target).
        os.makedirs(os.path.join(s.root, "etc/imc"), exist_ok=True)
        with open(os.path.join(s.root, "etc/imc/interfaces"), "w") as f:
            f.write("0x1001 Gi0/0/0/1 ether\n0x1002 %s ether\n" % MACSEC_IF)
        for p, v in ONE_SET_PER_MODEL:
            s.set(update=[(p, v)])
        for top, leaves in NATIVE_OPER:
            native_oper(s, top, leaves)
        tops = yang_table_check.load()
        names = {m.name for m in s.gnmi.Capabilities(g.CapabilityRequest(), metadata=s.md, timeout=30).supported_models}
        served = [t for t in tops if t.split(":")[0] in names]
        read = {}
        for top in served:
            for kind in KINDS:
                try:
                    got = values(s, path(top), kind)
                except grpc.RpcError as e:
                    check(e.code() == grpc.StatusCode.NOT_FOUND, "%s %s: %s %s" % (
                        top, g.GetRequest.DataType.Name(kind), e.code(), e.details()))
                    continue
                check(len(got) == 1, "%s: one update, got %s" % (top, got))
                faults = table_faults(tops, top, got[0][1])
                check(not faults, "%s %s: %s" % (top, g.GetRequest.DataType.Name(kind), faults[:5]))
                read.setdefault(top, {})[kind] = got[0][1]
        for top in (SYS, IF, COMP, "openconfig-bfd:bfd", "openconfig-qos:qos", "openconfig-sampling:sampling", IETF,
                    MACSEC, HC, PFM, AMP, CHMON, VOA, NI, RT, RT_STATE):
            check(g.GetRequest.ALL in read.get(top, {}), "no data read of %s" % top)
        for kind in KINDS:
            root = values(s, g.Path(), kind)[0][1]
            for top, v in root.items():
                check(top in served, "root %s: %s, a top the table does not know" % (
                    g.GetRequest.DataType.Name(kind), top))
                faults = table_faults(tops, top, v)
                check(not faults, "root %s %s: %s" % (g.GetRequest.DataType.Name(kind), top, faults[:5]))
        for top, elems, want in TYPED_STATE:
            for kind in (g.GetRequest.ALL, g.GetRequest.STATE):
                got = dig(read[top][kind], elems)
                if kind == g.GetRequest.STATE and "config" in elems:
                    check(got is None, "%s STATE read holds %s: %r" % (top, "/".join(map(str, elems)), got))
                    continue
                check(got == want and type(got) is type(want), "%s %s %s: %r, want %r" % (
                    top, g.GetRequest.DataType.Name(kind), "/".join(map(str, elems)), got, want))
        # The host's memory as health-check state, each value a string.
        mem = dig(read[HC][g.GetRequest.STATE], ("free-mem", "nodes", "node", 0))
        check(mem and all(isinstance(mem.get(k), str) and mem[k] for k in ("node-name", "system-mem", "free-mem")),
              "health-check memory %r" % mem)
        # The ACL names are configuration: read with it, not as state.
        for elems, want in (((("interface", {"name": "Gi0/0/0/4"}, ACL + "in-acls", "ipv4", "acl-name")), "in4"),
                            ((("interface", {"name": "Gi0/0/0/4"}, ACL + "out-acls", "ipv6", "acl-name")), "out6")):
            for kind in (g.GetRequest.ALL, g.GetRequest.CONFIG):
                got = dig(read[IETF][kind], elems)
                check(got == want, "%s %s: %r, want %r" % (g.GetRequest.DataType.Name(kind), elems[-3], got, want))
            check(dig(read[IETF].get(g.GetRequest.STATE, {}), elems) is None, "ACL name read as state")
        # The routing instances as the served revision of ietf-routing
        # names them: configuration, and the instance the VRF agent reports.
        check(dig(read[RT][g.GetRequest.CONFIG], ("routing-instance", {"name": "red"}, "description")) == "red vrf",
              "routing instance red: %s" % read[RT])
        check(dig(read[RT_STATE][g.GetRequest.STATE], ("routing-instance", {"name": "red"})) is not None,
              "routing-state instance red: %s" % read[RT_STATE])
        # A read below a top asks its configuration and state trees too:
        # the host entries answer both.
        hosts = values(s, path(SYS, "dns", "host-entries"))[0][1]["host-entry"]
        check(len(hosts) == 1 and {"config", "state"} <= set(hosts[0]), "DNS host entries ALL: %s" % hosts)
        # Every mapping keys an interface by its name: no other interface
        # appears for the one sFlow samples.
        names = sorted(e["name"] for e in read[IF][g.GetRequest.ALL]["interface"])
        check(names == sorted(set(names)) and not [n for n in names if "_" in n], "interfaces %s" % names)
        peers = read["openconfig-bfd:bfd"][g.GetRequest.ALL]["interfaces"]["interface"]
        check(len(peers) == 1, "one BFD interface entry with its peers: %s" % peers)
        odd = dig(peers, (0, "peers", "peer", {"local-discriminator": "19"}, "state"))
        check(odd and "session-state" not in odd and odd.get("remote-session-state") == "INIT",
              "a session state the model has no name for: %s" % odd)
        # The check catches a wrong answer: a copy with a planted fault each.
        system = read[SYS][g.GetRequest.ALL]
        for what, plant in (
                ("host name a boolean", lambda v: v["config"].update(hostname=True)),
                ("a uint8 as a string", lambda v: v["ntp"]["servers"]["server"][0]["config"].update(version="4")),
                ("an entry without its key", lambda v: v["ntp"]["servers"]["server"][0].pop("address")),
                ("a key leaf as an array", lambda v: v["dns"]["servers"]["server"][0].update(address=["192.0.2.53"])),
                ("an identity of another module", lambda v: v["aaa"]["server-groups"]["server-group"][0]["config"]
                 .update(type="openconfig-aaa-types:TACACS")),
                ("a member the table does not know", lambda v: v["config"].update({"no-such-leaf": "x"})),
                ("an augment member without its module", lambda v: v.update(
                    {"grpc-servers": v.pop("openconfig-system-grpc:grpc-servers")}))):
            wrong = json.loads(json.dumps(system))
            plant(wrong)
            check(table_faults(tops, SYS, wrong), "planted %s not caught" % what)
        bfd = read["openconfig-bfd:bfd"][g.GetRequest.STATE]
        peer = lambda v: dig(v, ("interfaces", "interface", 0, "peers", "peer", P17, "state"))
        for what, plant in (("a uint32 state leaf as a string", lambda v: peer(v).update(
                                 {"remote-minimum-receive-interval": "300000"})),
                            ("a leaf-list state leaf as one value", lambda v: peer(v).update(
                                 {"subscribed-protocols": "openconfig-policy-types:STATIC"})),
                            ("an enumeration state leaf outside it", lambda v: peer(v).update(
                                 {"session-state": "UNKNOWN"}))):
            wrong = json.loads(json.dumps(bfd))
            plant(wrong)
            check(table_faults(tops, "openconfig-bfd:bfd", wrong), "planted %s not caught" % what)
        macsec = read[MACSEC][g.GetRequest.ALL]
        mka_key = lambda v: v["mka"]["key-chains"]["key-chain"][0]["mka-keys"]["mka-key"][0]["config"]
        for what, plant in (("a hex key of other digits", lambda v: v["interfaces"]["interface"][0]["scsa-tx"][
                                 "scsa-tx"][0]["state"].update({"sci-tx": "00112233445566zz"})),
                            ("a date-time without its zone", lambda v: mka_key(v).update(
                                 {"valid-date-time": "2024-03-05T07:08:09"}))):
            wrong = json.loads(json.dumps(macsec))
            plant(wrong)
            check(table_faults(tops, MACSEC, wrong), "planted %s not caught" % what)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


if __name__ == "__main__":
    try:
        sys.exit(run_scenario(globals(), sys.argv[1]))
    finally:
        for live in list(LIVE):
            live.stop()
