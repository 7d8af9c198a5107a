// Next-hop ids: the process-wide pool and each table's entries with their
// references, and the mapping of tracked next hops onto them.
#include "rib_server_nhid.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <new>

#include "ovra_idm.h"
#include "rib_db.h"
#include "rib_path.h"
#include "rib_pathlist_shared.h"
#include "rib_vpn_attr.h"
#include "rib_route.h"
#include "rib_route_proto_path.h"
#include "rib_gc.h"
#include "rib_io.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_role.h"
#include "rib_path_srv6_sids.h"
#include "rib_server_feid.h"
#include "rib_server_nh_db.h"
#include "rib_server_nhid_unres_db.h"
#include "rib_trace.h"
#include "rib_util.h"

namespace {
// Shared by pool() and rib_nhid_ovra_pool_init, so the pool is created once and the first of the
// two to run decides its name. A creation that fails is not tried again: g_pool stays null and
// g_pool_rc keeps the error.
std::once_flag g_pool_once;
ovra_idm_pool_t *g_pool = nullptr;
zumet g_pool_rc = 0;
// Only the address matters: it is the context stored with index 0, so the reserved index has an
// owner that is not an entry.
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

// Gives null after a failed creation, so code that is about to take a number has to check it
// first.
ovra_idm_pool_t *pool()
{
    std::call_once(g_pool_once, [] { pool_create("rib"); });
    return g_pool;
}

// Builds the key of the ordinary and feature entries. The address is copied by value, so the key
// outlives the caller's buffer; the same address and interface with another feature type is a
// separate entry with its own number.
rib_nhid_key_t key_of(const uint8_t *addr, uint32_t ifh, uint32_t feature)
{
    std::array<uint8_t, 16> a;
    memcpy(a.data(), addr, 16);
    return rib_nhid_key_t{a, ifh, feature};
}

// The switches of feature types 1 and 2, written by the management thread.
std::atomic<int> g_feature_on[3] = {1, 0, 0};

// A ring of the latest entry events, written under the exclusive lock and read under the shared
// one. The records are copies, so they stay readable after their entry is freed.
struct nhid_hist {
    std::shared_mutex lock;
    // The slot written next. Together with used, which stops growing at the ring size, it locates
    // the oldest record: next minus used, modulo the size.
    uint32_t next = 0;
    uint32_t used = 0;
    rib_nhid_hist_rec_t ring[RIB_NHID_HIST_SIZE];
};
nhid_hist *g_hist = nullptr;

// Replaces the time source for the pending hold alone; history records are stamped with
// rib_get_timestamp directly.
uint64_t (*g_clock)() = nullptr;
uint64_t now_ns() { return g_clock ? g_clock() : rib_get_timestamp(); }

// Pending entries wait on changeq15, apart from the changeq array that the other priorities index
// directly. A priority has to be a valid index of that array or the pending value.
rib_dtl_queue_t *queue_of(rib_db_t *db, uint32_t prio)
{
    return prio == RIB_NHID_PRIO_PENDING ? &db->changeq15 : &db->changeq[prio];
}

// Finds the queue through e->priority, so that field must still name the queue the link is on.
// Changing the priority of a queued entry first would take the link out of the wrong list.
void unqueue(rib_db_t *db, rib_server_nhid_entry_t *e)
{
    if (rib_dtl_is_queued(&e->link))
        rib_server_dtl_remove_middle(queue_of(db, e->priority), &e->link);
}

// Moves the entry to the tail of the queue for prio. The new priority is stored last because
// unqueue needs the old one to find the list the link is leaving.
void rib_nhid_entry_requeue(rib_db_t *db, rib_server_nhid_entry_t *e, uint32_t prio)
{
    unqueue(db, e);
    rib_server_dtl_insert_tail(queue_of(db, prio), &e->link);
    e->priority = prio;
}

// Readers of the queue learn of it; no longer waiting to go.
void rib_nhid_entry_requeue_notify(rib_db_t *db, rib_server_nhid_entry_t *e, uint32_t prio)
{
    rib_notify_list_clients(queue_of(db, prio));
    rib_nhid_entry_requeue(db, e, prio);
    e->pending_time = 0;
}

// Starts the hold time of an entry without references. It keeps its number and its place in the
// tree, so a lookup during the hold takes up the same entry and number again. Calling this on an
// entry already pending restarts its hold.
void rib_nhid_mark_pending(rib_db_t *db, rib_server_nhid_entry_t *e)
{
    rib_nhid_entry_requeue(db, e, RIB_NHID_PRIO_PENDING);
    e->pending_time = now_ns();
    rib_server_gc_db_schedule(db);
}

// The last reference went: recorded and left pending with its number.
void drop_to_pending(rib_db_t *db, rib_server_nhid_entry_t *e, uint32_t oper)
{
    e->refcount = 0;
    rib_nhid_hist_record(e, oper, 3);
    rib_nhid_mark_pending(db, e);
}

// The entry has neither number, key nor tree place yet; the caller fills these in. Kind 12 is how
// rib_nhid_gc_pending tells these links from others on the same queue, and feid -2 stands for no
// feid, which rib_nhid_entry_free_if_unused tests before it calls rib_feid_nhid_del.
rib_server_nhid_entry_t *new_entry()
{
    auto *e = new (std::nothrow) rib_server_nhid_entry_t{};
    if (!e)
        return nullptr;
    rib_dtl_set_kind(&e->link, 12);
    e->feid = -2;
    return e;
}

// Checkpoint callbacks, null until rib_nhid_chkpt_set is called. Each use tests for null, and
// without them entries are created and freed with no checkpoint record.
zumet (*g_chkpt_create)(rib_server_nhid_entry_t *) = nullptr;
void (*g_chkpt_delete)(rib_server_nhid_entry_t *) = nullptr;
bool (*g_chkpt_missing)(const rib_server_nhid_entry_t *) = nullptr;

// Releases what the entry owns and then its memory. It does not touch the trees, so the caller
// erases or clears the entry's slot there, and it looks at no reference count.
void entry_free(rib_db_t *db, rib_server_nhid_entry_t *e)
{
    unqueue(db, e);
    if (e->chkpt_obj_id && g_chkpt_delete && rib_is_active())
        g_chkpt_delete(e);
    // The number goes back before the memory does, because the pool holds the entry's address as
    // the context of that number. An entry whose recovery could not reserve its number has 0 here
    // and owns nothing in the pool.
    if (e->nhid) {
        RIB_ASSERT_MSG(e->nhid >= RIB_NHID_MIN && e->nhid <= RIB_NHID_MAX, "nhid in range");
        ovra_idm_delete_id(pool(), e->nhid - RIB_NHID_OFFSET);
    }
    // Statistics entries were allocated as the larger type that begins with the ordinary entry, so
    // they must be deleted through that type.
    if (e->feature_type == RIB_NHID_FEATURE_STAT)
        delete reinterpret_cast<rib_stat_nhid_entry_t *>(e);
    else
        delete e;
}

// The SID slots of a path's SID list as the key and the entry keep them.
constexpr uint64_t k_tp_stat_sids = RIB_TP(0x16e); // table, carriers, kept
// Copies each carrier's 16 SID bytes and the 8 bytes after them, and returns the slots filled. It
// stops at the first null carrier, so 3 carriers with the second one null give 1. Lists longer
// than the limit are cut, so two that differ only beyond it share a key.
uint8_t stat_sids_of(const rib_db_t *db, const rib_srv6_sid_list_t *l, rib_stat_nhid_sid_t *out)
{
    uint32_t n = l ? l->num_carriers : 0;
    if (n > RIB_STAT_NHID_MAX_SIDS) {
        rib_trace(RIB_TRACE_ERROR, k_tp_stat_sids, (uint64_t)db->tableid, (uint64_t)n, (uint64_t)RIB_STAT_NHID_MAX_SIDS);
        n = RIB_STAT_NHID_MAX_SIDS;
    }
    uint32_t k = 0;
    for (; k < n && l->carriers[k]; k++) {
        memcpy(out[k].sid, l->carriers[k]->value, 16);
        memcpy(out[k].word, l->carriers[k]->value + 16, 8);
    }
    return (uint8_t)k;
}

// The key holds the raw bytes of the n used slots, so entries differ if a SID, the word after it,
// the order or the number of SIDs differs. With n 0 the byte string is empty and sids may be null.
rib_stat_nhid_key_t stat_key_of(const uint8_t *addr, uint32_t ifh, const rib_stat_nhid_sid_t *sids, uint8_t n)
{
    std::array<uint8_t, 16> a;
    memcpy(a.data(), addr, 16);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(sids);
    return rib_stat_nhid_key_t{a, ifh, std::vector<uint8_t>(b, b + n * sizeof *sids)};
}

// Rebuilds the key from the entry itself, which is how it is found for erasing. Address, interface
// and SIDs therefore must not change while the entry is in the tree.
rib_stat_nhid_key_t stat_key_of(const rib_stat_nhid_entry_t *s)
{
    return stat_key_of(s->nhid.nh_addr, s->nhid.ifindex, s->sids, s->num_sids);
}

// Returns an entry that nothing else points to yet, so a caller that then gets no number can
// simply delete it. n must not exceed RIB_STAT_NHID_MAX_SIDS, the size of the slots callers pass.
rib_stat_nhid_entry_t *stat_new(rib_db_t *db, uint32_t ifh, const uint8_t *addr, const rib_stat_nhid_sid_t *sids,
                                uint8_t n)
{
    auto *s = new (std::nothrow) rib_stat_nhid_entry_t{};
    if (!s)
        return nullptr;
    rib_dtl_set_kind(&s->nhid.link, 12);
    s->nhid.feid = -2;
    memcpy(s->nhid.nh_addr, addr, 16);
    s->nhid.ifindex = ifh;
    s->nhid.tableid = db->tableid;
    s->nhid.feature_type = RIB_NHID_FEATURE_STAT;
    s->num_sids = n;
    memcpy(s->sids, sids, n * sizeof *sids);
    return s;
}
}  // namespace

