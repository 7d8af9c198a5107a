// Route notification batches (enable, disable) and route statistics of
// the library stand-in.
#include <cstring>
#include <mutex>

#include "sl_api_int.h"

using namespace slapi;

extern "C" {

sl_api_batch_t sl_api_route_notif_batch_ctor(const char *vrf, const char *src_proto, const char *src_proto_tag,
                                             sl_api_errcode_t *err)
{
    sl_api_errcode_t e = 0;
    if (vrf && strlen(vrf) > kMaxVrfName)
        e = SL_API_RPC_ROUTE_VRF_NAME_TOOLONG;
    else if (src_proto && strlen(src_proto) > kMaxSrcProto)
        e = SL_API_RPC_ROUTE_NOTIF_SRC_PROTO_TOOLONG;
    else if (src_proto_tag && strlen(src_proto_tag) > kMaxSrcProto)
        e = SL_API_RPC_ROUTE_NOTIF_SRC_PROTO_TAG_TOOLONG;
    if (e) {
        if (err)
            *err = e;
        return nullptr;
    }
    auto *b = new sl_api_batch_s(SlKind::Notif);
    b->vrf = vrf ? vrf : "";
    b->src_proto = src_proto ? src_proto : "";
    b->src_tag = src_proto_tag ? src_proto_tag : "";
    if (err)
        *err = 0;
    return b;
}

void sl_api_route_notif_batch_dtor(sl_api_batch_t batch)
{
    delete batch;
}

static sl_api_errcode_t notif_op(sl_api_batch_t batch, sl_api_afi_t afi, bool enable, sl_api_batch_cb_t cb,
                                 uint64_t corr)
{
    int ai = afi_index(afi);
    if (!batch || batch->kind != SlKind::Notif || batch->notif_data || ai < 0 || !cb)
        return SL_API_EINVAL;
    if (sl_api_is_server_ready())
        return SL_API_NOT_AVAILABLE;
    post([batch, ai, enable, cb, corr] {
        Lib &l = lib();
        std::vector<Out> outs;
        const std::string vrf = batch->vrf;
        // In RIB mode the backend follows the VRF's table and sends it
        // (dump) once it is known; asked without the lock, as it may talk
        // to the RIB. Only this thread changes the backend's watches.
        const bool rib = enable && !vrf.empty() && l.backend->notifies();
        sl_api_errcode_t werr = rib ? l.backend->notif_watch(ai, vrf) : 0;
        {
            std::lock_guard<std::mutex> g(l.mu);
            outs.push_back(Out{cb, batch, werr, corr, true});
            if (werr) {
                trace("notifications of VRF %s refused by the backend: %u", vrf.c_str(), werr);
            } else if (vrf.empty()) {
                if (enable)
                    l.route_sub[ai] = Subscriber{cb, corr};
                else {
                    l.route_sub[ai] = Subscriber{};
                    l.notif_vrfs[ai].clear();
                    l.dump_to[ai].clear();
                }
            } else if (!enable) {
                l.notif_vrfs[ai].erase(vrf);
                l.dump_to[ai].erase(vrf);
            } else {
                NotifFilter filter{batch->src_proto, batch->src_tag};
                l.notif_vrfs[ai][vrf] = filter;
                Subscriber s = l.route_sub[ai].cb ? l.route_sub[ai] : Subscriber{cb, corr};
                if (rib) {
                    l.dump_to[ai][vrf] = s;
                } else {
                    // The VRF's routes as they stand, framed by start and end.
                    std::vector<sl_api_route_s> all;
                    auto vit = l.vrfs[ai].find(vrf);
                    if (vit != l.vrfs[ai].end())
                        for (auto &[k, r] : vit->second.routes)
                            load_route(k, r, vrf, &all.emplace_back());
                    notify_table_locked(ai, vrf, s, filter, all, outs);
                }
            }
        }
        deliver(outs);
    });
    return 0;
}

sl_api_errcode_t sl_api_route_notif_batch_enable(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                                 uint64_t correlator)
{
    return notif_op(batch, afi, true, cb, correlator);
}

sl_api_errcode_t sl_api_route_notif_batch_disable(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                                  uint64_t correlator)
{
    return notif_op(batch, afi, false, cb, correlator);
}

int sl_api_route_notif_batch_verify(sl_api_batch_t batch)
{
    return batch && batch->notif_data ? 1 : 0;
}

sl_api_batch_t sl_api_route_global_stats_batch_ctor(uint32_t, sl_api_errcode_t *err)
{
    return batch_make({SlKind::RouteStats}, 0, err);
}

void sl_api_route_global_stats_batch_dtor(sl_api_batch_t batch)
{
    delete batch;
}

sl_api_errcode_t sl_api_route_route_get_global_stats(sl_api_batch_t batch, sl_api_afi_t afi, sl_api_batch_cb_t cb,
                                                     uint64_t correlator)
{
    int ai = afi_index(afi);
    if (!batch || batch->kind != SlKind::RouteStats || ai < 0 || !cb)
        return SL_API_EINVAL;
    if (sl_api_is_server_ready())
        return SL_API_NOT_AVAILABLE;
    post([batch, ai, cb, correlator] {
        Lib &l = lib();
        std::vector<Out> outs;
        {
            std::lock_guard<std::mutex> g(l.mu);
            sl_api_stats_s s;
            s.vrf_count = static_cast<uint32_t>(l.vrfs[ai].size());
            for (auto &[n, v] : l.vrfs[ai])
                s.route_count += static_cast<uint32_t>(v.routes.size());
            stats_answer_locked(l, batch, s);
            outs.push_back(Out{cb, batch, 0, correlator, true});
        }
        deliver(outs);
    });
    return 0;
}

sl_api_errcode_t sl_api_route_global_stats_batch_get_stats_count(sl_api_batch_t batch, uint32_t *count)
{
    return stats_count(batch, &sl_api_batch_s::stats, count, SlKind::RouteStats, SlKind::IntfStats);
}

sl_api_stats_t sl_api_route_global_stats_batch_get_stats(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err)
{
    return stats_at(batch, &sl_api_batch_s::stats, idx, err, SlKind::RouteStats, SlKind::IntfStats);
}

sl_api_errcode_t sl_api_route_global_stats_get_vrf_reg_count(sl_api_stats_t stats, uint32_t *count)
{
    return SL_FIELD_OF(stats, vrf_count, count);
}

sl_api_errcode_t sl_api_route_global_stats_get_routes_count(sl_api_stats_t stats, uint32_t *count)
{
    if (sl_api_errcode_t e = fault_of("sl_api_route_global_stats_get_routes_count"))
        return e;
    return SL_FIELD_OF(stats, route_count, count);
}

}  // extern "C"
