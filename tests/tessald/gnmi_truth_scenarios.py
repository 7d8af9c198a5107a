#!/usr/bin/python3
"""Scenarios of what a gNMI client generated from the published schema is
told: every leaf of a Set applied or the whole Set refused with the store
unchanged, typed JSON_IETF reads, every served model listed by its
published name, complete reads. The system runs as the run command starts
it (road_scenarios.System). Usage: scenario name."""

import json
import os
import re
import sys
import threading

import grpc

import gnmi_pb2 as g
import tessal_grpc_pb2 as pb
from road_scenarios import HOST_ITEM, LIVE, SYS, System, path
from tessald_scenarios import Failure, check, run_scenario

IF = "openconfig-interfaces:interfaces"
IETF = "ietf-interfaces:interfaces"
TUN = "openconfig-if-tunnel:tunnel"


def snapshot(s):
    """Every item under /cfg/ with its value."""
    rc, out = s.dravo("find", "/cfg/", ".*")
    check(rc == 0, "find /cfg/: %s" % out)
    return {name: s.dravo("get", "/cfg/" + name) for name in out.split()}


def refused_unchanged(s, what, want, before=None, **kw):
    """A Set that must be refused with text want, changing nothing (from
    before, a snapshot taken since the last change, when given)."""
    before = before if before is not None else snapshot(s)
    why = s.refused(**kw)
    check(want in why, "%s: refusal %r" % (what, why))
    after = snapshot(s)
    check(after == before, "%s: the store changed: %s" % (
        what, sorted(set(after.items()) ^ set(before.items()))[:6]))


def get(s, paths, kind=g.GetRequest.ALL):
    """The notifications of one Get: a list of [(path, value)] each."""
    r = s.gnmi.Get(g.GetRequest(path=paths, encoding=g.JSON_IETF, type=kind), metadata=s.md, timeout=30)
    return [[(u.path, json.loads(u.val.json_ietf_val)) for u in n.update] for n in r.notification]


def one(s, p, kind=g.GetRequest.ALL):
    got = get(s, [p], kind)
    check(len(got) == 1 and len(got[0]) == 1, "one update for %s: %s" % (p, got))
    return got[0][0][1]


def tunnel(name, **config):
    return {"name": name, TUN: {"config": dict({"src": "192.0.2.1", "dst": "192.0.2.2"}, **config)}}


def entry(name):
    return path(IF, ("interface", {"name": name}))


# ---------------------------------------------------------------- scenarios

# Capabilities names each model by its published name; the names the
# namespaces alone would give are not listed.
PUBLISHED = ("openconfig-system", "openconfig-system-grpc", "openconfig-system-logging", "openconfig-interfaces",
             "openconfig-if-tunnel", "openconfig-if-ip", "openconfig-if-ethernet", "openconfig-platform",
             "openconfig-platform-port", "openconfig-p4rt", "openconfig-sampling", "openconfig-sampling-sflow",
             "ietf-interfaces")
DERIVED = ("openconfig-interfaces-tunnel", "openconfig-interfaces-ip", "openconfig-interfaces-ethernet",
           "openconfig-p4runtime")

# One row per model: a Set of a config leaf its plug-in maps, the native
# item it lands at (a find under /cfg/gl/ and a text the item's name or
# value holds), and the Get of the OpenConfig path with its JSON value.
ROWS = [
    ("openconfig-system", [(path(SYS, "config", "hostname"), "r7")],
     ("get", HOST_ITEM, "r7"), path(SYS, "config", "hostname"), "r7"),
    ("openconfig-system-grpc",
     [(path(SYS, "openconfig-system-grpc:grpc-servers", ("grpc-server", {"name": "DEFAULT"}), "config", "enable"), True)],
     ("get", "/cfg/gl/tessal/ord_A/grpc/running", "(set)"),
     path(SYS, "openconfig-system-grpc:grpc-servers", ("grpc-server", {"name": "DEFAULT"}), "config", "enable"), True),
    ("openconfig-interfaces", [(entry("tunnel-ip9"), {"name": "tunnel-ip9", "config": {"name": "tunnel-ip9"}})],
     ("find", "/cfg/gl/yang/interface-configurations/", ".*tunnel-ip9.*"),
     path(IF, ("interface", {"name": "tunnel-ip9"}), "name"), "tunnel-ip9"),
    ("zorvane-ietf-interfaces-acl-ext",
     [(path(IETF, ("interface", {"name": "Gi0/0/0/4"})),
       {"name": "Gi0/0/0/4", "zorvane-ietf-interfaces-acl-ext:in-acls": {"ipv4": {"acl-name": "in4"}}})],
     ("find", "/cfg/gl/yang/interface-configurations/", ".*Gi0.*in4.*|.*Gi0.*acl.*"),
     path(IETF, ("interface", {"name": "Gi0/0/0/4"}), "zorvane-ietf-interfaces-acl-ext:in-acls", "ipv4", "acl-name"),
     "in4"),
    ("openconfig-if-tunnel", [(entry("tunnel-ip5"), tunnel("tunnel-ip5", ttl=64))],
     ("find", "/cfg/gl/yang/interface-configurations/", ".*tunnel-ip5.*"),
     path(IF, ("interface", {"name": "tunnel-ip5"}), TUN, "config", "ttl"), 64),
    ("openconfig-p4rt", [(entry("tunnel-ip5"), {"name": "tunnel-ip5", "config": {"openconfig-p4rt:id": 5}})],
     ("find", "/cfg/gl/yang/grpc/", ".*tunnel-ip5.*port"),
     path(IF, ("interface", {"name": "tunnel-ip5"}), "config", "openconfig-p4rt:id"), 5),
    ("openconfig-sampling-sflow", [(path("openconfig-sampling:sampling"),
                                    {"openconfig-sampling-sflow:sflow": {"config": {"sample-size": 256}}})],
     ("find", "/cfg/gl/", ".*sflow.*"),
     path("openconfig-sampling:sampling", "openconfig-sampling-sflow:sflow", "config", "sample-size"), 256),
    ("openconfig-system-logging",
     [(path(SYS, "logging", "remote-servers", ("remote-server", {"host": "192.0.2.7"})),
       {"host": "192.0.2.7", "config": {"host": "192.0.2.7", "remote-port": 514}})],
     ("find", "/cfg/gl/yang/syslog/", ".*192.0.2.7.*port"),
     path(SYS, "logging", "remote-servers", ("remote-server", {"host": "192.0.2.7"}), "config", "remote-port"), 514),
    ("ietf-interfaces", [(path(IETF, ("interface", {"name": "Gi0/0/0/3"})),
                          {"name": "Gi0/0/0/3", "description": "uplink"})],
     ("find", "/cfg/gl/yang/interface-configurations/", ".*Gi0.*description"),
     path(IETF, ("interface", {"name": "Gi0/0/0/3"}), "description"), "uplink"),
]


