// IID rewrite elements of routes, the batch side of IID requests and the
// IID change queue.
#include "rib_server_iid_rw.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "chunk.h"
#include "coprin_srv6.h"
#include "iidmgr_cfg.h"
#include "iidmgr_diag.h"
#include "ovra.h"
#include "rib_client_redist.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_gc.h"
#include "rib_io.h"
#include "rib_label_rpf.h"
#include "rib_proto.h"
#include "rib_proto_reg.h"
#include "rib_proto_sync.h"
#include "rib_queue.h"
#include "rib_redist_api.h"
#include "rib_role.h"
#include "rib_route.h"
#include "rib_route_lookup.h"
#include "rib_route_ops.h"
#include "rib_server_nh_event.h"
#include "rib_server_redist.h"
#include "rib_server_welk.h"
#include "rib_stats.h"
#include "rib_trace.h"
#include "rib_util.h"
#include "rib_wire.h"
#include "rib_adv.h"
#include "rib_batch.h"
#include "rib_client.h"
#include "rib_lock.h"
#include "rib_msgcat.h"
#include "rib_server_info.h"
#include "rib_server_slave.h"
#include "sidmgr_standin.h"

// Keeps track of which client and protocol hold an IID, as elements that sit both on a route
// head's list and on the protocol's queue and give back one IID manager reference when they are
// deleted. Batch requests, internal users and updates mirrored from the active all take or find
// the reference first and then add or delete the element. Reference changes run with the tables in
// thread-local slots and the IID manager's lock held. The hooks installed at the end let the
// manager queue entry changes and delete records on those tables for redistribution clients.
static_assert(sizeof(rib_server_iid_rw_t) == 64, "IID rewrite element");
// link_of casts an entry's set_link to rib_dtl_link_t, while set_is_queued reads the type field
// through the entry's own struct. Both views must agree on size and on the place of type, or the
// queue code would write over other fields of the entry.
static_assert(sizeof(iidmgr_link_t) == sizeof(rib_dtl_link_t) &&
                  offsetof(iidmgr_link_t, type) == offsetof(rib_dtl_link_t, type),
              "an IID entry's set link is a change-queue link");

namespace {
constexpr uint64_t k_tp_req_failed = 0x320000034ULL;
// The first argument tells the cases apart: 0 when no element could be allocated, 1 when the IID
// is held through another protocol, 2 when the head-wide delete got no table or head.
constexpr uint64_t k_tp_no_elem = 0x520000036ULL;
constexpr uint64_t k_tp_mirror_proto = 0x22000002fULL;
constexpr uint64_t k_tp_ref_drop = 0x120000035ULL;
constexpr uint64_t k_tp_no_head = 0x120000037ULL;
constexpr uint64_t k_tp_extra_ref = 0x220000039ULL;
constexpr uint64_t k_tp_internal = 0x52000005fULL;
constexpr uint64_t k_tp_free_by_ctx = 0x420000064ULL;
// The IID manager's own: an internal user's element on an existing IID.
constexpr uint64_t k_tp_svr_attach = 0x10211ULL;
constexpr uint64_t k_tp_redist_client = 0x22000003dULL;
constexpr uint64_t k_tp_clear_sched = 0x3c000620000071ULL;
constexpr uint64_t k_tp_marked = 0x401000028ULL;
constexpr uint64_t k_tp_swept = 0x401000027ULL;

// Set on a route head while clear_client_iid_routes deletes one client's marked routes from it,
// and taken off before the table is released.
constexpr uint16_t k_head_clearing = 0x0800u;
// The IID change queue of a table.
constexpr int k_iid_changeq = 2;

// 0xFFFF means the internal protocol is not registered yet.
// rib_server_iid_rw_create_internal_protoid tests for this value, so later calls do nothing once
// an id is stored.
std::atomic<uint16_t> g_internal_protoid{0xFFFF};
// Null until rib_server_iid_evm_set runs. Until then clear_routes_schedule has nowhere to send its
// request and returns RIB_ERR_LOCK.
std::atomic<event_mgr *> g_iid_evm{nullptr};

// The tables this thread holds for writing while it changes IID
// references: the IID table and the default IPv6 table.
thread_local rib_db_t *t_slot[2];

// Puts the caller's table and, when asked, the IID table into this thread's slots for one scope
// and holds the IID manager's lock for as long. The old slots are restored at the end, so guards
// can nest: the batch handler holds one while deleting an element makes a second through drop_ref.
struct slot_guard {
    rib_db_t *saved[2];
    // Stays null when the IID table was already in its slot or could not be looked up, so the
    // destructor releases just what this guard took.
    rib_db_t *taken = nullptr;
    // Remembers which kind of lookup was used, because a lookup that took the collection must be
    // paired with the release that gives it back.
    bool collected = false;
    // db: the caller's table; need_iid: the IID table is needed as well.
    slot_guard(rib_db_t *db, bool need_iid)
    {
        saved[0] = t_slot[0];
        saved[1] = t_slot[1];
        // A table other than the IID table goes to slot 1 whatever its id, so users of that slot
        // check the id before treating it as the default IPv6 table.
        if (db)
            t_slot[db->tableid == RIB_IID_TABLEID ? 0 : 1] = db;
        // The caller's table holds the collection already.
        if (need_iid && !(t_slot[0] && t_slot[0]->tableid == RIB_IID_TABLEID) &&
            (db ? rib_db_lookup_no_collect(RIB_IID_TABLEID, &taken, 1, "rib_server_iid_slot")
                : rib_db_lookup(RIB_IID_TABLEID, &taken, 1, "rib_server_iid_slot")) == 0)
            t_slot[0] = taken;
        else
            taken = nullptr;
        collected = !db;
        // The manager's lock is taken after the tables and dropped before them, which keeps one
        // lock order. A nested guard takes it again in the same thread.
        iidmgr_db_lock();
    }
    ~slot_guard()
    {
        // Undoes the constructor in reverse: the manager's lock, then the table this guard took,
        // then the slots, so an outer guard finds its own tables again.
        iidmgr_db_unlock();
        if (taken)
            collected ? rib_db_release(taken, "rib_server_iid_slot")
                      : rib_db_release_no_collect(taken, "rib_server_iid_slot");
        t_slot[0] = saved[0];
        t_slot[1] = saved[1];
    }
};

// The held table an entry's links go to (context type 2: the default
// IPv6 table), or null.
rib_db_t *entry_db(const coprin_iid_req_t &ctx)
{
    // Contexts other than LSS have their links on the IID table. The result is null if this thread
    // has no such table in its slot; nothing is looked up or locked here.
    if (ctx.kind != COPRIN_IID_CTX_LSS)
        return t_slot[0] && t_slot[0]->tableid == RIB_IID_TABLEID ? t_slot[0] : nullptr;
    // The slot may hold another table that a guard was given, hence the check of the id.
    rib_db_t *d = t_slot[1];
    return d && rib_welk_is_default_tableid(d->tableid) ? d : nullptr;
}

// True only while this node is standby. After a switchover no client counts as the mirror client,
// which is what opens the takeover branch in rib_server_iid_rw_find.
bool mirror_client(const rib_client_t *c) { return c && c->rib_master && rib_is_standby(); }

rib_route_head_t *head_of(rib_db_t *db, const coprin_iid_prefix *p)
{
    // A prefix length of 0 stands for a full 128-bit IID. rib_server_iid_rw_proto_add applies the
    // same rule when it makes a head, so the two find the same one.
    return rib_server_db_lookup_exact_head(db, p->addr, p->prefix_len ? p->prefix_len : 128);
}

// Steps back from the embedded link to the element around it. Valid only for a link of kind
// RIB_DTL_IID_RW; callers check the kind first, since other kinds are embedded in other structs.
rib_server_iid_rw_t *elem_of_link(rib_dtl_link_t *l)
{
    return reinterpret_cast<rib_server_iid_rw_t *>(reinterpret_cast<uint8_t *>(l) -
                                                   offsetof(rib_server_iid_rw_t, link));
}

const char *client_name(const rib_client_t *c) { return c && c->proc_name ? c->proc_name : "Unknown"; }

void prefix_text(const coprin_iid_prefix *p, char *buf, size_t size)
{
    char a[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, p->addr, a, sizeof a);
    snprintf(buf, size, "%s/%u", a, p->prefix_len);
}

// Writes the most significant byte first, whatever the host order: 0x0102 gives six zero bytes,
// then 0x01 at p[6] and 0x02 at p[7].
void put_be64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = (uint8_t)(v >> (56 - 8 * i));
}

// The result record's allocation part: the context, then the IID and its
// prefix.
constexpr size_t k_res_alloc = 24, k_res_info = k_res_alloc + 152, k_res_context = 320;

// Unlinks the element from the head's list.
void head_list_remove(rib_route_head_t *h, rib_server_iid_rw_t *e)
{
    rib_rw_lists_t *rw = h ? h->rw_lists : nullptr;
    if (!rw)
        return;
    // The list is singly linked, so the walk carries the predecessor along. An element that is not
    // on the list changes nothing, the count included.
    rib_server_iid_rw_t *prev = nullptr;
    for (rib_server_iid_rw_t *x = rw->iid_first; x; prev = x, x = x->next) {
        if (x != e)
            continue;
        (prev ? prev->next : rw->iid_first) = x->next;
        // Without this the tail would point at a removed element and the next append would write
        // through it. Removing C from A, B, C makes B the tail; removing the sole element leaves
        // first and last null.
        if (rw->iid_last == x)
            rw->iid_last = prev;
        rw->iid_count--;
        x->next = nullptr;
        return;
    }
}

// Drops an IID reference; the IID table is taken when the caller's is not it.
zumet drop_ref(rib_db_t *db, uint32_t iid, int immediate)
{
    // Asks for the IID table even if the caller's table is the default one. When an outer guard
    // has it in the slot already, it is not looked up again.
    slot_guard g(db, true);
    return iidmgr_delete_iid_by_value(iid, immediate);
}
}  // namespace

namespace {
// The tables the outermost hold really looked up, kept apart from t_slot because release clears
// the slots first and still needs the pointers afterwards.
thread_local rib_db_t *t_taken[2];
// Nesting depth of iidmgr_db_lock_cmn_get in this thread; only the change from 0 to 1 takes tables
// and only the change back to 0 releases them.
thread_local int t_depth;
}  // namespace

