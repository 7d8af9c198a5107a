#!/usr/bin/python3
"""Service-layer MPLS scenarios: the real tessald with the service layer on
and its library stand-in in memory, under a private runtime root, driven by
clients generated from proto/slpb and by slapi_ctl. Usage: scenario name."""

import re
import sys

import sl_common_types_pb2 as common
import sl_mpls_pb2 as mp
import sl_mpls_pb2_grpc as mp_grpc
from sl_scenarios import Requests, Session
from tessald_scenarios import check, run_scenario

E = common.SLErrorStatus
ADD, UPDATE, DELETE = common.SL_OBJOP_ADD, common.SL_OBJOP_UPDATE, common.SL_OBJOP_DELETE
SRGB, CBF = mp.SL_MPLS_LABEL_BLOCK_TYPE_SRGB, mp.SL_MPLS_LABEL_BLOCK_TYPE_CBF


class Mpls(Session):
    """A connected session with the MPLS stub, registered unless told not."""

    def __init__(self, register=True, facts=""):
        super().__init__(facts=facts)
        self.mpls = mp_grpc.SLMplsOperStub(self.ch)
        self.connect()
        if register:
            check(self.reg(common.SL_REGOP_REGISTER).ErrStatus.Status == 0, "MPLS registration")

    def reg(self, oper, purge=None):
        m = mp.SLMplsRegMsg(Oper=oper)
        if purge is not None:
            m.RegMsg.PurgeIntervalSeconds = purge
        return self.mpls.SLMplsRegOp(m, timeout=30)

    def stats(self):
        return self.mpls.SLMplsGetStats(mp.SLMplsGetMsg(), timeout=30)

    def blocks(self, oper, keys):
        return self.mpls.SLMplsLabelBlockOp(mp.SLMplsLabelBlockMsg(Oper=oper, MplsBlocks=keys), timeout=30)

    def ilm(self, oper, entries, corr=1):
        return self.mpls.SLMplsIlmOp(mp.SLMplsIlmMsg(Oper=oper, Correlator=corr, MplsIlms=entries), timeout=60)

    def ilm_get(self, key=None, count=0, get_next=False, corr=1):
        m = mp.SLMplsIlmGetMsg(Correlator=corr, EntriesCount=count, GetNext=get_next)
        if key is not None:
            m.Key.CopyFrom(key)
        return self.mpls.SLMplsIlmGet(m, timeout=30)


def blk(start, size, btype=SRGB, name=""):
    return mp.SLMplsLabelBlockKey(StartLabel=start, LabelBlockSize=size, BlockType=btype, ClientName=name)


def v6(last, first=0x20):
    return bytes([first, 0x01, 0x0d, 0xb8] + [0] * 11 + [last])


def addr4(a):
    return common.SLIpAddress(V4Address=a)


def addr6(b):
    return common.SLIpAddress(V6Address=b)


def label_key(label, exp=None, default=False):
    k = mp.SLMplsIlmKey(LocalLabel=label)
    if exp is not None:
        k.SlMplsCosVal.Exp = exp
    elif default:
        k.SlMplsCosVal.DefaultElspPath = True
    return k


def prefix4_key(prefix, plen, vrf):
    k = mp.SLMplsIlmKey()
    k.Prefix.V4Prefix.Prefix = prefix
    k.Prefix.PrefixLen = plen
    k.Prefix.VrfName = vrf
    return k


def prefix6_key(prefix, plen, vrf):
    k = mp.SLMplsIlmKey()
    k.Prefix.V6Prefix.Prefix = prefix
    k.Prefix.PrefixLen = plen
    k.Prefix.VrfName = vrf
    return k