def scenario_models():
    s = System()
    try:
        caps = s.gnmi.Capabilities(g.CapabilityRequest(), metadata=s.md, timeout=30)
        names = {m.name: m for m in caps.supported_models}
        for name in PUBLISHED:
            check(name in names and names[name].version, "capability %s missing: %s" % (name, sorted(names)))
        for name in DERIVED:
            check(name not in names, "derived module name %s listed" % name)
        # The installed file is the table's: published prefix and namespace.
        out = s.oc.GetModels(pb.GetModelsInput(requestId=1, name="^openconfig-if-tunnel$",
                                               requestType=pb.GetModelsInput.DETAIL), metadata=s.md, timeout=30)
        text = out.models[0].modelData if out.models else ""
        check("prefix oc-tun;" in text and 'namespace "http://openconfig.net/yang/interfaces/tunnel";' in text,
              "module file %r" % text)
        for module, update, native, get_path, want in ROWS:
            check(module in names, "row of %s: not listed" % module)
            s.set(update=update)
            if native[0] == "get":
                got_item = s.dravo("get", native[1])
                check(got_item[0] == 0 and got_item[1] == native[2], "%s: native item %s: %s" % (module, native[1], got_item))
            else:
                rc, found = s.dravo("find", native[1], native[2])
                check(rc == 0 and found, "%s: no native item %s%s (%s)" % (module, native[1], native[2], found))
            got = one(s, get_path)
            check(got == want and type(got) is type(want), "%s: read %r, want %r" % (module, got, want))
        # GetConfig answers the same typed JSON.
        samp = "openconfig-sampling:sampling"
        got = "".join(x.yangjson + x.errors for x in s.cfg.GetConfig(pb.ConfigGetArgs(ReqId=2, yangpathjson=json.dumps(
            {samp: {"openconfig-sampling-sflow:sflow": {"config": {"sample-size": None}}}})), metadata=s.md, timeout=30))
        check(json.loads(got)[samp]["openconfig-sampling-sflow:sflow"]["config"]["sample-size"] == 256,
              "GetConfig %s" % got)
        # Typed reads of what the run command configured.
        srv = one(s, path(SYS, "openconfig-system-grpc:grpc-servers", ("grpc-server", {"name": "DEFAULT"}), "config"))
        check(srv.get("port") == s.port and srv.get("enable") is True, "gRPC server read %s" % srv)
        # An augment member is named with its module.
        got = one(s, entry("tunnel-ip5"))
        check(TUN in got, "augment member not module-qualified: %s" % got)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_interfaces():
    s = System()
    try:
        s.set(update=[(entry("tunnel-ip5"), tunnel("tunnel-ip5", ttl=64))])
        for leaf, value in (("description", "uplink"), ("mtu", 1500)):
            refused_unchanged(s, leaf, "maps no %s" % leaf,
                              update=[(path(IF, ("interface", {"name": "tunnel-ip5"}), "config", leaf), value)])
        # A request of several plug-ins under one top node (the tunnel's and
        # the P4Runtime id's) is applied whole...
        s.set(update=[(entry("tunnel-ip6"), dict(tunnel("tunnel-ip6", ttl=9), config={"openconfig-p4rt:id": 6}))])
        check(one(s, path(IF, ("interface", {"name": "tunnel-ip6"}), TUN, "config", "ttl")) == 9, "tunnel part")
        check(one(s, path(IF, ("interface", {"name": "tunnel-ip6"}), "config", "openconfig-p4rt:id")) == 6, "id part")
        # The entry and the container read whole hold both parts.
        for what, elems in (("entry", TUN6), ("container", (IF,))):
            for how, got in (("gNMI", one(s, path(*elems))), ("GetConfig", get_config(s, elems))):
                try:
                    e = dig(got, TUN6[len(elems):] if how == "gNMI" else TUN6)
                except (KeyError, IndexError, TypeError):
                    raise Failure("%s of the %s answered %s" % (how, what, got))
                check(e.get(TUN, {}).get("config", {}).get("ttl") == 9 and
                      e.get("config", {}).get("openconfig-p4rt:id") == 6, "%s of the %s: %s" % (how, what, got))
        cfg = TUN6 + ("config",)
        for how, got in (("gNMI", one(s, path(*cfg))), ("GetConfig", dig(get_config(s, cfg), cfg))):
            check(got.get("openconfig-p4rt:id") == 6, "%s of the entry's config: %s" % (how, got))
        # The state id is the one in force, not the configured one: with no
        # port using it, there is none to read.
        try:
            got = get(s, [path(IF, ("interface", {"name": "tunnel-ip6"}), "state", "openconfig-p4rt:id")])
            raise Failure("state id read %s, not the id in force" % got)
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.NOT_FOUND and "openconfig-p4rt:id" in e.details(),
                  "state id read: %s %s" % (e.code(), e.details()))
        # An id in force (the interface manager's record of it) reads as the
        # interface's state, and only there: its config keeps the id set.
        oper = "/cfg/gl/yang/ocp4rt-interface/interfaces/interface%5Bname%3Dtunnel-ip6%5D/"
        for leaf, value in (("name", "tunnel-ip6"), ("state/id", "16")):
            check(s.dravo("set", "-t", "string", oper + leaf, value)[0] == 0, "id in force item %s" % leaf)
        check(one(s, path(*TUN6, "state", "openconfig-p4rt:id"), g.GetRequest.STATE) == 16, "state id in force")
        got = one(s, path(*TUN6))
        check(got.get("state", {}).get("openconfig-p4rt:id") == 16 and
              got.get("config", {}).get("openconfig-p4rt:id") == 6, "ids of the entry read whole: %s" % got)
        check(one(s, path(*cfg)).get("openconfig-p4rt:id") == 6, "config id beside the one in force")
        # ...or refused whole when one of its leaves is not mapped.
        refused_unchanged(s, "mixed with description", "maps no description",
                          update=[(entry("tunnel-ip7"), dict(tunnel("tunnel-ip7"),
                                                             config={"openconfig-p4rt:id": 7, "description": "x"}))])
        # An entry deleted whole takes its P4Runtime id with it; a delete of
        # an entry that is not there makes nothing.
        before = snapshot(s)
        s.set(update=[(entry("Gi0/0/0/5"), {"name": "Gi0/0/0/5", "config": {"name": "Gi0/0/0/5",
                                                                             "openconfig-p4rt:id": 5}})])
        check(one(s, path(IF, ("interface", {"name": "Gi0/0/0/5"}), "config", "openconfig-p4rt:id")) == 5, "id set")
        s.set(delete=[entry("Gi0/0/0/5"), entry("Gi0/0/0/9")])
        for p in (path(IF, ("interface", {"name": "Gi0/0/0/5"}), "config", "openconfig-p4rt:id"), entry("Gi0/0/0/5")):
            try:
                raise Failure("after the entry's delete: %s" % get(s, [p]))
            except grpc.RpcError as e:
                check(e.code() == grpc.StatusCode.NOT_FOUND, "read after the delete: %s %s" % (e.code(), e.details()))
        after = {k: v for k, v in snapshot(s).items() if "last-commit-id" not in k}
        check(after == {k: v for k, v in before.items() if "last-commit-id" not in k},
              "left by the delete: %s" % sorted(set(after.items()) ^ set(before.items())))
        # The id deleted alone leaves the entry as it was before the id was
        # set; once the entry's own native entry goes, no interface reads.
        s.set(update=[(entry("Gi0/0/0/6"), {"name": "Gi0/0/0/6", "config": {"name": "Gi0/0/0/6"}})])
        made = {k: v for k, v in snapshot(s).items() if "last-commit-id" not in k}
        idp = path(IF, ("interface", {"name": "Gi0/0/0/6"}), "config", "openconfig-p4rt:id")
        s.set(update=[(idp, 6)])
        s.set(delete=[idp])
        after = {k: v for k, v in snapshot(s).items() if "last-commit-id" not in k}
        check(after == made, "left by the id's delete: %s" % sorted(set(after.items()) ^ set(made.items())))
        s.set(delete=[path("Zorvane-Kelvo-Vesk-ifmgr-cfg:interface-configurations",
                           ("interface-configuration", {"active": "act", "interface-name": "Gi0/0/0/6"}))])
        for p in (idp, entry("Gi0/0/0/6")):
            try:
                raise Failure("an interface never made reads: %s" % get(s, [p]))
            except grpc.RpcError as e:
                check(e.code() == grpc.StatusCode.NOT_FOUND, "read of %s: %s %s" % (p, e.code(), e.details()))
        # An interface made through OpenConfig is the IETF interface of that
        # name: one native entry, which an IETF replace and delete reach.
        before = {k: v for k, v in snapshot(s).items() if "last-commit-id" not in k}
        s.set(update=[(entry("Gi0/0/0/7"), {"name": "Gi0/0/0/7", "config": {"name": "Gi0/0/0/7"}})])
        ietf7 = path(IETF, ("interface", {"name": "Gi0/0/0/7"}))
        s.set(replace=[(ietf7, {"name": "Gi0/0/0/7", "description": "d7"})])
        names = [e["name"] for e in one(s, path(IF))["interface"]]
        check(names.count("Gi0/0/0/7") == 1, "interfaces after the IETF replace: %s" % names)
        rc, out = s.dravo("find", "/cfg/gl/yang/interface-configurations/", ".*Gi0%2F0%2F0%2F7.*interface-name")
        check(rc == 0 and len(out.split()) == 1, "native entries of Gi0/0/0/7: %s" % out)
        check(one(s, path(IETF, ("interface", {"name": "Gi0/0/0/7"}), "description")) == "d7", "IETF description")
        s.set(delete=[ietf7])
        after = {k: v for k, v in snapshot(s).items() if "last-commit-id" not in k}
        check(after == before, "left by the IETF delete: %s" % sorted(set(after.items()) ^ set(before.items())))
        # The IETF delete of an interface takes its P4Runtime id too: the
        # OpenConfig read no longer shows the interface with its id.
        s.set(update=[(entry("Gi0/0/0/8"), {"name": "Gi0/0/0/8", "config": {"name": "Gi0/0/0/8",
                                                                             "openconfig-p4rt:id": 8}})])
        s.set(delete=[path(IETF, ("interface", {"name": "Gi0/0/0/8"}))])
        for p in (path(IF, ("interface", {"name": "Gi0/0/0/8"}), "config", "openconfig-p4rt:id"), entry("Gi0/0/0/8")):
            try:
                raise Failure("after the IETF delete: %s" % get(s, [p]))
            except grpc.RpcError as e:
                check(e.code() == grpc.StatusCode.NOT_FOUND, "read after the IETF delete: %s %s" % (e.code(),
                                                                                                   e.details()))
        after = {k: v for k, v in snapshot(s).items() if "last-commit-id" not in k}
        check(after == before, "left by the IETF delete of the id's interface: %s" % sorted(
            set(after.items()) ^ set(before.items())))
        # The optical plug-ins' interface configurations are the shared
        # entry of their controller: one native entry, which an IETF
        # delete of that interface takes whole.
        for what, ctrl, p, value in (
                ("amplifier", "Ots0/0/0/2", path("openconfig-optical-amplifier:optical-amplifier", "amplifiers",
                                                 ("amplifier", {"name": "0/0-AMP-BST2"}), "config", "target-gain"),
                 "12.30"),
                ("attenuator", "Ots0/0/0/0", path("openconfig-optical-attenuator:optical-attenuator", "attenuators",
                                                  ("attenuator", {"name": "0/0-VOA-BST0"}), "config", "attenuation"),
                 "2.50"),
                ("channel monitor", "Ots0/0/0/0", path("openconfig-channel-monitor:channel-monitors",
                                                       ("channel-monitor", {"name": "0/0-CHMON-BST0"}), "config",
                                                       "monitor-port"), "0/0-CHMON-BST0")):
            s.set(update=[(entry(ctrl), {"name": ctrl, "config": {"name": ctrl}}), (p, value)])
            rc, out = s.dravo("find", "/cfg/gl/yang/interface-configurations/",
                              ".*%s.*interface-name" % ctrl.replace("/", "%2F"))
            check(rc == 0 and len(out.split()) == 1, "native entries of the %s's %s: %s" % (what, ctrl, out))
            s.set(delete=[path(IETF, ("interface", {"name": ctrl}))])
            after = {k: v for k, v in snapshot(s).items() if "last-commit-id" not in k}
            check(after == before, "left by the IETF delete of the %s's %s: %s" % (
                what, ctrl, sorted(set(after.items()) ^ set(before.items()))))
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_domain():
    """domain-name is one leaf: each Set, replace and delete leaves the one
    value YANG says, natively and read back."""
    s = System()
    try:
        leaf = path(SYS, "config", "domain-name")

        def items():
            rc, out = s.dravo("find", "/cfg/gl/yang/ip-domain/", ".*name.*")
            return sorted(x for x in out.split() if "vrf-name" not in x) if rc == 0 else []

        for op, value in (("update", "a.example"), ("update", "b.example"), ("replace", "c.example")):
            s.set(**{op: [(leaf, value)]})
            check(len(items()) == 1 and value in items()[0].replace("%2E", "."), "%s %s: items %s" % (op, value, items()))
            check(one(s, leaf) == value, "%s %s: read back" % (op, value))
        s.set(delete=[leaf])
        check(items() == [], "delete left %s" % items())
        try:
            get(s, [leaf])
            raise Failure("deleted domain-name read back")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.NOT_FOUND, "read after delete: %s" % e)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_replace():
    """A commit replace deletes the mapped configuration it leaves out."""
    s = System()
    try:
        s.set(update=[(entry("tunnel-ip5"), tunnel("tunnel-ip5", ttl=64)),
                      (path(SYS, "config", "domain-name"), "a.example"),
                      (path(IETF, ("interface", {"name": "Gi0/0/0/3"})), {"name": "Gi0/0/0/3", "description": "x"})])
        r = s.cfg.CommitReplace(pb.CommitReplaceArgs(ReqId=3, yangjson=json.dumps(
            {SYS: {"config": {"hostname": "replaced"}},
             IETF: {"interface": [{"name": "Gi0/0/0/4", "description": "kept"}]}})), metadata=s.md, timeout=30)
        check(r.errors == "", "commit replace %s" % r)
        check(s.dravo("get", HOST_ITEM) == (0, "replaced"), "host name")
        rc, out = s.dravo("find", "/cfg/gl/yang/", ".*(tunnel-ip5|Gi0/0/0/3|Gi0%2F0%2F0%2F3|a%2Eexample|a.example).*")
        check((rc == 0 and not out.strip()) or "no such item" in out, "left out configuration kept: %s" % out)
        got = one(s, path(IETF, "interface"))
        check([e["name"] for e in got] == ["Gi0/0/0/4"], "interfaces after the replace %s" % got)
        # The daemon's own server settings stay: it still answers.
        check(one(s, path(SYS, "config", "hostname")) == "replaced", "read after the replace")
        # A gNMI replace through the IETF interfaces leaves exactly what it
        # gives: of an entry, and of the container of every entry.
        i3 = path(IETF, ("interface", {"name": "Gi0/0/0/3"}))
        s.set(update=[(i3, {"name": "Gi0/0/0/3", "description": "x", "enabled": False})])
        s.set(replace=[(i3, {"name": "Gi0/0/0/3", "description": "z"})])
        got = one(s, i3, g.GetRequest.CONFIG)
        check(got == {"name": "Gi0/0/0/3", "description": "z"}, "entry after its replace %s" % got)
        rc, out = s.dravo("find", "/cfg/gl/yang/interface-configurations/", ".*Gi0%2F0%2F0%2F3.*shutdown")
        check((rc == 0 and not out.strip()) or "no such item" in out, "left out shutdown kept: %s" % out)
        s.set(replace=[(path(IETF), {"interface": [{"name": "Gi0/0/0/3", "description": "w"}]})])
        got = one(s, path(IETF, "interface"), g.GetRequest.CONFIG)
        check(got == [{"name": "Gi0/0/0/3", "description": "w"}], "interfaces after the container's replace %s" % got)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def subscribe_until_sync(s, mode, subs):
    """One Subscribe call kept open until its first sync_response: the
    responses up to it, or the status it ended with and what came before."""
    first = g.SubscribeRequest(subscribe=g.SubscriptionList(mode=mode, subscription=subs, encoding=g.JSON_IETF))
    done = threading.Event()

    def requests():
        yield first
        done.wait(30)

    call = s.gnmi.Subscribe(requests(), metadata=s.md, timeout=30)
    got = []
    try:
        for r in call:
            got.append(r)
            if r.sync_response or r.HasField("error"):
                break
        return got, None
    except grpc.RpcError as e:
        return got, e
    finally:
        call.cancel()
        done.set()


