#!/usr/bin/python3
"""Scenarios of the gNOI System service: the real tessald under a private
runtime root with the front-end, install-manager, redundancy and
process-manager stand-ins, driven over TLS by Python clients generated from
the project's gNOI schema. Usage: scenario name."""

import json
import os
import subprocess
import sys
import time

import grpc

from cfg_scenarios import CfgDaemon, md
from gnoi import system_pb2 as sp
from gnoi import system_pb2_grpc as sg
from gnoi import types_pb2 as tp
from oper_records import oper_get
from tessald_scenarios import Failure, check, run_scenario, wait_for


class GnoiDaemon(CfgDaemon):
    def __init__(self, facts="", replies=None, **kw):
        self.facts = facts
        self.replies = replies
        super().__init__(**kw)
        self.sys = sg.SystemStub(self.ch)

    def register_default_vrf(self):
        super().register_default_vrf()
        with open(self.path("/etc/platform.conf"), "a") as f:
            f.write(self.facts)
        if self.replies is not None:
            self.set_replies(self.replies)

    def set_replies(self, table):
        os.makedirs(self.path("/etc/yfed"), exist_ok=True)
        with open(self.path("/etc/yfed/native.json.tmp"), "w") as f:
            json.dump(table, f)
        os.rename(self.path("/etc/yfed/native.json.tmp"), self.path("/etc/yfed/native.json"))

    def journal(self):
        try:
            with open(self.path("/var/log/yfed/native.log")) as f:
                return [line.split(" ", 1) for line in f.read().splitlines()]
        except OSError:
            return []

    def actions(self, key):
        """The journalled requests whose top member is key, decoded."""
        out = []
        for kind, text in self.journal():
            j = json.loads(text)
            if key in j:
                out.append(j[key])
        return out


def comp(name):
    p = tp.Path()
    p.elem.add(name="components")
    p.elem.add(name="component").key["name"] = name
    return p


def rpc_error(fn, *args, **kw):
    try:
        r = fn(*args, **kw)
        if hasattr(r, "__iter__") and not hasattr(r, "ListFields"):
            list(r)
    except grpc.RpcError as e:
        return e.code(), e.details()
    raise Failure("call answered: %s" % (args,))


def call(fn, req, **kw):
    kw.setdefault("metadata", md())
    kw.setdefault("timeout", 30)
    return fn(req, **kw)


# ---------------------------------------------------------------- scenarios

