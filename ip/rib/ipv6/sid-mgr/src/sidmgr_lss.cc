// Large SID stacks of the default IPv6 unicast table (sidmgr_lss.h).
#include "sidmgr_lss.h"

#include <stdlib.h>
#include <string.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "plat_root.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_path.h"
#include "rib_proto.h"
#include "rib_proto_reg.h"
#include "rib_proto_sync.h"
#include "rib_role.h"
#include "rib_route.h"
#include "rib_server_iid_rw.h"
#include "rib_vpn_attr_show.h"
#include "rib_vpn_attr_srv6.h"

namespace lss {
// Shortens what the head end must push by letting one IID stand for the first carriers of a long
// SID stack. The split finds or allocates the IID for a context and adds its SID to the path's
// list; g_by_ctx and g_by_sid remember the pair. When a carrier's shared value is freed, its SID
// is only noted in g_gone, and drain gives the IID back later. Both the split and drain need the
// table and the internal client, so a batch caches the client before it takes the table and
// releases it while the table is still held.
constexpr uint32_t k_default_table = 0xe0800000u;
constexpr uint8_t k_sid_len = 128;

using sid_t = std::array<uint8_t, 16>;
using ctx_t = std::array<uint8_t, sizeof(coprin_iid_req_t)>;

// 0xFFFF means not registered; it is replaced only by a successful registration, so later calls
// try again after a failure.
std::atomic<uint16_t> g_protoid{0xFFFF};
// Live internal carriers and the contexts their IIDs stand for, both
// ways; the carriers whose last holder let go, until a holder of the
// table gives their IIDs back.
std::mutex g_mu;
std::map<sid_t, coprin_iid_req_t> g_by_sid;
std::map<ctx_t, sid_t> g_by_ctx;
std::vector<sid_t> g_gone;

// The internal client this thread took for its batch in the table.
thread_local rib_client_t *t_client;

uint32_t headend_carriers()
{
    // Read once and kept for the life of the process; base 0 accepts decimal and 0x forms.
    static const uint32_t n = (uint32_t)strtoul(plat_fact("srv6_headend_params", "0"), nullptr, 0);
    return n;
}

// The key is the request's raw bytes, unused SID slots included. The request must therefore start
// out zeroed, or equal contexts would get different keys and separate IIDs.
ctx_t key_of(const coprin_iid_req_t &q)
{
    ctx_t k;
    memcpy(k.data(), &q, k.size());
    return k;
}

sid_t sid_of(const uint8_t *p)
{
    sid_t s;
    memcpy(s.data(), p, s.size());
    return s;
}

bool internal(const rib_vpn_attrib_t *c) { return c->value[RIB_SRV6_CARRIER_INTERNAL_OFF] != 0; }

zumet register_proto()
{
    const char *fn = "rib_server_lss_register_internal_route_proto";
    rib_client_t *c = nullptr;
    zumet rc = rib_client_lookup(rib_client_internal_client_id_get(), 1, &c, fn);
    if (rc != 0)
        return rc;
    int fwd = 0;
    zumet err = 0;
    uint16_t id =
        rib_protocol_register_int(k_default_table, "local-iid", "sidmgr", (uint32_t)-1, 0, 0, 0, c, &fwd, &err);
    // A failed registration may leave err at 0, and then a general error is returned so that the
    // caller does not take it for success.
    if (id == 0xFFFF)
        rc = err ? err : RIB_ERR_INVALID_ARG;
    else
        g_protoid = id;
    rib_client_release(c, fn);
    return rc;
}

// Gives back the IIDs of the carriers that went, with the table and the
// internal client held.
void drain(rib_db_t *db, rib_client_t *c)
{
    std::vector<std::pair<sid_t, coprin_iid_req_t>> free_now;
    {
        std::lock_guard<std::mutex> g(lss::g_mu);
        for (const sid_t &s : g_gone) {
            auto it = g_by_sid.find(s);
            // A SID can be noted more than once; after the first pass its entry is gone and the
            // repeat is skipped.
            if (it == g_by_sid.end())
                continue;
            free_now.push_back(*it);
            g_by_ctx.erase(key_of(it->second));
            g_by_sid.erase(it);
        }
        g_gone.clear();
    }
    // The entries have left both maps by now and g_mu is free again, so the lock is not held
    // during the calls into the RIB below.
    if (free_now.empty())
        return;
    rib_proto_t *p = nullptr;
    if (rib_proto_lookup(&db->protos, g_protoid.load(), &p) != 0)
        p = nullptr;
    for (auto &f : free_now)
        if (zumet rc = rib_server_iid_free_by_ctx(&f.second, c, db, p); rc != 0)
            rib_debug_line(RIB_DEBUG_ERRORS, "%s large SID stack IID not released: %s", "rib_server_lss",
                           zumet_strerror(rc));
}

bool table_held(const rib_db_t *db) { return db && db->tableid == k_default_table && rib_server_lss_is_enabled(); }
}  // namespace lss
using namespace lss;