void rib_nhid_chkpt_set(zumet (*create)(rib_server_nhid_entry_t *), void (*del)(rib_server_nhid_entry_t *),
                        bool (*missing)(const rib_server_nhid_entry_t *))
{
    g_chkpt_create = create;
    g_chkpt_delete = del;
    g_chkpt_missing = missing;
}

// Reports the outcome of the one creation. If an earlier lookup has already made the pool under
// the name "rib", the name in info has no effect and that first result is returned.
zumet rib_nhid_ovra_pool_init(rib_server_info *info)
{
    std::call_once(g_pool_once, [info] { pool_create(info && info->rib_server_name ? info->rib_server_name : "rib"); });
    return g_pool_rc;
}

// Returns the entry with one reference added for the caller, to be given back with
// rib_nhid_dec_refcount. Null means no reference was taken: a statistics type, a standby without
// the recovered entry, no pool, no memory or no number left. It takes no lock itself; feature_cb
// calls it under the next-hop DB mutex.
rib_server_nhid_entry_t *rib_nhid_lookup_and_create_type(rib_db_t *db, uint32_t ifh, const uint8_t *addr,
                                                         uint32_t feature, uint32_t oper)
{
    // Statistics entries carry their SID list: rib_stat_nhid_lookup_and_create.
    if (feature >= RIB_NHID_FEATURE_STAT)
        return nullptr;
    rib_server_nh_db_t *nh = rib_server_nh_db_get(db, true);
    rib_nhid_key_t k = key_of(addr, ifh, feature);
    auto it = nh->nhid_tree.find(k);
    rib_server_nhid_entry_t *e = it == nh->nhid_tree.end() ? nullptr : it->second;
    if (!e) {
        // A standby's numbers are the active's, from its checkpoint records.
        if (!rib_is_active())
            return nullptr;
        ovra_idm_pool_t *p = pool();
        if (!p)
            return nullptr;
        e = new_entry();
        if (!e)
            return nullptr;
        memcpy(e->nh_addr, addr, 16);
        e->ifindex = ifh;
        e->tableid = db->tableid;
        e->feature_type = feature;
        uint32_t index = 0;
        // The entry is stored as the context of its number, which is what lets
        // rib_nhid_id_to_entry turn a number back into an entry. It enters the tree only once it
        // has a number, so a failure here needs no more than the delete.
        if (ovra_idm_get_id(p, e, &index) != 0) {
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s No NHID left for table 0x%x", rib_debug_pre(RIB_DEBUG_NEXTHOP, nullptr),
                           db->tableid);
            delete e;
            return nullptr;
        }
        // Pool indexes and NHIDs differ by a fixed offset: index 5 becomes 0x20005, and the offset
        // is taken off again before each pool call.
        e->nhid = index + RIB_NHID_OFFSET;
        RIB_ASSERT_MSG(e->nhid >= RIB_NHID_MIN && e->nhid <= RIB_NHID_MAX, "nhid in range");
        nh->nhid_tree.emplace(k, e);
    }
    // Also reached for entries found in the tree, so a checkpoint record that could not be made
    // earlier is tried again at the next lookup. The result is not needed here, as a missing
    // object id is the sign to retry.
    if (!e->chkpt_obj_id && g_chkpt_create && rib_is_active())
        g_chkpt_create(e);
    // Only the step from 0 to 1 is recorded and queued as an addition. That covers a new entry, a
    // recovered one and one taken back from the pending queue, which keeps its number; going from
    // 2 to 3 changes just the count.
    if (e->refcount++ == 0) {
        rib_nhid_hist_record(e, oper, 0);
        rib_nhid_entry_requeue_notify(db, e, RIB_NHID_PRIO_ADD);
    }
    return e;
}

