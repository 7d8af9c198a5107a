#!/usr/bin/env python3
"""Writes the small seed corpora of the libtarnel fuzzers (run by hand)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def f(num, wt, val):
    tag = varint(num << 3 | wt)
    if wt == 0:
        return tag + varint(val)
    if wt == 5:
        return tag + struct.pack("<I", val)
    return tag + varint(len(val)) + val


def addr4(a):
    return f(1, 0, 1) + f(2, 0, a)


def addr6(hi, lo):
    return f(1, 0, 2) + f(3, 2, f(1, 0, hi) + f(2, 0, lo))


def prefix(a, plen):
    return f(1, 2, a) + f(2, 0, plen)


def path(i):
    p = f(1, 0, 0xE0000000) + f(4, 2, addr4(0x0100000A + i)) + f(9, 0, 16000) + f(9, 0, 16001)
    p += f(26, 2, f(1, 0, 3) + f(2, 0, 0x1122334455667788)) + f(40, 2, f(2, 0, 9)) + f(34, 2, f(9, 0, 7))
    p += f(33, 2, f(2, 2, prefix(addr6(1, 2), 64)) + f(3, 0, 1))
    return p


def route(npaths, v6=False):
    r = f(1, 2, prefix(addr6(0xFC00, 0) if v6 else addr4(0x0A), 64 if v6 else 24))
    r += f(8, 0, 3) + f(9, 0, 0xE0000000) + f(17, 2, f(1, 0, 24000) + f(2, 0, 128))
    r += f(24, 0, 0x104) + f(35, 0, 128)
    for i in range(npaths):
        r += f(26, 2, path(i))
    r += f(27, 2, f(1, 0, 3) + f(1, 0, 4)) + f(29, 2, f(1, 0, 0) + f(2, 2, f(1, 0, 0) + f(2, 2, b"\x01" * 8)))
    r += f(39, 2, f(5, 0, 1) + f(6, 0, 2) + f(7, 0, 3)) + f(40, 0, 1 << 40) + f(41, 0, 12345)
    return r


def msg_prefix4(a):
    return f(1, 0, 2) + f(2, 0, 32) + f(3, 0, a)


def key(t):
    k = f(1, 0, 1) + f(2, 0, 2) + f(3, 2, msg_prefix4(0x0A000001)) + f(4, 0, 32) + f(5, 0, t) + f(6, 5, 7)
    k += f(7, 2, msg_prefix4(0x0A000002))
    if t == 1:
        k += f(10, 2, f(1, 0, 5) + f(2, 0, 16000) + f(2, 0, 16001))
    if t == 2:
        k += f(14, 2, f(1, 2, f(1, 0, 1) + f(2, 0, 3)) + f(2, 2, f(1, 0, 1) + f(2, 0, 2) + f(3, 2, b"\xfc" * 16)))
        k += f(20, 2, b"\x20" * 16)
    return k


def grid(ts, with_ids=True):
    g = b"".join(f(1, 2, f(1, 0, 100 + i) if with_ids else b"") for i in range(len(ts)))
    g += b"".join(f(2, 2, key(t)) for t in ts)
    return g + f(4, 0, 1 if with_ids else 0)


VPWS = f(1, 0, 1) + f(2, 2, f(1, 0, 1) + f(2, 0, 101) + f(3, 0, 1))
IID = [f(1, 2, VPWS) + f(2, 0, 0) + f(3, 0, 300) + f(4, 0, 3) + f(5, 0, 0),
       f(1, 2, VPWS) + f(3, 0, 300),
       f(1, 2, f(1, 0, 2) + f(3, 2, f(2, 0, 1) + f(5, 2, b"\x01" * 16) + f(6, 2, f(1, 2, b"\x02" * 16)) + f(6, 2, f(1, 2, b"\x03" * 16)))),
       f(1, 2, f(1, 0, 6) + f(7, 2, f(2, 0, 5) + f(3, 0, 100) + f(4, 2, b"sl-one")))]

SIDCTX = f(1, 0, 31) + f(2, 0, 1) + f(2, 0, 200) + f(12, 2, f(1, 0, 1) + f(2, 2, b"a")) + f(4, 2, f(1, 0, 1) + f(4, 2, f(1, 2, b"\xfc" * 16)) + f(5, 2, b"Gi0/0"))
LOCATOR = f(1, 2, b"loc1") + f(2, 2, f(1, 2, b"\xfc" * 8) + f(2, 0, 64)) + f(4, 0, 1) + f(10, 0, 0) + f(12, 2, f(1, 0, 48) + f(3, 2, f(1, 2, b"\xfc" * 16))) + f(14, 2, b"".join(f(i, 0, 0xE000 + i) for i in range(1, 9)))
GLB = f(1, 0, 1) + f(2, 0, 3) + f(4, 2, f(1, 2, f(1, 2, b"\x01" * 16)) + f(3, 0, 1) + f(9, 0, 143)) + f(6, 2, f(1, 0, 1)) + f(6, 2, b"") + f(8, 2, f(1, 0, 2) + f(3, 2, f(1, 0, 0xFFF7)))
SRV6 = [f(1, 0, 1) + f(2, 2, f(1, 2, GLB) + f(2, 2, LOCATOR)),
        f(1, 0, 2) + f(3, 2, f(1, 0, 1) + f(2, 0, 64) + f(3, 0, 5) + f(4, 2, SIDCTX) + f(5, 0, 0)),
        f(1, 0, 3) + f(4, 2, f(1, 2, f(1, 2, b"\xfc" * 16)) + f(3, 0, 1) + f(4, 0, 2)),
        LOCATOR, GLB]

PROTO = f(1, 0, 5) + f(2, 0, 1) + f(3, 0, 2) + f(4, 2, b"bgp") + f(5, 2, b"default")
OPAQUE = f(1, 0, 3) + f(2, 0, 42) + f(3, 0, 0) + f(4, 0, 3) + f(5, 2, b"key") + f(6, 2, b"dat")
NHID = f(1, 0, 2) + f(2, 2, f(1, 0, 0xE0000011) + f(2, 2, addr4(0x04030201)) + f(3, 0, 5) + f(4, 0, 6)) + f(3, 0, 77)


def native_opaque():
    return struct.pack(">HHIHHII", 3, 0, 0x11223344, 3, 9, 1, 3) + b"\0" * 4 + b"keydat"


def native_protoid():
    return struct.pack(">HHI", 5, 1, 2) + b"ospf".ljust(41, b"\0") + b"inst".ljust(43, b"\0")


def tlv(t, v):
    return b"\0\0\0\0" + struct.pack(">HH", t, len(v)) + v + b"\0" * 8


CORPORA = {
    "route": [route(0), route(1), route(3, True), path(0), b""],
    "grid": [grid([1]), grid([2, 3]), grid([3], False), key(2), key(1)],
    "iid": IID,
    "srv6": SRV6,
    "small": [PROTO, OPAQUE, NHID, f(1, 0, 1)],
    "parse_grid": [b"\x80" + grid([1, 2]), b"\x81" + NHID, b"\x00" + tlv(49, NHID), b"\x00" + tlv(46, grid([3], False))],
    "parse_proto": [b"\x80" + native_protoid(), b"\x81" + PROTO, b"\x00" + tlv(47, PROTO), b"\x00" + tlv(38, native_protoid())],
    "parse_route": [b"\x80" + route(2), b"\x00" + tlv(51, route(1, True)), b"\xc1" + b"\0" * 16, b"\x40" + tlv(3, b"\0" * 16)],
    "parse_opaque": [b"\x80" + native_opaque(), b"\x81" + OPAQUE, b"\x00" + tlv(37, native_opaque()), b"\x00" + tlv(50, OPAQUE)],
}

for name, seeds in CORPORA.items():
    d = os.path.join(HERE, "corpus", name)
    os.makedirs(d, exist_ok=True)
    for i, s in enumerate(seeds):
        with open(os.path.join(d, f"seed{i}"), "wb") as fh:
            fh.write(s)