def scenario_reboot():
    """Default platform: a delayed reboot is recorded for the component's
    location and seen by RebootStatus; CancelReboot is not offered."""
    d = GnoiDaemon()
    try:
        # Nothing pending: all zero, not an error.
        st = call(d.sys.RebootStatus, sp.RebootStatusRequest(subcomponents=[comp("0/RP1/CPU0")]))
        check(not st.active and st.when == 0 and st.count == 0, "nothing pending %s" % st)

        # No subcomponents: one request for "all"; empty message gets a reason;
        # each card answers for the whole device's reboot.
        call(d.sys.Reboot, sp.RebootRequest(method=sp.COLD))
        dr = d.actions("vandry-actions:action")[-1]["data"]["Zorvane-Kelvo-Vesk-sysadmin-hw-module:hw-module"]
        check(dr["oper"]["location"]["location"] == "all", "all %s" % dr)
        check(dr["oper"]["location"]["actions"]["delayed_reload"]["reboot_reason"] == "gNOI reboot", "reason %s" % dr)
        st = call(d.sys.RebootStatus, sp.RebootStatusRequest(subcomponents=[comp("0/RP0/CPU0")]))
        check(st.count == 1 and st.when > 0 and st.reason == "gNOI reboot", "card after a device reboot %s" % st)

        call(d.sys.Reboot, sp.RebootRequest(method=sp.POWERDOWN, delay=600 * 10**9, message="maint",
                                            subcomponents=[comp("0/RP1/CPU0")]))
        acts = d.actions("vandry-actions:action")
        check(len(acts) == 2, "reboot requests %s" % acts)
        hw = acts[1]["data"]["Zorvane-Kelvo-Vesk-sysadmin-hw-module:hw-module"]["oper"]["location"]
        check(hw["location"] == "0/RP1/CPU0", "location %s" % hw)
        dr = hw["actions"]["delayed_reload"]
        check(dr["reboottype"] == "Shutdown" and dr["reboot_reason"] == "maint" and dr["delay_time"] == 600 * 10**9,
              "reboot request %s" % dr)
        st = call(d.sys.RebootStatus, sp.RebootStatusRequest(subcomponents=[comp("0/RP1/CPU0")]))
        check(st.active and st.reason == "maint" and 0 < st.wait <= 600 * 10**9 and st.count == 1, "status %s" % st)
        # The route processor's reboot replaced the device's one.
        st = call(d.sys.RebootStatus, sp.RebootStatusRequest(subcomponents=[comp("0/RP0/CPU0")]))
        check(not st.active and st.when == 0, "other location %s" % st)
        # While a route processor's reboot pends, the device refuses another.
        for sub in ([comp("0/RP0/CPU0")], []):
            c, msg = rpc_error(call, d.sys.Reboot, sp.RebootRequest(method=sp.COLD, subcomponents=sub))
            check(c == grpc.StatusCode.INTERNAL and "failed: a reboot of 0/RP1/CPU0 is pending" in msg,
                  "second reboot %s %s" % (c, msg))
        st = call(d.sys.RebootStatus, sp.RebootStatusRequest(subcomponents=[comp("0/RP1/CPU0")]))
        check(st.active and st.reason == "maint" and st.count == 1, "refused reboot changed the pending one %s" % st)

        table = [
            (sp.RebootRequest(method=sp.HALT), grpc.StatusCode.UNIMPLEMENTED, "gNOI: reboot: method not supported"),
            (sp.RebootRequest(method=sp.UNKNOWN), grpc.StatusCode.INVALID_ARGUMENT, "gNOI: reboot: method invalid"),
            (sp.RebootRequest(method=sp.COLD, subcomponents=[comp("nosuch")]), grpc.StatusCode.INTERNAL,
             "Invalid component"),
            (sp.RebootRequest(method=sp.COLD, subcomponents=[tp.Path()]), grpc.StatusCode.INVALID_ARGUMENT,
             "Invalid component name"),
        ]
        before = len(d.journal())
        for req, code, text in table:
            c, msg = rpc_error(call, d.sys.Reboot, req)
            check(c == code and text in msg, "%s: %s %s" % (req, c, msg))
        check(not d.actions("vandry-actions:action")[4:], "refused reboots were sent")
        check(len(d.journal()) >= before, "journal shrank")
        c, msg = rpc_error(call, d.sys.Reboot, sp.RebootRequest(method=sp.COLD), metadata=md(pw="wrong"))
        check(c == grpc.StatusCode.UNAUTHENTICATED and msg.startswith("gNOI: reboot: "), "bad password: %s" % msg)

        c, msg = rpc_error(call, d.sys.CancelReboot, sp.CancelRebootRequest())
        check(c == grpc.StatusCode.UNIMPLEMENTED and msg == "gNOI: CancelReboot RPC unimplemented", msg)
        c, msg = rpc_error(call, d.sys.RebootStatus, sp.RebootStatusRequest())
        check(c == grpc.StatusCode.INVALID_ARGUMENT and msg == "Cannot pass empty subcomponent", msg)

        # A device refusal in the reply's result line ends the RPC with its text.
        d.set_replies({"vandry-actions:action": {"reply": '{"out": {\n "result": "reboot failed: busy"\n}}'}})
        c, msg = rpc_error(call, d.sys.Reboot, sp.RebootRequest(method=sp.COLD))
        check(c == grpc.StatusCode.INTERNAL and msg.strip() == "reboot failed: busy", msg)
    finally:
        d.stop()


