#!/usr/bin/python3
"""Merges one setting into the running tessald and reads it back.

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/tessald_config.py [hostname]
"""
import json
import sys

import trylib

trylib.load_stubs('tessal_proto', 'tessal_grpc.proto')

import grpc  # noqa: E402
import tessal_grpc_pb2 as pb  # noqa: E402
import tessal_grpc_pb2_grpc as pbg  # noqa: E402

md = trylib.demo_metadata()
ch = trylib.channel()
stub = pbg.gRPCConfigOperStub(ch)
name = sys.argv[1] if len(sys.argv) > 1 else "tessa-demo"
setting = {"tessa-sys:system": {"config": {"hostname": name}}}
r = stub.MergeConfig(pb.ConfigArgs(ReqId=1, yangjson=json.dumps(setting)), metadata=md, timeout=10)
print("MergeConfig: commit id %d%s" % (r.CommitID, (", errors " + r.errors) if r.errors else ""))
path = '{"tessa-sys:system": {"config": {"hostname": null}}}'
got = "".join(m.yangjson + m.errors for m in stub.GetConfig(pb.ConfigGetArgs(ReqId=2, yangpathjson=path),
                                                             metadata=md, timeout=10))
print("GetConfig:", got)
