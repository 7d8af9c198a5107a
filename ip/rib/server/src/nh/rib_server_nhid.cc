// Next-hop ids: the process-wide pool and each table's entries with their
// references, and the mapping of tracked next hops onto them.
#include "rib_server_nhid.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>

#include "ovra_idm.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_server_nh_db.h"
#include "rib_trace.h"
#include "rib_util.h"

namespace {
std::once_flag g_pool_once;
ovra_idm_pool_t *g_pool = nullptr;
zumet g_pool_rc = 0;
int g_reserved_ctx;

void pool_create(const char *name)
{
    // 128 slots of 1024 ids: index 0 (NHID 0x20000) is reserved, so the
    // numbers handed out run from 0x20001 to 0x3FFFF.
    g_pool_rc = ovra_idm_pool_create_by_slots(name, 128, 1024, 1, &g_pool);
    if (g_pool_rc != 0) {
        rib_debug_line(RIB_DEBUG_ROUTING, "%sNhid: ovra idm pool create failed %d",
                       rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), (int)g_pool_rc);
        g_pool = nullptr;
        return;
    }
    RIB_ASSERT_MSG(ovra_idm_reserve_id(g_pool, 0, &g_reserved_ctx) == 0, "nhid index 0 reserved");
}

ovra_idm_pool_t *pool()
{
    std::call_once(g_pool_once, [] { pool_create("rib"); });
    return g_pool;
}

rib_nhid_key_t key_of(const uint8_t *addr, uint32_t ifh, uint32_t feature)
{
    std::array<uint8_t, 16> a;
    memcpy(a.data(), addr, 16);
    return rib_nhid_key_t{a, ifh, feature};
}

void entry_free(rib_server_nhid_entry_t *e)
{
    if (e->nhid) {
        RIB_ASSERT_MSG(e->nhid >= RIB_NHID_MIN && e->nhid <= RIB_NHID_MAX, "nhid in range");
        ovra_idm_delete_id(pool(), e->nhid - RIB_NHID_OFFSET);
    }
    delete e;
}
}  // namespace

zumet rib_nhid_ovra_pool_init(rib_server_info *info)
{
    std::call_once(g_pool_once, [info] { pool_create(info && info->rib_server_name ? info->rib_server_name : "rib"); });
    return g_pool_rc;
}

rib_server_nhid_entry_t *rib_nhid_lookup_and_create_type(rib_db_t *db, uint32_t ifh, const uint8_t *addr,
                                                         uint32_t feature, uint32_t)
{
    rib_server_nh_db_t *nh = rib_server_nh_db_get(db, true);
    rib_nhid_key_t k = key_of(addr, ifh, feature);
    auto it = nh->nhid_tree.find(k);
    rib_server_nhid_entry_t *e = it == nh->nhid_tree.end() ? nullptr : it->second;
    if (!e) {
        ovra_idm_pool_t *p = pool();
        if (!p)
            return nullptr;
        e = new (std::nothrow) rib_server_nhid_entry_t{};
        if (!e)
            return nullptr;
        memcpy(e->nh_addr, addr, 16);
        e->ifindex = ifh;
        e->tableid = db->tableid;
        e->feature_type = feature;
        uint32_t index = 0;
        if (ovra_idm_get_id(p, e, &index) != 0) {
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s No NHID left for table 0x%x", rib_debug_pre(RIB_DEBUG_NEXTHOP, nullptr),
                           db->tableid);
            delete e;
            return nullptr;
        }
        e->nhid = index + RIB_NHID_OFFSET;
        RIB_ASSERT_MSG(e->nhid >= RIB_NHID_MIN && e->nhid <= RIB_NHID_MAX, "nhid in range");
        nh->nhid_tree.emplace(k, e);
    }
    if (e->refcount++ == 0)
        e->pending_time = 0;
    return e;
}

