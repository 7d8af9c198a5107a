// The IID table of producer 10: pool, indexes, entries and their states.
#include "iidmgr_db.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "coprin_srv6.h"
#include "iidmgr_chkpt.h"
#include "iidmgr_diag.h"
#include "iidmgr_prod_blk.h"

namespace {

// Keeps the IID table of producer 10: each bound entry sits in two AVL indexes, by context and by
// IID, and holds one bit of the pool. Adds, mirrored adds, recoveries and deletes are packed into
// an iidmgr_update_t, and iidmgr_iid_update_apply passes it to the table infrastructure, which
// calls back the operations set by iidmgr_entry_ti_register to find, create, modify or release an
// entry. An entry whose last reference is gone can wait as a zombie until the hold time ends.
// iidmgr_db_init has to run first, and callers serialise changes with the database lock.
uint64_t real_ms()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}
uint64_t mono_stamp()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// Null before iidmgr_db_init and after iidmgr_db_destroy; the public functions test it to refuse
// or skip their work.
iidmgr_table_t *g_table;
evh_class_t *g_evh_class;
// Lives outside the table, so a limit set before iidmgr_db_init is applied when the table is made.
uint32_t g_max_iids = IIDMGR_POOL_SIZE;
uint32_t g_hold_ms = IIDMGR_DEFAULT_HOLD_MS;

// Goes from the embedded index node back to its entry by subtracting the node's offset. It must be
// given a ctx_node; an iid_node would yield a wrong address, which is why each index has its own
// function.
iidmgr_entry_t *by_ctx_node(const avl_node_type *n)
{
    return reinterpret_cast<iidmgr_entry_t *>(reinterpret_cast<uintptr_t>(n) - offsetof(iidmgr_entry_t, ctx_node));
}
iidmgr_entry_t *by_iid_node(const avl_node_type *n)
{
    return reinterpret_cast<iidmgr_entry_t *>(reinterpret_cast<uintptr_t>(n) - offsetof(iidmgr_entry_t, iid_node));
}

avl_compare_t ctx_order(const avl_node_type *a, const avl_node_type *b)
{
    int c = iidmgr_entry_ctx_cmp(&by_ctx_node(a)->ctx, &by_ctx_node(b)->ctx);
    return c < 0 ? AVL_LESS : c > 0 ? AVL_GREATER : AVL_EQUAL;
}
avl_compare_t iid_order(const avl_node_type *a, const avl_node_type *b)
{
    uint32_t x = by_iid_node(a)->iid, y = by_iid_node(b)->iid;
    return x < y ? AVL_LESS : x > y ? AVL_GREATER : AVL_EQUAL;
}

