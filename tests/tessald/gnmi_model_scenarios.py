#!/usr/bin/python3
"""Scenarios of a gNMI client generated from the published schema against
the system as the run command starts it: each answer as the published
models say (a key names only its own entry, values typed and checked by
their YANG type, complete reads). One row per case. Usage: scenario name."""

import json
import sys

import grpc

import gnmi_pb2 as g
from gnmi_truth_scenarios import get, refused_unchanged, snapshot
from road_scenarios import LIVE, SYS, System, path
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


if __name__ == "__main__":
    try:
        sys.exit(run_scenario(globals(), sys.argv[1]))
    finally:
        for live in list(LIVE):
            live.stop()
