// Route operations: add, update and delete batches, one per call or as a
// stream, and the translation of a route's attributes and paths.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include <grpcpp/support/proto_buffer_reader.h>

#include "sl_route.h"
#include "sl_route_wire.h"
#include "stream_read.h"

namespace tessal::sl {

namespace {

constexpr uint32_t kRouteTooManyRoutes = 12289;
constexpr uint32_t kRouteInvalidNumPaths = 16389;
constexpr uint32_t kRouteInvalidPrefix = 16391;
constexpr uint32_t kPathNhInvalidAddrSz = 20487;
constexpr uint32_t kPathRemoteAddrInvalidSz = 20491;
constexpr uint32_t kPathInvalidProtectedBitmap = 20493;
constexpr uint32_t kPathRouterMacInvalidSz = 20502;

// A stream slot's arena. Its first block is kept across resets; the blocks
// after it (small enough to stay off mmap) are freed at each reset and
// allocated again for the next message, two dozen a message for a batch of
// 1024 routes of eight paths (about 1.7 MB). So a slot whose message
// outgrew its first block gets one as big as that message took, up to
// kArenaMax.
constexpr size_t kArenaFirst = 256 * 1024;
constexpr size_t kArenaMax = 4 * 1024 * 1024;

class SlotArena {
public:
    // The arena, reset, for the next message.
    google::protobuf::Arena *next()
    {
        if (arena_) {
            const size_t took = static_cast<size_t>(arena_->SpaceAllocated());
            if (took <= size_ || size_ >= kArenaMax) {
                arena_->Reset();
                return &*arena_;
            }
            size_ = took < kArenaMax ? (took + 0xffff) & ~size_t(0xffff) : kArenaMax;
            arena_.reset();
        }
        first_.reset(new char[size_]);
        google::protobuf::ArenaOptions o;
        o.initial_block = first_.get();
        o.initial_block_size = size_;
        o.start_block_size = 64 * 1024;
        o.max_block_size = 64 * 1024;
        arena_.emplace(o);
        return &*arena_;
    }

private:
    size_t size_ = kArenaFirst;
    std::unique_ptr<char[]> first_;
    std::optional<google::protobuf::Arena> arena_;  // after first_: destroyed before it
};

template <class Res, class Route>
void setPrefix(Res *r, const Route &rt)
{
    r->set_prefix(rt.prefix());
    r->set_prefixlen(rt.prefixlen());
}

// Fills rsp from a batch result and frees the batch. placed[i] is the
// request route of batch entry i; unplaced request routes never read as
// programmed.
template <int F, class Req>
void slGetRoutevMsgRsp(sl_api_batch_t b, uint32_t err, const Req &req, typename Fam<F>::MsgRsp *rsp,
                       const std::vector<int> &placed)
{
    size_t nreq = static_cast<size_t>(req.routes_size());
    bool all_placed = placed.size() == nreq;
    if (F == 6 && err && !b)
        err = kSlNotAvailable;
    uint32_t summary = err;
    if (err == 0 && !all_placed)
        summary = kSlSomeErr;
    std::vector<uint32_t> codes(nreq, kSlInternal);
    bool list = false;
    if (err == 0 && b) {
        for (size_t i = 0; i < placed.size(); i++)
            codes[static_cast<size_t>(placed[i])] = 0;
        list = !all_placed;
    } else if (err && b) {
        uint32_t count = 0;
        if (sl_api_errcode_t e = sl_api_route_batch_get_route_count(b, &count)) {
            summary = e;
            slRouteLogErr(e, "cannot get route count from batch");
        } else if (err == kSlSomeErr) {
            list = true;
            // Entries past those placed are none of the request's.
            size_t n = count < placed.size() ? count : placed.size();
            for (size_t i = 0; i < n; i++) {
                uint32_t op = 0;
                uint64_t opid = 0;
                sl_api_errcode_t e = 0, res = 0;
                sl_api_route_t r = sl_api_route_batch_get_route_operation(b, static_cast<uint32_t>(i), &op, &opid, &e);
                if (e) {
                    slRouteLogErr(e, "unexpected null route at index %zu", i);
                    res = e;
                } else if (!r) {
                    res = kSlInternal;
                } else if (sl_api_errcode_t e2 = sl_api_route_get_op_result(r, &res)) {
                    slRouteLogErr(e2, "cannot get op result from route %zu", i);
                    res = e2;
                }
                if (res)
                    slRouteLogErr(res, "result from route %zu", i);
                codes[static_cast<size_t>(placed[i])] = res;
            }
        } else {
            slRouteLogErr(err, "batch of %u routes failed", count);
        }
    } else if (err == 0 && !b) {
        // An answer without its batch proves nothing was programmed.
        summary = kSlInternal;
    }
    rsp->mutable_statussummary()->set_status(static_cast<Errno>(summary));
    if (list)
        for (size_t i = 0; i < nreq; i++) {
            auto *res = rsp->add_results();
            res->mutable_errstatus()->set_status(static_cast<Errno>(codes[i]));
            setPrefix(res, req.routes(static_cast<int>(i)));
        }
    if (b)
        sl_api_route_batch_dtor(b);
}

// The route's shared attributes, in the library's calling order.
template <class Common>
uint32_t parseRouteAttrs(sl_api_route_t route, const Common *common)
{
    sl_api_errcode_t e;
    if ((e = sl_api_route_set_admin_distance(route, common->admindistance()))) {
        slRouteLogErr(e, "ParseCommon error - admin distance %u", common->admindistance());
        return e;
    }
    if (common->locallabel() && (e = sl_api_route_set_local_label(route, common->locallabel()))) {
        slRouteLogErr(e, "ParseCommon - local label %u", common->locallabel());
        return e;
    }
    if ((e = sl_api_route_set_tag(route, common->tag()))) {
        slRouteLogErr(e, "ParseCommon error - tag %u", common->tag());
        return e;
    }
    if (common->flags() && (e = sl_api_route_set_rt_flags(route, common->flags()))) {
        slRouteLogErr(e, "ParseCommon - flags 0x%x", common->flags());
        return e;
    }
    return 0;
}

template <class Path>
uint32_t parsePathNextHop(sl_api_path_t path, const Path &in, uint32_t p)
{
    if (!in.has_nexthopaddress())
        return 0;
    sl_api_errcode_t e;
    const auto &a = in.nexthopaddress();
    if (a.Address_case() == slpb::SLIpAddress::kV6Address && !a.v6address().empty()) {
        if (a.v6address().size() != 16) {
            slRouteLogErr(kPathNhInvalidAddrSz, "ParseCommon error - v6 Addr pathIdx %u", p);
            return kPathNhInvalidAddrSz;
        }
        uint8_t buf[16];
        memcpy(buf, a.v6address().data(), 16);
        if ((e = sl_api_path_set_ipv6_next_hop(path, buf, 16))) {
            slRouteLogErr(e, "ParseCommon error - set v6 pathIdx %u", p);
            return e;
        }
    } else if ((e = sl_api_path_set_ipv4_next_hop(path, a.v4address()))) {
        slRouteLogErr(e, "ParseCommon error - v4 nexthop 0x%x", a.v4address());
        return e;
    }
    return 0;
}

// The path's interface, metrics, encapsulation, router MAC, VRF, id and
// protection bitmap.
template <class Path>
uint32_t parsePathAttrs(sl_api_path_t path, const Path &in, uint32_t p)
{
    sl_api_errcode_t e;
    // Every setter is called, with zero or no name where the message has
    // none: the library judges each value, a zero one too.
    bool named = in.has_nexthopinterface() && in.nexthopinterface().Interface_case() == slpb::SLInterface::kName &&
                 !in.nexthopinterface().name().empty();
    if ((e = sl_api_path_set_interface_name(path, named ? in.nexthopinterface().name().c_str() : nullptr))) {
        slRouteLogErr(e, "ParseCommon error - interface pathIdx %u", p);
        return e;
    }
    if ((e = sl_api_path_set_load_metric(path, in.loadmetric()))) {
        slRouteLogErr(e, "ParseCommon error - load metric pathIdx %u", p);
        return e;
    }
    if ((e = sl_api_path_set_encap_type(path, static_cast<uint32_t>(in.encaptype())))) {
        slRouteLogErr(e, "ParseCommon error - encap type pathIdx %u", p);
        return e;
    }
    if (!in.vteproutermacaddress().empty()) {
        // A router MAC is 6 bytes; anything else is refused, never
        // passed with a length the buffer does not hold.
        if (in.vteproutermacaddress().size() != 6) {
            slRouteLogErr(kPathRouterMacInvalidSz, "ParseCommon error - set routermac pathIdx %u", p);
            return kPathRouterMacInvalidSz;
        }
        uint8_t mac[6];
        memcpy(mac, in.vteproutermacaddress().data(), 6);
        if ((e = sl_api_path_set_router_mac(path, mac, 6))) {
            slRouteLogErr(e, "ParseCommon error - set routermac pathIdx %u", p);
            return e;
        }
    }
    if ((e = sl_api_path_set_vrf_name(path, in.vrfname().empty() ? nullptr : in.vrfname().c_str()))) {
        slRouteLogErr(e, "ParseCommon error - vrf name pathIdx %u", p);
        return e;
    }
    if ((e = sl_api_path_set_metric(path, in.metric()))) {
        slRouteLogErr(e, "ParseCommon error - metric pathIdx %u", p);
        return e;
    }
    if ((e = sl_api_path_set_path_id(path, in.pathid()))) {
        slRouteLogErr(e, "ParseCommon error - pathId pathIdx %u", p);
        return e;
    }
    if (in.protectedpathbitmap_size() > 0) {
        // Only one word reaches the library: bits beyond it are refused.
        for (int w = 1; w < in.protectedpathbitmap_size(); w++)
            if (in.protectedpathbitmap(w)) {
                slRouteLogErr(kPathInvalidProtectedBitmap, "ParseCommon error - bitmap pathIdx %u", p);
                return kPathInvalidProtectedBitmap;
            }
        if ((e = sl_api_path_set_protected_bitmap(path, in.protectedpathbitmap(0)))) {
            slRouteLogErr(e, "ParseCommon error - bitmap pathIdx %u", p);
            return e;
        }
    }
    return 0;
}

template <class Path>
uint32_t parsePathLabels(sl_api_path_t path, const Path &in, uint32_t p)
{
    sl_api_errcode_t e;
    if ((e = sl_api_path_set_num_remote_labels(path, static_cast<uint32_t>(in.labelstack_size())))) {
        slRouteLogErr(e, "ParseCommon error - labelCount pathIdx %u", p);
        return e;
    }
    for (int j = 0; j < in.labelstack_size(); j++)
        if ((e = sl_api_path_set_remote_label(path, static_cast<uint32_t>(j), in.labelstack(j)))) {
            slRouteLogErr(e, "ParseCommon error - labelIdx %d pathIdx %u", j, p);
            return e;
        }
    return 0;
}

template <class Path>
uint32_t parsePathRemotes(sl_api_path_t path, const Path &in, uint32_t p)
{
    sl_api_errcode_t e;
    if ((e = sl_api_path_set_num_remote_backup_addr(path, static_cast<uint32_t>(in.remoteaddress_size())))) {
        slRouteLogErr(e, "ParseCommon error - remoteCount pathIdx %u", p);
        return e;
    }
    for (int k = 0; k < in.remoteaddress_size(); k++) {
        const auto &a = in.remoteaddress(k);
        if (a.Address_case() == slpb::SLIpAddress::kV6Address && !a.v6address().empty()) {
            if (a.v6address().size() != 16) {
                slRouteLogErr(kPathRemoteAddrInvalidSz, "ParseCommon error - v6 rAddr pathIdx %u", p);
                return kPathRemoteAddrInvalidSz;
            }
            uint8_t buf[16];
            memcpy(buf, a.v6address().data(), 16);
            if ((e = sl_api_path_set_ipv6_remote_backup_addr(path, static_cast<uint32_t>(k), buf, 16))) {
                slRouteLogErr(e, "ParseCommon error - v6 remote pathIdx %u", p);
                return e;
            }
        } else if ((e = sl_api_path_set_ipv4_remote_backup_addr(path, static_cast<uint32_t>(k), a.v4address()))) {
            slRouteLogErr(e, "ParseCommon error - remotev4 pathIdx %u", p);
            return e;
        }
    }
    return 0;
}

// sLRouteParseCommon, for the generated messages and those read from
// the bytes (sl_route_wire.h) alike: the route's attributes, then each
// path's next hop, attributes, labels and remote addresses; the first
// failure ends it.
template <class Common, class Paths>
uint32_t parseCommon(sl_api_route_t route, const Common *common, const Paths &paths, uint32_t npaths)
{
    uint32_t e;
    if (common && (e = parseRouteAttrs(route, common)))
        return e;
    for (uint32_t p = 0; p < npaths && p < static_cast<uint32_t>(paths.size()); p++) {
        const auto &in = paths[static_cast<int>(p)];
        sl_api_errcode_t ge = 0;
        sl_api_path_t path = sl_api_route_get_path(route, static_cast<uint16_t>(p), &ge);
        if (ge || !path) {
            ge = ge ? ge : kSlInternal;
            slRouteLogErr(ge, "ParseCommon error - route get pathIdx %u", p);
            return ge;
        }
        if ((e = parsePathNextHop(path, in, p)) || (e = parsePathAttrs(path, in, p)) ||
            (e = parsePathLabels(path, in, p)) || (e = parsePathRemotes(path, in, p)))
            return e;
    }
    return 0;
}

}  // namespace

uint32_t sLRouteParseCommon(sl_api_route_t route, const slpb::SLRouteCommon *common,
                            const google::protobuf::RepeatedPtrField<slpb::SLRoutePath> &paths, uint32_t npaths)
{
    return parseCommon(route, common, paths, npaths);
}

namespace {

// The VRF name, the library's readiness and its batch size, before any
// batch is made.
template <class Req>
sl_api_errcode_t routeOpPrecheck(const Req &req, const char *opname)
{
    if (req.vrfname().empty()) {
        slRouteLogErr(kRouteVrfNameMissing, "%s NULL batch VRF name when creating route batch", opname);
        return kRouteVrfNameMissing;
    }
    sl_api_errcode_t err;
    if ((err = sl_api_is_server_ready())) {
        slRouteLogErr(err, "%s server not ready", opname);
        return err;
    }
    uint32_t maxr = 0;
    if ((err = sl_api_max_routes_per_batch(&maxr))) {
        slRouteLogErr(err, "%s failed to get max routes count", opname);
        return err;
    }
    if (maxr < static_cast<uint32_t>(req.routes_size())) {
        slRouteLogErr(kRouteTooManyRoutes, "%s too many routes", opname);
        return kRouteTooManyRoutes;
    }
    return 0;
}

// The batch with the request's correlator; null with err set on a failure.
template <int F>
sl_api_batch_t routeBatchMake(const char *vrf, uint32_t nroutes, uint64_t correlator, const char *opname,
                              sl_api_errcode_t &err)
{
    sl_api_batch_t b = sl_api_route_batch_ctor(vrf, nroutes, &err);
    if (err || !b) {
        if (b)
            sl_api_route_batch_dtor(b);
        err = err ? err : kSlEnomem;
        slRouteLogErr(err, "%s failed to create route batch", opname);
        return nullptr;
    }
    if ((err = sl_api_batch_set_correlator(b, correlator))) {
        sl_api_route_batch_dtor(b);
        if (F == 4)
            slRouteLogErr(err, "%s: correlator error 0x%x", opname, err);
        else
            slRouteLogErr(err, "%s: correlator error", opname);
        return nullptr;
    }
    return b;
}

// One route's library object with its prefix, attributes and paths; code
// is the route's code, and the route is null when none could be made.
template <int F, class Route>
sl_api_route_t routeMake(const Route &rt, int oper, int i, const char *opname, uint32_t &code)
{
    using FT = Fam<F>;
    code = 0;
    if constexpr (F == 6) {
        if (rt.prefix().empty()) {
            slRouteLogErr(kSlEinval, "%s can't access prefix, routeIdx=%d", opname, i);
            code = kRouteInvalidPrefix;
            return nullptr;
        }
    }
    if (oper != 3 && rt.pathlist_size() > 0xffff) {
        // The library takes a 16-bit path count: refuse, never wrap.
        slRouteLogErr(kRouteInvalidNumPaths, "%s too many paths %d, routeIdx=%d", opname, rt.pathlist_size(), i);
        code = kRouteInvalidNumPaths;
        return nullptr;
    }
    uint16_t npaths = oper == 3 ? 0 : static_cast<uint16_t>(rt.pathlist_size());
    sl_api_errcode_t ce = 0;
    sl_api_route_t r = sl_api_route_ctor(npaths, FT::afi, &ce);
    if (ce || !r) {
        slRouteLogErr(ce, "%s failed to create route, path %u", opname, npaths);
        if (r)
            sl_api_route_dtor(r);
        code = ce ? ce : kSlEnomem;
        return nullptr;
    }
    if constexpr (F == 6) {
        if (rt.prefix().size() != 16) {
            slRouteLogErr(kRouteInvalidPrefixSz, "%s invalid v6 prefix, size=%zu", opname, rt.prefix().size());
            sl_api_route_dtor(r);
            code = kRouteInvalidPrefixSz;
            return nullptr;
        }
        uint8_t buf[16];
        memcpy(buf, rt.prefix().data(), 16);
        if ((code = sl_api_route_set_ipv6_prefix(r, buf, 16, rt.prefixlen())))
            slRouteLogErr(code, "%s set route prefix failed, len %u", opname, rt.prefixlen());
    } else {
        if ((code = sl_api_route_set_ipv4_prefix(r, rt.prefix(), rt.prefixlen())))
            slRouteLogErr(code, "%s set route prefix failed, prefix 0x%08x, len %u", opname, rt.prefix(),
                          rt.prefixlen());
    }
    if (!code)
        code = parseCommon(r, rt.has_routecommon() ? &rt.routecommon() : nullptr, rt.pathlist(), npaths);
    return r;
}

}  // namespace

// The batch operation up to the hand-over: the operation, the checks, the
// batch, one entry per route in request order, then the hand-over.
template <int F, class Req>
SlPending<F> sLRouteOpSubmit(const Req &req, const SlChanParam &e)
{
    using FT = Fam<F>;
    SlPending<F> p;
    typename FT::MsgRsp &rsp = p.rsp;
    rsp.set_correlator(req.correlator());
    rsp.set_vrfname(req.vrfname());
    auto answer = [&p](uint32_t code) {
        p.rsp.mutable_statussummary()->set_status(static_cast<Errno>(code));
        return std::move(p);
    };
    int oper = req.oper();
    if (oper < 1 || oper > 3) {
        slRouteLogErr(kSlEinval, "routeMsg unknown Oper %d", oper);
        return answer(kSlEinval);
    }
    const char *opname = SlOpStr(FT::opAdd + oper - 1);
    p.opname = opname;
    sl_api_errcode_t err;
    if ((err = routeOpPrecheck(req, opname)))
        return answer(err);
    std::string vrf = req.vrfname();
    uint32_t nroutes = static_cast<uint32_t>(req.routes_size());
    sl_api_batch_t b = routeBatchMake<F>(vrf.c_str(), nroutes, req.correlator(), opname, err);
    if (!b)
        return answer(err);
    std::vector<int> &placed = p.placed;
    placed.reserve(nroutes);
    for (int i = 0; i < req.routes_size(); i++) {
        uint32_t code;
        sl_api_route_t r = routeMake<F>(req.routes(i), oper, i, opname, code);
        if (sl_api_route_batch_set_route_operation(b, r, vrf.c_str(), static_cast<uint32_t>(oper), 0, code)) {
            slRouteLogErr(code, "%s Could not set route at index %d", opname, i);
            if (r)
                sl_api_route_dtor(r);
            continue;
        }
        placed.push_back(i);
    }
    sl_api_errcode_t (*handover)(sl_api_batch_t, sl_api_afi_t, sl_api_batch_cb_t, uint64_t) =
        oper == 1 ? sl_api_route_batch_route_add
                  : oper == 2 ? sl_api_route_batch_route_update : sl_api_route_batch_route_delete;
    if (F == 4)
        slRouteLogEvt("%s call sl_api, chanID %llu, routes %u", opname, ull(e.chanID), nroutes);
    if ((err = handover(b, FT::afi, sl_route_cb, e.chanID))) {
        sl_api_route_batch_dtor(b);
        slRouteLogErr(err, "failed to %s batch", opname);
        return answer(err);
    }
    if (F == 6)
        slRouteLogEvt("%s called sl_api, chanID %llu, routes %u", opname, ull(e.chanID), nroutes);
    p.handed = true;
    return p;
}

template <int F, class Req>
typename Fam<F>::MsgRsp sLRouteOpCollect(const Req &req, const SlChanParam &e, SlPending<F> &p,
                                         grpc::ServerContext *ctx)
{
    if (!p.handed)
        return std::move(p.rsp);
    slBatchResult r;
    if (uint32_t c = slCallWait(ctx, e, kSlRouteLog, kSlWaitTexts, p.opname, &r)) {
        p.rsp.mutable_statussummary()->set_status(static_cast<Errno>(c));
        return std::move(p.rsp);
    }
    slGetRoutevMsgRsp<F>(r.batch, r.batchErr, req, &p.rsp, p.placed);
    return std::move(p.rsp);
}

template <int F, class Req>
typename Fam<F>::MsgRsp sLRouteOpWrapper(const Req &req, SlChanParam &e, grpc::ServerContext *ctx)
{
    SlPending<F> p = sLRouteOpSubmit<F>(req, e);
    return sLRouteOpCollect<F>(req, e, p, ctx);
}

template <int F>
Status SLRouteOp(ServerContext *ctx, const typename Fam<F>::Msg *req, typename Fam<F>::MsgRsp *rsp)
{
    static constexpr SlCallTexts kTexts = {kSlCodeTexts.refused, nullptr, kSlOpTexts.noChan, nullptr, nullptr};
    SlCall call(ctx, kSlRouteLog, kTexts, F == 4 ? "SLRoutev4Op" : "SLRoutev6Op");
    if (uint32_t c = slRouteCallOpen(call, req, rsp)) {
        rsp->mutable_statussummary()->set_status(static_cast<Errno>(c));
        return Status::OK;
    }
    *rsp = sLRouteOpWrapper<F>(*req, call.chan(), ctx);
    return Status::OK;
}

namespace {

// One stream slot's room: the arena its generated messages parse on and,
// for a stream read as bytes, the bytes and the batch read from them.
struct StreamSlot {
    SlotArena arena;
    std::string bytes;
    wire::Msg fast;
};

// The next batch of a stream into slot: *req (on the slot's arena) or,
// read from the bytes, *fast. false at the end of the stream, or when the
// batch does not decode, which *end then says.
template <int F, class In>
bool readBatch(grpc::ServerReaderWriter<typename Fam<F>::MsgRsp, In> *s, StreamSlot &slot,
               typename Fam<F>::Msg **req, const wire::Msg **fast, Status *end)
{
    using Msg = typename Fam<F>::Msg;
    if constexpr (std::is_same_v<In, Msg>) {
        *req = google::protobuf::Arena::CreateMessage<Msg>(slot.arena.next());
        return tessal::wire::streamRead(s, *req, end);
    } else {
        static_assert(F == 4 && std::is_same_v<In, grpc::ByteBuffer>);
        grpc::ByteBuffer bb;
        if (!s->Read(&bb))
            return false;
        slot.bytes.clear();
        {
            grpc::ProtoBufferReader r(&bb);
            if (!r.status().ok())
                return false;
            slot.bytes.reserve(bb.Length());
            const void *data = nullptr;
            int size = 0;
            while (r.Next(&data, &size))
                slot.bytes.append(static_cast<const char *>(data), static_cast<size_t>(size));
        }
        bb.Clear();
        if (wire::decodeRoutev4Msg(reinterpret_cast<const uint8_t *>(slot.bytes.data()), slot.bytes.size(),
                                   &slot.fast)) {
            *fast = &slot.fast;
            return true;
        }
        *req = google::protobuf::Arena::CreateMessage<Msg>(slot.arena.next());
        *end = tessal::wire::streamDecode(slot.bytes.data(), slot.bytes.size(), *req);
        return end->ok();
    }
}

// The batches read from the bytes are IPv4 only.
template <int F>
SlPending<F> submitFast(const wire::Msg &req, const SlChanParam &e)
{
    if constexpr (F == 4)
        return sLRouteOpSubmit<F>(req, e);
    else
        return {};
}

template <int F>
typename Fam<F>::MsgRsp collectFast(const wire::Msg &req, const SlChanParam &e, SlPending<F> &p,
                                    grpc::ServerContext *ctx)
{
    if constexpr (F == 4)
        return sLRouteOpCollect<F>(req, e, p, ctx);
    else
        return {};
}

// One route-operation stream. Four batches in flight, each on a channel of
// its own so an answer can never be taken for another's: a reader hands the
// next messages to the library while the call's thread waits for the oldest
// answer, and the replies go out in the order the messages came. A batch
// passes four stages (read, check and write, the RIB, store and answer):
// with fewer batches than stages one stage always idled.
template <int F, class In>
class RouteOpStream {
public:
    using Rsp = typename Fam<F>::MsgRsp;
    RouteOpStream(ServerContext *ctx, grpc::ServerReaderWriter<Rsp, In> *s) : ctx_(ctx), s_(s) {}

