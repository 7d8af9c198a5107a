#!/usr/bin/python3
"""Lists the gRPC services of the running tessald through server reflection.

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/tessald_services.py
"""
import trylib

trylib.load_stubs("reflection", "reflection.proto")

import reflection_pb2  # noqa: E402
import reflection_pb2_grpc  # noqa: E402

stub = reflection_pb2_grpc.ServerReflectionStub(trylib.channel())
req = reflection_pb2.ServerReflectionRequest(list_services="*")
resp = next(stub.ServerReflectionInfo(iter([req]), timeout=10))
for s in sorted(x.name for x in resp.list_services_response.service):
    print(s)