def path(action, nh=None, ifname="", labels=(), pid=1, bitmap=0, remote=(), vrf="", metric=0, exp=None,
         default=False, prio=0, setid=0, down=False):
    """A path written in the form the library reads it back: one bitmap
    word, 16-byte IPv6 addresses."""
    p = mp.SLMplsPath(Action=action, PathId=pid, ProtectedPathBitmap=[bitmap], LabelStack=list(labels),
                      RemoteAddress=list(remote), VrfName=vrf, LoadMetric=metric, SlMplsPathPriority=prio,
                      SlMplsPathSetId=setid, SlMplsPathDown=down)
    if nh is not None:
        p.NexthopAddress.CopyFrom(nh)
    if ifname:
        p.NexthopInterface.Name = ifname
    if exp is not None:
        p.SlMplsCosVal.Exp = exp
    elif default:
        p.SlMplsCosVal.DefaultElspPath = True
    return p


def entry(key, paths):
    return mp.SLMplsIlmEntry(Key=key, Paths=paths)


def codes(rsp):
    return [r.ErrStatus.Status for r in rsp.Results]


# ---------------------------------------------------------------- scenarios

def scenario_sl_mpls_reg():
    s = Mpls(register=False)
    try:
        # Nothing is served before registration; end of file and
        # unregistration of an unregistered client are refused.
        check(s.reg(common.SL_REGOP_EOF).ErrStatus.Status == E.SL_MPLS_EOF_ERR, "EOF before registration")
        check(s.reg(common.SL_REGOP_UNREGISTER).ErrStatus.Status == E.SL_MPLS_UNREG_ERR,
              "unregister before registration")
        check(s.blocks(ADD, [blk(16000, 100)]).StatusSummary.Status == E.SL_RPC_MPLS_NOT_REGISTERED,
              "label blocks before registration")
        check(s.reg(common.SL_REGOP_RESERVED).ErrStatus.Status == E.SL_INTERNAL_START_OFFSET + 4, "reserved Oper")
        check(s.reg(common.SL_REGOP_REGISTER, purge=0).ErrStatus.Status == 0, "register with purge 0")
        check(s.reg(common.SL_REGOP_REGISTER, purge=120).ErrStatus.Status == 0, "register again")
        check("registered 1 eof 0 purge 120" in s.ctl("mpls"), "library state %s" % s.ctl("mpls"))
        g = s.mpls.SLMplsGet(mp.SLMplsGetMsg(), timeout=30)
        check(g.ErrStatus.Status == 0 and (g.MaxLabelsPerBlock, g.MaxLabelblocksPerLabelblockmsg, g.MinStartLabel,
                                           g.LabelTableSize, g.MaxIlmPerIlmmsg, g.MaxPathsPerIlm) ==
              (65536, 256, 16000, 1048576, 1024, 64), "limits %s" % g)
        # The first refused limit is the status; those before it stay filled.
        s.ctl("fault", "sl_api_mpls_min_label", "4663")
        g = s.mpls.SLMplsGet(mp.SLMplsGetMsg(), timeout=30)
        check(g.ErrStatus.Status == 4663 and (g.MaxLabelsPerBlock, g.MaxLabelblocksPerLabelblockmsg, g.MinStartLabel,
                                              g.LabelTableSize, g.MaxIlmPerIlmmsg, g.MaxPathsPerIlm) ==
              (65536, 256, 0, 0, 0, 0), "minimum start label refused %s" % g)
        s.ctl("fault", "sl_api_mpls_min_label", "0")
        st = s.stats()
        check(st.ErrStatus.Status == 0 and st.LabelBlockCount == 0 and st.IlmCount == 0, "counters %s" % st)
        check(s.blocks(ADD, [blk(16000, 100)]).StatusSummary.Status == 0, "block")
        check(s.ilm(ADD, [entry(label_key(16001), [path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP)])]).StatusSummary.Status
              == 0, "ILM")
        st = s.stats()
        check((st.LabelBlockCount, st.IlmCount) == (1, 1), "counters after adds %s" % st)
        check(s.reg(common.SL_REGOP_EOF).ErrStatus.Status == 0, "end of file")
        check("eof 1" in s.ctl("mpls"), "end of file reached the library")
        # A registration without its message sets no purge interval.
        check(s.reg(common.SL_REGOP_REGISTER).ErrStatus.Status == 0, "register without a message")
        check("purge 120" in s.ctl("mpls"), "purge interval kept %s" % s.ctl("mpls"))
        # A library error on one answer passes through unchanged.
        s.ctl("fail", "1", str(E.SL_MPLS_REG_ERR))
        check(s.reg(common.SL_REGOP_REGISTER).ErrStatus.Status == E.SL_MPLS_REG_ERR, "library error")
        s.ctl("nobatch", "1")
        check(s.stats().ErrStatus.Status == E.SL_INTERNAL_START_OFFSET + 4, "stats answer without batch")
        check(s.reg(common.SL_REGOP_UNREGISTER).ErrStatus.Status == 0, "unregister")
        st = s.stats()
        check((st.LabelBlockCount, st.IlmCount) == (0, 0), "unregistration drops the client's state %s" % st)
        # The library not ready: 7 and nothing else.
        s.ctl("ready", "down")
        check(s.reg(common.SL_REGOP_REGISTER).ErrStatus.Status == E.SL_NOT_AVAILABLE, "7 while not ready")
        check(s.mpls.SLMplsGet(mp.SLMplsGetMsg(), timeout=30).ErrStatus.Status == E.SL_NOT_AVAILABLE, "Get 7")
        s.ctl("ready", "up")
    finally:
        s.close()