// Returns a table this thread already holds and never takes one. Calling it for any other table
// id, or without the table in its slot, is a programming error and asserts.
rib_db_t *iidmgr_get_locked_db(uint32_t tableid)
{
    const bool iid = tableid == RIB_IID_TABLEID;
    RIB_ASSERT_MSG(iid || rib_welk_is_default_tableid(tableid),
                   "rib_server_get_iid_tableid() == tableid || rib_welk_get_default_tableid() == tableid");
    rib_db_t *d = t_slot[iid ? 0 : 1];
    RIB_ASSERT_MSG(d != nullptr && d->tableid == tableid, "locked_db != ((void*)0)");
    return d;
}

// Records a table the caller has locked already. The slot must be empty or hold the same table, so
// one hold cannot silently replace another.
void iidmgr_set_locked_db(rib_db_t *db)
{
    const bool iid = db && db->tableid == RIB_IID_TABLEID;
    RIB_ASSERT_MSG(db && (iid || rib_welk_is_default_tableid(db->tableid)),
                   "rib_server_get_iid_tableid() == tableid || rib_welk_get_default_tableid() == tableid");
    rib_db_t *&slot = t_slot[iid ? 0 : 1];
    RIB_ASSERT_MSG(!slot || slot == db, "!iidmgr_rib_db || iidmgr_rib_db == rib_db");
    slot = db;
}

// Clears the slot only; the table itself stays locked until whoever took it releases it.
void iidmgr_reset_locked_db() { t_slot[0] = nullptr; }
void iidmgr_reset_cached_default_db() { t_slot[1] = nullptr; }

namespace {
// The access of the outermost hold, 1 for writing and 0 for reading. A nested call cannot raise it
// from reading to writing.
thread_local int t_access;
}  // namespace

// Takes the default IPv6 table and the IID table for one thread, puts both into the slots and
// returns the IID table. Nested calls only count, so each call needs its own
// iidmgr_db_lock_cmn_release. A reader inside a writer is accepted, a writer inside a reader
// asserts.
rib_db_t *iidmgr_db_lock_cmn_get(int access, const char *caller)
{
    if (t_depth++ > 0) {
        // A nested writer under a reader would change what the outer one
        // reads without holding it.
        RIB_ASSERT_MSG(!access || t_access, "IID tables held for reading");
        return t_slot[0];
    }
    t_access = access ? 1 : 0;
    // The default IPv6 table before the IID table; a missing one is made as
    // a forward reference, which the registry's table later takes over.
    const uint32_t dflt = rib_welk_get_default_tableid();
    // Runs at most twice. If round 0 finds no IID table, it makes one and starts over, so both
    // tables are again taken in the same order; a second miss asserts.
    for (int round = 0;; round++) {
        t_taken[0] = t_taken[1] = nullptr;
        rib_db_get(dflt, &t_taken[1], t_access, caller);
        // This lookup leaves the table held for writing even if the caller asked for reading,
        // which happens only when the table had to be made.
        if (!t_taken[1] && rib_db_create_db_fwd_ref_wrlookup(dflt, &t_taken[1]) != 0)
            t_taken[1] = nullptr;
        RIB_ASSERT_MSG(t_taken[1] != nullptr, "default_rib_db");
        // The first table's lookup holds the collection for the second.
        if (rib_db_lookup_no_collect(RIB_IID_TABLEID, &t_taken[0], t_access, caller) == 0)
            break;
        t_taken[0] = nullptr;
        // The default table is let go before the IID table is made, so the thread does not hold it
        // across the creation.
        rib_db_release(t_taken[1], caller);
        t_taken[1] = nullptr;
        RIB_ASSERT_MSG(round == 0, "iid_rib_db");
        rib_db_t *made = nullptr;
        // The new table is released at once; the next round looks it up with the access that was
        // asked for.
        if (rib_db_create_db_fwd_ref_wrlookup(RIB_IID_TABLEID, &made) == 0 && made)
            rib_db_release(made, caller);
    }
    t_slot[0] = t_taken[0];
    t_slot[1] = t_taken[1];
    return t_slot[0];
}

void iidmgr_db_lock_cmn_release(const char *caller)
{
    // A release without a matching get is ignored, and an inner release only lowers the depth.
    if (t_depth == 0 || --t_depth > 0)
        return;
    // The slots are emptied before the tables are released, so nothing called on the way finds a
    // table this thread is about to lose.
    iidmgr_reset_locked_db();
    iidmgr_reset_cached_default_db();
    // The IID table first: the collection goes with the default table.
    RIB_ASSERT_MSG(t_taken[0] != nullptr, "iid_rib_db");
    rib_db_release_no_collect(t_taken[0], caller);
    rib_db_release(t_taken[1], caller);
    t_taken[0] = t_taken[1] = nullptr;
}

// Takes a delete record off its table's change queue, if it is on it, and frees it. The caller
// holds the table for writing; a null table or link is ignored.
void iidmgr_iid_del_record_free(rib_db_t *db, rib_dtl_link_t *l)
{
    if (!db || !l)
        return;
    // The table's slot while the record goes, as for every IID change; a
    // holder further out keeps its own.
    const int w = db->tableid == RIB_IID_TABLEID ? 0 : 1;
    rib_db_t *saved = t_slot[w];
    // Asserts if the slot holds a different table, so a record can only be freed under the table
    // the thread is working on.
    iidmgr_set_locked_db(db);
    if (rib_dtl_is_queued(l))
        rib_server_dtl_remove_middle(&db->changeq[k_iid_changeq], l);
    // Frees by the link's address, so the link has to stay the first member of
    // rib_iid_del_record_t. The name lies in the same block and goes with it.
    free(l);
    t_slot[w] = saved;
}

// Always asks for write access, so it must not be called inside a hold for reading. Pair it with
// rib_server_iid_tables_release.
void rib_server_iid_tables_get() { (void)iidmgr_db_lock_cmn_get(1, "rib_server_iid_tables_get"); }

void rib_server_iid_tables_release() { iidmgr_db_lock_cmn_release("rib_server_iid_tables_release"); }

void rib_server_iid_evm_set(event_mgr *evm) { g_iid_evm = evm; }

// Gives the table only if this thread has it in its slot; null means it is not held, not that it
// does not exist.
rib_db_t *rib_server_iid_entry_table(const coprin_iid_req_t *ctx) { return ctx ? entry_db(*ctx) : nullptr; }

bool rib_proto_is_local_iid(const rib_proto_s *proto)
{
    // The comparison runs through the terminating zero, so the whole name has to match: local-iid2
    // is not a local IID protocol.
    return proto && strncmp(proto->name, "local-iid", 40) == 0;
}

void rib_server_iid_ctx_to_string(const coprin_iid_req_t *ctx, char *buf, size_t size)
{
    if (!buf || !size)
        return;
    if (!ctx) {
        snprintf(buf, size, "NO_CTX");
        return;
    }
    char esi[32] = "", nh[INET6_ADDRSTRLEN] = "";
    switch (ctx->kind) {
    case COPRIN_IID_CTX_EVPN_VPWS:
        snprintf(buf, size, "[EVPN-VPWS:evi=%u:eth_tag=%u:type=%u]", ctx->u.evpn_vpws.evi, ctx->u.evpn_vpws.eth_tag,
                 ctx->u.evpn_vpws.type);
        break;
    case COPRIN_IID_CTX_LSS: {
        inet_ntop(AF_INET6, ctx->u.lss.nh, nh, sizeof nh);
        // snprintf returns the length it wanted to write, not what fitted, so n can exceed size
        // and has to be checked before it is used as an offset.
        int n = snprintf(buf, size, "LSS:num sids:%u fmt:%u nh:%s/0x%x sids:", ctx->u.lss.num_sids, ctx->u.lss.fmt,
                         nh, ctx->u.lss.if_handle);
        // The header prints the count as given, while the list stops at the size of the array, so
        // a count that is too large cannot read past it.
        uint32_t k = ctx->u.lss.num_sids < COPRIN_IID_LSS_MAX_SIDS ? ctx->u.lss.num_sids : COPRIN_IID_LSS_MAX_SIDS;
        // Stops as soon as the text is full; otherwise size - n would wrap to a huge value. With
        // size 512 and n at 60, the next SID is written at buf + 60 with 452 bytes left.
        for (uint32_t i = 0; i < k && n > 0 && (size_t)n < size; i++) {
            char s[INET6_ADDRSTRLEN] = "";
            inet_ntop(AF_INET6, ctx->u.lss.sids[i], s, sizeof s);
            n += snprintf(buf + n, size - (size_t)n, "%s%s", i ? "," : "", s);
        }
        break;
    }
    case COPRIN_IID_CTX_EVPN_ELAN:
    // Both kinds keep their fields in the evpn_elan member of the union; only the printed label
    // differs.
    case COPRIN_IID_CTX_L2VPN_IP_TUNNEL:
        coprin_iid_esi_to_string(ctx->u.evpn_elan.esi, esi, sizeof esi);
        inet_ntop(AF_INET6, ctx->u.evpn_elan.nh, nh, sizeof nh);
        snprintf(buf, size,
                 ctx->kind == COPRIN_IID_CTX_EVPN_ELAN
                     ? "[EVPN-ELAN:evi=%u:esi=%s:nh=%s:eth_tag=%u:type=%u:encap=%u:opaque=%u]"
                     : "[L2VPN-IP-TUNNEL:evi=%u:esi=%s:nh=%s:eth_tag=%u:type=%u:encap=%u:opaque=%u]",
                 ctx->u.evpn_elan.evi, esi, nh, ctx->u.evpn_elan.eth_tag, ctx->u.evpn_elan.type,
                 (unsigned)ctx->u.evpn_elan.encap, ctx->u.evpn_elan.opaque_id);
        break;
    case COPRIN_IID_CTX_AFT_NHG:
        snprintf(buf, size, "[AFT-NHG:vrf_id=0x%x:aft_id:%lu]", (unsigned)ctx->u.aft_nhg.vrf_id,
                 (unsigned long)ctx->u.aft_nhg.aft_id);
        break;
    case COPRIN_IID_CTX_SL_ID: {
        // One byte longer than the field and zeroed, because a name that fills the whole field has
        // no terminator of its own.
        char name[COPRIN_IID_SL_NAME_LEN + 1] = {};
        memcpy(name, ctx->u.sl_id.name, sizeof ctx->u.sl_id.name);
        snprintf(buf, size, "[SL-ID:policy_id=%u:preference=%u:sl_name=%s]", ctx->u.sl_id.policy_id,
                 ctx->u.sl_id.preference, name);
        break;
    }
    default:
        snprintf(buf, size, "UnknownContext");
        break;
    }
}

