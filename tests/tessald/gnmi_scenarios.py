#!/usr/bin/python3
"""Scenarios of the gNMI service: the real tessald under a private runtime
root with the front-end, AAA and show-program stand-ins, driven by Python
gNMI clients (generated from the project's gnmi.proto) over TLS and over the
Unix socket. Usage: scenario name."""

import json
import os
import re
import sys

import grpc

import gnmi_ext_pb2 as ext
import gnmi_pb2 as g
import gnmi_pb2_grpc as gg
from cfg_scenarios import USERS, CfgDaemon, md
from oper_records import oper_datalist, oper_get
from tessald_scenarios import Failure, check, run_scenario, wait_for

ROLE_FILE = "/misc/config/grpc/gnmiRoleFile"


class GnmiDaemon(CfgDaemon):
    def __init__(self, role_file=None, **kw):
        self.role_file = role_file
        super().__init__(**kw)
        self.gnmi = gg.gNMIStub(self.ch)

    def register_default_vrf(self):
        super().register_default_vrf()
        if self.role_file is not None:
            os.makedirs(os.path.dirname(self.path(ROLE_FILE)), exist_ok=True)
            with open(self.path(ROLE_FILE), "w") as f:
                f.write(self.role_file)


def path(text, origin=""):
    """'a/b[k=v]/c' as a gNMI path (values here hold no '/' or ']')."""
    p = g.Path(origin=origin)
    for part in [x for x in text.split("/") if x]:
        name, _, rest = part.partition("[")
        e = p.elem.add(name=name)
        for kv in rest.rstrip("]").split("][") if rest else []:
            k, _, v = kv.partition("=")
            e.key[k] = v
    return p


def jval(obj):
    return g.TypedValue(json_ietf_val=json.dumps(obj).encode())


def rpc_error(fn, *args, **kw):
    try:
        fn(*args, **kw)
    except grpc.RpcError as e:
        return e.code(), e.details()
    raise Failure("call answered: %s %s" % (fn, args))


def arb(high=0, low=0, role=None, no_id=False):
    ma = ext.MasterArbitration()
    if not no_id:
        ma.election_id.CopyFrom(ext.Uint128(high=high, low=low))
    if role is not None:
        ma.role.id = role
    return ext.Extension(master_arbitration=ma)


# ---------------------------------------------------------------- scenarios

def scenario_capabilities():
    d = GnmiDaemon(local=True)
    try:
        r = d.gnmi.Capabilities(g.CapabilityRequest(), metadata=md(), timeout=30)
        check(list(r.supported_encodings) == [g.JSON_IETF, g.ASCII, g.PROTO], "encodings %s" % r)
        check(r.gNMI_version == "0.8.0", "version %r" % r.gNMI_version)
        models = {(m.name, m.organization, m.version) for m in r.supported_models}
        check(("openconfig-bgp", "OpenConfig working group", "6.1.0") in models, "models %s" % models)
        check(("system", "", "2021-05-05") in models, "version after a leading ':' %s" % models)
        code, msg = rpc_error(d.gnmi.Capabilities, g.CapabilityRequest(), metadata=md(pw="wrong"), timeout=30)
        check(code == grpc.StatusCode.UNAUTHENTICATED and msg.startswith("gNMI: capabilities: "), msg)
        uch = d.unix_channel()
        r = gg.gNMIStub(uch).Capabilities(g.CapabilityRequest(), metadata=md(), timeout=30)
        check(r.gNMI_version == "0.8.0", "over the Unix socket %s" % r)
        uch.close()
        # The counters read back through the data store by their description.
        rc, out = d.dravo("list", "/oper/gnmi/gl/")
        check(rc == 0 and out.split() == ["statistics"], "gnmi list: %r" % out)
        c = oper_get(d, "/oper/gnmi/gl/statistics")
        got = {k: c.get(k) for k in ("@record", "Capabilities.Requests", "Capabilities.Responses",
                                     "Capabilities.Unauthenticated", "Get.Requests", "Set.Requests")}
        check(got == {"@record": "gnmi_statistics 1.0", "Capabilities.Requests": "3",
                      "Capabilities.Responses": "2", "Capabilities.Unauthenticated": "1", "Get.Requests": "0",
                      "Set.Requests": "0"}, "gnmi counters %s" % got)
        rc, out = d.dravo("action", "-t", "flag", "/action/gnmi/gl/clear_statistics")
        check(rc == 0 and oper_get(d, "/oper/gnmi/gl/statistics")["Capabilities.Requests"] == "0",
              "gnmi clear: %s" % out)
    finally:
        d.stop()


