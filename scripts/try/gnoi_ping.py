#!/usr/bin/python3
"""gNOI System Ping and Traceroute against the running tessald: the front
end runs the host's ping and traceroute, so the replies are real packets.

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/gnoi_ping.py [destination]
"""
import sys

import trylib

trylib.load_stubs('.', 'gnoi/types.proto', 'gnoi/common.proto', 'gnoi/system.proto')

import grpc  # noqa: E402
from gnoi import system_pb2 as sp  # noqa: E402
from gnoi import system_pb2_grpc as sg  # noqa: E402

dest = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1"
md = trylib.demo_metadata()
stub = sg.SystemStub(trylib.channel())
try:
    for r in stub.Ping(sp.PingRequest(destination=dest, count=3, interval=200 * 10**6), metadata=md, timeout=30):
        if r.sequence:
            print("Ping reply from %s: seq=%d ttl=%d bytes=%d time=%d ms" % (r.source, r.sequence, r.ttl, r.bytes,
                                                                            r.time // 10**6))
        else:
            print("Ping summary: sent=%d received=%d min/avg/max=%d/%d/%d ms" %
                  (r.sent, r.received, r.min_time // 10**6, r.avg_time // 10**6, r.max_time // 10**6))
    for r in stub.Traceroute(sp.TracerouteRequest(destination=dest, l4protocol=sp.TracerouteRequest.UDP,
                                                  do_not_resolve=True, max_ttl=3), metadata=md, timeout=30):
        if r.destination_address:
            print("Traceroute to %s, at most %d hops" % (r.destination_address, r.hops))
        else:
            print("Traceroute hop %d: %s" % (r.hop, r.address))
except grpc.RpcError as e:
    print("%s %s" % (e.code().name, e.details()))
    sys.exit(1)
