// VRF registrations and reads of the route services, their limits and their
// global statistics.
#include "sl_route.h"

namespace tessal::sl {

namespace {

void sLGetVrfRegRspMsg(sl_api_batch_t b, uint32_t err, const slpb::SLVrfRegMsg &req, slpb::SLVrfRegMsgRsp *rsp)
{
    uint32_t summary = err;
    if (err && b) {
        uint32_t n = 0;
        if (sl_api_errcode_t e = sl_api_vrf_reg_msg_batch_get_count(b, &n)) {
            slRouteLogErr(e, "cannot get vrf count from batch");
            summary = e;
        } else if (err == kSlSomeErr) {
            slRouteLogErr(kSlSomeErr, "vrf batch has some errors ");
            for (uint32_t i = 0; i < n && i < static_cast<uint32_t>(req.vrfregmsgs_size()); i++) {
                sl_api_errcode_t e2 = 0, res = 0;
                sl_api_vrf_reg_t v = sl_api_vrf_reg_msg_batch_get_msg(b, i, &e2);
                if (e2) {
                    slRouteLogErr(e2, "vrf error at index %u", i);
                    res = e2;
                } else if (!v) {
                    res = kSlInternal;
                } else if ((e2 = sl_api_vrf_reg_msg_get_op_result(v, &res))) {
                    slRouteLogErr(e2, "cannot get op result from vrf %u", i);
                    res = e2;
                } else if (res) {
                    slRouteLogErr(res, "result from vrf %u", i);
                }
                auto *r = rsp->add_results();
                r->mutable_errstatus()->set_status(static_cast<Errno>(res));
                r->set_vrfname(req.vrfregmsgs(static_cast<int>(i)).vrfname());
            }
        } else {
            slRouteLogErr(err, "batch of %u vrfs failed", n);
        }
    }
    // An error without a batch is still that error, never a read of nothing.
    rsp->mutable_statussummary()->set_status(static_cast<Errno>(summary));
    if (b)
        sl_api_vrf_reg_msg_batch_dtor(b);
}

uint32_t SLRouteVrfRegGetcback(sl_api_batch_t b, uint32_t err, bool stats, slpb::SLVrfRegGetMsgRsp *reg,
                               slpb::SLVRFGetStatsMsgRsp *st)
{
    uint32_t s = err;
    uint8_t eof = 0;
    if (!b) {
        s = kSlInternal;
        slRouteLogErr(kSlInternal, "VrfRegGetcback cBatch nil error 0x%x", err);
    } else if (err) {
        slRouteLogErr(err, "VrfRegGetcback Error");
    } else {
        uint32_t n = 0;
        sl_api_errcode_t e;
        if ((e = sl_api_route_batch_get_eof(b, &eof))) {
            slRouteLogErr(e, "VrfRegGetcback: eof error");
            s = e;
        } else if ((e = sl_api_vrf_reg_msg_batch_get_count(b, &n))) {
            slRouteLogErr(e, "VrfRegGetcback: count error");
            s = e;
        }
        for (uint32_t i = 0; !s && i < n; i++) {
            sl_api_vrf_reg_t v = sl_api_vrf_reg_msg_batch_get_msg(b, i, &e);
            sl_api_errcode_t res = 0;
            char name[128];
            if (e || !v) {
                slRouteLogErr(e, e ? "VrfRegGetcback: get msg" : "VrfRegGetcback cVrf nil");
                s = e ? e : kSlInternal;
            } else if ((e = sl_api_vrf_reg_msg_get_op_result(v, &res))) {
                slRouteLogErr(e, "VrfRegGetcback: get op result");
                s = e;
            } else if (res) {
                slRouteLogErr(res, "VrfRegGetcback: op result");
                s = res;
            } else if ((e = sl_api_vrf_reg_msg_get_vrf_name(v, name, sizeof(name)))) {
                slRouteLogErr(e, "VrfRegGetcback: get vrf name");
                s = e;
            } else if (!stats) {
                uint32_t ad = 0, purge = 0;
                if ((e = sl_api_vrf_reg_msg_get_admin_distance(v, &ad))) {
                    slRouteLogErr(e, "VrfRegGetcback: admin dist");
                    s = e;
                } else if ((e = sl_api_vrf_reg_msg_get_purge_time(v, &purge))) {
                    slRouteLogErr(e, "VrfRegGetcback: purge timer");
                    s = e;
                } else {
                    auto *en = reg->add_entries();
                    en->set_vrfname(slGetCString(name, sizeof(name)));
                    en->set_admindistance(ad);
                    en->set_vrfpurgeintervalseconds(purge);
                }
            } else {
                sl_api_stats_t so = sl_api_route_vrf_reg_get_stats_obj(v, &e);
                uint32_t cnt = 0;
                if (e) {
                    slRouteLogErr(e, "VrfRegGetcback: get stats obj");
                    s = e;
                } else if (!so) {
                    slRouteLogErr(0, "VrfRegGetcback cStats nil");
                    s = kSlInternal;
                } else if ((e = sl_api_route_vrf_reg_stats_get_routes_count(so, &cnt))) {
                    slRouteLogErr(e, "VrfRegGetcback: route count");
                    s = e;
                } else {
                    auto *en = st->add_entries();
                    en->set_vrfname(slGetCString(name, sizeof(name)));
                    en->set_routecount(cnt);
                }
            }
        }
    }
    if (b)
        sl_api_vrf_reg_msg_batch_dtor(b);
    reg->set_eof(eof != 0);
    st->set_eof(eof != 0);
    return s;
}

// One VRF of the request into batch b, or its error code in its place: 0,
// or the status to fail the request with (memory, or a batch that cannot
// take the entry).
template <int F>
sl_api_errcode_t vrfRegEntry(sl_api_batch_t b, const slpb::SLVrfReg &v, uint32_t i, const char *opname)
{
    std::string name = v.vrfname();
    if (name.empty())
        slRouteLogEvt("%s NULL VRF name, vrfIdx=%u", opname, i);
    sl_api_errcode_t ce = 0, err = 0;
    sl_api_vrf_reg_t o = sl_api_vrf_reg_msg_ctor(name.empty() ? nullptr : name.c_str(), Fam<F>::afi,
                                                 v.vrfpurgeintervalseconds(), v.admindistance(), &ce);
    if (o && !ce) {
        if ((err = sl_api_vrf_reg_msg_batch_set_msg(b, o, 0))) {
            slRouteLogErr(err, "vrf set for vrf %s", name.c_str());
            sl_api_vrf_reg_msg_dtor(o);
        }
        return err;
    }
    if (o)
        sl_api_vrf_reg_msg_dtor(o);
    if (ce == kSlEnomem) {
        slRouteLogErr(kSlEnomem, "mem allocation failure for vrf %s", name.c_str());
        return kSlEnomem;
    }
    if ((err = sl_api_vrf_reg_msg_batch_set_msg(b, nullptr, ce ? ce : kSlEnomem)))
        slRouteLogErr(err, "vrf set for vrf %s", name.c_str());
    return err;
}

}  // namespace

template <int F>
Status SLRouteVrfRegOp(ServerContext *ctx, const slpb::SLVrfRegMsg *req, slpb::SLVrfRegMsgRsp *rsp)
{
    auto reply = [rsp](uint32_t c) {
        rsp->mutable_statussummary()->set_status(static_cast<Errno>(c));
        return Status::OK;
    };
    if (uint32_t c = SlCall(ctx, kSlRouteLog, kSlCodeUntracedTexts, F == 4 ? "SLRoutev4VrfRegOp" : "SLRoutev6VrfRegOp")
                         .admit())
        return reply(c);
    int op;
    sl_api_errcode_t (*call)(sl_api_batch_t, sl_api_route_type_t, sl_api_batch_cb_t, uint64_t);
    switch (req->oper()) {
    case slpb::SL_REGOP_REGISTER:
        op = Fam<F>::vrfReg;
        call = sl_api_vrf_reg_msg_batch_route_register;
        break;
    case slpb::SL_REGOP_UNREGISTER:
        op = Fam<F>::vrfUnreg;
        call = sl_api_vrf_reg_msg_batch_route_unregister;
        break;
    case slpb::SL_REGOP_EOF:
        op = Fam<F>::vrfEof;
        call = sl_api_vrf_reg_msg_batch_route_eof;
        break;
    default:
        slRouteLogErr(kSlEinval, "vrfMsg unknown Oper %s", slpb::SLRegOp_Name(req->oper()).c_str());
        return reply(kSlEinval);
    }
    const char *opname = SlOpStr(op);
    uint32_t n = static_cast<uint32_t>(req->vrfregmsgs_size());
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_vrf_reg_msg_batch_ctor(n, &err);
    if (err || !b) {
        if (b)
            sl_api_vrf_reg_msg_batch_dtor(b);
        err = err ? err : kSlEnomem;
        slRouteLogErr(err, "vrf batch for vrf count %u", n);
        return reply(err);
    }
    for (uint32_t i = 0; i < n; i++) {
        if ((err = vrfRegEntry<F>(b, req->vrfregmsgs(static_cast<int>(i)), i, opname))) {
            sl_api_vrf_reg_msg_batch_dtor(b);
            return reply(err);
        }
    }
    SlCall frame(ctx, kSlRouteLog, kSlOpTexts, opname);
    if (uint32_t c = frame.openChan(10, kSlEinval)) {
        sl_api_vrf_reg_msg_batch_dtor(b);
        return reply(c);
    }
    slRouteLogEvt("%s call sl_api, route type %u, chanID %llu, VRFs %u", opname, Fam<F>::afi, ull(frame.chanID()), n);
    if ((err = call(b, Fam<F>::afi, sl_vrf_cb, frame.chanID()))) {
        sl_api_vrf_reg_msg_batch_dtor(b);
        slRouteLogErr(err, "failed to %s batch", opname);
        return reply(err);
    }
    slBatchResult r;
    if (uint32_t c = frame.wait(&r))
        return reply(c);
    sLGetVrfRegRspMsg(r.batch, r.batchErr, *req, rsp);
    return Status::OK;
}

template <int F>
Status SLRouteVrfRegGet(ServerContext *ctx, const slpb::SLVrfRegGetMsg *req, slpb::SLVrfRegGetMsgRsp *reg,
                        slpb::SLVRFGetStatsMsgRsp *stats)
{
    bool want_stats = stats != nullptr;
    slpb::SLVrfRegGetMsgRsp reg_local;
    slpb::SLVRFGetStatsMsgRsp stats_local;
    if (!reg)
        reg = &reg_local;
    if (!stats)
        stats = &stats_local;
    auto reply = [&](uint32_t c) {
        if (want_stats)
            stats->mutable_errstatus()->set_status(static_cast<Errno>(c));
        else
            reg->mutable_errstatus()->set_status(static_cast<Errno>(c));
        return Status::OK;
    };
    const char *who = F == 4 ? (want_stats ? "v4VrfGetStats" : "v4VrfRegGet")
                             : (want_stats ? "v6VrfGetStats" : "v6VrfRegGet");
    if (uint32_t c = SlCall(ctx, kSlRouteLog, kSlCodeUntracedTexts, who).admit())
        return reply(c);
    // Past the check, the lines name the read.
    SlCall frame(ctx, kSlRouteLog, kSlCodeTexts, "VrfRegGetWrapper");
    if (uint32_t c = frame.openChan())
        return reply(c);
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_vrf_reg_msg_batch_ctor(1, &err);
    if (err) {
        slRouteLogErr(err, "VrfRegGetWrapper: batch_ctor");
        return reply(err);
    }
    if (!b) {
        slRouteLogErr(0, "VrfRegGetWrapper: batch_ctor nil");
        return reply(kSlInternal);
    }
    std::string name = req->vrfname();
    if (name.empty())
        slRouteLogEvt("VrfRegGetWrapper: NULL VRF name");
    sl_api_vrf_reg_t key = sl_api_vrf_reg_msg_ctor_key(name.empty() ? nullptr : name.c_str(), Fam<F>::afi, &err);
    if (err || !key) {
        if (key)
            sl_api_vrf_reg_msg_dtor(key);
        sl_api_vrf_reg_msg_batch_dtor(b);
        slRouteLogErr(err, err ? "VrfRegGetWrapper: msg_ctor" : "VrfRegGetWrapper: msg_ctor nil");
        return reply(err ? err : kSlInternal);
    }
    if ((err = sl_api_vrf_reg_msg_batch_set_msg(b, key, 0))) {
        sl_api_vrf_reg_msg_dtor(key);
        sl_api_vrf_reg_msg_batch_dtor(b);
        slRouteLogErr(err, "VrfRegGetWrapper: msg_ctor");
        return reply(err);
    }
    auto call = want_stats ? sl_api_vrf_reg_msg_batch_vrf_reg_get_stats : sl_api_vrf_reg_msg_batch_vrf_reg_get;
    if ((err = call(b, Fam<F>::afi, req->entriescount(), req->getnext() ? 1 : 0, sl_vrf_cb, frame.chanID()))) {
        sl_api_vrf_reg_msg_batch_dtor(b);
        slRouteLogErr(err, "VrfRegGetWrapper: SL Lib call");
        return reply(err);
    }
    slBatchResult r;
    if (uint32_t c = frame.wait(&r))
        return reply(c);
    return reply(SLRouteVrfRegGetcback(r.batch, r.batchErr, want_stats, reg, stats));
}

template <int F>
Status SLRouteGlobalsGet(ServerContext *ctx, slpb::SLRouteGlobalsGetMsgRsp *rsp)
{
    static constexpr SlCallTexts kTexts = {kSlCodeTexts.refused, "%s", nullptr, nullptr, nullptr};
    if (uint32_t c = SlCall(ctx, kSlRouteLog, kTexts, F == 4 ? "SLRoutev4GlobalsGet" : "SLRoutev6GlobalsGet").admit()) {
        rsp->mutable_errstatus()->set_status(static_cast<Errno>(c));
        return Status::OK;
    }
    uint32_t v = 0, code = 0;
    if (sl_api_errcode_t e = sl_api_max_vrf_reg_msg_per_batch(&v)) {
        slRouteLogErr(e, "sl_api get max vrf reg msg per batch failed");
        code = e;
    } else {
        rsp->set_maxvrfregpervrfregmsg(v);
        if ((e = sl_api_max_routes_per_batch(&v))) {
            slRouteLogErr(e, "sl_api get max routes per batch failed 0x%x", e);
            code = e;
        } else {
            rsp->set_maxrouteperroutemsg(v);
        }
    }
    rsp->mutable_errstatus()->set_status(static_cast<Errno>(code));
    return Status::OK;
}

template <int F>
Status SLRouteGlobalStatsGet(ServerContext *ctx, slpb::SLRouteGlobalStatsGetMsgRsp *rsp)
{
    auto reply = [rsp](uint32_t c) {
        rsp->mutable_errstatus()->set_status(static_cast<Errno>(c));
        return Status::OK;
    };
    const char *who = F == 4 ? "SLRoutev4GlobalStatsGet" : "SLRoutev6GlobalStatsGet";
    if (uint32_t c = SlCall(ctx, kSlRouteLog, kSlCodeUntracedTexts, who).admit())
        return reply(c);
    // Past the check, the lines name the read.
    static constexpr SlCallTexts kTexts = {nullptr, nullptr, kSlCodeTexts.noChan, kSlOpTexts.timeout,
                                           kSlCodeTexts.received};
    SlCall frame(ctx, kSlRouteLog, kTexts, "GlobalStatsGet");
    if (uint32_t c = frame.openChan())
        return reply(c);
    sl_api_errcode_t err = 0;
    sl_api_batch_t b = sl_api_route_global_stats_batch_ctor(0, &err);
    if (err || !b) {
        if (b)
            sl_api_route_global_stats_batch_dtor(b);
        err = err ? err : kSlEnomem;
        slRouteLogErr(err, "GlobalStatsGet: batch err");
        return reply(err);
    }
    if ((err = sl_api_route_route_get_global_stats(b, Fam<F>::afi, sl_route_stats_cb, frame.chanID()))) {
        sl_api_route_global_stats_batch_dtor(b);
        slRouteLogErr(err, "GlobalStatsGet: get globals err");
        return reply(err);
    }
    slBatchResult r;
    if (uint32_t c = frame.wait(&r))
        return reply(c);
    b = r.batch;
    uint32_t code = r.batchErr;
    if (code || !b) {
        slRouteLogErr(code, "StatsGetCback: batchErr");
        // An answer without its statistics is no success.
        if (!code)
            code = kSlInternal;
    } else {
        uint32_t n = 0;
        sl_api_errcode_t e2;
        if ((e2 = sl_api_route_global_stats_batch_get_stats_count(b, &n))) {
            slRouteLogErr(e2, "StatsGetCback: stats count error");
            code = e2;
        } else if (n == 0) {
            slRouteLogErr(kSlInternal, "StatsGetCback: stats count zero error");
            code = kSlInternal;
        } else {
            sl_api_stats_t so = sl_api_route_global_stats_batch_get_stats(b, 0, &e2);
            uint32_t v = 0;
            if (e2 || !so) {
                slRouteLogErr(e2, "StatsGetCback: get stats error");
                code = e2 ? e2 : kSlInternal;
            } else if ((e2 = sl_api_route_global_stats_get_vrf_reg_count(so, &v))) {
                slRouteLogErr(e2, "StatsGetCback: get VRF count error");
                code = e2;
            } else {
                rsp->set_vrfcount(v);
                if ((e2 = sl_api_route_global_stats_get_routes_count(so, &v))) {
                    slRouteLogErr(e2, "StatsGetCback: get Route count error");
                    code = e2;
                } else {
                    rsp->set_routecount(v);
                }
            }
        }
    }
    if (b)
        sl_api_route_global_stats_batch_dtor(b);
    return reply(code);
}

#define SL_INST(F)                                                                                              \
    template Status SLRouteVrfRegOp<F>(ServerContext *, const slpb::SLVrfRegMsg *, slpb::SLVrfRegMsgRsp *);    \
    template Status SLRouteVrfRegGet<F>(ServerContext *, const slpb::SLVrfRegGetMsg *, slpb::SLVrfRegGetMsgRsp *, \
                                        slpb::SLVRFGetStatsMsgRsp *);                                          \
    template Status SLRouteGlobalsGet<F>(ServerContext *, slpb::SLRouteGlobalsGetMsgRsp *);                     \
    template Status SLRouteGlobalStatsGet<F>(ServerContext *, slpb::SLRouteGlobalStatsGetMsgRsp *);
SL_INST(4)
SL_INST(6)
#undef SL_INST

}  // namespace tessal::sl