// Finds the element that stands for this client's hold on the IID, by one of three rules. On a
// standby the mirror client matches mirrored elements only. Any other client matches its own id
// and, unless protoid is 0xFFFF, the protocol. On a node that is not standby, a mirrored element
// serves as a fallback if no own one exists. Callers that delete or take over must therefore look
// at the MIRRORED flag.
rib_server_iid_rw_t *rib_server_iid_rw_find(rib_db_t *db, const rib_client_t *c, uint16_t protoid, uint32_t iid,
                                            const coprin_iid_prefix *prefix)
{
    rib_route_head_t *h = db && prefix ? head_of(db, prefix) : nullptr;
    if (!h || !h->rw_lists)
        return nullptr;
    const bool standby = rib_is_standby(), from_mirror = mirror_client(c);
    // Without a client the id is 0xFFFF, which the test below refuses to match, so just the
    // mirrored fallback can still be returned.
    const uint16_t id = c ? c->client_id : 0xFFFF;
    rib_server_iid_rw_t *last_mirrored = nullptr;
    for (rib_server_iid_rw_t *e = h->rw_lists->iid_first; e; e = e->next) {
        if (e->iid != iid)
            continue;
        const bool mirrored = e->flags & RIB_IID_RW_FLAG_MIRRORED;
        if (standby && from_mirror) {
            if (mirrored)
                return e;
        } else if (id != 0xFFFF && e->client_id == id && (protoid == 0xFFFF || e->protoid == protoid)) {
            // A client may hold the IID through two protocols: each its own.
            return e;
        }
        // Later elements overwrite earlier ones, so with several mirrored elements the one added
        // last is taken.
        if (mirrored)
            last_mirrored = e;
    }
    // After a switchover a client takes over what the mirror client made.
    return !standby ? last_mirrored : nullptr;
}

// Records that a client holds an IID through a protocol. The caller comes with one IID reference
// already taken: a new element keeps it, while an element that exists already has its own and the
// extra one is dropped here. Calling it twice for the same client and protocol thus leaves one
// element and one reference.
zumet rib_server_iid_rw_proto_add(rib_db_t *db, rib_proto_s *proto, rib_client_t *c, uint32_t iid,
                                  const coprin_iid_prefix *prefix, uint32_t ctx_type)
{
    if (!db || !proto || !c || !prefix)
        return RIB_ERR_INVALID_ARG;
    const bool mirrored = mirror_client(c);
    if (rib_server_iid_rw_t *e = rib_server_iid_rw_find(db, c, proto ? proto->protoid : (uint16_t)0xFFFF, iid, prefix)) {
        // A client asking again after a resync proves it still wants the IID, so the next stale
        // sweep must pass this element by.
        e->flags &= (uint8_t)~RIB_IID_RW_FLAG_STALE;
        if (e->protoid != proto->protoid) {
            // Only a mirrored element changes hands between protocols; one
            // that is not is another protocol's own and stays with it.
            if (!(e->flags & RIB_IID_RW_FLAG_MIRRORED)) {
                rib_trace(RIB_TRACE_ERROR, k_tp_no_elem, 1u, iid, (uint32_t)c->client_id,
                          (uint32_t)proto->protoid, 1u);
                return RIB_IID_ERR_HELD;
            }
            // The element leaves the old protocol's queue before it joins the new one, since one
            // link can be on one queue only.
            rib_proto_t *old = nullptr;
            if (rib_proto_lookup(&db->protos, e->protoid, &old) == 0 && rib_dtl_is_queued(&e->link))
                rib_server_dtl_remove_middle(&old->iid_rwq, &e->link);
            rib_server_dtl_insert_tail(&proto->iid_rwq, &e->link);
            e->protoid = proto->protoid;
        }
        e->client_id = c->client_id;
        // The flag follows the current request. When a client takes over after a switchover it is
        // cleared, and from then on the client's own free deletes the element.
        e->flags = (uint8_t)((e->flags & ~RIB_IID_RW_FLAG_MIRRORED) | (mirrored ? RIB_IID_RW_FLAG_MIRRORED : 0));
        // The request took a reference the element already holds.
        zumet rc = drop_ref(db, iid, 1);
        if (rc != 0)
            rib_trace(RIB_TRACE_ERROR, k_tp_extra_ref, iid, (uint32_t)rc);
        return rc;
    }
    rib_route_head_t *h = head_of(db, prefix);
    // The first holder of an IID may come before any route, so the head is made here if need be.
    if (!h && rib_server_route_head_add(db, prefix->addr, (uint8_t)(prefix->prefix_len ? prefix->prefix_len : 128),
                                        &h) != 0)
        h = nullptr;
    if (!h) {
        rib_debug_line(RIB_DEBUG_ERRORS, "%s: Failed to get rthead for iid: %u", "rib_server_iid_rw_proto_add", iid);
        rib_trace(RIB_TRACE_ERROR, k_tp_no_head, iid);
        return RIB_ERR_NOT_FOUND;
    }
    rib_rw_lists_t *rw = rib_route_head_create_rw_lists(db, h);
    auto *e = static_cast<rib_server_iid_rw_t *>(chunk_malloc(db->rib_iid_rw_chunk));
    if (!e) {
        rib_trace(RIB_TRACE_ERROR, k_tp_no_elem, 0u, iid, (uint32_t)c->client_id, (uint32_t)proto->protoid, 0u);
        // The head may have been made just for this element. The lists are given back and the
        // collector is scheduled so that an empty head does not stay behind.
        rib_route_head_free_rw_lists(db, h);
        rib_server_gc_db_schedule(db);
        return RIB_ERR_NOMEM;
    }
    memset(e, 0, sizeof *e);
    db->rw_iid_count++;
    // The way back to the head for code that reaches the element through the protocol's queue,
    // such as the stale marking and the sweep.
    e->rthead = h;
    e->protoid = proto->protoid;
    e->client_id = c->client_id;
    e->iid = iid;
    // Kept on the element so that the sweep can pick AFT next-hop-group elements without asking
    // the IID manager.
    e->ctx_type = ctx_type;
    e->flags = mirrored ? RIB_IID_RW_FLAG_MIRRORED : 0;
    // The creation counts as the first internal user; rib_server_iid_rw_internal_ref_inc raises it
    // for each further one. This is separate from the IID manager's own reference count.
    e->ref_cnt = 1;
    rib_dtl_set_kind(&e->link, RIB_DTL_IID_RW);
    rib_debug_line(RIB_DEBUG_ROUTING, "%s: Created iid_rw element: client: %s:client_id: %d:proto_id: %d: mirrored: %d",
                   "rib_server_iid_rw_elem_create", client_name(c), (int)c->client_id, (int)proto->protoid,
                   (int)mirrored);
    // From here the element is on two lists, the protocol's queue and the head's list. Both keep
    // the order of arrival, and rib_server_iid_rw_elem_delete has to undo both.
    rib_server_dtl_insert_tail(&proto->iid_rwq, &e->link);
    (rw->iid_last ? rw->iid_last->next : rw->iid_first) = e;
    rw->iid_last = e;
    rw->iid_count++;
    return 0;
}

// Takes an element off both lists, gives back its IID reference, frees it and clears the caller's
// pointer. The caller holds db for writing and passes the protocol whose queue the element is on.
// With immediate the IID manager is asked to drop the reference without delay.
void rib_server_iid_rw_elem_delete(rib_db_t *db, rib_proto_s *proto, rib_server_iid_rw_t **ref, int immediate)
{
    rib_server_iid_rw_t *e = ref ? *ref : nullptr;
    if (!e)
        return;
    rib_debug_line(RIB_DEBUG_ROUTING, "%s: Deleting iid_rw element: client_id: %d:proto_id: %d",
                   "rib_server_iid_rw_elem_delete", (int)e->client_id, (int)e->protoid);
    rib_route_head_t *h = e->rthead;
    head_list_remove(h, e);
    if (h) {
        rib_route_head_free_rw_lists(db, h);
        // The head is not freed here, as callers may still be using it. The collector is scheduled
        // once it has no routes, no advertisements and no rewrite elements.
        if (!h->routes && !h->adverts && rib_route_head_rw_lists_empty(db, h))
            rib_server_gc_db_schedule(db);
    }
    if (proto && rib_dtl_is_queued(&e->link))
        rib_server_dtl_remove_middle(&proto->iid_rwq, &e->link);
    // Must come before the chunk is freed, because the IID is read from the element. A failure is
    // only logged: the element goes either way.
    if (zumet rc = drop_ref(db, e->iid, immediate); rc != 0) {
        rib_trace(RIB_TRACE_ERROR, k_tp_ref_drop, e->iid);
        rib_debug_line(RIB_DEBUG_ERRORS, "%s: Deleting iid: %u from iidmgr db failed", "rib_server_iid_rw_elem_delete",
                       e->iid);
    }
    chunk_free(db->rib_iid_rw_chunk, e);
    // Tested so that the unsigned count cannot wrap below zero.
    if (db->rw_iid_count)
        db->rw_iid_count--;
    *ref = nullptr;
}

namespace {
// The mirror client's free: every element of the head goes, and every
// client's IID routes of the prefix are cleared later.
zumet all_in_head_delete(rib_db_t *db, rib_route_head_t *h, const coprin_iid_prefix *prefix);
}  // namespace

// Gives up a client's hold on an IID. No matching element is not an error, so a repeated free
// returns 0. The mirror client's free empties the whole head; any other client deletes only an
// element that is not mirrored, and a mirrored one found through the fallback stays.
zumet rib_server_iid_rw_del(rib_db_t *db, rib_proto_s *proto, rib_client_t *c, uint32_t iid,
                            const coprin_iid_prefix *prefix, int immediate)
{
    rib_server_iid_rw_t *e = rib_server_iid_rw_find(db, c, proto ? proto->protoid : (uint16_t)0xFFFF, iid, prefix);
    if (!e)
        return 0;
    if (mirror_client(c)) {
        zumet rc = all_in_head_delete(db, e->rthead, prefix);
        if (rc != 0)
            return rc;
    } else if (!(e->flags & RIB_IID_RW_FLAG_MIRRORED)) {
        rib_proto_t *p = proto;
        // Without a protocol, or with another one than the element's, the element's own protocol
        // is looked up, because its queue is the one to unlink from.
        if (!p || p->protoid != e->protoid)
            rib_proto_lookup(&db->protos, e->protoid, &p);
        rib_server_iid_rw_elem_delete(db, p, &e, immediate);
    }
    rib_server_gc_db_schedule(db);
    return 0;
}