def scenario_sl_mpls_blocks():
    s = Mpls()
    try:
        r = s.blocks(ADD, [blk(16000, 1000, SRGB, "isis"), blk(24000, 8, CBF)])
        check(r.StatusSummary.Status == 0 and not r.Results, "add SRGB and CBF: %s" % r)
        # Refused per block, each with its own code, in request order.
        r = s.blocks(ADD, [blk(30000, 16), blk(16500, 10), blk(100, 10), blk(40000, 0), blk(41000, 10, 0),
                           blk(42000, 10, SRGB, "n" * 33), blk(1048570, 10)])
        check(r.StatusSummary.Status == E.SL_SOME_ERR, "refusals summary %s" % r.StatusSummary)
        check(codes(r) == [0, E.SL_LABEL_BLK_EEXIST, E.SL_LABEL_BLK_INVALID_START_LABEL,
                           E.SL_LABEL_BLK_INVALID_BLOCK_SIZE, E.SL_LABEL_BLK_TYPE_INVALID,
                           E.SL_LABEL_BLK_CLIENT_NAME_TOOLONG, E.SL_LABEL_BLK_INVALID_START_LABEL],
              "per block codes %s" % codes(r))
        check(r.Results[1].Key.StartLabel == 16500 and r.Results[5].Key.ClientName == "n" * 33,
              "results carry their keys")
        check(s.blocks(UPDATE, [blk(50000, 10)]).StatusSummary.Status == E.SL_EINVAL, "update is refused")
        # Read back one at a time: a block without a client name never shows
        # the name of the block before it.
        got, key, nxt = [], None, False
        while True:
            m = mp.SLMplsLabelBlockGetMsg(EntriesCount=1, GetNext=nxt)
            if key is not None:
                m.Key.CopyFrom(key)
            g = s.mpls.SLMplsLabelBlockGet(m, timeout=30)
            check(g.ErrStatus.Status == 0, "block read %s" % g)
            got.extend(g.Entries)
            if g.Eof or not g.Entries:
                break
            key, nxt = g.Entries[-1], True
        check([(b.StartLabel, b.LabelBlockSize, b.BlockType, b.ClientName) for b in got] ==
              [(16000, 1000, SRGB, "isis"), (24000, 8, CBF, ""), (30000, 16, SRGB, "")], "blocks read %s" % got)
        g = s.mpls.SLMplsLabelBlockGet(mp.SLMplsLabelBlockGetMsg(), timeout=30)
        check(g.Eof and len(g.Entries) == 3, "read all at once %s" % g)
        # An error answer without its batch is an error, not success.
        s.ctl("fail", "1", str(E.SL_LABEL_BLK_DB_NOMEM))
        s.ctl("nobatch", "1")
        r = s.blocks(DELETE, [blk(60001, 10, SRGB)])
        check(r.StatusSummary.Status == E.SL_LABEL_BLK_DB_NOMEM, "error without batch %s" % r)
        r = s.blocks(DELETE, [blk(16000, 1000, SRGB), blk(60000, 10, SRGB)])
        check(codes(r) == [0, E.SL_LABEL_BLK_LSD_LABEL_BLK_NOT_FOUND], "delete %s" % r)
        check(s.blocks(ADD, []).StatusSummary.Status == 0, "empty add goes to the library")
        # A block the library has no memory for ends the request with 3;
        # any other constructor code goes with its block.
        s.ctl("fault", "sl_api_label_blk_ctor", str(E.SL_ENOMEM))
        r = s.blocks(ADD, [blk(61000, 10), blk(62000, 10)])
        check(r.StatusSummary.Status == E.SL_ENOMEM and not r.Results, "no memory %s" % r)
        s.ctl("fault", "sl_api_label_blk_ctor", str(E.SL_EINVAL))
        r = s.blocks(ADD, [blk(61000, 10)])
        check(r.StatusSummary.Status == E.SL_SOME_ERR and codes(r) == [E.SL_EINVAL], "constructor refused %s" % r)
        s.ctl("fault", "sl_api_label_blk_ctor", "0")
        check(s.stats().LabelBlockCount == 2, "two blocks left")
        # A failing answer that holds more blocks than were sent: 5, and no
        # block's result is taken for another's.
        s.ctl("mpls", "blkextra", "1")
        r = s.blocks(ADD, [blk(63000, 0)])
        check(r.StatusSummary.Status == E.SL_EINVAL and not r.Results, "block count differs %s" % r)
        check(s.stats().LabelBlockCount == 2, "still two blocks")
    finally:
        s.close()


