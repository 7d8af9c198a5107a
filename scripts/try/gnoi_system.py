#!/usr/bin/python3
"""gNOI System against the running tessald: the router's time, a delayed
reboot of the standby route processor (recorded by the front-end stand-in,
nothing reboots) and its reboot status.

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/gnoi_system.py [delay-seconds]
"""
import sys
import time

import trylib

trylib.load_stubs('.', 'gnoi/types.proto', 'gnoi/common.proto', 'gnoi/system.proto')

import grpc  # noqa: E402
from gnoi import system_pb2 as sp  # noqa: E402
from gnoi import system_pb2_grpc as sg  # noqa: E402
from gnoi import types_pb2 as tp  # noqa: E402

delay = int(sys.argv[1]) if len(sys.argv) > 1 else 300
md = trylib.demo_metadata()
stub = sg.SystemStub(trylib.channel())
t = stub.Time(sp.TimeRequest(), metadata=md, timeout=10).time
print("Time: %d ns (%s)" % (t, time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(t / 1e9))))
rp1 = tp.Path(elem=[tp.PathElem(name="components"), tp.PathElem(name="component", key={"name": "0/RP1/CPU0"})])
try:
    stub.Reboot(sp.RebootRequest(method=sp.COLD, delay=delay * 10**9, message="try-it", subcomponents=[rp1]),
                metadata=md, timeout=10)
    print("Reboot: 0/RP1/CPU0 in %d s requested" % delay)
    st = stub.RebootStatus(sp.RebootStatusRequest(subcomponents=[rp1]), metadata=md, timeout=10)
    print("RebootStatus: active=%s wait=%.0f s reason=%r count=%d" % (st.active, st.wait / 1e9, st.reason, st.count))
except grpc.RpcError as e:
    print("%s %s" % (e.code().name, e.details()))