# Subscriptions a client must be told are refused: the call ends with the
# status, as the published gNMI protocol answers a refused subscription,
# before any response (no sync, nothing of the good paths beside it), not
# in the deprecated error field.
BAD_MOD = path("bogus-mod:foo", "bar")
FOREIGN = path(SYS, "openconfig-interfaces:config", "hostname")
UNSERVED = path(SYS, "config", "no-such-leaf")
NO_NODE = (grpc.StatusCode.NOT_FOUND, "No served model holds the path")
IFCFG = "Zorvane-Kelvo-Vesk-ifmgr-cfg:interface-configurations"
SUB_ROWS = [
    # (what, mode, paths, refusal text or None for the values streamed)
    ("ONCE good", g.SubscriptionList.ONCE, [path(SYS, "config", "hostname")], None),
    ("ONCE unknown module beside good", g.SubscriptionList.ONCE, [path(SYS, "config", "hostname"), BAD_MOD],
     "Unknown model bogus-mod"),
    ("STREAM good", g.SubscriptionList.STREAM, [path(SYS, "config", "hostname")], None),
    ("STREAM unknown module", g.SubscriptionList.STREAM, [BAD_MOD], "Unknown model bogus-mod"),
    ("STREAM refused path", g.SubscriptionList.STREAM, [FOREIGN], "not of openconfig-interfaces"),
    ("STREAM good beside bad", g.SubscriptionList.STREAM, [path(SYS, "config", "hostname"), BAD_MOD],
     "Unknown model bogus-mod"),
    ("POLL good beside bad", g.SubscriptionList.POLL, [path(SYS, "config", "hostname"), FOREIGN],
     "not of openconfig-interfaces"),
    # A path of a served module that names no node of it: NOT_FOUND, as a
    # path outside the schema, not a sync as for a path without data.
    ("STREAM path no model holds", g.SubscriptionList.STREAM, [UNSERVED], NO_NODE),
    ("STREAM wildcard to no node", g.SubscriptionList.STREAM, [path(SYS, "*", "no-such-leaf")], NO_NODE),
    ("ONCE path no model holds beside good", g.SubscriptionList.ONCE, [path(SYS, "config", "hostname"), UNSERVED],
     NO_NODE),
    ("POLL path no model holds", g.SubscriptionList.POLL, [UNSERVED], NO_NODE),
    ("STREAM prefix-less path no model holds", g.SubscriptionList.STREAM, [path("system", "no-such", "x")], NO_NODE),
    ("STREAM top no model holds", g.SubscriptionList.STREAM, [path("no-such-top", "x")], NO_NODE),
    # The own and the native trees by their modules' names: a top that
    # nothing holds or binds is no node either.
    ("STREAM own module's top nothing holds", g.SubscriptionList.STREAM, [path("tessa-sys:no-such", "x")], NO_NODE),
    ("ONCE native top nothing holds", g.SubscriptionList.ONCE, [path("Zorvane-Kelvo-Vesk-ifmgr-cfg:no-such")], NO_NODE),
    ("POLL native module nothing holds", g.SubscriptionList.POLL, [path("Zorvane-No-Such-cfg:x")], NO_NODE),
]