// Puts a checkpointed number back on its entry. No reference is taken for the caller: the
// references come when routes and next hops are mapped, and what stays at 0 is collected after
// go-active.
rib_server_nhid_entry_t *rib_nhid_lookup_and_recover(rib_db_t *db, uint32_t ifh, const uint8_t *addr, uint32_t nhid,
                                                     uint32_t feature, uint32_t chkpt_objid, uint32_t oper)
{
    constexpr uint64_t k_tp_recover = RIB_TP(0x16b); // table, nhid, feature, 1 out of range 2 reserve 3 resync
    // Statistics entries are recovered with their SIDs.
    if (feature >= RIB_NHID_FEATURE_STAT || !rib_nhid_feature_enabled(feature))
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
        // The record's number wins. If the entry has 0x20005 and the record says 0x20009, index 5
        // is given back and index 9 reserved for the same entry, whose references stay as they
        // are.
        if (e->nhid != nhid) {
            void *ctx = nullptr;
            // The old number is given back only if the pool still names this entry as its owner;
            // otherwise the delete would take the number from another entry.
            if (e->nhid && ovra_idm_lookup_id(p, e->nhid - RIB_NHID_OFFSET, &ctx) == 0 && ctx == e)
                ovra_idm_delete_id(p, e->nhid - RIB_NHID_OFFSET);
            // Cleared before the reservation, so a failure leaves the entry without a number
            // rather than with one it no longer owns. rib_nhid_resolve_missing_chkpt later gives
            // such an entry a fresh number.
            e->nhid = 0;
            if (ovra_idm_reserve_id(p, nhid - RIB_NHID_OFFSET, e) == 0)
                e->nhid = nhid;
            else
                rib_trace(RIB_TRACE_ERROR, k_tp_recover, (uint64_t)db->tableid, (uint64_t)nhid, (uint64_t)feature, 2ull);
        }
        e->chkpt_obj_id = chkpt_objid;
        rib_nhid_hist_record(e, oper, 5);
        return e;
    }
    auto *e = new_entry();
    if (!e)
        return nullptr;
    memcpy(e->nh_addr, addr, 16);
    e->ifindex = ifh;
    e->tableid = db->tableid;
    e->feature_type = feature;
    // A new entry whose number is already taken is dropped, while an existing one above stays
    // without a number, since it may have holders.
    if (ovra_idm_reserve_id(p, nhid - RIB_NHID_OFFSET, e) != 0) {
        rib_trace(RIB_TRACE_ERROR, k_tp_recover, (uint64_t)db->tableid, (uint64_t)nhid, (uint64_t)feature, 2ull);
        delete e;
        return nullptr;
    }
    e->nhid = nhid;
    e->chkpt_obj_id = chkpt_objid;
    // Unreferenced and not queued until the mapping of the recovered
    // routes takes it.
    nh->nhid_tree.emplace(k, e);
    rib_nhid_hist_record(e, oper, 0);
    return e;
}

// Finds without creating anything and without taking a reference. The pointer is good only as long
// as the caller keeps the entry from being freed. An entry still in its hold time is found too.
rib_server_nhid_entry_t *rib_nhid_lookup(rib_db_t *db, uint32_t ifh, const uint8_t *addr, uint32_t feature)
{
    rib_server_nh_db_t *nh = db->nh_db;
    if (!nh)
        return nullptr;
    auto it = nh->nhid_tree.find(key_of(addr, ifh, feature));
    return it == nh->nhid_tree.end() ? nullptr : it->second;
}

// The bound keeps statistics and larger types away from the switch array, and for them the answer
// is 0. Type 0 reads as on, and feature_switch refuses to change it.
int rib_nhid_feature_enabled(uint32_t feature)
{
    return feature < RIB_NHID_FEATURE_STAT ? g_feature_on[feature].load() : 0;
}

namespace {
void release_one(rib_db_t *db, rib_server_nhid_entry_t *e, uint32_t oper)
{
    if (rib_nhid_dec_refcount(db, e) == 0)
        rib_nhid_hist_record(e, oper, 3);
}
}  // namespace

// Gives back what rib_nhid_create_all_features took: one reference on the feature entries and one
// on the ordinary entry. With both at 2, one release leaves both at 1 and a second moves both to
// pending.
void rib_nhid_release_all_features(rib_db_t *db, rib_server_nhid_entry_t *base, uint32_t oper)
{
    // A holder took one reference on each enabled feature's entry with the
    // ordinary one; a feature switched off since left them at 0 already.
    for (uint32_t f = 1; f < RIB_NHID_FEATURE_STAT; f++)
        if (rib_server_nhid_entry_t *x = rib_nhid_lookup(db, base->ifindex, base->nh_addr, f))
            if (x->refcount > 0)
                release_one(db, x, oper);
    if (rib_nhid_dec_refcount(db, base) != 0)
        return;
    // Nothing holds the pair any more: what a feature switched on meanwhile
    // counted goes with it. A statistics entry is held by the accounting
    // paths that use it and stays theirs.
    for (uint32_t f = 1; f < RIB_NHID_FEATURE_STAT; f++)
        if (rib_server_nhid_entry_t *x = rib_nhid_lookup(db, base->ifindex, base->nh_addr, f))
            if (x->refcount > 0)
                drop_to_pending(db, x, oper);
    rib_nhid_hist_record(base, oper, 3);
}

// All or nothing: the caller gets the ordinary entry with a reference on it and on the entry of
// each enabled feature, or null and no reference at all. The returned pointer is what
// rib_nhid_release_all_features expects.
rib_server_nhid_entry_t *rib_nhid_create_all_features(rib_db_t *db, uint32_t ifh, const uint8_t *addr, uint32_t oper)
{
    rib_server_nhid_entry_t *base = rib_nhid_lookup_and_create_type(db, ifh, addr, 0, oper);
    if (!base)
        return nullptr;
    rib_server_nhid_entry_t *taken[RIB_NHID_FEATURE_STAT] = {};
    for (uint32_t f = 1; f < RIB_NHID_FEATURE_STAT; f++) {
        if (!rib_nhid_feature_enabled(f))
            continue;
        taken[f] = rib_nhid_lookup_and_create_type(db, ifh, addr, f, oper);
        if (taken[f])
            continue;
        // The caller holds nothing: what this call took goes back.
        for (uint32_t g = 1; g < f; g++)
            if (taken[g])
                release_one(db, taken[g], oper);
        if (rib_nhid_dec_refcount(db, base) == 0)
            rib_nhid_hist_record(base, oper, 3);
        return nullptr;
    }
    return base;
}

namespace {
struct feature_walk {
    uint32_t feature;
    bool enable;
};

// Brings one table in line with a switched feature, under the next-hop DB mutex. A standby changes
// nothing, as its entries come from checkpoint records.
int feature_cb(rib_db_t *db, void *arg)
{
    auto *w = static_cast<feature_walk *>(arg);
    if (!rib_is_active() || !db->nh_db)
        return 0;
    rib_server_nh_db_t *nh = db->nh_db;
    rib_pthread_mutex_lock(nh->mutex, w->enable ? "rib_nhid_enable_feature_cb" : "rib_nhid_disable_feature_cb");
    // The entries are gathered first because enabling adds new ones to the tree being walked.
    // Enabling starts from the ordinary entries, disabling from those of the feature itself.
    std::vector<rib_server_nhid_entry_t *> todo;
    for (auto &kv : nh->nhid_tree)
        if (kv.second->feature_type == (w->enable ? 0u : w->feature))
            todo.push_back(kv.second);
    for (rib_server_nhid_entry_t *e : todo) {
        if (!w->enable) {
            drop_to_pending(db, e, 14);
            continue;
        }
        // The new entry counts the holders of the ordinary one, each of
        // which gives one back as it goes; an unreferenced pair gets none.
        rib_server_nhid_entry_t *x = rib_nhid_lookup(db, e->ifindex, e->nh_addr, w->feature);
        const int32_t have = x ? x->refcount : 0;
        if (e->refcount <= have)
            continue;
        x = rib_nhid_lookup_and_create_type(db, e->ifindex, e->nh_addr, w->feature, 13);
        if (x)
            x->refcount += e->refcount - have - 1;
    }
    rib_pthread_mutex_unlock(nh->mutex, w->enable ? "rib_nhid_enable_feature_cb" : "rib_nhid_disable_feature_cb");
    return 0;
}

// The switch is stored before the tables are walked. On enabling, new holders then take the
// feature's reference themselves and the walk makes up the rest; on disabling, no holder starts
// taking references behind the walk.
zumet feature_switch(uint32_t feature, bool enable)
{
    if (feature != 1 && feature != 2)
        return 0xa2d28000u;
    g_feature_on[feature].store(enable ? 1 : 0);
    feature_walk w{feature, enable};
    rib_db_walk_all(feature_cb, &w, 1, enable ? "rib_nhid_enable_feature" : "rib_nhid_disable_feature");
    return 0;
}
}  // namespace