def scenario_getset():
    d = GnmiDaemon(local=True)
    try:
        cfg = {"tessa-sys:system": {"config": {"hostname": "r1", "motd": "hi"},
                                    "ntp": {"server": [{"address": "10.0.0.1", "prefer": True}]}}}
        req = g.SetRequest(
            delete=[path("tessa-sys:system/config/motd")],
            replace=[g.Update(path=path("tessa-sys:system/ntp/server[address=10.0.0.2]"),
                              val=jval({"prefer": False}))],
            update=[g.Update(path=path("tessa-sys:system/config"), val=jval({"domain": "lab"}))])
        # The first Set creates the tree; its delete then has nothing to delete.
        d.gnmi.Set(g.SetRequest(update=[g.Update(path=path("tessa-sys:system"), val=jval(cfg["tessa-sys:system"]))]),
                   metadata=md(), timeout=30)
        r = d.gnmi.Set(req, metadata=md(), timeout=30)
        check([u.op for u in r.response] == [g.UpdateResult.DELETE, g.UpdateResult.REPLACE, g.UpdateResult.UPDATE],
              "result order %s" % r)
        check(r.response[1].path == req.replace[0].path and r.timestamp > 0, "results %s" % r)

        got = d.gnmi.Get(g.GetRequest(path=[path("tessa-sys:system")], encoding=g.JSON_IETF, type=g.GetRequest.CONFIG),
                         metadata=md(), timeout=30)
        val = json.loads(got.notification[0].update[0].val.json_ietf_val)
        want = {"config": {"hostname": "r1", "domain": "lab"},
                "ntp": {"server": [{"address": "10.0.0.1", "prefer": True},
                                   {"prefer": False, "address": "10.0.0.2"}]}}
        check(val == want, "read back %s" % val)
        one = d.gnmi.Get(g.GetRequest(prefix=path("tessa-sys:system"),
                                      path=[path("ntp/server[address=10.0.0.1]/prefer")], encoding=g.JSON_IETF),
                         metadata=md(), timeout=30)
        check(json.loads(one.notification[0].update[0].val.json_ietf_val) is True, "keyed leaf %s" % one)

        # An update of the list's container merges its entries by their keys.
        servers = {"server": [{"address": "10.0.0.3"}, {"address": "10.0.0.2", "prefer": True}]}
        d.gnmi.Set(g.SetRequest(update=[g.Update(path=path("tessa-sys:system/ntp"), val=jval(servers))]),
                   metadata=md(), timeout=30)
        got = d.gnmi.Get(g.GetRequest(path=[path("tessa-sys:system/ntp")], encoding=g.JSON_IETF), metadata=md(),
                         timeout=30)
        val = json.loads(got.notification[0].update[0].val.json_ietf_val)
        want = {"server": [{"address": "10.0.0.1", "prefer": True}, {"prefer": True, "address": "10.0.0.2"},
                           {"address": "10.0.0.3"}]}
        check(val == want, "merged entries read back %s" % val)

        # Over the Unix socket, with the credentials in the metadata.
        uch = d.unix_channel()
        ug = gg.gNMIStub(uch)
        ug.Set(g.SetRequest(delete=[path("tessa-sys:system/ntp")]), metadata=md(), timeout=30)
        got = ug.Get(g.GetRequest(path=[path("tessa-sys:system")], encoding=g.JSON_IETF), metadata=md(), timeout=30)
        check("ntp" not in json.loads(got.notification[0].update[0].val.json_ietf_val), "delete over Unix socket")
        uch.close()

        for req, code, text in [
            (g.GetRequest(path=[path("a")], encoding=g.PROTO), grpc.StatusCode.UNIMPLEMENTED,
             "gNMI: unsupported get-request encoding: PROTO"),
            (g.GetRequest(path=[path("a")], encoding=7), grpc.StatusCode.INVALID_ARGUMENT,
             "gNMI: invalid get-request encoding: 7"),
            (g.GetRequest(path=[path("a")], type=9, encoding=g.JSON_IETF), grpc.StatusCode.INVALID_ARGUMENT,
             "gNMI: invalid get-request data type: 9"),
            (g.GetRequest(path=[path("a/b"), path("c")], encoding=g.JSON_IETF), grpc.StatusCode.NOT_FOUND,
             "Requested element(s) not found: 'b, c'"),
        ]:
            c, m = rpc_error(d.gnmi.Get, req, metadata=md(), timeout=30)
            check(c == code and m == text, "%s: %s %r" % (req, c, m))
        c, m = rpc_error(d.gnmi.Get, g.GetRequest(path=[path("a")]), metadata=md(pw="no"), timeout=30)
        check(c == grpc.StatusCode.UNAUTHENTICATED and m.startswith("gNMI: get: "), m)

        got = d.gnmi.Get(g.GetRequest(path=[g.Path(elem=[g.PathElem(name="show version"),
                                                         g.PathElem(name="show clock")]),
                                            g.Path(elem=[g.PathElem(name="show a"), g.PathElem(name="show b")])],
                                      encoding=g.ASCII), metadata=md(), timeout=30)
        check([len(n.update) for n in got.notification] == [2, 2], "ascii shape %s" % got)
        u = got.notification[0].update[1]
        check([e.name for e in u.path.elem] == ["show clock"] and "show clock" in u.val.ascii_val,
              "ascii update %s" % u)
        # A show that fails is the Get's answer, not an empty text.
        c, m = rpc_error(d.gnmi.Get, g.GetRequest(path=[g.Path(elem=[g.PathElem(name="show clock"),
                                                                     g.PathElem(name="show fail")])],
                                                  encoding=g.ASCII), metadata=md(), timeout=30)
        check(c == grpc.StatusCode.INTERNAL and m.startswith("gNMI: get: show 'show fail' failed: "),
              "failing show: %s %r" % (c, m))
        c, m = rpc_error(d.gnmi.Get, g.GetRequest(path=[g.Path(elem=[g.PathElem(name="configure")])],
                                                  encoding=g.ASCII), metadata=md(), timeout=30)
        check(c == grpc.StatusCode.INVALID_ARGUMENT and m == "gNMI: get: not a show command: 'configure'",
              "not a show command: %s %r" % (c, m))

        # The front end's refusal comes back as INTERNAL with its text.
        c, m = rpc_error(d.gnmi.Set, g.SetRequest(delete=[path("no/such")]), metadata=md(), timeout=30)
        check(c == grpc.StatusCode.INTERNAL and "Data does not exist" in m, "%s %s" % (c, m))
        c, m = rpc_error(d.gnmi.Set, g.SetRequest(update=[g.Update(path=path("x"))]), metadata=md(pw="no"),
                         timeout=30)
        check(c == grpc.StatusCode.UNAUTHENTICATED and m.startswith("gNMI: set: "), m)
        check(USERS["alice"] not in d.log(), "a password reached the log")
    finally:
        d.stop()


def scenario_election():
    d = GnmiDaemon()
    try:
        def sset(*exts, **kw):
            return d.gnmi.Set(g.SetRequest(extension=list(exts), **kw), metadata=md(), timeout=30)

        r = sset(arb(low=7))
        check(len(r.response) == 0 and len(r.extension) == 1, "election-only Set %s" % r)
        sset(arb(high=1, role="ops"))
        with open(d.path(ROLE_FILE)) as f:
            check(f.read() == '{"default":{"low":7},"ops":{"high":1}}', "role file")
        mode = os.stat(d.path(ROLE_FILE)).st_mode & 0o777
        check(mode == 0o600, "role file mode %o" % mode)
        c, m = rpc_error(sset, arb(low=5, role=""))
        check(c == grpc.StatusCode.PERMISSION_DENIED and m == "master election Id: low:7", "%s %s" % (c, m))
        c, m = rpc_error(sset, arb(high=0, low=2**64 - 1, role="ops"))
        check(c == grpc.StatusCode.PERMISSION_DENIED, "high half wins: %s" % c)
        sset(arb(low=7))  # equal id accepted
        c, m = rpc_error(sset, arb(no_id=True))
        check(c == grpc.StatusCode.INVALID_ARGUMENT and m == "election Id is empty", m)
        c, m = rpc_error(sset, ext.Extension(registered_ext=ext.RegisteredExtension(id=999, msg=b"x")))
        check(c == grpc.StatusCode.UNIMPLEMENTED and m == "gNMI: set-request: Unsupported extension", m)
        with open(d.path(ROLE_FILE)) as f:
            saved = f.read()
    finally:
        d.stop()
    # A new daemon that starts with the file keeps the election state.
    d = GnmiDaemon(role_file=saved)
    try:
        d.wait_log("gNMI roleMap initialized")
        c, m = rpc_error(d.gnmi.Set, g.SetRequest(extension=[arb(low=6)]), metadata=md(), timeout=30)
        check(c == grpc.StatusCode.PERMISSION_DENIED, "after restart: %s %s" % (c, m))
    finally:
        d.stop()
    # An undecodable file: elections fail until it is mended.
    d = GnmiDaemon(role_file="{not json")
    try:
        d.wait_log("Error initializing gNMI Role Map")
        c, m = rpc_error(d.gnmi.Set, g.SetRequest(extension=[arb(low=1)]), metadata=md(), timeout=30)
        check(c == grpc.StatusCode.INTERNAL and m == "gNMI: Role Map is NOT initialized", m)
    finally:
        d.stop()


def sub_list(mode, subs, prefix=None, encoding=g.JSON_IETF):
    return g.SubscribeRequest(subscribe=g.SubscriptionList(mode=mode, subscription=subs, prefix=prefix,
                                                           encoding=encoding))


def requests(first, q):
    """The first request, then whatever the test puts on q (None ends)."""
    yield first
    while True:
        item = q.get()
        if item is None:
            return
        yield item


