#!/usr/bin/python3
"""Lists the gRPC services of the running tessald through server reflection.

Run from the checkout next to `bash scripts/run.sh`; TESSA_ROOT, TESSA_BUILD
and TESSALD_PORT default to what the run command uses.
"""
import os
import socket
import sys

repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = os.environ.get("TESSA_BUILD", os.path.join(repo, "build"))
sys.path.insert(0, os.path.join(build, "tests", "tessald", "py"))

import grpc  # noqa: E402
import reflection_pb2  # noqa: E402
import reflection_pb2_grpc  # noqa: E402

root = os.environ.get("TESSA_ROOT", os.path.join(repo, ".run"))
port = int(os.environ.get("TESSALD_PORT", "57400"))
with open(os.path.join(root, "misc/config/grpc/tessal.pem"), "rb") as f:
    creds = grpc.ssl_channel_credentials(root_certificates=f.read())
# The daemon's self-signed certificate names this host.
channel = grpc.secure_channel("127.0.0.1:%d" % port, creds,
                              options=[("grpc.ssl_target_name_override", socket.gethostname())])
stub = reflection_pb2_grpc.ServerReflectionStub(channel)
req = reflection_pb2.ServerReflectionRequest(list_services="*")
resp = next(stub.ServerReflectionInfo(iter([req]), timeout=10))
for s in sorted(x.name for x in resp.list_services_response.service):
    print(s)
