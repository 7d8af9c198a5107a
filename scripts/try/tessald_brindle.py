#!/usr/bin/python3
"""Keeps one secure object in the running tessald's store and reads it back.

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/tessald_brindle.py [name] [content]
"""
import os
import sys

import trylib

trylib.load_stubs('brindle_proto', 'tessald_brindle.proto')

import tessald_brindle_pb2 as pb  # noqa: E402
import tessald_brindle_pb2_grpc as pbg  # noqa: E402

name = sys.argv[1] if len(sys.argv) > 1 else "greeting"
content = sys.argv[2] if len(sys.argv) > 2 else "hello from the store"
with open(os.path.join(trylib.ROOT, "etc/brindle/demo.password")) as f:
    pw = f.read().strip()
stub = pbg.BrindleStub(trylib.channel())
login = stub.login(pb.LoginRequest(uname="demo", pwd=pw), timeout=10)
print("login:", login.status, login.msg)
tok = login.token
w = stub.brindle_write(pb.WriteRequest(token=tok, so_name=name, content=content), timeout=10)
if w.status != 1:
    w = stub.brindle_update(pb.UpdateRequest(token=tok, so_name=name, content=content), timeout=10)
print("write:", w.status, w.msg)
r = stub.brindle_read(pb.ReadRequest(token=tok, so_name=name), timeout=10)
print("read:", r.status, r.msg, repr(r.content))
lst = stub.brindle_list_detail(pb.ListDetailRequest(token=tok), timeout=10)
print("objects:", ", ".join(e.so_name for e in lst.SoList))