namespace {
// The deferred clear request.
struct iid_clear_req {
    uint32_t tableid;
    uint32_t unused;
    // The request runs later, with the table released in between, so the head is named by address
    // and length instead of by pointer.
    uint8_t addr[16];
    uint8_t len;
    uint8_t unused2[7];
    coprin_iid_prefix prefix;
};
// The fields before prefix take 4 + 4 + 16 + 1 + 7 = 32 bytes, which leaves 24 for the prefix with
// no hidden padding.
static_assert(sizeof(iid_clear_req) == 56, "deferred clear request");

// Marks the routes now on the head and leaves their deletion to an event. The mark is what ties
// the two steps together: the later clear deletes only marked routes.
zumet clear_routes_schedule(rib_db_t *db, const coprin_iid_prefix *prefix, rib_route_head_t *h)
{
    for (rib_route_proto_t *r = h->routes; r; r = r->next) {
        r->priv_flags |= RIB_PROUTE_PRIV_IID_CLEAR;
        r->srv6_func = 0;
    }
    auto *req = static_cast<iid_clear_req *>(calloc(1, sizeof(iid_clear_req)));
    if (!req)
        return RIB_ERR_NOMEM;
    // The table is passed by id and looked up again by the callback, so the request does not keep
    // a pointer to it.
    req->tableid = db->tableid;
    memcpy(req->addr, h->prefix, 16);
    req->len = h->prefix_length;
    req->prefix = *prefix;
    if (event_mgr *evm = g_iid_evm.load()) {
        // On success the request belongs to the event, and
        // rib_server_gc_clear_iid_routes_by_prefix_async_cb frees it. On failure it is still ours
        // to free.
        zumet rc = rib_server_self_pulse_send(evm, 5, req);
        if (rc != 0)
            free(req);
        return rc;
    }
    // The clear takes the client's table itself: without a main loop it
    // can only run once the caller lets go, which this caller cannot.
    free(req);
    return RIB_ERR_LOCK;
}

zumet all_in_head_delete(rib_db_t *db, rib_route_head_t *h, const coprin_iid_prefix *prefix)
{
    if (!db || !h) {
        rib_trace(RIB_TRACE_ERROR, k_tp_no_elem, 2u, 0u, 0u, 0u, 0u);
        return (zumet)22;
    }
    if (!h->rw_lists)
        return 0;
    // The routes are marked and the event is sent once, before the first element goes; a head with
    // three elements still gives one request.
    bool scheduled = false;
    // The lists are read again on every turn, because deleting the last element can free rw_lists
    // itself.
    while (rib_server_iid_rw_t *e = h->rw_lists ? h->rw_lists->iid_first : nullptr) {
        if (!scheduled && e->rthead) {
            scheduled = true;
            // A failure is traced and the loop goes on: the elements are deleted even if the
            // routes cannot be cleared later.
            if (zumet rc = clear_routes_schedule(db, prefix, h); rc != 0)
                rib_trace(RIB_TRACE_ERROR, k_tp_clear_sched, db->tableid, (uint32_t)rc, prefix->addr[12],
                          prefix->addr[13], prefix->addr[14], prefix->addr[15]);
        }
        rib_proto_t *p = nullptr;
        if (rib_proto_lookup(&db->protos, e->protoid, &p) != 0) {
            rib_trace(RIB_TRACE_ERROR, k_tp_mirror_proto, (uint32_t)e->protoid, db->tableid);
            rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: rib_proto_t lookup failed. protoid=%d tableid=0x%x\n",
                           rib_debug_pre(RIB_DEBUG_SLAVE, nullptr), "rib_server_all_iid_rw_in_rthead_delete",
                           (int)e->protoid, db->tableid);
            p = nullptr;
        }
        rib_server_iid_rw_elem_delete(db, p, &e, 1);
    }
    return 0;
}

// One client's routes of the request's prefix that still carry the clear
// mark.
int clear_client_iid_routes(rib_client_t *c, void *data)
{
    // Called for one client at a time. It takes the table itself, so the traversal must not be
    // started with that table held.
    const auto *req = static_cast<const iid_clear_req *>(data);
    // Checked before the lookup, so clients that do not use the table cost no table lock.
    if (!rib_client_table_find(c, req->tableid))
        return 0;
    rib_db_t *db = nullptr;
    if (rib_db_lookup(req->tableid, &db, 1, "rib_clear_clients_iid_route") != 0)
        return 0;
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db, req->addr, req->len);
    if (h) {
        h->flags |= k_head_clearing;
        // Deleting a route can change or free the nodes being walked, so the walk starts again at
        // the head after each delete and ends with a pass that deletes nothing.
        for (bool again = true; again;) {
            again = false;
            for (rib_route_proto_t *r = h->routes; r; r = r->next) {
                if (!(r->priv_flags & RIB_PROUTE_PRIV_IID_CLEAR) || r->client_id != c->client_id ||
                    !rib_route_proto_has_paths(r))
                    continue;
                // Taken off before the delete. Every restart therefore has one marked route fewer,
                // which guarantees that the outer loop ends.
                r->priv_flags &= (uint16_t)~RIB_PROUTE_PRIV_IID_CLEAR;
                rib_proto_t *p = nullptr;
                if (rib_proto_lookup(&db->protos, r->protoid, &p) == 0) {
                    rib_server_iid_rw_route_del(db, c->client_id, p, &req->prefix);
                    again = true;
                    break;
                }
            }
        }
        h->flags &= (uint16_t)~k_head_clearing;
    }
    rib_db_release(db, "rib_clear_clients_iid_route");
    return 0;
}
}  // namespace

// The event's side of clear_routes_schedule. It owns the request and frees it at the end, also
// when there is no client collection and nothing is cleared.
void rib_server_gc_clear_iid_routes_by_prefix_async_cb(void *data)
{
    auto *req = static_cast<iid_clear_req *>(data);
    if (!req)
        return;
    char a[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, req->addr, a, sizeof a);
    rib_debug_line(RIB_DEBUG_CLEAR, "%s: clear any IID routes for Prefix %s/%d",
                   "rib_server_gc_clear_iid_routes_by_prefix_async_cb", a, (int)req->len);
    if (rib_client_collection_get())
        rib_client_traverse_collection(clear_client_iid_routes, nullptr, req, 1,
                                       "rib_server_gc_clear_iid_routes_by_prefix_async_cb");
    free(req);
}

// Deletes one client's route for an IID prefix and raises the next-hop event if needed. The result
// covers the arguments only: 0 does not say that a route was there or that it was deleted.
zumet rib_server_iid_rw_route_del(rib_db_t *db, uint16_t client_id, rib_proto_s *proto,
                                  const coprin_iid_prefix *prefix)
{
    if (!db || !proto || !prefix)
        return RIB_ERR_INVALID_ARG;
    rib_server_route_mod_args a;
    rib_server_route_mod_args_init(&a, prefix->addr, (uint8_t)(prefix->prefix_len ? prefix->prefix_len : 128));
    a.timestamp = rib_get_timestamp();
    rib_server_route_history hist{};
    uint32_t deleted = 0;
    zumet err = 0;
    int r = rib_server_route_delete(db, proto, client_id, &a, &hist, &deleted, &err);
    // Only this outcome of the delete calls for the event, which is fed from the history the
    // delete filled in. The event gets the address of a copy so that the caller's table pointer
    // stays as it was.
    if (r == 2) {
        rib_db_t *d = db;
        rib_server_nh_event(&d, &hist, "rib_server_iid_rw_route_del");
    }
    return 0;
}

// Moves the internal use count of a client's element up or down by one and returns the new value.
// A count that reaches 0 does not delete the element; that is left to the caller.
zumet rib_server_iid_rw_modify_internal_ref_cnt(rib_db_t *db, rib_client_t *c, const coprin_iid_info_t *info,
                                                uint32_t *count, bool raise)
{
    if (!db || !c || !info || !count)
        return RIB_ERR_INVALID_ARG;
    // Looks under any protocol, as 0xFFFF matches all of them; with several own elements for the
    // IID the first on the head's list is changed.
    rib_server_iid_rw_t *e = rib_server_iid_rw_find(db, c, 0xFFFF, info->iid, &info->prefix);
    if (!e) {
        *count = 0;
        return RIB_ERR_NOT_FOUND;
    }
    // Both limits are asserted before the change, so the count can wrap neither above 0xFFFFFFFF
    // nor below 0.
    RIB_ASSERT_MSG(!raise || e->ref_cnt != 0xFFFFFFFFu, "iid_rw->ref_cnt != (4294967295U)");
    RIB_ASSERT_MSG(raise || e->ref_cnt != 0, "iid_rw->ref_cnt != 0");
    // Adding (uint32_t)-1 subtracts one by unsigned wraparound, so 3 becomes 2.
    e->ref_cnt += raise ? 1 : (uint32_t)-1;
    *count = e->ref_cnt;
    return 0;
}
zumet rib_server_iid_rw_internal_ref_inc(rib_db_t *db, rib_client_t *c, const coprin_iid_info_t *info,
                                         uint32_t *count)
{
    return rib_server_iid_rw_modify_internal_ref_cnt(db, c, info, count, true);
}
zumet rib_server_iid_rw_internal_ref_dec(rib_db_t *db, rib_client_t *c, const coprin_iid_info_t *info,
                                         uint32_t *count)
{
    return rib_server_iid_rw_modify_internal_ref_cnt(db, c, info, count, false);
}