def scenario_subscribe():
    """Subscribe: a path the front end refuses ends the call with its
    status and nothing of the subscription streamed; good paths answer
    their values, then sync."""
    s = System()
    try:
        s.set(update=[(path(SYS, "config", "hostname"), "r1")])
        for what, mode, paths, refusal in SUB_ROWS:
            subs = [g.Subscription(path=p, mode=g.SAMPLE, sample_interval=200 * 10**6) for p in paths]
            got, err = subscribe_until_sync(s, mode, subs)
            if refusal:
                code, refusal = refusal if isinstance(refusal, tuple) else (grpc.StatusCode.INVALID_ARGUMENT, refusal)
                check(err is not None and err.code() == code and
                      refusal in err.details(), "%s: refusal %s %s" % (what, err and err.code(), err and err.details()))
                check(got == [], "%s: refused after %s" % (what, got))
                continue
            check(err is None, "%s: ended %s %s" % (what, err and err.code(), err and err.details()))
            values = [json.loads(u.val.json_ietf_val) for r in got if r.HasField("update") for u in r.update.update]
            check(values == ["r1"] and got[-1].sync_response, "%s: values %s" % (what, got))
        # A path of a served model without data now is still a sync.
        got, err = subscribe_until_sync(s, g.SubscriptionList.STREAM, [g.Subscription(
            path=path(SYS, "config", "domain-name"), mode=g.SAMPLE, sample_interval=200 * 10**6)])
        check(err is None and [r.sync_response for r in got] == [True], "path without data: %s %s" % (got, err))
        # Real tops of the own and the native trees stream what they hold;
        # a native tree a plug-in binds that holds nothing yet syncs.
        s.set(update=[(path("tessa-sys:ntp"), {"server": "10.0.0.1"}),
                      (entry("Gi0/0/0/6"), {"name": "Gi0/0/0/6", "config": {"name": "Gi0/0/0/6"}})])
        for mode in (g.SubscriptionList.ONCE, g.SubscriptionList.STREAM, g.SubscriptionList.POLL):
            for p, want in ((path("tessa-sys:ntp"), [{"server": "10.0.0.1"}]),
                            (path(IFCFG), [{"interface-configuration": [{"active": "act", "interface-name": "Gi0/0/0/6"}]}]),
                            (path("Zorvane-Kelvo-Vesk-ipv4-ospf-cfg:ospf"), [])):
                got, err = subscribe_until_sync(s, mode, [g.Subscription(path=p, mode=g.SAMPLE,
                                                                         sample_interval=200 * 10**6)])
                values = [json.loads(u.val.json_ietf_val) for r in got if r.HasField("update") for u in r.update.update]
                check(err is None and values == want and got[-1].sync_response,
                      "%s of %s: %s %s" % (mode, p.elem[0].name, got, err and err.details()))
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_ntp():
    """An update of an NTP server that leaves its version out keeps the
    version configured; a new server without one gets version 4."""
    s = System()
    try:
        def server(a):
            return path(SYS, "ntp", "servers", ("server", {"address": a}))
        s.set(update=[(server("192.0.2.9"), {"address": "192.0.2.9", "config": {"address": "192.0.2.9", "version": 3}})])
        s.set(update=[(server("192.0.2.9"), {"address": "192.0.2.9", "config": {"address": "192.0.2.9", "iburst": True}})])
        got = one(s, path(SYS, "ntp", "servers", ("server", {"address": "192.0.2.9"}), "config"))
        check(got.get("version") == 3 and got.get("iburst") is True, "after an update without version: %s" % got)
        s.set(update=[(server("192.0.2.10"), {"address": "192.0.2.10", "config": {"address": "192.0.2.10"}})])
        got = one(s, path(SYS, "ntp", "servers", ("server", {"address": "192.0.2.10"}), "config", "version"))
        check(got == 4, "a new server's version %r" % got)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