struct rib_lss_ctx_array {
    std::vector<sid_t> sids;
};

bool rib_server_lss_is_enabled() { return rib_db_afi() == 2 && headend_carriers() > 0; }

bool rib_server_lss_enabled_for_table(uint32_t tableid)
{
    return tableid == k_default_table && rib_server_lss_is_enabled();
}

uint16_t rib_server_lss_internal_protoid_get() { return g_protoid.load(); }

// Before the role is known nothing is registered: the first end of data
// or batch of an active server does it.
zumet rib_server_lss_register_internal_route_proto()
{
    if (!rib_server_lss_is_enabled() || !rib_is_active() || g_protoid.load() != 0xFFFF)
        return 0;
    return register_proto();
}

void rib_server_srv6_lss_eod()
{
    const char *fn = "rib_server_srv6_lss_eod";
    if (!rib_server_lss_is_enabled() || !rib_is_active())
        return;
    if (g_protoid.load() == 0xFFFF && register_proto() != 0)
        return;
    // The client is taken before the table, the lock order the batch functions keep too.
    rib_client_t *c = nullptr;
    if (rib_client_lookup(rib_client_internal_client_id_get(), 1, &c, fn) != 0)
        return;
    rib_db_t *db = nullptr;
    if (rib_db_lookup(k_default_table, &db, 1, fn) == 0) {
        rib_proto_t *p = nullptr;
        rib_client_proto_t *cp = rib_client_proto_find(c, k_default_table, g_protoid.load());
        if (rib_proto_lookup(&db->protos, g_protoid.load(), &p) == 0 && cp && cp->outsync)
            rib_server_client_proto_sync(db, cp, p);
        rib_db_release(db, fn);
    }
    rib_client_release(c, fn);
}

void rib_server_cache_lss_proto(uint32_t tableid)
{
    const char *fn = "rib_server_cache_lss_proto";
    // A client already cached by this thread is kept: a second lookup would need a second release,
    // and only one is made.
    if (t_client || !rib_server_lss_enabled_for_table(tableid) || !rib_is_active())
        return;
    if (g_protoid.load() == 0xFFFF)
        register_proto();
    rib_client_t *c = nullptr;
    if (rib_client_lookup(rib_client_internal_client_id_get(), 1, &c, fn) == 0)
        t_client = c;
}

void rib_server_release_cached_lss_proto(rib_db_t *db)
{
    if (!t_client)
        return;
    // The IIDs are given back first, because freeing them needs the client. For another table this
    // is skipped, and the noted SIDs wait for a later drain.
    if (table_held(db))
        drain(db, t_client);
    rib_client_release(t_client, "rib_server_release_cached_lss_proto");
    t_client = nullptr;
}

