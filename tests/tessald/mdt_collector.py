#!/usr/bin/python3
"""A telemetry dial-out collector: serves gRPCMdtDialout over TLS and writes
one line per received message ("ReqId hex-data errors") to a file.
Usage: mdt_collector.py address cert key outfile"""

import sys
from concurrent import futures

import grpc

import mdt_dialout_pb2_grpc as mg


class Collector(mg.gRPCMdtDialoutServicer):
    def __init__(self, out):
        self.out = out

    def MdtDialout(self, request_iterator, context):
        for m in request_iterator:
            with open(self.out, "a") as f:
                f.write("%d %s %s\n" % (m.ReqId, m.data.hex() or "-", m.errors or "-"))
        return iter(())


def main():
    addr, cert, key, out = sys.argv[1:5]
    srv = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
    mg.add_gRPCMdtDialoutServicer_to_server(Collector(out), srv)
    with open(cert, "rb") as c, open(key, "rb") as k:
        creds = grpc.ssl_server_credentials([(k.read(), c.read())])
    srv.add_secure_port(addr, creds)
    srv.start()
    print("collector listening", flush=True)
    srv.wait_for_termination()


if __name__ == "__main__":
    main()