def scenario_reboot_sparvel():
    """Reduced-image platform: reboot pends with its delay, RebootStatus
    follows it, CancelReboot clears it."""
    d = GnoiDaemon(facts="sparvel=1\n")
    try:
        call(d.sys.Reboot, sp.RebootRequest(method=sp.POWERDOWN, delay=300 * 10**9, message="upgrade",
                                            subcomponents=[comp("0/RP0/CPU0")]))
        req = d.actions("Zorvane-Kelvo-Vesk-system-reboot-act:reboot-request")[-1]
        check(req == {"location": "0/RP0/CPU0", "delay": 300 * 10**9, "message": "upgrade", "method": "powerdown"},
              "reboot request %s" % req)
        st = call(d.sys.RebootStatus, sp.RebootStatusRequest(subcomponents=[comp("0/RP0/CPU0")]))
        now = time.time_ns()
        check(st.active and st.reason == "upgrade" and 0 < st.wait <= 300 * 10**9, "status %s" % st)
        check(now < st.when <= now + 300 * 10**9, "when %d now %d" % (st.when, now))
        c, msg = rpc_error(call, d.sys.Reboot, sp.RebootRequest(method=sp.COLD, subcomponents=[comp("0/RP1/CPU0")]))
        check(c == grpc.StatusCode.INTERNAL and "failed: a reboot of 0/RP0/CPU0 is pending" in msg,
              "second reboot %s %s" % (c, msg))
        call(d.sys.CancelReboot, sp.CancelRebootRequest(subcomponents=[comp("0/RP0/CPU0")]))
        check(d.actions("Zorvane-Kelvo-Vesk-system-reboot-act:cancel-reboot-request")[-1] ==
              {"location": "0/RP0/CPU0"}, "cancel request")
        st = call(d.sys.RebootStatus, sp.RebootStatusRequest(subcomponents=[comp("0/RP0/CPU0")]))
        check(not st.active, "still pending after cancel: %s" % st)
        c, msg = rpc_error(call, d.sys.CancelReboot, sp.CancelRebootRequest(), metadata=md(pw="wrong"))
        check(c == grpc.StatusCode.UNAUTHENTICATED and msg.startswith("gNOI: "), msg)
    finally:
        d.stop()


def scenario_scp_kill_time():
    """Switchover to the partner is recorded for its node; KillProcess ends
    exactly the managed process named; Time answers the clock."""
    d = GnoiDaemon(facts="version=7.11.1\n")
    procs = []
    try:
        r = call(d.sys.SwitchControlProcessor,
                 sp.SwitchControlProcessorRequest(control_processor=comp("0/RP1/CPU0")))
        check(r.version == "7.11.1" and r.uptime > 0 and r.control_processor == comp("0/RP1/CPU0"), "scp %s" % r)
        with open(d.path("/var/log/rmf/switchover.log")) as f:
            lines = f.read().splitlines()
        check(len(lines) == 1 and "0/RP1/CPU0" in lines[0], "switchover record %s" % lines)
        with open(d.path("/var/log/syslog")) as f:
            syslog = [l for l in f.read().splitlines() if "Initiating SO " in l]
        check(len(syslog) == 1 and "crit: Initiating SO " in syslog[0] and syslog[0].rstrip().endswith(" 7.11.1"),
              "switchover not in the system log at critical severity: %s" % syslog)
        d.wait_log("node0_RP1_CPU0")  # traces reach the file a little later
        # The active route processor itself: success, nothing switched.
        call(d.sys.SwitchControlProcessor, sp.SwitchControlProcessorRequest(control_processor=comp("0/RP0/CPU0")))
        with open(d.path("/var/log/rmf/switchover.log")) as f:
            check(len(f.read().splitlines()) == 1, "switchover to self recorded")
        c, msg = rpc_error(call, d.sys.SwitchControlProcessor,
                           sp.SwitchControlProcessorRequest(control_processor=comp("9/RP9/CPU0")))
        check(c == grpc.StatusCode.INTERNAL, "unknown node: %s %s" % (c, msg))

        bin_dir = os.environ["TESSA_BIN"]
        env = dict(os.environ, TESSA_ROOT=d.root)
        for prog in (["/usr/bin/sleep", "300"], ["/usr/bin/tail", "-f", "/dev/null"]):
            procs.append(subprocess.Popen([os.path.join(bin_dir, "sysmgr"), "-n", "0"] + prog, env=env))
        outsider = subprocess.Popen(["/usr/bin/sleep", "300"])
        procs.append(outsider)
        pids = {}
        for name in ("sleep", "tail"):
            # The supervisors run on the default node: its own records.
            f = d.path("/var/run/sysmgr/procs/0_RP0_CPU0/" + name)
            check(wait_for(lambda: os.path.exists(f)), "%s not managed" % name)
            with open(f) as fh:
                pids[name] = int(fh.read().split()[0])

        def alive(pid):
            try:
                with open("/proc/%d/stat" % pid) as fh:
                    return fh.read().split(") ")[1][0] != "Z"
            except OSError:
                return False
        refused = [
            (sp.KillProcessRequest(name=".", signal=sp.KillProcessRequest.SIGNAL_KILL), grpc.StatusCode.INTERNAL),
            (sp.KillProcessRequest(name="sle", signal=sp.KillProcessRequest.SIGNAL_KILL), grpc.StatusCode.INTERNAL),
            (sp.KillProcessRequest(name="tessald", signal=sp.KillProcessRequest.SIGNAL_KILL),
             grpc.StatusCode.INTERNAL),
            (sp.KillProcessRequest(pid=outsider.pid, signal=sp.KillProcessRequest.SIGNAL_KILL),
             grpc.StatusCode.INTERNAL),
            (sp.KillProcessRequest(name="sleep", signal=sp.KillProcessRequest.SIGNAL_HUP),
             grpc.StatusCode.INVALID_ARGUMENT),
            (sp.KillProcessRequest(name="sleep"), grpc.StatusCode.INVALID_ARGUMENT),
            (sp.KillProcessRequest(signal=sp.KillProcessRequest.SIGNAL_TERM), grpc.StatusCode.INVALID_ARGUMENT),
        ]
        for req, code in refused:
            c, msg = rpc_error(call, d.sys.KillProcess, req)
            check(c == code, "%s: %s %s" % (req, c, msg))
        check(all(alive(p) for p in pids.values()) and alive(outsider.pid) and d.proc.poll() is None,
              "a refused kill ended a process")
        call(d.sys.KillProcess, sp.KillProcessRequest(name="sleep", signal=sp.KillProcessRequest.SIGNAL_TERM,
                                                      restart=True))
        check(wait_for(lambda: not alive(pids["sleep"])), "sleep still runs")
        check(alive(pids["tail"]) and alive(outsider.pid), "another process ended")
        call(d.sys.KillProcess, sp.KillProcessRequest(pid=pids["tail"], signal=sp.KillProcessRequest.SIGNAL_KILL))
        check(wait_for(lambda: not alive(pids["tail"])), "tail still runs")
        check(alive(outsider.pid) and d.proc.poll() is None, "outsider or daemon ended")

        before = time.time_ns()
        t = call(d.sys.Time, sp.TimeRequest()).time
        check(before <= t <= time.time_ns(), "time %d" % t)
        c, _ = rpc_error(call, d.sys.Time, sp.TimeRequest(), metadata=md(pw="wrong"))
        check(c == grpc.StatusCode.UNAUTHENTICATED, "time with a bad password")
    finally:
        for p in procs:
            p.terminate()
            p.wait()
        d.stop()


