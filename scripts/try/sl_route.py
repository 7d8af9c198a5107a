#!/usr/bin/python3
"""Programs one IPv4 route through the running tessald's service layer and
shows it in coprin4, read by a libcoprin client of its own.

Run next to `bash scripts/run.sh` (same TESSA_ROOT, default <repo>/.run):
    scripts/try/sl_route.py
"""
import os
import subprocess
import threading

import grpc

import trylib

trylib.load_stubs("slpb", "sl_common_types.proto", "sl_version.proto", "sl_global.proto", "sl_route_common.proto",
                  "sl_route_ipv4.proto")

import sl_common_types_pb2 as common  # noqa: E402
import sl_global_pb2 as glob  # noqa: E402
import sl_global_pb2_grpc as glob_grpc  # noqa: E402
import sl_route_common_pb2 as rc  # noqa: E402
import sl_route_ipv4_pb2 as v4  # noqa: E402
import sl_route_ipv4_pb2_grpc as v4_grpc  # noqa: E402

md = trylib.demo_metadata()
ch = trylib.channel()
init = glob_grpc.SLGlobalStub(ch).SLGlobalInitNotif(glob.SLInitMsg(MajorVer=0, MinorVer=5), metadata=md)
first = next(init)
# A clear state on the daemon's first session; ready (the last session's
# objects kept) on a re-run.
status = first.ErrStatus.Status
print("init: status 0x%x %s, server version %d.%d.%d" % (
    status, common.SLErrorStatus.SLErrno.Name(status) if status in common.SLErrorStatus.SLErrno.values() else "",
    first.InitRspMsg.MajorVer, first.InitRspMsg.MinorVer, first.InitRspMsg.SubVer))


def drain():
    # The stream stays open while the routes are in use; its cancel at the
    # end is the expected way for it to end.
    try:
        for _ in init:
            pass
    except grpc.RpcError as e:
        if e.code() != grpc.StatusCode.CANCELLED:
            print("init stream ended: %s %s" % (e.code().name, e.details()))


drainer = threading.Thread(target=drain, daemon=True)
drainer.start()
r4 = v4_grpc.SLRoutev4OperStub(ch)
reg = r4.SLRoutev4VrfRegOp(rc.SLVrfRegMsg(Oper=common.SL_REGOP_REGISTER, VrfRegMsgs=[
    rc.SLVrfReg(VrfName="default", AdminDistance=2, VrfPurgeIntervalSeconds=30)]), metadata=md, timeout=30)
print("VRF default registered: status %d" % reg.StatusSummary.Status)
route = v4.SLRoutev4(Prefix=0x0A630000, PrefixLen=24, PathList=[rc.SLRoutePath(
    NexthopAddress=common.SLIpAddress(V4Address=0xC0000201), NexthopInterface=common.SLInterface(Name="Gi0/0/0/0"),
    PathId=1, LoadMetric=7, LabelStack=[16001, 16002])])
rsp = r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_UPDATE, VrfName="default", Routes=[route]), metadata=md,
                     timeout=30)
print("route 10.99.0.0/24 via 192.0.2.1: status %d" % rsp.StatusSummary.Status)
probe = os.path.join(os.environ.get("TESSA_TEST_BIN", os.path.join(trylib.REPO, "build/test-bin")), "sl_rib_probe")
out = subprocess.run([probe, "4", "route", "10.99.0.1"], env=dict(os.environ, TESSA_ROOT=trylib.ROOT),
                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode().strip()
print("coprin4 forwards 10.99.0.1: %s" % out)
out = subprocess.run([probe, "4", "paths", "10.99.0.0", "24"], env=dict(os.environ, TESSA_ROOT=trylib.ROOT),
                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode().strip()
print("coprin4 holds for 10.99.0.0/24: %s" % out)
init.cancel()
drainer.join(10)