def ilm_cases():
    """Entries of every key form and label action, read back field for field."""
    return [
        entry(label_key(20001), [
            path(mp.SL_LABEL_ACTION_SWAP, nh=addr4(0x0A000001), ifname="Gi0/0/0/1", labels=[30001, 30002], pid=1,
                 remote=[addr4(0x0A0000FE)], metric=10, prio=1, setid=2),
            path(mp.SL_LABEL_ACTION_SWAP, nh=addr4(0x0A000002), labels=[30003], pid=65, bitmap=1, down=True)]),
        entry(label_key(20002, exp=3), [path(mp.SL_LABEL_ACTION_POP_AND_FORWARD, nh=addr4(0x0A000003), exp=5)]),
        entry(label_key(20002, default=True), [path(mp.SL_LABEL_ACTION_POP_AND_FORWARD, nh=addr4(0x0A000004),
                                                    default=True)]),
        entry(label_key(20003), [path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP_IPV4, vrf="blue")]),
        entry(label_key(20004), [path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP_IPV6, vrf="blue")]),
        entry(label_key(20005), [path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP)]),
        entry(prefix4_key(0xC0A80000, 16, "blue"), [
            path(mp.SL_LABEL_ACTION_PUSH, nh=addr4(0x0A000005), labels=[40001, 40002, 40003], metric=3)]),
        entry(prefix6_key(v6(0, 0x20), 64, "red"), [
            path(mp.SL_LABEL_ACTION_PUSH, nh=addr6(v6(1, 0xfe)), ifname="Gi0/0/0/2", labels=[40004],
                 remote=[addr6(v6(2)), addr6(v6(3))])]),
    ]