def scenario_counters():
    """The gNOI counters of the running daemon, read through the data store
    by their registered description, match the calls; the clear action
    zeroes them and the summaries say so."""
    d = GnoiDaemon()
    try:
        rc, out = d.dravo("list", "/oper/gnoi/gl/")
        check(rc == 0 and out.split() == ["statistics"], "gnoi list: %r" % out)
        for _ in range(3):
            call(d.sys.Time, sp.TimeRequest())
        rpc_error(call, d.sys.Time, sp.TimeRequest(), metadata=md(pw="wrong"))
        rpc_error(call, d.sys.KillProcess, sp.KillProcessRequest(signal=sp.KillProcessRequest.SIGNAL_TERM))
        c = oper_get(d, "/oper/gnoi/gl/statistics")
        check(c["@record"] == "gnoi_statistics 2.0", "record %s" % c.get("@record"))
        want = {"Time.Requests": "4", "Time.Responses": "3", "Time.Unauthenticated": "1",
                "KillProcess.Requests": "1", "KillProcess.InvalidArgument": "1", "KillProcess.Responses": "0",
                "Ping.Requests": "0", "OSProto.InstallRequests": "0", "OSProto.Unauthenticated": "0",
                "LoadCertBundle.Aborted": "0", "FactoryResetStart.ResourceExhausted": "0"}
        got = {k: c.get(k) for k in want}
        check(got == want, "counters %s" % got)
        summary = json.loads(c["Time.TimeJson"])
        check(summary["Requests"] == 4 and summary["Responses"] == 3, "Time summary %s" % summary)
        texts = [k for k in c if k.endswith("Json")]
        check(len(texts) == 17, "text fields %s" % texts)
        check(c["Stat.RemoveJson"].startswith("{") and c["Remove.RemoveJson"].startswith("{"), "Stat/Remove texts")

        rc, out = d.dravo("action", "-t", "flag", "/action/gnoi/gl/clear_statistics")
        check(rc == 0, "clear: %s" % out)
        c = oper_get(d, "/oper/gnoi/gl/statistics")
        counters = {k: v for k, v in c.items() if not k.endswith("Json") and not k.startswith("@")}
        check(counters and set(counters.values()) == {"0"}, "after clear %s" % counters)
        for k in texts:
            check(set(json.loads(c[k]).values()) == {0}, "summary after clear %s: %s" % (k, c[k]))
    finally:
        d.stop()


