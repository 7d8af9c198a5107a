#!/usr/bin/python3
"""Typed JSON_IETF reads: a tunnel's TTL is set and read back as a number,
the daemon's gRPC server as numbers and booleans, a Get of type STATE
keeps only state; a P4Runtime node id (a uint64) reads as a string, a
server group's type as an identity qualified by its defining module, and
the authentication methods as a leaf-list.

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/gnmi_typed_get.py [ttl]
"""
import json
import sys

import trylib

trylib.load_stubs('gnmi', 'gnmi.proto', 'gnmi_ext.proto')

import gnmi_pb2 as g  # noqa: E402
import gnmi_pb2_grpc as gg  # noqa: E402


def path(*elems):
    p = g.Path()
    for e in elems:
        x = p.elem.add(name=e[0] if isinstance(e, tuple) else e)
        if isinstance(e, tuple):
            x.key.update(e[1])
    return p


md = trylib.demo_metadata()
stub = gg.gNMIStub(trylib.channel())
ttl = int(sys.argv[1]) if len(sys.argv) > 1 else 64
tun = path("openconfig-interfaces:interfaces", ("interface", {"name": "tunnel-ip5"}))
value = {"name": "tunnel-ip5", "openconfig-if-tunnel:tunnel": {"config": {"src": "192.0.2.1", "dst": "192.0.2.2",
                                                                           "ttl": ttl}}}
stub.Set(g.SetRequest(update=[g.Update(path=tun, val=g.TypedValue(json_ietf_val=json.dumps(value).encode()))]),
         metadata=md, timeout=10)
srv = path("openconfig-system:system", "openconfig-system-grpc:grpc-servers", ("grpc-server", {"name": "DEFAULT"}))
npu = path("openconfig-platform:components", ("component", {"name": "0/RP0/CPU0-NPU1"}), "integrated-circuit",
           "config", "openconfig-p4rt:node-id")
group = path("openconfig-system:system", "aaa", "server-groups", ("server-group", {"name": "g1"}))
auth = path("openconfig-system:system", "aaa", "authentication", "config", "authentication-method")
more = [(npu, "7"), (group, {"name": "g1", "config": {"name": "g1", "type": "openconfig-aaa:TACACS"}}),
        (auth, ["openconfig-aaa-types:LOCAL"])]
stub.Set(g.SetRequest(update=[g.Update(path=p, val=g.TypedValue(json_ietf_val=json.dumps(v).encode())) for p, v in more]),
         metadata=md, timeout=10)
group_type = path(*[(e.name, dict(e.key)) for e in group.elem], "state", "type")
for p, kind in ((tun, g.GetRequest.CONFIG), (path(*[(e.name, dict(e.key)) for e in srv.elem], "config"), g.GetRequest.ALL),
                (srv, g.GetRequest.STATE), (npu, g.GetRequest.ALL), (group_type, g.GetRequest.STATE),
                (auth, g.GetRequest.CONFIG)):
    got = stub.Get(g.GetRequest(path=[p], encoding=g.JSON_IETF, type=kind), metadata=md, timeout=10)
    print("Get %s %s: %s" % (g.GetRequest.DataType.Name(kind), "/".join(e.name for e in p.elem),
                             got.notification[0].update[0].val.json_ietf_val.decode()))
