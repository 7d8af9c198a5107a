#!/usr/bin/python3
"""Scenarios of the configuration, command and model-list services: the real
tessald under a private runtime root with the front-end, AAA and
show-program stand-ins, driven by Python gRPC clients over TLS and over the
Unix socket. Usage: scenario name."""

import json
import os
import shutil
import subprocess
import sys
import threading
import time

import grpc

import tessal_grpc_pb2 as pb
import tessal_grpc_pb2_grpc as pbg
from tessald_scenarios import (CFG_DONE, run_scenario, HOST, LOCAL_CONN_SET, TLS_MUTUAL_SET, Daemon, Failure, check,
                               start_broker, stop_proc, tls_channel, wait_for, write_mode)

MAX_REQ_SET, MAX_REQ_PER_USER_SET, CERT_AUTH_SET, CREDENTIALS_CHANGED = 5, 7, 54, 100

USERS = {"alice": "alice-pw", "bob": "bob-pw"}
ACCESS_DENIED = ('{"zorvane-grpc:errors":{"error":[{"error-type":"protocol","error-tag":"access-denied",'
                 '"error-severity":"error","error-message":"Failed authentication"}]}}')

YANG = {
    "openconfig-bgp": ('module openconfig-bgp {\n  namespace "http://openconfig.net/yang/bgp";\n'
                       '  organization "OpenConfig working group";\n  oc-ext:openconfig-version "6.1.0";\n'
                       '  revision 2023-01-01;\n}\n'),
    "bgp": ('module bgp {\n  namespace "urn:tessa:bgp";\n  organization "Tessa";\n'
            '  revision 2020-01-01;\n  augment "/x" {\n  }\n}\n'),
    "system": 'module system {\n  namespace "urn:tessa:system";\n  revision 2021-05-05;\n}\n',
}


def crypt_hash(pw):
    return subprocess.run(["openssl", "passwd", "-6", "-salt", "tessasalt", pw], stdout=subprocess.PIPE,
                          check=True).stdout.decode().strip()