rib_server_nhid_entry_t *rib_nhid_lookup_and_recover(rib_db_t *db, uint32_t ifh, const uint8_t *addr, uint32_t nhid,
                                                     uint32_t feature, uint32_t chkpt_objid, uint32_t)
{
    constexpr uint64_t k_tp_recover = RIB_TP(0x16b); // table, nhid, feature, 1 out of range 2 reserve 3 resync
    // Features 1 and 2 are never enabled in this server; statistics
    // entries are recovered with their SIDs.
    if (feature != 0)
        return nullptr;
    // One bad record must not stop every start: it is refused.
    if (nhid < RIB_NHID_MIN || nhid > RIB_NHID_MAX) {
        rib_trace(RIB_TRACE_ERROR, k_tp_recover, (uint64_t)db->tableid, (uint64_t)nhid, (uint64_t)feature, 1ull);
        return nullptr;
    }
    ovra_idm_pool_t *p = pool();
    if (!p)
        return nullptr;
    rib_server_nh_db_t *nh = rib_server_nh_db_get(db, true);
    rib_nhid_key_t k = key_of(addr, ifh, feature);
    auto it = nh->nhid_tree.find(k);
    if (it != nh->nhid_tree.end()) {
        rib_server_nhid_entry_t *e = it->second;
        rib_trace(RIB_TRACE_SYNC, k_tp_recover, (uint64_t)db->tableid, (uint64_t)nhid, (uint64_t)e->nhid, 3ull);
        if (e->nhid != nhid) {
            void *ctx = nullptr;
            if (e->nhid && ovra_idm_lookup_id(p, e->nhid - RIB_NHID_OFFSET, &ctx) == 0 && ctx == e)
                ovra_idm_delete_id(p, e->nhid - RIB_NHID_OFFSET);
            e->nhid = 0;
            if (ovra_idm_reserve_id(p, nhid - RIB_NHID_OFFSET, e) == 0)
                e->nhid = nhid;
            else
                rib_trace(RIB_TRACE_ERROR, k_tp_recover, (uint64_t)db->tableid, (uint64_t)nhid, (uint64_t)feature, 2ull);
        }
        e->chkpt_obj_id = chkpt_objid;
        return e;
    }
    auto *e = new (std::nothrow) rib_server_nhid_entry_t{};
    if (!e)
        return nullptr;
    memcpy(e->nh_addr, addr, 16);
    e->ifindex = ifh;
    e->tableid = db->tableid;
    e->feature_type = feature;
    if (ovra_idm_reserve_id(p, nhid - RIB_NHID_OFFSET, e) != 0) {
        rib_trace(RIB_TRACE_ERROR, k_tp_recover, (uint64_t)db->tableid, (uint64_t)nhid, (uint64_t)feature, 2ull);
        delete e;
        return nullptr;
    }
    e->nhid = nhid;
    e->chkpt_obj_id = chkpt_objid;
    // Unreferenced until the mapping of the recovered routes takes it.
    e->pending_time = rib_get_timestamp();
    nh->nhid_tree.emplace(k, e);
    return e;
}

int32_t rib_nhid_dec_refcount(rib_db_t *, rib_server_nhid_entry_t *e)
{
    RIB_ASSERT_MSG(e->refcount > 0, "nhid entry referenced");
    if (--e->refcount == 0)
        e->pending_time = rib_get_timestamp();
    return e->refcount;
}

int rib_nhid_map_nh_entry(rib_db_t *db, rib_server_nh_entry_t *e, uint32_t oper)
{
    RIB_ASSERT_MSG(!(e->flags & RIB_NH_FLAG_WATCH_BACKUP), "backup watcher not mapped");
    if (e->nhid_entries)
        rib_nhid_unmap_nh_entry(db, e, oper);
    e->nhid_count = 0;
    // Only a next hop resolved over an adjacency (route flag 0x2 or
    // 0x1000, not 0x1) has ids.
    if (!(e->route_flags & (0x2u | 0x1000u)) || (e->route_flags & 0x1u) || !e->dest_path_count)
        return 1;
    e->nhid_entries = static_cast<rib_server_nhid_entry_t **>(calloc(e->dest_path_count, sizeof *e->nhid_entries));
    e->nhids = static_cast<uint32_t *>(calloc(e->dest_path_count, sizeof *e->nhids));
    if (!e->nhid_entries || !e->nhids)
        RIB_NOMEM();
    for (uint32_t i = 0; i < e->dest_path_count; i++) {
        const rib_server_nh_dest_path_t &p = e->dest_paths[i];
        uint32_t table = p.tableid ? p.tableid : e->tableid;
        if (!p.ifh || table != e->tableid)
            continue;
        if (rib_server_nhid_entry_t *n = rib_nhid_lookup_and_create_type(db, p.ifh, e->reg_prefix, 0, oper)) {
            e->nhid_entries[e->nhid_count] = n;
            e->nhids[e->nhid_count++] = n->nhid;
        }
    }
    return 1;
}

void rib_nhid_unmap_nh_entry(rib_db_t *db, rib_server_nh_entry_t *e, uint32_t)
{
    RIB_ASSERT_MSG(!(e->flags & RIB_NH_FLAG_WATCH_BACKUP), "backup watcher not unmapped");
    if (!e->nhid_entries)
        return;
    for (uint32_t i = 0; i < e->nhid_count; i++)
        rib_nhid_dec_refcount(db, e->nhid_entries[i]);
    free(e->nhid_entries);
    free(e->nhids);
    e->nhid_entries = nullptr;
    e->nhids = nullptr;
    e->nhid_count = 0;
}

rib_server_nhid_entry_t *rib_nhid_id_to_entry(uint32_t nhid)
{
    if (!nhid || nhid < RIB_NHID_MIN || nhid > RIB_NHID_MAX || !pool())
        return nullptr;
    void *ctx = nullptr;
    if (ovra_idm_lookup_id(pool(), nhid - RIB_NHID_OFFSET, &ctx) != 0)
        return nullptr;
    return static_cast<rib_server_nhid_entry_t *>(ctx);
}

uint32_t rib_nhid_free_all(rib_db_t *db)
{
    rib_server_nh_db_t *nh = db->nh_db;
    if (!nh)
        return 0;
    uint32_t n = 0;
    for (auto &kv : nh->nhid_tree) {
        entry_free(kv.second);
        n++;
    }
    nh->nhid_tree.clear();
    return n;
}

uint32_t rib_nhid_table_count(rib_db_t *db) { return db->nh_db ? (uint32_t)db->nh_db->nhid_tree.size() : 0; }

uint32_t rib_nhid_pool_used() { return pool() ? ovra_idm_pool_used(pool()) : 0; }