zumet rib_nhid_enable_feature(uint32_t feature) { return feature_switch(feature, true); }
zumet rib_nhid_disable_feature(uint32_t feature) { return feature_switch(feature, false); }

// Until this has run, records are dropped and reads return 0. A second call keeps the existing
// ring, and 22 is returned when there is no memory for it.
zumet rib_nhid_hist_init()
{
    if (g_hist)
        return 0;
    g_hist = new (std::nothrow) nhid_hist;
    return g_hist ? 0 : 22;
}

// Copies the entry's state, so it has to be called before the entry is freed. In update the
// callers here pass 0 for a first reference or a newly recovered entry, 1 for a free, 3 when it is
// left without holders and 5 for one matched again by a recovered record.
void rib_nhid_hist_record(const rib_server_nhid_entry_t *e, uint32_t oper, uint32_t update)
{
    nhid_hist *h = g_hist;
    if (!h || !e)
        return;
    std::unique_lock<std::shared_mutex> g(h->lock);
    rib_nhid_hist_rec_t &r = h->ring[h->next];
    // The slot is cleared first, as a record it held before may have SID fields that an ordinary
    // entry would not overwrite.
    r = rib_nhid_hist_rec_t{};
    r.oper_time = rib_get_timestamp();
    r.nhid = e->nhid;
    r.ifindex = e->ifindex;
    r.tableid = e->tableid;
    r.feature_type = (uint8_t)e->feature_type;
    r.operation = (uint8_t)oper;
    r.update = (uint8_t)update;
    r.chkpt_obj_id = e->chkpt_obj_id;
    memcpy(r.nh_addr, e->nh_addr, 16);
    if (rib_nhid_entry_is_stat(e)) {
        auto *st = reinterpret_cast<const rib_stat_nhid_entry_t *>(e);
        r.num_srv6_carriers = st->num_sids;
        if (st->num_sids)
            memcpy(r.first_srv6_carrier, st->sids[0].sid, 16);
    }
    h->next = (h->next + 1) % RIB_NHID_HIST_SIZE;
    if (h->used < RIB_NHID_HIST_SIZE)
        h->used++;
}

// Copies records oldest first and returns how many. If max is smaller than the number held, the
// oldest max records come back and the newest are left out.
uint32_t rib_nhid_hist_read(rib_nhid_hist_rec_t *out, uint32_t max)
{
    nhid_hist *h = g_hist;
    if (!h)
        return 0;
    std::shared_lock<std::shared_mutex> g(h->lock);
    uint32_t n = h->used < max ? h->used : max;
    // In a ring of 8 with 5 records, next is 5 and the oldest is (5 + 8 - 5) % 8 = 0. Once full
    // with next at 3, it is (3 + 8 - 8) % 8 = 3, the slot to be overwritten next. Adding the size
    // first keeps the unsigned subtraction from wrapping.
    uint32_t first = (h->next + RIB_NHID_HIST_SIZE - h->used) % RIB_NHID_HIST_SIZE;
    for (uint32_t i = 0; i < n; i++)
        out[i] = h->ring[(first + i) % RIB_NHID_HIST_SIZE];
    return n;
}

uint32_t rib_nhid_hist_read_slots(rib_nhid_hist_rec_t *out, uint32_t max)
{
    nhid_hist *h = g_hist;
    if (!h)
        return 0;
    std::shared_lock<std::shared_mutex> g(h->lock);
    const uint32_t n = h->next < max ? h->next : max;
    for (uint32_t i = 0; i < n; i++)
        out[i] = h->ring[i];
    return n;
}

// Gives back one reference and returns what is left; at 0 the entry becomes pending instead of
// being freed. The history record is left to the caller, who knows the operation.
int32_t rib_nhid_dec_refcount(rib_db_t *db, rib_server_nhid_entry_t *e)
{
    RIB_ASSERT_MSG(e->refcount > 0, "nhid entry referenced");
    if (--e->refcount == 0)
        rib_nhid_mark_pending(db, e);
    return e->refcount;
}

void rib_nhid_clock_set(uint64_t (*ns)()) { g_clock = ns; }

// Moves entries whose hold time has run out from pending to the deletion queue, where the readers
// of that queue learn of them; nothing is freed here. The result is true while anything, of
// whatever kind, is left on the pending queue.
bool rib_nhid_gc_pending(rib_db_t *db)
{
    const uint64_t now = now_ns();
    for (rib_dtl_link_t *l = db->changeq15.head, *next; l; l = next) {
        // Read before the entry can move, since requeuing relinks it into another list and the
        // walk would otherwise carry on there.
        next = l->next;
        if (rib_dtl_kind(l) != 12)
            continue;
        // The cast relies on the link being the first member of the entry, and on the ordinary
        // entry being the first member of a statistics one.
        auto *e = reinterpret_cast<rib_server_nhid_entry_t *>(l);
        if (e->pending_time && now - e->pending_time >= (uint64_t)RIB_NHID_HOLD_SECS * 1000000000ull)
            rib_nhid_entry_requeue_notify(db, e, RIB_NHID_PRIO_DEL);
    }
    return db->changeq15.count != 0;
}

void rib_nhid_gc_free(rib_db_t *db, rib_dtl_link_t *l)
{
    rib_nhid_entry_free_if_unused(db, reinterpret_cast<rib_server_nhid_entry_t *>(l), RIB_NHID_OPER_COLLECTED);
}

// Returns null when the entry was freed and e when it was kept, so a caller must go on with the
// returned pointer. An entry with references or still in its hold time is kept, and so is one that
// a standby is asked to collect.
rib_server_nhid_entry_t *rib_nhid_entry_free_if_unused(rib_db_t *db, rib_server_nhid_entry_t *e, uint32_t oper)
{
    if (oper == RIB_NHID_OPER_COLLECTED && !rib_is_active())
        return e;
    if (e->refcount > 0)
        return e;
    if (rib_dtl_is_queued(&e->link) && e->priority == RIB_NHID_PRIO_PENDING)
        return e;
    // The tree slot goes first, because its key is rebuilt from the entry's own fields. The feid
    // and the history record need the entry as well, so the memory is freed last.
    rib_server_nh_db_t *nh = db->nh_db;
    if (nh && rib_nhid_entry_is_stat(e))
        nh->stat_nhid_tree.erase(stat_key_of(reinterpret_cast<rib_stat_nhid_entry_t *>(e)));
    else if (nh)
        nh->nhid_tree.erase(key_of(e->nh_addr, e->ifindex, e->feature_type));
    if (e->feid != -2)
        rib_feid_nhid_del(db, e);
    rib_nhid_hist_record(e, oper, 1);
    entry_free(db, e);
    return nullptr;
}

namespace {
// The tracked next hop's record in the unresolved database goes.
void unres_remove(const rib_server_nh_entry_t *e)
{
    rib_nhid_unres_db_t *unres = rib_nhid_unres_db_get();
    if (rib_nhid_unres_db_is_open(unres))
        rib_nhid_unres_entry_find_and_remove(unres, e->reg_prefix, (uint8_t)e->reg_prefix_len, (uint16_t)e->flags,
                                             e->tableid, RIB_NHID_UNRES_NH);
}
}  // namespace