int rib_server_lss_handle_split(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *inst)
{
    // Routes of the internal client are left alone, so the routes that stand for IIDs are not
    // split themselves.
    if (!table_held(db) || !r || !inst || !t_client || r->client_id == rib_client_internal_client_id_get())
        return 0;
    rib_srv6_sid_list_t *sl = rib_vpn_attrib_chain_srv6_sid_list_get(inst->attr_chain);
    if (!sl)
        return 0;
    for (uint8_t i = 0; i < sl->num_carriers; i++)
        if (internal(sl->carriers[i]))
            return 0;  // split already: the update left the stack as it was
    const uint32_t max = headend_carriers();
    if (sl->num_carriers <= max)
        return 0;
    // Dead carriers are cleared out before the lookup below, which could otherwise find a context
    // whose IID is about to be freed and use its SID again.
    drain(db, t_client);
    // The internal carrier takes one of the head end's places, so max - 1 remain for the last
    // carriers. With 9 carriers and max 4, the first 6 go behind the IID, and 1 + 3 are pushed.
    // max is at least 1 here, as table_held requires it.
    const uint32_t behind = sl->num_carriers - (max - 1);
    // The split adds a carrier to the list without taking any out, so a full list has no place for
    // it.
    if (behind > COPRIN_IID_LSS_MAX_SIDS || sl->num_carriers >= RIB_SRV6_MAX_CARRIERS)
        return -1;
    const rib_path_t *path = rib_path_of_inst(inst);
    coprin_iid_req_t q{};
    q.kind = COPRIN_IID_CTX_LSS;
    q.u.lss.headend_type = sl->transit_type;
    // The next hop and interface are part of the context: the same SIDs over another next hop need
    // an IID of their own.
    memcpy(q.u.lss.nh, path->nh, 16);
    q.u.lss.fmt = sl->format;
    q.u.lss.if_handle = path->ifh;
    q.u.lss.num_sids = (uint8_t)behind;
    for (uint32_t i = 0; i < behind; i++)
        memcpy(q.u.lss.sids[i], sl->carriers[i]->value, 16);
    const ctx_t key = key_of(q);
    sid_t sid{};
    bool fresh = false;
    {
        std::lock_guard<std::mutex> g(lss::g_mu);
        auto it = g_by_ctx.find(key);
        if (it != g_by_ctx.end())
            sid = it->second;
        else
            fresh = true;
    }
    rib_proto_t *p = nullptr;
    if (fresh) {
        if (rib_proto_lookup(&db->protos, g_protoid.load(), &p) != 0)
            return -1;
        coprin_iid_info_t info{};
        zumet rc = rib_server_iid_get_or_alloc(db, t_client, p, &q, &info);
        // An IID reported as already held is as good as a new one, and its prefix is used in the
        // same way.
        if (rc != 0 && rc != RIB_IID_ERR_HELD)
            return -1;
        static const uint8_t zero[16] = {};
        if (memcmp(info.prefix.addr, zero, 16) == 0) {
            // No SID block to put the IID's SID in: nothing to push.
            rib_server_iid_free_by_ctx(&q, t_client, db, p);
            return -1;
        }
        sid = sid_of(info.prefix.addr);
    }
    if (rib_server_lss_add_internal_sid_to_sidlist(&inst->attr_chain, sid.data(), k_sid_len) != 0) {
        // Only an IID obtained in this call is given back; a reused one still serves other paths.
        if (fresh)
            rib_server_iid_free_by_ctx(&q, t_client, db, p);
        return -1;
    }
    // The pair is recorded only after the carrier is in the list, so a failed split leaves nothing
    // in the maps.
    if (fresh) {
        std::lock_guard<std::mutex> g(lss::g_mu);
        g_by_ctx[key] = sid;
        g_by_sid[sid] = q;
    }
    return 0;
}

int rib_server_lss_ctx_array_build(rib_path_instance_t *inst, rib_route_proto_t *, rib_lss_ctx_array_t **out)
{
    if (!out)
        return 22;
    *out = nullptr;
    rib_srv6_sid_list_t *sl = inst ? rib_vpn_attrib_chain_srv6_sid_list_get(inst->attr_chain) : nullptr;
    if (!sl)
        return 0;
    // The array is made even when the stack holds no internal carrier, and is then empty. The
    // caller owns it and frees it with rib_server_lss_ctx_array_free.
    auto *a = new rib_lss_ctx_array;
    for (uint8_t i = 0; i < sl->num_carriers; i++)
        if (internal(sl->carriers[i]))
            a->sids.push_back(sid_of(sl->carriers[i]->value));
    *out = a;
    return 0;
}

// The contexts the update let go died with their carriers: their IIDs go
// back now, with the table held.
void rib_server_srv6_del_iid_from_lss_ctx_array(rib_db_t *db, int, rib_lss_ctx_array_t *arr)
{
    // The array only tells whether there can be anything to do: drain works from g_gone, so a SID
    // that another path still holds keeps its IID.
    if (arr && !arr->sids.empty() && table_held(db) && t_client)
        drain(db, t_client);
}

void rib_server_lss_ctx_array_free(rib_lss_ctx_array_t *arr) { delete arr; }

zumet rib_server_lss_path_delete(rib_db_t *db, rib_route_proto_t *, rib_path_instance_t *inst)
{
    if (!inst || !rib_server_lss_is_enabled())
        return 0;
    // The carriers go first, since letting go of the last hold on one is what puts its SID in
    // g_gone for the drain below.
    rib_server_lss_remove_internal_sids_from_sidlist(&inst->attr_chain);
    if (table_held(db) && t_client)
        drain(db, t_client);
    return 0;
}

void rib_server_lss_carrier_gone(const uint8_t *sid)
{
    if (!sid)
        return;
    std::lock_guard<std::mutex> g(lss::g_mu);
    // SIDs not in the map are ignored, such as that of a split undone before it was recorded.
    if (g_by_sid.count(sid_of(sid)))
        g_gone.push_back(sid_of(sid));
}