PING_REPLY = {"Zorvane-Kelvo-Vesk-ping-act:output": {"ping-response": {"ipv4": [{
    "source": "10.0.0.9", "total": "3", "hits": "3", "rtt-min": "1", "rtt-avg": "12", "rtt-max": "30",
    "std-dev": "2", "replies": {"reply": [
        {"reply-source": "10.0.0.9", "time": "12", "bytes": "64", "reply-index": "1", "ttl": "63"},
        {"reply-source": "10.0.0.9", "time": "1", "bytes": "64", "reply-index": "2", "ttl": "63"},
        {"reply-source": "10.0.0.9", "time": "x", "bytes": "64", "reply-index": "3", "ttl": "63"}]}}]}}}

TRACE_REPLY = {"Zorvane-Kelvo-Vesk-traceroute-act:output": {"traceroute-response": {"ipv4": {
    "dest-hostname": "far", "destination": "10.0.0.9", "data-size": 60, "hops": {"hop": [
        {"hop-index": 1, "hop-address": "10.0.0.1", "hop-hostname": "gw",
         "probes": {"probe": [{"delta-time": 10, "state": 0, "icmp-code": 0},
                              {"delta-time": 21, "state": 3, "icmp-code": 1}]}},
        {"hop-index": 2, "hop-address": "10.0.0.9", "hop-hostname": "far",
         "probes": {"probe": [{"delta-time": 4, "state": 0, "icmp-code": 0}]}}]}}}}}


