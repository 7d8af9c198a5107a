// VRF registrations of the library stand-in: register, end of file,
// unregister, and the registration and statistics reads.
#include <algorithm>
#include <cstring>

#include "sl_api_int.h"

namespace slapi {

namespace {

sl_api_errcode_t check_name(const char *vrf)
{
    if (!vrf || !*vrf)
        return SL_API_VRF_REG_VRF_NAME_MISSING;
    if (strlen(vrf) > kMaxVrfName)
        return SL_API_VRF_NAME_TOOLONG;
    return 0;
}

void sweep_after(int ai, const std::string &vrf, uint64_t gen);

// VRF vrf of family ai, registered again while a departed client's purge
// awaited it: its routes stay until the client's end of file for it, or
// its purge interval; those the client has not sent again by then go (mu
// held).
void mark_stale_locked(int ai, const std::string &vrf, Vrf &v)
{
    Lib &l = lib();
    for (auto &kv : v.routes)
        kv.second.stale = true;
    uint64_t gen = ++l.departures;
    v.sweep = gen;
    post_after(std::chrono::seconds(v.purge), [ai, name = vrf, gen] { sweep_after(ai, name, gen); });
    trace("VRF %s family %d registered again: its %zu routes stay until its end of file or %u s", vrf.c_str(),
          ai ? 6 : 4, v.routes.size(), v.purge);
}

// The stale routes of VRF vrf go, from the backend and then the index
// (worker thread, g held on entry and on return; only this thread changes
// the index, so it stands while g is let go).
void sweep_stale_locked(int ai, const std::string &vrf, std::unique_lock<std::mutex> &g, std::vector<Out> &events)
{
    Lib &l = lib();
    auto it = l.vrfs[ai].find(vrf);
    if (it == l.vrfs[ai].end())
        return;
    Vrf &v = it->second;
    v.sweep = 0;
    std::vector<Key> keys;
    std::vector<sl_api_route_s> gone;
    for (const auto &kv : v.routes)
        if (kv.second.stale) {
            keys.push_back(kv.first);
            load_route(kv.first, kv.second, vrf, &gone.emplace_back());
        }
    if (keys.empty())
        return;
    std::vector<sl_api_errcode_t> codes(gone.size(), 0);
    g.unlock();
    for (size_t b = 0; b < gone.size(); b += kMaxRoutesPerBatch) {
        size_t e = std::min(gone.size(), b + kMaxRoutesPerBatch);
        std::vector<const sl_api_route_s *> chunk;
        for (size_t i = b; i < e; i++)
            chunk.push_back(&gone[i]);
        std::vector<sl_api_errcode_t> part(chunk.size(), 0);
        l.backend->program(ai, vrf, 3, chunk, part);
        std::copy(part.begin(), part.end(), codes.begin() + static_cast<std::ptrdiff_t>(b));
    }
    g.lock();
    std::vector<sl_api_route_s> told;
    size_t removed = 0, kept = 0;
    for (size_t i = 0; i < keys.size(); i++) {
        if (codes[i]) {
            kept++;
            continue;
        }
        v.routes.erase(keys[i]);
        removed++;
        gone[i].paths.clear();  // a route without paths tells its removal
        told.push_back(std::move(gone[i]));
    }
    if (!l.backend->notifies())
        notify_routes_locked(ai, vrf, told, events);
    trace("VRF %s family %d: %zu routes its client did not send again are gone%s", vrf.c_str(), ai ? 6 : 4, removed,
          kept ? " (some the backend would not remove stay)" : "");
}

// The purge interval of a registration after a departure has passed.
void sweep_after(int ai, const std::string &vrf, uint64_t gen)
{
    post([ai, vrf, gen] {
        Lib &l = lib();
        std::vector<Out> events;
        {
            std::unique_lock<std::mutex> g(l.mu);
            auto it = l.vrfs[ai].find(vrf);
            if (it == l.vrfs[ai].end() || it->second.sweep != gen)
                return;
            sweep_stale_locked(ai, vrf, g, events);
        }
        deliver(events);
    });
}

// op: 1 register, 2 unregister, 3 end of file.
sl_api_errcode_t reg_op(sl_api_batch_t batch, sl_api_route_type_t type, uint32_t op, sl_api_batch_cb_t cb,
                        uint64_t corr)
{
    int ai = afi_index(type);
    if (!batch || batch->kind != SlKind::Vrf || ai < 0 || !cb)
        return SL_API_EINVAL;
    if (sl_api_is_server_ready())
        return SL_API_NOT_AVAILABLE;
    post([batch, ai, op, cb, corr] {
        Lib &l = lib();
        std::vector<Out> outs;
        {
            std::unique_lock<std::mutex> g(l.mu);
            sl_api_errcode_t err = 0;
            std::vector<Out> events;
            // The backend may talk to the RIB: not under the lock. Only this
            // thread changes the index, so it stands meanwhile.
            auto backend = [&](auto &&call) {
                g.unlock();
                sl_api_errcode_t r = call();
                g.lock();
                return r;
            };
            for (auto &s : batch->vrfs) {
                sl_api_errcode_t res = s.err;
                if (!s.obj) {
                    if (!res)
                        res = SL_API_EINVAL;
                } else if (!res) {
                    sl_api_vrf_reg_s &v = *s.obj;
                    if (!v.has_name)
                        res = SL_API_VRF_REG_VRF_NAME_MISSING;
                    else if (op == 1) {
                        if (v.ad == 0 || v.ad > 255) {
                            res = SL_API_VRF_REG_INVALID_ADMIN_DISTANCE;
                        } else if ((res = backend([&] {
                                        return l.backend->vrf_register(ai, v.name, v.ad, v.purge);
                                    })) == 0) {
                            auto [it, added] = l.vrfs[ai].try_emplace(v.name);
                            const bool back = !added && it->second.left != 0;
                            it->second.ad = v.ad;
                            it->second.purge = v.purge;
                            it->second.left = 0;
                            if (back)
                                mark_stale_locked(ai, v.name, it->second);
                            notify_vrf_locked(ai, v.name, added ? 1 : 3, events);
                        }
                    } else if (op == 2) {
                        if (!l.vrfs[ai].count(v.name))
                            res = SL_API_VRF_NOT_FOUND;
                        else if ((res = backend([&] { return l.backend->vrf_unregister(ai, v.name); })) == 0) {
                            l.vrfs[ai].erase(v.name);
                            notify_vrf_locked(ai, v.name, 2, events);
                        }
                    } else {
                        auto it = l.vrfs[ai].find(v.name);
                        if (it == l.vrfs[ai].end())
                            res = SL_API_VRF_NOT_FOUND;
                        else if ((res = backend([&] { return l.backend->vrf_eof(ai, v.name); })) == 0) {
                            it->second.eof = true;
                            if (it->second.sweep)
                                sweep_stale_locked(ai, v.name, g, events);
                        }
                    }
                }
                if (s.obj)
                    s.obj->result = res;
                else
                    s.err = res;
                if (res)
                    err = SL_API_SOME_ERR;
            }
            outs.push_back(Out{cb, batch, err, corr, true});
            outs.insert(outs.end(), events.begin(), events.end());
        }
        deliver(outs);
    });
    return 0;
}

sl_api_errcode_t get_op(sl_api_batch_t batch, sl_api_route_type_t type, uint32_t count, uint8_t get_next,
                        bool stats, sl_api_batch_cb_t cb, uint64_t corr)
{
    int ai = afi_index(type);
    if (!batch || batch->kind != SlKind::Vrf || batch->vrfs.size() != 1 || !batch->vrfs[0].obj || ai < 0 || !cb)
        return SL_API_EINVAL;
    if (sl_api_is_server_ready())
        return SL_API_NOT_AVAILABLE;
    post([batch, ai, count, get_next, stats, cb, corr] {
        Lib &l = lib();
        std::vector<Out> outs;
        {
            std::lock_guard<std::mutex> g(l.mu);
            std::string key = batch->vrfs[0].obj->name;
            batch->vrfs.clear();
            auto &m = l.vrfs[ai];
            auto it = get_next ? m.upper_bound(key) : m.lower_bound(key);
            uint32_t want = count ? count : kMaxVrfPerBatch;
            for (; it != m.end() && batch->vrfs.size() < want; ++it) {
                auto v = std::make_unique<sl_api_vrf_reg_s>();
                v->has_name = true;
                v->name = it->first;
                v->type = static_cast<sl_api_route_type_t>(ai + 1);
                v->ad = it->second.ad;
                v->purge = it->second.purge;
                v->stats.route_count = static_cast<uint32_t>(it->second.routes.size());
                // A test's per-VRF result for this VRF's read.
                v->result = fault_of(("sl_api_vrf_reg_msg_get_op_result:" + it->first).c_str());
                batch->vrfs.push_back({std::move(v), 0});
            }
            batch->eof = it == m.end() ? 1 : 0;
            (void)stats;
            outs.push_back(Out{cb, batch, 0, corr, true});
        }
        deliver(outs);
    });
    return 0;
}

// The purge of VRF vrf of family ai that departure gen started: the VRF
// and its routes go, unless a client registered it since.
void purge_vrf(int ai, const std::string &vrf, uint64_t gen)
{
    Lib &l = lib();
    std::vector<Out> events;
    {
        std::unique_lock<std::mutex> g(l.mu);
        auto it = l.vrfs[ai].find(vrf);
        if (it == l.vrfs[ai].end() || it->second.left != gen)
            return;
        size_t routes = it->second.routes.size();
        g.unlock();
        // Only this thread changes the index, so the entry stands meanwhile.
        sl_api_errcode_t e = l.backend->vrf_unregister(ai, vrf);
        g.lock();
        if (e) {
            trace("purge of VRF %s family %d after its client left failed: 0x%x", vrf.c_str(), ai ? 6 : 4, e);
            return;
        }
        l.vrfs[ai].erase(vrf);
        notify_vrf_locked(ai, vrf, 2, events);
        trace("purged VRF %s family %d and its %zu routes: its client left", vrf.c_str(), ai ? 6 : 4, routes);
        forget_client_if_purged_locked();
    }
    deliver(events);
}

}  // namespace

}  // namespace slapi