// Marks a client's elements of one protocol so that a later sweep can drop those not asked for
// again. Elements nobody can need any more are deleted at once. Returns how many are left waiting
// for the sweep: 5 marked, 2 of them swept early, gives 3.
uint32_t rib_proto_mark_stale_iid(rib_db_t *db, rib_proto_s *proto, uint16_t client_id)
{
    if (!db || !proto)
        return 0;
    int marked = 0, swept = 0;
    for (rib_dtl_link_t *l = proto->iid_rwq.head, *next; l; l = next) {
        // Read before the element can be deleted, since its link is freed with it.
        next = l->next;
        RIB_ASSERT_MSG(rib_dtl_kind(l) == RIB_DTL_IID_RW, "0");
        rib_server_iid_rw_t *e = elem_of_link(l);
        if (e->client_id != client_id)
            continue;
        rib_route_head_t *h = e->rthead;
        const bool last = h && h->rw_lists && h->rw_lists->iid_last == e;
        // Early deletion needs all of these: the element is mirrored, it is the tail of its head's
        // list, and the head's first route has no paths. In every other case the element is kept
        // and only marked.
        if (!(e->flags & RIB_IID_RW_FLAG_MIRRORED) || !h || !last ||
            (h->routes && rib_route_proto_has_paths(h->routes))) {
            e->flags |= RIB_IID_RW_FLAG_STALE;
            proto->flags |= RIB_PROTO_FLAG_STALE_IID;
        } else {
            rib_server_iid_rw_elem_delete(db, proto, &e, 0);
            swept++;
        }
        // Counts the early deleted ones as well, which is why the return value subtracts swept.
        marked++;
    }
    rib_trace(RIB_TRACE_SYNC, k_tp_marked, (uint32_t)marked, (uint32_t)client_id, (uint32_t)proto->protoid,
              (uint32_t)swept);
    rib_debug_line(RIB_DEBUG_ROUTING, "%s: Marked %d (and early swept %d) iid_rw elements, client_id:%d, proto_id:%d",
                   "rib_proto_mark_stale_iid", marked, swept, (int)client_id, (int)proto->protoid);
    return (uint32_t)(marked - swept);
}

// Deletes the elements of a protocol that match the filters. client_id 0xFFFF stands for all
// clients, and vrf_id 0 for any VRF; vrf_id matters only when the selector asks for AFT elements.
void rib_server_gc_sweep_client_iid(rib_db_t *db, rib_proto_s *proto, uint16_t client_id, uint64_t selector,
                                    uint32_t vrf_id)
{
    if (!db || !proto)
        return;
    // Two filters share one value: a nonzero low half means stale elements only, a nonzero high
    // half means AFT next-hop-group elements only. 0x100000001 asks for both, 0 for every element
    // of the client.
    const bool stale_only = (uint32_t)selector != 0, aft_only = (selector >> 32) != 0;
    const bool one_client = client_id != 0xFFFF;
    int n = 0;
    for (rib_dtl_link_t *l = proto->iid_rwq.head, *next; l; l = next) {
        next = l->next;
        if (rib_dtl_kind(l) != RIB_DTL_IID_RW)
            continue;
        rib_server_iid_rw_t *e = elem_of_link(l);
        if ((one_client && e->client_id != client_id) || (stale_only && !(e->flags & RIB_IID_RW_FLAG_STALE)))
            continue;
        if (aft_only) {
            if (e->ctx_type != COPRIN_IID_CTX_AFT_NHG)
                continue;
            if (vrf_id) {
                coprin_iid_prefix p{};
                p.afi = 2;
                p.prefix_len = 128;
                if (e->rthead)
                    memcpy(p.addr, e->rthead->prefix, 16);
                // The VRF is not stored on the element, so it is worked out from the head's
                // prefix. An element whose prefix cannot be decoded is skipped rather than
                // deleted.
                uint64_t v = 0;
                uint32_t aft = 0;
                if (rib_lib_iid_get_vrf_aft_ids_from_prefix(&p, &v, &aft) != 0 || v != vrf_id)
                    continue;
            }
        }
        // When one client is swept from a table other than the default one, its route for the
        // prefix goes first and the element after it, while the head pointer in the element is
        // still there to name the route.
        if (one_client && !rib_welk_is_default_tableid(db->tableid) && e->rthead) {
            coprin_iid_prefix p{};
            p.afi = 2;
            p.prefix_len = e->rthead->prefix_length;
            memcpy(p.addr, e->rthead->prefix, 16);
            rib_server_route_mod_args a;
            rib_server_route_mod_args_init(&a, p.addr, (uint8_t)p.prefix_len);
            a.timestamp = rib_get_timestamp();
            rib_server_route_history hist{};
            uint32_t deleted = 0;
            zumet err = 0;
            if (rib_server_route_delete(db, proto, e->client_id, &a, &hist, &deleted, &err) == 2) {
                rib_db_t *d = db;
                rib_server_nh_event(&d, &hist, "rib_server_iid_rw_find_and_del_route");
            }
            // The delete may have moved the queue under us.
            next = l->next;
        }
        // Passes 0 for immediate, unlike a mirrored free, which passes 1.
        rib_server_iid_rw_elem_delete(db, proto, &e, 0);
        n++;
    }
    rib_trace(RIB_TRACE_SYNC, k_tp_swept, (uint32_t)n, (uint32_t)client_id, (uint32_t)proto->protoid,
              (uint32_t)selector);
    rib_debug_line(RIB_DEBUG_ROUTING, "%s: Swept %d iid_rw elements, client_id:%d, proto_id:%d",
                   "rib_server_gc_sweep_client_iid", n, (int)client_id, (int)proto->protoid);
    rib_server_gc_db_schedule(db);
    proto->flags &= ~RIB_PROTO_FLAG_STALE_IID;
}

// Handles the IID part of one batch item: it allocates or frees the IID for the context and keeps
// the client's element in step. The outcome goes three ways: the return code, state, and the
// result record. On success prefix and plen hold the IID as a route for the rest of the batch.
zumet rib_batch_route_iid_handler(rib_db_t *db, rib_client_t *c, rib_proto_s *proto, const uint8_t *entry,
                                  uint32_t route_flags, uint16_t npaths, uint8_t *prefix, uint8_t *plen,
                                  uint8_t *result, int *state)
{
    rib_iid_attr_t attr{};
    // Copied out instead of cast, because the bytes of a batch entry need not be aligned for the
    // struct.
    if (entry)
        memcpy(&attr, entry, sizeof attr);
    const coprin_iid_req_t &ctx = attr.ctx;
    // For any other protocol an item without a context is an ordinary route: it returns 0 and
    // leaves state untouched. An item with a context is refused.
    if (!rib_proto_is_local_iid(proto)) {
        if (!entry || ctx.kind == 0)
            return 0;
        *state = RIB_IID_STATE_NOT_LOCAL;
        rib_trace(RIB_TRACE_ERROR, k_tp_req_failed, attr.free_flag, (uint32_t)*state, 1u);
        iidmgr_debug_line(IIDMGR_DBG_ERR, 0, "%s: Failed to %s IID %s for client %s. Reason: %s (rc %s)", "rib_batch_route_iid_handler",
                 attr.free_flag ? "free" : "allocate", "NO_CTX", client_name(c),
                 "Non local IID protocol cannot set IID route attribute", zumet_strerror(RIB_IID_ERR_NOT_LOCAL));
        return RIB_IID_ERR_NOT_LOCAL;
    }
    char ctext[512];
    rib_server_iid_ctx_to_string(entry ? &ctx : nullptr, ctext, sizeof ctext);
    const bool freeing = attr.free_flag != 0;
    // Sets the state, logs and hands rc back unchanged. rc can be 0, as for a free that carries
    // paths, so callers have to look at state as well as at the return code.
    auto fail = [&](int st, const char *why, zumet rc, uint32_t step) {
        *state = st;
        rib_trace(RIB_TRACE_ERROR, k_tp_req_failed, attr.free_flag, (uint32_t)st, step);
        iidmgr_debug_line(IIDMGR_DBG_ERR, 0, "%s: Failed to %s IID %s for client %s. Reason: %s (rc %s)", "rib_batch_route_iid_handler",
                 freeing ? "free" : "allocate", ctext, client_name(c), why, rc ? zumet_strerror(rc) : "0");
        return rc;
    };
    if (!entry || ctx.kind == 0)
        return fail(RIB_IID_STATE_NO_ATTR, "Local IID protocol did not provide IID attribute", RIB_IID_ERR_NO_ATTR, 1);
    // A plain range check, so a new context kind has to lie between these two or move the bounds.
    if (ctx.kind < COPRIN_IID_CTX_EVPN_VPWS || ctx.kind > COPRIN_IID_CTX_SL_ID)
        return fail(RIB_IID_STATE_BAD_CTX, "IID context invalid", IIDMGR_ERR_INVALID_REQ, 1);
    // The context and the caller's value are echoed before anything is tried, so a failed reply
    // can still be matched to its request. They sit at offsets 24 and 320, with the IID info at 24
    // + 152 = 176, so result needs at least 328 bytes.
    memcpy(result + k_res_alloc, &ctx, sizeof ctx);
    put_be64(result + k_res_context, attr.caller_value);
    if (freeing && npaths > 0)
        return fail(RIB_IID_STATE_FREE_FAILED, "free IID req with non delete rewrite", 0, 1);
    iidmgr_add_req_t req{IIDMGR_PRODUCER, 0, ctx};
    coprin_iid_info_t info{};
    {
        // Held over both the IID manager call and the element change, so no other thread sees an
        // IID reference without its element. LSS contexts do without the IID table.
        slot_guard g(db, ctx.kind != COPRIN_IID_CTX_LSS);
        if (freeing) {
            zumet rc = iidmgr_server_lookup_iid(db, &req, &info);
            // The IID is gone, but the route may still have to be deleted. For an AFT next-hop
            // group with this route flag the prefix can be computed from the context alone, so the
            // item goes on with no element to delete.
            if (rc == IIDMGR_CTX_NOT_FOUND && (route_flags & 0x20u) && ctx.kind == COPRIN_IID_CTX_AFT_NHG) {
                coprin_iid_ctx pctx{};
                memcpy(&pctx, &ctx, sizeof pctx);
                coprin_iid_get_prefix_from_iid(2, 0, &pctx, &info.prefix);
            } else if (rc != 0) {
                return fail(RIB_IID_STATE_FREE_LOOKUP, "IID lookup for free failed", rc, 1);
            } else {
                memcpy(result + k_res_info, &info, sizeof info);
                if ((rc = rib_server_iid_rw_del(db, proto, c, info.iid, &info.prefix, (int)attr.immediate)) != 0)
                    return fail(RIB_IID_STATE_FREE_FAILED, "IID lookup for free failed", rc, 2);
            }
        } else {
            // The mirror client brings what the active sent.
            zumet rc = mirror_client(c) ? iidmgr_add_iid(&req, &info) : iidmgr_server_alloc_iid(db, &req, &info);
            // Out of IIDs and a standby not yet populated get states of their own, so a client can
            // tell a full table from a request worth repeating. Other errors share one state.
            if (rc == IIDMGR_ERR_OUT_OF_IIDS)
                return fail(RIB_IID_STATE_OOR, "IID OOR", rc, 1);
            if (rc == IIDMGR_ERR_STANDBY_NOT_POPULATED)
                return fail(RIB_IID_STATE_TRY_AGAIN, "Standby not populated with IID. Try Again Later", rc, 1);
            if (rc != 0)
                return fail(RIB_IID_STATE_ALLOC_FAILED, "IID allocation error", rc, 1);
            memcpy(result + k_res_info, &info, sizeof info);
            if ((rc = rib_server_iid_rw_proto_add(db, proto, c, info.iid, &info.prefix, ctx.kind)) != 0) {
                // The allocation took a reference that no element will carry now, so it is
                // returned. The guard above is still alive, so the manager is called directly
                // instead of through drop_ref.
                iidmgr_delete_iid_by_value(info.iid, 1);
                return fail(RIB_IID_STATE_ALLOC_FAILED, "Failed to add iid to proto owner", rc, 3);
            }
        }
    }
    memcpy(prefix, info.prefix.addr, 16);
    *plen = (uint8_t)(info.prefix.prefix_len ? info.prefix.prefix_len : 128);
    // The prefix is given twice, to the caller for the route and in the result record for the
    // client, with its length in byte 1.
    memcpy(result + 8, prefix, 16);
    result[1] = *plen;
    *state = RIB_IID_STATE_OK;
    char ptext[64];
    prefix_text(&info.prefix, ptext, sizeof ptext);
    iidmgr_debug_line(IIDMGR_DBG_IID, info.iid, "%s: Succeeded to %s IID %s (Ctx: %s) for client %s", "rib_batch_route_iid_handler",
             freeing ? "free" : "allocate", ptext, ctext, client_name(c));
    return 0;
}

