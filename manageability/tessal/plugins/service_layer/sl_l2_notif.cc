// L2 notifications: library events into SLL2Notif messages, and the
// notification stream with its reader task and subscription requests.
#include <atomic>
#include <cstring>
#include <thread>

#include "sl_call.h"
#include "sl_l2_route.h"
#include "stream_read.h"

namespace tessal::sl {

namespace {

constexpr uint32_t kL2InvalidArgs = 77829;
constexpr size_t kNotifQueue = 1024;
constexpr uint32_t kNameBuf = 128;

std::string bytes(const uint8_t *p, size_t n)
{
    return std::string(reinterpret_cast<const char *>(p), n);
}

uint32_t slL2ParseOperFromNotif(sl_api_l2rib_t ev, slpb::SLObjectOp *op)
{
    uint32_t v = 0;
    if (sl_api_errcode_t e = sl_api_l2rib_notify_get_oper(ev, &v)) {
        slLogError("slL2ParseOperNotif: error get oper 0x%x", e);
        return e;
    }
    if (v == 1) {
        *op = slpb::SL_OBJOP_UPDATE;
        return 0;
    }
    if (v == 2) {
        *op = slpb::SL_OBJOP_DELETE;
        return 0;
    }
    if (v == 0 || v == 3)
        slLogError("slL2ParseOperNotif:invalid oper");
    return kSlEinval;
}

uint32_t bdName(sl_api_l2rib_t ev, std::string *out)
{
    char buf[kNameBuf] = {};
    if (sl_api_errcode_t e = sl_api_l2rib_notify_get_bdname(ev, buf, sizeof(buf)))
        return e;
    *out = slGetCString(buf, sizeof(buf));
    return 0;
}

// An address of the given family (1 IPv4, 2 IPv6) into a; 0 or the code.
template <class Get4, class Get6>
uint32_t readIp(uint32_t afi, slpb::SLIpAddress *a, Get4 get4, Get6 get6, const char *who)
{
    sl_api_errcode_t e;
    if (afi == 1) {
        uint32_t v = 0;
        if ((e = get4(&v))) {
            slLogError("%s: v4Addr error 0x%x", who, e);
            return e;
        }
        a->set_v4address(v);
    } else {
        uint8_t buf[16] = {};
        if ((e = get6(buf))) {
            slLogError("%s: v6Addr error 0x%x", who, e);
            return e;
        }
        a->set_v6address(bytes(buf, 16));
    }
    return 0;
}

uint32_t slL2ParseBdNotif(sl_api_l2rib_t ev, slpb::SLL2BdStateInfo *bd)
{
    slpb::SLObjectOp op;
    if (uint32_t e = slL2ParseOperFromNotif(ev, &op)) {
        slLogError("slL2ParseBDNotif: Cannot get oper 0x%x", e);
        return e;
    }
    std::string name;
    if (uint32_t e = bdName(ev, &name)) {
        slLogError("slL2ParseBdNotif: Cannot get Bd Name 0x%x", e);
        return e;
    }
    bd->set_bdname(name);
    uint32_t st = 0;
    if (sl_api_errcode_t e = sl_api_l2rib_bd_notify_get_bdstate(ev, &st)) {
        slLogError("slL2ParseBdNotif: Cannot get Bd State 0x%x", e);
        return e;
    }
    if (st >= 1 && st <= 3)
        bd->set_bdstate(static_cast<slpb::SLL2BdStateInfo::SLL2BdState>(st));
    slLogInfo("slL2ParseBdNotif: BD State %s", bd->ShortDebugString().c_str());
    return 0;
}

// One overlay next hop of a MAC notification: address, encapsulation,
// labels and router MAC.
uint32_t macOverlayNhParse(sl_api_l2rib_t ev, uint32_t i, slpb::SLL2OverlayNh *o, const char *w)
{
    sl_api_errcode_t e;
    uint32_t nafi = 0;
    if ((e = sl_api_l2rib_notify_get_overlay_nh_afi(ev, i, &nafi))) {
        slLogError("slL2ParseMacNotif: Cannot get nh afi 0x%x", e);
        return e;
    }
    if (nafi != 1 && nafi != 2) {
        slLogError("slL2ParseMacNotif: No NH Ip nhAddr");
        return kSlEinval;
    }
    if ((e = readIp(
             nafi, o->mutable_overlaynhip(),
             [&](uint32_t *v) { return sl_api_l2rib_notify_get_overlay_nh_ipv4_addr(ev, i, v); },
             [&](uint8_t *b) { return sl_api_l2rib_notify_get_overlay_nh_ipv6_addr(ev, i, b, 16); }, w)))
        return e;
    uint32_t v = 0;
    if ((e = sl_api_l2rib_notify_get_overlay_nh_encap_type(ev, i, &v))) {
        slLogError("slL2ParseMacNotif: Cannot get encap type 0x%x", e);
        return e;
    }
    o->set_overlaynhencap(v == 1 || v == 2 ? static_cast<slpb::SLEncapType>(v) : slpb::SL_ENCAP_RESERVED);
    if ((e = sl_api_l2rib_notify_get_overlay_nh_l2_label(ev, i, &v))) {
        slLogError("slL2ParseMacNotif: Cannot get l2 label 0x%x", e);
        return e;
    }
    o->set_overlaynhlabel(v);
    uint32_t nl = 0;
    if ((e = sl_api_l2rib_notify_get_overlay_nh_l3_label_count(ev, i, &nl))) {
        slLogError("slL2ParseMacNotif: Cannot get l3 labels 0x%x", e);
        return e;
    }
    for (uint32_t k = 0; k < nl; k++) {
        if ((e = sl_api_l2rib_notify_get_overlay_nh_l3_label(ev, i, k, &v))) {
            slLogError("slL2ParseMacNotif: Cannot get l3 label 0x%x", e);
            return e;
        }
        o->add_overlaynhl3label(v);
    }
    uint8_t rmac[6] = {};
    if ((e = sl_api_l2rib_notify_get_overlay_nh_rmac(ev, i, rmac, 6))) {
        slLogError("slL2ParseMacNotif: Cannot get router mac 0x%x", e);
        return e;
    }
    o->set_overlaynhroutermac(bytes(rmac, 6));
    return 0;
}

// Next hop i of a MAC notification, by its type.
uint32_t macNhParse(sl_api_l2rib_t ev, uint32_t i, slpb::SLL2RouteNh *nh, const char *w)
{
    sl_api_errcode_t e;
    uint32_t t = 0;
    slLogError("slL2ParseMacNotif: Nh index %u", i);
    if ((e = sl_api_l2rib_notify_get_nh_type(ev, i, &t))) {
        slLogError("slL2ParseMacNotif:Cannot get next hop type 0x%x", e);
        return e;
    }
    if (t == 2) {
        // An interface next hop reads back as one, with its interface.
        nh->set_nhtype(slpb::SLL2RouteNh::SL_L2_NH_INTERFACE);
        char ifname[kNameBuf] = {};
        if ((e = sl_api_l2rib_notify_get_nh_interface(ev, i, ifname, sizeof(ifname)))) {
            slLogError("slL2ParseMacNotif: Cannot get nh interface 0x%x", e);
            return e;
        }
        if (ifname[0])
            nh->mutable_nhinterface()->set_name(slGetCString(ifname, sizeof(ifname)));
        return 0;
    }
    if (t != 3)
        return kSlEinval;
    nh->set_nhtype(slpb::SLL2RouteNh::SL_L2_NH_OVERLAY);
    return macOverlayNhParse(ev, i, nh->mutable_nhoverlay(), w);
}

uint32_t slL2ParseMacNotif(sl_api_l2rib_t ev, slpb::SLL2Route *rt, slpb::SLObjectOp *op)
{
    const char *w = "slL2ParseMacNotif";
    sl_api_errcode_t e;
    rt->set_type(slpb::SL_L2_ROUTE_MAC);
    if ((e = slL2ParseOperFromNotif(ev, op))) {
        slLogError("slL2ParseMacNotif: Cannot get oper 0x%x", e);
        return e;
    }
    std::string name;
    if ((e = bdName(ev, &name))) {
        slLogError("slL2ParseMacNotif: Cannot get Bd Name 0x%x", e);
        return e;
    }
    rt->set_bdname(name);
    slpb::SLL2MacRoute *m = rt->mutable_macroute();
    uint8_t mac[6] = {};
    if ((e = sl_api_l2rib_mac_notify_get_macaddr(ev, mac, 6))) {
        slLogError("slL2ParseMacNotif: Cannot get mac addr 0x%x", e);
        return e;
    }
    m->mutable_routekey()->set_macaddress(bytes(mac, 6));
    slLogInfo("slL2ParseMacNotif: Mac addr [%u %u %u %u %u %u]", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    uint32_t afi = 0;
    if ((e = sl_api_l2rib_mac_notify_get_afi(ev, &afi))) {
        slLogError("slL2ParseMacNotif: Cannot get afi 0x%x", e);
        return e;
    }
    if (afi == 3) {
        slLogError("slL2ParseMacNotif: Incorrect AFI for addr error 0x%x", kL2InvalidArgs);
        return kL2InvalidArgs;
    }
    // A family without an address still gives the key its (empty) address.
    slpb::SLIpAddress *ip = m->mutable_routekey()->mutable_ipaddress();
    if (afi == 1 || afi == 2) {
        if ((e = readIp(
                 afi, ip, [&](uint32_t *v) { return sl_api_l2rib_mac_notify_get_ipv4_addr(ev, v); },
                 [&](uint8_t *b) { return sl_api_l2rib_mac_notify_get_ipv6_addr(ev, b, 16); }, w)))
            return e;
    }
    uint32_t seq = 0;
    if ((e = sl_api_l2rib_mac_notify_get_seqnum(ev, &seq))) {
        slLogError("slL2ParseMacNotif: Cannot get sequence number 0x%x", e);
        return e;
    }
    m->set_sequencenum(seq);
    uint8_t esi[10] = {};
    if ((e = sl_api_l2rib_mac_notify_get_esi(ev, esi, 10))) {
        slLogError("slL2ParseMacNotif: Cannot get esi 0x%x", e);
        return e;
    }
    m->mutable_macesi()->set_esi(bytes(esi, 10));
    uint32_t n = 0;
    if ((e = sl_api_l2rib_notify_get_nh_count(ev, &n))) {
        slLogError("slL2ParseMacNotif: Cannot get next hop count 0x%x", e);
        return e;
    }
    for (uint32_t i = 0; i < n; i++)
        if ((e = macNhParse(ev, i, m->add_nexthoplist(), w)))
            return e;
    slLogInfo("slL2ParseMacNotif: Mac Route %s", rt->ShortDebugString().c_str());
    return 0;
}

uint32_t slL2ParseImetNotif(sl_api_l2rib_t ev, slpb::SLL2Route *rt, slpb::SLObjectOp *op)
{
    const char *w = "slL2ParseImetNotif";
    sl_api_errcode_t e;
    rt->set_type(slpb::SL_L2_ROUTE_IMET);
    if ((e = slL2ParseOperFromNotif(ev, op))) {
        slLogError("slL2ParseImetNotif: Cannot get oper 0x%x", e);
        return e;
    }
    std::string name;
    if ((e = bdName(ev, &name))) {
        slLogError("slL2ParseImetNotif: Cannot get Bd Name 0x%x", e);
        return e;
    }
    rt->set_bdname(name);
    slpb::SLL2ImetRoute *m = rt->mutable_imetroute();
    uint32_t afi = 0;
    if ((e = sl_api_l2rib_imet_notify_get_afi(ev, &afi))) {
        slLogError("slL2ParseImetNotif: Cannot get afi 0x%x", e);
        return e;
    }
    // A route without address is still an IMET route: its key carries no
    // IpAddress, the rest of the record as read.
    if (afi == 1 || afi == 2) {
        if ((e = readIp(
                 afi, m->mutable_routekey()->mutable_ipaddress(),
                 [&](uint32_t *v) { return sl_api_l2rib_imet_notify_get_ipv4_addr(ev, v); },
                 [&](uint8_t *b) { return sl_api_l2rib_imet_notify_get_ipv6_addr(ev, b, 16); }, w)))
            return e;
    } else {
        slLogError("slL2ParseImetNotif: No Ip addr");
    }
    uint32_t v = 0;
    if ((e = sl_api_l2rib_imet_notify_get_encap_type(ev, &v))) {
        slLogError("slL2ParseImetNotif: Cannot get encap type 0x%x", e);
        return e;
    }
    m->set_encaptype(v == 1 || v == 2 ? static_cast<slpb::SLEncapType>(v) : slpb::SL_ENCAP_RESERVED);
    if ((e = sl_api_l2rib_imet_notify_get_key_eth_tag_id(ev, &v))) {
        slLogError("slL2ParseImetNotif: Cannot get eth tag 0x%x", e);
        return e;
    }
    m->mutable_routekey()->set_ethtagid(v);
    if ((e = sl_api_l2rib_imet_notify_get_pmsi_flags(ev, &v))) {
        slLogError("slL2ParseImetNotif: Cannot get pmsi flags 0x%x", e);
        return e;
    }
    if ((e = sl_api_l2rib_imet_notify_get_pmsi_label(ev, &v))) {
        slLogError("slL2ParseImetNotif: Cannot get pmsi label 0x%x", e);
        return e;
    }
    m->set_label(v);
    if ((e = sl_api_l2rib_imet_notify_get_pmsi_tunnel_type(ev, &v))) {
        slLogError("slL2ParseImetNotif: Cannot get tunnel type 0x%x", e);
        return e;
    }
    // The tunnel type the library holds, not one assumed for every route.
    m->set_tunneltype(v <= 7 ? static_cast<slpb::SLL2ImetRoute::PMSITunnelType>(v)
                             : slpb::SLL2ImetRoute::PMSI_NO_TUNNEL);
    if ((e = sl_api_l2rib_imet_notify_get_pmsi_tunnel_len(ev, &v))) {
        slLogError("slL2ParseImetNotif: Cannot get tunnel len 0x%x", e);
        return e;
    }
    m->set_tunnelidlength(v);
    uint8_t id[16] = {};
    if ((e = sl_api_l2rib_imet_notify_get_pmsi_tunnel_id(ev, id, 16))) {
        slLogError("slL2ParseImetNotif: Cannot get tunnel id 0x%x", e);
        return e;
    }
    m->set_tunnelidvalue(bytes(id, 16));
    slLogInfo("slL2ParseImetNotif: Imet Route %s", rt->ShortDebugString().c_str());
    return 0;
}

// Sends on a stream whose reader task sends too: one send at a time.
struct L2Stream {
    grpc::ServerReaderWriter<slpb::SLL2Notif, slpb::SLL2GetNotifMsg> *s;
    ServerContext *ctx;
    std::mutex sendMu;
    bool send(const slpb::SLL2Notif &n)
    {
        std::lock_guard<std::mutex> g(sendMu);
        return s->Write(n);
    }
};

bool slSendL2ErrorEvent(L2Stream &st, uint32_t code)
{
    slpb::SLL2Notif n;
    n.set_eventtype(slpb::SL_L2_EVENT_TYPE_ERROR);
    n.mutable_errstatus()->set_status(static_cast<Errno>(code));
    if (!st.send(n)) {
        slLogError("could not send error notification to client %s", "write failed");
        return false;
    }
    return true;
}

uint32_t slL2HandleEvent(L2Stream &st, const slBatchResult &r, bool *confirmed)
{
    uint32_t status = r.batchErr;
    if (status) {
        slLogError("slL2HandleEvent: batchErr err 0x%x", status);
    } else if (r.batch) {
        uint32_t count = 0;
        if (sl_api_errcode_t e = sl_api_l2rib_batch_get_l2rib_count(r.batch, &count)) {
            slLogError("slL2ribHandleEvent:err get L2rib count 0x%x", e);
            status = e;
        } else {
            slLogInfo("slL2HandleEvent: %u entries", count);
        }
        for (uint32_t i = 0; !status && i < count; i++) {
            sl_api_errcode_t e = 0, res = 0;
            uint32_t type = 0;
            sl_api_l2rib_t ev = sl_api_l2rib_batch_get_l2rib(r.batch, i, &e);
            if (e || !ev) {
                status = e ? e : kSlInternal;
                slLogError("slL2HandleEvent: error null L2RIB event at l2ribIdx %uerror 0x%x", i, status);
                break;
            }
            if ((e = sl_api_l2rib_get_batch_op_result(ev, &res))) {
                slLogError("slL2HandleEvent: error get_op_result l2ribIdx %u, 0x%x", i, e);
                status = e;
                break;
            }
            if (res) {
                slLogError("slL2HandleEvent: error opResult l2ribIdx %u, 0x%x", i, res);
                status = res;
                break;
            }
            if ((e = sl_api_l2rib_get_event_type(ev, &type))) {
                slLogError("slL2HandleEvent:error get notif type l2ribIdx %u, 0x%x", i, e);
                status = e;
                break;
            }
            if (type == 2) {
                uint32_t opc = 0;
                if ((e = sl_api_l2rib_regop_get_opcode(ev, &opc))) {
                    slLogError("slL2HandleEvent:error get reg op l2ribIdx %u, 0x%x", i, e);
                    status = e;
                    break;
                }
                if (opc == 3) {
                    *confirmed = true;
                    slLogInfo("slL2HandleEvent: SL L2 Subscribe reply SUCCESS");
                }
                continue;
            }
            if (type != 1) {
                slLogError("slL2HandleEvent: Invalid event");
                continue;
            }
            slpb::SLL2Notif n;
            bool stop = false;
            uint32_t pe = slL2EventToNotif(ev, &n, i, &stop);
            if (stop) {
                status = pe;
                break;
            }
            if (pe)
                continue;
            slLogInfo("Send to Client");
            if (!st.send(n)) {
                slLogError("could not send notification to client %s", "write failed");
                break;
            }
        }
    }
    call_dtor(sl_api_l2rib_batch_dtor, r.batch);
    if (status && status != kSlNotAvailable)
        slSendL2ErrorEvent(st, status);
    return status;
}

// The trace texts of one kind of registration request, each a whole format.
struct RegTexts {
    const char *who;  // name in the info traces
    const char *ctor, *event, *opcode, *globalBd, *bdName, *batchCtor, *setObject, *process, *error;
};
const RegTexts kStreamReg = {"SlL2ribSendRegToSL",
                             "SlL2ribSendRegToSL: ctor failed 0x%x",
                             "SlL2ribSendRegToSL: set event failed 0x%x",
                             "SlL2ribSendRegToSL: set reg opcode failed err 0x%x\n",
                             "SlL2ribSendRegToSL:set reg global bd failed err 0x%x\n",
                             "SlL2ribSendRegToSL: set reg bd name failed err 0x%x\n",
                             "SlL2ribSendRegToSL: batch ctor failed 0x%x",
                             "SlL2ribSendRegToSL: set object failed 0x%x",
                             "SlL2ribSendRegToSL: process failed 0x%x",
                             "SlL2ribSendRegToSL: Error 0x%x"};
const RegTexts kRouteReg = {"SlL2ribSendRegToSL",
                            "SlL2ribSendRegToSL: ctor failed 0x%x",
                            "SlL2ribSendRegToSL: set event failed 0x%x",
                            "SlL2ribSendRegToSL:set reg opcode failed err 0x%x\n",
                            "SlL2ribSendRegToSL:set reg global bd failed err 0x%x\n",
                            "SlL2ribSendRegToSL: set reg bd name failed err 0x%x\n",
                            "SlL2ribSendRegToSL: batch ctor failed 0x%x",
                            "SlL2ribSendRegToSL: set object failed 0x%x",
                            "SlL2ribSendRegToSL: process failed 0x%x",
                            "slL2RouteSubscribeToSl: Error 0x%x"};
const RegTexts kEorgReg = {"SlL2ribSendLocalEorgToSL",
                           "SlL2ribSendLocalEorgToSL: ctor failed 0x%x",
                           "SlL2ribSendLocalEorgToSL: set event failed 0x%x",
                           "SlL2ribSendLocalEorgToSL: set eorg failed err 0x%x\n",
                           "SlL2ribSendLocalEorgToSL:set reg global bd failed err 0x%x\n",
                           "SlL2ribSendLocalEorgToSL: set reg bd name failed err 0x%x\n",
                           "SlL2ribSendLocalEorgToSL: batch ctor failed 0x%x",
                           "SlL2ribSendLocalEorgToSL: set object failed 0x%x",
                           "SlL2ribSendLocalEorgToSL: process failed 0x%x",
                           "slL2SendLocalEorgToSl: Error 0x%x"};

// One registration event (opcode op) in a batch of one, handed to the
// library with sync context chan; the batch on success, null with *code set.
sl_api_batch_t regBatch(uint32_t op, bool all, const std::string *bd, sl_api_errcode_t *code, const RegTexts &t)
{
    sl_api_errcode_t e = 0;
    sl_api_l2rib_t ev = sl_api_l2rib_event_ctor(&e);
    if (e || !ev) {
        slLogError(t.ctor, e);
        *code = e ? e : kSlInternal;
        return nullptr;
    }
    if ((e = sl_api_l2rib_set_event_type(ev, 2)))
        slLogError(t.event, e);
    else if ((e = sl_api_l2rib_regop_set_opcode(ev, op)))
        slLogError(t.opcode, e);
    else if (all && (e = sl_api_l2rib_regop_subscribe_set_global_bd(ev, 1)))
        slLogError(t.globalBd, e);
    else if (bd && (e = sl_api_l2rib_regop_subscribe_set_bdname(ev, bd->c_str())))
        slLogError(t.bdName, e);
    sl_api_batch_t b = nullptr;
    if (!e) {
        b = sl_api_l2rib_batch_ctor(1, &e);
        if (e || !b) {
            slLogError(t.batchCtor, e);
            e = e ? e : kSlInternal;
            call_dtor(sl_api_l2rib_batch_dtor, b);
            b = nullptr;
        } else if ((e = sl_api_l2rib_batch_set_l2rib(b, ev, 0))) {
            slLogError(t.setObject, e);
            sl_api_l2rib_batch_dtor(b);
            b = nullptr;
        } else {
            ev = nullptr;
        }
    }
    if (ev)
        sl_api_l2rib_event_dtor(ev);
    *code = e;
    return b;
}

uint32_t sendNoWait(uint32_t op, uint64_t chan)
{
    sl_api_errcode_t code = 0;
    sl_api_batch_t b = regBatch(op, false, nullptr, &code, kStreamReg);
    if (!b)
        return code;
    slLogInfo("SlL2ribSendRegToSL: sending %s request", op == 3 ? "subscribe" : "unsubscribe");
    if ((code = sl_api_l2rib_batch_process_regop(b, sl_l2_route_cb, chan))) {
        slLogError("SlL2ribSendRegToSL: process failed 0x%x", code);
        sl_api_l2rib_batch_dtor(b);
    }
    return code;
}

uint32_t sLL2SendSubscribeToSl(uint64_t chan)
{
    return sendNoWait(3, chan);
}

uint32_t sLL2SendUnsubscribeToSl()
{
    return sendNoWait(4, 0);
}

// A waiting registration request on a chanID of its own.
uint32_t sendAndWait(ServerContext *ctx, uint32_t op, bool all, const std::string *bd, const RegTexts &t,
                     const char *insertFail)
{
    SlChanParam e;
    if (!slNewChan(10, &e)) {
        slLogError("%s", insertFail);
        return kSlInternal;
    }
    SlRpcExitGuard exit(e.chanID);
    sl_api_errcode_t code = 0;
    sl_api_batch_t b = regBatch(op, all, bd, &code, t);
    if (!b)
        return code;
    slLogInfo("%s: sending opcode %u", t.who, op);
    if ((code = sl_api_l2rib_batch_process_regop(b, sl_l2_route_cb, e.chanID))) {
        slLogError(t.process, code);
        sl_api_l2rib_batch_dtor(b);
        return code;
    }
    slBatchResult r;
    ChanStatus st = slWait(*e.rspChan, &r, ctx);
    if (st != ChanStatus::Ok) {
        slLogError("timeout chanID %llu", slL2U64(e.chanID));
        if (st == ChanStatus::Timeout)
            sl_api_handle_timeout();
        return kSlTimeout;
    }
    uint32_t res = r.batchErr;
    // A one-entry batch answered SOME_ERR carries the entry's own code.
    if (res == kSlSomeErr && r.batch) {
        sl_api_errcode_t ge = 0, opres = 0;
        sl_api_l2rib_t ev = sl_api_l2rib_batch_get_l2rib(r.batch, 0, &ge);
        if (!ge && ev && !sl_api_l2rib_get_batch_op_result(ev, &opres) && opres)
            res = opres;
    }
    if (res)
        slLogError(t.error, res);
    else
        slLogInfo("%s: done", t.who);
    call_dtor(sl_api_l2rib_batch_dtor, r.batch);
    return res;
}

void sendStatus(L2Stream &st, const slpb::SLL2GetNotifMsg &req, uint32_t code)
{
    slpb::SLL2Notif n;
    n.set_eventtype(slpb::SL_L2_EVENT_TYPE_STATUS);
    auto *s = n.mutable_notifstatus();
    s->set_oper(req.oper());
    s->set_correlator(req.correlator());
    s->set_bdname(req.Request_case() == slpb::SLL2GetNotifMsg::kBdName ? req.bdname() : std::string());
    s->mutable_notifstatus()->set_status(static_cast<Errno>(code));
    if (!st.send(n))
        slLogError("could not send response to client %s", "write failed");
}

uint32_t slProcessGetNotifMsg(L2Stream &st, const slpb::SLL2GetNotifMsg &req)
{
    if (req.getnotifeof()) {
        // A failed marker is told to the client; a good one is silent.
        uint32_t c = sendAndWait(st.ctx, 11, false, nullptr, kEorgReg,
                                 "SLL2SendLocalEorgToSl: Could not insert Channel");
        if (c)
            sendStatus(st, req, c);
        else
            slLogInfo("Successfully sent EORG to SL");
        return 0;
    }
    bool all = req.Request_case() == slpb::SLL2GetNotifMsg::kBdAll && req.bdall();
    std::string name = req.Request_case() == slpb::SLL2GetNotifMsg::kBdName ? req.bdname() : std::string();
    uint32_t code;
    if (req.oper() == slpb::SL_NOTIFOP_ENABLE || req.oper() == slpb::SL_NOTIFOP_DISABLE) {
        code = sendAndWait(st.ctx, req.oper() == slpb::SL_NOTIFOP_ENABLE ? 5 : 6, all, all ? nullptr : &name,
                           kRouteReg, "SLL2SendRouteSubscribeToSl: Could not insert Channel");
    } else {
        // Neither enable nor disable: nothing was asked, which is no success.
        slLogError("slProcessGetNotifMsg: unknown Oper %d", req.oper());
        code = kSlEinval;
    }
    sendStatus(st, req, code);
    return 0;
}

// The end of a stream: its chanID goes, and a holder of the subscription
// gives it back.
void slL2NotifStreamCleanup(slStreamChan &rec, uint64_t chan)
{
    SLRpcExit(chan);
    slLogInfo("slL2NotifStreamCleanup: Cleanup Get Notif routine - chanID %llu", slL2U64(chan));
    std::lock_guard<std::mutex> g(rec.chanLock);
    if (rec.currentChanID.load() == chan) {
        rec.currentChanID = 0;
        sLL2SendUnsubscribeToSl();
        slLogInfo("slL2NotifStreamCleanup: Send UNSUBSCRIBE request");
    }
}

}  // namespace

uint32_t slL2EventToNotif(sl_api_l2rib_t ev, slpb::SLL2Notif *n, uint32_t idx, bool *stop)
{
    uint32_t obj = 0;
    if (sl_api_errcode_t e = sl_api_l2rib_notify_get_obj_type(ev, &obj)) {
        slLogError("slL2HandleEvent: error get notif l2ribIdx %u, 0x%x", idx, e);
        if (stop)
            *stop = true;
        return e;
    }
    slpb::SLObjectOp op = slpb::SL_OBJOP_RESERVED;
    uint32_t e = 0;
    switch (obj) {
    case 1:
        slLogInfo("slL2HandleEvent: Processing BD notif");
        n->set_eventtype(slpb::SL_L2_EVENT_TYPE_BD_STATE);
        if ((e = slL2ParseBdNotif(ev, n->mutable_bdstateinfo())))
            slLogError("slL2HandleEvent: error parse bd info l2ribIdx %u, 0x%x", idx, e);
        return e;
    case 2:
    case 3: {
        slLogInfo(obj == 2 ? "slL2HandleEvent: Processing MAC notif" : "slL2HandleEvent: Processing IMET notif");
        n->set_eventtype(slpb::SL_L2_EVENT_TYPE_ROUTE);
        slpb::SLL2RouteNotif *rn = n->mutable_route();
        e = obj == 2 ? slL2ParseMacNotif(ev, rn->mutable_routes(), &op) : slL2ParseImetNotif(ev, rn->mutable_routes(), &op);
        if (e) {
            slLogError(obj == 2 ? "slL2HandleEvent: error parse mac route l2ribIdx %u, 0x%x"
                                : "slL2HandleEvent: error parse imet route l2ribIdx %u, 0x%x",
                       idx, e);
            return e;
        }
        rn->set_oper(op);
        return 0;
    }
    case 5: {
        slLogInfo("slL2HandleEvent: Processing EOC notif");
        uint32_t kind = 0;
        if (sl_api_errcode_t ee = sl_api_l2rib_eoc_notify_get_eoc(ev, &kind)) {
            slLogError("slL2HandleEvent:err eoc l2ribIdx %u, 0x%x", idx, ee);
            return ee;
        }
        n->set_eventtype(kind == 1   ? slpb::SL_L2_EVENT_TYPE_START_MARKER
                         : kind == 2 ? slpb::SL_L2_EVENT_TYPE_BD_STATE_END_MARKER
                         : kind == 4 ? slpb::SL_L2_EVENT_TYPE_ROUTE_END_MARKER
                                     : slpb::SL_L2_EVENT_TYPE_RESERVED);
        return 0;
    }
    default:
        slLogError("slL2HandleEvent: Invalid obj type %u", obj);
        return kSlEinval;
    }
}

namespace {

// The library's events to the client until the reader ended, the call was
// cancelled, the subscription was not confirmed in time, the queue
// overflowed, the library ended the stream or an event failed.
void l2NotifServe(ServerContext *ctx, L2Stream &st, const SlChanParam &e, const std::atomic<bool> &readerDone,
                  const std::atomic<uint32_t> &readerCode)
{
    bool confirmed = false;
    Deadline unconfirmed = Clock::now() + slWaitLimit();
    for (;;) {
        if (readerDone) {
            slLogInfo("sLL2GetNotifStream: reader task ended with 0x%x", readerCode.load());
            return;
        }
        if (ctx->IsCancelled())
            return;
        if (!confirmed && Clock::now() >= unconfirmed) {
            slLogError("timeout chanID %llu, rspChan %p", slL2U64(e.chanID), static_cast<void *>(e.rspChan.get()));
            sl_api_handle_timeout();
            return;
        }
        slBatchResult r;
        ChanStatus cs = e.rspChan->recv(&r, nullptr, Clock::now() + std::chrono::milliseconds(200));
        if (cs == ChanStatus::Timeout)
            continue;
        if (cs == ChanStatus::Closed) {
            // The queue was closed behind an answer that found it full.
            slSendL2ErrorEvent(st, kSlInternal);
            return;
        }
        slLogError("sLL2GetNotifStream:received result from chanID %llu", slL2U64(e.chanID));
        if (r.batchErr == kSlNotifTerm) {
            call_dtor(sl_api_l2rib_batch_dtor, r.batch);
            slSendL2ErrorEvent(st, kSlNotifTerm);
            return;
        }
        if (uint32_t c = slL2HandleEvent(st, r, &confirmed)) {
            slLogError("SLL2HandleEvent error 0x%x", c);
            return;
        }
    }
}

}  // namespace

Status SLL2OperServer::SLL2GetNotifStream(ServerContext *ctx,
                                          grpc::ServerReaderWriter<slpb::SLL2Notif, slpb::SLL2GetNotifMsg> *s)
{
    L2Stream st{s, ctx, {}};
    slStreamChan &rec = slL2StreamChan();
    if (uint32_t c = SlCall(ctx, kSlLog, kSlNotifTexts, "sLL2GetNotifStream").admit()) {
        slSendL2ErrorEvent(st, c);
        return Status::OK;
    }
    SlChanParam e;
    if (!slNewChan(kNotifQueue, &e)) {
        slLogError("Could not insert chanItem for L2 Notif");
        slSendL2ErrorEvent(st, kSlInternal);
        return Status::OK;
    }
    uint64_t prev;
    {
        std::lock_guard<std::mutex> g(rec.chanLock);
        prev = rec.currentChanID.exchange(e.chanID);
    }
    if (prev)
        slL2RouteRsp(nullptr, kSlNotifTerm, prev);
    slLogInfo("sLL2GetNotifStream: Establish Subscription channel with SL");
    if (uint32_t c = sLL2SendSubscribeToSl(e.chanID)) {
        slLogError("Could not subscribe for all topos 0x%x", c);
        slSendL2ErrorEvent(st, c);
        slL2NotifStreamCleanup(rec, e.chanID);
        return Status::OK;
    }
    std::atomic<bool> readerDone{false};
    std::atomic<uint32_t> readerCode{0};
    // A message that did not decode, which the stream ends with; set
    // before readerDone.
    Status undecoded;
    std::thread reader([&] {
        slLogInfo("slL2RecvFromStream: Listening for msgs from client");
        slpb::SLL2GetNotifMsg req;
        uint32_t code = 1;
        Status end;
        while (tessal::wire::streamRead(s, &req, &end)) {
            slLogInfo("slL2RecvFromStream: Received msg from client %s", req.ShortDebugString().c_str());
            if (uint32_t c = slProcessGetNotifMsg(st, req)) {
                slLogError("SLL2ribGetNotifStream: slProcessGetNotifMsg Error 0x%x", c);
                code = c;
                break;
            }
        }
        // A read ends at a message that does not decode, at the client's
        // end of stream or when the call is gone.
        if (code == 1 && !end.ok())
            slLogError("slL2RecvFromStream: Errored out %s", end.error_message().c_str());
        else if (code == 1 && ctx->IsCancelled())
            slLogError("slL2RecvFromStream: Errored out %s", "context canceled");
        else if (code == 1)
            slLogError("slL2RecvFromStream: received EOF");
        undecoded = end;
        readerCode = code;
        readerDone = true;
    });
    l2NotifServe(ctx, st, e, readerDone, readerCode);
    slL2NotifStreamCleanup(rec, e.chanID);
    // Whatever was queued for the stream goes with it.
    slBatchResult left;
    while (e.rspChan->try_recv(&left) == ChanStatus::Ok)
        call_dtor(sl_api_l2rib_batch_dtor, left.batch);
    if (!readerDone)
        ctx->TryCancel();  // ends the reader's read
    reader.join();
    // A request that did not decode is no end of the client's side.
    return undecoded;
}

}  // namespace tessal::sl