# The models without a row above: a Set of a leaf the plug-in maps, the
# native item it lands at, the Get of the path read back with its JSON type
# (None where the model has no configuration: its Set is refused below); a
# Set of a node it does not map, refused with the store unchanged.
COMP = "openconfig-platform:components"
PORT = "Optics Port 0/0/0/1"
BREAKOUT = (COMP, ("component", {"name": PORT}), "port", "openconfig-platform-port:breakout-mode", "groups",
            ("group", {"index": "1"}), "config")
NPU = (COMP, ("component", {"name": "0/RP0/CPU0-NPU1"}), "integrated-circuit", "config")
BFD = ("openconfig-bfd:bfd", "interfaces", ("interface", {"id": "Gi0/0/0/1"}), "config")
CLASSIFIER = ("openconfig-qos:qos", "classifiers", ("classifier", {"name": "c1"}))
IPV6 = (IF, ("interface", {"name": "tunnel-ip5"}), TUN, "ipv6", "addresses", ("address", {"ip": "2001:db8::1"}))
MORE_ROWS = [
    ("openconfig-aaa",
     [(path(SYS, "aaa", "authentication", "config"), {"authentication-method": ["openconfig-aaa-types:TACACS_ALL", "LOCAL"]})],
     ("/cfg/gl/yang/aaa/", ".*authentication.*method1"),
     path(SYS, "aaa", "authentication", "config", "authentication-method"),
     ["openconfig-aaa-types:TACACS_ALL", "openconfig-aaa-types:LOCAL"],
     [(path(SYS, "aaa", "authentication", "config", "no-such-aaa"), "x")], "no-such-aaa"),
    ("openconfig-alarms", None, None, None, None,
     [(path(SYS, "alarms"), {"alarm": [{"id": "a1"}]})], "unsupported node: alarms"),
    ("openconfig-messages", [(path(SYS, "messages", "config", "severity"), "WARNING")],
     ("/cfg/gl/yang/syslog/", ".*logging-level"), path(SYS, "messages", "config", "severity"), "WARNING",
     [(path(SYS, "messages", "config", "no-such-msg"), "x")], "no-such-msg"),
    ("openconfig-bfd", [(path(*BFD[:3]), {"id": "Gi0/0/0/1", "config": {"id": "Gi0/0/0/1", "detection-multiplier": 3}})],
     ("/cfg/gl/yang/bfd/", ".*interface-bfd-multiplier"), path(*BFD, "detection-multiplier"), 3,
     [(path(*BFD, "no-such-bfd"), "x")], "no-such-bfd"),
    ("openconfig-qos", [(path(*CLASSIFIER), {"name": "c1", "config": {"name": "c1", "type": "IPV4"}, "terms": {"term": [
        {"id": "10", "config": {"id": "10"}, "conditions": {"ipv4": {"config": {"dscp-set": [10, 12]}}}}]}})],
     ("/cfg/gl/yang/policy-manager/", ".*ipv4-dscp.*"),
     path(*CLASSIFIER, "terms", ("term", {"id": "10"}), "conditions", "ipv4", "config"), {"dscp-set": [10, 12]},
     [(path("openconfig-qos:qos", "no-such-qos"), "x")], "no-such-qos"),
    ("openconfig-platform", [(path(*NPU, "openconfig-p4rt:node-id"), "7")],
     ("/cfg/gl/yang/grpc/p4rt/", ".*device-id"), path(*NPU, "openconfig-p4rt:node-id"), "7",
     [(path(COMP, ("component", {"name": "0/RP0/CPU0-NPU1"}), "config", "no-such-plat"), "x")],
     "maps no config of a component"),
    ("openconfig-platform-port",
     [(path(*BREAKOUT), {"index": 1, "num-breakouts": 4, "breakout-speed": "openconfig-if-ethernet:SPEED_25GB"})],
     ("/cfg/gl/yang/interface-configurations/", ".*Optics0.*breakout"), path(*BREAKOUT, "num-breakouts"), 4,
     [(path(COMP, ("component", {"name": PORT}), "no-such-port"), "x")], "maps no no-such-port"),
    ("openconfig-if-ethernet", [], ("/cfg/gl/yang/interface-configurations/", ".*Optics0.*breakout"),
     path(*BREAKOUT, "breakout-speed"), "openconfig-if-ethernet:SPEED_25GB",
     [(path(IF, ("interface", {"name": "tunnel-ip5"}), "openconfig-if-ethernet:ethernet", "config", "port-speed"),
       "openconfig-if-ethernet:SPEED_10GB")], "maps no ethernet"),
    ("openconfig-if-ip", [(entry("tunnel-ip5"), dict(tunnel("tunnel-ip5"), **{TUN: dict(tunnel("tunnel-ip5")[TUN], ipv6={
        "addresses": {"address": [{"ip": "2001:db8::1", "config": {"ip": "2001:db8::1", "prefix-length": 64}}]}})}))],
     ("/cfg/gl/yang/interface-configurations/", ".*tunnel-ip5.*prefix-length"),
     path(*IPV6, "config", "prefix-length"), 64,
     [(path(IF, ("interface", {"name": "tunnel-ip5"}), "subinterfaces", ("subinterface", {"index": "0"})),
       {"index": 0, "openconfig-if-ip:ipv4": {"addresses": {"address": [{"ip": "10.1.1.1", "config": {
           "ip": "10.1.1.1", "prefix-length": 24}}]}}})], "unsupported node: ip"),
    # The interface plug-in walks routed-vlan (only the deletion of its
    # IPv6 box); an address below it is refused, not an unknown module.
    ("openconfig-vlan", None, None, None, None,
     [(entry("tunnel-ip5"), {"name": "tunnel-ip5", "openconfig-vlan:routed-vlan": {"openconfig-if-ip:ipv4": {
         "addresses": {"address": [{"ip": "192.0.2.77", "config": {"ip": "192.0.2.77", "prefix-length": 24}}]}}}})],
     "unsupported node: ip"),
    ("openconfig-hc", None, None, None, None,
     [(path("openconfig-hc:metrics", "free-mem"), {"nodes": {"node": [{"node-name": "0/RP0/CPU0"}]}})],
     "operational state, not configuration"),
    ("openconfig-pfm-hc", None, None, None, None,
     [(path("openconfig-pfm-hc:pfm-stats-metrics", "intf-counters", "intf-list", ("intf", {"interface-name": "Gi0/0/0/1"})),
       {"interface-name": "Gi0/0/0/1", "crc-errors": "4"})], "operational state, not configuration"),
    ("openconfig-sampling",
     [(path("openconfig-sampling:sampling"), {"openconfig-sampling-sflow:sflow": {"config": {"enabled": True}}})],
     ("/cfg/gl/yang/net-flow/", ".*sflow.*"),
     path("openconfig-sampling:sampling", "openconfig-sampling-sflow:sflow", "config", "enabled"), True,
     [(path("openconfig-sampling:sampling", "no-such-samp"), "x")], "no-such-samp"),
]


