#!/usr/bin/python3
"""Runtime-control scenarios: the real tessald under a private runtime root,
with the P4 device library stand-in reporting devices 1 (node 0 NPU 0) and 2
(node 0 NPU 1); controllers are Python clients generated from the project's
p4runtime schema, the hardware side is driven through p4rt_ctl. Usage:
scenario name."""

import os
import queue
import re
import socket
import struct
import subprocess
import sys
import threading
import time

import grpc

import cfg_scenarios
import tessald_scenarios as ts
from tessald_scenarios import check, wait_for, Failure
from p4runtime import p4info_pb2, p4runtime_pb2, p4runtime_pb2_grpc, status_pb2

C = grpc.StatusCode
ACL_TABLE, COPY, TRAP = 33554691, 16777479, 16777480
PKT_IN_ID, PKT_OUT_ID = 81826293, 76689799
RC_Q_FULL = "0xcfda2200"


USER, PASSWORD = "p4ctl", "p4ctl-pw"


def authed(channel):
    return ts.with_creds(channel, USER, PASSWORD)


class P4Daemon(ts.Daemon):
    """tessald with runtime control on and the stand-in's devices."""

    def __init__(self, supported=True):
        self.supported = supported
        super().__init__(extra_flags=("-p4rt=true",))
        cfg_scenarios.write_aaa(self, {USER: PASSWORD})
        self.start_server()
        self.wait_listening()
        if supported:
            check(wait_for(lambda: "rc 0x" in self.ctl("info", 0, 0, 0, 8, 0)), "stand-in not serving")
        self.stub = p4runtime_pb2_grpc.P4RuntimeStub(authed(ts.tls_channel(self)))

    def register_default_vrf(self):
        super().register_default_vrf()
        with open(self.path("/etc/platform.conf"), "a") as f:
            f.write("p4rt_supported=%d\np4rt_devices=1:0:0,2:0:1\n" % (1 if self.supported else 0))

    def ctl(self, *args):
        r = subprocess.run([os.path.join(os.environ["TESSA_BIN"], "p4rt_ctl")] + [str(a) for a in args],
                           env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        return r.stdout.decode()


class Controller:
    """One StreamChannel: requests are queued, answers collected by a thread."""

    def __init__(self, stub, read=True):
        self.reqs = queue.Queue()
        self.resps = queue.Queue()
        self.error = None
        self.done = threading.Event()
        self.call = stub.StreamChannel(iter(self.reqs.get, None))
        self.reader = threading.Thread(target=self._read, daemon=True)
        if read:
            self.reader.start()

    def _read(self):
        try:
            for r in self.call:
                self.resps.put(r)
        except grpc.RpcError as e:
            self.error = e
        self.done.set()

    def start_reading(self):
        self.reader.start()

    def arbitrate(self, device, eid=None):
        u = p4runtime_pb2.MasterArbitrationUpdate(device_id=device)
        if eid is not None:
            u.election_id.high, u.election_id.low = eid
        self.reqs.put(p4runtime_pb2.StreamMessageRequest(arbitration=u))

    def packet(self, payload, md):
        p = p4runtime_pb2.PacketOut(payload=payload)
        for k, v in md:
            p.metadata.add(metadata_id=k, value=v)
        self.reqs.put(p4runtime_pb2.StreamMessageRequest(packet=p))

    def next(self, limit=20):
        try:
            return self.resps.get(timeout=limit)
        except queue.Empty:
            raise Failure("no stream message within %ss" % limit)

    def arb_status(self, limit=20):
        r = self.next(limit)
        check(r.HasField("arbitration"), "expected an arbitration reply, got %s" % r)
        return r.arbitration.status.code, r.arbitration.status.message

    def quiet(self, limit=1.0):
        try:
            r = self.resps.get(timeout=limit)
            raise Failure("unexpected message %s" % r)
        except queue.Empty:
            pass

    def ended(self, limit=20):
        check(self.done.wait(limit), "stream did not end")
        return self.error

    def close(self):
        self.reqs.put(None)
        self.call.cancel()


def eid(low, high=0):
    return p4runtime_pb2.Uint128(high=high, low=low)


def expect_error(fn, code, text=None):
    try:
        fn()
    except grpc.RpcError as e:
        check(e.code() == code, "want %s, got %s %s" % (code, e.code(), e.details()))
        if text is not None:
            check(e.details() == text, "want %r, got %r" % (text, e.details()))
        return e
    raise Failure("call passed, want %s" % code)


def acl_p4info():
    p = p4info_pb2.P4Info()
    t = p.tables.add()
    t.preamble.id, t.preamble.name = ACL_TABLE, "ingress.acl_wbb_ingress.acl_wbb_ingress_table"
    for fid, name, width, mt in ((1, "is_ipv4", 1, 6), (2, "is_ipv6", 1, 6), (3, "ether_type", 16, 4),
                                 (4, "ttl", 8, 4), (5, "outer_vlan_id", 12, 4)):
        t.match_fields.add(id=fid, name=name, bitwidth=width, match_type=mt)
    t.action_refs.add(id=COPY)
    t.action_refs.add(id=TRAP)
    for aid, name in ((COPY, "copy"), (TRAP, "trap")):
        a = p.actions.add()
        a.preamble.id, a.preamble.name = aid, "ingress.acl_wbb_ingress.acl_wbb_ingress_" + name
    for cid, name, m1, m2 in ((PKT_IN_ID, "packet_in", "ingress_port", "target_egress_port"),
                              (PKT_OUT_ID, "packet_out", "egress_port", "submit_to_ingress")):
        c = p.controller_packet_metadata.add()
        c.preamble.id, c.preamble.name = cid, name
        c.metadata.add(id=1, name=m1)
        c.metadata.add(id=2, name=m2)
    return p


def set_pipeline(d, device, e, p4info=None, action=3, cookie=7, dev_cfg=b"cfg"):
    cfg = p4runtime_pb2.ForwardingPipelineConfig(p4info=p4info or acl_p4info(), p4_device_config=dev_cfg)
    cfg.cookie.cookie = cookie
    req = p4runtime_pb2.SetForwardingPipelineConfigRequest(device_id=device, election_id=e, action=action,
                                                           config=cfg)
    return d.stub.SetForwardingPipelineConfig(req, timeout=20)


def entry(matches, action=COPY, prio=10):
    te = p4runtime_pb2.TableEntry(table_id=ACL_TABLE, priority=prio)
    for fid, kind, val, mask in matches:
        fm = te.match.add(field_id=fid)
        if kind == "opt":
            fm.optional.value = val
        else:
            fm.ternary.value, fm.ternary.mask = val, mask
    te.action.action.action_id = action
    return te


def update(kind, te):
    return p4runtime_pb2.Update(type=kind, entity=p4runtime_pb2.Entity(table_entry=te))


def write(d, device, e, updates):
    return d.stub.Write(p4runtime_pb2.WriteRequest(device_id=device, election_id=e, updates=updates), timeout=20)


def details(err):
    """The per-update errors of a failed Write, decoded from the status."""
    for k, v in err.trailing_metadata() or ():
        if k == "grpc-status-details-bin":
            st = status_pb2.Status()
            st.ParseFromString(v)
            out = []
            for a in st.details:
                pe = p4runtime_pb2.Error()
                check(a.Unpack(pe), "detail is not a p4.v1.Error: %s" % a.type_url)
                out.append((pe.canonical_code, pe.message))
            return out
    raise Failure("no status details")


def acl_records(d):
    return sorted(l.split()[1:] for l in d.ctl("acl").splitlines() if l.startswith("acl "))


def codes(out):
    """The result codes of p4rt_ctl's rc lines, without their texts."""
    return [t for line in out.splitlines() if line.startswith("rc ") for t in line.split()[1:]
            if re.fullmatch(r"0x[0-9a-f]{8}", t)]


DEV_FMT = "<I4xQIII4xQQiIQI4x" + "Q" * 21 + "i4x" + "Q" * 6 + "Q" + "IIIIQ"
SESS_FMT = "<I4xQQQIi" + "Q" * 11


def device_info(d, device=0, count=8, counters=1):
    out = d.ctl("info", device, 0, 0, count, counters).splitlines()
    head = out[0].split()
    devs = []
    for line in out[1:]:
        kind, hx = line.split()
        raw = bytes.fromhex(hx)
        if kind == "dev":
            check(len(raw) == 328 and struct.calcsize(DEV_FMT) == 328, "device record of %d bytes" % len(raw))
            v = struct.unpack(DEV_FMT, raw)
            devs.append({"id": v[1], "node": v[2], "npu": v[3], "tx_state": v[4], "max_hi": v[5], "max_lo": v[6],
                         "shutdown": v[7], "num_sessions": v[8], "ref_cnt": v[10], "new_primary": v[11],
                         "session_id": v[12], "config_cnt": v[13], "write_cnt": v[16], "write_not_prim": v[18],
                         "write_entries": v[20], "rx_primary_pkts": v[22], "rx_bad_len": v[26],
                         "read_cnt": v[28], "q_size": v[32], "q_full": v[35], "q_drained": v[36], "tx_primary_pkts": v[37],
                         "tbl_entries": v[43], "sessions": [], "tbl": []})
        elif kind == "sess":
            check(len(raw) == 128 and struct.calcsize(SESS_FMT) == 128, "session record of %d bytes" % len(raw))
            v = struct.unpack(SESS_FMT, raw)
            devs[-1]["sessions"].append({"id": v[1], "hi": v[2], "lo": v[3], "flags": v[4], "primary": v[5],
                                         "tx_msg_resp": v[13]})
        elif kind == "tbl":
            check(len(raw) == 36, "table record of %d bytes" % len(raw))
            devs[-1]["tbl"].append(raw)
    return head[1], devs


# ---------------------------------------------------------------- scenarios

def scenario_election():
    d = P4Daemon()
    try:
        a, b, c = Controller(d.stub), Controller(d.stub), Controller(d.stub)
        a.arbitrate(1, (0, 5))
        check(a.arb_status() == (0, "Is primary"), "5 primary")
        b.arbitrate(1, (0, 9))
        check(b.arb_status() == (0, "Is primary"), "9 primary")
        check(a.arb_status() == (C.ALREADY_EXISTS.value[0], "Is not primary"), "5 told")
        c.arbitrate(1, (0, 7))
        check(c.arb_status() == (C.ALREADY_EXISTS.value[0], "Is not primary"), "7 not primary")
        a.quiet(0.5)
        b.quiet(0.5)
        # The same id again on one stream changes nothing.
        c.arbitrate(1, (0, 7))
        c.quiet(1.0)

        rc, devs = device_info(d, 0, 8)
        check(rc == "0x00000000" and [x["id"] for x in devs] == [1, 2], "devices %s" % devs)
        d1 = devs[0]
        check(d1["new_primary"] == 2 and d1["max_lo"] == 9 and d1["num_sessions"] == 3, "device 1 %s" % d1)
        check([s["lo"] for s in d1["sessions"]] == [9, 7, 5], "session order %s" % d1["sessions"])
        check(d1["sessions"][0]["primary"] == 1 and d1["sessions"][1]["primary"] == 0, "primary flag")
        check(d1["sessions"][0]["tx_msg_resp"] == 1 and d1["sessions"][2]["tx_msg_resp"] == 2, "sent counts %s" % d1["sessions"])

        # A repeated live id ends that stream.
        e = Controller(d.stub)
        e.arbitrate(1, (0, 5))
        err = e.ended()
        check(err.code() == C.INVALID_ARGUMENT and err.details() == "Session Already Exists", "dup %s" % err)
        # Unknown device; another device later on the same stream.
        f = Controller(d.stub)
        f.arbitrate(77, (0, 1))
        check(f.ended().code() == C.NOT_FOUND, "unknown device")
        g = Controller(d.stub)
        g.arbitrate(2, (0, 1))
        check(g.arb_status()[0] == 0, "device 2 primary")
        g.arbitrate(1, (0, 2))
        check(g.ended().code() == C.FAILED_PRECONDITION, "other device")
        # Packet before arbitration.
        h = Controller(d.stub)
        h.packet(b"x" * 60, [(1, b"1")])
        check(h.ended().code() == C.FAILED_PRECONDITION, "packet first")

        # The primary leaves: the others learn there is none.
        b.close()
        check(a.arb_status() == (C.NOT_FOUND.value[0], "Is not primary"), "5 after leave")
        check(c.arb_status() == (C.NOT_FOUND.value[0], "Is not primary"), "7 after leave")
        ev = d.ctl("events").split()[1:]
        check(ev[:1] == ["106"] and "103" in ev and "99" in ev, "life-cycle events %s" % ev)
        check(d.ctl("role").split() == ["role", "active"], "role")
        expect_error(lambda: d.stub.Capabilities(p4runtime_pb2.CapabilitiesRequest(), timeout=10),
                     C.UNIMPLEMENTED, "method Capabilities not implemented")
        for x in (a, c):
            x.close()
    finally:
        d.stop()


def scenario_pipeline_write_read():
    d = P4Daemon()
    try:
        p, bkp = Controller(d.stub), Controller(d.stub)
        p.arbitrate(1, (0, 10))
        check(p.arb_status()[0] == 0, "primary")
        bkp.arbitrate(1, (0, 3))
        bkp.arb_status()
        E, B = eid(10), eid(3)
        get = lambda rt=0: d.stub.GetForwardingPipelineConfig(
            p4runtime_pb2.GetForwardingPipelineConfigRequest(device_id=1, response_type=rt), timeout=20)
        # Request checks.
        for kw, code, text in (({"action": 0}, C.INVALID_ARGUMENT, "Invalid Action"),
                               ({"dev_cfg": b"x" * 101}, C.INVALID_ARGUMENT, "Invalid P4DeviceConfig (too big)"),
                               ({"device": 9}, C.NOT_FOUND, "Invalid device id")):
            args = dict(device=1, e=E)
            args.update(kw)
            expect_error(lambda: set_pipeline(d, **args), code, text)
        set_pipeline(d, 1, E, dev_cfg=b"x" * 100, action=1)  # VERIFY checks only
        check(not get().HasField("config"), "VERIFY installed the configuration")
        bad = acl_p4info()
        bad.controller_packet_metadata[1].metadata[0].name = "port"
        expect_error(lambda: set_pipeline(d, 1, E, bad, action=1), C.INTERNAL, "Expecting egress_port Metadata")
        expect_error(lambda: set_pipeline(d, 1, B), C.PERMISSION_DENIED, "Not primary")
        set_pipeline(d, 1, E)
        g = get()
        check(g.config.cookie.cookie == 7 and g.config.p4_device_config == b"cfg" and
              len(g.config.p4info.tables) == 1, "ALL")
        g = get(1)
        check(not g.config.HasField("p4info") and g.config.p4_device_config == b"" and g.config.cookie.cookie == 7,
              "COOKIE_ONLY")
        check(get(2).config.HasField("p4info") and get(2).config.p4_device_config == b"", "P4INFO_AND_COOKIE")
        check(not get(3).config.HasField("p4info") and get(3).config.p4_device_config == b"cfg",
              "DEVICE_CONFIG_AND_COOKIE")
        expect_error(lambda: set_pipeline(d, 1, E, bad), C.INTERNAL, "Expecting egress_port Metadata")
        check(get().config.p4info.controller_packet_metadata[1].metadata[0].name == "egress_port", "kept")

        # Writes: the exact records reach the library.
        ipv4_ttl = entry([(1, "opt", b"\x01", None), (3, "tern", b"\x08\x00", b"\xff\xff"),
                          (4, "tern", b"\x40", b"\xff")], COPY, 10)
        vlan = entry([(5, "tern", b"\x00\x00\x64", b"\x0f\xff")], TRAP, 20)
        write(d, 1, E, [update(1, ipv4_ttl), update(1, vlan)])
        want = sorted([["0", "0", "1", "01000000" "00000000" "0800" "ffff" "40ff" "0000" "0000" "0000"],
                       ["0", "0", "2", "00000000" "00000000" "0000" "0000" "0000" "0064" "0fff" "0000"]])
        check(acl_records(d) == want, "records %s" % acl_records(d))
        # Per-update errors, in update order.
        err = expect_error(lambda: write(d, 1, E, [update(1, vlan), update(2, vlan), update(3, vlan),
                                                    update(3, entry([(9, "tern", b"\x01", b"\x01")]))]),
                           C.UNKNOWN, "Check Status Details")
        check(details(err) == [(6, "Entry Already Exists"), (12, "Operation Not Implemented"), (0, ""),
                               (5, "Entry Not Found")], "details %s" % details(err))
        check(len(acl_records(d)) == 1, "vlan entry deleted")
        # One key twice in one batch: the second is refused.
        err = expect_error(lambda: write(d, 1, E, [update(1, vlan), update(1, vlan)]), C.UNKNOWN)
        check(details(err) == [(0, ""), (6, "Entry Already Exists")], "batch %s" % details(err))
        # Values wider than the field are refused, not cut.
        wide = entry([(3, "tern", b"\x01\x08\x00", b"\xff\xff")], COPY, 5)
        err = expect_error(lambda: write(d, 1, E, [update(1, wide)]), C.UNKNOWN)
        check(details(err)[0][0] == C.OUT_OF_RANGE.value[0], "wide %s" % details(err))
        noprio = entry([(3, "tern", b"\x86\xdd", b"\xff\xff")], COPY, 0)
        err = expect_error(lambda: write(d, 1, E, [update(1, noprio)]), C.UNKNOWN)
        check(details(err) == [(3, "Priority field is not set")], "prio %s" % details(err))
        other = p4runtime_pb2.Update(type=1, entity=p4runtime_pb2.Entity(
            counter_entry=p4runtime_pb2.CounterEntry(counter_id=1)))
        noaction = entry([(3, "tern", b"\x88\xcc", b"\xff\xff")], COPY, 4)
        noaction.ClearField("action")
        nomatch = entry([], COPY, 4)
        err = expect_error(lambda: write(d, 1, E, [other, update(1, noaction), update(1, nomatch)]), C.UNKNOWN)
        check(details(err) == [(3, "TableEntry nil"), (12, "Action Type Missing or Not implemented"),
                               (3, "Malformed TableEntry")], "entities %s" % details(err))
        # Results of the library: a refused entry, a failed batch, no memory.
        d.ctl("set", "write_result", 0x1234)
        refused = entry([(5, "tern", b"\x00\x07", b"\x0f\xff")], TRAP, 3)
        err = expect_error(lambda: write(d, 1, E, [update(1, refused)]), C.UNKNOWN, "Check Status Details")
        check(details(err) == [(13, "Error Programming Table Entry")], "refused %s" % details(err))
        d.ctl("set", "write_result", 0)
        d.ctl("set", "write_fail", 1)
        expect_error(lambda: write(d, 1, E, [update(1, noprio)]), C.INTERNAL, "Failed to program entries")
        d.ctl("set", "write_fail", 0)
        d.ctl("set", "fail_table_alloc", 1)
        expect_error(lambda: write(d, 1, E, [update(1, noprio)]), C.RESOURCE_EXHAUSTED, "Table entries")
        d.ctl("set", "fail_table_alloc", 0)
        check(len(acl_records(d)) == 2, "records after refused writes %s" % acl_records(d))
        # Request checks and roles.
        expect_error(lambda: write(d, 1, eid(0), [update(1, noprio)]), C.INVALID_ARGUMENT,
                     "Write - Invalid ElectionId")
        expect_error(lambda: write(d, 1, B, [update(1, noprio)]), C.PERMISSION_DENIED, "Not primary")
        expect_error(lambda: write(d, 1, eid(11), [update(1, noprio)]), C.PERMISSION_DENIED, "Not primary")
        for atomicity in (1, 2):  # ROLLBACK_ON_ERROR, DATAPLANE_ATOMIC
            expect_error(lambda: d.stub.Write(p4runtime_pb2.WriteRequest(device_id=1, election_id=E,
                                                                         updates=[update(1, noprio)],
                                                                         atomicity=atomicity),
                                              timeout=20), C.UNIMPLEMENTED, "Write - Atomicity not implemented")
        # A refused batch too large to detail is answered without its details:
        # the primary's stream shares the connection, which a client drops
        # on a reply whose headers pass its limit (8 KiB by default).
        err = expect_error(lambda: write(d, 1, E, [update(1, noprio)] * 300), C.UNKNOWN)
        check(re.fullmatch(r"300 of 300 updates failed; their details \(\d+ bytes\) are too large to send",
                           err.details()), "large batch %r" % err.details())
        check(not any(k == "grpc-status-details-bin" for k, _ in err.trailing_metadata() or ()),
              "details of the large batch sent")
        err = expect_error(lambda: write(d, 1, E, [update(1, noprio)]), C.UNKNOWN)
        check(details(err) == [(3, "Priority field is not set")] and not p.done.is_set(),
              "primary after the large batch: %s" % (p.error,))

        # Read: fixed ids, ternary filter, answered without arbitration.
        def read(te):
            req = p4runtime_pb2.ReadRequest(device_id=1, entities=[p4runtime_pb2.Entity(table_entry=te)])
            out = []
            for r in d.stub.Read(req, timeout=20):
                out.extend(e.table_entry for e in r.entities)
            return out
        got = read(p4runtime_pb2.TableEntry())
        check(len(got) == 2 and all(t.table_id == 0x02000103 for t in got), "read all %s" % got)
        v4 = [t for t in got if t.priority == 10][0]
        check(v4.action.action.action_id == 0x01000107 and [m.field_id for m in v4.match] == [1, 3, 4],
              "ipv4 entry %s" % v4)
        vl = [t for t in got if t.priority == 20][0]
        check(vl.action.action.action_id == 0x01000108 and [m.field_id for m in vl.match] == [5] and
              vl.match[0].ternary.value == b"\x00\x64", "vlan entry %s" % vl)
        flt = p4runtime_pb2.TableEntry(table_id=ACL_TABLE)
        fm = flt.match.add(field_id=3)
        fm.ternary.value, fm.ternary.mask = b"\x08\x00", b"\xff\xff"
        check([t.priority for t in read(flt)] == [10], "ternary filter")
        check(len(read(p4runtime_pb2.TableEntry(table_id=12345))) == 0, "unknown table")

        # The primary leaves: its id no longer writes, though it is still the highest.
        p.close()
        check(bkp.arb_status()[0] == C.NOT_FOUND.value[0], "backup told")
        expect_error(lambda: write(d, 1, E, [update(3, vlan)]), C.PERMISSION_DENIED, "Not primary")
        expect_error(lambda: set_pipeline(d, 1, E), C.PERMISSION_DENIED, "Not primary")
        rc, devs = device_info(d, 1, 1)
        check(len(devs[0]["tbl"]) == 2 and devs[0]["config_cnt"] == 1 and devs[0]["write_cnt"] == 9 and
              devs[0]["write_not_prim"] == 3,
              "device counters %s" % devs[0])
        bkp.close()
    finally:
        d.stop()


def scenario_packets():
    d = P4Daemon()
    try:
        p, bkp = Controller(d.stub), Controller(d.stub)
        p.arbitrate(1, (0, 10))
        check(p.arb_status()[0] == 0, "primary")
        bkp.arbitrate(1, (0, 3))
        bkp.arb_status()
        p.packet(b"\x01" * 60, [(1, b"1")])
        r = p.next()
        check(r.HasField("error") and r.error.canonical_code == C.FAILED_PRECONDITION.value[0] and
              r.error.message == "P4RT_ERROR_FAILED_PRECONDITION", "no pipeline %s" % r.error)
        set_pipeline(d, 1, eid(10))
        d.ctl("clear")
        p.packet(b"\x01" * 60, [(1, b"0007"), (2, b"\x01")])
        p.packet(b"\x02" * 9216, [(1, b"9")])
        check(wait_for(lambda: "total 2" in d.ctl("injected")), "two packets injected")
        pk = [l.split() for l in d.ctl("injected").splitlines() if l.startswith("pkt ")]
        check(pk[0][1:7] == ["0", "0", "7", "1", "60", "01" * 60] and pk[1][3:6] == ["9", "0", "9216"],
              "injected %s" % [x[:5] for x in pk])
        for payload, md, code, text in (
                (b"x" * 59, [(1, b"1")], C.INVALID_ARGUMENT, "P4RT_ERROR_PACKET_LEN"),
                (b"x" * 9217, [(1, b"1")], C.INVALID_ARGUMENT, "P4RT_ERROR_PACKET_LEN"),
                (b"x" * 60, [], C.INVALID_ARGUMENT, "P4RT_ERROR_PACKET_METADATA"),
                (b"x" * 60, [(1, b"4294967297")], C.INVALID_ARGUMENT, "P4RT_ERROR_PACKET_METADATA")):
            p.packet(payload, md)
            r = p.next()
            check(r.HasField("error") and r.error.canonical_code == code.value[0] and r.error.message == text and
                  r.error.packet_out.packet_out.payload == payload, "%d bytes: %s" % (len(payload), r.error.message))
        d.ctl("set", "fail_inject", 1)
        p.packet(b"y" * 60, [(1, b"1")])
        r = p.next()
        check(r.error.canonical_code == C.UNAVAILABLE.value[0] and r.error.message == "P4RT_ERROR_NOT_AVAILABLE",
              "refused injection %s" % r.error.message)
        d.ctl("set", "fail_inject", 0)
        bkp.packet(b"x" * 60, [(1, b"1")])
        r = bkp.next()
        check(r.error.canonical_code == C.PERMISSION_DENIED.value[0] and
              r.error.message == "P4RT_ERROR_SESSION_NOT_PRIMARY", "backup packet")
        check("total 2" in d.ctl("injected"), "rejected packets were injected")
        # Punts reach only the primary, ports as decimal text.
        check(d.ctl("punt", 0, 0, 17, 4, 64) == "rc 0x00000000 (success)\n", "punt accepted")
        r = p.next()
        check(r.HasField("packet") and len(r.packet.payload) == 64 and
              [(m.metadata_id, m.value) for m in r.packet.metadata] == [(1, b"17"), (2, b"4")], "packet-in %s" % r)
        bkp.quiet(1.0)
        check(d.ctl("punt", 0, 9, 1, 1, 64) == "rc 0x4fda2000 (no such NPU or device)\n", "punt for unknown NPU")
        rc, devs = device_info(d, 1, 1)
        dv = devs[0]
        check(dv["rx_primary_pkts"] == 2 and dv["rx_bad_len"] == 2 and dv["tx_primary_pkts"] == 1,
              "packet counters %s" % dv)
        p.close()
        bkp.close()
    finally:
        d.stop()


def scenario_burst():
    """Bursts of punts reach the primary whole and in punt order, beside a
    backup that gets none; refused punts are the only ones missing."""
    d = P4Daemon()
    try:
        p, bkp = Controller(d.stub), Controller(d.stub)
        p.arbitrate(1, (0, 10))
        check(p.arb_status()[0] == 0, "primary")
        bkp.arbitrate(1, (0, 3))
        bkp.arb_status()
        set_pipeline(d, 1, eid(10))
        size = 80
        want = []
        for burst in (1, 300, 1000):
            rcs = codes(d.ctl("punt", 0, 0, 17, 4, size, burst))
            check(len(rcs) == burst and all(rc in ("0x00000000", RC_Q_FULL) for rc in rcs), "punt %s" % rcs[:3])
            # The stand-in fills packet i with the bytes i, i+1, ... modulo 256.
            want += [bytes((i + j) & 0xff for j in range(size)) for i, rc in enumerate(rcs) if rc == "0x00000000"]
        # An empty queue takes at least 99 of the 300 after the single one.
        check(len(want) >= 100, "only %d punts accepted" % len(want))
        got = []
        while len(got) < len(want):
            r = p.next()
            check(r.HasField("packet"), "not a packet-in: %s" % r)
            check([(m.metadata_id, m.value) for m in r.packet.metadata] == [(1, b"17"), (2, b"4")],
                  "metadata %s" % r.packet.metadata)
            got.append(r.packet.payload)
        check(got == want, "packet-ins out of punt order or lost: %d of %d match" %
              (sum(a == b for a, b in zip(got, want)), len(want)))
        p.quiet(1.0)
        bkp.quiet(0.2)
        dv = device_info(d, 1, 1)[1][0]
        check(dv["tx_primary_pkts"] == len(want) and dv["q_size"] == 0, "counters %s" % dv)
        p.close()
        bkp.close()
    finally:
        d.stop()


class Relay:
    """A TCP relay to the daemon whose server-to-client direction can be
    paused: a controller behind it stops reading at the transport."""

    def __init__(self, port):
        self.port = port
        self.lsock = socket.socket()
        self.lsock.bind(("127.0.0.1", 0))
        self.lsock.listen(4)
        self.flowing = threading.Event()
        self.flowing.set()
        threading.Thread(target=self._accept, daemon=True).start()

    def addr(self):
        return self.lsock.getsockname()[1]

    def _accept(self):
        while True:
            try:
                c, _ = self.lsock.accept()
            except OSError:
                return
            s = socket.create_connection(("127.0.0.1", self.port))
            threading.Thread(target=self._pump, args=(c, s, None), daemon=True).start()
            threading.Thread(target=self._pump, args=(s, c, self.flowing), daemon=True).start()

    @staticmethod
    def _pump(src, dst, gate):
        try:
            while True:
                if gate is not None:
                    gate.wait()
                b = src.recv(65536)
                if not b:
                    break
                dst.sendall(b)
        except OSError:
            pass
        for x in (src, dst):
            try:
                x.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def scenario_stall():
    d = P4Daemon()
    try:
        relay = Relay(d.port)
        stalled_stub = p4runtime_pb2_grpc.P4RuntimeStub(authed(ts.tls_channel(d, port=relay.addr())))
        p = Controller(stalled_stub)
        p.arbitrate(1, (0, 10))
        check(p.arb_status()[0] == 0, "primary")
        set_pipeline(d, 1, eid(10))
        # The primary stops reading: large punts fill the transport, then the queue.
        relay.flowing.clear()
        out = codes(d.ctl("punt", 0, 0, 1, 2, 60000, 800))
        check(RC_Q_FULL in out, "queue never refused: %s" % out[:3])
        first = out.index(RC_Q_FULL)
        check(first >= 100 and all(x == "0x00000000" for x in out[:first]), "refused after %d" % first)
        # Meanwhile device 2 and device information answer.
        q = Controller(d.stub)
        q.arbitrate(2, (0, 1))
        check(q.arb_status()[0] == 0, "device 2 answers")
        rc, devs = device_info(d, 0, 8)
        check(rc == "0x00000000" and len(devs) == 2 and devs[0]["q_full"] >= 1, "device info %s" % rc)
        # The stalled session is dropped once its send passes the time limit.
        check(wait_for(lambda: device_info(d, 1, 1)[1][0]["num_sessions"] == 0, 40), "session not dropped")
        check(wait_for(lambda: device_info(d, 1, 1)[1][0]["q_size"] == 0, 40), "queue not drained")
        relay.flowing.set()
        err = p.ended(40)
        check(err is not None and err.code() == C.CANCELLED, "stalled stream ended with %s" % err)
        q.close()
    finally:
        d.stop()


def scenario_remove():
    d = P4Daemon()
    try:
        p, bkp = Controller(d.stub), Controller(d.stub)
        p.arbitrate(1, (0, 10))
        p.arb_status()
        bkp.arbitrate(1, (0, 3))
        bkp.arb_status()
        set_pipeline(d, 1, eid(10))
        write(d, 1, eid(10), [update(1, entry([(5, "tern", b"\x64", b"\xff")]))])
        check(len(acl_records(d)) == 1, "entry programmed")
        check(d.ctl("cfg", 1, 0, 0, 1).split()[:2] == ["rc", "0x00000000"], "device removed")
        for c in (p, bkp):
            r = c.next()
            check(r.HasField("error") and r.error.canonical_code == C.CANCELLED.value[0] and
                  r.error.message == "Server Closing Session" and r.error.code == 14, "close message %s" % r)
            check(c.ended(30) is not None, "stream ended")
        check(acl_records(d) == [], "entries left in hardware")
        expect_error(lambda: set_pipeline(d, 1, eid(10)), C.NOT_FOUND, "Invalid device id")
        check(d.ctl("verify", 0, 0, 0, 1).split()[1] == "0x4fda0400", "verify only")
        expect_error(lambda: set_pipeline(d, 1, eid(10)), C.NOT_FOUND, "Invalid device id")
        # The stand-in's refusals name what they refuse.
        for args, said in (((("info", 0, 0, 0, 5000, 0)), "p4rt_ctl: info: COUNT 5000 is above 4096\n"),
                           (("set", "nosuch", 1), "p4rt_ctl: set: unknown setting nosuch\n")):
            got = d.ctl(*args)
            check(got == said, "%s: %r" % (args, got))
    finally:
        d.stop()


def scenario_unauthenticated():
    d = P4Daemon()
    try:
        def get(stub):
            return stub.GetForwardingPipelineConfig(p4runtime_pb2.GetForwardingPipelineConfigRequest(device_id=1),
                                                    timeout=10)
        bare = p4runtime_pb2_grpc.P4RuntimeStub(ts.tls_channel(d))
        expect_error(lambda: get(bare), C.UNAUTHENTICATED)
        wrong = ts.with_creds(ts.tls_channel(d), USER, "not-the-password")
        expect_error(lambda: get(p4runtime_pb2_grpc.P4RuntimeStub(wrong)), C.UNAUTHENTICATED)
        # A caller without credentials cannot take part in an election.
        c = Controller(bare)
        c.arbitrate(1, (0, 5))
        err = c.ended()
        check(err is not None and err.code() == C.UNAUTHENTICATED, "stream of an unknown caller: %s" % err)
        try:
            get(d.stub)
        except grpc.RpcError as e:
            check(e.code() != C.UNAUTHENTICATED, "a known caller refused: %s" % e.details())
        # A known caller's message that does not decode ends its stream with
        # the stream's text, not as the controller's end of its side.
        raw = authed(ts.tls_channel(d)).stream_stream("/p4.v1.P4Runtime/StreamChannel")
        expect_error(lambda: list(raw(iter([b"\x0a\x05ab"]), timeout=60)), C.INTERNAL,
                     "grpc: failed to unmarshal the received message: failed to unmarshal p4.v1.StreamMessageRequest")
    finally:
        d.stop()


def scenario_unsupported():
    d = P4Daemon(supported=False)
    try:
        expect_error(lambda: d.stub.Capabilities(p4runtime_pb2.CapabilitiesRequest(), timeout=10),
                     C.UNIMPLEMENTED)
        check(not os.path.exists(d.path("/dev/p4rt_lib")), "library started on an unsupported platform")
    finally:
        d.stop()


if __name__ == "__main__":
    sys.exit(ts.run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else ""))
