#!/usr/bin/python3
"""A BFD interface's detection multiplier is set and read back as a number;
a Set of health-check metrics, which are operational state, is refused;
the host's memory and clock read as state through the plug-ins' walkers.

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/gnmi_models.py [multiplier]
"""
import json
import sys

import grpc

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


def val(v):
    return g.TypedValue(json_ietf_val=json.dumps(v).encode())


def get(p, kind=g.GetRequest.ALL):
    got = stub.Get(g.GetRequest(path=[p], encoding=g.JSON_IETF, type=kind), metadata=md, timeout=10)
    return got.notification[0].update[0].val.json_ietf_val.decode()


md = trylib.demo_metadata()
stub = gg.gNMIStub(trylib.channel())
mult = int(sys.argv[1]) if len(sys.argv) > 1 else 3
bfd = path("openconfig-bfd:bfd", "interfaces", ("interface", {"id": "Gi0/0/0/1"}))
r = stub.Set(g.SetRequest(update=[g.Update(path=bfd, val=val(
    {"id": "Gi0/0/0/1", "config": {"id": "Gi0/0/0/1", "detection-multiplier": mult}}))]), metadata=md, timeout=10)
print("Set BFD interface:", [g.UpdateResult.Operation.Name(u.op) for u in r.response])
leaf = path(*[(e.name, dict(e.key)) for e in bfd.elem], "config", "detection-multiplier")
print("Get BFD detection-multiplier:", get(leaf))
hc = path("openconfig-hc:metrics", "free-mem")
try:
    stub.Set(g.SetRequest(update=[g.Update(path=hc, val=val({"nodes": {"node": [{"node-name": "0/RP0/CPU0"}]}}))]),
             metadata=md, timeout=10)
    print("Set health-check metrics: answered (not expected)")
except grpc.RpcError as e:
    msg = json.loads(e.details())["zorvane-grpc:errors"]["error"][0]["error-message"]
    print("Set health-check metrics: %s %s" % (e.code().name, msg))
print("Get STATE openconfig-hc:metrics/free-mem:", get(hc, g.GetRequest.STATE))
print("Get STATE openconfig-system:system/state:", get(path("openconfig-system:system", "state"), g.GetRequest.STATE))