// Registers the local-iid protocol for the internal client on the IID table. It does nothing
// unless this node is active and the id is still unset, so callers may run it before every use.
// The step in the trace says where it failed: 1 client, 2 registration, 3 table, 4 protocol
// entries.
zumet rib_server_iid_rw_create_internal_protoid()
{
    if (!rib_is_active() || g_internal_protoid.load() != 0xFFFF)
        return 0;
    rib_client_t *c = nullptr;
    zumet rc = rib_client_lookup(rib_client_internal_client_id_get(), 1, &c, "rib_server_iid_rw_create_internal_protoid");
    if (rc != 0) {
        rib_trace(RIB_TRACE_ERROR, k_tp_internal, (uint32_t)rc, 1u);
        return rc;
    }
    int fwd = 0;
    zumet err = 0;
    uint16_t id = rib_protocol_register_int(RIB_IID_TABLEID, "local-iid", "iidmgr", (uint32_t)-1, 0, 0, 0, c, &fwd, &err);
    uint32_t step = 0;
    if (id == 0xFFFF) {
        rc = err ? err : RIB_ERR_INVALID_ARG;
        step = 2;
    } else {
        g_internal_protoid = id;
        // A copy for the IID manager, which reads the id through its hooks.
        iidmgr_db_hooks.local_iid_protoid = id;
        rib_db_t *db = nullptr;
        if ((rc = rib_db_lookup(RIB_IID_TABLEID, &db, 1, "rib_server_iid_rw_create_internal_protoid")) != 0) {
            step = 3;
        } else {
            rib_proto_t *p = nullptr;
            rib_client_proto_t *cp = rib_client_proto_find(c, RIB_IID_TABLEID, id);
            if (rib_proto_lookup(&db->protos, id, &p) != 0 || !cp) {
                rc = RIB_ERR_INVALID_ARG;
                step = 4;
            } else if (cp->outsync) {
                rib_server_client_proto_sync(db, cp, p);
            }
            rib_db_release(db, "rib_server_iid_rw_create_internal_protoid");
        }
    }
    if (step)
        rib_trace(RIB_TRACE_ERROR, k_tp_internal, (uint32_t)rc, step);
    // Reached on success and on failure alike, since the client was looked up before any of the
    // later steps.
    rib_client_release(c, "rib_server_iid_rw_create_internal_protoid");
    return rc;
}

uint16_t rib_server_iid_internal_protoid_get() { return g_internal_protoid.load(); }

// On a slave only a context that is already known may be allocated; the rest get a retry error,
// because the IID value has to come from the active. Elsewhere the request goes straight to the
// manager. Every success takes one reference.
zumet iidmgr_server_alloc_iid(rib_db_t *db, const iidmgr_add_req_t *req, coprin_iid_info_t *out)
{
    (void)db;
    if (!req)
        return IIDMGR_ERR_INVALID_ARG;
    if (rib_is_slave() && iidmgr_lookup_iid_by_ctx_info(req, nullptr) != 0)
        return IIDMGR_ERR_STANDBY_NOT_POPULATED;
    return iidmgr_add_iid(req, out);
}

zumet iidmgr_server_lookup_iid(rib_db_t *db, const iidmgr_add_req_t *req, coprin_iid_info_t *out)
{
    (void)db;
    return iidmgr_lookup_iid_by_ctx_info(req, out);
}

zumet iidmgr_server_delete_iid(rib_db_t *db, const iidmgr_del_req_t *req, int immediate)
{
    (void)db;
    return iidmgr_delete_iid(req, immediate, nullptr);
}

// Applies one IID change sent by the active. A set adds the context with the active's own IID
// value, so both nodes agree on it; a delete finds the IID by its context. The element work then
// runs under the mirror client, so on a standby a delete empties the whole head.
zumet iidmgr_server_slave_iid_update(rib_db_t *db, rib_client_t *mirror, const coprin_iid_update_t *u,
                                     uint32_t tableid, int del)
{
    if (!db || !mirror || !u)
        return RIB_ERR_INVALID_ARG;
    const coprin_iid_req_t &ctx = u->req;
    iidmgr_add_req_t req{IIDMGR_PRODUCER, 0, ctx};
    coprin_iid_info_t info{};
    zumet rc;
    {
        slot_guard g(db, ctx.kind != COPRIN_IID_CTX_LSS);
        if (del) {
            rc = iidmgr_lookup_iid_by_ctx_info(&req, &info);
        } else {
            uint32_t iid = 0;
            // The second step reads the entry back by the value that was really used, which fills
            // in the prefix needed for the route head.
            rc = iidmgr_sync_add_iid(&req, u->iid, &iid);
            if (rc == 0)
                rc = iidmgr_lookup_iid_by_value(iid, &info);
        }
    }
    if (rc != 0) {
        iidmgr_trace(IIDMGR_TRACE_ERROR, (3ull << 32) | 0x10126u, (uint64_t)rc, (uint64_t)del, (uint64_t)u->iid);
        return rc;
    }
    rib_proto_t *proto = rib_slave_lookup_proto(db, (uint16_t)u->proto_id);
    if (!proto) {
        iidmgr_trace(IIDMGR_TRACE_ERROR, (2ull << 32) | 0x10127u, (uint64_t)u->proto_id, (uint64_t)info.iid);
        iidmgr_debug_line(IIDMGR_DBG_ERR, 0, "%s: iidmgr_slave: proto lookup failed: protoid=%d: tableid=0x%02x\n",
                          "iidmgr_server_slave_iid_update", (int)u->proto_id, tableid);
        // No element will hold the reference the set took.
        if (!del)
            drop_ref(db, info.iid, 0);
        return RIB_ERR_NOT_FOUND;
    }
    rc = del ? rib_server_iid_rw_del(db, proto, mirror, info.iid, &info.prefix, 1)
             : rib_server_iid_rw_proto_add(db, proto, mirror, info.iid, &info.prefix, ctx.kind);
    if (rc != 0) {
        iidmgr_trace(IIDMGR_TRACE_ERROR, (3ull << 32) | 0x10128u, (uint64_t)del, (uint64_t)proto->protoid,
                     (uint64_t)info.iid);
        return rc;
    }
    char ctext[512];
    rib_server_iid_ctx_to_string(&ctx, ctext, sizeof ctext);
    iidmgr_debug_line(IIDMGR_DBG_IID, info.iid, "%s: iidmgr_slave: Processed iid %s update: iid: 0x%02x ctxt: %s for client %s",
                      "iidmgr_server_slave_iid_update", del ? "delete" : "set", info.iid, ctext, client_name(mirror));
    return 0;
}

namespace {
// An item without paths carrying {context, free flag}; its route result.
zumet internal_request(rib_db_t *db, rib_client_t *c, rib_proto_s *proto, const coprin_iid_req_t &ctx, bool free_it,
                       coprin_iid_info_t *out)
{
    // Builds the same attribute a client would send, so internal users pass the same checks and
    // get the same element as batch requests. Zero paths is what lets a free through.
    rib_iid_attr_t attr{};
    attr.ctx = ctx;
    attr.free_flag = free_it ? 1u : 0u;
    uint8_t entry[sizeof attr];
    memcpy(entry, &attr, sizeof attr);
    // Sized for the last field, the 8-byte caller value at k_res_context: 320 + 8 = 328.
    uint8_t prefix[16] = {}, plen = 0, result[k_res_context + 8] = {};
    int state = 0;
    zumet rc = rib_batch_route_iid_handler(db, c, proto, entry, 0, 0, prefix, &plen, result, &state);
    if (rc == 0 && out)
        memcpy(out, result + k_res_info, sizeof *out);
    return rc;
}
}  // namespace

// Gives an internal user the IID of a context, existing or new. 0 means it was allocated by this
// call; RIB_IID_ERR_HELD means it existed and the user is now attached, with out filled in, so
// callers must not treat that code as a plain failure.
zumet rib_server_iid_get_or_alloc(rib_db_t *db, rib_client_t *c, rib_proto_s *proto, const coprin_iid_req_t *ctx,
                                  coprin_iid_info_t *out)
{
    if (!ctx || !out)
        return RIB_ERR_INVALID_ARG;
    coprin_iid_info_t info{};
    zumet rc;
    {
        // The guard covers the lookup alone, because internal_request sets up its own.
        slot_guard g(db, ctx->kind != COPRIN_IID_CTX_LSS);
        rc = iidmgr_lookup_iid_by_ctx(ctx, IIDMGR_PRODUCER, &info);
    }
    if (rc == IIDMGR_CTX_NOT_FOUND)
        return internal_request(db, c, proto, *ctx, false, out);
    if (rc != 0)
        return rc;
    if (!db || !c || !proto)
        return RIB_ERR_INVALID_ARG;
    *out = info;
    uint32_t count = 0;
    // The client has an element already, so one more user is just a higher count and no further
    // IID reference is taken.
    if (rib_server_iid_rw_internal_ref_inc(db, c, &info, &count) == 0)
        return RIB_IID_ERR_HELD;
    iidmgr_trace(IIDMGR_TRACE_SVR, k_tp_svr_attach);
    // Every element gives back one IID reference when it goes, so the new
    // one takes its own (the same IID: the entry exists).
    iidmgr_add_req_t req{IIDMGR_PRODUCER, 0, *ctx};
    coprin_iid_info_t again{};
    {
        slot_guard g(db, ctx->kind != COPRIN_IID_CTX_LSS);
        if ((rc = iidmgr_add_iid(&req, &again)) != 0)
            return rc;
    }
    if ((rc = rib_server_iid_rw_proto_add(db, proto, c, info.iid, &info.prefix, ctx->kind)) != 0) {
        // No element took over the reference from the add above, so it is given back.
        drop_ref(db, info.iid, 1);
        return rc;
    }
    return RIB_IID_ERR_HELD;
}