namespace {
void unres_route(const rib_db_t *db, const rib_route_head_t *h, bool add)
{
    rib_nhid_unres_db_t *unres = rib_nhid_unres_db_get();
    if (!h || !rib_nhid_unres_db_is_open(unres))
        return;
    if (add)
        rib_nhid_unres_entry_find_and_add(unres, h->prefix, h->prefix_length, 0, db->tableid, RIB_NHID_UNRES_ROUTE);
    else
        rib_nhid_unres_entry_find_and_remove(unres, h->prefix, h->prefix_length, 0, db->tableid,
                                             RIB_NHID_UNRES_ROUTE);
}

uint32_t &pub_flags(rib_path_instance_t *path) { return rib_path_mutable_from_inst(path)->pub_flags; }
}  // namespace

// Gives the path its ordinary entry and the enabled feature entries. A handle from an earlier
// attach is released first, so attaching again does not leave an old reference behind.
void rib_path_inst_nhid_attach(rib_db_t *db, rib_path_instance_t *path, rib_route_head_t *h, uint32_t oper)
{
    RIB_ASSERT(db && path);
    if (rib_path_inst_nhid_handle_get(path))
        rib_path_inst_nhid_detach(db, path, h, oper);
    pub_flags(path) &= ~RIB_PATH_PUB_NHID_UNRESOLVED;
    uint32_t ifh = rib_path_inst_ifhandle_get(path);
    uint32_t table = rib_path_inst_tableid_get(path);
    // A path table of 0 counts as the route's own: in table 5, paths with table 0 or 5 go on and
    // one with table 7 gets no id, nor does a path without an interface or on one that does not
    // support ids.
    if (!ifh || (table && table != db->tableid) || !rib_imc_ifh_supports_nhid(ifh))
        return;
    rib_server_nhid_entry_t *e = rib_nhid_create_all_features(db, ifh, rib_path_inst_address_get(path), oper);
    rib_path_inst_nhid_handle_set(path, e);
    if (e)
        return;
    // On a standby a failure may just mean that the checkpoint record has not come yet, so the
    // path is flagged and its route recorded for a later try. On the active the path is left
    // without an id.
    if (!rib_is_active()) {
        pub_flags(path) |= RIB_PATH_PUB_NHID_UNRESOLVED;
        unres_route(db, h, true);
    }
}

void rib_path_inst_nhid_detach(rib_db_t *db, rib_path_instance_t *path, rib_route_head_t *h, uint32_t oper)
{
    RIB_ASSERT(db && path);
    // Statistics and ordinary references are held separately: the first is marked by a private
    // flag, the second by the handle, and each has to be given back.
    if (rib_path_inst_test_priv_flags(path, RIB_PATH_PRIV_STAT_NHID))
        rib_path_inst_stat_nhid_detach(db, path, h, oper);
    auto *e = static_cast<rib_server_nhid_entry_t *>(rib_path_inst_nhid_handle_get(path));
    if (!e) {
        // A path still waiting for its NHID on the standby: its route's
        // record goes with it.
        if (pub_flags(path) & RIB_PATH_PUB_NHID_UNRESOLVED) {
            pub_flags(path) &= ~RIB_PATH_PUB_NHID_UNRESOLVED;
            unres_route(db, h, false);
        }
        return;
    }
    rib_nhid_release_all_features(db, e, oper);
    rib_path_inst_nhid_handle_set(path, nullptr);
    pub_flags(path) &= ~RIB_PATH_PUB_NHID_UNRESOLVED;
    unres_route(db, h, false);
}

// Takes ids for the paths of a tracked next hop. Whatever an earlier mapping holds is released
// first, so this can be called again after the resolution changes. The return value is 1 with or
// without ids.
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
    // Sized for every path, but filled without gaps: nhid_count counts just the paths that got an
    // id. Index i here is therefore not the index of the path in dest_paths.
    e->nhid_entries = static_cast<rib_server_nhid_entry_t **>(calloc(e->dest_path_count, sizeof *e->nhid_entries));
    e->nhids = static_cast<uint32_t *>(calloc(e->dest_path_count, sizeof *e->nhids));
    if (!e->nhid_entries || !e->nhids)
        RIB_NOMEM();
    bool missing = false;
    for (uint32_t i = 0; i < e->dest_path_count; i++) {
        const rib_server_nh_dest_path_t &p = e->dest_paths[i];
        uint32_t table = p.tableid ? p.tableid : e->tableid;
        if (!p.ifh || table != e->tableid || !rib_imc_ifh_supports_nhid(p.ifh))
            continue;
        // The id belongs to the tracked address on the path's interface, so paths over different
        // interfaces get different ids for the same address.
        if (rib_server_nhid_entry_t *n = rib_nhid_create_all_features(db, p.ifh, e->reg_prefix, oper)) {
            e->nhid_entries[e->nhid_count] = n;
            e->nhids[e->nhid_count++] = n->nhid;
        } else if (!rib_is_active()) {
            missing = true;
        }
    }
    // One record per next hop: it stays while any of its paths lacks its
    // id, retried when the checkpointed id is recovered.
    rib_nhid_unres_db_t *unres = rib_nhid_unres_db_get();
    if (!missing)
        unres_remove(e);
    else if (rib_nhid_unres_db_is_open(unres))
        rib_nhid_unres_entry_find_and_add(unres, e->reg_prefix, (uint8_t)e->reg_prefix_len, (uint16_t)e->flags,
                                          e->tableid, RIB_NHID_UNRES_NH);
    return 1;
}

// Releases each held entry before the arrays go. A non-null nhid_entries is the sign of a mapping,
// even with a count of 0, so the pointers are cleared to make a second call do nothing.
void rib_nhid_unmap_nh_entry(rib_db_t *db, rib_server_nh_entry_t *e, uint32_t oper)
{
    RIB_ASSERT_MSG(!(e->flags & RIB_NH_FLAG_WATCH_BACKUP), "backup watcher not unmapped");
    if (!e->nhid_entries)
        return;
    for (uint32_t i = 0; i < e->nhid_count; i++)
        rib_nhid_release_all_features(db, e->nhid_entries[i], oper);
    free(e->nhid_entries);
    free(e->nhids);
    e->nhid_entries = nullptr;
    e->nhids = nullptr;
    e->nhid_count = 0;
    unres_remove(e);
}

rib_server_nhid_entry_t *rib_nhid_id_to_entry(uint32_t nhid)
{
    // The range is tested before the offset is subtracted, as a smaller number would wrap to a
    // huge index. The result carries no reference, and an entry in its hold time is still found.
    if (!nhid || nhid < RIB_NHID_MIN || nhid > RIB_NHID_MAX || !pool())
        return nullptr;
    void *ctx = nullptr;
    if (ovra_idm_lookup_id(pool(), nhid - RIB_NHID_OFFSET, &ctx) != 0)
        return nullptr;
    return static_cast<rib_server_nhid_entry_t *>(ctx);
}

// Frees the table's entries whatever their reference counts, so handles still kept in paths or
// next hops must not be used afterwards. The trees hold plain pointers, which is why the entries
// can be freed during the walk and the trees cleared after it.
uint32_t rib_nhid_free_all(rib_db_t *db)
{
    rib_server_nh_db_t *nh = db->nh_db;
    if (!nh)
        return 0;
    uint32_t n = 0;
    for (auto &kv : nh->nhid_tree) {
        rib_nhid_hist_record(kv.second, 11, 1);
        entry_free(db, kv.second);
        n++;
    }
    nh->nhid_tree.clear();
    for (auto &kv : nh->stat_nhid_tree) {
        rib_nhid_hist_record(&kv.second->nhid, 11, 1);
        entry_free(db, &kv.second->nhid);
        n++;
    }
    nh->stat_nhid_tree.clear();
    return n;
}