def scenario_subscribe():
    import queue
    d = GnmiDaemon(local=True)
    try:
        tree = {"hostname": "r1", "ntp": {"server": [{"address": "10.0.0.1"}]}}
        d.gnmi.Set(g.SetRequest(update=[g.Update(path=path("tessa-sys:system"), val=jval(tree))]), metadata=md(),
                   timeout=30)
        sysp = g.Subscription(path=path("tessa-sys:system"))

        # ONCE: the data, then sync_response, then the call ends.
        out = list(d.gnmi.Subscribe(iter([sub_list(g.SubscriptionList.ONCE, [sysp])]), metadata=md(), timeout=30))
        check(len(out) == 2 and out[1].sync_response, "once: %s" % out)
        check(json.loads(out[0].update.update[0].val.json_ietf_val) == tree, "once data %s" % out[0])

        # POLL: initial data and sync, then the same per poll.
        q = queue.Queue()
        call = d.gnmi.Subscribe(requests(sub_list(g.SubscriptionList.POLL, [sysp]), q), metadata=md(), timeout=60)
        got = [next(call), next(call)]
        check(got[0].HasField("update") and got[1].sync_response, "poll initial %s" % got)
        q.put(g.SubscribeRequest(poll=g.Poll()))
        got = [next(call), next(call)]
        check(got[0].HasField("update") and got[1].sync_response, "poll answer %s" % got)
        # The open stream, read through the data store by its description.
        items = oper_datalist(d, "/oper/tessal/gl/streams/")
        check(len(items) == 1, "streams %s" % items)
        name, st = items[0]
        check(st["@record"] == "grpc_stream 5.0" and st["User"] == "alice" and st["Type"] == "1"
              and name.isdigit() and st["IP"] in ("127.0.0.1", "::1", "::ffff:127.0.0.1")
              and re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,6})?(Z|[+-]\d\d:\d\d)", st["Created"])
              and int(st["Duration"]) >= 0, "stream record %s %s" % (name, st))
        # A further list on the subscribed call: an error response, the call goes on.
        q.put(sub_list(g.SubscriptionList.POLL, [sysp]))
        err = next(call)
        check(err.error.code == 3 and "additional SubscribeRequest" in err.error.message, "second list %s" % err)
        q.put(g.SubscribeRequest(poll=g.Poll()))
        check(next(call).HasField("update"), "poll after the refused list")
        call.cancel()
        q.put(None)

        # STREAM: data, sync, then samples; a vanished client's channel goes.
        q = queue.Queue()
        st = g.Subscription(path=path("ntp/server[address=10.0.0.1]"), mode=g.SAMPLE, sample_interval=200 * 10**6)
        call = d.gnmi.Subscribe(requests(sub_list(g.SubscriptionList.STREAM, [st],
                                                  prefix=path("tessa-sys:system")), q), metadata=md(), timeout=60)
        got = [next(call) for _ in range(4)]
        check(got[1].sync_response and all(r.HasField("update") for r in (got[0], got[2], got[3])),
              "stream %s" % got)
        check(json.loads(got[2].update.update[0].val.json_ietf_val) == {"address": "10.0.0.1"}, "sample %s" % got[2])
        deleted = d.log().count("gnmi: Delete channel")
        call.cancel()
        q.put(None)
        check(wait_for(lambda: d.log().count("gnmi: Delete channel") > deleted, 10), "channel left after cancel")
        # The stream's start and end reach the system log as the platform's
        # telemetry-subscription message.
        def syslog():
            try:
                with open(d.path("/var/log/syslog"), errors="replace") as f:
                    return f.read()
            except OSError:
                return ""
        check(wait_for(lambda: re.search(r"gNMI: Start of request \d+ from client \S+", syslog()) and
                       re.search(r"gNMI: End of request \d+ from client \S+", syslog()), 10),
              "subscription messages: %r" % syslog()[-2000:])

        # A path the front end refuses, sampled beside a good one: the call
        # ends with the refusal's status before any response.
        q = queue.Queue()
        good = path("tessa-sys:system/ntp/server[address=10.0.0.1]")
        subs = [g.Subscription(path=path("nosuch-mod:thing"), mode=g.SAMPLE, sample_interval=200 * 10**6),
                g.Subscription(path=good, mode=g.SAMPLE, sample_interval=200 * 10**6)]
        call = d.gnmi.Subscribe(requests(sub_list(g.SubscriptionList.STREAM, subs), q), metadata=md(), timeout=60)
        got, err = [], None
        try:
            for r in call:
                got.append(r)
        except grpc.RpcError as e:
            err = e
        q.put(None)
        check(got == [] and err is not None and err.code() == grpc.StatusCode.INVALID_ARGUMENT and
              "Unknown model nosuch-mod" in err.details(), "stream with a refused path %s %s" % (got, err))

        # Paths the front end does not answer as one get (one of them holds
        # nothing) are asked apart from then on: the first round asks them
        # together, later rounds do not.
        with open(d.path("/etc/mdt.conf"), "w") as f:
            f.write("log_gets=1\n")
        q = queue.Queue()
        subs[0] = g.Subscription(path=path("tessa-sys:system/ntp/server[address=10.0.0.9]"), mode=g.SAMPLE,
                                 sample_interval=200 * 10**6)
        call = d.gnmi.Subscribe(requests(sub_list(g.SubscriptionList.STREAM, subs), q), metadata=md(), timeout=60)
        # The first sample, sync, then four rounds.
        got = [next(call) for _ in range(6)]
        call.cancel()
        q.put(None)
        os.remove(d.path("/etc/mdt.conf"))
        with open(d.path("/var/log/mdt/gets.log")) as f:
            gets = f.read().splitlines()
        check(got[1].sync_response and all(r.HasField("update") and len(r.update.update) == 1 and
                                           r.update.update[0].path == good for r in got[:1] + got[2:]) and
              gets.count("get of 2 path(s)") == 1 and
              gets.count("get of 1 path(s)") >= 2 + 2 * 3, "gets of a pair one holds nothing of %s %s" % (gets, got))
        # Each round asks both paths before it waits for either answer.
        apart = [x for x in gets if x.endswith("of 1 path(s)")]
        rounds = [apart[i:i + 4] for i in range(0, len(apart) - 3, 4)]
        check(len(rounds) >= 3 and all(r == ["get of 1 path(s)"] * 2 + ["end of get of 1 path(s)"] * 2
                                       for r in rounds), "gets asked one after the other %s" % gets)

        # A path named three times is asked once a round; each naming still
        # gets its own update.
        os.remove(d.path("/var/log/mdt/gets.log"))
        with open(d.path("/etc/mdt.conf"), "w") as f:
            f.write("log_gets=1\n")
        q = queue.Queue()
        same = [g.Subscription(path=good, mode=g.SAMPLE, sample_interval=200 * 10**6)] * 3
        call = d.gnmi.Subscribe(requests(sub_list(g.SubscriptionList.STREAM, same), q), metadata=md(), timeout=60)
        got = [next(call) for _ in range(10)]
        call.cancel()
        q.put(None)
        os.remove(d.path("/etc/mdt.conf"))
        with open(d.path("/var/log/mdt/gets.log")) as f:
            gets = f.read().splitlines()
        check(got[3].sync_response and all(r.HasField("update") and len(r.update.update) == 1 and
                                           r.update.update[0].path == good for r in got[:3] + got[4:]),
              "stream of a path named thrice %s" % got)
        pairs = gets[:len(gets) // 2 * 2]
        check(len(pairs) >= 6 and pairs == ["get of 1 path(s)", "end of get of 1 path(s)"] * (len(pairs) // 2) and
              gets[len(pairs):] in ([], ["get of 1 path(s)"]), "gets of a path named thrice %s" % gets)

        # A sync that finds the first samples still queued (the daemon
        # answers with a backlog hint) does not end the stream.
        q = queue.Queue()
        many = [g.Subscription(path=good, mode=g.SAMPLE, sample_interval=200 * 10**6)] * 3000
        call = d.gnmi.Subscribe(requests(sub_list(g.SubscriptionList.STREAM, many), q), metadata=md(), timeout=30)
        first = 0
        while not next(call).sync_response:
            first += 1
        later = next(call)
        call.cancel()
        q.put(None)
        check(first == 3000 and later.HasField("update"), "samples after a backlogged sync %d %s" % (first, later))

        # Refusals, each ending the call before any data.
        big = "t" * 129
        for req, code, text in [
            (sub_list(g.SubscriptionList.STREAM, [g.Subscription(path=path("a"), mode=g.SAMPLE)]),
             grpc.StatusCode.UNIMPLEMENTED, "gNMI: subscribe: sample interval 0 is not supported"),
            (sub_list(g.SubscriptionList.STREAM, [g.Subscription(path=path("a"), mode=g.SAMPLE,
                                                                 sample_interval=500000)]),
             grpc.StatusCode.INVALID_ARGUMENT, "gNMI: subscribe: sample interval less than 1 ms"),
            (sub_list(g.SubscriptionList.STREAM, [g.Subscription(path=path("a"), mode=g.SAMPLE,
                                                                 sample_interval=10**9, heartbeat_interval=10**9)]),
             grpc.StatusCode.INVALID_ARGUMENT, "gNMI: subscribe: heartbeat interval specified for SAMPLE mode"),
            (sub_list(g.SubscriptionList.STREAM, []), grpc.StatusCode.INVALID_ARGUMENT,
             "gNMI: subscribe: subscription list is empty"),
            (sub_list(g.SubscriptionList.ONCE, [sysp], encoding=g.ASCII), grpc.StatusCode.UNIMPLEMENTED,
             "gNMI: subscribe: unsupported encoding: ASCII"),
            (sub_list(g.SubscriptionList.ONCE, [sysp], prefix=g.Path(target=big)), grpc.StatusCode.INVALID_ARGUMENT,
             "gNMI: subscribe: path target exceeded length limit of 128"),
            (sub_list(g.SubscriptionList.ONCE, [g.Subscription(path=g.Path(target="x", elem=[g.PathElem(name="a")]))]),
             grpc.StatusCode.INVALID_ARGUMENT, "gNMI: subscribe: non-empty path target of subscription at index 0"),
            (sub_list(g.SubscriptionList.ONCE, [g.Subscription(path=g.Path(elem=[g.PathElem(name="")]))]),
             grpc.StatusCode.INVALID_ARGUMENT,
             "gNMI: subscribe: subscription path: element at index 0: empty name"),
            (sub_list(g.SubscriptionList.ONCE, [g.Subscription()]), grpc.StatusCode.INVALID_ARGUMENT,
             "gNMI: subscribe: empty path"),
            (g.SubscribeRequest(), grpc.StatusCode.INVALID_ARGUMENT, "gNMI: subscribe: unknown request: "),
        ]:
            try:
                out = list(d.gnmi.Subscribe(iter([req]), metadata=md(), timeout=30))
                raise Failure("%s answered %s" % (req, out))
            except grpc.RpcError as e:
                check(e.code() == code and e.details() == text, "%s: %s %r" % (text, e.code(), e.details()))
        # ONCE lists skip the interval checks; a 128-byte target passes.
        out = list(d.gnmi.Subscribe(iter([sub_list(g.SubscriptionList.ONCE, [g.Subscription(
            path=path("system"), mode=g.SAMPLE)], prefix=g.Path(target="t" * 128, origin="tessa-sys"))]),
            metadata=md(), timeout=30))
        check(out and out[-1].sync_response, "once with sample 0: %s" % out)
        try:
            list(d.gnmi.Subscribe(iter([sub_list(g.SubscriptionList.ONCE, [sysp])]), metadata=md(pw="no"),
                                  timeout=30))
            raise Failure("unauthenticated subscribe answered")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.UNAUTHENTICATED and e.details().startswith("gNMI: subscribe: "),
                  e.details())
    finally:
        d.stop()


def with_unknown(msg, number, payload=b""):
    """msg carrying field number (length-delimited) that our schema does not
    know, as a client of a later schema revision sends it."""
    tag = bytes([(number << 3) | 2]) if number < 16 else bytes([((number << 3) | 2) & 0x7f | 0x80, number >> 4])
    msg.MergeFromString(tag + bytes([len(payload)]) + payload)
    return msg


def commit_ext():
    """The commit extension of a later revision (field 4): a commit with id
    "c1" and a roll-back duration, which our schema does not hold."""
    rollback = b"\x08\x3c"                                  # Duration{seconds: 60}
    commit_req = b"\x12" + bytes([len(rollback)]) + rollback  # CommitRequest{rollback_duration}
    body = b"\x0a\x02c1" + b"\x12" + bytes([len(commit_req)]) + commit_req
    return with_unknown(ext.Extension(), 4, body)


def depth_ext():
    """The depth extension of a later revision (field 5): Depth{level: 1}."""
    return with_unknown(ext.Extension(), 5, b"\x08\x01")


def nested_leaflist(levels):
    v = g.TypedValue(string_val="x")
    for _ in range(levels):
        v = g.TypedValue(leaflist_val=g.ScalarArray(element=[v]))
    return v


def scenario_refusals():
    """What the service does not do, or what passes the bounds, is refused
    and changes nothing; the daemon goes on answering."""
    d = GnmiDaemon(local=True)
    try:
        tree = {"config": {"hostname": "r1"}}
        d.gnmi.Set(g.SetRequest(update=[g.Update(path=path("tessa-sys:system"), val=jval(tree))]), metadata=md(),
                   timeout=30)

        def config():
            r = d.gnmi.Get(g.GetRequest(path=[path("tessa-sys:system")], encoding=g.JSON_IETF,
                                        type=g.GetRequest.CONFIG), metadata=md(), timeout=30)
            return json.loads(r.notification[0].update[0].val.json_ietf_val)
        check(config() == tree, "set-up %s" % config())

        change = g.Update(path=path("tessa-sys:system/config/hostname"), val=jval("changed"))
        deep = b"[" * 100000 + b"]" * 100000
        inv, unimpl = grpc.StatusCode.INVALID_ARGUMENT, grpc.StatusCode.UNIMPLEMENTED
        for req, code, text in [
            # The root holds the whole tree: a bare value there is refused.
            (g.SetRequest(update=[g.Update(path=g.Path(), val=g.TypedValue(json_ietf_val=b'"x"'))]), inv,
             "gNMI: set: update 0: value at the root path is not a JSON object"),
            (g.SetRequest(replace=[g.Update(path=g.Path(origin="openconfig"), val=g.TypedValue(string_val="x"))]),
             inv, "gNMI: set: replace 0: value at the root path is not a JSON object"),
            # A path only in the deprecated element field would be read as the root.
            (g.SetRequest(update=[g.Update(path=g.Path(element=["tessa-sys:system", "config"]), val=jval({}))]),
             inv, "gNMI: set: update 0: path in the deprecated element field is not supported, use elem"),
            (g.SetRequest(delete=[g.Path(element=["tessa-sys:system"])]), inv,
             "gNMI: set: delete 0: path in the deprecated element field is not supported, use elem"),
            (g.SetRequest(prefix=g.Path(element=["tessa-sys:system"]), update=[change]), inv,
             "gNMI: set: prefix: path in the deprecated element field is not supported, use elem"),
            # Past the bounds: 100,000 levels of JSON; 73 and 123 levels of protocol buffers (below and
            # past the framework's own decoder limit of 100); a path of 65 elements.
            (g.SetRequest(update=[change, g.Update(path=path("tessa-sys:system/config/motd"),
                                                   val=g.TypedValue(json_ietf_val=deep))]), inv,
             "gNMI: set: update 1: JSON text nests deeper than 64 levels"),
            (g.SetRequest(update=[change, g.Update(path=path("tessa-sys:system/config/motd"),
                                                   val=nested_leaflist(35))]), inv,
             "gNMI: set: request does not decode or nests deeper than 64 levels"),
            (g.SetRequest(update=[change, g.Update(path=path("tessa-sys:system/config/motd"),
                                                   val=nested_leaflist(60))]), inv,
             "gNMI: set: request does not decode or nests deeper than 64 levels"),
            (g.SetRequest(update=[g.Update(path=path("/".join(["a"] * 65)), val=jval(1))]), inv,
             "gNMI: set: update 0: path of more than 64 elements"),
            # Extensions of a later revision: commit-confirmed with roll-back, depth.
            (g.SetRequest(update=[change], extension=[commit_ext()]), unimpl,
             "gNMI: set-request: Unsupported extension"),
            (g.SetRequest(update=[change], extension=[arb(low=1), depth_ext()]), unimpl,
             "gNMI: set-request: Unsupported extension"),
            # Fields of a later revision, at the top and nested.
            (with_unknown(g.SetRequest(update=[change]), 6, b""), unimpl,
             "gNMI: set: field 6 of gnmi.SetRequest is not implemented"),
            (g.SetRequest(update=[g.Update(path=path("tessa-sys:system/config/hostname"),
                                           val=with_unknown(g.TypedValue(), 20, b'"changed"'))]), unimpl,
             "gNMI: set: field 20 of gnmi.TypedValue is not implemented"),
        ]:
            c, m = rpc_error(d.gnmi.Set, req, metadata=md(), timeout=60)
            check(c == code and m == text, "%s: %s %r" % (text, c, m))
            check(d.proc.poll() is None and config() == tree, "after %r: %s" % (text, config()))

        for req, code, text in [
            (g.GetRequest(path=[g.Path(element=["tessa-sys:system"])], encoding=g.JSON_IETF), inv,
             "gNMI: get: path 0: path in the deprecated element field is not supported, use elem"),
            (g.GetRequest(path=[path("tessa-sys:system")], encoding=g.JSON_IETF, extension=[depth_ext()]), unimpl,
             "gNMI: get: Unsupported extension"),
        ]:
            c, m = rpc_error(d.gnmi.Get, req, metadata=md(), timeout=30)
            check(c == code and m == text, "%s: %s %r" % (text, c, m))
        sysp = g.Subscription(path=path("tessa-sys:system"))
        for req, code, text in [
            (with_unknown(sub_list(g.SubscriptionList.ONCE, [sysp]), 6, b""), unimpl,
             "gNMI: subscribe: field 6 of gnmi.SubscribeRequest is not implemented"),
            (g.SubscribeRequest(subscribe=g.SubscriptionList(mode=g.SubscriptionList.ONCE, subscription=[sysp]),
                                extension=[depth_ext()]), unimpl, "gNMI: subscribe: Unsupported extension"),
            (sub_list(g.SubscriptionList.ONCE, [g.Subscription(path=g.Path(element=["tessa-sys:system"]))]), inv,
             "gNMI: subscribe: subscription path 0: path in the deprecated element field is not supported, "
             "use elem"),
        ]:
            try:
                out = list(d.gnmi.Subscribe(iter([req]), metadata=md(), timeout=30))
                raise Failure("%s answered %s" % (text, out))
            except grpc.RpcError as e:
                check(e.code() == code and e.details() == text, "%s: %s %r" % (text, e.code(), e.details()))
        # The configuration services: every edit, commit replace and CLI included.
        import tessal_grpc_pb2 as tp
        deep_text = '{"tessa-sys:system": ' + "[" * 100000 + "]" * 100000 + "}"
        for call, args in [(d.cfg.MergeConfig, tp.ConfigArgs(ReqId=1, yangjson=deep_text)),
                           (d.cfg.CommitReplace, tp.CommitReplaceArgs(ReqId=1, yangjson=deep_text))]:
            r = call(args, metadata=md(), timeout=60)
            check("Request is not wellformed: JSON text nests deeper than 64 levels" in r.errors, "%s" % r.errors)
        r = d.cfg.CliConfig(tp.CliConfigArgs(ReqId=1, cli=" ".join("w%d" % i for i in range(100000))),
                            metadata=md(), timeout=60)
        check("command of more than 64 words" in r.errors, "cli %s" % r.errors[:300])
        check(d.proc.poll() is None and config() == tree, "after the configuration services %s" % config())
        # Nesting past the bound in a field our schema does not know (groups nest as they decode):
        # a failed receive, where the framework's decoder ended the call as if the client had closed its side;
        # so is a string that is not UTF-8.
        raw = d.ch.stream_stream("/gnmi.gNMI/Subscribe")
        deep_groups = sub_list(g.SubscriptionList.ONCE, [sysp]).SerializeToString() + b"\x3b" * 200 + b"\x3c" * 200
        bad_utf8 = g.SubscribeRequest(subscribe=g.SubscriptionList(prefix=g.Path(target="t"))).SerializeToString()
        bad_utf8 = bad_utf8.replace(b"\x01t", b"\x01\xff")
        for what, msg, why in [("deep", deep_groups, "failed to unmarshal gnmi.SubscribeRequest"),
                               ("not UTF-8", bad_utf8, "string field contains invalid UTF-8")]:
            try:
                out = list(raw(iter([msg]), metadata=md(), timeout=30))
                raise Failure("%s subscribe answered %s" % (what, out))
            except grpc.RpcError as e:
                want = "gNMI: subscribe: stream receive: grpc: failed to unmarshal the received message: " + why
                check(e.code() == grpc.StatusCode.UNKNOWN and e.details() == want,
                      "%s subscribe: %s %r" % (what, e.code(), e.details()))
        # An object at the root still reaches the front end, and the daemon still serves.
        d.gnmi.Set(g.SetRequest(update=[g.Update(path=g.Path(), val=jval({"tessa-sys:system": {"config": {
            "hostname": "r2"}}}))]), metadata=md(), timeout=30)
        check(config() == {"config": {"hostname": "r2"}}, "root object %s" % config())
    finally:
        d.stop()


class Reader:
    """Reads a Subscribe call on a thread of its own, so the scenario can wait
    for a response and also see that none came within a quiet period."""

    def __init__(self, call):
        import queue
        import threading
        self.call, self.q = call, queue.Queue()
        self.t = threading.Thread(target=self._run, daemon=True)
        self.t.start()

    def _run(self):
        try:
            for r in self.call:
                self.q.put(r)
        except grpc.RpcError:
            pass

    # A deadline, not a measure: a loaded two-core machine has taken over 30 s.
    def next(self, limit=90):
        import queue
        try:
            return self.q.get(timeout=limit)
        except queue.Empty:
            raise Failure("no response within %d s" % limit)

    def quiet(self, period):
        """Nothing arrives within period seconds (the change checks run at
        least every 20 ms here, so that is many rounds of them)."""
        import queue
        try:
            r = self.q.get(timeout=period)
        except queue.Empty:
            return
        raise Failure("unexpected response %s" % r)

    def close(self):
        self.call.cancel()
        if hasattr(self, "requests"):
            self.requests.put(None)
        self.t.join(10)


def scenario_onchange():
    import queue
    d = GnmiDaemon(local=True)
    readers = []
    try:
        with open(d.path("/etc/mdt.conf"), "w") as f:
            f.write("min_interval_ms=20\n")
        d.gnmi.Set(g.SetRequest(update=[g.Update(path=path("tessa-sys:system"), val=jval({
            "config": {"hostname": "r1"}, "ntp": {"server": [{"address": "10.0.0.1"}]}}))]), metadata=md(),
                   timeout=30)

        def stream(subs, updates_only=False):
            q = queue.Queue()
            req = g.SubscribeRequest(subscribe=g.SubscriptionList(mode=g.SubscriptionList.STREAM, subscription=subs,
                                                                  encoding=g.JSON_IETF, updates_only=updates_only))
            r = Reader(d.gnmi.Subscribe(requests(req, q), metadata=md(), timeout=120))
            r.requests = q
            readers.append(r)
            return r

        cfgp = path("tessa-sys:system/config")
        ntpp = path("tessa-sys:system/ntp")
        a = stream([g.Subscription(path=cfgp, mode=g.ON_CHANGE, sample_interval=10**10),
                    g.Subscription(path=ntpp, mode=g.ON_CHANGE, suppress_redundant=True)])
        first = [a.next(), a.next(), a.next()]
        check([r.HasField("update") for r in first] == [True, True, False] and first[2].sync_response,
              "initial %s" % first)
        got = {tuple(e.name for e in r.update.update[0].path.elem): json.loads(r.update.update[0].val.json_ietf_val)
               for r in first[:2]}
        check(got == {("tessa-sys:system", "config"): {"hostname": "r1"},
                      ("tessa-sys:system", "ntp"): {"server": [{"address": "10.0.0.1"}]}}, "initial data %s" % got)
        # Only updates from here on, and a heartbeat that re-sends the unchanged value.
        b = stream([g.Subscription(path=cfgp, mode=g.ON_CHANGE)], updates_only=True)
        check(b.next().sync_response, "updates_only: the first response is the sync")
        h = stream([g.Subscription(path=cfgp, mode=g.ON_CHANGE, heartbeat_interval=100 * 10**6)])
        beats = [h.next() for _ in range(4)]
        check(beats[1].sync_response and all(json.loads(r.update.update[0].val.json_ietf_val) == {"hostname": "r1"}
                                             for r in (beats[0], beats[2], beats[3])), "heartbeat %s" % beats)
        h.close()

        a.quiet(3)
        b.quiet(0.5)

        d.gnmi.Set(g.SetRequest(update=[g.Update(path=path("tessa-sys:system/config"), val=jval({"motd": "hi"}))]),
                   metadata=md(), timeout=30)
        for r in (a, b):
            u = r.next()
            check(u.update.update[0].path == cfgp and json.loads(u.update.update[0].val.json_ietf_val) ==
                  {"hostname": "r1", "motd": "hi"}, "update %s" % u)
        a.quiet(2)
        b.quiet(0.5)

        d.gnmi.Set(g.SetRequest(delete=[ntpp]), metadata=md(), timeout=30)
        u = a.next()
        check(len(u.update.update) == 0 and list(u.update.delete) == [ntpp] and u.update.timestamp > 0,
              "delete %s" % u)
        a.quiet(2)
        b.quiet(0.5)
    finally:
        for r in readers:
            r.close()
        d.stop()


def scenario_dialin():
    import tessal_grpc_pb2 as tp
    d = GnmiDaemon(local=True)
    try:
        with open(d.path("/etc/mdt.conf"), "w") as f:
            f.write("sub.sys=tessa-sys:system\nsub.sys.interval_ms=200\nsub.none=\n")
        d.gnmi.Set(g.SetRequest(update=[g.Update(path=path("tessa-sys:system"), val=jval({"hostname": "r9"}))]),
                   metadata=md(), timeout=30)
        call = d.cfg.CreateSubs(tp.CreateSubsArgs(ReqId=5, encode=3, subidstr="sys"), metadata=md(), timeout=60)
        got = [next(call), next(call)]
        check(all(r.errors == "" and r.ResReqId == got[0].ResReqId and r.ResReqId != 5 for r in got), "%s" % got)
        one = g.SubscribeResponse.FromString(got[1].data)
        check(json.loads(one.update.update[0].val.json_ietf_val) == {"hostname": "r9"}, "data %s" % one)
        deleted = d.log().count("mdt_dialin: Delete channel")
        call.cancel()
        check(wait_for(lambda: d.log().count("mdt_dialin: Delete channel") > deleted, 10), "channel left")
        # The table's close operation for a dial-in owner closes its sessions
        # and names the request and the channel the data came on.
        closed = "mdt_dialin: close req 5, conn "
        check(wait_for(lambda: closed in d.log(), 10), "no close of request 5")
        check(d.log().split(closed, 1)[1].split("\n", 1)[0].endswith(", chan %d" % got[0].ResReqId),
              "close line %r" % d.log().split(closed, 1)[1].split("\n", 1)[0])

        for args, text in [
            (tp.CreateSubsArgs(ReqId=6, Subscriptions=["sys", "sys", "none"]), "none: Unresolved subscription"),
            (tp.CreateSubsArgs(ReqId=6, subidstr="nosuch"), "nosuch: Unrecognized subscription"),
        ]:
            out = list(d.cfg.CreateSubs(args, metadata=md(), timeout=30))
            check(len(out) == 1 and out[0].ResReqId == 6 and text in out[0].errors, "%s: %s" % (text, out))
        out = list(d.cfg.CreateSubs(tp.CreateSubsArgs(ReqId=7, subidstr="sys"), metadata=md(pw="no"), timeout=30))
        check(len(out) == 1 and '"error-tag":"access-denied"' in out[0].errors, "auth %s" % out)
        # The refused third name closed the two sessions opened before it.
        check(wait_for(lambda: d.log().count("mdt_dialin: Delete channel") == deleted + 1, 5), "stray channels")
    finally:
        d.stop()


def scenario_protofile():
    import tessal_grpc_pb2 as tp
    # The daemon's wait for the library's answer is cut from 30 s to 10 s,
    # still ample for the answers that do come.
    os.environ["TESSALD_PROTOFILE_WAIT_SECS"] = "10"
    d = GnmiDaemon(local=True)
    try:
        with open(d.path("/etc/mdt.conf"), "w") as f:
            f.write("proto_chunks=3\n")
        out = list(d.cfg.GetProtoFile(tp.GetProtoFileArgs(reqId=9, yangPath="tessa-sys:system"), metadata=md(),
                                      timeout=30))
        check(len(out) == 3 and all(o.errors == "" and o.reqId == 9 for o in out), "replies %s" % out)
        check(out[0].protoContent.startswith('syntax = "proto3";') and "tessa-sys:system" in out[2].protoContent,
              "content %s" % out)
        try:
            list(d.cfg.GetProtoFile(tp.GetProtoFileArgs(reqId=10, yangPath="x"), metadata=md(pw="no"), timeout=30))
            raise Failure("unauthenticated GetProtoFile ended well")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.UNKNOWN, "auth: %s" % e.code())
        # A library that never answers: "Server timeout" after the wait.
        with open(d.path("/etc/mdt.conf"), "w") as f:
            f.write("proto_no_reply=1\n")
        out = list(d.cfg.GetProtoFile(tp.GetProtoFileArgs(reqId=11, yangPath="x"), metadata=md(), timeout=120))
        check(len(out) == 1 and out[0].errors == "Server timeout", "timeout %s" % out)
        # The server's clear_statistics zeroes the proto-file counters with
        # the configuration-service ones: the next count starts at 1 again.
        first = "GetProtoFile response count 1\n"
        d.wait_log("GetProtoFile response count 3\n")
        check(d.log().count(first) == 1, "counts before clear")
        rc, out = d.dravo("action", "-t", "flag", "/action/tessal/gl/clear_statistics")
        check(rc == 0, "clear_statistics: %s" % out)
        d.wait_log("Cleared grpc statistics")
        with open(d.path("/etc/mdt.conf"), "w") as f:
            f.write("proto_chunks=1\n")
        out = list(d.cfg.GetProtoFile(tp.GetProtoFileArgs(reqId=12, yangPath="y"), metadata=md(), timeout=30))
        check(len(out) == 1 and out[0].errors == "", "after clear %s" % out)
        check(wait_for(lambda: d.log().count(first) == 2, 10), "the count went on after the clear")
    finally:
        d.stop()