// Frees an internal user's IID by context. The lookup comes first so that an unknown context is
// reported as such before a free request is built. A missing client or protocol shows up as 0xFFFF
// in the traces.
zumet rib_server_iid_free_by_ctx(const coprin_iid_req_t *ctx, rib_client_t *c, rib_db_t *db, rib_proto_s *proto)
{
    if (!ctx || !db)
        return RIB_ERR_INVALID_ARG;
    const uint32_t cid = c ? c->client_id : 0xFFFFu, pid = proto ? proto->protoid : 0xFFFFu;
    zumet rc;
    {
        slot_guard g(db, ctx->kind != COPRIN_IID_CTX_LSS);
        rc = iidmgr_lookup_iid_by_ctx(ctx, IIDMGR_PRODUCER, nullptr);
    }
    if (rc != 0) {
        rib_trace(RIB_TRACE_ERROR, k_tp_internal, 1u, (uint32_t)rc, cid, pid, ctx->kind);
        return rc;
    }
    if ((rc = internal_request(db, c, proto, *ctx, true, nullptr)) != 0)
        rib_trace(RIB_TRACE_ERROR, k_tp_free_by_ctx, (uint32_t)rc, cid, pid, 1u);
    return rc;
}

// Deletes the route of an LSS entry that is being destroyed. Tables other than the default one,
// and a RIB of another address family, have no such route and return 0.
zumet rib_server_iid_late_lss_rw_del(rib_db_t *db, const coprin_iid_prefix *prefix)
{
    RIB_ASSERT_MSG(db != nullptr, "rib_db");
    if (!rib_welk_is_default_tableid(db->tableid) || rib_db_afi() != 2)
        return 0;
    const uint16_t protoid = rib_server_lss_internal_protoid_get();
    const rib_client_id_t cid = rib_client_internal_client_id_get();
    rib_proto_t *p = nullptr;
    // The route is keyed by the internal client's id: its lock is not
    // taken under the tables the destruction holds.
    if (protoid == 0xFFFF || cid == RIB_CLIENT_ID_INVALID || !prefix ||
        rib_proto_lookup(&db->protos, protoid, &p) != 0) {
        rib_debug_line(RIB_DEBUG_ERRORS, "%s invalid proto/client, protoid %d clientid %d",
                       "rib_server_iid_late_lss_rw_del", protoid == 0xFFFF ? -1 : (int)protoid,
                       cid == RIB_CLIENT_ID_INVALID ? -1 : (int)cid);
        return RIB_IID_ERR_NOT_LOCAL;
    }
    return rib_server_iid_rw_route_del(db, cid, p, prefix);
}

namespace {
bool rw_iid_supported()
{
    const rib_server_info *info = rib_server_info_get();
    // Without server info the answer is no, and registering or unregistering then succeeds without
    // doing anything.
    return info && info->afi == 2;
}
}  // namespace

// Turns on IID change notices for a client. The internal protocol is made first, because the
// updates read from the queue carry its id. If changes are already waiting behind the client's
// marker, the client is notified at once instead of at the next change.
zumet rib_server_redist_iid_register(uint16_t client_id, uint32_t tableid, uint16_t flags)
{
    if (!rw_iid_supported())
        return 0;
    if (zumet rc = rib_server_iid_rw_create_internal_protoid(); rc != 0)
        return rc;
    rib_client_t *c = nullptr;
    if (zumet rc = rib_client_lookup(client_id, 1, &c, "rib_server_redist_iid_register"); rc != 0) {
        rib_trace(RIB_TRACE_ERROR, k_tp_redist_client, (uint32_t)client_id, 1u);
        return rc;
    }
    zumet rc = 0;
    if (!c->redist && !rib_client_redist_alloc(c, 0))
        rc = RIB_ERR_NOMEM;
    bool notify = false;
    if (rc == 0) {
        // Guards the registration flags and the marker check together, up to and including the
        // notification.
        rib_pthread_mutex_lock(c->mutex, "rib_server_redist_iid_register");
        // Flags add up over several calls; rib_server_redist_iid_unregister takes off just the
        // bits it is given.
        c->iid_redist_reg = (uint16_t)(c->iid_redist_reg | flags);
        if ((c->iid_redist_reg & 0x1u)) {
            rib_client_redist_table_t *t = rib_redist_tinfo_find(c->redist, tableid);
            // Marker arrays start at queue 2, so the IID change queue uses index 2 - 2 = 0.
            rib_dtl_link_t *m = t ? &t->complete_table.route_markers[k_iid_changeq - 2] : nullptr;
            // Something queued behind the client's marker: it has updates.
            for (rib_dtl_link_t *l = m ? m->next : nullptr; l && !notify; l = l->next)
                notify = rib_dtl_kind(l) != RIB_DTL_ROUTE_MARKER;
            // Marks the client's table as having unread IID changes; without it the notified
            // client would have no record of which queue to read.
            if (notify)
                rib_client_redist_table_outsync(t, k_iid_changeq);
            rib_debug_line(RIB_DEBUG_REDIST, "%s: IID notify for client %s (%d), mode=%d, op_consumer=%d notify: %d",
                           "rib_server_redist_iid_register", client_name(c), (int)client_id, t ? (int)t->update_mode : -1,
                           t ? (int)t->opaque_consumer : 0, (int)notify);
        }
        rib_debug_line(RIB_DEBUG_REDIST,
                       "%s IID redist registration for Client %s (%d) with flags: 0x%x, client flags: 0x%x, need_notify: %d",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), client_name(c), (int)client_id, (unsigned)flags,
                       (unsigned)c->iid_redist_reg, (int)notify);
        if (notify)
            rib_notify_client(c, 1, 'f');
        rib_pthread_mutex_unlock(c->mutex, "rib_server_redist_iid_register");
    }
    rib_client_release(c, "rib_server_redist_iid_register");
    return rc;
}

zumet rib_server_redist_iid_unregister(uint16_t client_id, uint32_t, uint16_t flags)
{
    if (!rw_iid_supported())
        return 0;
    rib_client_t *c = nullptr;
    if (zumet rc = rib_client_lookup(client_id, 1, &c, "rib_server_redist_iid_unregister"); rc != 0) {
        rib_trace(RIB_TRACE_ERROR, k_tp_redist_client, (uint32_t)client_id, 2u);
        return rc;
    }
    rib_pthread_mutex_lock(c->mutex, "rib_server_redist_iid_unregister");
    // Only the flag bits change. The client's redistribution data and its marker are left in
    // place.
    c->iid_redist_reg = (uint16_t)(c->iid_redist_reg & ~flags);
    rib_debug_line(RIB_DEBUG_REDIST, "%s IID redist de-registration for Client %s (%d) with flags: 0x%x, client flags: 0x%x",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), client_name(c), (int)client_id, (unsigned)flags,
                   (unsigned)c->iid_redist_reg);
    rib_pthread_mutex_unlock(c->mutex, "rib_server_redist_iid_unregister");
    rib_client_release(c, "rib_server_redist_iid_unregister");
    return 0;
}

// Copies the elements of a head into an array for display. No elements gives count 0 and a null
// array with return code 0. The caller owns the array and the proto_name string of each item.
zumet rib_edm_route_iid_attrs_get(rib_db_t *db, const rib_route_head_t *h, uint32_t *count, rib_iid_rw_attr_t **out)
{
    if (!count || !out)
        return RIB_ERR_INVALID_ARG;
    *count = 0;
    *out = nullptr;
    if (!db || !h || !h->rw_lists || !h->rw_lists->iid_count)
        return 0;
    auto *a = static_cast<rib_iid_rw_attr_t *>(calloc(h->rw_lists->iid_count, sizeof(rib_iid_rw_attr_t)));
    if (!a)
        RIB_NOMEM();
    uint32_t n = 0;
    for (const rib_server_iid_rw_t *e = h->rw_lists->iid_first; e && n < h->rw_lists->iid_count; e = e->next, n++) {
        // 40 characters and the terminating zero, matching the size passed to the name lookup
        // below.
        a[n].proto_name = static_cast<char *>(calloc(1, 41));
        if (!a[n].proto_name)
            RIB_NOMEM();
        char inst[41] = "";
        rib_db_proto_name_get(db, e->protoid, a[n].proto_name, inst, 41);
        a[n].client_id = e->client_id;
        a[n].protoid = e->protoid;
        a[n].iid = e->iid;
        a[n].ref_cnt = e->ref_cnt;
        a[n].stale = e->flags & RIB_IID_RW_FLAG_STALE ? 1 : 0;
        a[n].mirrored = e->flags & RIB_IID_RW_FLAG_MIRRORED ? 1 : 0;
    }
    *count = n;
    *out = a;
    return 0;
}

// Lists who holds an IID and, through has_fwd, whether the head's first route has paths. The list
// must be freed with rib_server_iid_owner_list_free.
zumet rib_server_iid_owner_list_get(rib_db_t *db, const coprin_iid_info_t *info, uint32_t *count,
                                    rib_iid_owner_t **out, bool *has_fwd)
{
    if (!db || !info || !count || !out)
        return RIB_ERR_INVALID_ARG;
    *count = 0;
    *out = nullptr;
    if (has_fwd)
        *has_fwd = false;
    rib_route_head_t *h = head_of(db, &info->prefix);
    if (!h)
        return 0;
    // Set before the check for elements, so it is correct also when the list comes back empty.
    if (has_fwd)
        *has_fwd = h->routes && rib_route_proto_has_paths(h->routes);
    if (!h->rw_lists || !h->rw_lists->iid_count)
        return 0;
    auto *o = static_cast<rib_iid_owner_t *>(
        ovra_named_calloc_(h->rw_lists->iid_count, sizeof(rib_iid_owner_t), "RIB iid owner bag"));
    if (!o)
        return RIB_ERR_NOMEM;
    uint32_t n = 0;
    for (const rib_server_iid_rw_t *e = h->rw_lists->iid_first; e && n < h->rw_lists->iid_count; e = e->next, n++) {
        o[n].owner = static_cast<char *>(calloc(1, 41));
        if (!o[n].owner)
            RIB_NOMEM();
        rib_proto_t *p = nullptr;
        // An element can outlast the lookup of its protocol; the owner then reads Unknown and the
        // ids still tell which one it was.
        snprintf(o[n].owner, 41, "%s", rib_proto_lookup(&db->protos, e->protoid, &p) == 0 ? p->instance : "Unknown");
        o[n].protoid = e->protoid;
        o[n].client_id = e->client_id;
        o[n].stale = e->flags & RIB_IID_RW_FLAG_STALE ? 1 : 0;
        o[n].ref_cnt = e->ref_cnt;
    }
    *count = n;
    *out = o;
    return 0;
}

