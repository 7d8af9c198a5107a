#!/usr/bin/python3
"""Merges one setting into the running tessald and reads it back.

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/tessald_config.py [hostname]
"""
import json
import os
import subprocess
import sys
import tempfile

repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
root = os.environ.get("TESSA_ROOT", os.path.join(repo, ".run"))
port = int(os.environ.get("TESSALD_PORT", "57400"))
proto = os.path.join(repo, "manageability/tessal/proto/tessal_proto")

out = tempfile.mkdtemp(prefix="tessald-try-")
plugin = subprocess.run(["which", "grpc_python_plugin"], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
subprocess.run(["protoc", "-I", proto, "--python_out=" + out, "--grpc_python_out=" + out,
                "--plugin=protoc-gen-grpc_python=" + plugin, os.path.join(proto, "tessal_grpc.proto")], check=True)
sys.path.insert(0, out)

import grpc  # noqa: E402
import tessal_grpc_pb2 as pb  # noqa: E402
import tessal_grpc_pb2_grpc as pbg  # noqa: E402

with open(os.path.join(root, "misc/config/grpc/tessal.pem"), "rb") as f:
    cert = f.read()
host = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "multiline"], input=cert,
                      stdout=subprocess.PIPE, check=True).stdout.decode()
cn = [l.split("=", 1)[1].strip() for l in host.splitlines() if "commonName" in l][0]
with open(os.path.join(root, "etc/aaa/demo.password")) as f:
    md = [("username", "demo"), ("password", f.read().strip())]

ch = grpc.secure_channel("127.0.0.1:%d" % port, grpc.ssl_channel_credentials(root_certificates=cert),
                         options=[("grpc.ssl_target_name_override", cn)])
stub = pbg.gRPCConfigOperStub(ch)
name = sys.argv[1] if len(sys.argv) > 1 else "tessa-demo"
setting = {"tessa-sys:system": {"config": {"hostname": name}}}
r = stub.MergeConfig(pb.ConfigArgs(ReqId=1, yangjson=json.dumps(setting)), metadata=md, timeout=10)
print("MergeConfig: commit id %d%s" % (r.CommitID, (", errors " + r.errors) if r.errors else ""))
path = '{"tessa-sys:system": {"config": {"hostname": null}}}'
got = "".join(m.yangjson + m.errors for m in stub.GetConfig(pb.ConfigGetArgs(ReqId=2, yangpathjson=path),
                                                             metadata=md, timeout=10))
print("GetConfig:", got)
