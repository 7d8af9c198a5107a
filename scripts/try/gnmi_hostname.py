#!/usr/bin/python3
"""The host name's round trip: a gNMI Set of the OpenConfig host name goes
through the system mapping plug-in into the data store's native host-name
item, and Gets of the OpenConfig configuration and state come back through
the native-to-OpenConfig walkers.

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/gnmi_hostname.py [hostname]
"""
import json
import os
import subprocess
import sys

import trylib

trylib.load_stubs('gnmi', 'gnmi.proto', 'gnmi_ext.proto')

import gnmi_pb2 as g  # noqa: E402
import gnmi_pb2_grpc as gg  # noqa: E402


def path(*names):
    return g.Path(elem=[g.PathElem(name=n) for n in names])


md = trylib.demo_metadata()
stub = gg.gNMIStub(trylib.channel())
name = sys.argv[1] if len(sys.argv) > 1 else "r9"
r = stub.Set(g.SetRequest(update=[g.Update(path=path("openconfig-system:system", "config", "hostname"),
                                           val=g.TypedValue(json_ietf_val=json.dumps(name).encode()))]),
             metadata=md, timeout=10)
print("Set:", [g.UpdateResult.Operation.Name(u.op) for u in r.response])
item = "/cfg/gl/shellutil/host-name"
dravo = os.path.join(os.environ.get("TESSA_BIN", os.path.join(trylib.REPO, "build/bin")), "dravo")
got = subprocess.run([dravo, "get", item], env=dict(os.environ, TESSA_ROOT=trylib.ROOT), stdout=subprocess.PIPE,
                     stderr=subprocess.STDOUT).stdout.decode().strip()
print("dravo get %s: %s" % (item, got))
for p, kind in ((path("openconfig-system:system", "config", "hostname"), g.GetRequest.CONFIG),
                (path("system", "state", "hostname"), g.GetRequest.STATE)):
    got = stub.Get(g.GetRequest(path=[p], encoding=g.JSON_IETF, type=kind), metadata=md, timeout=10)
    print("Get /%s: %s" % ("/".join(e.name for e in p.elem),
                           got.notification[0].update[0].val.json_ietf_val.decode()))