def scenario_ping_traceroute():
    """Ping and Traceroute stream the device's scripted replies."""
    d = GnoiDaemon(replies={"Zorvane-Kelvo-Vesk-ping-act:ping": {"reply": PING_REPLY},
                            "Zorvane-Kelvo-Vesk-traceroute-act:traceroute": {"reply": TRACE_REPLY}})
    try:
        rs = list(call(d.sys.Ping, sp.PingRequest(destination="10.0.0.9", size=-2, interval=3600400000)))
        check(len(rs) == 4, "ping responses %s" % rs)
        check([r.time for r in rs[:3]] == [12000000, 1000000, 0] and rs[0].sequence == 1 and rs[0].ttl == 63 and
              rs[0].bytes == 64, "per-reply %s" % rs[:3])
        s = rs[3]
        check(s.sent == 3 and s.received == 3 and s.min_time == 1000000 and s.avg_time == 12000000 and
              s.max_time == 30000000 and s.std_dev == 2000000 and s.time == 13000000 and s.source == "10.0.0.9",
              "summary %s" % s)
        req = d.actions("Zorvane-Kelvo-Vesk-ping-act:ping")[-1]["destination"]
        check(req == {"destination": "10.0.0.9", "data-size": -2, "interval": 3600, "verbose": True},
              "ping action %s" % req)
        table = [
            (sp.PingRequest(destination="10.0.0.9", count=65), grpc.StatusCode.INVALID_ARGUMENT,
             "Packet count 65 is outside of valid range: 0..64"),
            (sp.PingRequest(destination="10.0.0.9", count=-1), grpc.StatusCode.UNIMPLEMENTED,
             "Count -1 is not supported"),
            (sp.PingRequest(destination="10.0.0.9", interval=3600600000), grpc.StatusCode.INVALID_ARGUMENT,
             "Interval must be between 0..3600 milliseconds"),
            (sp.PingRequest(destination="10.0.0.9", wait=36600000000), grpc.StatusCode.INVALID_ARGUMENT,
             "Wait time must be between 0..36 seconds"),
            (sp.PingRequest(destination="not-an-ip"), grpc.StatusCode.INVALID_ARGUMENT, "Invalid IP address"),
        ]
        for req, code, text in table:
            c, msg = rpc_error(call, d.sys.Ping, req)
            check(c == code and text in msg, "%s: %s %s" % (req, c, msg))
        # An IPv6 destination reads the reply's "ipv6" record: here none.
        rs = list(call(d.sys.Ping, sp.PingRequest(destination="::1")))
        check(len(rs) == 1 and rs[0].sent == 0, "ipv6 %s" % rs)
        # Wait 36.4 s rounds to 36 and passes.
        list(call(d.sys.Ping, sp.PingRequest(destination="10.0.0.9", wait=36400000000, count=2)))
        check(d.actions("Zorvane-Kelvo-Vesk-ping-act:ping")[-1]["destination"]["timeout"] == 36, "wait 36.4 s")

        udp = sp.TracerouteRequest.UDP
        rs = list(call(d.sys.Traceroute, sp.TracerouteRequest(destination="10.0.0.9", l4protocol=udp)))
        check(len(rs) == 3 and rs[0].hops == 30 and rs[0].destination_name == "far" and rs[0].packet_size == 60,
              "first %s" % rs[:1])
        check(rs[1].hop == 1 and rs[1].rtt == 15500000 and rs[1].state == 0 and rs[1].name == "gw", "hop %s" % rs[1])
        req = d.actions("Zorvane-Kelvo-Vesk-traceroute-act:traceroute")[-1]["destination"]
        check(req == {"destination": "10.0.0.9", "timeout": "3", "probe": "1", "min-ttl": "1", "max-ttl": "30"},
              "traceroute action %s" % req)
        c, msg = rpc_error(call, d.sys.Traceroute, sp.TracerouteRequest(destination="10.0.0.9"))
        check(c == grpc.StatusCode.UNIMPLEMENTED and msg == "Transport Protocol not supported: ICMP", msg)
        c, msg = rpc_error(call, d.sys.Traceroute,
                           sp.TracerouteRequest(destination="10.0.0.9", l4protocol=udp, max_ttl=256))
        check(c == grpc.StatusCode.INVALID_ARGUMENT and "Max ttl value out of range(0-255): 256" in msg, msg)
        # The device's own failure is one response with a state, and OK.
        d.set_replies({"Zorvane-Kelvo-Vesk-traceroute-act:traceroute": {"error": "Bad hostname or address"}})
        rs = list(call(d.sys.Traceroute, sp.TracerouteRequest(destination="10.0.0.9", l4protocol=udp)))
        check(len(rs) == 1 and rs[0].state == sp.TracerouteResponse.PROTOCOL_UNREACHABLE, "failure %s" % rs)
        # An IPv4 ping whose reply lists no IPv4 record is an invalid reply.
        d.set_replies({"Zorvane-Kelvo-Vesk-ping-act:ping": {"reply": json.dumps(
            {"Zorvane-Kelvo-Vesk-ping-act:output": {"ping-response": {"ipv4": []}}})}})
        c, msg = rpc_error(call, d.sys.Ping, sp.PingRequest(destination="10.0.0.9", l3protocol=tp.IPV4))
        check(c == grpc.StatusCode.INTERNAL and "Invalid JSON response: " in msg, "no ipv4 record %s %s" % (c, msg))
    finally:
        d.stop()


def scenario_ping_real():
    """Without a scripted reply the front end runs the host's ping and
    traceroute: loopback answers with real replies; destinations that could
    be options or shell words are refused before anything runs."""
    d = GnoiDaemon()
    try:
        rs = list(call(d.sys.Ping, sp.PingRequest(destination="127.0.0.1", count=3, interval=200 * 10**6)))
        check(len(rs) == 4, "ping responses %s" % rs)
        check([r.sequence for r in rs[:3]] == [1, 2, 3] and all(r.ttl > 0 and r.bytes == 64 for r in rs[:3]) and
              all(r.source == "127.0.0.1" for r in rs[:3]), "replies %s" % rs[:3])
        s = rs[3]
        check(s.sent == 3 and s.received == 3 and s.source == "127.0.0.1" and
              s.min_time <= s.avg_time <= s.max_time, "summary %s" % s)
        udp = sp.TracerouteRequest.UDP
        rs = list(call(d.sys.Traceroute, sp.TracerouteRequest(destination="127.0.0.1", l4protocol=udp,
                                                              do_not_resolve=True, max_ttl=3)))
        check(len(rs) == 2 and rs[0].destination_address == "127.0.0.1" and rs[0].hops == 3 and
              rs[1].hop == 1 and rs[1].address == "127.0.0.1", "traceroute %s" % rs)
        sent = len(d.actions("Zorvane-Kelvo-Vesk-ping-act:ping"))
        for dest in ("-f", "1;reboot", "127.0.0.1 -c 1000"):
            c, msg = rpc_error(call, d.sys.Ping, sp.PingRequest(destination=dest))
            check(c == grpc.StatusCode.INVALID_ARGUMENT and "Invalid IP address" in msg, "%r: %s %s" % (dest, c, msg))
            c, msg = rpc_error(call, d.sys.Traceroute, sp.TracerouteRequest(destination=dest, l4protocol=udp))
            check(c == grpc.StatusCode.INVALID_ARGUMENT, "traceroute %r: %s %s" % (dest, c, msg))
        check(len(d.actions("Zorvane-Kelvo-Vesk-ping-act:ping")) == sent, "a refused ping was sent")
    finally:
        d.stop()


