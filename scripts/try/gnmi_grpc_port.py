#!/usr/bin/python3
"""The gRPC port's round trip: a gNMI Set of the OpenConfig gRPC server's
port changes the daemon's own port item in the data store; the daemon
restarts its server there (the call that asked may end with the old server)
and answers the read of the port on the new one.

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/gnmi_grpc_port.py <new port>
Run it again with the old port (57400) to go back.
"""
import json
import socket
import sys
import time

import trylib

trylib.load_stubs('gnmi', 'gnmi.proto', 'gnmi_ext.proto')

import grpc  # noqa: E402
import gnmi_pb2 as g  # noqa: E402
import gnmi_pb2_grpc as gg  # noqa: E402


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
        return True
    except OSError:
        return False


if len(sys.argv) != 2:
    sys.exit(__doc__)
new = int(sys.argv[1])
md = trylib.demo_metadata()
server = g.Path(elem=[g.PathElem(name="openconfig-system:system"),
                      g.PathElem(name="openconfig-system-grpc:grpc-servers"),
                      g.PathElem(name="grpc-server", key={"name": "DEFAULT"}), g.PathElem(name="config")])
try:
    gg.gNMIStub(trylib.channel()).Set(g.SetRequest(update=[g.Update(
        path=server, val=g.TypedValue(json_ietf_val=json.dumps({"port": new}).encode()))]), metadata=md, timeout=10)
    print("Set: UPDATE")
except grpc.RpcError as e:
    print("Set: %s (the server restarted on the new port before it answered)" % e.code().name)
for _ in range(100):
    if listening(new) and not listening(trylib.PORT):
        break
    time.sleep(0.1)
print("listening on %d: %s, on %d: %s" % (new, listening(new), trylib.PORT, listening(trylib.PORT)))
trylib.PORT = new
got = gg.gNMIStub(trylib.channel()).Get(g.GetRequest(path=[server], encoding=g.JSON_IETF), metadata=md, timeout=10)
print("Get on %d: %s" % (new, got.notification[0].update[0].val.json_ietf_val.decode()))