def scenario_sl_mpls_ilm():
    s = Mpls()
    try:
        cases = ilm_cases()
        r = s.ilm(ADD, cases, corr=7)
        check(r.Correlator == 7 and r.StatusSummary.Status == 0 and not r.Results, "add all: %s" % r)
        g = s.ilm_get(corr=8)
        check(g.Correlator == 8 and g.ErrStatus.Status == 0 and g.Eof, "read all %s" % g.ErrStatus)
        check(list(g.Entries) == cases, "read back differs:\n%s\nwanted\n%s" % (g.Entries, cases))
        # Paging, one entry at a time from a key.
        p = s.ilm_get(key=label_key(20002, exp=3), count=2)
        check([e.Key for e in p.Entries] == [cases[1].Key, cases[2].Key] and not p.Eof, "page from key %s" % p)
        p = s.ilm_get(key=cases[6].Key, count=5, get_next=True)
        check(list(p.Entries) == [cases[7]] and p.Eof, "page after the IPv4 prefix %s" % p)
        # Refused per entry, with their own codes and keys, in request order.
        again = s.ilm(ADD, [cases[0], entry(label_key(20010), [path(mp.SL_LABEL_ACTION_SWAP, nh=addr4(1))])])
        check(again.StatusSummary.Status == E.SL_SOME_ERR and codes(again) ==
              [E.SL_ILM_EEXIST, E.SL_NHLFE_INVALID_LABEL_COUNT] and again.Results[0].Key == cases[0].Key,
              "refusals %s" % again)
        # Update replaces the paths; delete sends keys alone.
        new = entry(label_key(20005), [path(mp.SL_LABEL_ACTION_SWAP, nh=addr4(9), labels=[500])])
        check(s.ilm(UPDATE, [new]).StatusSummary.Status == 0, "update")
        check(list(s.ilm_get(key=label_key(20005), count=1).Entries) == [new], "updated entry read back")
        d = s.ilm(DELETE, [entry(label_key(20005), [path(0)]), entry(label_key(29999), [])])
        check(codes(d) == [0, E.SL_ILM_DELETE_FAILED], "delete %s" % d)
        check(s.stats().IlmCount == len(cases) - 1, "count after delete")

        # Whole-request refusals.
        check(s.ilm(ADD, []).StatusSummary.Status == E.SL_EINVAL, "no entries")
        check(s.ilm(common.SL_OBJOP_RESERVED, [cases[0]]).StatusSummary.Status == E.SL_EINVAL, "reserved Oper")
        # A library error without its batch is passed on.
        s.ctl("fail", "1", str(E.SL_ILM_DB_NOMEM))
        s.ctl("nobatch", "1")
        check(s.ilm(ADD, [entry(label_key(20020), [path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP)])]).StatusSummary.Status
              == E.SL_ILM_DB_NOMEM, "error answer without batch")
    finally:
        s.close()


def scenario_sl_mpls_ilm_reads():
    """Paths the library answers with values the daemon never sends."""
    s = Mpls()
    try:
        a = entry(label_key(20101), [path(mp.SL_LABEL_ACTION_SWAP, nh=addr4(0x0A000001), labels=[30001])])
        b = entry(label_key(20102), [path(mp.SL_LABEL_ACTION_SWAP, nh=addr4(0x0A000002), labels=[30002],
                                          remote=[addr4(0x0A0000FE)])])
        c = entry(label_key(20103), [path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP)])
        check(s.ilm(ADD, [a, b, c]).StatusSummary.Status == 0, "add three")
        # A path of family 0: no next-hop address, its backup addresses unread.
        s.ctl("mpls", "path", "20102", "family", "0")
        g = s.ilm_get(key=label_key(20101), count=3)
        want = mp.SLMplsIlmEntry()
        want.CopyFrom(b)
        want.Paths[0].ClearField("NexthopAddress")
        del want.Paths[0].RemoteAddress[:]
        check(g.ErrStatus.Status == 0 and list(g.Entries) == [a, want, c], "family 0 %s" % g)
        # A path whose label action reads 7: the entries before its ILM,
        # then 5; the ILM is dropped.
        s.ctl("mpls", "path", "20102", "action", "7")
        g = s.ilm_get(key=label_key(20101), count=3)
        check(g.ErrStatus.Status == E.SL_EINVAL and list(g.Entries) == [a], "action 7 %s" % g)
        # The second of three read ILMs carries an operation result: the
        # entry before it, that result, the end flag as the library set it.
        s.ctl("mpls", "key", "20102", "opres", str(E.SL_ILM_DELETE_FAILED))
        g = s.ilm_get(key=label_key(20101), count=3)
        check(g.ErrStatus.Status == E.SL_ILM_DELETE_FAILED and list(g.Entries) == [a] and g.Eof,
              "operation result %s" % g)
        # A label entry read with both a default E-LSP path and an EXP: the
        # EXP is its class of service.
        d = entry(label_key(20104, exp=2), [path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP)])
        check(s.ilm(ADD, [d]).StatusSummary.Status == 0, "add with an EXP")
        s.ctl("mpls", "key", "20104", "default")
        g = s.ilm_get(key=label_key(20104, exp=2), count=1)
        check(g.ErrStatus.Status == 0 and list(g.Entries) == [d], "EXP and default %s" % g)
    finally:
        s.close()


