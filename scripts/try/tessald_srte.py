#!/usr/bin/python3
"""Sends one SR-TE policy to the running tessald as the demo user, then
lists what the SR-TE library holds (srte_show).

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/tessald_srte.py [color]
Nothing in the running system enables the SR-TE service (the library
stand-in starts with it off), so the request is refused; the library still
counts it.
"""
import os
import subprocess
import sys

import trylib

trylib.load_stubs('srte', 'srte-pcalc.proto')

import grpc  # noqa: E402
import srte_pcalc_pb2 as pb  # noqa: E402
import srte_pcalc_pb2_grpc as pbg  # noqa: E402

color = int(sys.argv[1]) if len(sys.argv) > 1 else 100
key = pb.PolicyKey(headend=pb.IpAddress(v4=0x0a000001), color=color, endpoint=pb.IpAddress(v4=0x0a000002))
seg = pb.Segment(typeA=pb.Segment.TypeA(label=16002))
cp = pb.CandidatePath(name="cp1", preference=100,
                      explicit=pb.ExplicitCP(segmentList=[pb.SegmentList(name="sl1", weight=1, segments=[seg])]))
req = pb.PolicyMsg(policies=[pb.Policy(key=key, CPs=[cp])])
try:
    r = pbg.SRTEPolicyStub(trylib.channel()).SRTEPolicyAdd(req, metadata=trylib.demo_metadata(), timeout=10)
    print("added:", [(x.returnCode, x.key.color) for x in r.responses])
except grpc.RpcError as e:
    # The refusal of a service not enabled is the answer this row shows; a
    # daemon that cannot be reached is not.
    if e.code() == grpc.StatusCode.UNAVAILABLE:
        raise
    print("refused:", e.details())
build = os.environ.get("TESSA_BIN", os.path.join(trylib.REPO, "build/bin"))
subprocess.run([os.path.join(build, "srte_show")], env=dict(os.environ, TESSA_ROOT=trylib.ROOT))