def scenario_more_models():
    s = System()
    try:
        names = {m.name for m in s.gnmi.Capabilities(g.CapabilityRequest(), metadata=s.md, timeout=30).supported_models}
        # The optics port the breakout rows name is one of the system's.
        check(s.dravo("set", "-t", "string", "/oper/ocplatform/ports/p1", PORT)[0] == 0, "optics port item")
        for module, update, native, get_path, want, unmapped, refusal in MORE_ROWS:
            check(module in names, "row of %s: not listed in %s" % (module, sorted(names)))
            if update is not None:
                if update:
                    s.set(update=update)
                rc, found = s.dravo("find", native[0], native[1])
                check(rc == 0 and found, "%s: no native item %s%s (%s)" % (module, native[0], native[1], found))
                got = one(s, get_path)
                check(got == want and type(got) is type(want), "%s: read %r, want %r" % (module, got, want))
            refused_unchanged(s, module + " unmapped", refusal, update=unmapped)
        # No policy manager runs here: the classifier's delete, which finds
        # its terms through that manager's record, is refused saying so.
        refused_unchanged(s, "classifier delete without a policy manager", "the policy manager keeps no record",
                          delete=[path(*CLASSIFIER)])
        # A TACACS server group: its type leaf reads back qualified, from
        # the group name the native side stores; another type is refused.
        group = (SYS, "aaa", "server-groups", ("server-group", {"name": "g1"}))
        s.set(update=[(path(*group), {"name": "g1", "config": {"name": "g1", "type": "openconfig-aaa:TACACS"}})])
        rc, found = s.dravo("find", "/cfg/gl/yang/aaa/", ".*tacacs-server-group.*g1.*server-group-name")
        check(rc == 0 and found, "server group native item %s" % found)
        for p in (group + ("config", "type"), group + ("state", "type")):
            got = one(s, path(*p))
            check(got == "openconfig-aaa:TACACS", "server group type %s: %r" % (p[-2], got))
        refused_unchanged(s, "server group of another type", "Server Type is NOT Valid",
                          update=[(path(*group[:3], ("server-group", {"name": "g2"})),
                                   {"name": "g2", "config": {"name": "g2", "type": "openconfig-aaa:RADIUS"}})])
        # One request under one top node for two plug-ins (the P4Runtime
        # node id and the platform-port breakout) reaches both.
        s.set(update=[(path(COMP), {"component": [
            {"name": "0/RP0/CPU0-NPU1", "integrated-circuit": {"config": {"openconfig-p4rt:node-id": "9"}}},
            {"name": PORT, "port": {"openconfig-platform-port:breakout-mode": {"groups": {"group": [
                {"index": 1, "config": {"index": 1, "num-breakouts": 2,
                                        "breakout-speed": "openconfig-if-ethernet:SPEED_50GB"}}]}}}}]})])
        check(one(s, path(*NPU, "openconfig-p4rt:node-id")) == "9", "node id part of the mixed request")
        check(one(s, path(*BREAKOUT, "num-breakouts")) == 2, "breakout part of the mixed request")
        # The whole list and one entry read what both plug-ins map.
        def npu_id(e):
            return e.get("integrated-circuit", {}).get("config", {}).get("openconfig-p4rt:node-id")

        # The port box is the platform model's own; only breakout-mode is
        # the port model's, so only it is qualified.
        def breakouts(e):
            check("openconfig-platform-port:port" not in e, "port qualified by the port model %s" % e)
            port = e.get("port", {})
            return [x["config"]["num-breakouts"] for x in
                    port.get("openconfig-platform-port:breakout-mode", {}).get("groups", {}).get("group", [])]
        # An interface's P4Runtime id reads under that interface, never as
        # a component of its own.
        s.set(update=[(path(IF, ("interface", {"name": "tunnel-ip5"}), "config", "openconfig-p4rt:id"), 5)])
        listed = one(s, path(COMP))["component"]
        got = {e["name"]: e for e in listed}
        check(sorted(e["name"] for e in listed) == sorted(["0/RP0/CPU0-NPU1", PORT]), "components %s" % listed)
        check(npu_id(got["0/RP0/CPU0-NPU1"]) == "9" and breakouts(got[PORT]) == [2], "components %s" % got)
        got = one(s, path(COMP, ("component", {"name": PORT})))
        check(got["name"] == PORT and breakouts(got) == [2], "one component %s" % got)
        got = one(s, path(COMP, ("component", {"name": "0/RP0/CPU0-NPU1"})))
        check(npu_id(got) == "9", "one component %s" % got)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_oper():
    """Interface state through libquenda over gNMI: the interfaces the
    interface manager's stand-in holds read as IETF interfaces-state, by
    the names it knows them by (an sFlow Set on each is taken)."""
    s = System()
    try:
        state = path("ietf-interfaces:interfaces-state")
        try:
            get(s, [state], g.GetRequest.STATE)
            raise Failure("interfaces-state answered with no interfaces")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.NOT_FOUND, "no interfaces: %s" % e)
        os.makedirs(os.path.join(s.root, "etc/imc"), exist_ok=True)
        with open(os.path.join(s.root, "etc/imc/interfaces"), "w") as f:
            f.write("0x1001 Gi0/0/0/1 ether\n0x1002 Gi0/0/0/2 ether\n0x1003 lab_port ether\n0 Gi0/0/0/9\n")
        got = one(s, state, g.GetRequest.STATE)
        names = sorted(e["name"] for e in got["interface"])
        check(names == ["Gi0/0/0/1", "Gi0/0/0/2", "lab_port"], "interfaces-state %s" % got)
        for name in names:
            s.set(update=[(path("openconfig-sampling:sampling", "openconfig-sampling-sflow:sflow", "interfaces",
                                ("interface", {"name": name}), "config"), {"name": name, "enabled": True})])
        got = one(s, path("ietf-interfaces:interfaces-state", ("interface", {"name": "Gi0/0/0/2"}), "name"),
                  g.GetRequest.STATE)
        check(got == "Gi0/0/0/2", "one interface's state %s" % got)
        trace = s.trace()
        check("ymap_vi_ietf_if_zorvanekelvoveskpfiimcmdoper_lvla_interfaces" in trace, "not walked by libquenda")
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_oper_host():
    """The host's state through the plug-ins' read walkers over gNMI: the
    memory as health-check metrics (libsandrel), the clock and boot time
    beside the configured host name as system state (libhestra)."""
    s = System()
    try:
        got = one(s, path("openconfig-hc:metrics", "free-mem"), g.GetRequest.STATE)
        nodes = got["nodes"]["node"]
        check(len(nodes) == 1 and nodes[0]["node-name"], "free-mem nodes %s" % got)
        total, free = nodes[0]["system-mem"], nodes[0]["free-mem"]
        check(total.isdigit() and free.isdigit() and 0 < int(free) <= int(total), "free-mem values %s" % got)
        s.set(update=[(path(SYS, "config", "hostname"), "r9")])
        got = one(s, path(SYS, "state"), g.GetRequest.STATE)
        check(got.get("hostname") == "r9", "state host name %s" % got)
        check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", got.get("current-datetime", "")) is not None,
              "current-datetime %s" % got)
        check(isinstance(got.get("boot-time"), str) and got["boot-time"].isdigit() and int(got["boot-time"]) > 0,
              "boot-time %s" % got)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_refusals():
    s = System()
    try:
        s.set(update=[(entry("tunnel-ip5"), tunnel("tunnel-ip5", ttl=64)), (path(SYS, "config", "hostname"), "kept")])
        cases = [
            ("wrong type", "not a JSON number", dict(update=[(path(IF, ("interface", {"name": "tunnel-ip5"}), TUN,
                                                              "config", "ttl"), "abc")])),
            ("wrong type beside a good leaf", "out of range",
             dict(update=[(path(SYS, "config", "hostname"), "lost"),
                          (entry("tunnel-ip5"), tunnel("tunnel-ip5", ttl=300))])),
            ("unknown top node", "Unknown top node nosuchtop", dict(update=[(path("nosuchtop", "leaf"), "x")])),
            ("a leaf no plug-in maps", "no-such-leaf", dict(update=[(path(SYS, "config", "no-such-leaf"), "x")])),
        ]
        for what, want, kw in cases:
            refused_unchanged(s, what, want, **kw)
        check(one(s, path(SYS, "config", "hostname")) == "kept", "host name after the refusals")
        # The same checks through the configuration services.
        for what, content, want in (
                ("merge of a wrong type", {IF: {"interface": [tunnel("tunnel-ip5", ttl="abc")]}}, "not a JSON number"),
                ("merge of an unmapped leaf", {IF: {"interface": [{"name": "tunnel-ip5",
                                                                  "config": {"description": "x"}}]}},
                 "maps no description")):
            before = snapshot(s)
            m = s.cfg.MergeConfig(pb.ConfigArgs(ReqId=1, yangjson=json.dumps(content)), metadata=s.md, timeout=30)
            check(want in m.errors, "%s: %r" % (what, m.errors))
            check(snapshot(s) == before, "%s: the store changed" % what)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