def scenario_sl_mpls_ilm_input():
    """Values that do not fit the library's buffers and widths are refused
    per entry; the daemon keeps serving."""
    s = Mpls()
    try:
        pop = path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP)
        fc = mp.SLMplsIlmKey(LocalLabel=20100)
        fc.SlMplsCosVal.ForwardingClass = 1
        path_fc = path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP)
        path_fc.SlMplsCosVal.ForwardingClass = 2
        bad = [
            ("IPv6 key of 17 bytes", entry(prefix6_key(b"\x20" + bytes(16), 64, "red"), [pop]),
             E.SL_ILM_INVALID_PREFIX_SZ),
            ("next hop of 4 bytes in V6Address",
             entry(label_key(20101), [path(mp.SL_LABEL_ACTION_SWAP, nh=addr6(b"\x01\x02\x03\x04"), labels=[1])]),
             E.SL_NHLFE_NH_INVALID_ADDR_SZ),
            ("next hop of 17 bytes", entry(label_key(20102), [path(mp.SL_LABEL_ACTION_SWAP, nh=addr6(bytes(17)),
                                                                   labels=[1])]), E.SL_NHLFE_NH_INVALID_ADDR_SZ),
            ("remote address of 17 bytes", entry(label_key(20103), [path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP,
                                                                         remote=[addr6(bytes(17))])]),
             E.SL_PATH_REMOTE_ADDR_INVALID_SZ),
            ("256 labels", entry(label_key(20104), [path(mp.SL_LABEL_ACTION_SWAP, nh=addr4(1),
                                                         labels=[16] * 256)]), E.SL_NHLFE_INVALID_LABEL_COUNT),
            ("256 remote addresses", entry(label_key(20105), [path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP,
                                                                   remote=[addr4(1)] * 256)]),
             E.SL_NHLFE_INVALID_REMOTE_ADDR_COUNT),
            ("key EXP 256", entry(label_key(20106, exp=256), [pop]), E.SL_ILM_INVALID_ELSP_EXP),
            ("path EXP 256", entry(label_key(20107), [path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP, exp=256)]),
             E.SL_NHLFE_INVALID_ELSP_EXP),
            ("priority 256", entry(label_key(20108), [path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP, prio=256)]),
             E.SL_NHLFE_INVALID_PATH_PRIORITY),
            ("set id 256", entry(label_key(20109), [path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP, setid=256)]),
             E.SL_NHLFE_INVALID_SETID),
            ("key forwarding class", entry(fc, [pop]), E.SL_ENOTSUP),
            ("no key", mp.SLMplsIlmEntry(Paths=[pop]), E.SL_ILM_INVALID_LABEL),
            ("label 15", entry(label_key(15), [pop]), E.SL_ILM_INVALID_LABEL),
            ("no paths", entry(label_key(20110), []), E.SL_ILM_ADD_NO_PATHS),
            ("action reserved", entry(label_key(20111), [path(0)]), E.SL_NHLFE_LABEL_ACTION_MISSING),
            ("host bits", entry(prefix4_key(0xC0A80001, 16, "blue"), [pop]), E.SL_ILM_HOST_BITS_SET),
            ("action 9 goes as action 0", entry(label_key(20113), [path(9)]), E.SL_NHLFE_LABEL_ACTION_MISSING),
        ]
        both = prefix4_key(0xC0A90000, 16, "blue")
        both.LocalLabel = 16
        bitmaps = path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP, bitmap=5)
        bitmaps.ProtectedPathBitmap.extend([6, 7])
        handle = path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP)
        handle.NexthopInterface.Handle = 7
        no_default = label_key(20115)
        no_default.SlMplsCosVal.DefaultElspPath = False
        path_no_default = path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP)
        path_no_default.SlMplsCosVal.DefaultElspPath = False
        good = [
            ("path forwarding class is ignored", entry(label_key(20112), [path_fc]), 0),
            ("short IPv6 key is padded", entry(prefix6_key(b"\x20\x01", 16, "red"), [pop]), 0),
            ("label and prefix: the prefix goes", entry(both, [pop]), 0),
            ("three bitmap words: the first goes", entry(label_key(20114), [bitmaps]), 0),
            ("interface by handle is not set", entry(label_key(20116), [handle]), 0),
            ("DefaultElspPath false still marks it", entry(no_default, [path_no_default]), 0),
        ]
        cases = bad + good
        r = s.ilm(ADD, [c[1] for c in cases])
        check(r.StatusSummary.Status == E.SL_SOME_ERR and len(r.Results) == len(cases), "summary %s" % r.StatusSummary)
        for (what, _, want), got in zip(cases, codes(r)):
            check(got == want, "%s: %s, wanted %s" % (what, got, want))
        check(r.Results[11].HasField("Key") is False, "an entry without key reports none")
        # 65,536 paths do not wrap the library's 16-bit count.
        many = s.ilm(ADD, [entry(label_key(20120), [pop] * 65536)])
        check(codes(many) == [E.SL_ILM_INVALID_NUM_NHLFE], "65536 paths %s" % many.StatusSummary)
        check(s.stats().IlmCount == len(good), "only the good entries went in")
        g = s.ilm_get(key=prefix4_key(0xC0A90000, 16, "blue"), count=1)
        check(g.Entries[0].Key == prefix4_key(0xC0A90000, 16, "blue"), "the label of a prefix key %s" % g)
        query = prefix4_key(0xC0A90000, 16, "blue")
        query.LocalLabel = 100
        g = s.ilm_get(key=query, count=1)
        check(g.ErrStatus.Status == 0 and g.Entries[0].Key == prefix4_key(0xC0A90000, 16, "blue"),
              "a read's prefix key with a label %s" % g)
        g = s.ilm_get(key=label_key(20114), count=3)
        got = {e.Key.LocalLabel: e for e in g.Entries}
        check(list(got[20114].Paths[0].ProtectedPathBitmap) == [5], "bitmap words %s" % got[20114])
        check(not got[20116].Paths[0].HasField("NexthopInterface"), "interface by handle %s" % got[20116])
        check(got[20115].Key.SlMplsCosVal.DefaultElspPath and got[20115].Paths[0].SlMplsCosVal.DefaultElspPath,
              "default E-LSP marks %s" % got[20115])
        v6 = s.ilm_get(key=prefix6_key(b"\x20\x01", 16, "red"), count=1)
        check(v6.Entries[0].Key.Prefix.V6Prefix.Prefix == b"\x20\x01" + bytes(14), "padded key %s" % v6)
        g = s.ilm_get(key=prefix6_key(bytes(17), 64, "red"))
        check(g.ErrStatus.Status == E.SL_ILM_INVALID_PREFIX_SZ and not g.Entries, "read with a long key %s" % g)
        check(s.mpls.SLMplsGet(mp.SLMplsGetMsg(), timeout=30).ErrStatus.Status == 0, "daemon still serves")
    finally:
        s.close()


