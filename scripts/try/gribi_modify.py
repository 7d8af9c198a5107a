#!/usr/bin/python3
"""Programs a next hop, a group and one IPv4 entry through the running
tessald's gRIBI service, reads them back with Get, shows the next hop and
group as records of coprin6's AFT table and the entry as coprin4 hands it
to its redistribution clients (AFT ids included), and flushes them.

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/gribi_modify.py
"""
import os
import queue
import subprocess
import sys

import grpc

import trylib

proto = os.path.join(trylib.REPO, "manageability/tessal/proto")
out = trylib.stub_folder()
plugin = subprocess.run(["which", "grpc_python_plugin"], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
subprocess.run(["protoc", "-I", proto, "--python_out=" + out, "--grpc_python_out=" + out,
                "--plugin=protoc-gen-grpc_python=" + plugin] +
               ["gribi/%s.proto" % f for f in ("ywrapper", "yext", "enums", "gribi_aft", "gribi")],
               cwd=proto, check=True)
sys.path.insert(0, out)

from gribi import gribi_pb2 as pb  # noqa: E402
from gribi import gribi_pb2_grpc as pb_grpc  # noqa: E402

md = trylib.demo_metadata()
stub = pb_grpc.gRIBIStub(trylib.channel())
reqs = queue.Queue()
stream = stub.Modify(iter(reqs.get, None), metadata=md, timeout=60)
SP = pb.SessionParameters
reqs.put(pb.ModifyRequest(params=SP(redundancy=SP.SINGLE_PRIMARY, persistence=SP.PRESERVE,
                                    ack_type=SP.RIB_AND_FIB_ACK)))
print("session parameters: %s" % pb.SessionParametersResult.Status.Name(next(stream).session_params_result.status))
eid = pb.Uint128(high=0, low=1)
reqs.put(pb.ModifyRequest(election_id=eid))
print("election: current id %d" % next(stream).election_id.low)
ops = [pb.AFTOperation(id=1, network_instance="default", op=pb.AFTOperation.ADD, election_id=eid),
       pb.AFTOperation(id=2, network_instance="default", op=pb.AFTOperation.ADD, election_id=eid),
       pb.AFTOperation(id=3, network_instance="default", op=pb.AFTOperation.ADD, election_id=eid)]
ops[0].next_hop.index = 1
ops[0].next_hop.next_hop.ip_address.value = "192.0.2.1"
ops[1].next_hop_group.id = 1
m = ops[1].next_hop_group.next_hop_group.next_hop.add(index=1)
m.next_hop.weight.value = 1
ops[2].ipv4.prefix = "198.51.100.0/24"
ops[2].ipv4.ipv4_entry.next_hop_group.value = 1
reqs.put(pb.ModifyRequest(operation=ops))
fib = 0
while fib < 3:
    for r in next(stream).result:
        print("operation %d: %s" % (r.id, pb.AFTResult.Status.Name(r.status)))
        fib += r.status == pb.AFTResult.FIB_PROGRAMMED
get_failed = False
try:
    for resp in stub.Get(pb.GetRequest(name="default", aft=pb.ALL), metadata=md, timeout=30):
        for e in resp.entry:
            print("get: %s %s" % (e.network_instance, e.WhichOneof("entry")))
except grpc.RpcError as e:
    # Flushed all the same, so a failed read leaves nothing programmed.
    get_failed = True
    print("get: failed: %s %s" % (e.code().name, e.details()))
    print("get: (the RIB's tables report converged only once their start-up period has ended, 150 s after "
          "the servers start)")
probe = os.path.join(os.environ.get("TESSA_BUILD", os.path.join(trylib.REPO, "build")), "test-bin", "sl_rib_probe")


def rib_probe(*args):
    """What sl_rib_probe reads from a RIB server, one line each."""
    r = subprocess.run([probe] + list(args), env=dict(os.environ, TESSA_ROOT=trylib.ROOT), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=30)
    return [l for l in r.stdout.decode().splitlines() if l]


def aft_records():
    """coprin6's AFT table."""
    return rib_probe("6", "aft")


for line in aft_records():
    print("rib aft: %s" % line)
for line in rib_probe("4", "entries"):
    if line.startswith("198.51.100.0/24"):
        print("rib entry: %s" % line)
f = stub.Flush(pb.FlushRequest(name="default", id=eid), metadata=md, timeout=60)
print("flush: %s" % pb.FlushResponse.Result.Name(f.result))
print("rib aft after flush: %d records" % len(aft_records()))
reqs.put(None)
sys.exit(1 if get_failed else 0)