    bool send(const Rsp &rsp)
    {
        slRouteLogEvt(F == 4 ? "SLRoutev4OpStreamSendMsg: Corr %llu Status %s len %d" : "SLRoutev6OpStreamSendMsg: Corr %llu Status %s len %d", ull(rsp.correlator()),
                      slErrName(rsp.statussummary().status()).c_str(), rsp.results_size());
        if (!s_->Write(rsp)) {
            slRouteLogErr(kSlEinval, F == 4 ? "SLRoutev4OpStreamSendMsg: could not send error %s" : "SLRoutev6OpStreamSendMsg: could not send error %s", "write failed");
            return false;
        }
        return true;
    }

    // The batches' channels; false (the client told) when one cannot be made.
    bool openChans()
    {
        for (auto &c : chans_)
            if (!slNewChan(10, &c)) {
                slRouteLogErr(kSlInternal, F == 4 ? "SLRoutev4OpStream: Could not insert Channel - Exiting" : "SLRoutev6OpStream: Could not insert Channel - Exiting");
                for (auto &made : chans_)
                    if (made.chanID && made.rspChan)
                        SLRpcExit(made.chanID);
                Rsp rsp;
                rsp.mutable_statussummary()->set_status(static_cast<Errno>(kSlInternal));
                send(rsp);
                return false;
            }
        for (int i = 0; i < kInFlight; i++)
            exits_[i].emplace(chans_[i].chanID);
        return true;
    }