def scenario_sl_mpls_streams():
    s = Mpls()
    try:
        cases = ilm_cases()
        reqs = Requests()
        call = s.mpls.SLMplsIlmOpStream(iter(reqs), timeout=120)
        for i, e in enumerate(cases):
            reqs.put(mp.SLMplsIlmMsg(Oper=ADD, Correlator=100 + i, MplsIlms=[e]))
            rsp = next(call)
            check(rsp.Correlator == 100 + i and rsp.StatusSummary.Status == 0, "stream add %d: %s" % (i, rsp))
        reqs.put(mp.SLMplsIlmMsg(Oper=ADD, Correlator=200))
        rsp = next(call)
        check(rsp.Correlator == 200 and rsp.StatusSummary.Status == E.SL_EINVAL, "a failed message: %s" % rsp)
        reqs.put(mp.SLMplsIlmMsg(Oper=ADD, Correlator=201, MplsIlms=[cases[0]]))
        rsp = next(call)
        check(codes(rsp) == [E.SL_ILM_EEXIST], "the stream goes on after a failure: %s" % rsp)
        reqs.close()
        check(next(call, None) is None, "op stream ends when the client closes")

        greqs = Requests()
        gcall = s.mpls.SLMplsIlmGetStream(iter(greqs), timeout=120)
        got, key, nxt, corr = [], None, False, 300
        while True:
            m = mp.SLMplsIlmGetMsg(Correlator=corr, EntriesCount=3, GetNext=nxt)
            if key is not None:
                m.Key.CopyFrom(key)
            greqs.put(m)
            rsp = next(gcall)
            check(rsp.Correlator == corr and rsp.ErrStatus.Status == 0, "get stream %s" % rsp.ErrStatus)
            got.extend(rsp.Entries)
            if rsp.Eof:
                break
            key, nxt, corr = rsp.Entries[-1].Key, True, corr + 1
        check(got == cases, "paged over the stream:\n%s" % got)
        greqs.close()
        check(next(gcall, None) is None, "get stream ends when the client closes")
        # A stream opened while the library is not ready: one reply, then the end.
        s.ctl("ready", "down")
        r2 = Requests()
        c2 = s.mpls.SLMplsIlmOpStream(iter(r2), timeout=60)
        rsp = next(c2)
        check(rsp.StatusSummary.Status == E.SL_NOT_AVAILABLE, "not ready %s" % rsp)
        check(next(c2, None) is None, "stream ends when not ready")
        r2.close()
        s.ctl("ready", "up")
    finally:
        s.close()