// Marks rather than frees: idle entries start the normal hold time and are collected later. The
// result is the number marked, and a standby marks none.
uint32_t rib_nhid_free_unreferenced(rib_db_t *db)
{
    constexpr uint64_t k_tp_unreferenced = RIB_TP(0x1d6); // table, marked
    rib_server_nh_db_t *nh = db->nh_db;
    if (!nh || !rib_is_active())
        return 0;
    // Every one in one call, passing over those already held or being
    // deleted: a recovered number that no route took by now goes.
    auto idle = [](const rib_server_nhid_entry_t *e) {
        return e->refcount == 0 && !(rib_dtl_is_queued(&e->link) && (e->priority == RIB_NHID_PRIO_PENDING ||
                                                                     e->priority == RIB_NHID_PRIO_DEL));
    };
    std::vector<rib_server_nhid_entry_t *> todo;
    for (auto &kv : nh->nhid_tree)
        if (idle(kv.second))
            todo.push_back(kv.second);
    for (auto &kv : nh->stat_nhid_tree)
        if (idle(&kv.second->nhid))
            todo.push_back(&kv.second->nhid);
    for (rib_server_nhid_entry_t *e : todo)
        drop_to_pending(db, e, 11);
    rib_trace(RIB_TRACE_NHID, k_tp_unreferenced, (uint64_t)db->tableid, (uint64_t)todo.size());
    return (uint32_t)todo.size();
}

uint32_t rib_nhid_table_count(rib_db_t *db)
{
    return db->nh_db ? (uint32_t)(db->nh_db->nhid_tree.size() + db->nh_db->stat_nhid_tree.size()) : 0;
}

uint32_t rib_nhid_pool_used() { return pool() ? ovra_idm_pool_used(pool()) : 0; }

rib_nhid_chkpt_hooks_t rib_nhid_chkpt_hooks;

namespace {
constexpr uint64_t k_tp_go_active = RIB_TP(0x16c);      // step, result
constexpr uint64_t k_tp_resolve_missing = RIB_TP(0x16d); // table or 0 for all, visited, assigned, failed, added, unclaimed

int resolve_missing_cb(rib_db_t *db, void *arg)
{
    rib_nhid_resolve_missing_chkpt(db, static_cast<rib_nhid_resolve_counts *>(arg));
    return 0;
}
}  // namespace

// Completes a table's entries after the switch to active: numbers for those without one, records
// for those the checkpoint lacks, and a hold time for those nobody took. The totals are added to
// counts, which the caller must have zeroed before the first table.
void rib_nhid_resolve_missing_chkpt(rib_db_t *db, rib_nhid_resolve_counts *counts)
{
    rib_debug_line(RIB_DEBUG_TABLES, "%s DB chkpoint resolve missing, table id 0x%x",
                   rib_debug_pre(RIB_DEBUG_TABLES, nullptr), db->tableid);
    rib_server_nh_db_t *nh = db->nh_db;
    if (!nh)
        return;
    rib_nhid_resolve_counts c{};
    rib_server_nh_db_lock(nh, "rib_nhid_resolve_missing_chkpt");
    std::vector<rib_server_nhid_entry_t *> all;
    all.reserve(nh->nhid_tree.size() + nh->stat_nhid_tree.size());
    for (auto &kv : nh->nhid_tree)
        all.push_back(kv.second);
    for (auto &kv : nh->stat_nhid_tree)
        all.push_back(&kv.second->nhid);
    for (rib_server_nhid_entry_t *e : all) {
        c.visited++;
        if (!e->nhid) {
            uint32_t index = 0;
            ovra_idm_pool_t *p = pool();
            if (p && ovra_idm_get_id(p, e, &index) == 0 && index + RIB_NHID_OFFSET >= RIB_NHID_MIN &&
                index + RIB_NHID_OFFSET <= RIB_NHID_MAX) {
                e->nhid = index + RIB_NHID_OFFSET;
                c.nhid_assigned++;
            } else {
                // An index of 0 means the pool gave nothing, since 0 is reserved; only a number
                // that was handed out but lies outside the range is returned.
                if (p && index)
                    ovra_idm_delete_id(p, index);
                c.nhid_failed++;
                rib_trace(RIB_TRACE_ERROR, k_tp_resolve_missing, (uint64_t)db->tableid, 0ull, 0ull, 1ull, 0ull);
            }
        }
        if (g_chkpt_create && g_chkpt_missing && g_chkpt_missing(e)) {
            // The stale object id is cleared first, so a non-zero id after the call shows that the
            // callback made a new record.
            e->chkpt_obj_id = 0;
            if (g_chkpt_create(e) == 0 && e->chkpt_obj_id)
                c.chkpt_added++;
        }
        // Recovered and taken by no route or next hop by now: held like any
        // unreferenced entry, then collected.
        if (e->refcount == 0 && !rib_dtl_is_queued(&e->link)) {
            rib_nhid_hist_record(e, 11, 3);
            rib_nhid_mark_pending(db, e);
            c.unclaimed++;
        }
    }
    rib_server_nh_db_unlock(nh, "rib_nhid_resolve_missing_chkpt");
    rib_trace(RIB_TRACE_NHID, k_tp_resolve_missing, (uint64_t)db->tableid, (uint64_t)c.visited,
              (uint64_t)c.nhid_assigned, (uint64_t)c.nhid_failed, (uint64_t)c.chkpt_added, (uint64_t)c.unclaimed);
    counts->unclaimed += c.unclaimed;
    counts->visited += c.visited;
    counts->nhid_assigned += c.nhid_assigned;
    counts->nhid_failed += c.nhid_failed;
    counts->chkpt_added += c.chkpt_added;
}

void rib_nhid_resolve_missing_chkpt_all_table()
{
    rib_nhid_resolve_counts c{};
    rib_db_walk_all(resolve_missing_cb, &c, 1, "rib_nhid_resolve_missing_chkpt_all_table");
    rib_trace(RIB_TRACE_NHID, k_tp_resolve_missing, 0ull, (uint64_t)c.visited, (uint64_t)c.nhid_assigned,
              (uint64_t)c.nhid_failed, (uint64_t)c.chkpt_added, (uint64_t)c.unclaimed);
}

// The order matters: the checkpoint goes active, tables not yet recovered are read and mapped, and
// only then are gaps filled. Filling them earlier could hand out numbers that records still claim,
// and would mark recovered entries as unclaimed before their routes took them. A failing step is
// reported and the next one still runs.
void rib_nhid_go_active()
{
    const rib_nhid_chkpt_hooks_t &h = rib_nhid_chkpt_hooks;
    if (!h.goactive) {
        rib_trace(RIB_TRACE_STARTUP, RIB_TP_STANDIN, "checkpoint go-active");
    } else if (zumet rc = h.goactive()) {
        RIB_ERRMSG(main_init, "Checkpoint goactive", zumet_strerror(rc));
        rib_trace(RIB_TRACE_ERROR, k_tp_go_active, 1ull, (uint64_t)rc);
    }
    // Recovery runs only with all three hooks set, because registering the tables without mapping
    // the numbers would leave the recovered entries without holders.
    if (!h.all_tables_recovered || !h.tables_register || !h.map_nhid_to_prev_routes_or_nhs) {
        rib_trace(RIB_TRACE_STARTUP, RIB_TP_STANDIN, "checkpoint recovery at go-active");
    } else if (!h.all_tables_recovered()) {
        zumet rc = h.tables_register();
        if (rc != 0)
            RIB_ERRMSG(main_init, "Checkpoint init", zumet_strerror(rc));
        // Mapping is done even if registering failed, for the sake of what was recovered. The
        // trace carries the first error of the two.
        zumet mrc = h.map_nhid_to_prev_routes_or_nhs();
        rib_trace(RIB_TRACE_STARTUP, k_tp_go_active, 2ull, (uint64_t)(rc ? rc : mrc));
    }
    rib_nhid_resolve_missing_chkpt_all_table();
}

