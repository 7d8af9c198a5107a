#!/usr/bin/python3
"""Scenarios of the daemon's front door under load and abuse: requests at and
just past the work limits, silent TLS peers, and the data store going away,
against the processes as the run command starts them. Usage: scenario name."""

import os
import socket
import ssl
import sys
import threading
import time

import grpc

import gnmi_pb2 as g
from road_scenarios import LIVE, System, path
from tessald_scenarios import Failure, check, run_scenario, wait_for

IETF_INTF = "ietf-interfaces:interfaces"
SYS = "openconfig-system:system"


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def code_of(fn):
    """(code, details) of a call that must fail."""
    try:
        fn()
    except grpc.RpcError as e:
        return e.code(), e.details()
    raise Failure("the call answered")


def scenario_store_down():
    s = System()
    try:
        s.set(update=[(path(SYS, "config", "hostname"), "r5")])
        s.kill9("dravod")
        got = code_of(lambda: s.get(path(SYS, "config", "hostname")))
        check(got[0] == grpc.StatusCode.UNAVAILABLE and "data store not reachable" in got[1], "Get: %s %s" % got)
        got = code_of(lambda: s.set(update=[(path(SYS, "config", "hostname"), "r6")]))
        check(got[0] == grpc.StatusCode.UNAVAILABLE and "data store not reachable" in got[1], "Set: %s %s" % got)
        got = code_of(lambda: s.set(delete=[path(SYS, "config", "hostname")]))
        check(got[0] == grpc.StatusCode.UNAVAILABLE and "data store not reachable" in got[1], "delete: %s %s" % got)
    except Exception:
        print(s.logs())
        raise
    finally:
        s.stop()


if __name__ == "__main__":
    try:
        sys.exit(run_scenario(globals(), sys.argv[1]))
    finally:
        for live in list(LIVE):
            live.stop()