// Compares instead of subtracting, since a 64-bit difference cut to int could lose its sign.
int cmp_u(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }
int cmp_b(const void *a, const void *b, size_t n)
{
    int c = memcmp(a, b, n);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Bit i belongs to the IID whose low bits are i + 1. For IID 0x0a000047 the low bits are 71, so
// the index is 70, which is bit 6 of word 1.
bool pool_used(const iidmgr_table_t *t, uint32_t i) { return (t->pool[i / 64] >> (i % 64)) & 1u; }
void pool_mark(iidmgr_table_t *t, uint32_t i, bool used)
{
    if (used)
        t->pool[i / 64] |= 1ull << (i % 64);
    else
        t->pool[i / 64] &= ~(1ull << (i % 64));
}
// The lowest free index, or false.
bool pool_free_index(const iidmgr_table_t *t, uint32_t *i)
{
    // The inverted word has a one for each free index, and its lowest one is the answer: a word of
    // 7 gives bit 3. The test also keeps zero away from __builtin_ctzll, which is undefined for
    // it. Bits of the last word past the pool size look free, hence the check against
    // IIDMGR_POOL_SIZE.
    for (uint32_t w = 0; w < (IIDMGR_POOL_SIZE + 63) / 64; w++)
        if (~t->pool[w]) {
            uint32_t k = w * 64 + (uint32_t)__builtin_ctzll(~t->pool[w]);
            if (k >= IIDMGR_POOL_SIZE)
                return false;
            *i = k;
            return true;
        }
    return false;
}

// Moves between states with hysteresis. With a maximum of 1000, green turns yellow at 30 free IIDs
// and returns only at 51, so counts from 31 to 50 keep the state they meet. Yellow turns red at 0
// free, and red also lasts until 51 are free. One call makes at most one step, and only a real
// change is counted.
void oor_update(iidmgr_table_t *t)
{
    uint32_t f = t->iidt_free_iids, s = t->oor_state, n = s;
    if (s == IIDMGR_OOR_GREEN)
        n = f <= t->yellow_threshold ? IIDMGR_OOR_YELLOW : IIDMGR_OOR_GREEN;
    else if (f > t->green_threshold)
        n = IIDMGR_OOR_GREEN;
    else if (s == IIDMGR_OOR_YELLOW && f == 0)
        n = IIDMGR_OOR_RED;
    if (n != s) {
        t->oor_state = n;
        t->oor_counts[n]++;
    }
}

// Thresholds in 64 bits: N x 97 does not fit 32 bits for every N.
void apply_max(iidmgr_table_t *t, uint32_t n)
{
    // The number in use stays the same and the free count takes the difference: 1000 with 400 free
    // cut to 700 leaves 100 free, with 600 in use before and after. The caller makes sure that n
    // is above the number in use, or the subtraction would wrap. On a new table both counts are 0,
    // so all n become free.
    uint32_t o = t->iidt_max_iids;
    if (o > n)
        t->iidt_free_iids -= o - n;
    else
        t->iidt_free_iids += n - o;
    t->iidt_max_iids = n;
    // For 1000 this gives 1000 - 970 = 30, and the line below 1000 - 950 = 50.
    t->yellow_threshold = (uint32_t)(n - (uint64_t)n * 97 / 100);
    t->green_threshold = (uint32_t)(n - (uint64_t)n * 95 / 100);
    memset(t->oor_counts, 0, sizeof t->oor_counts);
    oor_update(t);
}

// The search key is a whole entry on the stack, but ctx_order reads only its context, so the rest
// may stay zero.
iidmgr_entry_t *find_ctx(iidmgr_table_t *t, const coprin_iid_req_t *ctx)
{
    iidmgr_entry_t key{};
    key.ctx = *ctx;
    avl_node_type *n = avl_search(&t->ctx_index, &key.ctx_node);
    return n ? by_ctx_node(n) : nullptr;
}
iidmgr_entry_t *find_iid(iidmgr_table_t *t, uint32_t iid)
{
    iidmgr_entry_t key{};
    key.iid = iid;
    avl_node_type *n = avl_search(&t->iid_index, &key.iid_node);
    return n ? by_iid_node(n) : nullptr;
}

// Made by iidmgr_db_init when no server supplies a table infrastructure; iidmgr_db_ti falls back
// to it.
ti_handle_t g_own_ti;  // the database alone, without a server

void zombie_leave(iidmgr_entry_t *e)
{
    if (ti_handle_t h = iidmgr_db_ti())
        ti_zombie_remove(h, &e->hdr);
}

// Callers that do not want the result pass null.
void fill_info(const iidmgr_entry_t *e, coprin_iid_info_t *out)
{
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    out->iid = e->iid;
    out->prefix = e->prefix;
}

// The clock for mod_ms and the hold time. Stamps and ages must both come from here, because the
// monotonic create_stamp counts from another origin.
uint64_t now_ms() { return iidmgr_db_hooks.now_ms ? iidmgr_db_hooks.now_ms() : real_ms(); }

// A new reference (modified) or a new entry: counted, stamped and queued
// for consumers.
void referenced(iidmgr_entry_t *e, bool modified)
{
    // Only a reference to an existing entry is recorded as a modify; a new one has had its create
    // event already.
    if (modified)
        evh_add(&e->hist, IIDMGR_EVT_MODIFY);
    e->refcount++;
    // A reference brings a released or stale entry back to life. It must leave the zombies
    // together with its flags, or a later sweep could still meet an entry that is in use.
    if (e->hdr.flags & (IIDMGR_FLAG_DELETE_PENDING | IIDMGR_FLAG_STALE)) {
        e->hdr.flags &= ~(IIDMGR_FLAG_DELETE_PENDING | IIDMGR_FLAG_STALE);
        zombie_leave(e);
    }
    e->mod_ms = now_ms();
    if (iidmgr_db_hooks.set_queued)
        iidmgr_db_hooks.set_queued(e);
}

// A new entry with its IID; false (and nothing kept) when the indexes
// refuse it.
iidmgr_entry_t *create(iidmgr_table_t *t, const coprin_iid_req_t *ctx, uint32_t iid)
{
    // One IID more in use needs one free.
    if (t->iidt_free_iids < 1) {
        iidmgr_check_failed("iidmgr_iid_table_increment_iid_in_use_count", "iid_table->iidt_free_iids >= 1");
        return nullptr;
    }
    auto *e = static_cast<iidmgr_entry_t *>(calloc(1, sizeof(iidmgr_entry_t)));
    if (!e)
        return nullptr;
    // The type has to be right before the entry is handed out, since the operations recognise
    // objects by it.
    e->hdr.type = IIDMGR_TI_ENTRY;
    e->ctx = *ctx;
    e->iid = iid;
    e->parent = t;
    e->hdr.parent = &t->hdr.obj;
    evh_hist_init(&e->hist, g_evh_class);
    // The index refuses a context that compares equal to one it holds, so duplicates end here with
    // nothing kept.
    if (!avl_insert(&t->ctx_index, &e->ctx_node)) {
        free(e);
        return nullptr;
    }
    if (!avl_insert(&t->iid_index, &e->iid_node)) {
        // Takes back the first insertion; otherwise the context index would point at freed memory.
        avl_delete(&t->ctx_index, &e->ctx_node);
        free(e);
        return nullptr;
    }
    coprin_iid_ctx pctx{};
    // The address helper takes another type for the context, so the bytes are copied across.
    memcpy(&pctx, ctx, sizeof pctx);
    coprin_iid_get_prefix_from_iid(2, iid, &pctx, &e->prefix);
    // Pool bit and counts change only after both indexes accepted the entry, so the failure paths
    // above have none of them to undo.
    pool_mark(t, (iid & IIDMGR_POOL_SIZE) - 1, true);
    t->iidt_free_iids--;
    t->entries++;
    oor_update(t);
    e->create_stamp = mono_stamp();
    evh_add(&e->hist, IIDMGR_EVT_CREATE);
    return e;
}

// The entry leaves its table: consumers told (tell), its record and pool
// index given back, out of both indexes.
void unbind(iidmgr_entry_t *e, bool tell)
{
    // An entry without a parent has been unbound before. This lets the table's unbind operation
    // run first and destroy() call here again later without giving the IID back twice.
    iidmgr_table_t *t = e->parent;
    if (!t)
        return;
    // Consumers hear nothing from a standby, nor while the whole table is being destroyed.
    if (tell && iidmgr_db_hooks.deleted && !(iidmgr_db_hooks.is_standby && iidmgr_db_hooks.is_standby()) &&
        !(t->hdr.obj.flags & IIDMGR_FLAG_DELETE_PENDING)) {
        coprin_iid_update_t u{};
        u.req = e->ctx;
        u.iid = e->iid;
        u.proto_id = iidmgr_db_hooks.local_iid_protoid;
        // The state before this entry's own IID is given back.
        u.oor = t->oor_state == IIDMGR_OOR_RED;
        iidmgr_db_hooks.deleted(e, &u);
    }
    // The record goes while the entry still has its id, IID and context, which the hook needs.
    if (e->chkpt_id && iidmgr_db_hooks.chkpt_delete)
        iidmgr_db_hooks.chkpt_delete(e);
    if (e->ctx.kind == COPRIN_IID_CTX_LSS && iidmgr_db_hooks.lss_destroyed)
        iidmgr_db_hooks.lss_destroyed(e);
    if (iidmgr_db_hooks.set_unqueued)
        iidmgr_db_hooks.set_unqueued(e);
    pool_mark(t, (e->iid & IIDMGR_POOL_SIZE) - 1, false);
    iidmgr_debug_line(IIDMGR_DBG_IID, e->iid, "%s: Marking id free %d", "iidmgr_iid_entry_unbind_child",
                      (int)((e->iid & IIDMGR_POOL_SIZE) - 1));
    // One IID fewer in use: never more free than the maximum.
    if (t->iidt_free_iids < t->iidt_max_iids)
        t->iidt_free_iids++;
    else
        iidmgr_check_failed("iidmgr_iid_table_decrement_iid_in_use_count",
                            "iid_table->iidt_free_iids <= iid_table->iidt_max_iids");
    t->entries--;
    oor_update(t);
    // Both nodes leave the indexes while the fields they are ordered by are still unchanged.
    avl_delete(&t->ctx_index, &e->ctx_node);
    avl_delete(&t->iid_index, &e->iid_node);
    e->parent = nullptr;
    e->hdr.parent = nullptr;
}

// The entry leaves the table infrastructure's pending lists and then its table before the memory
// is freed.
void destroy(iidmgr_entry_t *e, bool tell)
{
    iidmgr_debug_line(IIDMGR_DBG_IID, e->iid, "%s: Destroying iid 0x%x", "iidmgr_entry_destroy", e->iid);
    if (ti_handle_t h = iidmgr_db_ti())
        ti_obj_detach_pending(h, &e->hdr);
    unbind(e, tell);
    free(e);
}

bool iid_in_range(uint32_t iid) { return iid >= IIDMGR_IID_MIN && iid <= IIDMGR_IID_MAX; }

// A set-value add (from the active's stream or a checkpoint record).
zumet set_value(const iidmgr_add_req_t *req, uint32_t iid, uint32_t *out, bool recovered, uint64_t chkpt_id)
{
    if (!g_table || req->producer != IIDMGR_PRODUCER)
        return IIDMGR_ERR_NO_PRODUCER;
    // One outside the pool (low bits 0 among them) would mark index -1.
    if (!iid_in_range(iid))
        return IIDMGR_ERR_INVALID_REQ;
    // Lives on this stack and is reached through u.result, so the result has to be filled before
    // the apply call returns; it is copied out only on success.
    coprin_iid_info_t info{};
    iidmgr_update_t u{};
    u.ctx = req->ctx;
    u.producer = req->producer;
    u.iid = iid;
    u.chkpt_id = chkpt_id;
    u.op = 2;
    u.recovered = recovered;
    u.iid_given = 1;
    u.result = &info;
    zumet rc = iidmgr_iid_update_apply(1, &u, 0);
    if (rc == 0 && out)
        *out = info.iid;
    return rc;
}

// Null for a delete, because iidmgr_iid_update_apply sets data only for an add.
iidmgr_update_t *update_of(ti_op_args_t *a)
{
    return a->update ? static_cast<iidmgr_update_t *>(const_cast<void *>(a->update->data)) : nullptr;
}

// Operation 1: the first IID from the pool's free index on that no entry
// holds.
zumet iidmgr_get_next_iid_value(iidmgr_table_t *t, uint32_t *iid)
{
    // Red refuses even when some IIDs are free again, until oor_update has seen enough of them to
    // return to green.
    if (t->oor_state == IIDMGR_OOR_RED || t->iidt_free_iids < 1)
        return IIDMGR_ERR_OUT_OF_IIDS;
    uint32_t i = 0;
    if (!pool_free_index(t, &i))
        return IIDMGR_ERR_OUT_OF_IIDS;
    // Starts at the lowest free index: index 4 gives c = 5 and, for producer 10, the IID
    // 0x0a000005. A candidate that is marked or held by an entry is passed over, so the pool and
    // the index must both call it free.
    for (uint32_t c = i + 1; c <= IIDMGR_POOL_SIZE; c++) {
        uint32_t v = (t->producer << 24) | c;
        if (!pool_used(t, c - 1) && !find_iid(t, v)) {
            *iid = v;
            iidmgr_debug_line(IIDMGR_DBG_IID, v, "%s: Got iid value : 0x%x", "iidmgr_get_next_iid_value", v);
            return 0;
        }
    }
    return IIDMGR_ERR_OUT_OF_IIDS;
}

// The new entry of an update with its IID (allocated, or the given one),
// in the table's indexes; a recovered one keeps its record and stays
// unreferenced, any other gets its record and the update's reference.
zumet iidmgr_entry_set_entry(iidmgr_table_t *t, iidmgr_update_t *u, iidmgr_entry_t **out)
{
    iidmgr_entry_t *e = nullptr;
    // Operation 1 allocates an IID and operation 2 takes the one given; anything else is an
    // invalid argument.
    if (u->op == 1) {
        uint32_t iid = 0;
        if (zumet rc = iidmgr_get_next_iid_value(t, &iid); rc != 0)
            return rc;
        if (!(e = create(t, &u->ctx, iid)))
            return IIDMGR_ERR_OUT_OF_IIDS;
    } else if (u->op == 2) {
        // A context that already has an entry is refused here; an IID that is already taken is
        // caught by the IID index inside create().
        if (!u->iid_given || !iid_in_range(u->iid) || find_ctx(t, &u->ctx))
            return IIDMGR_ERR_INVALID_REQ;
        // Refused, not asserted: a set-value add may find none free.
        if (t->iidt_free_iids < 1) {
            iidmgr_check_failed("iidmgr_set_iid_value", "iid_table->iidt_free_iids >= 1");
            return IIDMGR_ERR_OUT_OF_IIDS;
        }
        iidmgr_debug_line(IIDMGR_DBG_IID, u->iid, "%s: Marking id: 0x%x in id_mgr as used for iid: 0x%x",
                          "iidmgr_set_iid_value", (u->iid & IIDMGR_POOL_SIZE), u->iid);
        if (!(e = create(t, &u->ctx, u->iid)))
            return IIDMGR_ERR_INVALID_REQ;
        iidmgr_debug_line(IIDMGR_DBG_IID, u->iid, "%s: Set iid value : 0x%x", "iidmgr_set_iid_value", u->iid);
    } else {
        return IIDMGR_ERR_INVALID_ARG;
    }
    if (u->recovered) {
        // The record exists already, so its id is kept and chkpt_add is not called, which would
        // write a second one.
        e->chkpt_id = u->chkpt_id;
        e->hdr.flags |= IIDMGR_FLAG_STALE;
        e->mod_ms = now_ms();
    } else {
        // An id of 0 means that no record was written; the entry is still created and used.
        if (iidmgr_db_hooks.chkpt_add)
            e->chkpt_id = iidmgr_db_hooks.chkpt_add(e);
        referenced(e, false);
    }
    *out = e;
    return 0;
}

// Type 14 slot 0: an update that found no entry makes one.
zumet iidmgr_entry_create(ti_op_args_t *a)
{
    // The parent's type is checked before the cast, since the cast itself would accept any object.
    iidmgr_update_t *u = update_of(a);
    if (!u || !a->update->parent || a->update->parent->type != IIDMGR_TI_TABLE)
        return IIDMGR_ERR_INVALID_ARG;
    auto *t = reinterpret_cast<iidmgr_table_t *>(a->update->parent);
    iidmgr_entry_t *e = nullptr;
    if (zumet rc = iidmgr_entry_set_entry(t, u, &e); rc != 0)
        return rc;
    fill_info(e, u->result);
    return 0;
}

// Type 14 slot 2: an update found its entry (a zombie the table
// infrastructure has taken back, or a live or stale one).
zumet iidmgr_entry_modify(ti_op_args_t *a)
{
    iidmgr_update_t *u = update_of(a);
    iidmgr_entry_t *e = iidmgr_entry_of(a->obj);
    if (!u || !e)
        return u ? TI_ERR_NO_OPS : IIDMGR_ERR_INVALID_ARG;
    // Tells a recovered record from a real add: the first changes only the record id, the second
    // adds a reference and revives the entry.
    if (u->recovered) {
        // A mirrored entry takes over its record and no reference; a
        // zombie stays one.
        const bool was_zombie = e->refcount == 0 && !(e->hdr.flags & IIDMGR_FLAG_STALE);
        e->chkpt_id = u->chkpt_id;
        if (was_zombie)
            ti_zombie_add(a->ti, &e->hdr);
    } else {
        referenced(e, true);
    }
    fill_info(e, u->result);
    iidmgr_debug_line(IIDMGR_DBG_IID, e->iid, "%s: Modifying iid id 0x%x entry back to valid state with ref count : %d",
                      "iidmgr_entry_modify", e->iid, (int)e->refcount);
    return 0;
}

iidmgr_key_t *key_of(ti_op_args_t *a)
{
    return a->update ? static_cast<iidmgr_key_t *>(const_cast<void *>(a->update->key)) : nullptr;
}

// Type 14 slot 3: a delete drops one reference; the entry is found for the
// table infrastructure to delete once none is left.
zumet iidmgr_entry_lookup(ti_op_args_t *a)
{
    // Despite its name this is the delete operation. With two references the first delete leaves
    // one and returns 0 with found unset, so there is nothing to delete; the second reaches 0 and
    // sets found. An entry already marked delete-pending is reported as not found, so a repeated
    // delete cannot lower the count again.
    iidmgr_key_t *k = key_of(a);
    iidmgr_table_t *t = a->obj && a->obj->type == IIDMGR_TI_TABLE ? reinterpret_cast<iidmgr_table_t *>(a->obj)
                                                                   : nullptr;
    if (!k || !t)
        return IIDMGR_ERR_INVALID_ARG;
    iidmgr_entry_t *e = k->iid ? find_iid(t, k->iid) : find_ctx(t, &k->ctx);
    if (!e || (e->hdr.flags & IIDMGR_FLAG_DELETE_PENDING))
        return IIDMGR_ERR_NOT_FOUND;
    // On a delete the update's data is null, so the result travels through the key instead. It is
    // filled before the count changes and thus also when references remain.
    if (k->update)
        fill_info(e, k->update->result);
    // A recovered entry can be here with no reference. The count must not wrap below 0, so this is
    // traced and the entry is released all the same.
    if (e->refcount > 0)
        e->refcount--;
    else
        iidmgr_trace(IIDMGR_TRACE_ERROR, (1ull << 32) | 0x10131u, (uint64_t)e->iid);
    if (e->refcount > 0) {
        evh_add(&e->hist, IIDMGR_EVT_REF_DEC);
        iidmgr_debug_line(IIDMGR_DBG_IID, e->iid, "%s: Lookup resulted in Refcount Decrement for id 0x%x",
                          "iidmgr_entry_lookup", e->iid);
        return 0;
    }
    evh_add(&e->hist, IIDMGR_EVT_DELETE);
    // The hold time of the zombie starts now.
    e->mod_ms = now_ms();
    a->update->found = &e->hdr;
    return 0;
}

}  // namespace

