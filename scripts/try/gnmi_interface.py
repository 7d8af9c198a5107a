#!/usr/bin/python3
"""An interface description through gNMI: the IETF interface's description
goes through the interfaces plug-in into the data store and reads back; the
OpenConfig interface description, which no plug-in behind the interfaces
stand-in maps, is refused and nothing of it is stored.

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/gnmi_interface.py [description]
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


md = trylib.demo_metadata()
stub = gg.gNMIStub(trylib.channel())
text = sys.argv[1] if len(sys.argv) > 1 else "uplink"
ietf = path("ietf-interfaces:interfaces", ("interface", {"name": "Gi0/0/0/3"}), "description")
r = stub.Set(g.SetRequest(update=[g.Update(path=ietf, val=val(text))]), metadata=md, timeout=10)
print("Set IETF description:", [g.UpdateResult.Operation.Name(u.op) for u in r.response])
got = stub.Get(g.GetRequest(path=[ietf], encoding=g.JSON_IETF), metadata=md, timeout=10)
print("Get IETF description:", got.notification[0].update[0].val.json_ietf_val.decode())
oc = path("openconfig-interfaces:interfaces", ("interface", {"name": "Gi0/0/0/3"}), "config", "description")
try:
    stub.Set(g.SetRequest(update=[g.Update(path=oc, val=val(text))]), metadata=md, timeout=10)
    print("Set OpenConfig description: answered (not expected)")
except grpc.RpcError as e:
    msg = json.loads(e.details())["zorvane-grpc:errors"]["error"][0]["error-message"]
    print("Set OpenConfig description: %s %s" % (e.code().name, msg))