// The test to make before casting an entry to the statistics type; a null entry gives false.
bool rib_nhid_entry_is_stat(const rib_server_nhid_entry_t *e)
{
    return e && e->feature_type == RIB_NHID_FEATURE_STAT;
}

rib_stat_nhid_entry_t *rib_stat_nhid_lookup(rib_db_t *db, uint32_t ifh, const uint8_t *addr,
                                            const rib_srv6_sid_list_t *sids)
{
    rib_server_nh_db_t *nh = db->nh_db;
    if (!nh)
        return nullptr;
    rib_stat_nhid_sid_t slots[RIB_STAT_NHID_MAX_SIDS] = {};
    uint8_t n = stat_sids_of(db, sids, slots);
    auto it = nh->stat_nhid_tree.find(stat_key_of(addr, ifh, slots, n));
    return it == nh->stat_nhid_tree.end() ? nullptr : it->second;
}

namespace {
// The statistics counterpart of rib_nhid_lookup_and_create_type, with the same reference for the
// caller and the same reasons for null. The slots must be cut to the limit already, as the path
// and SID list callers do.
rib_stat_nhid_entry_t *stat_lookup_and_create(rib_db_t *db, uint32_t ifh, const uint8_t *addr,
                                              const rib_stat_nhid_sid_t *slots, uint8_t n, uint32_t oper)
{
    rib_server_nh_db_t *nh = rib_server_nh_db_get(db, true);
    rib_stat_nhid_key_t k = stat_key_of(addr, ifh, slots, n);
    auto it = nh->stat_nhid_tree.find(k);
    rib_stat_nhid_entry_t *s = it == nh->stat_nhid_tree.end() ? nullptr : it->second;
    if (!s) {
        if (!rib_is_active())
            return nullptr;
        ovra_idm_pool_t *p = pool();
        if (!p || !(s = stat_new(db, ifh, addr, slots, n)))
            return nullptr;
        uint32_t index = 0;
        // The embedded ordinary entry is the pool context, so rib_nhid_id_to_entry gives the same
        // type for both kinds and the feature type tells them apart.
        if (ovra_idm_get_id(p, &s->nhid, &index) != 0) {
            rib_debug_line(RIB_DEBUG_NEXTHOP, "%s No NHID left for table 0x%x", rib_debug_pre(RIB_DEBUG_NEXTHOP, nullptr),
                           db->tableid);
            delete s;
            return nullptr;
        }
        s->nhid.nhid = index + RIB_NHID_OFFSET;
        RIB_ASSERT_MSG(s->nhid.nhid >= RIB_NHID_MIN && s->nhid.nhid <= RIB_NHID_MAX, "nhid in range");
        nh->stat_nhid_tree.emplace(std::move(k), s);
    }
    if (!s->nhid.chkpt_obj_id && g_chkpt_create && rib_is_active())
        g_chkpt_create(&s->nhid);
    if (s->nhid.refcount++ == 0) {
        rib_nhid_hist_record(&s->nhid, oper, 0);
        rib_nhid_entry_requeue_notify(db, &s->nhid, RIB_NHID_PRIO_ADD);
    }
    return s;
}
}  // namespace

rib_stat_nhid_entry_t *rib_stat_nhid_lookup_and_create(rib_db_t *db, uint32_t ifh, const uint8_t *addr,
                                                       const rib_srv6_sid_list_t *sids, uint32_t oper)
{
    rib_stat_nhid_sid_t slots[RIB_STAT_NHID_MAX_SIDS] = {};
    uint8_t n = stat_sids_of(db, sids, slots);
    return stat_lookup_and_create(db, ifh, addr, slots, n, oper);
}

// Refuses too many SIDs instead of cutting them, so a caller with a longer list must shorten it
// first. Zero SIDs with a null pointer is a valid key.
rib_stat_nhid_entry_t *rib_stat_nhid_lookup_sids(rib_db_t *db, uint32_t ifh, const uint8_t *addr, uint32_t num_sids,
                                                 const rib_stat_nhid_sid_t *sids)
{
    rib_server_nh_db_t *nh = db->nh_db;
    if (!nh || num_sids > RIB_STAT_NHID_MAX_SIDS || (num_sids && !sids))
        return nullptr;
    auto it = nh->stat_nhid_tree.find(stat_key_of(addr, ifh, sids, (uint8_t)num_sids));
    return it == nh->stat_nhid_tree.end() ? nullptr : it->second;
}

// Returns the slots copied, at most the limit, so 14 given with a limit of 12 makes 12. A null
// list gives 0 whatever num says.
uint8_t rib_server_allocated_sid_list_from_pfx(const rib_stat_nhid_sid_t *pfx, uint32_t num, rib_stat_nhid_sid_t *out)
{
    if (!pfx)
        return 0;
    uint8_t n = (uint8_t)(num < RIB_STAT_NHID_MAX_SIDS ? num : RIB_STAT_NHID_MAX_SIDS);
    // Whole slots, as live entries key them: the length and what follows.
    memcpy(out, pfx, n * sizeof *pfx);
    return n;
}

// Like rib_nhid_lookup_and_recover, this takes no reference, and an existing entry changes over to
// the record's number. A list that is too long is traced and cut as for live entries, so both
// arrive at the same key.
rib_stat_nhid_entry_t *rib_stat_nhid_lookup_and_recover(rib_db_t *db, uint32_t ifh, const uint8_t *addr,
                                                        uint32_t num_sids, const rib_stat_nhid_sid_t *sids,
                                                        uint32_t nhid, uint32_t chkpt_objid, uint32_t oper)
{
    constexpr uint64_t k_tp_recover = RIB_TP(0x16b);
    if (nhid < RIB_NHID_MIN || nhid > RIB_NHID_MAX) {
        rib_trace(RIB_TRACE_ERROR, k_tp_recover, (uint64_t)db->tableid, (uint64_t)nhid,
                  (uint64_t)RIB_NHID_FEATURE_STAT, 1ull);
        return nullptr;
    }
    ovra_idm_pool_t *p = pool();
    if (!p)
        return nullptr;
    if (num_sids > RIB_STAT_NHID_MAX_SIDS)
        rib_trace(RIB_TRACE_ERROR, k_tp_stat_sids, (uint64_t)db->tableid, (uint64_t)num_sids,
                  (uint64_t)RIB_STAT_NHID_MAX_SIDS);
    rib_stat_nhid_sid_t slots[RIB_STAT_NHID_MAX_SIDS] = {};
    uint8_t n = rib_server_allocated_sid_list_from_pfx(sids, num_sids, slots);
    rib_server_nh_db_t *nh = rib_server_nh_db_get(db, true);
    rib_stat_nhid_key_t k = stat_key_of(addr, ifh, slots, n);
    auto it = nh->stat_nhid_tree.find(k);
    if (it != nh->stat_nhid_tree.end()) {
        rib_server_nhid_entry_t *e = &it->second->nhid;
        rib_trace(RIB_TRACE_SYNC, k_tp_recover, (uint64_t)db->tableid, (uint64_t)nhid, (uint64_t)e->nhid, 3ull);
        // Same exchange as for ordinary entries: the old number is returned only if this entry
        // owns it, and a failed reservation leaves 0 for rib_nhid_resolve_missing_chkpt to fill.
        if (e->nhid != nhid) {
            void *ctx = nullptr;
            if (e->nhid && ovra_idm_lookup_id(p, e->nhid - RIB_NHID_OFFSET, &ctx) == 0 && ctx == e)
                ovra_idm_delete_id(p, e->nhid - RIB_NHID_OFFSET);
            e->nhid = 0;
            if (ovra_idm_reserve_id(p, nhid - RIB_NHID_OFFSET, e) == 0)
                e->nhid = nhid;
            else
                rib_trace(RIB_TRACE_ERROR, k_tp_recover, (uint64_t)db->tableid, (uint64_t)nhid,
                          (uint64_t)RIB_NHID_FEATURE_STAT, 2ull);
        }
        e->chkpt_obj_id = chkpt_objid;
        rib_nhid_hist_record(e, oper, 5);
        return it->second;
    }
    rib_stat_nhid_entry_t *s = stat_new(db, ifh, addr, slots, n);
    if (!s)
        return nullptr;
    if (ovra_idm_reserve_id(p, nhid - RIB_NHID_OFFSET, &s->nhid) != 0) {
        rib_trace(RIB_TRACE_ERROR, k_tp_recover, (uint64_t)db->tableid, (uint64_t)nhid, (uint64_t)RIB_NHID_FEATURE_STAT,
                  2ull);
        delete s;
        return nullptr;
    }
    s->nhid.nhid = nhid;
    s->nhid.chkpt_obj_id = chkpt_objid;
    nh->stat_nhid_tree.emplace(std::move(k), s);
    rib_nhid_hist_record(&s->nhid, oper, 0);
    return s;
}