// Two allocators are involved: the owner strings come from calloc and the array from the named
// allocator, so each has its own free. count must be the one returned with the list.
void rib_server_iid_owner_list_free(rib_iid_owner_t *list, uint32_t count)
{
    for (uint32_t i = 0; list && i < count; i++)
        free(list[i].owner);
    ovra_named_free(list);
}

// Appends a path's 40-byte IID attribute to an attribute set, as a 4-byte header with the type in
// byte 0 and the length in bytes 2 and 3, then the value. Only one of type 5 is allowed. On an
// error the set and its length are unchanged.
zumet rib_slave_fill_path_iid(const uint8_t attr[40], uint8_t *set, uint16_t *set_len, size_t room)
{
    uint32_t first;
    memcpy(&first, attr, 4);
    // These values of the first word mean there is no attribute to add, which is a success. The
    // mask looks at the upper half of the lowest byte, so both 0xE0 and 0xE5 match.
    if (first == 0 || first == 0xFFFFFFFFu || (first & 0xF0u) == 0xE0u)
        return 0;
    RIB_ASSERT_MSG(set && set_len, "((void*)0) != rt_add_args->path.attr_set_array");
    // Goes on only while a full 4-byte header lies inside the set, so the length is never read
    // past its end. An entry with 40 bytes of value moves off by 44.
    for (uint32_t off = 0; off + 4 <= *set_len;) {
        uint16_t len;
        memcpy(&len, set + off + 2, 2);
        if (set[off] == 5)
            return (zumet)0x42d2a000u;
        off += 4u + len;
    }
    // The active's attributes are not trusted to leave room.
    if ((uint64_t)*set_len + 44u > (uint64_t)room || (uint64_t)*set_len + 44u > 0xFFFFu)
        return RIB_ERR_INVALID_ARG;
    // Written past the current end; set_len is raised last, by 4 + 40 = 44. With set_len 100 and
    // room 128 the check above refuses, since 144 is more than 128.
    uint8_t *p = set + *set_len;
    p[0] = 5;
    p[1] = 0;
    uint16_t len = 40;
    memcpy(p + 2, &len, 2);
    memcpy(p + 4, attr, 40);
    *set_len = (uint16_t)(*set_len + 44u);
    return 0;
}

namespace {
iidmgr_entry_t *entry_of_link(rib_dtl_link_t *l)
{
    // Valid only for links of kind RIB_DTL_IID_SET; a delete record's link lies in a different
    // struct.
    return reinterpret_cast<iidmgr_entry_t *>(reinterpret_cast<uint8_t *>(l) - offsetof(iidmgr_entry_t, set_link));
}
rib_dtl_link_t *link_of(iidmgr_entry_t *e) { return reinterpret_cast<rib_dtl_link_t *>(&e->set_link); }

// Puts an entry's set at the tail of its table's change queue and wakes the clients whose markers
// come before it. If this thread does not hold the table, nothing is queued.
void set_queued(iidmgr_entry_t *e)
{
    rib_db_t *db = entry_db(e->ctx);
    if (!db)
        return;
    rib_dtl_link_t *l = link_of(e);
    rib_dtl_queue_t *q = &db->changeq[k_iid_changeq];
    // An entry is on the queue at most once. Moving it to the tail lets clients that have passed
    // its old place see the new change.
    if (rib_dtl_is_queued(l))
        rib_server_dtl_remove_middle(q, l);
    rib_dtl_set_kind(l, RIB_DTL_IID_SET);
    rib_server_dtl_insert_tail(q, l);
    rib_notify_preceding_clients(l);
}

// Takes an entry off the change queue. Unlike set_queued it asserts if the table is not held,
// since leaving a queued link behind would leave the queue pointing into a dead entry.
void set_unqueued(iidmgr_entry_t *e)
{
    rib_dtl_link_t *l = link_of(e);
    if (!rib_dtl_is_queued(l))
        return;
    // A queued link always sits on a table this thread holds.
    rib_db_t *db = iidmgr_get_locked_db(e->ctx.kind == COPRIN_IID_CTX_LSS ? rib_welk_get_default_tableid()
                                                                          : RIB_IID_TABLEID);
    rib_server_dtl_remove_middle(&db->changeq[k_iid_changeq], l);
}

bool set_is_queued(const iidmgr_entry_t *e) { return (e->set_link.type & RIB_DTL_QUEUED) != 0; }

// Queues a record of a deleted IID, so consumers can be told after the entry is gone. Nothing is
// queued if the entry's set is not on the queue, the table is not held, or memory runs out.
void deleted(const iidmgr_entry_t *e, const coprin_iid_update_t *u)
{
    rib_db_t *db = entry_db(e->ctx);
    if (!db || !set_is_queued(e))
        return;
    // The record outlives the entry: the name it points to comes with it.
    auto *r = static_cast<rib_iid_del_record_t *>(calloc(1, sizeof(rib_iid_del_record_t) + COPRIN_IID_SL_NAME_LEN + 1));
    if (!r)
        return;
    // r + 1 is the room for the name right behind the record, zeroed by calloc and freed together
    // with it.
    rib_server_iid_update_from_req(&u->req, e->iid, reinterpret_cast<char *>(r + 1), &r->update);
    // Large-SID-stack ids are not sent to consumers.
    r->update.ctx.sids = nullptr;
    r->update.ctx.num_sids = 0;
    r->update.protoid = (uint16_t)u->proto_id;
    r->update.oor = u->oor;
    rib_dtl_set_kind(&r->link, RIB_DTL_IID_DEL);
    rib_server_dtl_insert_tail(&db->changeq[k_iid_changeq], &r->link);
    rib_notify_preceding_clients(&r->link);
    rib_server_gc_db_schedule(db);
}

}  // namespace

// Turns a queued set link into an update for a consumer. Links of other kinds are refused, because
// the cast back to an entry would be wrong for them.
zumet iidmgr_get_iid_update_from_link(rib_db_t *, rib_dtl_link_t *l, rib_iid_update_rec *out)
{
    RIB_ASSERT_MSG(l != nullptr, "link");
    if (rib_dtl_kind(l) != RIB_DTL_IID_SET || !out)
        return IIDMGR_ERR_INVALID_ARG;
    iidmgr_entry_t *e = entry_of_link(l);
    // The update points into this buffer, so its name lasts only until this thread makes the next
    // call.
    thread_local char name[COPRIN_IID_SL_NAME_LEN + 1];
    rib_server_iid_update_from_req(&e->ctx, e->iid, name, out);
    out->protoid = rib_server_iid_internal_protoid_get();
    iidmgr_table_t *t = e->parent;
    // Only the red state is reported as out of resources; an entry without a parent table reports
    // false.
    out->oor = t && t->oor_state == IIDMGR_OOR_RED;
    return 0;
}

namespace {
bool is_standby() { return rib_is_slave(); }

void lss_destroyed(const iidmgr_entry_t *e)
{
    // Destroyed under the default table (the entry's own).
    if (rib_db_t *db = entry_db(e->ctx))
        rib_server_iid_late_lss_rw_del(db, &e->prefix);
}
}  // namespace

namespace {
// A table that did not exist when this thread took the IID manager's
// tables holds no link of an entry: nothing to keep from others.
bool slot_held(int which)
{
    // Any nonzero value asks about the default IPv6 table, 0 about the IID table.
    const int w = which ? 1 : 0;
    rib_db_t *d = t_slot[w];
    if (d && (w ? rib_welk_is_default_tableid(d->tableid) : d->tableid == RIB_IID_TABLEID))
        return true;
    // Inside a hold, a table that was not taken counts as held, as explained above; outside a hold
    // the answer is no.
    return t_depth > 0 && !t_taken[w];
}
void free_del_records(rib_db_t *db)
{
    rib_dtl_queue_t *q = &db->changeq[k_iid_changeq];
    for (rib_dtl_link_t *l = q->head, *next; l; l = next) {
        // Read first, because freeing the record takes its link along. Sets and client markers
        // stay on the queue.
        next = l->next;
        if (rib_dtl_kind(l) == RIB_DTL_IID_DEL)
            iidmgr_iid_del_record_free(db, l);
    }
}

// Both tables are held for it, as for every change of their queues.
void table_destroyed()
{
    // The hold below makes missing tables, so without this check tearing down an empty RIB would
    // create two of them.
    if (t_depth == 0 && rib_db_count() == 0)
        return;  // no table, no queue
    // Asks for write access, since records are unlinked. It nests in an outer write hold but
    // asserts inside one for reading.
    iidmgr_db_lock_cmn_get(1, "iidmgr_table_destroy");
    free_del_records(iidmgr_get_locked_db(RIB_IID_TABLEID));
    free_del_records(iidmgr_get_locked_db(rib_welk_get_default_tableid()));
    iidmgr_db_lock_cmn_release("iidmgr_table_destroy");
}
}  // namespace

// Connects the IID manager with this code and gives redistribution the reader for set links. The
// manager's table changes reach the change queues only through these hooks, so they have to be in
// place before entries are made.
void rib_server_iid_db_hooks_install()
{
    iidmgr_db_hooks.table_destroyed = table_destroyed;
    iidmgr_db_hooks.slot_held = slot_held;
    iidmgr_db_hooks.set_queued = set_queued;
    iidmgr_db_hooks.set_unqueued = set_unqueued;
    iidmgr_db_hooks.deleted = deleted;
    iidmgr_db_hooks.is_standby = is_standby;
    iidmgr_db_hooks.lss_destroyed = lss_destroyed;
    rib_redist_iid_set_link_reader(iidmgr_get_iid_update_from_link);
}
