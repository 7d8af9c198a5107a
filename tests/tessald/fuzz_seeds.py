#!/usr/bin/python3
"""Writes the seed corpora of the gNMI request fuzzer and the configuration
JSON fuzzer from the requests the scenarios send (gnmi_scenarios.py,
cfg_scenarios.py). Run from the build's test environment:
  PYTHONPATH=<build>/tests/tessald/py:tests/tessald python3 fuzz_seeds.py <source root>
Each file is the selector byte of the fuzzer followed by the request."""

import hashlib
import json
import os
import sys

import gnmi_ext_pb2 as ext
import gnmi_pb2 as g
from gnmi_scenarios import (arb, commit_ext, depth_ext, jval, nested_leaflist, path, sub_list, with_unknown)

SET, GET, SUBSCRIBE = 0, 1, 2
MERGE, REPLACE, DELETE, REMOVE, READ, COMMIT_REPLACE, CLI, CHECK = range(8)


def gnmi_seeds():
    cfg = {"config": {"hostname": "r1", "motd": "hi"}, "ntp": {"server": [{"address": "10.0.0.1", "prefer": True}]}}
    change = g.Update(path=path("tessa-sys:system/config/hostname"), val=jval("changed"))
    sysp = g.Subscription(path=path("tessa-sys:system"))
    yield SET, g.SetRequest(update=[g.Update(path=path("tessa-sys:system"), val=jval(cfg))])
    yield SET, g.SetRequest(
        delete=[path("tessa-sys:system/config/motd")],
        replace=[g.Update(path=path("tessa-sys:system/ntp/server[address=10.0.0.2]"), val=jval({"prefer": False}))],
        update=[g.Update(path=path("tessa-sys:system/config"), val=jval({"domain": "lab"}))])
    yield SET, g.SetRequest(delete=[path("tessa-sys:system/ntp")])
    yield SET, g.SetRequest(update=[g.Update(path=g.Path(), val=g.TypedValue(json_ietf_val=b'"x"'))])
    yield SET, g.SetRequest(update=[g.Update(path=g.Path(element=["tessa-sys:system", "config"]), val=jval({}))])
    yield SET, g.SetRequest(update=[change, g.Update(path=path("tessa-sys:system/config/motd"),
                                                     val=g.TypedValue(json_ietf_val=b"[" * 100 + b"]" * 100))])
    yield SET, g.SetRequest(update=[g.Update(path=path("tessa-sys:system/config/motd"), val=nested_leaflist(3))])
    yield SET, g.SetRequest(update=[change], extension=[commit_ext()])
    yield SET, g.SetRequest(update=[change], extension=[arb(low=1), depth_ext()])
    yield SET, g.SetRequest(extension=[arb(low=7)])
    yield SET, g.SetRequest(extension=[arb(high=1, role="ops")])
    yield SET, g.SetRequest(extension=[ext.Extension(registered_ext=ext.RegisteredExtension(id=999, msg=b"x"))])
    yield SET, with_unknown(g.SetRequest(update=[change]), 6, b"")
    yield SET, g.SetRequest(update=[g.Update(path=g.Path(), val=jval({"tessa-sys:system": {"config": {
        "hostname": "r2"}}}))])
    yield GET, g.GetRequest(path=[path("tessa-sys:system")], encoding=g.JSON_IETF, type=g.GetRequest.CONFIG)
    yield GET, g.GetRequest(prefix=path("tessa-sys:system"), path=[path("ntp/server[address=10.0.0.1]/prefer")],
                            encoding=g.JSON_IETF)
    yield GET, g.GetRequest(path=[path("a/b"), path("c")], encoding=g.JSON_IETF)
    yield GET, g.GetRequest(path=[path("a")], encoding=g.PROTO)
    yield GET, g.GetRequest(path=[path("tessa-sys:system")], encoding=g.JSON_IETF, extension=[depth_ext()])
    yield SUBSCRIBE, sub_list(g.SubscriptionList.ONCE, [sysp])
    yield SUBSCRIBE, sub_list(g.SubscriptionList.POLL, [sysp])
    yield SUBSCRIBE, g.SubscribeRequest(poll=g.Poll())
    yield SUBSCRIBE, sub_list(g.SubscriptionList.STREAM, [g.Subscription(
        path=path("ntp/server[address=10.0.0.1]"), mode=g.SAMPLE, sample_interval=200 * 10**6)],
        prefix=path("tessa-sys:system"))
    yield SUBSCRIBE, g.SubscribeRequest(subscribe=g.SubscriptionList(
        mode=g.SubscriptionList.STREAM, encoding=g.JSON_IETF, updates_only=True, subscription=[
            g.Subscription(path=path("tessa-sys:system/config"), mode=g.ON_CHANGE, heartbeat_interval=10**8),
            g.Subscription(path=path("tessa-sys:system/ntp"), mode=g.ON_CHANGE, suppress_redundant=True)]))
    yield SUBSCRIBE, sub_list(g.SubscriptionList.STREAM, [g.Subscription(path=path("a"), mode=g.SAMPLE,
                                                                         sample_interval=500000)])
    yield SUBSCRIBE, sub_list(g.SubscriptionList.ONCE, [sysp], prefix=g.Path(target="t" * 129))
    yield SUBSCRIBE, with_unknown(sub_list(g.SubscriptionList.ONCE, [sysp]), 6, b"")


def cfg_seeds():
    for text in ['{"tessa-sys:system": {"config": {"hostname": "r1", "motd": "mmm"}}}',
                 '{"tessa-sys:ntp": {"server": "10.0.0.1"}}', '{"tessa-sys:only": {"a": "1"}}',
                 '{"tessa-sys:system": {"config": {"hostname": null}}}', "  ", "{}", "true", "null", "{nope",
                 '{"a":{"b":1}}', '{"tessa-yfe:echo": {"x": 1}}', '{"a": {"password": "p", "list": [1, "x"]}}',
                 "[" * 70 + "]" * 70,
                 # A configuration of some size, so inputs may grow past the short texts above.
                 json.dumps({"tessa-sys:system": {"config": {"hostname": "r1", "motd": "m" * 300},
                                                  "ntp": {"server": [{"address": "10.0.%d.1" % i, "prefer": i == 0}
                                                                     for i in range(24)]}}})]:
        for op in (MERGE, REPLACE, DELETE, REMOVE, READ, COMMIT_REPLACE, CHECK):
            yield op, text.encode()
    for cli in ["do show run\nhostname x\n", "hostname x\n", "ntp server 10.0.0.1\n!\nhostname y\n"]:
        yield CLI, cli.encode()


def write(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for sel, body in seeds:
        data = bytes([sel]) + (body if isinstance(body, bytes) else body.SerializeToString())
        with open(os.path.join(folder, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    src = sys.argv[1]
    write(os.path.join(src, "manageability/tessal/gnmi/test/corpus/request"), gnmi_seeds())
    write(os.path.join(src, "manageability/tessal/test/corpus/cfg_json"), cfg_seeds())
