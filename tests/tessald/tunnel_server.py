#!/usr/bin/python3
"""A gRPC tunnel server for tests: accepts target registrations over TLS and
offers the target named on its command line on a local TCP port; every
connection to that port becomes one tunnel session (a Register session
request, then the target's Tunnel stream carrying the bytes). Once that
target registers it sends a gNMI Capabilities and a Get through the tunnel
and writes one line per event to the output file:
  registered TARGET TYPE
  capabilities VERSION
  get JSON
  error TEXT
Usage: tunnel_server.py address cert key outfile target daemon-pem daemon-name user password"""

import json
import queue
import socket
import sys
import threading
from concurrent import futures

import grpc

import gnmi_pb2 as g
import gnmi_pb2_grpc as gg
import tunnel_pb2 as t
import tunnel_pb2_grpc as tg


class TunnelServer(tg.TunnelServicer):
    def __init__(self, on_target):
        self.lock = threading.Lock()
        self.targets = {}     # target id -> (type, queue of RegisterOp to send)
        self.pending = {}     # tag -> socket waiting for its Tunnel stream
        self.next_tag = 1
        self.on_target = on_target

    def Register(self, request_iterator, context):
        out = queue.Queue()
        mine = []

        def reader():
            try:
                for op in request_iterator:
                    if op.HasField("target") and op.target.op == t.Target.ADD:
                        tid, ttype = op.target.target, op.target.target_type
                        with self.lock:
                            taken = tid in self.targets
                            if not taken:
                                self.targets[tid] = (ttype, out)
                                mine.append(tid)
                        out.put(t.RegisterOp(target=t.Target(op=t.Target.ADD, accept=not taken, target=tid,
                                                             target_type=ttype,
                                                             error="target exists" if taken else "")))
                        if not taken:
                            self.on_target(tid, ttype)
            except grpc.RpcError:
                pass
            out.put(None)

        threading.Thread(target=reader, daemon=True).start()
        try:
            while True:
                op = out.get()
                if op is None:
                    return
                yield op
        finally:
            with self.lock:
                for tid in mine:
                    self.targets.pop(tid, None)

    def open_session(self, tid, conn):
        with self.lock:
            if tid not in self.targets:
                return False
            ttype, out = self.targets[tid]
            tag = self.next_tag
            self.next_tag += 1
            self.pending[tag] = conn
        out.put(t.RegisterOp(session=t.Session(tag=tag, accept=True, target=tid, target_type=ttype)))
        return True

    def Tunnel(self, request_iterator, context):
        first = next(request_iterator)
        with self.lock:
            conn = self.pending.pop(first.tag, None)
        if conn is None:
            return
        tag = first.tag

        def up():
            try:
                for d in request_iterator:
                    if d.data:
                        conn.sendall(d.data)
                    if d.close:
                        break
            except (grpc.RpcError, OSError):
                pass
            try:
                conn.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        threading.Thread(target=up, daemon=True).start()
        while True:
            try:
                b = conn.recv(16384)
            except OSError:
                b = b""
            if not b:
                break
            yield t.Data(tag=tag, data=b)
        yield t.Data(tag=tag, close=True)
        conn.close()


def main():
    addr, cert, key, out, want, dpem, dname, user, pw = sys.argv[1:10]
    lock = threading.Lock()

    def emit(line):
        with lock, open(out, "a") as f:
            f.write(line + "\n")

    local = socket.socket()
    local.bind(("127.0.0.1", 0))
    local.listen(16)
    port = local.getsockname()[1]
    srv_box = {}

    def serve_local(tid):
        while True:
            c, _ = local.accept()
            if not srv_box["s"].open_session(tid, c):
                c.close()

    def client(tid, ttype):
        emit("registered %s %s" % (tid, ttype))
        if tid != want:
            return
        threading.Thread(target=serve_local, args=(tid,), daemon=True).start()
        try:
            with open(dpem, "rb") as f:
                creds = grpc.ssl_channel_credentials(root_certificates=f.read())
            ch = grpc.secure_channel("127.0.0.1:%d" % port, creds, options=[("grpc.ssl_target_name_override", dname)])
            stub = gg.gNMIStub(ch)
            md = [("username", user), ("password", pw)]
            cap = stub.Capabilities(g.CapabilityRequest(), metadata=md, timeout=30)
            emit("capabilities %s" % cap.gNMI_version)
            p = g.Path(elem=[g.PathElem(name="tessa-sys:system")])
            rsp = stub.Get(g.GetRequest(path=[p], encoding=g.JSON_IETF, type=g.GetRequest.CONFIG), metadata=md,
                           timeout=30)
            vals = [json.loads(u.val.json_ietf_val) for n in rsp.notification for u in n.update]
            emit("get %s" % json.dumps(vals, sort_keys=True))
        except grpc.RpcError as e:
            emit("error %s %s" % (e.code(), e.details()))

    s = TunnelServer(lambda tid, ttype: threading.Thread(target=client, args=(tid, ttype), daemon=True).start())
    srv_box["s"] = s
    srv = grpc.server(futures.ThreadPoolExecutor(max_workers=16))
    tg.add_TunnelServicer_to_server(s, srv)
    with open(cert, "rb") as c, open(key, "rb") as k:
        creds = grpc.ssl_server_credentials([(k.read(), c.read())])
    srv.add_secure_port(addr, creds)
    srv.start()
    print("tunnel server listening", flush=True)
    srv.wait_for_termination()


if __name__ == "__main__":
    main()