def write_aaa(d, users):
    path = d.path("/etc/aaa/aaa.conf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    lines = ["methodlist default local"] + ["user %s %s *:4" % (u, crypt_hash(p)) for u, p in users.items()]
    write_mode(path + ".tmp", ("\n".join(lines) + "\n").encode(), 0o600)
    os.rename(path + ".tmp", path)


def write_yfed_conf(d, **kw):
    os.makedirs(d.path("/etc"), exist_ok=True)
    with open(d.path("/etc/yfed.conf"), "w") as f:
        f.write("".join("%s=%s\n" % kv for kv in kw.items()))


def prepare(root_path, users=USERS):
    """Files the daemon reads at start: the show program, YANG models."""
    prog = root_path("/pkg/bin/vesk_cli_acc")
    os.makedirs(os.path.dirname(prog), exist_ok=True)
    shutil.copy(os.path.join(os.environ["TESSA_BIN"], "vesk_cli_acc"), prog)
    os.makedirs(root_path("/pkg/yang"), exist_ok=True)
    for name, text in YANG.items():
        with open(root_path("/pkg/yang/%s.yang" % name), "w") as f:
            f.write(text)


class CfgDaemon(Daemon):
    def __init__(self, extra_flags=(), local=False, items=()):
        super().__init__(extra_flags=extra_flags)
        for it in items:
            self.item(*it)
        if local:
            self.item(LOCAL_CONN_SET)
        self.start_server()
        self.wait_listening()
        self.wait_log("Model list is ready")
        self.ch = tls_channel(self)
        self.cfg = pbg.gRPCConfigOperStub(self.ch)
        self.exe = pbg.gRPCExecStub(self.ch)
        self.oc = pbg.OpenConfiggRPCStub(self.ch)

    def register_default_vrf(self):
        # Runs before the daemon starts: what it reads at start goes here.
        super().register_default_vrf()
        prepare(self.path)
        write_aaa(self, USERS)
        write_yfed_conf(self, chunk=64)

    def unix_channel(self):
        sock = self.unix_socket()
        with open(self.path("/misc/config/grpc/tessal.pem"), "rb") as f:
            return grpc.secure_channel("unix:" + sock, grpc.ssl_channel_credentials(root_certificates=f.read()),
                                       options=[("grpc.ssl_target_name_override", HOST)])


def md(user="alice", pw=None):
    return [("username", user), ("password", USERS.get(user, "") if pw is None else pw)]


def get_config(stub, path="", user="alice", pw=None, timeout=30):
    return list(stub.GetConfig(pb.ConfigGetArgs(ReqId=7, yangpathjson=path), metadata=md(user, pw),
                               timeout=timeout))


def merge(stub, tree, user="alice", **kw):
    return stub.MergeConfig(pb.ConfigArgs(ReqId=3, yangjson=json.dumps(tree), **kw), metadata=md(user), timeout=30)


def tree_of(replies):
    check(all(r.errors == "" for r in replies), "errors in %s" % [r.errors for r in replies])
    text = "".join(r.yangjson for r in replies)
    return json.loads(text) if text else {}


# ---------------------------------------------------------------- scenarios

def scenario_config():
    d = CfgDaemon(local=True)
    try:
        big = {"tessa-sys:system": {"config": {"hostname": "r1", "motd": "m" * 300}}}
        r = merge(d.cfg, big)
        check(r.errors == "" and r.CommitID != 0 and r.ResReqId == 3, "merge: %s" % r)
        replies = get_config(d.cfg)
        check(len(replies) > 1, "GetConfig came in %d message(s)" % len(replies))
        check(tree_of(replies) == big, "read back %s" % replies)
        # More chunks than the handler's queue holds (ten): read back whole.
        longer = {"tessa-sys:system": {"config": {"hostname": "r1", "motd": "m" * 1500}}}
        r = merge(d.cfg, longer)
        check(r.errors == "", "merge: %s" % r)
        replies = get_config(d.cfg)
        check(len(replies) > 10 and tree_of(replies) == longer, "%d message(s): %s" % (len(replies), replies))
        merge(d.cfg, big)
        only = tree_of(get_config(d.cfg, '{"tessa-sys:system": {"config": {"hostname": null}}}'))
        check(only == {"tessa-sys:system": {"config": {"hostname": "r1"}}}, "path read %s" % only)

        merge(d.cfg, {"tessa-sys:ntp": {"server": "10.0.0.1"}})
        r = d.cfg.RemoveConfig(pb.ConfigArgs(ReqId=4, yangjson='{"tessa-sys:ntp": null}'), metadata=md(),
                               timeout=30)
        check(r.errors == "", "remove: %s" % r)
        check("tessa-sys:ntp" not in tree_of(get_config(d.cfg)), "removed subtree still there")

        # A merge keeps the list entries and leaf-list values it does not
        # name, and merges the entries it names by their keys; a replace
        # keeps only what it gives.
        merge(d.cfg, {"tessa-sys:dns": {"server": [{"address": "10.0.0.1", "prefer": True},
                                                   {"address": "10.0.0.2"}], "search": ["a"]}})
        merge(d.cfg, {"tessa-sys:dns": {"server": [{"address": "10.0.0.3"}, {"address": "10.0.0.1", "prefer": False}],
                                        "search": ["b", "a"]}})
        dns = tree_of(get_config(d.cfg, '{"tessa-sys:dns": null}'))
        check(dns == {"tessa-sys:dns": {"server": [{"address": "10.0.0.1", "prefer": False}, {"address": "10.0.0.2"},
                                                   {"address": "10.0.0.3"}], "search": ["a", "b"]}},
              "merged list read back %s" % dns)
        r = d.cfg.ReplaceConfig(pb.ConfigArgs(ReqId=4, yangjson=json.dumps(
            {"tessa-sys:dns": {"server": [{"address": "10.0.0.4"}, {"address": "10.0.0.5"}]}})), metadata=md(),
            timeout=30)
        check(r.errors == "", "replace: %s" % r)
        dns = tree_of(get_config(d.cfg, '{"tessa-sys:dns": null}'))
        check(dns == {"tessa-sys:dns": {"server": [{"address": "10.0.0.4"}, {"address": "10.0.0.5"}]}},
              "replaced list read back %s" % dns)

        # Merges arriving together are committed together: each answered
        # with its own commit id, a refused one with its own error, and every
        # accepted one read back.
        import threading
        results = {}

        def merger(t):
            for k in range(5):
                name = "n%d_%d" % (t, k)
                tree = {"nosuch-mod:x": {"a": 1}} if name == "n3_2" else {"tessa-sys:many": {name: {"v": name}}}
                results[name] = merge(d.cfg, tree)
        threads = [threading.Thread(target=merger, args=(t,)) for t in range(8)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        ok = {n: r for n, r in results.items() if n != "n3_2"}
        check(all(r.errors == "" and r.CommitID != 0 for r in ok.values()) and
              len({r.CommitID for r in ok.values()}) == len(ok), "concurrent merges %s" % results)
        check("Unknown model nosuch-mod" in results["n3_2"].errors and results["n3_2"].CommitID == 0,
              "refused among concurrent merges: %s" % results["n3_2"])
        many = tree_of(get_config(d.cfg)).get("tessa-sys:many", {})
        check(many == {n: {"v": n} for n in ok}, "concurrent merges read back %s" % many)
        r = d.cfg.CommitReplace(pb.CommitReplaceArgs(ReqId=5, yangjson='{"tessa-sys:only": {"a": "1"}}'),
                                metadata=md(), timeout=30)
        check(r.errors == "", "commit replace: %s" % r)
        check(tree_of(get_config(d.cfg)) == {"tessa-sys:only": {"a": "1"}}, "commit replace result")

        # Edit checks answered in-band.
        table = [
            (pb.ConfigArgs(ReqId=1, yangjson="  "), "JSON argument is empty"),
            (pb.ConfigArgs(ReqId=1, yangjson="{}"), "YANG JSON request content is empty"),
            (pb.ConfigArgs(ReqId=1, yangjson="true"), "YANG JSON request content is invalid: 'true'"),
            (pb.ConfigArgs(ReqId=1, yangjson="null"), "Unknown YANG JSON request type"),
            (pb.ConfigArgs(ReqId=1, yangjson='{"a":1}', Confirmed=True, ConfirmTimeout=29),
             "confirm timeout out of range 30-65535"),
        ]
        for req, want in table:
            got = d.cfg.MergeConfig(req, metadata=md(), timeout=30).errors
            check(want in got, "%r answered %r" % (req.yangjson, got))
        got = d.cfg.MergeConfig(pb.ConfigArgs(ReqId=1, yangjson="{nope"), metadata=md(), timeout=30).errors
        check('"error-tag":"unknown-element"' in got and "Request is not wellformed: " in got, got)
        got = d.cfg.CliConfig(pb.CliConfigArgs(ReqId=2, cli="do show run\nhostname x\n"), metadata=md(),
                              timeout=30).errors
        check("Unsupported CLI commands: do show run\\n" in got, got)
        got = d.cfg.CommitConfig(pb.CommitArgs(ReqId=2, CommitID=0), metadata=md(), timeout=30).errors
        check("invalid commit arguments: commit_id not specified" in got, got)
        # A caller without credentials is refused before its request is read.
        got = d.cfg.CommitConfig(pb.CommitArgs(ReqId=2, CommitID=0), timeout=30).errors
        check(got == ACCESS_DENIED, got)

        # A wrong password gets the access-denied body, byte for byte.
        bad = get_config(d.cfg, pw="wrong")
        check(len(bad) == 1 and bad[0].errors == ACCESS_DENIED, "GetConfig wrong password: %r" % bad[0].errors)
        r = d.cfg.MergeConfig(pb.ConfigArgs(ReqId=9, yangjson='{"a":1}'), metadata=md(pw="wrong"), timeout=30)
        check(r.errors == ACCESS_DENIED and r.CommitID == 0, "merge wrong password: %r" % r.errors)
        r = d.cfg.ConfigDiscardChanges(pb.DiscardChangesArgs(ReqId=1), metadata=md(pw="wrong"), timeout=30)
        check(r.errors == ACCESS_DENIED, "discard without valid credentials: %r" % r.errors)
        r = d.cfg.ConfigDiscardChanges(pb.DiscardChangesArgs(ReqId=1), metadata=md(), timeout=30)
        check(r.errors == "Success", "discard: %r" % r.errors)

        # The Unix socket: authenticated like any caller; no CLI text.
        uch = d.unix_channel()
        ucfg = pbg.gRPCConfigOperStub(uch)
        check(tree_of(get_config(ucfg)) == {"tessa-sys:only": {"a": "1"}}, "read over the Unix socket")
        check(get_config(ucfg, pw="wrong")[0].errors == ACCESS_DENIED, "Unix socket wrong password")
        r = ucfg.CliConfig(pb.CliConfigArgs(ReqId=2, cli="hostname x\n"), metadata=md(), timeout=30)
        check(r.errors == "CLI commands not supported over local connection", r.errors)
        uch.close()

        # After item 100 a user removed from the AAA file is refused.
        check(get_config(d.cfg, user="bob")[0].errors == "", "bob before removal")
        write_aaa(d, {"alice": USERS["alice"]})
        check(get_config(d.cfg, user="bob")[0].errors == "", "bob's cached entry should still admit him")
        d.item(CREDENTIALS_CHANGED)
        check(get_config(d.cfg, user="bob")[0].errors == ACCESS_DENIED, "bob admitted after item 100")
        check(get_config(d.cfg)[0].errors == "", "alice refused after item 100")
    finally:
        d.stop()


def scenario_commit_ids():
    """Commit ids go on increasing across a restart of the data store and
    the daemon: the last one handed out is kept with the configuration."""
    d = CfgDaemon()
    try:
        before = [merge(d.cfg, {"tessa-sys:system": {"config": {"hostname": "r%d" % i}}}) for i in range(2)]
        check(all(r.errors == "" for r in before) and 0 < before[0].CommitID < before[1].CommitID,
              "merges before the restart: %s" % before)
        rc, out = d.dravo("get", "/cfg/gl/yfed/last-commit-id")
        check(rc == 0 and out.strip() == str(before[1].CommitID), "last id kept: %s" % out)
        ready = d.log().count("Model list is ready")
        d.ch.close()
        stop_proc(d.proc)
        stop_proc(d.broker)
        d.broker = start_broker(d.root, d.env)
        d.proc = subprocess.Popen(d.argv, env=d.env, stdin=subprocess.DEVNULL)
        d.wait_listening()
        check(wait_for(lambda: d.log().count("Model list is ready") > ready, 60), "model list after the restart")
        d.ch = tls_channel(d)
        d.cfg = pbg.gRPCConfigOperStub(d.ch)
        after = merge(d.cfg, {"tessa-sys:system": {"config": {"hostname": "r2"}}})
        check(after.errors == "" and after.CommitID > before[1].CommitID,
              "commit id after the restart %d, before it %d" % (after.CommitID, before[1].CommitID))
    finally:
        d.stop()


def scenario_confirmed():
    d = CfgDaemon()
    try:
        kept = merge(d.cfg, {"tessa-sys:kept": {"v": "1"}}, Confirmed=True, ConfirmTimeout=30)
        check(kept.errors == "" and kept.CommitID != 0, "confirmed merge: %s" % kept)
        c = d.cfg.CommitConfig(pb.CommitArgs(ReqId=11, CommitID=kept.CommitID), metadata=md(), timeout=30)
        check(c.errors == "" and c.ResReqId == 11, "confirmation: %s" % c)
        lost = merge(d.cfg, {"tessa-sys:lost": {"v": "2"}}, Confirmed=True, ConfirmTimeout=30)
        check(lost.errors == "", "second confirmed merge: %s" % lost)
        check("tessa-sys:lost" in tree_of(get_config(d.cfg)), "unconfirmed merge not applied")
        check(wait_for(lambda: "tessa-sys:lost" not in tree_of(get_config(d.cfg)), limit=60, step=1),
              "unconfirmed merge not rolled back")
        check("tessa-sys:kept" in tree_of(get_config(d.cfg)), "confirmed merge rolled back")
        late = d.cfg.CommitConfig(pb.CommitArgs(ReqId=12, CommitID=lost.CommitID), metadata=md(), timeout=30)
        check("No commit waiting for confirmation" in late.errors, "late confirmation: %r" % late.errors)
    finally:
        d.stop()


def read_show_calls(d):
    try:
        with open(d.path("/var/log/show_calls.log")) as f:
            return [json.loads(l) for l in f if l.strip()]
    except OSError:
        return []


def scenario_show():
    d = CfgDaemon(local=True)
    try:
        out = list(d.exe.ShowCmdTextOutput(pb.ShowCmdArgs(ReqId=21, cli="show bytes 10000\nconfigure\n\n"),
                                           metadata=md(), timeout=30))
        check([len(o.output) for o in out] == [4096, 4096, 1808], "chunks %s" % [len(o.output) for o in out])
        check(all(o.errors == "Disallowed commands: configure\n" and o.ResReqId == 21 for o in out),
              "errors %r" % out[0].errors)
        calls = read_show_calls(d)
        check(len(calls) == 1, "%d runs" % len(calls))
        check(calls[0]["args"] == ["-c", "alice", "", "show bytes 10000", ""], "args %s" % calls[0]["args"])
        check(calls[0]["aaa_user"] == "alice" and calls[0]["pipe"] == USERS["alice"], "env/pipe %s" % calls[0])
        check("AAA_USER" not in open("/proc/%d/environ" % d.proc.pid, "rb").read().decode(errors="replace"),
              "AAA_USER leaked into the daemon's environment")

        list(d.exe.ShowCmdTextOutput(pb.ShowCmdArgs(ReqId=22, cli="admin show platform\n"), metadata=md(),
                                     timeout=30))
        check(read_show_calls(d)[-1]["args"] == ["-c", "alice", "", " admin show platform", ""], "admin line")
        out = list(d.exe.ShowCmdTextOutput(pb.ShowCmdArgs(ReqId=23, cli="configure\n"), metadata=md(), timeout=30))
        check(len(read_show_calls(d)) == 2, "a text without show lines ran the program")
        check(len(out) == 1 and "Disallowed commands: configure" in out[0].errors, "no-show answer %s" % out)
        out = list(d.exe.ShowCmdTextOutput(pb.ShowCmdArgs(ReqId=24, cli="show fail\n"), metadata=md(), timeout=30))
        check("Cmd.Output failed" in out[0].errors, "failing program: %r" % out[0].errors)
        out = list(d.exe.ShowCmdTextOutput(pb.ShowCmdArgs(ReqId=25, cli="show x\n"), metadata=md(pw="no"),
                                           timeout=30))
        check(out[0].errors == ACCESS_DENIED, "show with a wrong password")
        out = list(d.exe.ShowCmdJSONOutput(pb.ShowCmdArgs(ReqId=26, cli="show x"), metadata=md(), timeout=30))
        check("ShowCmdJSONOutput not supported" in out[0].errors, out[0].errors)
        out = list(d.exe.ShowCmdJSONOutput(pb.ShowCmdArgs(ReqId=26, cli="show x"), metadata=md(pw="no"),
                                           timeout=30))
        check(out[0].errors == ACCESS_DENIED, "ShowCmdJSONOutput without authentication")
        uch = d.unix_channel()
        out = list(pbg.gRPCExecStub(uch).ShowCmdTextOutput(pb.ShowCmdArgs(ReqId=27, cli="show x"), metadata=md(),
                                                           timeout=30))
        check("CLI commands not supported over local connection" in out[0].errors, out[0].errors)
        uch.close()

        act = list(d.exe.ActionJSON(pb.ActionJSONArgs(ReqId=31, yangpathjson='{"tessa-yfe:echo": {"x": 1}}'),
                                    metadata=md(), timeout=30))
        check(tree_of(act) == {"tessa-yfe:echo": {"output": {"x": 1}}}, "action %s" % act)
        oper = list(d.cfg.GetOper(pb.GetOperArgs(ReqId=32, yangpathjson='{"tessa-yfe:front-end": null}'),
                                  metadata=md(), timeout=30))
        check("requests-in-progress" in tree_of(oper)["tessa-yfe:front-end"], "oper %s" % oper)
        # The operational read names its input YANG JSON; an action's pass
        # shows the check's result. Lines reach the file through the log's
        # writer thread, after the reply: wait for them.
        d.wait_log("client-req-id=32, YangJson '{\"tessa-yfe:front-end\": null}'")
        d.wait_log("user authentication passed, result: 1")
        check(USERS["alice"] not in d.log(), "a password reached the log")
    finally:
        d.stop()


def scenario_models():
    d = CfgDaemon()
    try:
        def names(**kw):
            out = d.oc.GetModels(pb.GetModelsInput(requestId=5, **kw), metadata=md(), timeout=30)
            return [m.name for m in out.models], out
        got, out = names()
        check(got == ["bgp", "openconfig-bgp", "system"], "all models %s" % got)
        by = {m.name: m for m in out.models}
        check(by["openconfig-bgp"].version == "6.1.0:2023-01-01" and by["system"].version == ":2021-05-05",
              "versions %s" % [(m.name, m.version) for m in out.models])
        check(by["bgp"].modelType == pb.AUGMENTATION and all(m.modelData == "" for m in out.models), "summary")
        check(names(name="bgp")[0] == ["bgp", "openconfig-bgp"], "name filter")
        check(names(name="^bgp$")[0] == ["bgp"], "anchored name filter")
        check(names(namespace=r"urn:\w+:sys")[0] == ["system"], "namespace filter with a class")
        _, det = names(name="^system$", requestType=pb.GetModelsInput.DETAIL)
        check(det.models[0].modelData == YANG["system"], "DETAIL text")
        for kw, code, msg in [
            ({"version": "("}, grpc.StatusCode.INVALID_ARGUMENT,
             "Do not understand the given regular expression in model version field"),
            ({"name": "a" * 1025}, grpc.StatusCode.INVALID_ARGUMENT,
             "Name input length is over length limit 1024 Byte"),
            ({"name": "nomatch"}, grpc.StatusCode.NOT_FOUND, "No model found for given request criteria"),
        ]:
            try:
                d.oc.GetModels(pb.GetModelsInput(requestId=6, **kw), metadata=md(), timeout=30)
                raise Failure("%s answered" % kw)
            except grpc.RpcError as e:
                check(e.code() == code and e.details() == msg, "%s: %s %s" % (kw, e.code(), e.details()))
        try:
            d.oc.GetModels(pb.GetModelsInput(requestId=6, name="a" * 1024), metadata=md(), timeout=30)
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.NOT_FOUND, "1024-byte filter: %s" % e.details())
        try:
            d.oc.GetModels(pb.GetModelsInput(requestId=6), metadata=md(pw="x"), timeout=30)
            raise Failure("GetModels with a wrong password answered")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.UNAUTHENTICATED and e.details() == "Failed authentication", e.details())
        os.remove(d.path("/pkg/yang/bgp.yang"))
        try:
            d.oc.GetModels(pb.GetModelsInput(requestId=7, name="bgp", requestType=pb.GetModelsInput.DETAIL),
                           metadata=md(), timeout=30)
            raise Failure("DETAIL without its file answered")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.ABORTED and e.details() == "Yang model fetch error for bgp",
                  e.details())
    finally:
        d.stop()


