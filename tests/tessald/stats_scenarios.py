#!/usr/bin/python3
"""Scenarios of the statistics service: the real tessald registers its gNMI
RPCs with the statistics library stand-in; reads of "/oper/g_stats/gl/"
through the data store's tool reach the library, which fills each RPC's
record through the daemon (counters, audit list, health part) and encodes
it by the registered description. Usage: scenario name."""

import os
import re
import subprocess
import sys

import grpc

import gnmi_pb2 as g
import gnmi_pb2_grpc as gg
from cfg_scenarios import md
from gnmi_scenarios import GnmiDaemon, path
from tessald_scenarios import check, run_scenario, wait_for

ROOT = "/oper/g_stats/gl/service/"


def show(d, *args):
    r = subprocess.run([os.path.join(os.environ["TESSA_BIN"], "mgmt_stats_show")] + list(args), env=d.env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    return r.returncode, r.stdout.decode()


def scenario_gnmi():
    d = GnmiDaemon(local=True)
    try:
        d.wait_log("Registration done")
        # The Unix-socket item restarts the server, which unregisters and
        # registers anew: the first start's line can be in the log while
        # the second start has not registered yet.
        wait_for(lambda: d.dravo("list", ROOT)[1].split() == ["GNMI/"], 30)
        rc, out = d.dravo("list", ROOT)
        check(rc == 0 and out.split() == ["GNMI/"], "services: %r" % out)
        rc, out = d.dravo("list", ROOT + "GNMI/rpc/")
        check(rc == 0 and out.split() == ["Get", "Set", "Capability"], "rpcs: %r" % out)

        d.gnmi.Capabilities(g.CapabilityRequest(), metadata=md(), timeout=30)
        try:
            d.gnmi.Capabilities(g.CapabilityRequest(), metadata=md(pw="wrong"), timeout=30)
        except grpc.RpcError:
            pass
        # A caller on the Unix socket has no address or port.
        gg.gNMIStub(d.unix_channel()).Capabilities(g.CapabilityRequest(), metadata=md(), timeout=30)
        try:
            # Answered or not (the tree is empty), it is a configuration Get.
            d.gnmi.Get(g.GetRequest(path=[path("a")], encoding=g.JSON_IETF, type=g.GetRequest.CONFIG),
                       metadata=md(), timeout=30)
        except grpc.RpcError:
            pass

        # The data store's tool sees a record of the registered description.
        rc, out = d.dravo("get", ROOT + "GNMI/rpc/Capability")
        check(rc == 0 and out.startswith("statistics 1.1 $10={CommonStats}$9{AuditStats}$7{HealthStats}$8;"),
              "capability record: %r" % out)
        # Decoded by that description in another process.
        rc, cap = show(d, "GNMI", "Capability")
        check(rc == 0 and cap.startswith("requests 3 responses 2 unauthenticated 1 "), "counters %r" % cap)
        users = re.findall(r"^user (\S+) (\S+) port (-?\d+) authenticated (\d)$", cap, re.M)
        check([(u, a, int(p) > 0, au) for u, a, p, au in users] ==
              [("alice", "127.0.0.1", True, "1"), ("alice", "127.0.0.1", True, "0"), ("alice", "0.0.0.0", False, "1")],
              "audit entries %r" % cap)
        check("user alice 0.0.0.0 port -1 authenticated 1" in cap, "Unix-socket caller %r" % cap)
        check("health none" in cap, "health part for Capabilities %r" % cap)
        rc, get = show(d, "GNMI", "Get")
        check(rc == 0 and "health GNMIGetStats 1 0 0 " in get and get.startswith("requests 1 "), "get %r" % get)
        rc, out = show(d, "GNMI", "Subscribe")
        check(rc != 0, "unregistered RPC read: %r" % out)

        rc, shown = show(d)
        check("register GNMI Get Set Capability" in shown, "registration not recorded: %r" % shown)
        check("callback GNMI_Capability op 0 rc 0 rpc_type 2 users 3" in shown, "fill not recorded: %r" % shown)
        check("callback GNMI_Capability op 1 rc 0" in shown, "release not recorded: %r" % shown)
    finally:
        d.stop()


def main():
    return run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else "")


if __name__ == "__main__":
    sys.exit(main())