def scenario_sl_mpls_waits():
    """A library that never answers: an incoming-label operation and a read
    end when the wait runs out (set short by the platform fact) with
    SL_TIMEOUT and nothing else, each timeout handed to the library once;
    the next requests are answered."""
    s = Mpls(facts="tessald_sl_wait_seconds=1\n")
    try:
        timeouts = lambda: int(re.search(r"timeouts (\d+)", s.ctl("show")).group(1))
        before = timeouts()
        e = entry(label_key(20201), [path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP)])
        s.ctl("drop", "1")
        r = s.ilm(ADD, [e], corr=41)
        check(r.Correlator == 41 and r.StatusSummary.Status == E.SL_TIMEOUT and not r.Results, "unanswered add %s" % r)
        s.ctl("drop", "1")
        g = s.ilm_get(corr=42)
        check(g.Correlator == 42 and g.ErrStatus.Status == E.SL_TIMEOUT and not g.Entries and not g.Eof,
              "unanswered read %s" % g)
        check(timeouts() == before + 2, "two timeouts handed to the library")
        e2 = entry(label_key(20202), [path(mp.SL_LABEL_ACTION_POP_AND_LOOKUP)])
        check(s.ilm(ADD, [e2]).StatusSummary.Status == 0, "add after the timeouts")
        g = s.ilm_get(key=label_key(20202), count=1)
        check(g.ErrStatus.Status == 0 and list(g.Entries) == [e2], "read after the timeouts %s" % g)
    finally:
        s.close()


if __name__ == "__main__":
    sys.exit(run_scenario(globals(), sys.argv[1] if len(sys.argv) > 1 else ""))