def scenario_limits():
    d = CfgDaemon(extra_flags=["-channel_expiry=3"])
    try:
        d.item(MAX_REQ_PER_USER_SET, 1)
        write_yfed_conf(d, chunk=64, delay_ms=2500)
        results = {}

        def slow(key, user):
            results[key] = get_config(d.cfg, user=user)
        t = threading.Thread(target=slow, args=("first", "alice"))
        t.start()
        # Counted and handed to the front end, which holds it 2.5 s.
        check(wait_for(lambda: "getConfigResult" in d.log()), "first request not seen")
        second = get_config(d.cfg)
        check("Per-user concurrent request limit reached" in second[0].errors, "per-user: %r" % second[0].errors)
        d.item(MAX_REQ_SET, 1)
        other = get_config(d.cfg, user="bob")
        check("Total concurrent request limit reached" in other[0].errors, "total: %r" % other[0].errors)
        t.join(30)
        check(results["first"] and results["first"][-1].errors == "", "the held request %s" % results.get("first"))

        # A front end that never answers: "Server timeout" at channel_expiry.
        write_yfed_conf(d, no_reply="get_config")
        r = get_config(d.cfg)
        check(len(r) == 1 and "Server timeout" in r[0].errors, "timeout: %r" % r)
        m = d.cfg.MergeConfig(pb.ConfigArgs(ReqId=1, yangjson='{"tessa-sys:a":{"b":1}}'), metadata=md(), timeout=30)
        check(m.errors == "", "merge after the timeout (slot freed): %r" % m.errors)
        # The client's cancel frees its slot and channel.
        try:
            get_config(d.cfg, timeout=1)
            raise Failure("no-answer GetConfig ended")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.DEADLINE_EXCEEDED, str(e.code()))
        check(wait_for(lambda: "context canceled" in d.log()), "cancel not seen")
        write_yfed_conf(d)
        oper = tree_of(list(d.cfg.GetOper(pb.GetOperArgs(ReqId=2, yangpathjson=""), metadata=md(), timeout=30)))
        check(oper["tessa-yfe:front-end"]["requests-in-progress"] == 1, "slots held: %s" % oper)
    finally:
        d.stop()


