#!/usr/bin/python3
"""Scenarios of the SR-TE policy service: the real daemon with the SR-TE
library stand-in, clients generated from the SR-TE schema, configuration
through the data store's tool, and the library's state (flags, counters,
policies) read by srte_show in another process. Usage: scenario name."""

import os
import re
import subprocess
import sys

import grpc

import srte_pcalc_pb2 as pb
import srte_pcalc_pb2_grpc as pbg
from cfg_scenarios import crypt_hash
import reflection_pb2
from tessald_scenarios import (GRPC_CFG, HOST, LOCAL_CONN_SET, Daemon, check, file_desc, reflect, run_scenario,
                               tls_channel, wait_for, write_mode)

ENABLE_LEAF = GRPC_CFG + "sr/te/policy-service/enable"
# alice holds the task the service asks for, bob only another one.
USERS = {"alice": ("alice-pw", "root-lr:4"), "bob": ("bob-pw", "filesystem:4")}
KINDS = ("encode", "authentication", "authorization", "not-ready", "other")


class SrteDaemon(Daemon):
    inject = ""

    def register_default_vrf(self):
        super().register_default_vrf()
        path = self.path("/etc/aaa/aaa.conf")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        lines = ["methodlist default local"] + ["user %s %s %s" % (u, crypt_hash(pw), tasks)
                                                for u, (pw, tasks) in USERS.items()]
        write_mode(path, ("\n".join(lines) + "\n").encode(), 0o600)
        self.set_inject(self.inject)

    def set_inject(self, text):
        with open(self.path("/etc/srte.conf"), "w") as f:
            f.write(text)

    def set_role(self, role):
        with open(self.path("/etc/platform.conf")) as f:
            keep = [l for l in f.read().splitlines() if not l.startswith("node_role=")]
        tmp = self.path("/etc/platform.conf.tmp")
        with open(tmp, "w") as f:
            f.write("\n".join(keep + ["node_role=" + role]) + "\n")
        os.rename(tmp, self.path("/etc/platform.conf"))

    def show(self):
        r = subprocess.run([os.path.join(os.environ["TESSA_BIN"], "srte_show")], env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        return r.stdout.decode()

    def counters(self, op):
        m = re.search(r"^%s: requests (\d+) responses (\d+) errors: encode (\d+) authentication (\d+) "
                      r"authorization (\d+) not-ready (\d+) other (\d+)$" % op, self.show(), re.M)
        check(m, "no %s counters in %r" % (op, self.show()))
        v = [int(x) for x in m.groups()]
        return {"requests": v[0], "responses": v[1], **dict(zip(KINDS, v[2:]))}

    def expect_counters(self, op, requests, **errors):
        want = {"requests": requests, "responses": requests, **{k: errors.get(k.replace("-", "_"), 0)
                                                                   for k in KINDS}}
        got = self.counters(op)
        check(got == want, "%s counters %s, want %s" % (op, got, want))

    def enable(self, on=True):
        rc, out = self.dravo(*(["set", "-t", "flag", ENABLE_LEAF] if on else ["delete", ENABLE_LEAF]))
        check(rc == 0, "policy-service change refused: %s" % out)


def md(user):
    return [("username", user), ("password", USERS[user][0])] if user else []


def key(color, head="10.0.0.1", end="10.0.0.2"):
    def v4(a):
        return int.from_bytes(bytes(int(x) for x in a.split(".")), "big")
    return pb.PolicyKey(headend=pb.IpAddress(v4=v4(head)), color=color, endpoint=pb.IpAddress(v4=v4(end)))


def policy(color, cps=1):
    seg = pb.Segment(typeA=pb.Segment.TypeA(label=16000 + color))
    cp = pb.CandidatePath(name="cp", preference=100,
                          explicit=pb.ExplicitCP(segmentList=[pb.SegmentList(name="sl", weight=1, segments=[seg])]))
    return pb.Policy(key=key(color), CPs=[cp] * cps)


def call_error(fn, req, user="alice", timeout=30):
    try:
        fn(req, metadata=md(user), timeout=timeout)
    except grpc.RpcError as e:
        return e.code(), e.details()
    return None


def expect_refused(fn, req, text, user="alice", code=grpc.StatusCode.UNKNOWN):
    got = call_error(fn, req, user)
    check(got == (code, text), "want %s %r, got %s" % (code, text, got))


def scenario_noinit():
    class D(SrteDaemon):
        inject = "init_rc=5\n"
    d = D()
    try:
        d.wait_log("info: SRTE services initialization failed. rc: 5")
        d.start_server()
        d.wait_listening()
        s = pbg.SRTEPolicyStub(tls_channel(d))
        req = pb.PolicyMsg(policies=[policy(1)])
        # Neither initialised nor enabled: the initialised test comes first.
        expect_refused(s.SRTEPolicyAdd, req, "SRTE initialization not done")
        d.enable()
        d.wait_log("info: SRTE services enabled")
        check("service enabled yes" in d.show(), "enable did not reach the library: %s" % d.show())
        # The library would initialise now, but nothing retries.
        d.set_inject("")
        expect_refused(s.SRTEPolicyDelete, req, "SRTE initialization not done")
        expect_refused(s.SRTEPolicyAdd, req, "SRTE initialization not done", user=None)
        check("initialized no" in d.show(), "library initialised: %s" % d.show())
        d.expect_counters("add", 2, not_ready=2)
        d.expect_counters("delete", 1, not_ready=1)
    finally:
        d.stop()


def scenario_policies():
    d = SrteDaemon()
    try:
        d.wait_log("info: SRTE services initialized")
        d.item(LOCAL_CONN_SET)
        d.start_server()
        d.wait_listening()
        ch = tls_channel(d)
        s = pbg.SRTEPolicyStub(ch)
        one = pb.PolicyMsg(policies=[policy(1)])
        # Not enabled: refused before any credential is looked at.
        expect_refused(s.SRTEPolicyAdd, one, "SRTE policy service not enabled", user=None)
        d.enable()
        d.wait_log("info: SRTE services enabled")

        # The schema is served by reflection under its own file name.
        r = reflect(ch, reflection_pb2.ServerReflectionRequest(list_services=""))
        check("SRTE.SRTEPolicy" in [x.name for x in r.list_services_response.service], "services %s" % r)
        fd = file_desc(reflect(ch, reflection_pb2.ServerReflectionRequest(file_containing_symbol="SRTE.PolicyMsg")))
        check(fd.name == "srte-pcalc.proto" and fd.package == "SRTE" and len(fd.message_type) == 17,
              "descriptor %s %s" % (fd.name, fd.package))

        refusals = [
            (None, "Authentication failed: invalid credentials", "authentication"),
            ("bob", "Authorization failed: permission denied", "authorization"),
        ]
        for user, text, kind in refusals:
            expect_refused(s.SRTEPolicyAdd, one, text, user=user)
        try:
            s.SRTEPolicyAdd(one, metadata=[("username", "alice"), ("password", "wrong")], timeout=30)
            check(False, "wrong password accepted")
        except grpc.RpcError as e:
            check(e.details().startswith("Authentication failed: "), "wrong password: %s" % e.details())

        # A local caller without a user name and password is refused too.
        sock = d.path("/misc/app_host/tessal/grpc.sock")
        check(wait_for(lambda: os.path.exists(sock)), "no Unix socket")
        with open(d.path("/misc/config/grpc/tessal.pem"), "rb") as f:
            uch = grpc.secure_channel("unix:" + sock, grpc.ssl_channel_credentials(root_certificates=f.read()),
                                      options=[("grpc.ssl_target_name_override", HOST)])
        got = call_error(pbg.SRTEPolicyStub(uch).SRTEPolicyAdd, one, user=None)
        check(got and got[1].startswith("Authentication failed: "), "local caller without credentials: %s" % (got,))
        uch.close()

        # Accepted: one entry per policy in the request's order, same key
        # twice gives two entries, a policy without key an entry without.
        req = pb.PolicyMsg(policies=[policy(1, cps=2), policy(2), policy(1, cps=3), pb.Policy(transitEligible=True)])
        r = s.SRTEPolicyAdd(req, metadata=md("alice"), timeout=30)
        check([(x.returnCode, x.key) for x in r.responses[:3]] == [(pb.SUCCESS, key(1)), (pb.SUCCESS, key(2)),
                                                                   (pb.SUCCESS, key(1))], "reply %s" % r)
        check(len(r.responses) == 4 and not r.responses[3].HasField("key"), "keyless entry %s" % r)
        out = d.show()
        check("policies: 3\n" in out, "listed %s" % out)
        check("policy headend 10.0.0.1 color 1 endpoint 10.0.0.2 candidate-paths 3\n" in out, "replaced %s" % out)
        check("policy headend 10.0.0.1 color 2 endpoint 10.0.0.2 candidate-paths 1\n" in out, "second %s" % out)

        r = s.SRTEPolicyAdd(pb.PolicyMsg(), metadata=md("alice"), timeout=30)
        check(len(r.responses) == 0, "empty request gave %s" % r)

        r = s.SRTEPolicyDelete(pb.PolicyMsg(policies=[policy(2), pb.Policy()]), metadata=md("alice"), timeout=30)
        check(len(r.responses) == 2 and r.responses[0].key == key(2), "delete reply %s" % r)
        out = d.show()
        check("policies: 1\n" in out and "color 2 " not in out, "after delete %s" % out)
        expect_refused(s.SRTEPolicyDelete, pb.PolicyMsg(policies=[policy(2)]),
                       "Failed to delete SRTE policies with rc: 2")

        # The library's result, printed unsigned.
        for rc in ("9", "4294967295"):
            d.set_inject("add_rc=%s\n" % rc)
            expect_refused(s.SRTEPolicyAdd, one, "Failed to add SRTE policies with rc: %s" % rc)
        d.set_inject("")
        check("policies: 1\n" in d.show(), "refused add changed the library: %s" % d.show())

        # A request that does not decode never reaches the service.
        raw = ch.unary_unary("/SRTE.SRTEPolicy/SRTEPolicyAdd", request_serializer=None,
                             response_deserializer=None)
        try:
            raw(b"\x0a\x05\x0a", metadata=md("alice"), timeout=30)
            check(False, "truncated request accepted")
        except grpc.RpcError as e:
            check(e.code() == grpc.StatusCode.INTERNAL, "truncated request: %s" % e.code())

        d.enable(False)
        d.wait_log("info: SRTE services disabled")
        expect_refused(s.SRTEPolicyAdd, one, "SRTE policy service not enabled")

        d.expect_counters("add", 10, authentication=3, authorization=1, not_ready=2)
        d.expect_counters("delete", 2)
    finally:
        d.stop()


def scenario_role():
    d = SrteDaemon()
    try:
        d.wait_log("info: SRTE services initialized")
        d.start_server()
        d.wait_listening()
        d.wait_log("Receive role signal set active")
        # The first role does not reach the library; the changes do.
        check("role none" in d.show(), "first role reached the library: %s" % d.show())
        for role, line in (("standby", "Receive role signal active to standby"),
                           ("active", "Receive role signal standby to active")):
            d.set_role(role)
            d.wait_log(line)
            check(wait_for(lambda: "role %s\n" % role in d.show()), "library role %s" % d.show())
        d.set_inject("standby_rc=3\n")
        d.set_role("standby")
        d.wait_log("info: Failed to update SRTE process role to standby")
        check("role active\n" in d.show(), "refused role change applied: %s" % d.show())
        d.set_inject("active_rc=4\n")
        d.set_role("active")
        d.wait_log("info: Failed to update SRTE process role to active")
    finally:
        d.stop()


def main():
    return run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else "")


if __name__ == "__main__":
    sys.exit(main())
