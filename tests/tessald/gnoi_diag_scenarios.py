#!/usr/bin/python3
"""Scenarios of the gNOI Diag service (bit-error-rate tests) on an optical
root: the real tessald with the front-end stand-in answering scripted
performance counters, driven over TLS by Python clients generated from the
published gNOI schema. Usage: scenario name."""

import glob
import os
import stat
import subprocess
import sys

import grpc

from cfg_scenarios import USERS, md
from gnoi import diag_pb2 as dp
from gnoi import diag_pb2_grpc as dg
from gnoi import types_pb2 as tp
from gnoi_system_scenarios import GnoiDaemon, call, rpc_error
from tessald_scenarios import check, run_scenario, stop_proc, tls_channel, wait_for

PM = "Zorvane-Kelvo-Vesk-pmengine-oper:performance-management"
IFCFG = "Zorvane-Kelvo-Vesk-ifmgr-cfg:interface-configurations"
COUNTERS = {PM: {"otu": {"otu-ports": {"otu-port": [{"name": "x", "otu-prev": {"otu-prev-flex-interval": {
    "otu-prev-flex-interval-prbses": {"otu-prev-flex-interval-prbs": [
        {"number": 0, "ebc": "1", "lost-count": 0, "found-count": 1,
         "prbs-status": {"prbs-status": "locked"}}]}}}}]}}}}


class BertDaemon(GnoiDaemon):
    def __init__(self, key=b"0123456789abcdef", **kw):
        self.key = key
        super().__init__(facts="platform.router_type=7\nbert_restore_poll=1\n", replies={PM: {"reply": COUNTERS}}, **kw)
        self.diag = dg.DiagStub(self.ch)

    def register_default_vrf(self):
        super().register_default_vrf()
        os.makedirs(self.path("/etc/ocoptical"), exist_ok=True)
        with open(self.path("/etc/ocoptical/ifmap"), "w") as f:
            f.write("7 CoherentDSP0_0_0_7\n8 CoherentDSP0_0_0_8\n9 GigabitEthernet0_0_0_9\n10 CoherentDSP0_0_0_10\n")
        os.makedirs(self.path("/misc/config/grpc"), exist_ok=True)
        kf = self.path("/misc/config/grpc/bert.key")
        with open(kf, "wb") as f:
            f.write(self.key)
        os.chmod(kf, 0o600)

    def restart(self):
        """Kills the daemon and starts it again on the same root."""
        stop_proc(self.proc)
        self.proc = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL)
        self.wait_listening()
        self.ch = tls_channel(self)
        self.diag = dg.DiagStub(self.ch)


def chan(n):
    p = tp.Path(origin="openconfig-terminal-device")
    p.elem.add(name="terminal-device")
    p.elem.add(name="logical-channels")
    p.elem.add(name="channel").key["index"] = str(n)
    return p


def start_req(op_id, chans, poly=dp.PRBS_POLYNOMIAL_PRBS31, secs=600):
    return dp.StartBERTRequest(bert_operation_id=op_id, per_port_requests=[
        dp.StartBERTRequest.PerPortRequest(interface=chan(c), prbs_polynomial=poly, test_duration_in_secs=secs)
        for c in chans])


def commits(d):
    return [a for a in d.actions("yfed-commit")]


def bert_files(d):
    return sorted(os.path.basename(p) for p in glob.glob(d.path("/misc/config/grpc/bert/*")))