using namespace slapi;

extern "C" {

sl_api_batch_t sl_api_vrf_reg_msg_batch_ctor(uint32_t count, sl_api_errcode_t *err)
{
    return batch_make({SlKind::Vrf, kMaxVrfPerBatch, SL_API_RPC_VRF_TOO_MANY_VRF_REG_MSGS}, count, err);
}

void sl_api_vrf_reg_msg_batch_dtor(sl_api_batch_t batch)
{
    delete batch;
}

sl_api_vrf_reg_t sl_api_vrf_reg_msg_ctor(const char *vrf, sl_api_route_type_t type, uint32_t purge_seconds,
                                         uint32_t admin_distance, sl_api_errcode_t *err)
{
    sl_api_errcode_t e = afi_index(type) < 0 ? SL_API_EINVAL : check_name(vrf);
    if (!e)
        e = fault_of("sl_api_vrf_reg_msg_ctor");
    if (err)
        *err = e;
    if (e)
        return nullptr;
    auto *v = new sl_api_vrf_reg_s();
    v->has_name = true;
    v->name = vrf;
    v->type = type;
    v->purge = purge_seconds;
    v->ad = admin_distance;
    return v;
}

sl_api_vrf_reg_t sl_api_vrf_reg_msg_ctor_key(const char *vrf, sl_api_route_type_t type, sl_api_errcode_t *err)
{
    if (afi_index(type) < 0 || (vrf && strlen(vrf) > kMaxVrfName)) {
        if (err)
            *err = afi_index(type) < 0 ? SL_API_EINVAL : SL_API_VRF_NAME_TOOLONG;
        return nullptr;
    }
    auto *v = new sl_api_vrf_reg_s();
    v->has_name = vrf != nullptr;
    v->name = vrf ? vrf : "";
    v->type = type;
    if (err)
        *err = 0;
    return v;
}

void sl_api_vrf_reg_msg_dtor(sl_api_vrf_reg_t vrf)
{
    delete vrf;
}

sl_api_errcode_t sl_api_vrf_reg_msg_batch_set_msg(sl_api_batch_t batch, sl_api_vrf_reg_t vrf, sl_api_errcode_t err)
{
    if (!batch || batch->kind != SlKind::Vrf || batch->vrfs.size() >= batch->capacity)
        return SL_API_EINVAL;
    batch->vrfs.push_back({std::unique_ptr<sl_api_vrf_reg_s>(vrf), err});
    return 0;
}

sl_api_errcode_t sl_api_client_unreg(void)
{
    post([] {
        Lib &l = lib();
        std::lock_guard<std::mutex> g(l.mu);
        uint64_t gen = ++l.departures;
        for (int ai = 0; ai < 2; ai++)
            for (auto &[name, v] : l.vrfs[ai]) {
                if (v.left)
                    continue;  // an earlier departure's purge stands
                v.left = gen;
                v.sweep = 0;  // the departure's purge takes every route
                post_after(std::chrono::seconds(v.purge), [ai, name = name, gen] { purge_vrf(ai, name, gen); });
            }
        mpls_client_left_locked(gen);
        l2_client_left_locked(gen);
        trace("client left: %zu VRFs to purge", l.vrfs[0].size() + l.vrfs[1].size());
    });
    return 0;
}

sl_api_errcode_t sl_api_vrf_reg_msg_batch_route_register(sl_api_batch_t batch, sl_api_route_type_t type,
                                                         sl_api_batch_cb_t cb, uint64_t correlator)
{
    return reg_op(batch, type, 1, cb, correlator);
}

sl_api_errcode_t sl_api_vrf_reg_msg_batch_route_unregister(sl_api_batch_t batch, sl_api_route_type_t type,
                                                           sl_api_batch_cb_t cb, uint64_t correlator)
{
    return reg_op(batch, type, 2, cb, correlator);
}

sl_api_errcode_t sl_api_vrf_reg_msg_batch_route_eof(sl_api_batch_t batch, sl_api_route_type_t type,
                                                    sl_api_batch_cb_t cb, uint64_t correlator)
{
    return reg_op(batch, type, 3, cb, correlator);
}

sl_api_errcode_t sl_api_vrf_reg_msg_batch_vrf_reg_get(sl_api_batch_t batch, sl_api_route_type_t type, uint32_t count,
                                                      uint8_t get_next, sl_api_batch_cb_t cb, uint64_t correlator)
{
    return get_op(batch, type, count, get_next, false, cb, correlator);
}

sl_api_errcode_t sl_api_vrf_reg_msg_batch_vrf_reg_get_stats(sl_api_batch_t batch, sl_api_route_type_t type,
                                                            uint32_t count, uint8_t get_next, sl_api_batch_cb_t cb,
                                                            uint64_t correlator)
{
    return get_op(batch, type, count, get_next, true, cb, correlator);
}

sl_api_errcode_t sl_api_vrf_reg_msg_batch_get_count(sl_api_batch_t batch, uint32_t *count)
{
    return slot_count(batch, SlKind::Vrf, &sl_api_batch_s::vrfs, count);
}

sl_api_vrf_reg_t sl_api_vrf_reg_msg_batch_get_msg(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err)
{
    return slot_obj(batch, SlKind::Vrf, &sl_api_batch_s::vrfs, idx, err, SL_API_EINVAL);
}

sl_api_errcode_t sl_api_vrf_reg_msg_get_op_result(sl_api_vrf_reg_t vrf, sl_api_errcode_t *result)
{
    return op_result(vrf, result);
}

sl_api_errcode_t sl_api_vrf_reg_msg_get_vrf_name(sl_api_vrf_reg_t vrf, char *buf, uint32_t size)
{
    return vrf ? copy_text(vrf->name, buf, size) : SL_API_EINVAL;
}

sl_api_errcode_t sl_api_vrf_reg_msg_get_admin_distance(sl_api_vrf_reg_t vrf, uint32_t *v)
{
    return SL_FIELD_OF(vrf, ad, v);
}

sl_api_errcode_t sl_api_vrf_reg_msg_get_purge_time(sl_api_vrf_reg_t vrf, uint32_t *v)
{
    return SL_FIELD_OF(vrf, purge, v);
}

sl_api_stats_t sl_api_route_vrf_reg_get_stats_obj(sl_api_vrf_reg_t vrf, sl_api_errcode_t *err)
{
    if (err)
        *err = vrf ? 0 : SL_API_EINVAL;
    return vrf ? &vrf->stats : nullptr;
}

sl_api_errcode_t sl_api_route_vrf_reg_stats_get_routes_count(sl_api_stats_t stats, uint32_t *count)
{
    return SL_FIELD_OF(stats, route_count, count);
}

}  // extern "C"