def scenario_reads():
    s = System()
    try:
        names = ["Gi0/0/0/1", "Gi0/0/0/2"]
        s.set(update=[(path(IETF), {"interface": [{"name": n, "description": "d" + n[-1]} for n in names]})])
        s.set(update=[(path(SYS, "config", "hostname"), "r1")])
        # A container and a keyless list: every entry.
        got = one(s, path(IETF))
        check(sorted(e["name"] for e in got["interface"]) == names, "container %s" % got)
        got = one(s, path(IETF, "interface"))
        check(sorted(e["name"] for e in got) == names, "keyless list %s" % got)
        # Two paths: one notification each.
        got = get(s, [path(SYS, "config", "hostname"), path(IETF, ("interface", {"name": names[0]}), "description")])
        check([[v for _, v in n] for n in got] == [["r1"], ["d1"]], "two paths %s" % got)
        # Type STATE and CONFIG keep only their own nodes.
        srv = path(SYS, "openconfig-system-grpc:grpc-servers", ("grpc-server", {"name": "DEFAULT"}))
        got = one(s, srv, g.GetRequest.STATE)
        check("config" not in got, "STATE read with config %s" % got)
        got = one(s, path(SYS), g.GetRequest.CONFIG)
        check("state" not in got and got["config"]["hostname"] == "r1", "CONFIG read with state %s" % got)
        # A STATE read naming config alone has no data, leaf or container;
        # the same leaf under state answers.
        for p in (path(SYS, "config", "hostname"), path(SYS, "config")):
            try:
                got = get(s, [p], g.GetRequest.STATE)
                raise Failure("STATE read of config %s answered %s" % (p, got))
            except grpc.RpcError as e:
                check(e.code() == grpc.StatusCode.NOT_FOUND, "STATE read of config: %s" % e)
        check(one(s, path(SYS, "state", "hostname"), g.GetRequest.STATE) == "r1", "state host name")
        check(one(s, path(SYS, "config", "hostname"), g.GetRequest.CONFIG) == "r1", "CONFIG read of the leaf")
        # Wildcards: one update per entry, its path concrete.
        for p in (path(IETF, ("interface", {"name": "*"}), "description"), path(IETF, "...", "description")):
            got = get(s, [p])
            seen = sorted((u[0][0].elem[1].key["name"], u[0][1]) for u in got)
            check(seen == [(names[0], "d1"), (names[1], "d2")], "wildcard %s: %s" % (p, got))
        # OpenConfig interfaces: every entry, each under its own name, from
        # walkers that write an entry without its key.
        s.set(update=[(entry("tunnel-ip5"), tunnel("tunnel-ip5", ttl=5)), (entry("tunnel-ip6"), tunnel("tunnel-ip6", ttl=6))])
        got = one(s, path(IF))
        check(sorted((e["name"], e[TUN]["config"]["ttl"]) for e in got["interface"] if TUN in e) ==
              [("tunnel-ip5", 5), ("tunnel-ip6", 6)], "OpenConfig interfaces %s" % got)
        # The interfaces made through the IETF model are there by name.
        check(sorted(e["name"] for e in got["interface"] if TUN not in e) == names, "OpenConfig interfaces %s" % got)
        got = get(s, [path(IF, ("interface", {"name": "*"}), TUN, "config", "ttl")])
        check(sorted((u[0][0].elem[1].key["name"], u[0][1]) for u in got) == [("tunnel-ip5", 5), ("tunnel-ip6", 6)],
              "OpenConfig wildcard %s" % got)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


# The same checks through the configuration services, with OpenConfig JSON.
# Elements are names or (name, keys) as for path(); a tree of them holds
# the value at the last one, and None there asks GetConfig for it.
def tree_of(elems, value):
    for e in reversed(elems):
        if isinstance(e, tuple):
            value = {e[0]: [dict(e[1], **(value or {}))]}
        else:
            value = {e: value}
    return value