def scenario_bert():
    """Two channels start in one commit; a third caller's overlap and a
    partial stop are refused; 70 s of counters give the per-minute counts;
    no backup holds the password in clear; after a restart the restore
    stops and removes both."""
    d = BertDaemon()
    try:
        d.wait_log("Restore in Replay Manager")
        before = len(commits(d))
        r = call(d.diag.StartBERT, start_req("op1", [7, 8]))
        check(r.bert_operation_id == "op1" and [p.status for p in r.per_port_responses] == [dp.BERT_STATUS_OK] * 2,
              "start %s" % r)
        cs = commits(d)[before:]
        check(len(cs) == 1, "start commits %s" % cs)
        names = [e["content"][IFCFG]["interface-configuration"][0]["interface-name"] for e in cs[0]["edits"]]
        check(names == ["CoherentDSP0/0/0/7", "CoherentDSP0/0/0/8"], "started %s" % names)
        pv = cs[0]["edits"][0]["content"][IFCFG]["interface-configuration"][0][
            "Zorvane-Kelvo-Vesk-controller-otu-cfg:otu"]["prbs"]["patternvalue"]
        check(pv == "pattern-pn31", "pattern %s" % pv)

        table = [
            (start_req("op2", [7]), grpc.StatusCode.RESOURCE_EXHAUSTED, "Invalid Channel. Channel "),
            (start_req("op1", [9]), grpc.StatusCode.INVALID_ARGUMENT, "Duplicate Bert Operation ID : op1"),
            (start_req("", [9]), grpc.StatusCode.INVALID_ARGUMENT, "Invalid BERT ID : "),
            (start_req("a/b", [9]), grpc.StatusCode.INVALID_ARGUMENT, "Invalid BERT ID : a/b"),
            (start_req("op3", [9]), grpc.StatusCode.INVALID_ARGUMENT,
             "BERT operation not supported on Logical channel 9"),
            (start_req("op4", [9], poly=dp.PRBS_POLYNOMIAL_PRBS20), grpc.StatusCode.INVALID_ARGUMENT,
             "gNOI: StartBERT request failed : Unsupported PRBS pattern : 4"),
            (start_req("op5", [42]), grpc.StatusCode.INVALID_ARGUMENT, "Invalid interface"),
            (start_req("op8", ["x7"]), grpc.StatusCode.INVALID_ARGUMENT, "Invalid interface"),
            (start_req("op6", []), grpc.StatusCode.INTERNAL, "gNOI: StartBERT request failed : Interface list is empty"),
            # One interface twice passes the checks and fails at its second session.
            (start_req("op7", [10, 10]), grpc.StatusCode.INVALID_ARGUMENT, "Internal Error"),
        ]
        for req, code, text in table:
            c, msg = rpc_error(call, d.diag.StartBERT, req)
            check(c == code and msg.startswith(text), "%s: %s %s" % (req.bert_operation_id, c, msg))
        check(bert_files(d) == ["CoherentDSP0_0_0_7.json.sess", "CoherentDSP0_0_0_8.json.sess", "op1.json.bert"],
              "files after refusals %s" % bert_files(d))
        # A channel key that is not a number is logged as given.
        d.wait_log("TD logical channel : x7")
        c, msg = rpc_error(call, d.diag.StopBERT, dp.StopBERTRequest(
            bert_operation_id="op1", per_port_requests=[dp.StopBERTRequest.PerPortRequest(interface=chan(7))]))
        check(c == grpc.StatusCode.FAILED_PRECONDITION and
              msg == "Unable to stop 7 as these belong to a larger request which includes 7, 8.", msg)

        folder = d.path("/misc/config/grpc/bert")
        check(stat.S_IMODE(os.stat(folder).st_mode) == 0o700, "folder mode %o" % os.stat(folder).st_mode)
        for f in glob.glob(folder + "/*"):
            check(stat.S_IMODE(os.stat(f).st_mode) == 0o600, "%s mode" % f)
            with open(f, "rb") as fh:
                check(USERS["alice"].encode() not in fh.read(), "%s holds the password" % f)

        def results():
            return call(d.diag.GetBERTResult, dp.GetBERTResultRequest(bert_operation_id="op1",
                                                                        result_from_all_ports=True))
        check(wait_for(lambda: all(p.total_errors >= 7 for p in results().per_port_responses), 120),
              "seven polls never came: %s" % results())
        for p in results().per_port_responses:
            check(list(p.error_count_per_minute)[:2] == [1, 6] and p.status == dp.BERT_STATUS_OK and
                  p.peer_lock_established and not p.peer_lock_lost and
                  p.prbs_polynomial == dp.PRBS_POLYNOMIAL_PRBS31 and p.last_bert_start_timestamp > 0, "result %s" % p)
        one = call(d.diag.GetBERTResult, dp.GetBERTResultRequest(
            bert_operation_id="op1", per_port_requests=[dp.GetBERTResultRequest.PerPortRequest(interface=chan(8))]))
        check([p.interface for p in one.per_port_responses] == [chan(8)], "one port %s" % one)

        # A restart: the restore stops both tests on the device and forgets them.
        seen = d.log().count("Restore in Replay Manager")
        before = len(commits(d))
        d.restart()
        check(wait_for(lambda: d.log().count("Restore in Replay Manager") > seen, 60), "no restore after restart")
        check(wait_for(lambda: bert_files(d) == [], 30), "files after restore %s" % bert_files(d))
        stops = commits(d)[before:]
        stopped = sorted(e["content"][IFCFG]["interface-configuration"][0]["interface-name"]
                         for cmt in stops for e in cmt["edits"])
        check(stopped == ["CoherentDSP0/0/0/7"] * 2 + ["CoherentDSP0/0/0/8"] * 2, "stops %s" % stops)
        c, msg = rpc_error(call, d.diag.GetBERTResult, dp.GetBERTResultRequest(bert_operation_id="op1",
                                                                                result_from_all_ports=True))
        check(c == grpc.StatusCode.INTERNAL and msg == "Error retrieving bert entry : op1", msg)
    finally:
        d.stop()


def scenario_bert_stop():
    """A stop naming every port ends the test at once; a key of the wrong
    length keeps the service away."""
    d = BertDaemon()
    try:
        d.wait_log("Restore in Replay Manager")
        call(d.diag.StartBERT, start_req("s1", [7, 8]))
        before = len(commits(d))
        r = call(d.diag.StopBERT, dp.StopBERTRequest(bert_operation_id="s1", per_port_requests=[
            dp.StopBERTRequest.PerPortRequest(interface=chan(c)) for c in (8, 7, 8)]))
        check([p.status for p in r.per_port_responses] == [dp.BERT_STATUS_OK] * 2 and
              [p.interface for p in r.per_port_responses] == [chan(7), chan(8)], "stop %s" % r)
        check(len(commits(d)) - before == 2 and bert_files(d) == [], "after stop %s %s" % (commits(d), bert_files(d)))
        c, msg = rpc_error(call, d.diag.StopBERT, dp.StopBERTRequest(bert_operation_id="s1"))
        check(c == grpc.StatusCode.INVALID_ARGUMENT and msg == "Bert ID not found: s1", msg)
    finally:
        d.stop()
    d = BertDaemon(key=b"short")
    try:
        d.wait_log("newDiagServer error")
        c, msg = rpc_error(call, d.diag.GetBERTResult, dp.GetBERTResultRequest(bert_operation_id="x"))
        check(c == grpc.StatusCode.UNIMPLEMENTED, "diag without a key: %s %s" % (c, msg))
    finally:
        d.stop()


def main():
    return run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else "")


if __name__ == "__main__":
    sys.exit(main())