def scenario_qos():
    import re
    import shutil
    import subprocess
    import tessal_grpc_pb2 as tp
    import tessal_grpc_pb2_grpc as tpg
    from tessald_scenarios import tls_channel
    if os.geteuid() != 0 or shutil.which("tcpdump") is None:
        print("skipped: needs root and tcpdump")
        return 77
    d = GnmiDaemon(local=True)
    dump = None
    try:
        with open(d.path("/etc/mdt.conf"), "w") as f:
            f.write("sub.sys=tessa-sys:system\nsub.sys.interval_ms=100\n")
        d.gnmi.Set(g.SetRequest(update=[g.Update(path=path("tessa-sys:system"), val=jval({"hostname": "q"}))]),
                   metadata=md(), timeout=30)
        from tessald_scenarios import HOST
        with open(d.path("/misc/config/grpc/tessal.pem"), "rb") as f:
            root = f.read()
        opts = [("grpc.ssl_target_name_override", HOST), ("grpc.use_local_subchannel_pool", 1)]
        chan_a = grpc.secure_channel("127.0.0.1:%d" % d.port, grpc.ssl_channel_credentials(root), options=opts)
        chan_b = grpc.secure_channel("127.0.0.1:%d" % d.port, grpc.ssl_channel_credentials(root), options=opts)
        gg.gNMIStub(chan_b).Capabilities(g.CapabilityRequest(), metadata=md(), timeout=30)
        dump_file = d.path("/tmp-dump.txt")
        dump_err = d.path("/tmp-dump.err")
        dump = subprocess.Popen(["tcpdump", "-i", "lo", "-n", "-v", "-l", "tcp src port %d" % d.port],
                                stdout=open(dump_file, "w"), stderr=open(dump_err, "w"))
        check(wait_for(lambda: "listening on" in open(dump_err).read(), 20), "tcpdump did not start")
        call = tpg.gRPCConfigOperStub(chan_a).CreateSubs(
            tp.CreateSubsArgs(ReqId=1, encode=3, subidstr="sys", qos=tp.QOSMarking(marking=46)), metadata=md(),
            timeout=60)
        for _ in range(3):
            check(next(call).errors == "", "CreateSubs reply")
        gg.gNMIStub(chan_b).Capabilities(g.CapabilityRequest(), metadata=md(), timeout=30)
        call.cancel()
        marking = r"Set dscp 46 of address (\[::ffff:127\.0\.0\.1\]|127\.0\.0\.1):(\d+)"
        check(wait_for(lambda: re.search(marking, d.log()), 10), "no marking logged")
        m = re.search(marking, d.log())
        marked_addr, marked_port = m.group(1), m.group(2)
        def seen():
            marked, plain = set(), set()
            with open(dump_file) as f:
                text = f.read()
            for tos, dst in re.findall(r"tos (0x[0-9a-f]+),.*\n\s+[0-9a-f:.]+\.\d+ > [0-9a-f:.]+\.(\d+):", text):
                (marked if tos == "0xb8" else plain).add(dst)
            return marked, plain, text
        # Both connections' packets are captured (tcpdump writes them as they come).
        check(wait_for(lambda: seen()[0] and seen()[1] - {marked_port}, 20), "traffic not captured: %s" % (seen(),))
        dump.terminate()
        dump.wait(10)
        marked, plain, text = seen()
        check(marked == {marked_port}, "tos 0xb8 went to %s, want only %s:\n%s" % (marked, marked_port, text[:2000]))
        check(plain - {marked_port}, "no unmarked traffic to the other connection")
        # The marked connection's entry is gone: a second call finds none.
        call = tpg.gRPCConfigOperStub(chan_a).CreateSubs(
            tp.CreateSubsArgs(ReqId=2, encode=3, subidstr="sys", qos=tp.QOSMarking(marking=10)), metadata=md(),
            timeout=60)
        next(call)
        call.cancel()
        check(wait_for(lambda: "Not found dialin conn for dscp setting 10 of %s:%s" % (marked_addr, marked_port)
                       in d.log(), 10), "second marking")
        chan_a.close()
        chan_b.close()
    finally:
        if dump and dump.poll() is None:
            dump.kill()
            dump.wait()
        d.stop()


