#!/usr/bin/python3
"""The RIB servers as a pair under the run command (TESSA_RIB_STANDBY=1), as
the README's pair section has an operator try it: both standbys say "in
sync" soon after the start, an empty table notwithstanding; the active node's
supervisors and servers are killed with kill -9, and within seconds the
daemon's service layer and gRIBI have their requests acknowledged by the
servers that took over; the pair run stopped with Ctrl-C, a plain run
of the same root comes up, the role its standby node was left with
notwithstanding."""

import os
import queue
import signal
import subprocess
import sys
import tempfile
import shutil
import time

import run_scenario as rs

# A client served again within this long after the kill.
SERVED_AGAIN = 10.0


# Well within the tables' start-up period.
IN_SYNC = 60.0


def sync_state(root, fam, item="sync"):
    """A standby's show item standby/<item>."""
    r = subprocess.run([os.path.join(rs.BIN, "dravo"), "get", "/oper/coprin-%s-stdby/gl/standby/%s" % (fam, item)],
                       env=dict(os.environ, TESSA_ROOT=root), capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 else "(%s)" % (r.stdout + r.stderr).strip()


def kill_active_node(root):
    """The README's takeover row: node 0/RP0/CPU0's RIB supervisors and their
    servers, with kill -9."""
    procs = os.path.join(root, "var/run/sysmgr/procs/0_RP0_CPU0")
    servers = []
    for name in ("coprin6", "coprin4"):
        with open(os.path.join(procs, name)) as f:
            servers.append(int(f.read().split()[0]))
    sups = []
    for pid in servers:
        with open("/proc/%d/stat" % pid) as f:
            sups.append(int(f.read().rsplit(")", 1)[1].split()[1]))
    for pid in sups + servers:
        os.kill(pid, signal.SIGKILL)


def clients(root, port):
    """The daemon's service layer (one IPv4 route) and gRIBI (one next hop)
    as a client of each calls them: each a function that answers whether
    its request was acknowledged, and why not."""
    os.environ["TESSA_ROOT"] = root
    os.environ["TESSALD_PORT"] = str(port)
    sys.path.insert(0, os.path.join(rs.SRC, "scripts", "try"))
    import grpc
    import trylib
    trylib.load_stubs("slpb", "sl_common_types.proto", "sl_version.proto", "sl_global.proto",
                      "sl_route_common.proto", "sl_route_ipv4.proto")
    proto = os.path.join(rs.SRC, "manageability/tessal/proto")
    out = trylib.stub_folder()
    plugin = subprocess.run(["which", "grpc_python_plugin"], stdout=subprocess.PIPE,
                            check=True).stdout.decode().strip()
    subprocess.run(["protoc", "-I", proto, "--python_out=" + out, "--grpc_python_out=" + out,
                    "--plugin=protoc-gen-grpc_python=" + plugin] +
                   ["gribi/%s.proto" % f for f in ("ywrapper", "yext", "enums", "gribi_aft", "gribi")],
                   cwd=proto, check=True)
    sys.path.insert(0, out)
    import sl_common_types_pb2 as common
    import sl_global_pb2 as glob
    import sl_global_pb2_grpc as glob_grpc
    import sl_route_common_pb2 as rc
    import sl_route_ipv4_pb2 as v4
    import sl_route_ipv4_pb2_grpc as v4_grpc
    from gribi import gribi_pb2 as pb
    from gribi import gribi_pb2_grpc as pb_grpc

    md = trylib.demo_metadata()

    def sl_route():
        ch = trylib.channel()
        try:
            init = glob_grpc.SLGlobalStub(ch).SLGlobalInitNotif(glob.SLInitMsg(MajorVer=0, MinorVer=5),
                                                                metadata=md, timeout=5)
            next(init)
            r4 = v4_grpc.SLRoutev4OperStub(ch)
            reg = r4.SLRoutev4VrfRegOp(rc.SLVrfRegMsg(Oper=common.SL_REGOP_REGISTER, VrfRegMsgs=[
                rc.SLVrfReg(VrfName="default", AdminDistance=2, VrfPurgeIntervalSeconds=30)]), metadata=md, timeout=5)
            if reg.StatusSummary.Status != 0:
                return False, "VRF registration: status %d" % reg.StatusSummary.Status
            route = v4.SLRoutev4(Prefix=0x0A630000, PrefixLen=24, PathList=[rc.SLRoutePath(
                NexthopAddress=common.SLIpAddress(V4Address=0xC0000201),
                NexthopInterface=common.SLInterface(Name="Gi0/0/0/0"), PathId=1)])
            rsp = r4.SLRoutev4Op(v4.SLRoutev4Msg(Oper=common.SL_OBJOP_UPDATE, VrfName="default", Routes=[route]),
                                 metadata=md, timeout=5)
            init.cancel()
            return rsp.StatusSummary.Status == 0, "route: status %d" % rsp.StatusSummary.Status
        except grpc.RpcError as e:
            return False, "%s %s" % (e.code().name, e.details())
        finally:
            ch.close()

    def gribi_modify():
        ch = trylib.channel()
        reqs = queue.Queue()
        try:
            stream = pb_grpc.gRIBIStub(ch).Modify(iter(reqs.get, None), metadata=md, timeout=5)
            SP = pb.SessionParameters
            reqs.put(pb.ModifyRequest(params=SP(redundancy=SP.SINGLE_PRIMARY, persistence=SP.PRESERVE,
                                                ack_type=SP.RIB_ACK)))
            next(stream)
            eid = pb.Uint128(high=0, low=int(time.time()))
            reqs.put(pb.ModifyRequest(election_id=eid))
            next(stream)
            op = pb.AFTOperation(id=1, network_instance="default", op=pb.AFTOperation.ADD, election_id=eid)
            op.next_hop.index = 1
            op.next_hop.next_hop.ip_address.value = "192.0.2.1"
            reqs.put(pb.ModifyRequest(operation=[op]))
            for r in next(stream).result:
                return r.status == pb.AFTResult.RIB_PROGRAMMED, pb.AFTResult.Status.Name(r.status)
            return False, "no result"
        except grpc.RpcError as e:
            return False, "%s %s" % (e.code().name, e.details())
        finally:
            reqs.put(None)
            ch.close()

    return {"service layer": sl_route, "gRIBI": gribi_modify}


def served_within(call, limit):
    """Seconds until call is acknowledged, or None with the last answer."""
    start = time.time()
    last = ""
    while time.time() - start < limit:
        ok, last = call()
        if ok:
            return time.time() - start, last
        time.sleep(0.2)
    return None, last


def scenario(tmp):
    port, hold = rs.reserve_port()
    root = os.path.join(tmp, "r")
    runs = []
    try:
        os.environ["TESSA_RIB_STANDBY"] = "1"
        pair = rs.Run(root, port)
        del os.environ["TESSA_RIB_STANDBY"]
        runs.append(pair)
        pair.wait_running()
        # Each standby says it is in sync once it has fetched what its active
        # holds, an empty table's too: not only once the tables' start-up
        # period (150 s) has ended and woken it.
        for fam in ("4", "6"):
            rs.check(rs.wait_for(lambda: sync_state(root, fam) == "in sync", IN_SYNC),
                     "IPv%s standby: %s (%s)" % (fam, sync_state(root, fam), sync_state(root, fam, "reason")))
        calls = clients(root, port)
        # Served before the takeover: what is checked after it is the change.
        for name, call in calls.items():
            took, why = served_within(call, 120)
            rs.check(took is not None, "%s before the takeover: %s" % (name, why))
        kill_active_node(root)
        killed = time.time()
        for name, call in calls.items():
            took, why = served_within(call, SERVED_AGAIN - (time.time() - killed))
            rs.check(took is not None, "%s not served within %.0f s of the takeover: %s\n%s" % (
                name, SERVED_AGAIN, why, pair.out()))
        rs.check(pair.stop() == 130, "Ctrl-C: run.sh status:\n" + pair.out())
        pair.check_nothing_left()

        plain = rs.Run(root, port)
        runs.append(plain)
        plain.wait_running()
        rs.check(plain.stop() == 130, "Ctrl-C: run.sh status:\n" + plain.out())
        plain.check_nothing_left()
    finally:
        for r in runs:
            r.kill_all()
        hold.close()


def main():
    tmp = tempfile.mkdtemp(prefix="tessa-pair-")
    try:
        scenario(tmp)
    except rs.Failure as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