namespace {
// The path's SRv6 SID list as statistics slots: each SID with the 8 bytes
// after it (its length first). At most 12 SIDs are kept.
uint8_t path_sids(const rib_db_t *db, const rib_path_instance_t *path, rib_stat_nhid_sid_t *out)
{
    rib_path_sids_t s;
    if (!rib_path_sids_get(path, &s))
        return 0;
    uint32_t n = rib_path_sids_count(&s);
    if (n > RIB_STAT_NHID_MAX_SIDS) {
        rib_trace(RIB_TRACE_ERROR, k_tp_stat_sids, (uint64_t)db->tableid, (uint64_t)n, (uint64_t)RIB_STAT_NHID_MAX_SIDS);
        n = RIB_STAT_NHID_MAX_SIDS;
    }
    uint32_t k = 0;
    for (; k < n; k++) {
        const uint8_t *sid = rib_path_sids_at(&s, k, nullptr);
        if (!sid)
            break;
        memcpy(out[k].sid, sid, 16);
        memcpy(out[k].word, sid + 16, 8);
    }
    return (uint8_t)k;
}

// The path keeps no pointer to its statistics entry, so the key is worked out again each time.
// Interface, address and SIDs must be the same at detach as they were at attach, or the reference
// cannot be found.
rib_stat_nhid_entry_t *path_stat_lookup(rib_db_t *db, const rib_path_instance_t *path)
{
    rib_stat_nhid_sid_t slots[RIB_STAT_NHID_MAX_SIDS] = {};
    uint8_t n = path_sids(db, path, slots);
    return rib_stat_nhid_lookup_sids(db, rib_path_inst_ifhandle_get(path), rib_path_inst_address_get(path), n, slots);
}
}  // namespace

rib_stat_nhid_entry_t *rib_path_inst_stat_nhid_get(rib_db_t *db, const rib_path_instance_t *path)
{
    if (!db || !path || !rib_path_inst_test_priv_flags(path, RIB_PATH_PRIV_STAT_NHID))
        return nullptr;
    return path_stat_lookup(db, path);
}

// Takes a statistics reference for the path, beside any ordinary one. Paths without an interface,
// in another table or with an all-zero address get none.
void rib_path_inst_stat_nhid_attach(rib_db_t *db, rib_path_instance_t *path, rib_route_head_t *h, uint32_t oper)
{
    RIB_ASSERT(db && path);
    if (rib_path_inst_test_priv_flags(path, RIB_PATH_PRIV_STAT_NHID))
        rib_path_inst_stat_nhid_detach(db, path, h, oper);
    uint32_t ifh = rib_path_inst_ifhandle_get(path);
    uint32_t table = rib_path_inst_tableid_get(path);
    const uint8_t *addr = rib_path_inst_address_get(path);
    static const uint8_t zero[16] = {};
    if (!ifh || (table && table != db->tableid) || (addr && !memcmp(addr, zero, 16)))
        return;
    rib_stat_nhid_sid_t slots[RIB_STAT_NHID_MAX_SIDS] = {};
    uint8_t n = path_sids(db, path, slots);
    if (stat_lookup_and_create(db, ifh, addr, slots, n, oper)) {
        // This flag is the path's only sign that it holds a reference; attach, detach and
        // rib_path_inst_stat_nhid_get all go by it.
        rib_path_inst_set_priv_flags(path, RIB_PATH_PRIV_STAT_NHID);
        pub_flags(path) &= ~RIB_PATH_PUB_NHID_UNRESOLVED;
        return;
    }
    if (!rib_is_active()) {
        pub_flags(path) |= RIB_PATH_PUB_NHID_UNRESOLVED;
        unres_route(db, h, true);
    }
}

void rib_path_inst_stat_nhid_detach(rib_db_t *db, rib_path_instance_t *path, rib_route_head_t *, uint32_t oper)
{
    RIB_ASSERT(db && path);
    rib_stat_nhid_entry_t *s = path_stat_lookup(db, path);
    if (!s)
        return;
    if (s->nhid.refcount > 0 && rib_nhid_dec_refcount(db, &s->nhid) == 0)
        rib_nhid_hist_record(&s->nhid, oper, 3);
    rib_path_inst_clr_priv_flags(path, RIB_PATH_PRIV_STAT_NHID);
}

// Attaches or detaches statistics ids on all paths of one protocol's route. The count of paths
// already in the wanted state is added to *unchanged, not stored, so a caller can sum over many
// routes.
zumet rib_route_proto_stat_nhid_update(rib_db_t *db, rib_route_proto_t *r, bool attach, uint32_t *unchanged)
{
    // The path list may be shared with other routes, so it is made private before flags on its
    // paths change and goes back to the shared database after the loop. If this fails, nothing has
    // been touched.
    int rc = rib_server_pathlist_clone_to_mutable(db, r, 6, "rib_route_proto_stat_nhid_update");
    if (rc != 0)
        return (zumet)rc;
    uint32_t same = 0;
    rib_server_nh_db_t *nh = rib_server_nh_db_get(db, true);
    // One lock covers the whole loop, since the attach and detach calls change the tree, counts
    // and queues without locking the next-hop DB themselves.
    rib_server_nh_db_lock(nh, "rib_route_proto_stat_nhid_update");
    for (uint16_t i = 0; r->pl && i < r->pl->count; i++) {
        rib_path_instance_t *inst = &r->pl->paths[i].inst;
        bool has = rib_path_inst_test_priv_flags(inst, RIB_PATH_PRIV_STAT_NHID);
        if (attach && !has)
            rib_path_inst_stat_nhid_attach(db, inst, r->head, 13);
        else if (!attach && has)
            rib_path_inst_stat_nhid_detach(db, inst, r->head, 14);
        else
            same++;
    }
    rib_server_nh_db_unlock(nh, "rib_route_proto_stat_nhid_update");
    rib_server_pathlist_save_mutable_to_share_db(db, r, "rib_route_proto_stat_nhid_update");
    if (unchanged)
        *unchanged += same;
    return 0;
}