def scenario_dialout():
    """A collector in a VRF's namespace receives the library's data over TLS
    trusted through dialout.pem; closing the VRF ends its dialer only."""
    import random
    import shutil
    import subprocess
    import tempfile
    if os.geteuid() != 0 or shutil.which("ip") is None or shutil.which("openssl") is None:
        print("skipped: needs root, ip and openssl")
        return 77
    ns = "tessa-mdt-%d-%d" % (os.getpid(), random.randint(0, 1 << 30))
    if subprocess.run(["ip", "netns", "add", ns]).returncode != 0:
        print("skipped: cannot create a network namespace")
        return 77
    d = col = None
    tmp = tempfile.mkdtemp(prefix="mdt-collector-")
    try:
        subprocess.run(["ip", "-n", ns, "link", "set", "lo", "up"], check=True)
        cert, key, got = tmp + "/c.pem", tmp + "/c.key", tmp + "/got.txt"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=collector.test",
                        "-addext", "subjectAltName=DNS:collector.test"], check=True, capture_output=True)
        port = random.randint(20000, 60000)
        col = subprocess.Popen(["ip", "netns", "exec", ns, sys.executable, os.path.join(os.path.dirname(
            os.path.abspath(__file__)), "mdt_collector.py"), "127.0.0.1:%d" % port, cert, key, got],
            stdout=subprocess.PIPE, env=os.environ)
        check(col.stdout.readline().startswith(b"collector listening"), "collector did not start")
        d = GnmiDaemon(local=True)
        os.symlink("/run/netns/" + ns, d.path("/var/run/netns/vrf1"))
        os.makedirs(d.path("/misc/config/grpc/dialout"), exist_ok=True)
        shutil.copy(cert, d.path("/misc/config/grpc/dialout/dialout.pem"))
        d.gnmi.Set(g.SetRequest(update=[g.Update(path=path("tessa-sys:system"), val=jval({"hostname": "r7"}))]),
                   metadata=md(), timeout=30)
        conf = ("dialout.c=vrf1#127.0.0.1:%d$46\ndialout.c.tls=1\ndialout.c.host=collector.test\n"
                "dialout.c.type=1\ndialout.c.path=tessa-sys:system\ndialout.c.interval_ms=200\n" % port)
        with open(d.path("/etc/mdt.conf"), "w") as f:
            f.write(conf)

        def lines():
            try:
                with open(got) as f:
                    return [ln.split() for ln in f]
            except OSError:
                return []
        check(wait_for(lambda: len(lines()) >= 2, 60), "collector received nothing:\n" + d.log()[-3000:])
        first = lines()[0]
        chan = int(first[0])
        check(chan > 0 and all(int(x[0]) == chan for x in lines()), "ReqId is not the channel id: %s" % lines())
        one = g.SubscribeResponse.FromString(bytes.fromhex(first[1]))
        check(json.loads(one.update.update[0].val.json_ietf_val) == {"hostname": "r7"}, "data %s" % one)
        d.wait_log("1: Create dialerChan")
        d.wait_log("TLS is 1, cert /misc/config/grpc/dialout/dialout.pem")

        with open(d.path("/etc/mdt.conf"), "w") as f:
            f.write(conf + "close_vrf=vrf1\n")
        d.wait_log("1: Close dialer for namespace 'vrf1'")
        d.wait_log("0: Failed to find namespace vrf1")
        # The connection that is up keeps running.
        n = len(lines())
        check(wait_for(lambda: len(lines()) > n + 2, 30), "the open connection stopped")
    finally:
        if d:
            d.stop()
        if col:
            col.kill()
            col.wait()
        subprocess.run(["ip", "netns", "del", ns])
        shutil.rmtree(tmp, ignore_errors=True)


