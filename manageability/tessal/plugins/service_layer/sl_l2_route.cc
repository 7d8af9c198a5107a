// L2 registrations, limits and MAC and IMET route operations.
#include "sl_l2_route.h"

#include <cstring>

#include "sl_call.h"
#include "stream_read.h"

namespace tessal::sl {

namespace {

constexpr uint32_t kBdNameMissing = 77825;
constexpr uint32_t kInvalidArgs = 77829;

// The L2 calls' lines: registrations trace no request and wait under the
// name of their operation, which logs no time-out of its own.
constexpr SlCallTexts kL2GetTexts = {kSlTexts.refused, "%s", nullptr, nullptr, nullptr};
constexpr SlCallTexts kL2RegTexts = {kSlTexts.refused, "%s: L2Registraion invoked", kSlOpTexts.noChan, nullptr,
                                     nullptr};
constexpr SlCallTexts kL2UntracedTexts = {kSlTexts.refused, nullptr, kSlOpTexts.noChan, nullptr, nullptr};
constexpr SlCallTexts kL2RegWaitTexts = {nullptr, nullptr, nullptr, nullptr, kSlTexts.received};

// An SLIpAddress as the library takes it: IPv6 when it holds IPv6 bytes
// (exactly 16), else IPv4.
template <class Set6, class Set4>
uint32_t setIp(const slpb::SLIpAddress &a, Set6 set6, Set4 set4, const char *what)
{
    if (a.Address_case() == slpb::SLIpAddress::kV6Address && !a.v6address().empty()) {
        if (a.v6address().size() != 16) {
            slLogError("%s error 0x%x - v6 Addr", what, kInvalidArgs);
            return kInvalidArgs;
        }
        uint8_t buf[16];
        memcpy(buf, a.v6address().data(), 16);
        if (sl_api_errcode_t e = set6(buf)) {
            slLogError("%s error 0x%x - set v6 addr", what, e);
            return e;
        }
        return 0;
    }
    if (sl_api_errcode_t e = set4(a.v4address())) {
        slLogError("%s error 0x%x - set v4 addr", what, e);
        return e;
    }
    return 0;
}

uint32_t slL2RouteNhParamSet(const slpb::SLL2RouteNh &nh, uint32_t idx, sl_api_l2rib_t ev)
{
    sl_api_errcode_t e;
    if (nh.nhtype() == slpb::SLL2RouteNh::SL_L2_NH_INTERFACE) {
        // Kept as an interface next hop, so it reads back as one.
        if ((e = sl_api_l2rib_notify_set_nh_type(ev, idx, 2))) {
            slLogError("RouteNhParamSet error 0x%x - set NH type %d", e, nh.nhtype());
            return e;
        }
        if (nh.has_nhinterface() && nh.nhinterface().Interface_case() == slpb::SLInterface::kName &&
            (e = sl_api_l2rib_notify_set_nh_interface(ev, idx, std::string(nh.nhinterface().name()).c_str()))) {
            slLogError("RouteNhParamSet error 0x%x - set NH interface", e);
            return e;
        }
        return 0;
    }
    if (nh.nhtype() != slpb::SLL2RouteNh::SL_L2_NH_OVERLAY) {
        slLogError("RouteNhParamSet unknown NH type %d", nh.nhtype());
        return kInvalidArgs;
    }
    if ((e = sl_api_l2rib_notify_set_nh_type(ev, idx, 3))) {
        slLogError("RouteNhParamSet error 0x%x - set NH type %d", e, nh.nhtype());
        return e;
    }
    const slpb::SLL2OverlayNh &o = nh.nhoverlay();
    if (o.has_overlaynhip()) {
        uint32_t c = setIp(
            o.overlaynhip(), [&](const uint8_t *b) { return sl_api_l2rib_notify_set_overlay_nh_ipv6_addr(ev, idx, b, 16); },
            [&](uint32_t a) { return sl_api_l2rib_notify_set_overlay_nh_ipv4_addr(ev, idx, a); }, "RouteNhParamSet");
        if (c)
            return c;
    }
    if ((e = sl_api_l2rib_notify_set_overlay_nh_l2_label(ev, idx, o.overlaynhlabel()))) {
        slLogError("RouteNhParamSet error 0x%x - set NH L2 Label %u", e, o.overlaynhlabel());
        return e;
    }
    for (uint32_t l : o.overlaynhl3label())
        if ((e = sl_api_l2rib_notify_set_overlay_nh_l3_label(ev, idx, l))) {
            slLogError("RouteNhParamSet error 0x%x - set NH L3 Label %u", e, l);
            return e;
        }
    if (!o.overlaynhroutermac().empty()) {
        if (o.overlaynhroutermac().size() != 6) {
            slLogError("RouteNhParamSet error 0x%x - router mac", kInvalidArgs);
            return kInvalidArgs;
        }
        uint8_t mac[6];
        memcpy(mac, o.overlaynhroutermac().data(), 6);
        if ((e = sl_api_l2rib_notify_set_overlay_nh_rmac(ev, idx, mac, 6))) {
            slLogError("RouteNhParamSet error 0x%x - set router mac", e);
            return e;
        }
    }
    return 0;
}

uint32_t slL2RouteMacParamSet(const slpb::SLL2MacRoute &r, sl_api_l2rib_t ev)
{
    sl_api_errcode_t e;
    const std::string &mac = r.routekey().macaddress();
    if (mac.size() != 6) {
        slLogError("MacParamSet error 0x%x - mac missing", kInvalidArgs);
        return kInvalidArgs;
    }
    uint8_t buf[6];
    memcpy(buf, mac.data(), 6);
    if ((e = sl_api_l2rib_mac_notify_set_macaddr(ev, buf, 6))) {
        slLogError("MacParamSet error 0x%x - set mac addr", e);
        return e;
    }
    if (r.routekey().has_ipaddress()) {
        uint32_t c = setIp(
            r.routekey().ipaddress(), [&](const uint8_t *b) { return sl_api_l2rib_mac_notify_set_ipv6_addr(ev, b, 16); },
            [&](uint32_t a) { return sl_api_l2rib_mac_notify_set_ipv4_addr(ev, a); }, "MacParamSet");
        if (c)
            return c;
    }
    if ((e = sl_api_l2rib_mac_notify_set_seqnum(ev, r.sequencenum()))) {
        slLogError("MacParamSet error 0x%x - set seq num", e);
        return e;
    }
    uint32_t n = static_cast<uint32_t>(r.nexthoplist_size());
    if ((e = sl_api_l2rib_notify_set_nh_count(ev, n))) {
        slLogError("MacParamSet error 0x%x - set NH count", e);
        return e;
    }
    if (n == 0)
        return 0;
    if ((e = sl_api_l2rib_notify_set_nh_array(ev, n))) {
        slLogError("MacParamSet error 0x%x - set NH array", e);
        return e;
    }
    // The first next hop that fails fails the route: a later good one must
    // not hide it.
    for (uint32_t i = 0; i < n; i++)
        if (uint32_t c = slL2RouteNhParamSet(r.nexthoplist(static_cast<int>(i)), i, ev)) {
            slLogError("MacParamSet error 0x%x - set NH", c);
            return c;
        }
    return 0;
}

uint32_t slL2RouteImetParamSet(const slpb::SLL2ImetRoute &r, sl_api_l2rib_t ev)
{
    slLogInfo("***** slL2RouteImetParamSet: ");
    sl_api_errcode_t e;
    if (r.encaptype() == slpb::SL_ENCAP_VXLAN || r.encaptype() == slpb::SL_ENCAP_MPLS) {
        if ((e = sl_api_l2rib_imet_notify_set_encap_type(ev, static_cast<uint32_t>(r.encaptype())))) {
            slLogError("ImetParamSet error 0x%x - set encap", e);
            return e;
        }
    }
    if ((e = sl_api_l2rib_imet_notify_set_key_eth_tag_id(ev, r.routekey().ethtagid()))) {
        slLogError("ImetParamSet error 0x%x - set ethId", e);
        return e;
    }
    if (r.routekey().has_ipaddress()) {
        uint32_t c = setIp(
            r.routekey().ipaddress(), [&](const uint8_t *b) { return sl_api_l2rib_imet_notify_set_ipv6_addr(ev, b, 16); },
            [&](uint32_t a) { return sl_api_l2rib_imet_notify_set_ipv4_addr(ev, a); }, "ImetParamSet");
        if (c)
            return c;
    }
    if ((e = sl_api_l2rib_imet_notify_set_pmsi_label(ev, r.label()))) {
        slLogError("ImetParamSet error 0x%x - set label", e);
        return e;
    }
    if ((e = sl_api_l2rib_imet_notify_set_pmsi_tunnel_type(ev, static_cast<uint32_t>(r.tunneltype())))) {
        slLogError("ImetParamSet error 0x%x - set pmsi tunnel type", e);
        return e;
    }
    // The identifier goes in a 16-byte buffer: a longer value or a length
    // past it is refused, never copied or read beyond it.
    if (r.tunnelidlength() > 16 || r.tunnelidvalue().size() > 16 || r.tunnelidvalue().size() < r.tunnelidlength()) {
        slLogError("ImetParamSet error 0x%x - tunnel id of %zu bytes, length %u", kInvalidArgs,
                   r.tunnelidvalue().size(), r.tunnelidlength());
        return kInvalidArgs;
    }
    if ((e = sl_api_l2rib_imet_notify_set_pmsi_tunnel_len(ev, r.tunnelidlength()))) {
        slLogError("ImetParamSet error 0x%x - set pmsi tunnel len", e);
        return e;
    }
    uint8_t id[16] = {};
    memcpy(id, r.tunnelidvalue().data(), r.tunnelidvalue().size());
    if ((e = sl_api_l2rib_imet_notify_set_pmsi_tunnel_id(ev, id, r.tunnelidlength()))) {
        slLogError("ImetParamSet error 0x%x - set pmsi tunnel id", e);
        return e;
    }
    return 0;
}

// Fills rsp from an answer and frees the batch: one result per failed
// route, with its key (MAC or IMET).
void slL2GetRouteMsgRsp(sl_api_batch_t b, uint32_t err, const slpb::SLL2RouteMsg &req, slpb::SLL2RouteMsgRsp *rsp)
{
    uint32_t status = err;
    if (err && b) {
        uint32_t count = 0;
        if (sl_api_errcode_t e = sl_api_l2rib_batch_get_l2rib_count(b, &count)) {
            status = e;
            slLogError("cannot get route count from batch");
        } else if (count != static_cast<uint32_t>(req.routes_size())) {
            status = kSlEinval;
            slLogError("route count %u in answer does not match %d routes", count, req.routes_size());
        } else if (err == kSlSomeErr) {
            for (uint32_t i = 0; i < count; i++) {
                sl_api_errcode_t e = 0, res = 0;
                sl_api_l2rib_t ev = sl_api_l2rib_batch_get_l2rib(b, i, &e);
                if (e || !ev) {
                    res = e ? e : kSlInternal;
                    slLogError("unexpected null route at index %u, err %u", i, res);
                } else if (sl_api_errcode_t e2 = sl_api_l2rib_get_batch_op_result(ev, &res)) {
                    slLogError("cannot get op result from route %u, slErr 0x%0x", i, e2);
                    res = e2;
                }
                if (!res)
                    continue;
                slLogError("result from route %u, err 0x%0x", i, res);
                const slpb::SLL2Route &rt = req.routes(static_cast<int>(i));
                auto *r = rsp->add_results();
                r->mutable_errstatus()->set_status(static_cast<Errno>(res));
                auto *k = r->mutable_routekey();
                k->set_bdname(rt.bdname());
                k->set_type(rt.type());
                if (rt.type() == slpb::SL_L2_ROUTE_MAC) {
                    *k->mutable_mackey() = rt.macroute().routekey();
                } else if (rt.type() == slpb::SL_L2_ROUTE_IMET) {
                    *k->mutable_imetkey() = rt.imetroute().routekey();
                }
            }
        } else {
            slLogError("batch of %u routes failed, result %u", count, err);
        }
    }
    rsp->mutable_statussummary()->set_status(static_cast<Errno>(status));
    call_dtor(sl_api_l2rib_batch_dtor, b);
}

}  // namespace

slStreamChan &slL2StreamChan()
{
    static slStreamChan s;
    return s;
}

int slL2RouteRsp(sl_api_batch_t b, uint32_t err, uint64_t chan)
{
    if (!slChanTable().deliver(chan, slBatchResult{b, err, chan})) {
        slLogError("No channel: chanID=%llu", slL2U64(chan));
        call_dtor(sl_api_l2rib_batch_dtor, b);
        return -1;
    }
    slLogInfo("L2RouteRsp: send sl_api batch result via chanID %llu", slL2U64(chan));
    return 0;
}

extern "C" void sl_l2_route_cb(sl_api_batch_t b, sl_api_errcode_t err, uint64_t chan)
{
    slL2RouteRsp(b, err, chan);
}

Status SLL2OperServer::SLL2GlobalsGet(ServerContext *ctx, const slpb::SLL2GlobalsGetMsg *req,
                                      slpb::SLL2GlobalsGetMsgRsp *rsp)
{
    auto status = [rsp](uint32_t c) {
        rsp->mutable_errstatus()->set_status(static_cast<Errno>(c));
        return Status::OK;
    };
    if (uint32_t c = SlCall(ctx, kSlLog, kL2GetTexts, "SLL2GlobalsGet", "SLL2GlobalsGet: nil getMsg").admit(req))
        return status(c);
    uint32_t v = 0;
    if (sl_api_errcode_t e = sl_api_max_l2_bd_reg_msg_per_batch(&v)) {
        slLogError("sl_api get max bd reg msg per batch failed 0x%x", e);
        return status(e);
    }
    rsp->set_maxbdregperbdregmsg(v);
    if (sl_api_errcode_t e = sl_api_max_l2_routes_per_batch(&v)) {
        slLogError("sl_api get max l2 routes per batch failed 0x%x", e);
        return status(e);
    }
    rsp->set_maxrouteperroutemsg(v);
    return status(0);
}

namespace {

// The global registration event into batch b and the library's operation
// answering on chanID: 0, or the status to answer. b is the library's once
// sent, freed here otherwise.
uint32_t l2RegAsk(sl_api_batch_t b, uint32_t opcode, const char *op, uint64_t chanID)
{
    sl_api_errcode_t err = 0;
    sl_api_l2rib_t ev = sl_api_l2rib_event_ctor(&err);
    if (err || !ev) {
        slLogError("%s failed to create L2 event for registration", op);
        if (ev)
            sl_api_l2rib_event_dtor(ev);
        sl_api_l2rib_batch_dtor(b);
        return err ? err : kSlInternal;
    }
    if ((err = sl_api_l2rib_set_event_type(ev, 2)))
        slLogError("%s failed to set notify type in L2 Reg event", op);
    else if ((err = sl_api_l2rib_regop_set_opcode(ev, opcode)))
        slLogError("%s failed to set oper type in L2 event for registration", op);
    else if ((err = sl_api_l2rib_batch_set_l2rib(b, ev, 0)))
        slLogError("%s Could not set L2 event for registration, err 0x%x", op, err);
    if (err) {
        sl_api_l2rib_event_dtor(ev);
        sl_api_l2rib_batch_dtor(b);
        return err;
    }
    if ((err = sl_api_l2rib_batch_process_regop(b, sl_l2_route_cb, chanID))) {
        sl_api_l2rib_batch_dtor(b);
        slLogError("failed to %s batch", op);
        return err;
    }
    return 0;
}

}  // namespace

Status SLL2OperServer::SLL2RegOp(ServerContext *ctx, const slpb::SLL2RegMsg *req, slpb::SLL2RegMsgRsp *rsp)
{
    auto status = [rsp](uint32_t c) {
        rsp->mutable_regstatus()->set_status(static_cast<Errno>(c));
        return Status::OK;
    };
    SlCall call(ctx, kSlLog, kL2RegTexts, "SLL2RegOp", "SLL2RegOp: slRegMsg is nil");
    if (uint32_t c = call.open(req))
        return status(c);
    uint32_t opcode = 0;
    int opn = 0;
    switch (req->oper()) {
    case slpb::SL_REGOP_REGISTER:
        slLogInfo("SLL2RegOp: SL_API_L2RIB_REGOP_GLOBAL_REGISTER ");
        opcode = 8, opn = 24;
        break;
    case slpb::SL_REGOP_UNREGISTER:
        slLogInfo("SLL2RegOp: SL_API_L2RIB_REGOP_GLOBAL_UNREGISTER ");
        opcode = 9, opn = 26;
        break;
    case slpb::SL_REGOP_EOF:
        slLogInfo("SLL2RegOp: SL_API_L2RIB_REGOP_GLOBAL_EOF");
        opcode = 10, opn = 25;
        break;
    default:
        slLogError("slRegMsg unknown Oper %d", req->oper());
        return status(kSlEinval);
    }
    const char *op = SlOpStr(opn);
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_l2rib_batch_ctor(1, &err);
    if (err || !b) {
        slLogError("%s failed to create L2Reg batch", op);
        call_dtor(sl_api_l2rib_batch_dtor, b);
        return status(err ? err : kSlInternal);
    }
    if (uint32_t c = l2RegAsk(b, opcode, op, call.chanID()))
        return status(c);
    slBatchResult r;
    if (uint32_t c = slCallWait(ctx, call.chan(), kSlLog, kL2RegWaitTexts, op, &r))
        return status(c);
    // An unregistration answer ends the notification stream whatever its
    // code: the client is leaving.
    if (req->oper() == slpb::SL_REGOP_UNREGISTER) {
        uint64_t cur;
        {
            std::lock_guard<std::mutex> g(slL2StreamChan().chanLock);
            cur = slL2StreamChan().currentChanID.load();
        }
        if (cur)
            slL2RouteRsp(nullptr, kSlNotifTerm, cur);
    }
    call_dtor(sl_api_l2rib_batch_dtor, r.batch);
    return status(r.batchErr);
}

namespace {

// One bridge-domain registration event into batch b, or its error code
// (kept in the batch in its place); 0, or the status to fail the request
// with when the batch cannot take the entry.
uint32_t bdRegEntry(sl_api_batch_t b, const std::string &name, uint32_t i, uint32_t opcode, const char *op)
{
    sl_api_errcode_t err = 0;
    sl_api_l2rib_t ev = nullptr;
    uint32_t code = 0;
    if (name.empty()) {
        slLogError("%s NULL BD name, bdIdx=%u", op, i);
        code = kBdNameMissing;
    } else {
        ev = sl_api_l2rib_event_ctor(&err);
        if (err || !ev) {
            slLogError("%s failed to create L2 event for Bd index %u", op, i);
            if (ev)
                sl_api_l2rib_event_dtor(ev);
            ev = nullptr;
            code = err ? err : kSlInternal;
        } else {
            if ((err = sl_api_l2rib_set_event_type(ev, 2)))
                slLogError("%s failed to set event type for Bd index %u", op, i);
            if ((err = sl_api_l2rib_regop_set_opcode(ev, opcode)))
                slLogError("%s failed to set opcode for Bd index %u", op, i);
            if ((code = sl_api_l2rib_regop_register_set_bdname(ev, name.c_str())))
                slLogError("%s failed to set name for Bd index %u", op, i);
        }
    }
    if ((err = sl_api_l2rib_batch_set_l2rib(b, ev, code))) {
        // A batch one entry short would answer names against the wrong
        // ones: the request fails instead.
        slLogError("%s Could not set L2 event for Bd index %u, err 0x%x", op, i, err);
        if (ev)
            sl_api_l2rib_event_dtor(ev);
        return err;
    }
    return 0;
}

// The library's answer: the request's status, and one result per bridge
// domain the library refused when only some were.
uint32_t bdRegResult(const slBatchResult &r, const slpb::SLL2BdRegMsg &req, slpb::SLL2BdRegMsgRsp *rsp)
{
    uint32_t st = r.batchErr;
    if (!r.batchErr || !r.batch)
        return st;
    uint32_t n = static_cast<uint32_t>(req.bdregname_size());
    uint32_t count = 0;
    if (sl_api_errcode_t ce = sl_api_l2rib_batch_get_l2rib_count(r.batch, &count)) {
        slLogError("cannot get bd count from batch");
        return ce;
    }
    if (r.batchErr != kSlSomeErr) {
        slLogError("batch of %u bd msgs failed, result %u", count, r.batchErr);
        return st;
    }
    for (uint32_t i = 0; i < count; i++) {
        sl_api_errcode_t ge = 0, res = 0;
        sl_api_l2rib_t ev = sl_api_l2rib_batch_get_l2rib(r.batch, i, &ge);
        if (ge || !ev) {
            res = ge ? ge : kSlInternal;
            slLogError("unexpected null bd msg at index %u, err %u", i, res);
        } else if (sl_api_errcode_t e2 = sl_api_l2rib_get_batch_op_result(ev, &res)) {
            slLogError("cannot get op result from bd at index %u, slErr 0x%0x", i, e2);
            res = e2;
        }
        if (!res || i >= n)
            continue;
        auto *x = rsp->add_results();
        x->mutable_errstatus()->set_status(static_cast<Errno>(res));
        x->set_bdname(req.bdregname(static_cast<int>(i)));
    }
    return st;
}

}  // namespace

Status SLL2OperServer::SLL2BdRegOp(ServerContext *ctx, const slpb::SLL2BdRegMsg *req, slpb::SLL2BdRegMsgRsp *rsp)
{
    auto status = [rsp](uint32_t c) {
        rsp->mutable_statussummary()->set_status(static_cast<Errno>(c));
        return Status::OK;
    };
    slLogInfo("SLL2BdRegOp: entered number of BDs %d", req ? req->bdregname_size() : 0);
    SlCall call(ctx, kSlLog, kL2UntracedTexts, "SLL2BdRegOp");
    if (uint32_t c = call.admit(req))
        return status(c);
    if (!req)
        return status(kSlEinval);
    if (uint32_t c = call.openChan())
        return status(c);
    uint32_t opcode = 0;
    int opn = 0;
    switch (req->oper()) {
    case slpb::SL_REGOP_REGISTER:
        opcode = 1, opn = 27;
        break;
    case slpb::SL_REGOP_UNREGISTER:
        opcode = 2, opn = 29;
        break;
    case slpb::SL_REGOP_EOF:
        opcode = 7, opn = 28;
        break;
    default:
        slLogError("bdRegMsg unknown Oper %d", req->oper());
        return status(kSlEinval);
    }
    const char *op = SlOpStr(opn);
    sl_api_errcode_t err = 0;
    uint32_t n = static_cast<uint32_t>(req->bdregname_size());
    sl_api_batch_t b = sl_api_l2rib_batch_ctor(n, &err);
    if (err || !b) {
        slLogError("%s failed to create BdReg batch", op);
        call_dtor(sl_api_l2rib_batch_dtor, b);
        return status(err ? err : kSlInternal);
    }
    for (uint32_t i = 0; i < n; i++) {
        if (uint32_t c = bdRegEntry(b, req->bdregname(static_cast<int>(i)), i, opcode, op)) {
            sl_api_l2rib_batch_dtor(b);
            return status(c);
        }
    }
    if ((err = sl_api_l2rib_batch_process_regop(b, sl_l2_route_cb, call.chanID()))) {
        sl_api_l2rib_batch_dtor(b);
        slLogError("failed to %s batch", op);
        return status(err);
    }
    slBatchResult r;
    if (uint32_t c = slCallWait(ctx, call.chan(), kSlLog, kL2RegWaitTexts, op, &r))
        return status(c);
    uint32_t st = bdRegResult(r, *req, rsp);
    call_dtor(sl_api_l2rib_batch_dtor, r.batch);
    return status(st);
}

namespace {
// The operation's code among the service layer's operations; an operation
// past the L2 ones (a peer's value, any 32 bits) names none.
int l2_op_code(int oper) { return oper > 0 && oper <= 9 ? 20 + oper : 0; }
}  // namespace

uint32_t slL2RouteBuild(const slpb::SLL2RouteMsg &req, uint32_t oper, sl_api_batch_t b)
{
    const char *op = SlOpStr(l2_op_code(req.oper()));
    for (int i = 0; i < req.routes_size(); i++) {
        const slpb::SLL2Route &rt = req.routes(i);
        sl_api_l2rib_t ev = nullptr;
        uint32_t code = 0;
        sl_api_errcode_t err = 0;
        if (rt.bdname().empty()) {
            slLogError("%s NULL BD name, routeIdx=%d", op, i);
            code = kBdNameMissing;
        } else if ((ev = sl_api_l2rib_event_ctor(&err)), err || !ev) {
            slLogError("%s failed to create L2 event for route index %d", op, i);
            if (ev)
                sl_api_l2rib_event_dtor(ev);
            ev = nullptr;
            code = err ? err : kSlInternal;
        } else {
            if ((err = sl_api_l2rib_set_event_type(ev, 1)))
                slLogError("%s failed to set notify type in L2 event for route index %d", op, i);
            if ((err = sl_api_l2rib_notify_set_oper(ev, oper)))
                slLogError("%s failed to set oper type in L2 event for route index %d", op, i);
            // A route whose parameters cannot be set goes with that code,
            // never as a good route.
            if (rt.type() == slpb::SL_L2_ROUTE_MAC) {
                if ((code = sl_api_l2rib_notify_set_obj_type(ev, 2)))
                    slLogError("%s failed to set Mac obj type in L2 event for routeIdx %d", op, i);
                else if ((code = slL2RouteMacParamSet(rt.macroute(), ev)))
                    slLogError("%s failed to set Mac params in L2 event for routeIdx %d", op, i);
            } else if (rt.type() == slpb::SL_L2_ROUTE_IMET) {
                slLogInfo("SLL2RouteType_SL_L2_ROUTE_IMET: case");
                if ((code = sl_api_l2rib_notify_set_obj_type(ev, 3)))
                    slLogError("%s failed to set IMET obj type in L2 event for routeIdx %d", op, i);
                else if ((code = slL2RouteImetParamSet(rt.imetroute(), ev)))
                    slLogError("%s failed to set IMET params in L2 event for routeIdx %d", op, i);
            } else {
                slLogError("%s unknown L2 route type %d in route index %d", op, rt.type(), i);
                code = kInvalidArgs;
            }
            std::string bd = rt.bdname();
            if (sl_api_errcode_t ne = sl_api_l2rib_notify_set_bdname(ev, bd.c_str())) {
                slLogError("%s failed to set BD name in L2 event for route index %d", op, i);
                if (!code)
                    code = ne;
            }
        }
        if ((err = sl_api_l2rib_batch_set_l2rib(b, ev, code))) {
            slLogError("%s Could not set L2 event for route index %d, err 0x%x", op, i, err);
            if (ev)
                sl_api_l2rib_event_dtor(ev);
            return err;
        }
    }
    return 0;
}

slpb::SLL2RouteMsgRsp slL2RouteOpWrapper(const slpb::SLL2RouteMsg &req, SlChanParam &e, ServerContext *ctx)
{
    slpb::SLL2RouteMsgRsp rsp;
    rsp.set_correlator(req.correlator());
    auto answer = [&rsp](uint32_t c) {
        rsp.mutable_statussummary()->set_status(static_cast<Errno>(c));
        return rsp;
    };
    slLogInfo("SLL2RouteOpWrapper: invoked");
    uint32_t oper = req.oper() == slpb::SL_OBJOP_ADD || req.oper() == slpb::SL_OBJOP_UPDATE ? 1
                    : req.oper() == slpb::SL_OBJOP_DELETE                                  ? 2
                                                                                           : 0;
    if (!oper) {
        slLogError("routeMsg unknown Oper %d", req.oper());
        return answer(kSlEinval);
    }
    const char *op = SlOpStr(l2_op_code(req.oper()));
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_l2rib_batch_ctor(static_cast<uint32_t>(req.routes_size()), &err);
    if (err || !b) {
        slLogError("%s failed to create route batch", op);
        call_dtor(sl_api_l2rib_batch_dtor, b);
        return answer(err ? err : kSlInternal);
    }
    if ((err = sl_api_batch_set_correlator(b, req.correlator()))) {
        slLogError("%s: correlator error 0x%x", op, err);
        sl_api_l2rib_batch_dtor(b);
        return answer(err);
    }
    if (uint32_t c = slL2RouteBuild(req, oper, b)) {
        sl_api_l2rib_batch_dtor(b);
        return answer(c);
    }
    if ((err = sl_api_l2rib_batch_process_notify(b, sl_l2_route_cb, e.chanID))) {
        sl_api_l2rib_batch_dtor(b);
        slLogError("failed to %s batch", op);
        return answer(err);
    }
    slBatchResult r;
    if (uint32_t c = slCallWait(ctx, e, kSlLog, kSlWaitTexts, op, &r))
        return answer(c);
    slL2GetRouteMsgRsp(r.batch, r.batchErr, req, &rsp);
    return rsp;
}

Status SLL2OperServer::SLL2RouteOp(ServerContext *ctx, const slpb::SLL2RouteMsg *req, slpb::SLL2RouteMsgRsp *rsp)
{
    slLogInfo("***** SLL2RouteOp: entered");
    auto status = [rsp](uint32_t c) {
        rsp->mutable_statussummary()->set_status(static_cast<Errno>(c));
        return Status::OK;
    };
    SlCall call(ctx, kSlLog, kL2UntracedTexts, "SLL2RouteOp", "SLL2RouteOp: routeMsg nil");
    if (uint32_t c = call.admit(req))
        return status(c);
    rsp->set_correlator(req->correlator());
    if (uint32_t c = call.openChan())
        return status(c);
    *rsp = slL2RouteOpWrapper(*req, call.chan(), ctx);
    return Status::OK;
}

Status SLL2OperServer::SLL2RouteOpStream(ServerContext *ctx,
                                         grpc::ServerReaderWriter<slpb::SLL2RouteMsgRsp, slpb::SLL2RouteMsg> *s)
{
    auto send = [s](const slpb::SLL2RouteMsgRsp &rsp) {
        slLogInfo("slL2RouteOpStreamSendMsg: Corr %llu Status %s len %d", slL2U64(rsp.correlator()),
                  slErrName(rsp.statussummary().status()).c_str(), rsp.results_size());
        if (!s->Write(rsp)) {
            slLogError("slL2RouteOpStreamSendMsg: could not send error %s", "write failed");
            return false;
        }
        return true;
    };
    SlCall call(ctx, kSlLog, kSlStreamTexts, "SLL2RouteOpStream");
    if (uint32_t c = call.admit(); c || (c = call.openChan())) {
        slpb::SLL2RouteMsgRsp rsp;
        rsp.mutable_statussummary()->set_status(static_cast<Errno>(c));
        send(rsp);
        return Status::OK;
    }
    SlChanParam &e = call.chan();
    slpb::SLL2RouteMsg req;
    Status end;
    while (tessal::wire::streamRead(s, &req, &end)) {
        slpb::SLL2RouteMsgRsp rsp = slL2RouteOpWrapper(req, e, ctx);
        if (rsp.statussummary().status() == kSlTimeout) {
            if (ctx->IsCancelled())
                return Status::CANCELLED;
            // The late answer must find no channel, not the next message.
            if (!call.renewChan()) {
                send(rsp);
                return Status::OK;
            }
        }
        if (!send(rsp)) {
            slLogError("SLL2RouteOpStream: Send error %s - Exiting", "write failed");
            return Status(grpc::StatusCode::UNAVAILABLE, "send failed");
        }
    }
    if (!end.ok()) {
        slLogError("SLL2RouteOpStream: Recv error %s chanId %llu", end.error_message().c_str(), slL2U64(e.chanID));
        return end;
    }
    slLogInfo("SLL2RouteOpStream: Exiting - chanId %llu", slL2U64(e.chanID));
    return Status::OK;
}

}  // namespace tessal::sl
