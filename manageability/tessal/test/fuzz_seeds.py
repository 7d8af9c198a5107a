#!/usr/bin/python3
"""Writes the seed inputs of the request fuzzers (gnoi_request_fuzz,
gribi_modify_fuzz, p4rt_request_fuzz) from requests the scenario tests
send: a selector byte, then each message behind a two-byte length.
Usage: fuzz_seeds.py <corpus folder>, with PYTHONPATH holding the scenario
folders and their generated stubs."""

import os
import struct
import sys

import gribi_scenarios as gs
from gribi import gribi_pb2 as gpb
from gribi import enums_pb2 as enums
from gnoi import file_pb2 as fpb
from gnoi import system_pb2 as spb
from gnoi import types_pb2 as types
import p4rt_scenarios as ps
from p4runtime import p4runtime_pb2 as p4


def frame(selector, msgs):
    return bytes([selector]) + b"".join(struct.pack(">H", len(m)) + m for m in msgs)


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def gnoi_seeds(out):
    d = os.path.join(out, "gnoi_request")
    put_open = fpb.PutRequest(open=fpb.PutRequest.Details(remote_file="/misc/scratch/seed.txt", permissions=0o644))
    put_data = fpb.PutRequest(contents=b"hello\n")
    put_hash = fpb.PutRequest(hash=types.HashType(method=types.HashType.MD5,
                                                  hash=bytes.fromhex("b1946ac92492d2347c6235b4d2611184")))
    seeds = {
        "get": (0, [fpb.GetRequest(remote_file="/misc/scratch/seed.txt")]),
        "put": (1, [put_open, put_data, put_hash]),
        "stat": (2, [fpb.StatRequest(path="/misc/scratch")]),
        "remove": (3, [fpb.RemoveRequest(remote_file="/misc/scratch/seed.txt")]),
        "time": (4, [spb.TimeRequest()]),
        "rebootstatus": (5, [spb.RebootStatusRequest()]),
        "cancelreboot": (6, [spb.CancelRebootRequest(message="seed")]),
        "setpackage": (7, [spb.SetPackageRequest(package=spb.Package(filename="/misc/disk1/seed.iso", version="1")),
                           spb.SetPackageRequest(contents=b"pkg"),
                           spb.SetPackageRequest(hash=types.HashType(method=types.HashType.SHA256, hash=b"\0" * 32))]),
        "stat_unauthenticated": (0x82, [fpb.StatRequest(path="/misc/scratch")]),
    }
    for name, (sel, msgs) in seeds.items():
        write(d, name, frame(sel, [m.SerializeToString() for m in msgs]))


def gribi_seeds(out):
    d = os.path.join(out, "gribi_modify")
    E = enums
    op, nh, nhg, v4, v6 = gs.op, gs.nh, gs.nhg, gs.v4, gs.v6
    batches = {
        "modify": [op(1, nh(1, "192.0.2.1", intf=("eth0", 100)), "next_hop"),
                   op(2, nh(2, "2001:db8::1", ni="default"), "next_hop"),
                   op(3, nhg(10, [(1, 10), (2, 20)]), "next_hop_group"),
                   op(4, v4("198.51.100.0/24", 10, b"meta-v4"), "ipv4"),
                   op(5, v6("2001:db8:1::/48", 10), "ipv6")],
        "replace_delete": [op(7, nhg(11, [(2, 5)]), "next_hop_group"),
                           op(8, v4("198.51.100.0/24", 11), "ipv4", gpb.AFTOperation.REPLACE),
                           op(10, nh(2), "next_hop", gpb.AFTOperation.DELETE),
                           op(11, nhg(10, []), "next_hop_group", gpb.AFTOperation.DELETE)],
        "refusals": [op(1, nh(1, "10.1.1"), "next_hop"),
                     op(2, nh(1, "10.0.0.1", encap=E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV4,
                              tunnel=("10.0.0.1", "2001:db8::1")), "next_hop"),
                     op(3, nh(50, "::ffff:10.1.1.1", mac="00-1A-2B-3C-4D-5E",
                              encap=E.OPENCONFIGAFTTYPESENCAPSULATIONHEADERTYPE_IPV6,
                              tunnel=("2001:db8::a", "2001:db8::b")), "next_hop"),
                     op(4, v4("10.1.1.0/33", 10), "ipv4")],
        "unheld": [op(i + 1, k, kind) for i, (k, kind, _) in enumerate(gs.unheld_cases())],
    }
    for name, ops in batches.items():
        write(d, name, frame(1, [gpb.ModifyRequest(operation=ops).SerializeToString()]))
    # A stream of its own making: parameters, election, operations without ids.
    own = [gpb.ModifyRequest(params=gs.GOOD_PARAMS), gpb.ModifyRequest(election_id=gs.u128(0, 1)),
           gpb.ModifyRequest(operation=batches["modify"][:2])]
    write(d, "own_stream", frame(2, [m.SerializeToString() for m in own]))
    write(d, "no_params", frame(0, [gpb.ModifyRequest(operation=batches["modify"][:1]).SerializeToString()]))


def p4rt_seeds(out):
    d = os.path.join(out, "p4rt_request")
    e = p4.Uint128(high=0, low=1)
    arb = p4.StreamMessageRequest(arbitration=p4.MasterArbitrationUpdate(device_id=1, election_id=e))
    cfg = p4.ForwardingPipelineConfig(p4info=ps.acl_p4info(), p4_device_config=b"cfg")
    cfg.cookie.cookie = 7
    pipe = p4.SetForwardingPipelineConfigRequest(device_id=1, election_id=e, action=3, config=cfg)
    te = ps.entry([(1, "opt", b"\x01", None), (3, "tern", b"\x08\x00", b"\xff\xff")])
    wr = p4.WriteRequest(device_id=1, election_id=e, updates=[ps.update(p4.Update.INSERT, te)])
    pkt = p4.StreamMessageRequest(packet=p4.PacketOut(payload=b"\x00" * 64))
    pkt.packet.metadata.add(metadata_id=1, value=b"\x01")
    seeds = {
        "write": (0, [wr]),
        "stream": (1, [arb, pkt]),
        "pipeline": (2, [pipe]),
        "read": (3, [p4.ReadRequest(device_id=1, entities=[p4.Entity(table_entry=p4.TableEntry(table_id=ps.ACL_TABLE))])]),
        "get_pipeline": (4, [p4.GetForwardingPipelineConfigRequest(device_id=1)]),
        "capabilities": (5, [p4.CapabilitiesRequest()]),
        "write_unauthenticated": (0x80, [wr]),
    }
    for name, (sel, msgs) in seeds.items():
        write(d, name, frame(sel, [m.SerializeToString() for m in msgs]))


if __name__ == "__main__":
    out = sys.argv[1]
    gnoi_seeds(out)
    gribi_seeds(out)
    p4rt_seeds(out)