    // Answers the batches in order until the stream ends or fails.
    Status run()
    {
        std::thread reader([this] { readLoop(); });
        Status result = Status::OK;
        bool eof = false, undecoded = false;
        for (;;) {
            Item it = takeHanded();
            if (it.slot < 0) {
                // The reader stops at a message that does not decode (and
                // has returned), at the client's end of stream or when the
                // call is gone.
                if (!it.end.ok()) {
                    slRouteLogErr(kSlEinval, F == 4 ? "SLRoutev4OpStream: Recv error %s chanId %llu" : "SLRoutev6OpStream: Recv error %s chanId %llu", it.end.error_message().c_str(), ull(chans_[0].chanID));
                    result = it.end;
                    undecoded = true;
                    break;
                }
                eof = !ctx_->IsCancelled();
                if (!eof)
                    slRouteLogErr(kSlEinval, F == 4 ? "SLRoutev4OpStream: Recv error %s chanId %llu" : "SLRoutev6OpStream: Recv error %s chanId %llu", "context canceled", ull(chans_[0].chanID));
                break;
            }
            if (!answer(it, &result))
                break;
        }
        {
            std::lock_guard<std::mutex> g(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        // Leaving early: the reader may wait in a read that only the end of
        // the call returns. What it handed over is answered to the retired ids
        // and freed there.
        if (!eof && !undecoded)
            ctx_->TryCancel();
        reader.join();
        if (eof)
            slRouteLogEvt(F == 4 ? "SLRoutev4OpStream: Exiting %s - chanId %llu" : "SLRoutev6OpStream: Exiting %s - chanId %llu", "EOF", ull(chans_[0].chanID));
        return result;
    }

private:
    static constexpr int kInFlight = 4;
    struct Item {
        typename Fam<F>::Msg *req = nullptr;  // on its slot's arena
        const wire::Msg *fast = nullptr;      // else the one read from the bytes
        SlPending<F> p;
        int slot = -1;  // -1: the stream ended
        Status end;     // then: why, when a message did not decode
    };

    // The reader: takes an idle slot, reads a message into it and hands it
    // to the library, until the stream ends or the call's thread stops it.
    void readLoop()
    {
        for (;;) {
            Item it;
            {
                std::unique_lock<std::mutex> g(mu_);
                cv_.wait(g, [&] { return stop_ || !idle_.empty(); });
                if (stop_)
                    return;
                it.slot = idle_.front();
                idle_.pop_front();
            }
            if (!readBatch<F>(s_, slots_[it.slot], &it.req, &it.fast, &it.end))
                it.slot = -1;
            else
                it.p = it.fast ? submitFast<F>(*it.fast, chans_[it.slot]) : sLRouteOpSubmit<F>(*it.req, chans_[it.slot]);
            bool end = it.slot < 0;
            {
                std::lock_guard<std::mutex> g(mu_);
                handed_.push_back(std::move(it));
            }
            cv_.notify_all();
            if (end)
                return;
        }
    }

    Item takeHanded()
    {
        std::unique_lock<std::mutex> g(mu_);
        cv_.wait(g, [&] { return !handed_.empty(); });
        Item it = std::move(handed_.front());
        handed_.pop_front();
        return it;
    }

    // Collects the library's answer to one batch, gives its slot back and
    // sends the reply; false (with *result) when the stream ends here.
    bool answer(Item &it, Status *result)
    {
        SlChanParam &e = chans_[it.slot];
        Rsp rsp = it.fast ? collectFast<F>(*it.fast, e, it.p, ctx_) : sLRouteOpCollect<F>(*it.req, e, it.p, ctx_);
        if (rsp.statussummary().status() == kSlTimeout && ctx_->IsCancelled()) {
            *result = Status::CANCELLED;
            return false;
        }
        if (rsp.statussummary().status() == kSlTimeout) {
            if (!slRenewChan(e, *exits_[it.slot])) {
                send(rsp);
                return false;
            }
        }
        {
            std::lock_guard<std::mutex> g(mu_);
            idle_.push_back(it.slot);
        }
        cv_.notify_all();
        if (!send(rsp)) {
            slRouteLogErr(kSlEinval, F == 4 ? "SLRoutev4OpStream: Send error %s - Exiting" : "SLRoutev6OpStream: Send error %s - Exiting", "write failed");
            *result = Status(grpc::StatusCode::UNAVAILABLE, "send failed");
            return false;
        }
        return true;
    }

    ServerContext *ctx_;
    grpc::ServerReaderWriter<Rsp, In> *s_;
    SlChanParam chans_[kInFlight];
    std::optional<SlRpcExitGuard> exits_[kInFlight];
    // Each slot parses its message on an arena of its own, reset when the
    // slot is taken again: a batch of a thousand routes is then a few block
    // allocations, not thousands made here and freed on the other thread.
    StreamSlot slots_[kInFlight];
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Item> handed_;             // guarded by mu_
    std::deque<int> idle_ = {0, 1, 2, 3};  // guarded by mu_
    bool stop_ = false;                   // guarded by mu_
};

}  // namespace

template <int F, class In>
Status SLRouteOpStream(ServerContext *ctx, grpc::ServerReaderWriter<typename Fam<F>::MsgRsp, In> *s)
{
    RouteOpStream<F, In> st(ctx, s);
    if (uint32_t c = SlCall(ctx, kSlRouteLog, kSlCodeStreamTexts, F == 4 ? "SLRoutev4OpStream" : "SLRoutev6OpStream")
                         .admit()) {
        typename Fam<F>::MsgRsp rsp;
        rsp.mutable_statussummary()->set_status(static_cast<Errno>(c));
        st.send(rsp);
        return Status::OK;
    }
    if (!st.openChans())
        return Status::OK;
    return st.run();
}

template Status SLRouteOp<4>(ServerContext *, const Fam<4>::Msg *, Fam<4>::MsgRsp *);
template Status SLRouteOp<6>(ServerContext *, const Fam<6>::Msg *, Fam<6>::MsgRsp *);
template Status SLRouteOpStream<4>(ServerContext *, grpc::ServerReaderWriter<Fam<4>::MsgRsp, Fam<4>::Msg> *);
template Status SLRouteOpStream<4>(ServerContext *, grpc::ServerReaderWriter<Fam<4>::MsgRsp, grpc::ByteBuffer> *);
template Status SLRouteOpStream<6>(ServerContext *, grpc::ServerReaderWriter<Fam<6>::MsgRsp, Fam<6>::Msg> *);

}  // namespace tessal::sl