class VrfDaemon(GnoiDaemon):
    """The default VRF is the network namespace ns."""
    def __init__(self, ns, **kw):
        self.ns = ns
        super().__init__(**kw)

    def register_default_vrf(self):
        super().register_default_vrf()
        os.remove(self.path("/var/run/netns/global-vrf"))
        os.symlink("/run/netns/" + self.ns, self.path("/var/run/netns/global-vrf"))


def scenario_probe_netns():
    """Ping and traceroute run inside the default VRF's namespace: its veth
    peer answers, an address nobody holds reports the loss."""
    if os.geteuid() != 0 or not os.path.exists("/usr/sbin/ip") and not os.path.exists("/usr/bin/ip"):
        print("skipped: needs root and ip")
        return 77
    tag = "%d" % os.getpid()
    vrf, peer = "tgv-" + tag, "tgp-" + tag
    made = []
    d = None
    try:
        for ns in (vrf, peer):
            if subprocess.run(["ip", "netns", "add", ns]).returncode != 0:
                print("skipped: cannot create a network namespace")
                return 77
            made.append(ns)
        steps = [["ip", "link", "add", "tgv" + tag, "type", "veth", "peer", "name", "tgp" + tag],
                 ["ip", "link", "set", "tgv" + tag, "netns", vrf], ["ip", "link", "set", "tgp" + tag, "netns", peer],
                 ["ip", "-n", vrf, "addr", "add", "10.231.7.1/24", "dev", "tgv" + tag],
                 ["ip", "-n", peer, "addr", "add", "10.231.7.2/24", "dev", "tgp" + tag],
                 ["ip", "-n", vrf, "link", "set", "tgv" + tag, "up"], ["ip", "-n", peer, "link", "set", "tgp" + tag, "up"],
                 ["ip", "-n", vrf, "link", "set", "lo", "up"], ["ip", "-n", peer, "link", "set", "lo", "up"]]
        for cmd in steps:
            if subprocess.run(cmd).returncode != 0:
                print("skipped: the kernel refused %s" % cmd)
                return 77
        d = VrfDaemon(vrf)
        rs = list(call(d.sys.Ping, sp.PingRequest(destination="10.231.7.2", count=2, interval=200 * 10**6)))
        check(len(rs) == 3 and rs[-1].sent == 2 and rs[-1].received == 2 and rs[0].source == "10.231.7.2",
              "peer ping %s" % rs)
        rs = list(call(d.sys.Ping, sp.PingRequest(destination="10.231.7.3", count=2, interval=200 * 10**6,
                                                  wait=10**9)))
        check(len(rs) == 1 and rs[0].sent == 2 and rs[0].received == 0, "lost ping %s" % rs)
        udp = sp.TracerouteRequest.UDP
        rs = list(call(d.sys.Traceroute, sp.TracerouteRequest(destination="10.231.7.2", l4protocol=udp,
                                                              do_not_resolve=True, max_ttl=4, wait=10**9)))
        check(len(rs) == 2 and rs[0].destination_address == "10.231.7.2" and rs[1].hop == 1 and
              rs[1].address == "10.231.7.2", "traceroute %s" % rs)
        # The daemon's own namespace does not hold the peer.
        r = subprocess.run(["ping", "-c", "1", "-W", "1", "10.231.7.2"], stdout=subprocess.DEVNULL)
        check(r.returncode != 0, "the peer answers outside the VRF")
    finally:
        if d:
            d.stop()
        for ns in made:
            subprocess.run(["ip", "netns", "del", ns])
    return 0


def main():
    return run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else "")


if __name__ == "__main__":
    sys.exit(main())
