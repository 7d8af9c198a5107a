#!/usr/bin/python3
"""gNMI against the running tessald: capabilities, a set, a get and a ONCE
subscription of the same setting.

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/gnmi_get_set.py [hostname]
"""
import json
import sys

import trylib

trylib.load_stubs('gnmi', 'gnmi.proto', 'gnmi_ext.proto')

import grpc  # noqa: E402
import gnmi_pb2 as g  # noqa: E402
import gnmi_pb2_grpc as gg  # noqa: E402

md = trylib.demo_metadata()
ch = trylib.channel()
stub = gg.gNMIStub(ch)
try:
    caps = stub.Capabilities(g.CapabilityRequest(), metadata=md, timeout=10)
    print("Capabilities: gNMI %s, encodings %s, %d models" % (
        caps.gNMI_version, [g.Encoding.Name(e) for e in caps.supported_encodings], len(caps.supported_models)))
except grpc.RpcError as e:
    # Without YANG files under <root>/pkg/yang the list of models is empty.
    print("Capabilities: %s %s" % (e.code().name, e.details()))
path = g.Path(elem=[g.PathElem(name="tessa-sys:system"), g.PathElem(name="config")])
name = sys.argv[1] if len(sys.argv) > 1 else "tessa-demo"
r = stub.Set(g.SetRequest(update=[g.Update(path=path, val=g.TypedValue(
    json_ietf_val=json.dumps({"hostname": name}).encode()))]), metadata=md, timeout=10)
print("Set:", [g.UpdateResult.Operation.Name(u.op) for u in r.response])
got = stub.Get(g.GetRequest(path=[path], encoding=g.JSON_IETF), metadata=md, timeout=10)
print("Get:", got.notification[0].update[0].val.json_ietf_val.decode())
sub = g.SubscribeRequest(subscribe=g.SubscriptionList(mode=g.SubscriptionList.ONCE, encoding=g.JSON_IETF,
                                                      subscription=[g.Subscription(path=path)]))
for resp in stub.Subscribe(iter([sub]), metadata=md, timeout=10):
    print("Subscribe:", "sync_response" if resp.sync_response else
          resp.update.update[0].val.json_ietf_val.decode())
