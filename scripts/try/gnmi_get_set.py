#!/usr/bin/python3
"""gNMI against the running tessald: capabilities, a set, a get and a ONCE
subscription of the same setting.

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/gnmi_get_set.py [hostname]
"""
import json
import os
import subprocess
import sys
import tempfile

repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
root = os.environ.get("TESSA_ROOT", os.path.join(repo, ".run"))
port = int(os.environ.get("TESSALD_PORT", "57400"))
proto = os.path.join(repo, "manageability/tessal/proto/gnmi")

out = tempfile.mkdtemp(prefix="gnmi-try-")
plugin = subprocess.run(["which", "grpc_python_plugin"], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
subprocess.run(["protoc", "-I", proto, "--python_out=" + out, "--grpc_python_out=" + out,
                "--plugin=protoc-gen-grpc_python=" + plugin, os.path.join(proto, "gnmi.proto"),
                os.path.join(proto, "gnmi_ext.proto")], check=True)
sys.path.insert(0, out)

import grpc  # noqa: E402
import gnmi_pb2 as g  # noqa: E402
import gnmi_pb2_grpc as gg  # noqa: E402

with open(os.path.join(root, "misc/config/grpc/tessal.pem"), "rb") as f:
    cert = f.read()
host = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "multiline"], input=cert,
                      stdout=subprocess.PIPE, check=True).stdout.decode()
cn = [l.split("=", 1)[1].strip() for l in host.splitlines() if "commonName" in l][0]
with open(os.path.join(root, "etc/aaa/demo.password")) as f:
    md = [("username", "demo"), ("password", f.read().strip())]

ch = grpc.secure_channel("127.0.0.1:%d" % port, grpc.ssl_channel_credentials(root_certificates=cert),
                         options=[("grpc.ssl_target_name_override", cn)])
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
