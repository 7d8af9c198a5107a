// Route reads (unary and stream) and the converter of library route batches
// into route messages, also used by the notification stream.
#include <cstring>
#include <type_traits>

#include "sl_route.h"
#include "stream_read.h"

namespace tessal::sl {

namespace {

// Serves route reads, one request at a time, and turns library route batches into protobuf
// messages. A read builds a batch holding a single key, hands it to the library under the
// channel's chanID, waits on that channel, then passes the answering batch to SLRoutevGetRspMsg,
// which fills the reply and frees the batch. The same converter fills a notification when it is
// given one instead of a reply. Request failures travel as a status code inside the reply while
// the gRPC status stays OK; a stream that is cancelled, or whose receive or send fails, ends with
// a non-OK status.
constexpr uint32_t kRoutePathAfiMismatch = 16399;
// This code and kNoInterface mean that a path simply has no such name. convertPath leaves the
// field unset for them, while other codes from the same getters drop the route.
constexpr uint32_t kNoVrfName = 0x100005;
constexpr uint32_t kNoInterface = 0x100008;

// Logs a failed getter and returns its code from the enclosing function, so it fits only functions
// that return an error code and hold nothing to release at that point.
#define SL_READ(call, text)                                                                                     \
    if (sl_api_errcode_t e_ = (call)) {                                                                        \
        slRouteLogErr(e_, "SLRoutevGetRspMsg: %s", text);                                                       \
        return e_;                                                                                              \
    }

// One path; 0, or the code that leaves the route out.
uint32_t convertPath(sl_api_path_t p, slpb::SLRoutePath *out)
{
    // The path's own family decides which next hop and backup getters are used. It is not compared
    // with the family of the route that holds the path.
    sl_api_afi_t afi = 0;
    SL_READ(sl_api_path_get_afi(p, &afi), "path afi error");
    if (afi == 1) {
        uint32_t a = 0;
        SL_READ(sl_api_path_get_ipv4_next_hop(p, &a), "path v4Addr error");
        out->mutable_nexthopaddress()->set_v4address(a);
    } else if (afi == 2) {
        uint8_t a[16];
        SL_READ(sl_api_path_get_ipv6_next_hop(p, a, 16), "path v6Addr error");
        out->mutable_nexthopaddress()->set_v6address(a, 16);
    } else {
        slRouteLogErr(kRoutePathAfiMismatch, "SLRoutevGetRspMsg: path afi error %u", afi);
        return kRoutePathAfiMismatch;
    }
    // Shared by the interface and VRF names. It is read again only after a getter returned 0, so
    // the interface name cannot leak into the VRF field.
    char buf[128];
    sl_api_errcode_t e = sl_api_path_get_interface_name(p, buf, sizeof(buf));
    if (e == 0)
        out->mutable_nexthopinterface()->set_name(slGetCString(buf, sizeof(buf)));
    else if (e != kNoInterface) {
        slRouteLogErr(e, "SLRoutevGetRspMsg: path intf error");
        return e;
    }
    uint32_t v = 0;
    SL_READ(sl_api_path_get_load_metric(p, &v), "path load error");
    out->set_loadmetric(v);
    e = sl_api_path_get_vrf_name(p, buf, sizeof(buf));
    if (e == 0)
        out->set_vrfname(slGetCString(buf, sizeof(buf)));
    else if (e != kNoVrfName) {
        slRouteLogErr(e, "SLRoutevGetRspMsg: path vrf error");
        return e;
    }
    SL_READ(sl_api_path_get_metric(p, &v), "path metric error");
    out->set_metric(v);
    uint16_t id = 0;
    SL_READ(sl_api_path_get_path_id(p, &id), "pathId error");
    out->set_pathid(id);
    uint64_t bm = 0;
    SL_READ(sl_api_path_get_protected_bitmap(p, &bm), "path bitmap error");
    out->add_protectedpathbitmap(bm);
    // Holds the label count first and is then reused for the backup address count, so the label
    // loop has to finish before the second count is read.
    uint8_t n = 0;
    SL_READ(sl_api_path_get_num_remote_labels(p, &n), "path numlbls error");
    for (uint8_t k = 0; k < n; k++) {
        uint32_t l = 0;
        SL_READ(sl_api_path_get_remote_label(p, k, &l), "path lbl error");
        out->add_labelstack(l);
    }
    SL_READ(sl_api_path_get_num_remote_backup_addr(p, &n), "path backup error");
    for (uint8_t k = 0; k < n; k++) {
        // Two outcomes are enough here, because a family other than 1 or 2 has already returned at
        // the next hop.
        if (afi == 1) {
            uint32_t a = 0;
            SL_READ(sl_api_path_get_ipv4_remote_backup_addr(p, k, &a), "path remote v4addr error");
            out->add_remoteaddress()->set_v4address(a);
        } else {
            uint8_t a[16];
            SL_READ(sl_api_path_get_ipv6_remote_backup_addr(p, k, a, 16), "path remote v6addr error");
            out->add_remoteaddress()->set_v6address(a, 16);
        }
    }
    // VXLAN also carries a router MAC, which is read only in that case. For a value other than
    // VXLAN or MPLS the encap field stays at its default and the route is still returned.
    SL_READ(sl_api_path_get_encap_type(p, &v), "path encap");
    if (v == slpb::SL_ENCAP_VXLAN) {
        out->set_encaptype(slpb::SL_ENCAP_VXLAN);
        uint8_t mac[6];
        SL_READ(sl_api_path_get_router_mac(p, mac, 6), "path routermac error");
        out->set_vteproutermacaddress(mac, 6);
    } else if (v == slpb::SL_ENCAP_MPLS) {
        out->set_encaptype(slpb::SL_ENCAP_MPLS);  // reads back as it was programmed
    }
    return 0;
}

// The two overloads share one signature shape so that convertRoute can pass both address forms and
// let the message type pick. The IPv4 prefix is a number; the IPv6 one is 16 raw bytes.
void setRoutePrefix(slpb::SLRoutev4 *r, uint32_t v4, const uint8_t *)
{
    r->set_prefix(v4);
}

void setRoutePrefix(slpb::SLRoutev6 *r, uint32_t, const uint8_t *v6)
{
    r->set_prefix(v6, 16);
}

// One route; 0, or the code that leaves it out. *cut is set when the path
// list ended early.
template <class Route>
uint32_t convertRoute(sl_api_batch_t b, uint32_t i, Route *out, bool *cut)
{
    sl_api_errcode_t e = 0;
    sl_api_route_t r = sl_api_route_batch_get_route(b, i, &e);
    // A null route without an error code still has to come back as a failure, since returning 0
    // would make the caller add an empty route to the reply.
    if (e || !r) {
        slRouteLogErr(e, "SLRoutevGetRspMsg: get_route error");
        return e ? e : kSlInternal;
    }
    sl_api_afi_t afi = 0;
    SL_READ(sl_api_route_get_afi(r, &afi), "route afi error");
    uint8_t len = 0;
    SL_READ(sl_api_route_get_prefix_len(r, &len), "prefix len error");
    uint32_t v4 = 0;
    uint8_t v6[16] = {};
    // The route must be of the message's family. For example, a route with afi 2 met while filling
    // an SLRoutev4 fails both tests below and is left out with kSlEinval.
    bool want_v4 = std::is_same_v<Route, slpb::SLRoutev4>;
    if (afi == 1 && want_v4) {
        SL_READ(sl_api_route_get_ipv4_prefix(r, &v4), "v4 prefix error");
    } else if (afi == 2 && !want_v4) {
        SL_READ(sl_api_route_get_ipv6_prefix(r, v6, 16), "v6 prefix error");
    } else {
        slRouteLogErr(kSlEinval, "SLRoutevGetRspMsg: afi error %u", afi);
        return kSlEinval;
    }
    setRoutePrefix(out, v4, v6);
    out->set_prefixlen(len);
    uint16_t ad = 0;
    uint32_t label = 0, tag = 0, flags = 0;
    char proto[128], ptag[128];
    SL_READ(sl_api_route_get_admin_distance(r, &ad), "admin dist error");
    SL_READ(sl_api_route_get_local_label(r, &label), "local label error");
    SL_READ(sl_api_route_get_tag(r, &tag), "tag error");
    SL_READ(sl_api_route_get_rt_flags(r, &flags), "route flags error");
    SL_READ(sl_api_route_get_src_proto(r, proto, sizeof(proto), ptag, sizeof(ptag)), "src_proto error");
    slpb::SLRouteCommon *c = out->mutable_routecommon();
    c->set_admindistance(ad);
    c->set_locallabel(label);
    c->set_tag(tag);
    c->set_flags(flags);
    c->set_srcproto(slGetCString(proto, sizeof(proto)));
    c->set_srcprototag(slGetCString(ptag, sizeof(ptag)));
    // Paths are converted in library order. A path that fails to convert drops the whole route, so
    // a route is not returned with one of its paths silently missing.
    uint16_t m = 0;
    SL_READ(sl_api_route_get_num_paths(r, &m), "num path error");
    for (uint16_t j = 0; j < m; j++) {
        sl_api_path_t p = sl_api_route_get_path(r, j, &e);
        if (e) {
            slRouteLogErr(e, "SLRoutevGetRspMsg: get path error");
            return e;
        }
        if (!p) {
            slRouteLogErr(0, "SLRoutevGetRspMsg: get path error");
            *cut = true;
            // Ends the list but not the route: the function goes on to return 0 with *cut set.
            // With 4 paths and a null third one, the route keeps 2 paths and the caller marks the
            // answer as partial.
            break;
        }
        if (uint32_t pc = convertPath(p, out->add_pathlist()))
            return pc;
    }
    return 0;
}

#undef SL_READ

}  // namespace

// Exactly one of rsp and notif should be given: with rsp set, notif is ignored, and with rsp null,
// notif is written through unchecked. The final status goes into rsp when there is one; a
// notification caller has to take it from the returned GetRspInfo. Of 5 routes where one fails to
// convert, 4 are added, placed is 4 and status is kSlSomeErr.
template <int F>
GetRspInfo SLRoutevGetRspMsg(sl_api_batch_t b, uint32_t err, typename Fam<F>::GetMsgRsp *rsp,
                             typename Fam<F>::Notif *notif)
{
    GetRspInfo out;
    out.status = err;
    if (!b) {
        slRouteLogErr(0, "SLRoutevGetRspMsg: nil batch error");
        out.status = kSlInternal;
        if (rsp)
            rsp->mutable_errstatus()->set_status(static_cast<Errno>(out.status));
        return out;
    }
    uint64_t corr = 0;
    uint8_t eof = 0;
    char vrf[128];
    sl_api_errcode_t e;
    // The chain stops at the first failure, before the message is touched, so a reply keeps the
    // correlator and VRF name its caller had already put in.
    if ((e = sl_api_batch_get_correlator(b, &corr)))
        slRouteLogErr(e, "SLRoutevGetRspMsg: correlator error");
    else if ((e = sl_api_route_batch_get_eof(b, &eof)))
        slRouteLogErr(e, "SLRoutevGetRspMsg: eof error");
    else if ((e = sl_api_route_batch_get_vrf_name(b, vrf, sizeof(vrf))))
        slRouteLogErr(e, "SLRoutevGetRspMsg: VRF error");
    if (e) {
        out.status = e;
    } else {
        out.vrf = slGetCString(vrf, sizeof(vrf));
        google::protobuf::RepeatedPtrField<typename Fam<F>::Route> *entries;
        if (rsp) {
            rsp->set_correlator(corr);
            rsp->set_eof(eof != 0);
            rsp->set_vrfname(out.vrf);
            entries = rsp->mutable_entries();
        } else {
            notif->set_eventtype(slpb::SL_EVENT_TYPE_ROUTE);
            notif->mutable_route()->set_vrfname(out.vrf);
            entries = notif->mutable_route()->mutable_entries();
        }
        uint32_t n = 0;
        // kSlSomeErr still comes with usable routes, so it goes on to the loop. Another batch
        // error leaves the entries empty and is reported unchanged.
        if (err && err != kSlSomeErr) {
            slRouteLogErr(err, "SLRoutevGetRspMsg: batch error");
        } else if ((e = sl_api_route_batch_get_route_count(b, &n))) {
            slRouteLogErr(e, "SLRoutevGetRspMsg: count error");
            out.status = e;
        } else {
            for (uint32_t i = 0; i < n; i++) {
                // Built in a local message and moved into the entries only on success, so a route
                // that fails halfway leaves no partial entry behind.
                typename Fam<F>::Route r;
                bool cut = false;
                if (convertRoute(b, i, &r, &cut)) {
                    out.status = kSlSomeErr;
                    continue;
                }
                // A route whose path list ended early is returned, but the
                // answer does not read as complete.
                if (cut)
                    out.status = kSlSomeErr;
                *entries->Add() = std::move(r);
                out.placed++;
            }
        }
    }
    // Reached on every path that has a batch, header errors included, so callers must not use or
    // free the batch afterwards.
    sl_api_route_batch_dtor(b);
    // Set last because the loop above can still turn the status into kSlSomeErr.
    if (rsp)
        rsp->mutable_errstatus()->set_status(static_cast<Errno>(out.status));
    return out;
}

// The template body lives in this source file, so other sources can link only against the families
// instantiated here.
template GetRspInfo SLRoutevGetRspMsg<4>(sl_api_batch_t, uint32_t, Fam<4>::GetMsgRsp *, Fam<4>::Notif *);
template GetRspInfo SLRoutevGetRspMsg<6>(sl_api_batch_t, uint32_t, Fam<6>::GetMsgRsp *, Fam<6>::Notif *);

namespace {

// The batch of one route holding the request's key; null with err set
// on a failure.
template <int F>
sl_api_batch_t routeGetBatch(const typename Fam<F>::GetMsg &req, const std::string &vrf, sl_api_errcode_t &err)
{
    sl_api_batch_t b = sl_api_route_batch_ctor(vrf.c_str(), 1, &err);
    if (err || !b) {
        // The constructor is allowed to report an error and still return an object, so both are
        // checked and the object is released. The route constructor below is treated the same way.
        if (b)
            sl_api_route_batch_dtor(b);
        err = err ? err : kSlEnomem;
        slRouteLogErr(err, "SLRouteGetWrapper failed to create batch");
        return nullptr;
    }
    if ((err = sl_api_batch_set_correlator(b, req.correlator()))) {
        sl_api_route_batch_dtor(b);
        slRouteLogErr(err, "SLRouteGetWrapper failed to set correlator");
        return nullptr;
    }
    sl_api_route_t r = sl_api_route_ctor(0, Fam<F>::afi, &err);
    if (err || !r) {
        if (r)
            sl_api_route_dtor(r);
        sl_api_route_batch_dtor(b);
        err = err ? err : kSlEnomem;
        slRouteLogErr(err, "SLRouteGetWrapper failed to create route");
        return nullptr;
    }
    if constexpr (F == 6) {
        // Starts zeroed so that a short prefix is padded on the right: 4 bytes fill key[0] to
        // key[3] and the other 12 stay zero. The copy relies on the caller having refused prefixes
        // over 16 bytes.
        uint8_t key[16] = {};
        memcpy(key, req.prefix().data(), req.prefix().size());
        err = sl_api_route_set_ipv6_prefix_key(r, key, 16, req.prefixlen());
    } else {
        err = sl_api_route_set_ipv4_prefix_key(r, req.prefix(), req.prefixlen());
    }
    if (err) {
        sl_api_route_dtor(r);
        sl_api_route_batch_dtor(b);
        slRouteLogErr(err, "SLRouteGetWrapper failed to set key");
        return nullptr;
    }
    // Until this succeeds the route and the batch are released separately. Afterwards the route
    // belongs to the batch, and freeing the batch is enough.
    if ((err = sl_api_route_batch_set_route(b, r, 0))) {
        sl_api_route_dtor(r);
        sl_api_route_batch_dtor(b);
        slRouteLogErr(err, "SLRouteGetWrapper failed to set route");
        return nullptr;
    }
    return b;
}

// Sends one read and waits for its answer. Failures come back as a status in the reply, so the
// caller can send the result as it is; *timed_out is set only when the wait itself failed, which
// tells a stream that its channel may still receive a late answer.
template <int F>
typename Fam<F>::GetMsgRsp SLRouteGetWrapper(const typename Fam<F>::GetMsg &req, SlChanParam &e,
                                             grpc::ServerContext *ctx, bool *timed_out)
{
    typename Fam<F>::GetMsgRsp rsp;
    // Copied from the request first, so that replies to early failures can still be matched to it.
    rsp.set_correlator(req.correlator());
    rsp.set_vrfname(req.vrfname());
    auto answer = [&rsp](uint32_t s) {
        rsp.mutable_errstatus()->set_status(static_cast<Errno>(s));
        return rsp;
    };
    if (req.vrfname().empty()) {
        slRouteLogErr(kRouteVrfNameMissing, "SLRouteGetWrapper NULL v4 VRF name");
        return answer(kRouteVrfNameMissing);
    }
    std::string vrf = req.vrfname();
    sl_api_errcode_t err;
    if ((err = sl_api_is_server_ready())) {
        slRouteLogErr(err, "SLRouteGetWrapper server not ready");
        return answer(err);
    }
    if constexpr (F == 6) {
        if (req.prefix().size() > 16) {
            // The key holds 16 bytes; a longer prefix is no IPv6 prefix.
            slRouteLogErr(kRouteInvalidPrefixSz, "SLRouteGetWrapper invalid v6 prefix, size=%zu", req.prefix().size());
            return answer(kRouteInvalidPrefixSz);
        }
    }
    sl_api_batch_t b = routeGetBatch<F>(req, vrf, err);
    if (!b)
        return answer(err);
    slRouteLogEvt("Route Get call sl_api, chanID %llu, routes %u", ull(e.chanID), req.entriescount());
    // The callback gets the channel's chanID as its correlator, not the request's, which travels
    // inside the batch. If the call fails the batch is still ours to free; once it succeeds, b is
    // not touched again.
    if ((err = sl_api_route_batch_route_get(b, Fam<F>::afi, req.entriescount(), req.getnext() ? 1 : 0, sl_route_cb,
                                            e.chanID))) {
        sl_api_route_batch_dtor(b);
        slRouteLogErr(err, "SLRouteGetWrapper route get failed");
        return answer(err);
    }
    slBatchResult res;
    if (uint32_t c = slCallWait(ctx, e, kSlRouteLog, kSlCodeTexts, "SLRouteGetWrapper", &res)) {
        *timed_out = true;
        return answer(c);
    }
    // Overwrites the correlator and VRF name with those of the answering batch when its header can
    // be read, and frees that batch.
    SLRoutevGetRspMsg<F>(res.batch, res.batchErr, &rsp, nullptr);
    return rsp;
}

}  // namespace

template <int F>
Status SLRouteGet(ServerContext *ctx, const typename Fam<F>::GetMsg *req, typename Fam<F>::GetMsgRsp *rsp)
{
    SlCall call(ctx, kSlRouteLog, kSlCodeUntracedTexts, F == 4 ? "SLRoutev4Get" : "SLRoutev6Get");
    // A refused call still returns gRPC OK, with the reason in the reply's status.
    if (uint32_t c = slRouteCallOpen(call, req, rsp)) {
        rsp->mutable_errstatus()->set_status(static_cast<Errno>(c));
        return Status::OK;
    }
    // Required by the wrapper but not used here, since a unary call has no next request to
    // protect.
    bool timed_out = false;
    *rsp = SLRouteGetWrapper<F>(*req, call.chan(), ctx, &timed_out);
    return Status::OK;
}

template <int F>
bool SLRouteGetStreamSendMsg(grpc::ServerReaderWriter<typename Fam<F>::GetMsgRsp, typename Fam<F>::GetMsg> *s,
                             const typename Fam<F>::GetMsgRsp &rsp)
{
    slRouteLogEvt(F == 4 ? "SLRoutev4GetStreamSendMsg: Corr %llu Status %s len %d" : "SLRoutev6GetStreamSendMsg: Corr %llu Status %s len %d", ull(rsp.correlator()),
                  slErrName(rsp.errstatus().status()).c_str(), rsp.entries_size());
    if (!s->Write(rsp)) {
        slRouteLogErr(kSlEinval, F == 4 ? "SLRoutev4GetStreamSendMsg: could not send error %s" : "SLRoutev6GetStreamSendMsg: could not send error %s", "write failed");
        return false;
    }
    return true;
}

bool SLRoutev4GetStreamSendMsg(grpc::ServerReaderWriter<Fam<4>::GetMsgRsp, Fam<4>::GetMsg> *s,
                               const Fam<4>::GetMsgRsp &rsp)
{
    return SLRouteGetStreamSendMsg<4>(s, rsp);
}

bool SLRoutev6GetStreamSendMsg(grpc::ServerReaderWriter<Fam<6>::GetMsgRsp, Fam<6>::GetMsg> *s,
                               const Fam<6>::GetMsgRsp &rsp)
{
    return SLRouteGetStreamSendMsg<6>(s, rsp);
}

template <int F>
Status SLRouteGetStream(ServerContext *ctx,
                        grpc::ServerReaderWriter<typename Fam<F>::GetMsgRsp, typename Fam<F>::GetMsg> *s)
{
    // The two senders take different message types, so the choice has to be made at compile time.
    auto send = [s](const typename Fam<F>::GetMsgRsp &rsp) {
        if constexpr (F == 4)
            return SLRoutev4GetStreamSendMsg(s, rsp);
        else
            return SLRoutev6GetStreamSendMsg(s, rsp);
    };
    SlCall call(ctx, kSlRouteLog, kSlCodeStreamTexts, F == 4 ? "SLRoutev4GetStream" : "SLRoutev6GetStream");
    // No request has been read at this point, so the refusal carries a status but no correlator or
    // VRF name.
    if (uint32_t c = call.admit(); c || (c = call.openChan())) {
        typename Fam<F>::GetMsgRsp rsp;
        rsp.mutable_errstatus()->set_status(static_cast<Errno>(c));
        send(rsp);
        return Status::OK;
    }
    SlChanParam &e = call.chan();
    typename Fam<F>::GetMsg req;
    Status end;
    // Requests are handled strictly in turn: the next one is not read until the reply to the
    // current one has been written. When the loop ends, end tells a normal close by the client
    // from a receive error.
    while (tessal::wire::streamRead(s, &req, &end)) {
        bool timed_out = false;
        typename Fam<F>::GetMsgRsp rsp = SLRouteGetWrapper<F>(req, e, ctx, &timed_out);
        if (timed_out) {
            if (ctx->IsCancelled())
                return Status::CANCELLED;
            // Answers are matched by chanID, so a late answer to the timed-out read could be taken
            // for the next one. The stream goes on only with a renewed channel; otherwise it sends
            // this reply and ends. After a renewal the timeout reply is sent below and reading
            // continues.
            if (!call.renewChan()) {
                send(rsp);
                return Status::OK;
            }
        }
        if (!send(rsp)) {
            slRouteLogErr(kSlEinval, F == 4 ? "SLRoutev4GetStream: Send error %s - Exiting" : "SLRoutev6GetStream: Send error %s - Exiting", "write failed");
            return Status(grpc::StatusCode::UNAVAILABLE, "send failed");
        }
    }
    if (!end.ok()) {
        slRouteLogErr(kSlEinval, F == 4 ? "SLRoutev4GetStream: Recv error %s chanId %llu" : "SLRoutev6GetStream: Recv error %s chanId %llu", end.error_message().c_str(), ull(e.chanID));
        return end;
    }
    slRouteLogEvt(F == 4 ? "SLRoutev4GetStream: Exiting %s - chanId %llu" : "SLRoutev6GetStream: Exiting %s - chanId %llu", "EOF", ull(e.chanID));
    return Status::OK;
}

template Status SLRouteGet<4>(ServerContext *, const Fam<4>::GetMsg *, Fam<4>::GetMsgRsp *);
template Status SLRouteGet<6>(ServerContext *, const Fam<6>::GetMsg *, Fam<6>::GetMsgRsp *);
template Status SLRouteGetStream<4>(ServerContext *, grpc::ServerReaderWriter<Fam<4>::GetMsgRsp, Fam<4>::GetMsg> *);
template Status SLRouteGetStream<6>(ServerContext *, grpc::ServerReaderWriter<Fam<6>::GetMsgRsp, Fam<6>::GetMsg> *);

}  // namespace tessal::sl