def scenario_certauth():
    d = CfgDaemon(items=[(TLS_MUTUAL_SET,), (CERT_AUTH_SET,)])
    try:
        cert, key = d.path("/misc/config/grpc/tessal.pem"), d.path("/misc/config/grpc/tessal.key")
        subj = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "multiline", "-in", cert],
                              stdout=subprocess.PIPE, check=True).stdout.decode()
        cn = [l.split("=", 1)[1].strip() for l in subj.splitlines() if "commonName" in l][0]
        write_aaa(d, {cn: "unused", "alice": USERS["alice"]})
        with open(cert, "rb") as f:
            pem = f.read()
        with open(key, "rb") as f:
            kpem = f.read()
        ch = grpc.secure_channel("127.0.0.1:%d" % d.port,
                                 grpc.ssl_channel_credentials(root_certificates=pem, private_key=kpem,
                                                              certificate_chain=pem),
                                 options=[("grpc.ssl_target_name_override", HOST)])
        exe = pbg.gRPCExecStub(ch)
        # No password travels: the user is the certificate's common name.
        out = list(exe.ShowCmdTextOutput(pb.ShowCmdArgs(ReqId=41, cli="show version"), timeout=30))
        check(out and out[0].errors == "", "cert user show: %s" % out)
        call = read_show_calls(d)[-1]
        check(call["aaa_user"] == cn and call["args"][:3] == ["-c", cn, ""], "cert user run %s" % call)
        r = pbg.gRPCConfigOperStub(ch).MergeConfig(pb.ConfigArgs(ReqId=1, yangjson='{"tessa-sys:c":{"d":1}}'), timeout=30)
        check(r.errors == "" and r.CommitID != 0, "cert user merge %s" % r)
        ch.close()
    finally:
        d.stop()


if __name__ == "__main__":
    sys.exit(run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else ""))