def dig(v, elems):
    """The value at elems of a GetConfig answer; KeyError when absent."""
    for e in elems:
        name, keys = e if isinstance(e, tuple) else (e, None)
        v = v[name]
        if keys:
            v = [x for x in v if all(x.get(k) == val for k, val in keys.items())][0]
    return v


def merge(s, content):
    return s.cfg.MergeConfig(pb.ConfigArgs(ReqId=1, yangjson=json.dumps(content)), metadata=s.md, timeout=30)


def get_config(s, elems):
    text = "".join(x.yangjson + x.errors for x in s.cfg.GetConfig(
        pb.ConfigGetArgs(ReqId=2, yangpathjson=json.dumps(tree_of(elems, None))), metadata=s.md, timeout=30))
    return json.loads(text) if text else None


TUN5 = (IF, ("interface", {"name": "tunnel-ip5"}))
TUN6 = (IF, ("interface", {"name": "tunnel-ip6"}))
LOG = (SYS, "logging", "remote-servers", ("remote-server", {"host": "192.0.2.7"}))
SAMPLING = ("openconfig-sampling:sampling", "openconfig-sampling-sflow:sflow", "config")
# A merge, the native item it lands at ("get" item and value, or "find"
# folder and pattern), then per read the elements and the JSON value both
# GetConfig and a gNMI Get answer.
CFG_ROWS = [
    ("host name", {SYS: {"config": {"hostname": "r7"}}}, ("get", HOST_ITEM, "r7"),
     [((SYS, "config", "hostname"), "r7")]),
    ("tunnel ttl", tree_of(TUN5, tunnel("tunnel-ip5", ttl=64)),
     ("find", "/cfg/gl/yang/interface-configurations/", ".*tunnel-ip5.*ttl.*"),
     [(TUN5 + (TUN, "config", "ttl"), 64)]),
    ("logging port", tree_of(LOG, {"host": "192.0.2.7", "config": {"host": "192.0.2.7", "remote-port": 514}}),
     ("find", "/cfg/gl/yang/syslog/", ".*192.0.2.7.*port"), [(LOG + ("config", "remote-port"), 514)]),
    ("sflow sample size", tree_of(SAMPLING, {"sample-size": 256}), ("find", "/cfg/gl/", ".*sflow.*"),
     [(SAMPLING + ("sample-size",), 256)]),
    ("IETF description", {IETF: {"interface": [{"name": "Gi0/0/0/3", "description": "uplink"}]}},
     ("find", "/cfg/gl/yang/interface-configurations/", ".*Gi0.*description"),
     [((IETF, ("interface", {"name": "Gi0/0/0/3"}), "description"), "uplink")]),
    ("two plug-ins under one top node", tree_of(TUN6, dict(tunnel("tunnel-ip6", ttl=9), config={"openconfig-p4rt:id": 6})),
     ("find", "/cfg/gl/yang/grpc/", ".*tunnel-ip6.*port"),
     [(TUN6 + (TUN, "config", "ttl"), 9), (TUN6 + ("config", "openconfig-p4rt:id"), 6)]),
    ("domain name", {SYS: {"config": {"domain-name": "a.example"}}}, ("find", "/cfg/gl/yang/ip-domain/", ".*a%2Eexample.*|.*a.example.*"),
     [((SYS, "config", "domain-name"), "a.example")]),
    ("domain name again", {SYS: {"config": {"domain-name": "b.example"}}},
     ("find", "/cfg/gl/yang/ip-domain/", ".*b%2Eexample.*|.*b.example.*"), [((SYS, "config", "domain-name"), "b.example")]),
]
# A merge refused with a text, the store unchanged.
CFG_REFUSED = [
    ("a leaf no plug-in maps", {SYS: {"config": {"no-such-leaf": "x"}}}, "no-such-leaf"),
    ("unknown top node", {"nosuchtop": {"leaf": "x"}}, "nosuchtop"),
    ("unknown model", {"nosuchmod:top": {"leaf": "x"}}, "Unknown model nosuchmod"),
    ("wrong type", tree_of(TUN5, tunnel("tunnel-ip5", ttl="abc")), "not a JSON number"),
    ("wrong type beside a good leaf", dict(tree_of(TUN5, tunnel("tunnel-ip5", ttl=300)), **{SYS: {"config": {"hostname": "lost"}}}),
     "out of range"),
    ("interface description", tree_of(TUN5 + ("config",), {"description": "x"}), "maps no description"),
    ("two plug-ins and a description", tree_of((IF, ("interface", {"name": "tunnel-ip7"})), dict(
        tunnel("tunnel-ip7"), config={"openconfig-p4rt:id": 7, "description": "x"})), "maps no description"),
]


def scenario_config_services():
    s = System()
    try:
        # Nothing stored: no data, as a gNMI Get answers.
        check(get_config(s, (COMP,)) is None, "GetConfig of no components %s" % get_config(s, (COMP,)))
        try:
            raise Failure("gNMI Get of no components answered %s" % get(s, [path(COMP)]))
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.NOT_FOUND, "gNMI Get of no components: %s" % e)
        for what, content, native, reads in CFG_ROWS:
            m = merge(s, content)
            check(m.errors == "" and m.CommitID != 0, "%s: merge %r" % (what, m.errors))
            if native[0] == "get":
                got = s.dravo("get", native[1])
                check(got == (0, native[2]), "%s: native item %s: %s" % (what, native[1], got))
            else:
                rc, found = s.dravo("find", native[1], native[2])
                check(rc == 0 and found, "%s: no native item %s%s (%s)" % (what, native[1], native[2], found))
            for elems, want in reads:
                answer = get_config(s, elems)
                try:
                    got = dig(answer, elems)
                except (KeyError, IndexError, TypeError):
                    raise Failure("%s: GetConfig of %s answered %s" % (what, elems[-1], answer))
                check(got == want and type(got) is type(want), "%s: GetConfig read %r, want %r" % (what, got, want))
                got = one(s, path(*elems))
                check(got == want and type(got) is type(want), "%s: gNMI read %r, want %r" % (what, got, want))
        # One leaf of an entry asked: that leaf and the entry's key, as gNMI answers.
        answer = get_config(s, TUN5 + (TUN, "config", "ttl"))
        check(answer == {IF: {"interface": [{"name": "tunnel-ip5", TUN: {"config": {"ttl": 64}}}]}},
              "GetConfig of the ttl answered %s" % answer)
        # The leaf is one value: merged twice, one native item.
        rc, out = s.dravo("find", "/cfg/gl/yang/ip-domain/", ".*name.*")
        items = [x for x in out.split() if "vrf-name" not in x]
        check(len(items) == 1 and "b" in items[0], "domain-name items %s" % items)
        for what, content, want in CFG_REFUSED:
            before = snapshot(s)
            m = merge(s, content)
            check(want in m.errors and m.CommitID == 0, "%s: %r" % (what, m.errors))
            after = snapshot(s)
            check(after == before, "%s: the store changed: %s" % (
                what, sorted(set(after.items()) ^ set(before.items()))[:6]))
        check(dig(get_config(s, (SYS, "config", "hostname")), (SYS, "config", "hostname")) == "r7",
              "host name after the refusals")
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