// Starts with all hooks null; the code here tests a hook before it calls it, so the database also
// runs without a server.
iidmgr_db_hooks_t iidmgr_db_hooks;

// Decides which requests share an IID: two contexts that compare equal are one entry. The kind is
// compared first, which lets the switch read the same union member of both sides. The order must
// not change while entries are in the index, or searches would miss them.
int iidmgr_entry_ctx_cmp(const coprin_iid_req_t *a, const coprin_iid_req_t *b)
{
    if (int c = cmp_u(a->kind, b->kind))
        return c;
    switch (a->kind) {
    case COPRIN_IID_CTX_EVPN_VPWS: {
        const auto &x = a->u.evpn_vpws, &y = b->u.evpn_vpws;
        if (int c = cmp_u(x.evi, y.evi))
            return c;
        if (int c = cmp_u(x.eth_tag, y.eth_tag))
            return c;
        return cmp_u(x.type, y.type);
    }
    case COPRIN_IID_CTX_LSS: {
        const auto &x = a->u.lss, &y = b->u.lss;
        if (int c = cmp_u(x.if_handle, y.if_handle))
            return c;
        if (int c = cmp_b(x.nh, y.nh, 16))
            return c;
        if (int c = cmp_u(x.headend_type, y.headend_type))
            return c;
        if (int c = cmp_u(x.fmt, y.fmt))
            return c;
        if (int c = cmp_u(x.num_sids, y.num_sids))
            return c;
        // SIDs beyond the fourth do not take part.
        uint32_t n = x.num_sids < 4 ? x.num_sids : 4;
        // Both counts are equal at this point, so the one of x serves for both; the limit of 4
        // makes at most 64 bytes take part.
        return cmp_b(x.sids, y.sids, (size_t)n * 16);
    }
    case COPRIN_IID_CTX_EVPN_ELAN:
    case COPRIN_IID_CTX_L2VPN_IP_TUNNEL: {
        // The encapsulation does not take part.
        const auto &x = a->u.evpn_elan, &y = b->u.evpn_elan;
        if (int c = cmp_u(x.evi, y.evi))
            return c;
        if (int c = cmp_b(x.nh, y.nh, 16))
            return c;
        if (int c = cmp_u(x.eth_tag, y.eth_tag))
            return c;
        if (int c = cmp_u(x.opaque_id, y.opaque_id))
            return c;
        if (int c = cmp_b(x.esi, y.esi, 10))
            return c;
        return cmp_u(x.type, y.type);
    }
    case COPRIN_IID_CTX_AFT_NHG: {
        const auto &x = a->u.aft_nhg, &y = b->u.aft_nhg;
        if (int c = cmp_u(x.vrf_id, y.vrf_id))
            return c;
        return cmp_u(x.aft_id, y.aft_id);
    }
    case COPRIN_IID_CTX_SL_ID: {
        const auto &x = a->u.sl_id, &y = b->u.sl_id;
        if (int c = cmp_u(x.policy_id, y.policy_id))
            return c;
        if (int c = cmp_u(x.preference, y.preference))
            return c;
        // Stops at the terminator, so bytes after the end of a name make no difference.
        int c = strncmp(x.name, y.name, 129);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    default:
        // Compares the whole union byte by byte, unused bytes included, so callers of such a kind
        // have to clear the context before they fill it.
        return cmp_b(a->u.raw, b->u.raw, sizeof a->u.raw);
    }
}

zumet iidmgr_db_init()
{
    // Start-up runs it on the main thread and the first go-active on the
    // management thread.
    static std::mutex once;
    std::lock_guard<std::mutex> g(once);
    if (g_table)
        return 0;
    auto *t = static_cast<iidmgr_table_t *>(calloc(1, sizeof(iidmgr_table_t)));
    uint64_t *pool = static_cast<uint64_t *>(calloc((IIDMGR_POOL_SIZE + 63) / 64, sizeof(uint64_t)));
    // One of the two may have succeeded; free accepts the null one.
    if (!t || !pool) {
        free(t);
        free(pool);
        return (zumet)0xa2d28200u;
    }
    t->hdr.obj.type = IIDMGR_TI_TABLE;
    t->hdr.child_type = IIDMGR_TI_ENTRY;
    t->producer = IIDMGR_PRODUCER;
    t->pool = pool;
    avl_tree_init(&t->ctx_index, ctx_order);
    avl_tree_init(&t->iid_index, iid_order);
    apply_max(t, g_max_iids);
    // apply_max may have counted a step into the starting state, which is not a transition.
    t->oor_counts[t->oor_state] = 0;
    // A table infrastructure of its own is made only when no server supplies one. It gets the same
    // clock as mod_ms.
    if (!(iidmgr_prod_blk_hooks.ti && iidmgr_prod_blk_hooks.ti()) && !g_own_ti) {
        ti_infra_args_t args;
        ti_infra_init_args(&args, 16, 1, 2, 2);
        ti_infra_set_clock(&args, now_ms);
        if (ti_infra_init(&args, &g_own_ti) != 0) {
            free(pool);
            free(t);
            return (zumet)0xa2d28200u;
        }
    }
    // Published last, after the steps that can fail, so a failed call leaves no table behind and
    // can be repeated.
    g_table = t;
    return 0;
}

void iidmgr_db_destroy()
{
    iidmgr_table_t *t = g_table;
    if (!t)
        return;
    // Marks the table as going, which keeps unbind() from announcing deletions and makes remaining
    // zombies count as expired.
    t->hdr.obj.flags |= IIDMGR_FLAG_DELETE_PENDING;
    iidmgr_debug_line(IIDMGR_DBG_IID, 0, "%s: Destroying the table: %p", "iidmgr_table_destroy", (void *)t);
    // Takes the first entry afresh each time, because destroy() has just removed and freed the
    // previous one.
    while (avl_node_type *n = avl_first(&t->iid_index))
        destroy(by_iid_node(n), false);
    if (iidmgr_db_hooks.table_destroyed)
        iidmgr_db_hooks.table_destroyed();
    free(t->pool);
    free(t);
    g_table = nullptr;
    // Last, since destroy() still reaches it through iidmgr_db_ti.
    if (g_own_ti)
        ti_infra_deinit(&g_own_ti);
}

iidmgr_table_t *iidmgr_db_table() { return g_table; }

zumet iidmgr_evh_class_init()
{
    if (g_evh_class)
        return 0;
    // The 5 passed below is the number of these rows and has to follow a change of the list.
    static const evh_event_type_t types[] = {{IIDMGR_EVT_CREATE, 1, "object create"},
                                             {IIDMGR_EVT_MODIFY, 0, "object modify"},
                                             {IIDMGR_EVT_DELETE, 1, "object delete"},
                                             {IIDMGR_EVT_REF_INC, 0, "object refcount increment"},
                                             {IIDMGR_EVT_REF_DEC, 0, "object refcount decrement"}};
    return evh_class_create("IIDMGR-IID-EVENT-CLASS", types, 5, 6, &g_evh_class);
}

void iidmgr_evh_class_destroy()
{
    // Entries point at the class: they forget it first.
    if (g_table)
        for (iidmgr_entry_t *e = iidmgr_entry_first(); e; e = iidmgr_entry_next(e))
            e->hist.cls = nullptr;
    evh_class_destroy(&g_evh_class);
}

const evh_class_t *iidmgr_evh_class() { return g_evh_class; }

// Adding a context that already has an entry gives the same IID with one more reference, so each
// successful add needs its own delete. out is written only on success.
zumet iidmgr_add_iid(const iidmgr_add_req_t *req, coprin_iid_info_t *out)
{
    if (!req)
        return IIDMGR_ERR_INVALID_ARG;
    if (!g_table || req->producer != IIDMGR_PRODUCER)
        return IIDMGR_ERR_NO_PRODUCER;
    coprin_iid_info_t info{};
    iidmgr_update_t u{};
    u.ctx = req->ctx;
    u.producer = req->producer;
    u.op = 1;
    u.result = &info;
    zumet rc = iidmgr_iid_update_apply(1, &u, 0);
    if (rc != 0)
        iidmgr_debug_line(IIDMGR_DBG_ERR, 0, "%s: Failed iid add request with prod_blk: %d [%s]", "iidmgr_add_iid",
                          (int)req->producer, zumet_strerror(rc));
    else
        iidmgr_debug_line(IIDMGR_DBG_IID, info.iid, "%s: Alloc of iid: 0x%x", "iidmgr_add_iid", info.iid);
    if (rc == 0 && out)
        *out = info;
    return rc;
}

zumet iidmgr_iid_update_apply(int add, iidmgr_update_t *u, int immediate)
{
    iidmgr_table_t *t = g_table;
    ti_handle_t h = iidmgr_db_ti();
    if (!u || !t || !h || u->producer != t->producer)
        return IIDMGR_ERR_INVALID_ARG;
    // Key and update live only for this call. An IID of 0 in the key means search by context, so
    // operation 1 leaves it 0 and operation 2 sets it.
    iidmgr_key_t key{};
    key.table = t;
    key.iid = u->op == 2 ? u->iid : 0;
    key.ctx = u->ctx;
    key.update = u;
    ti_update_t tu{};
    tu.obj_type = IIDMGR_TI_ENTRY;
    tu.key = &key;
    tu.key_len = sizeof key;
    tu.parent = &t->hdr.obj;
    // Null data makes the operations see a delete; the update itself stays reachable through
    // key.update.
    tu.data = add ? u : nullptr;
    tu.immediate = immediate ? 1u : 0u;
    return add ? ti_obj_update_handler(h, &tu, IIDMGR_TI_TABLE, 0) : ti_obj_delete_handler(h, &tu, IIDMGR_TI_TABLE);
}

zumet iidmgr_sync_add_iid(const iidmgr_add_req_t *req, uint32_t iid, uint32_t *out)
{
    if (!req || iid == 0)
        return IIDMGR_ERR_INVALID_ARG;
    return set_value(req, iid, out, false, 0);
}

zumet iidmgr_recover_iid(const coprin_iid_req_t *ctx, uint32_t iid, uint64_t chkpt_id)
{
    if (!ctx || iid == 0)
        return IIDMGR_ERR_INVALID_ARG;
    iidmgr_add_req_t req{IIDMGR_PRODUCER, 0, *ctx};
    return set_value(&req, iid, nullptr, true, chkpt_id);
}

zumet iidmgr_lookup_iid_by_ctx(const coprin_iid_req_t *ctx, uint32_t producer, coprin_iid_info_t *out)
{
    if (!ctx)
        return IIDMGR_ERR_INVALID_ARG;
    if (!g_table || producer != IIDMGR_PRODUCER)
        return IIDMGR_ERR_NO_PRODUCER;
    // Takes no reference and looks at no flags, so a stale entry or a zombie that is still in the
    // table is found as well.
    iidmgr_entry_t *e = find_ctx(g_table, ctx);
    if (!e)
        return IIDMGR_CTX_NOT_FOUND;
    fill_info(e, out);
    iidmgr_debug_line(IIDMGR_DBG_IID, e->iid, "%s: Lookup IID returned : 0x%x", "iidmgr_lookup_iid_by_ctx", e->iid);
    return 0;
}

zumet iidmgr_lookup_iid_by_ctx_info(const iidmgr_add_req_t *req, coprin_iid_info_t *out)
{
    if (!req)
        return IIDMGR_ERR_INVALID_ARG;
    return iidmgr_lookup_iid_by_ctx(&req->ctx, req->producer, out);
}

iidmgr_entry_t *iidmgr_entry_first()
{
    avl_node_type *n = g_table ? avl_first(&g_table->iid_index) : nullptr;
    return n ? by_iid_node(n) : nullptr;
}
// Needs an entry that is still in the IID index, so a caller that removes entries has to fetch the
// next one first.
iidmgr_entry_t *iidmgr_entry_next(const iidmgr_entry_t *e)
{
    avl_node_type *n = e ? avl_next(&e->iid_node) : nullptr;
    return n ? by_iid_node(n) : nullptr;
}

iidmgr_entry_t *iidmgr_entry_by_value(uint32_t iid) { return g_table ? find_iid(g_table, iid) : nullptr; }

zumet iidmgr_lookup_iid_by_value(uint32_t iid, coprin_iid_info_t *out)
{
    iidmgr_entry_t *e = iidmgr_entry_by_value(iid);
    iidmgr_debug_line(IIDMGR_DBG_IID, iid, "%s: Lookup IID 0x%x by val %s.", "iidmgr_lookup_iid_by_value", iid,
                      e ? "succeeded" : "failed");
    if (!e)
        return IIDMGR_ERR_NOT_FOUND;
    fill_info(e, out);
    return 0;
}

// Kind 1 deletes by context, with the producer in value; kind 2 deletes by IID, with the producer
// in its top 8 bits: 0x0a000005 gives 10. Success means that one reference was dropped; the entry
// may well live on.
zumet iidmgr_delete_iid(const iidmgr_del_req_t *req, int immediate, uint32_t *out)
{
    if (!req || (req->kind != 1 && req->kind != 2))
        return IIDMGR_ERR_INVALID_ARG;
    uint32_t producer = req->kind == 2 ? req->value >> 24 : req->value;
    if (!g_table || producer != IIDMGR_PRODUCER)
        return IIDMGR_ERR_NO_PRODUCER;
    if (req->kind == 2 && req->value == 0)
        return IIDMGR_ERR_NOT_FOUND;
    coprin_iid_info_t info{};
    iidmgr_update_t u{};
    u.producer = producer;
    u.op = req->kind;
    u.iid = req->kind == 2 ? req->value : 0;
    u.iid_given = req->kind == 2;
    u.ctx = req->ctx;
    u.result = &info;
    // Without a hold time every delete is immediate.
    zumet rc = iidmgr_iid_update_apply(0, &u, immediate || g_hold_ms == 0);
    if (rc == 0)
        iidmgr_debug_line(IIDMGR_DBG_IID, info.iid, "%s Delete of iid: 0x%x [immediate: %d]", "iidmgr_delete_iid",
                          info.iid, immediate);
    if (rc == 0 && out)
        *out = info.iid;
    return rc;
}

zumet iidmgr_delete_iid_by_value(uint32_t iid, int immediate)
{
    iidmgr_del_req_t req{};
    req.kind = 2;
    req.value = iid;
    return iidmgr_delete_iid(&req, immediate, nullptr);
}

void iidmgr_entry_mark_by_ctx(const iidmgr_add_req_t *req, int set)
{
    iidmgr_entry_t *e = req && g_table ? find_ctx(g_table, &req->ctx) : nullptr;
    if (!e)
        return;
    // Setting only raises the flag; clearing also takes the entry off the zombies, so that a sweep
    // does not find it there.
    if (set) {
        e->hdr.flags |= IIDMGR_FLAG_DELETE_PENDING;
    } else {
        e->hdr.flags &= ~IIDMGR_FLAG_DELETE_PENDING;
        zombie_leave(e);
    }
}

namespace {
// A walk of the table infrastructure over every entry of producer 10.
void walk(uint32_t kind)
{
    ti_handle_t h = iidmgr_db_ti();
    // Comes back through op_table_walk for the entries; the kind alone tells marking stale,
    // sweeping and clearing apart.
    if (g_table && h)
        ti_obj_walk(h, &g_table->hdr.obj, kind, nullptr);
}
}  // namespace

void iidmgr_rib_master_close() { walk(TI_WALK_MARK_STALE); }
void iidmgr_sweep_all_stale_iid() { walk(TI_WALK_SWEEP_STALE); }
void iidmgr_clear_all_iids() { walk(TI_WALK_CLEAR); }

void iidmgr_sweep_zombies(int force)
{
    ti_handle_t h = iidmgr_db_ti();
    if (g_table && h)
        ti_zombie_sweep(h, IIDMGR_TI_ENTRY, force);
}

uint32_t iidmgr_zombie_count()
{
    ti_handle_t h = iidmgr_db_ti();
    return h ? ti_zombie_count(h, IIDMGR_TI_ENTRY) : 0;
}

uint32_t iidmgr_zombie_age_secs()
{
    ti_handle_t h = iidmgr_db_ti();
    return h ? ti_zombie_age_secs(h, IIDMGR_TI_ENTRY) : 0;
}

namespace {
// The operations of type 14 that the table infrastructure calls.
// Slot 1: an entry still bound leaves its table first.
zumet iidmgr_entry_destroy(ti_op_args_t *a)
{
    iidmgr_entry_t *e = iidmgr_entry_of(a->obj);
    if (!e)
        return TI_ERR_NO_OPS;
    // Tells consumers only if the entry is still bound; after the table's unbind operation they
    // have been told already.
    destroy(e, true);
    return 0;
}
zumet op_zombie_choice(ti_op_args_t *a)
{
    iidmgr_entry_t *e = iidmgr_entry_of(a->obj);
    // A released entry (no reference left) waits as a zombie.
    a->flag = e && (e->refcount == 0 || (e->hdr.flags & IIDMGR_FLAG_DELETE_PENDING)) ? (int)TI_LIST_ZOMBIE : 0;
    return e ? 0 : TI_ERR_NO_OPS;
}
zumet op_delete_list(ti_op_args_t *a)
{
    a->flag = (int)TI_LIST_DELETE;
    return 0;
}
zumet op_zombie_list(ti_op_args_t *a)
{
    a->flag = (int)TI_LIST_ZOMBIE;
    return 0;
}
// Unsigned: a clock that stepped back counts as a long age.
zumet iidmgr_entry_zombie_expired(ti_op_args_t *a)
{
    iidmgr_entry_t *e = iidmgr_entry_of(a->obj);
    if (!e)
        return TI_ERR_NO_OPS;
    // An entry that was taken back is not expired. One without a table, or whose table is going,
    // expires at once. For the others the age decides: released at 1000 ms with a hold time of
    // 180000 ms, it expires at 181000 ms.
    if (!(e->hdr.flags & IIDMGR_FLAG_DELETE_PENDING))
        a->flag = 0;
    else if (!e->parent || (e->parent->hdr.obj.flags & IIDMGR_FLAG_DELETE_PENDING))
        a->flag = 1;
    else
        a->flag = now_ms() - e->mod_ms >= g_hold_ms;
    return 0;
}
// The IID table's walk of its children (type 13 slot 8), in context order.
zumet op_table_walk(ti_op_args_t *a)
{
    if (!a->obj || a->obj->type != IIDMGR_TI_TABLE || !a->walk_fn)
        return TI_ERR_NO_OPS;
    auto *t = reinterpret_cast<iidmgr_table_t *>(a->obj);
    // A nonzero answer from the callback ends the walk. The next node is read after the callback,
    // which therefore must not remove the entry it was given.
    for (avl_node_type *n = avl_first(&t->ctx_index); n; n = avl_next(n))
        if (a->walk_fn(&by_ctx_node(n)->hdr, a->walk_ctx))
            break;
    return 0;
}
// Slot 5: an entry leaves the table at once (its memory goes at the
// sweep); consumers hear of it now.
zumet iidmgr_table_unbind_child(ti_op_args_t *a)
{
    iidmgr_entry_t *e = iidmgr_entry_of(a->child);
    if (!e || !a->obj || a->obj->type != IIDMGR_TI_TABLE)
        return TI_ERR_NO_OPS;
    // An entry of another table, or one already unbound, is left alone and still returns 0.
    if (e->parent == reinterpret_cast<iidmgr_table_t *>(a->obj))
        unbind(e, true);
    return 0;
}
// Slot 3: producer 10's table.
zumet op_table_get(ti_op_args_t *a)
{
    a->result = g_table ? &g_table->hdr.obj : nullptr;
    a->flag = g_table != nullptr;
    return 0;
}
iidmgr_table_t *table_of(ti_op_args_t *a)
{
    return a->obj && a->obj->type == IIDMGR_TI_TABLE ? reinterpret_cast<iidmgr_table_t *>(a->obj) : nullptr;
}
// Slot 7: by IID when the key has one, else by context.
zumet op_table_lookup_child(ti_op_args_t *a)
{
    iidmgr_table_t *t = table_of(a);
    const auto *k = static_cast<const iidmgr_key_t *>(a->key);
    if (!t || !k)
        return TI_ERR_NO_OPS;
    // No entry is not an error here: the result is null with code 0, and an add then goes on to
    // create one.
    iidmgr_entry_t *e = k->iid ? find_iid(t, k->iid) : find_ctx(t, &k->ctx);
    // An add of a given IID must find it with its own context; a recovered
    // record may not be a second one of its IID (nothing would delete it).
    if (e && k->update && a->update && a->update->data) {
        // The rules for adds apply only when both the key's update and the data are present; a
        // delete carries no data and skips them.
        const iidmgr_update_t *u = k->update;
        if (u->op == 2 && iidmgr_entry_ctx_cmp(&e->ctx, &u->ctx) != 0)
            return IIDMGR_ERR_INVALID_REQ;
        if (u->recovered && e->chkpt_id && e->chkpt_id != u->chkpt_id)
            return IIDMGR_ERR_INVALID_REQ;
    }
    a->result = e ? &e->hdr : nullptr;
    return 0;
}
// Slot 12: the first entry at or after the key's IID.
zumet op_table_get_ge(ti_op_args_t *a)
{
    iidmgr_table_t *t = table_of(a);
    if (!t)
        return TI_ERR_NO_OPS;
    const auto *k = static_cast<const iidmgr_key_t *>(a->key);
    iidmgr_entry_t key{};
    // Without a key the search starts at 0 and so gives the first entry.
    key.iid = k ? k->iid : 0;
    avl_node_type *n = avl_search_ge(&t->iid_index, &key.iid_node);
    a->result = n ? &by_iid_node(n)->hdr : nullptr;
    return 0;
}
// Slot 25: the entry after the given child, or after the key's IID.
zumet op_table_get_next(ti_op_args_t *a)
{
    iidmgr_table_t *t = table_of(a);
    if (!t)
        return TI_ERR_NO_OPS;
    avl_node_type *n = nullptr;
    if (iidmgr_entry_t *c = iidmgr_entry_of(a->child)) {
        // A child that has left this table has no valid neighbour, so the result is null and the
        // walk ends.
        n = c->parent == t ? avl_next(&c->iid_node) : nullptr;
    } else {
        const auto *k = static_cast<const iidmgr_key_t *>(a->key);
        iidmgr_entry_t key{};
        key.iid = k ? k->iid : 0;
        n = avl_search_next(&t->iid_index, &key.iid_node);
    }
    a->result = n ? &by_iid_node(n)->hdr : nullptr;
    return 0;
}
// Without the hook both tables count as held, as for a database that runs alone.
bool slot_held(int which) { return !iidmgr_db_hooks.slot_held || iidmgr_db_hooks.slot_held(which); }
// Slot 17 of type 13: a sweep on this thread may destroy the table when
// the thread holds both tables.
zumet iidmgr_table_ready_for_sweep(ti_op_args_t *a)
{
    a->flag = slot_held(0) && slot_held(1);
    return 0;
}
// Slot 17 of type 14: the IID table, and for a large-SID-stack entry (its
// links are on the default table) that table too.
zumet iidmgr_entry_ready_for_sweep(ti_op_args_t *a)
{
    iidmgr_entry_t *e = iidmgr_entry_of(a->obj);
    if (!e)
        return TI_ERR_NO_OPS;
    a->flag = slot_held(0) && (e->ctx.kind != COPRIN_IID_CTX_LSS || slot_held(1));
    return 0;
}
// Kept apart from the registration, because iidmgr_entry_ti_register fills the whole table array
// anew on each call and would otherwise drop these operations.
ti_op_fn g_show_ops[TI_OP_POSITIONS];
}  // namespace

zumet iidmgr_entry_ti_register(ti_handle_t ti)
{
    if (!ti)
        return IIDMGR_ERR_INVALID_ARG;
    // Positions not set below stay null.
    ti_op_fn ops[TI_OP_POSITIONS] = {};
    ops[TI_OP_CREATE] = iidmgr_entry_create;
    ops[TI_OP_DESTROY] = iidmgr_entry_destroy;
    ops[TI_OP_MODIFY] = iidmgr_entry_modify;
    ops[TI_OP_DELETE] = iidmgr_entry_lookup;
    ops[TI_OP_ZOMBIE_CHOICE] = op_zombie_choice;
    ops[TI_OP_DELETE_LIST] = op_delete_list;
    ops[TI_OP_ZOMBIE_LIST] = op_zombie_list;
    ops[TI_OP_ZOMBIE_EXPIRED] = iidmgr_entry_zombie_expired;
    ops[TI_OP_READY_FOR_SWEEP] = iidmgr_entry_ready_for_sweep;
    iidmgr_chkpt_ops_fill(ops);
    ti_op_fn tops[TI_OP_POSITIONS] = {};
    for (uint32_t p = 18; p <= 24; p++)
        tops[p] = g_show_ops[p];
    tops[TI_OP_TABLE_GET] = op_table_get;
    tops[TI_OP_LOOKUP_CHILD] = op_table_lookup_child;
    tops[TI_OP_UNBIND_CHILD] = iidmgr_table_unbind_child;
    tops[TI_OP_WALK] = op_table_walk;
    tops[TI_OP_GET_GE] = op_table_get_ge;
    tops[TI_OP_GET_NEXT] = op_table_get_next;
    tops[TI_OP_READY_FOR_SWEEP] = iidmgr_table_ready_for_sweep;
    zumet rc = ti_register_ops(ti, IIDMGR_TI_TABLE, tops);
    // The entry's operations are registered only after the table's were accepted.
    return rc ? rc : ti_register_ops(ti, IIDMGR_TI_ENTRY, ops);
}

// Remembers positions 18 to 24 even without a table infrastructure; a later registration then
// includes them. Null clears them.
zumet iidmgr_table_show_ops_set(const ti_op_fn *ops)
{
    for (uint32_t p = 18; p <= 24; p++)
        g_show_ops[p] = ops ? ops[p] : nullptr;
    ti_handle_t h = iidmgr_db_ti();
    return h ? iidmgr_entry_ti_register(h) : 0;
}

// Prefers the server's handle over the own one and registers the operations on first use. One
// operation of each type is probed, so a handle that lacks either set gets both. A failed
// registration returns null, which callers treat like having no table infrastructure.
ti_handle_t iidmgr_db_ti()
{
    ti_handle_t h = iidmgr_prod_blk_hooks.ti ? iidmgr_prod_blk_hooks.ti() : nullptr;
    if (!h)
        h = g_own_ti;
    if (h && (!ti_op_get(h, IIDMGR_TI_ENTRY, TI_OP_DESTROY) || !ti_op_get(h, IIDMGR_TI_TABLE, TI_OP_WALK)) &&
        iidmgr_entry_ti_register(h) != 0)
        return nullptr;
    return h;
}

// 3 is the answer while there is no table.
uint32_t iidmgr_oor_state_get() { return g_table ? g_table->oor_state : 3u; }

void iidmgr_holdtime_ms_set(uint32_t ms) { g_hold_ms = ms; }
uint32_t iidmgr_holdtime_ms_get() { return g_hold_ms; }

zumet iidmgr_test_max_iids_set(uint64_t count, uint32_t *prev)
{
    // Above the pool, or at or below the IIDs in use, the free count would
    // leave its range.
    uint32_t in_use = g_table ? g_table->iidt_max_iids - g_table->iidt_free_iids : 0;
    if (count == 0 || count > IIDMGR_POOL_SIZE)
        return (zumet)22;
    // With 600 in use, 600 is refused and 601 accepted, so at least one IID stays free. Nothing
    // has changed yet when this returns.
    if (g_table && count <= in_use) {
        iidmgr_check_failed("iidmgr_table_iid_count_threshold_init",
                            "iid_table->iidt_free_iids > (current_max_iid_count - new_max_iid_count)");
        return (zumet)22;
    }
    if (prev)
        *prev = g_max_iids;
    // Stored even without a table, for iidmgr_db_init to apply later.
    g_max_iids = (uint32_t)count;
    if (g_table)
        apply_max(g_table, g_max_iids);
    return 0;
}

void iidmgr_test_max_iids_reset() { iidmgr_test_max_iids_set(IIDMGR_POOL_SIZE, nullptr); }