def tunnel_records(text):
    """The data store tool's datalist output: item name -> field texts."""
    recs, cur = {}, None
    for ln in text.splitlines():
        if ln.startswith("  ["):
            cur.append(ln.split("] ", 1)[1])
        elif not ln.startswith("grpc_tunnel_sessions "):
            cur = recs.setdefault(ln, [])
    return recs


def scenario_tunnel():
    """The daemon registers with a tunnel server in a VRF's namespace; a gNMI
    Capabilities and Get made through the tunnel reach it, and the tunnel
    record read back through the data store shows it connected. A second
    destination without its certificate file shows why it is not."""
    import random
    import shutil
    import subprocess
    import tempfile
    if os.geteuid() != 0 or shutil.which("ip") is None or shutil.which("openssl") is None:
        print("skipped: needs root, ip and openssl")
        return 77
    ns = "tessa-tun-%d-%d" % (os.getpid(), random.randint(0, 1 << 30))
    if subprocess.run(["ip", "netns", "add", ns]).returncode != 0:
        print("skipped: cannot create a network namespace")
        return 77
    d = srv = None
    tmp = tempfile.mkdtemp(prefix="tunnel-server-")
    try:
        subprocess.run(["ip", "-n", ns, "link", "set", "lo", "up"], check=True)
        cert, key, got = tmp + "/s.pem", tmp + "/s.key", tmp + "/got.txt"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=tunnel.test",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
        port = random.randint(20000, 60000)
        d = GnmiDaemon(local=True)
        os.symlink("/run/netns/" + ns, d.path("/var/run/netns/vrf1"))
        shutil.copy(cert, d.path("/misc/config/grpc/127.0.0.1:%d.pem" % port))
        srv = subprocess.Popen(["ip", "netns", "exec", ns, sys.executable, os.path.join(os.path.dirname(
            os.path.abspath(__file__)), "tunnel_server.py"), "127.0.0.1:%d" % port, cert, key, got, "r7-tunnel",
            d.path("/misc/config/grpc/tessal.pem"), "tessa-router", "alice", USERS["alice"]],
            stdout=subprocess.PIPE, env=os.environ)
        check(srv.stdout.readline().startswith(b"tunnel server listening"), "tunnel server did not start")
        d.gnmi.Set(g.SetRequest(update=[g.Update(path=path("tessa-sys:system"), val=jval({"hostname": "r7"}))]),
                   metadata=md(), timeout=30)
        dest = "grpc_tunnel/dest/127.0.0.1/port/%d/" % port
        for args in (["-t", "flag", dest + "enter"], ["-t", "string", dest + "vrf", "vrf1"],
                     ["-t", "string", dest + "target", "r7-tunnel"],
                     ["-t", "flag", "grpc_tunnel/dest/127.0.0.1/port/1/enter"]):
            rc, out = d.dravo("set", *args[:2], "/cfg/gl/tessal/ord_A/grpc/" + args[2], *args[3:])
            check(rc == 0, "tunnel configuration refused: %s" % out)

        def lines():
            try:
                with open(got) as f:
                    return f.read().splitlines()
            except OSError:
                return []
        check(wait_for(lambda: any(x.startswith("get ") or x.startswith("error ") for x in lines()), 90),
              "nothing came through the tunnel: %s\n%s" % (lines(), d.log()[-3000:]))
        check("registered r7-tunnel GNMI_GNOI" in lines(), "registration %s" % lines())
        check("capabilities 0.8.0" in lines(), "capabilities through the tunnel %s" % lines())
        check(any(x.startswith("get ") and '"r7"' in x for x in lines()), "get through the tunnel %s" % lines())
        d.wait_log("Tunnel dial: addr=127.0.0.1:%d, vrf=vrf1" % port)

        root = "/oper/tessal/gl/tunnel-sessions/dest/"

        def sessions():
            rc, out = d.dravo("datalist", root)
            return out if rc == 0 else ""
        check(wait_for(lambda: "127.0.0.1,%d\n" % port in sessions() and "not-found: certificate" in sessions(), 60),
              "tunnel records %r" % sessions())
        recs = tunnel_records(sessions())
        up, down = recs["127.0.0.1,%d" % port], recs["127.0.0.1,1"]
        check(up[0] == '"127.0.0.1:%d"' % port and up[1] == "1" and up[2] == "(none)" and up[6] == '"vrf1"' and
              up[7] == '"r7-tunnel"' and int(up[8]) > 0 and up[13] == '"127.0.0.1:%d"' % port,
              "connected record %r" % up)
        check(down[1] == "0" and down[2] == '"not-found: certificate=/misc/config/grpc/127.0.0.1:1.pem"' and
              int(down[8]) == 0 and int(down[9]) > 0 and down[7] not in ("(none)", '""') and down[13] == "(none)",
              "record without a certificate %r" % down)

        d.wait_log("Client connected [tunnel]")

        # The tunnel server going away ends the serving; the record says why.
        srv.kill()
        srv.wait()
        srv = None

        def lost():
            r = tunnel_records(sessions()).get("127.0.0.1,%d" % port, [])
            return len(r) > 2 and r[1] == "0" and r[2].startswith('"listen: tunnel registration ended')
        check(wait_for(lost, 60), "record after the server left %r" % sessions())

        # Removing the destination stops its tunnel and drops its entry.
        rc, out = d.dravo("delete", "/cfg/gl/tessal/ord_A/grpc/" + dest + "enter")
        check(rc == 0, "delete refused: %s" % out)
        d.wait_log("Tunnel stop: destination=127.0.0.1:%d" % port)
        check(wait_for(lambda: "127.0.0.1,%d\n" % port not in sessions(), 30), "entry stayed %r" % sessions())
    finally:
        if d:
            d.stop()
        if srv:
            srv.kill()
            srv.wait()
        subprocess.run(["ip", "netns", "del", ns])
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else ""))
