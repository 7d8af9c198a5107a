// Update groups: the record and its collection, freezing, the producer's
// callbacks and the notices clients asked for.
#include "rib_server_update_group.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "rib_db_converge.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_io.h"
#include "rib_msgcat.h"
#include "rib_redist_hooks.h"
#include "rib_server_info.h"
#include "rib_server_rcc.h"
#include "rib_server_redist.h"
#include "rib_trace.h"
#include "rib_util.h"

namespace {
constexpr zumet ug_k_ug_missing = 0x42d2b800u;
constexpr zumet ug_k_parent_missing = 22;
constexpr zumet ug_k_create_failed = 12;
constexpr uint32_t ug_k_reg_opts = 0x100u;
constexpr uint64_t ug_k_reg_flags = 0xfff87fu;

std::shared_mutex ug_g_coll;
// Linear search on the id; lives as long as the process.
std::vector<rib_server_ug_t *> &ug_g_groups = *new std::vector<rib_server_ug_t *>;
// Nodes pruned from child groups, un-pruned when an ordinary group takes
// them (under the collection write lock).
struct rib_server_ug_data_t {
    uint32_t count;
    uint32_t nodes[FUNDLE_MAX_NODES];
};
rib_server_ug_data_t ug_g_pruned;

const char *ug_k_kind_text[] = {"UG Created", "UG Merged", "UG Destroyed", "UG Prune nodes"};

const char *ug_pre() { return rib_debug_pre(RIB_DEBUG_REDIST, nullptr); }

rib_server_ug_t *ug_find_locked(uint32_t id)
{
    for (rib_server_ug_t *u : ug_g_groups)
        if (u->ug_id == id)
            return u;
    return nullptr;
}

void ug_close_group_client(rib_server_ug_t *ug)
{
    if (ug->client_id == RIB_CLIENT_ID_NONE)
        return;
    rib_trace(RIB_TRACE_FUNDLE, RIB_TP_REDIST_FUNDLE_CLOSE, (uint64_t)ug->client_id, (uint64_t)ug->ug_id);
    rib_server_close_client(ug->client_id);
    // The collector keeps a client that names a group: let go of it first.
    // The collection lock is held until the client is released: once it no
    // longer names the group, a collection run on another thread frees it.
    rib_client_t *c;
    if (rib_client_lookup(ug->client_id, 1, &c, "ug_close_group_client") == 0) {
        rib_pthread_mutex_lock(c->mutex, "ug_close_group_client");
        c->ug = nullptr;
        c->ug_rcc = 0;
        rib_pthread_mutex_unlock(c->mutex, "ug_close_group_client");
        rib_client_release(c, "ug_close_group_client");
    }
    rib_client_gc();
    ug->client_id = RIB_CLIENT_ID_NONE;
}

void ug_free_group(rib_server_ug_t *ug)
{
    if (ug->wake_timer) {
        rib_timer_stop_if_running(ug->wake_timer);
        rib_timer_free(ug->wake_timer);
    }
    delete ug;
}

// The internal client of a group: no channel, named after the group.
zumet ug_make_client(rib_server_ug_t *ug)
{
    rib_client_t *c = rib_client_create(0);
    if (!c)
        return ug_k_create_failed;
    rib_client_id_t id;
    if (rib_client_create_element(&id, c, 0) != 0) {
        rib_client_delete(c);
        return ug_k_create_failed;
    }
    rib_client_count_inc(c, RIB_DBG_STR_OPEN);
    rib_client_release(c, "rib_ug_create_element");
    char name[32];
    snprintf(name, sizeof name, "fundle_ug%u", ug->ug_id);
    if (rib_server_activate_client(id, nullptr, 0, "", name, 0, 2) != 0) {
        rib_client_t *d;
        if (rib_client_lookup_exclusive(id, 1, &d, "rib_ug_create_element") == 0) {
            rib_client_count_dec(d, RIB_DBG_STR_CLOSE);
            rib_client_release(d, "rib_ug_create_element");
        }
        rib_client_gc();
        return ug_k_create_failed;
    }
    rib_client_t *x;
    if (rib_client_lookup(id, 1, &x, "rib_ug_create_element") != 0)
        return ug_k_create_failed;
    x->ug = ug;
    x->ug_rcc = ug->ug_id == RIB_UG_RCC_ONDEMAND || ug->ug_id == RIB_UG_RCC_BG;
    rib_client_release(x, "rib_ug_create_element");
    ug->client_id = id;
    return 0;
}

bool ug_ranges_valid(const uint32_t (*r)[2], uint32_t n, uint32_t ug_id)
{
    if (n > FUNDLE_MAX_RANGES) {
        rib_trace(RIB_TRACE_FUNDLE, RIB_TP_UG_REFUSED, (uint64_t)ug_id, (const char *)"range count", (uint64_t)n);
        return false;
    }
    for (uint32_t i = 0; i < n; i++)
        if (r[i][1] < r[i][0] || r[i][1] - r[i][0] >= RIB_UG_RANGE_MAX_WIDTH) {
            // Every id of a range becomes a registered table: a reversed
            // or registry-wide range would register nothing or billions.
            rib_trace(RIB_TRACE_FUNDLE, RIB_TP_UG_REFUSED, (uint64_t)ug_id, (const char *)"table range",
                      ((uint64_t)r[i][0] << 32) | r[i][1]);
            rib_debug_line(RIB_DEBUG_ERRORS, "%s FIB UG %u: table range 0x%x-0x%x refused", ug_pre(), ug_id, r[i][0],
                           r[i][1]);
            return false;
        }
    return true;
}

void ug_pruned_add(uint32_t node)
{
    for (uint32_t i = 0; i < ug_g_pruned.count; i++)
        if (ug_g_pruned.nodes[i] == node)
            return;
    if (ug_g_pruned.count >= FUNDLE_MAX_NODES) {
        rib_trace(RIB_TRACE_FUNDLE, 0x220000028ULL, (uint64_t)node);
        return;
    }
    ug_g_pruned.nodes[ug_g_pruned.count++] = node;
}

bool ug_pruned_take(uint32_t node)
{
    for (uint32_t i = 0; i < ug_g_pruned.count; i++)
        if (ug_g_pruned.nodes[i] == node) {
            ug_g_pruned.nodes[i] = ug_g_pruned.nodes[--ug_g_pruned.count];
            return true;
        }
    return false;
}

struct ug_notice_ctx {
    uint32_t kind;
    uint32_t default_flag;
    uint32_t death;
    uint32_t num_nodes;
    const uint32_t *nodes;
    uint32_t ug_id;
    int sent;
    // The created and merged pair that tells a client a pruned node is back:
    // one line for the pair, once its second notice is queued.
    bool unprune = false;
};

int ug_notice_one(rib_client_t *c, void *arg)
{
    auto *n = static_cast<ug_notice_ctx *>(arg);
    if (!(c->flags & RIB_CLIENT_FLAG_FIB_UG_NOTIFY))
        return 0;
    size_t sz = sizeof(rib_client_fib_ug_updates_t) + 4u * n->num_nodes;
    auto *e = static_cast<rib_client_fib_ug_updates_t *>(calloc(1, sz));
    if (!e) {
        RIB_NOMEM();
    }
    e->kind = n->kind;
    e->default_group = n->default_flag;
    e->value = n->death;
    e->num_nodes = n->num_nodes;
    memcpy(e->nodes, n->nodes, 4u * n->num_nodes);
    rib_pthread_mutex_lock(c->mutex, "rib_fundle_ug_notify_clients");
    rib_server_dtl_insert_tail(&c->fib_ug_notify_q, &e->link);
    rib_notify_client(c, 1, RIB_DBG_STR_FIB_UG_UPDATE);
    rib_pthread_mutex_unlock(c->mutex, "rib_fundle_ug_notify_clients");
    if (!n->unprune)
        rib_debug_line(RIB_DEBUG_REDIST, "%s FIB UG notification (type %d, %s) sent, client %s, num nodes %d", ug_pre(),
                       (int)n->kind, n->kind == COPRIN_FIB_UG_PRUNE ? " - " : n->default_flag ? "default UG" : "VPN UG",
                       c->proc_name, (int)n->num_nodes);
    else if (n->kind == COPRIN_FIB_UG_MERGED)
        rib_debug_line(RIB_DEBUG_REDIST,
                       "%s FIB UG notification to un-prune node (type COPRIN_FIB_UG_CREATED + COPRIN_FIB_UG_MERGED) sent, client %s, nodeid %d",
                       ug_pre(), c->proc_name, (int)n->nodes[0]);
    rib_trace(RIB_TRACE_FUNDLE, RIB_TP_UG_NOTIFY, (const char *)ug_k_kind_text[n->kind & 3], (uint64_t)n->ug_id,
              (uint64_t)0, (uint64_t)c->client_id);
    n->sent++;
    return 0;
}

int ug_notice_all(ug_notice_ctx *n, const char *what)
{
    int rc = rib_client_traverse_collection(ug_notice_one, nullptr, n, 0, "rib_fundle_ug_notify_clients");
    if (rc != 0)
        rib_debug_line(RIB_DEBUG_ERRORS, "%s %s", ug_pre(), what);
    return rc;
}

// Registers (on) or unregisters the group's client for every table of the
// ranges; the first failure, so a later table's success cannot hide it.
zumet ug_tables_apply(rib_server_ug_t *ug, const uint32_t (*r)[2], uint32_t n, bool on, rib_client_id_t parent,
                   int from_parent)
{
    zumet first = 0;
    for (uint32_t i = 0; i < n; i++)
        for (uint64_t t = r[i][0]; t <= r[i][1]; t++) {
            zumet st = 0;
            if (on)
                rib_redist_register(ug->client_id, (uint32_t)t, "", "", RIB_UPD_FIB, parent, from_parent, ug_k_reg_opts,
                                    ug_k_reg_flags, &st);
            else
                rib_redist_unregister(ug->client_id, (uint32_t)t, "", "", 0, &st);
            if (st != 0)
                rib_trace(RIB_TRACE_FUNDLE, on ? RIB_TP_UG_REG_FAILED : RIB_TP_UG_UNREG_FAILED,
                          (uint64_t)ug->client_id, t, (uint64_t)st, (uint64_t)1, (uint64_t)ug->ug_id);
            else if (on && rib_redist_hooks.welk_is_default_tableid && rib_redist_hooks.welk_is_default_tableid((uint32_t)t))
                ug->default_ug = 1;
            if (first == 0)
                first = st;
        }
    return first;
}

// Forwarding's groups also read the SRv6 locators and SIDs of the default
// IPv6 table; the checker's groups compare routes only.
constexpr uint32_t ug_k_v6_default_table = 0xe0800000u;

void ug_srv6_apply(rib_server_ug_t *ug, bool on)
{
    if (ug->ug_id == RIB_UG_RCC_ONDEMAND || ug->ug_id == RIB_UG_RCC_BG)
        return;
    auto fn = on ? rib_redist_hooks.srv6_register : rib_redist_hooks.srv6_unregister;
    if (!fn)
        return;
    zumet st = fn(ug->client_id, ug_k_v6_default_table, 1);
    if (st != 0)
        rib_trace(RIB_TRACE_FUNDLE, on ? RIB_TP_UG_REG_FAILED : RIB_TP_UG_UNREG_FAILED, (uint64_t)ug->client_id,
                  (uint64_t)ug_k_v6_default_table, (uint64_t)st, (uint64_t)2, (uint64_t)ug->ug_id);
}
}  // namespace

// The first failure is the answer: a later table that unregistered must not
// make the producer believe every table was let go.
zumet rib_fundle_ug_unsubscribe_tables(rib_server_ug_t *ug, const uint32_t (*ranges)[2], uint32_t n_ranges)
{
    zumet rc = ug_tables_apply(ug, ranges, n_ranges, false, RIB_CLIENT_ID_INVALID, 0);
    ug_srv6_apply(ug, false);
    return rc;
}

const char *rib_ug_freeze_reason_text(int reason)
{
    static const char *const t[] = {"child created inherit set", "max buffers exceeded", "child has caught up",
                                    "resume callback rcvd",      "flush done post CP",   "flush done post inherit",
                                    "disable RCC BK scan",       "unfreeze parent on child del"};
    return reason >= 67 && reason <= 74 ? t[reason - 67] : "unknown";
}

zumet rib_ug_collection_init()
{
    std::unique_lock<std::shared_mutex> l(ug_g_coll);
    ug_g_groups.clear();
    ug_g_groups.reserve(250);
    ug_g_pruned.count = 0;
    return 0;
}

void rib_ug_collection_destroy()
{
    std::unique_lock<std::shared_mutex> l(ug_g_coll);
    for (rib_server_ug_t *u : ug_g_groups) {
        ug_close_group_client(u);
        ug_free_group(u);
    }
    ug_g_groups.clear();
}

zumet rib_ug_create_element(uint32_t id, uint32_t parent_id, uint16_t producer_flags, uint8_t type,
                            rib_server_ug_t **out)
{
    ug_g_coll.lock();
    if (rib_server_ug_t *u = ug_find_locked(id)) {
        *out = u;
        return 0;
    }
    rib_trace(RIB_TRACE_FUNDLE, RIB_TP_UG_CREATE, (uint64_t)id, (uint64_t)parent_id);
    auto *ug = new rib_server_ug_t();
    ug->ug_id = id;
    ug->parent_id = parent_id;
    ug->producer_flags = producer_flags;
    ug->ug_type = type;
    ug->client_id = RIB_CLIENT_ID_NONE;
    ug->wake_timer = rib_timer_new(RIB_TIMER_WAKE_UG, id);
    if (!ug->wake_timer || ug_make_client(ug) != 0) {
        ug_close_group_client(ug);
        ug_free_group(ug);
        *out = nullptr;
        return ug_k_create_failed;
    }
    if (id == RIB_UG_RCC_BG) {
        rib_timer_stop_if_running(ug->wake_timer);
        ug->flags &= ~RIB_UG_FLAG_RCC_START_SENT;
    }
    ug_g_groups.push_back(ug);
    *out = ug;
    return 0;
}

void rib_ug_collection_unlock_write() { ug_g_coll.unlock(); }

zumet rib_ug_lookup(uint32_t id, rib_server_ug_t **out, const char *)
{
    ug_g_coll.lock_shared();
    *out = ug_find_locked(id);
    return *out ? 0 : ug_k_ug_missing;
}

void rib_ug_release(const char *) { ug_g_coll.unlock_shared(); }

rib_server_ug_t *rib_ug_find(uint32_t id) { return ug_find_locked(id); }

zumet rib_ug_pair_lookup(uint32_t id1, rib_server_ug_t **out1, uint32_t id2, rib_server_ug_t **out2, const char *)
{
    RIB_ASSERT_MSG(id1 != id2, "ug pair ids differ");
    ug_g_coll.lock_shared();
    *out1 = ug_find_locked(id1);
    *out2 = ug_find_locked(id2);
    return *out1 && *out2 ? 0 : ug_k_ug_missing;
}

void rib_ug_lock(rib_server_ug_t *ug, const char *) { ug->lock.lock(); }
void rib_ug_unlock(rib_server_ug_t *ug, const char *) { ug->lock.unlock(); }

void rib_ug_pair_lock(rib_server_ug_t *a, rib_server_ug_t *b)
{
    if (a->ug_id > b->ug_id)
        std::swap(a, b);
    a->lock.lock();
    b->lock.lock();
}

void rib_ug_pair_unlock(rib_server_ug_t *a, rib_server_ug_t *b)
{
    if (a->ug_id < b->ug_id)
        std::swap(a, b);
    a->lock.unlock();
    b->lock.unlock();
}

uint32_t rib_ug_count()
{
    std::shared_lock<std::shared_mutex> l(ug_g_coll);
    return (uint32_t)ug_g_groups.size();
}

uint32_t rib_ug_pruned_nodes_copy(uint32_t *out, uint32_t max, const char *)
{
    std::shared_lock<std::shared_mutex> l(ug_g_coll);
    const uint32_t n = std::min(ug_g_pruned.count, max);
    std::copy_n(ug_g_pruned.nodes, n, out);
    return n;
}

int rib_ug_traverse_collection(rib_ug_walk_fn walk, void *ctx, const char *)
{
    std::shared_lock<std::shared_mutex> l(ug_g_coll);
    for (rib_server_ug_t *u : ug_g_groups) {
        std::lock_guard<std::recursive_mutex> g(u->lock);
        if (int rc = walk(u, ctx); rc != 0)
            return rc;
    }
    return 0;
}

int rib_ug_traverse_collection_ids(rib_ug_id_walk_fn walk, void *ctx, const char *)
{
    std::shared_lock<std::shared_mutex> l(ug_g_coll);
    for (const rib_server_ug_t *u : ug_g_groups)
        if (int rc = walk(u->ug_id, ctx); rc != 0)
            return rc;
    return 0;
}

void rib_ug_freeze(rib_server_ug_t *ug, int reason)
{
    std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
    ug->ug_notify.freeze_count++;
    rib_trace(RIB_TRACE_FUNDLE, RIB_TP_UG_FREEZE, (uint64_t)ug->ug_id, (uint64_t)ug->ug_notify.freeze_count,
              (const char *)rib_ug_freeze_reason_text(reason), (uint64_t)ug->client_id);
    if (reason == RIB_UG_FREEZE_CHILD_CAUGHT_UP && ug->ug_type == 0)
        ug->flags |= RIB_UG_FLAG_MERGED;
}

void rib_ug_unfreeze(rib_server_ug_t *ug, int reason)
{
    std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
    if (ug->ug_notify.freeze_count == 0) {
        // A repeated or early producer message; the count cannot go below 0.
        rib_trace(RIB_TRACE_FUNDLE, RIB_TP_UG_REFUSED, (uint64_t)ug->ug_id, (const char *)"unfreeze of a thawed group",
                  (uint64_t)reason);
        rib_debug_line(RIB_DEBUG_ERRORS, "%s FIB UG %u: unfreeze (%s) of a group that is not frozen ignored", ug_pre(),
                       ug->ug_id, rib_ug_freeze_reason_text(reason));
        return;
    }
    ug->ug_notify.freeze_count--;
    rib_trace(RIB_TRACE_FUNDLE, RIB_TP_UG_UNFREEZE, (uint64_t)ug->ug_id, (uint64_t)ug->ug_notify.freeze_count,
              (const char *)rib_ug_freeze_reason_text(reason), (uint64_t)ug->client_id);
    if (ug->ug_notify.freeze_count == 0)
        rib_ug_wake_timer_start(ug);
}

uint32_t rib_ug_freeze_count(rib_server_ug_t *ug)
{
    std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
    return ug->ug_notify.freeze_count;
}

void rib_fundle_ug_notify_clients(rib_server_ug_t *ug, uint32_t kind)
{
    if (ug->ug_id == RIB_UG_RCC_ONDEMAND || ug->ug_id == RIB_UG_RCC_BG || ug->num_nodes == 0)
        return;
    if (kind == COPRIN_FIB_UG_CREATED)
        for (uint32_t i = 0; i < ug->num_nodes; i++) {
            if (!ug_pruned_take(ug->nodes[i]) || ug->ug_type != 1)
                continue;
            for (uint32_t k : {(uint32_t)COPRIN_FIB_UG_CREATED, (uint32_t)COPRIN_FIB_UG_MERGED}) {
                ug_notice_ctx n{k, ug->default_ug, 0, 1, &ug->nodes[i], ug->ug_id, 0, true};
                int rc = ug_notice_all(&n, "Could not traverse client collection for notifying clients about child update group");
                rib_trace(RIB_TRACE_FUNDLE, RIB_TP_UG_UNPRUNE, (uint64_t)ug->nodes[i], (uint64_t)ug->ug_id, (uint64_t)rc,
                          (uint64_t)n.sent);
            }
        }
    if (ug->ug_type != 0)
        return;
    ug_notice_ctx n{kind, ug->default_ug, 0, ug->num_nodes, ug->nodes, ug->ug_id, 0};
    ug_notice_all(&n, "Could not traverse client collection for notifying clients about child update group");
}

void rib_client_cleanup_fib_ug_notify_queue(rib_client_t *c)
{
    rib_pthread_mutex_lock(c->mutex, "rib_client_cleanup_fib_ug_notify_queue");
    while (rib_dtl_link_t *l = c->fib_ug_notify_q.head) {
        rib_server_dtl_remove_middle(&c->fib_ug_notify_q, l);
        free(l);
    }
    rib_pthread_mutex_unlock(c->mutex, "rib_client_cleanup_fib_ug_notify_queue");
}

void rib_ug_delete(uint32_t id)
{
    auto it = std::find_if(ug_g_groups.begin(), ug_g_groups.end(), [&](rib_server_ug_t *u) { return u->ug_id == id; });
    if (it == ug_g_groups.end())
        return;
    rib_server_ug_t *ug = *it;
    ug_g_groups.erase(it);
    ug->lock.lock();
    uint32_t flags, count;
    {
        std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
        flags = ug->flags;
        count = ug->ug_notify.freeze_count;
    }
    bool only_waiting = (flags & RIB_UG_FLAG_WAIT_BUF) && count == 1;
    if (ug->ug_type == 0 && count && !(flags & RIB_UG_FLAG_FLUSH_DONE_CP) && !only_waiting) {
        if (rib_server_ug_t *p = ug_find_locked(ug->parent_id))
            rib_ug_unfreeze(p, RIB_UG_FREEZE_PARENT_ON_CHILD_DEL);
        else
            // The parent went first: nothing is left to release.
            rib_trace(RIB_TRACE_FUNDLE, RIB_TP_UG_PARENT_MISSING, (uint64_t)ug->parent_id, (uint64_t)4);
    }
    rib_fundle_ug_notify_clients(ug, (flags & RIB_UG_FLAG_MERGED) ? COPRIN_FIB_UG_MERGED : COPRIN_FIB_UG_DESTROYED);
    ug->created_sent = false;
    // Its client's SRv6 registration would keep the client's redistribution
    // state, and the client with it, after the group: a merged child's client
    // stayed listed for good.
    ug_srv6_apply(ug, false);
    ug_close_group_client(ug);
    ug->lock.unlock();
    ug_free_group(ug);
}

void rib_ug_delete_all()
{
    std::unique_lock<std::shared_mutex> l(ug_g_coll);
    std::vector<uint32_t> ids;
    for (rib_server_ug_t *u : ug_g_groups)
        if (u->ug_id != RIB_UG_RCC_BG) {
            // A caught-up child is destroyed, not merged: the producer that
            // would merge it is gone.
            std::lock_guard<std::recursive_mutex> n(u->ug_notify.mu);
            u->flags &= ~RIB_UG_FLAG_MERGED;
            ids.push_back(u->ug_id);
        }
    for (uint32_t id : ids)
        rib_ug_delete(id);
}

int rib_fundle_process_new_ug_create(const void *params)
{
    const auto *p = static_cast<const t_producer_cb_params *>(params);
    uint32_t n_ranges = p->num_ranges;
    if (!ug_ranges_valid(p->ranges, n_ranges, p->ug_id) || p->ug_id == p->parent_id)
        return (int)RIB_ERR_INVALID_ARG;
    bool has_parent = p->ug_type == 0 || (p->ug_type == 1 && (p->flags & 0x2u));
    rib_server_ug_t *ug = nullptr, *parent = nullptr;
    rib_client_id_t parent_client = RIB_CLIENT_ID_INVALID;
    if (has_parent) {
        rib_server_ug_t *x;
        rib_ug_pair_lookup(p->ug_id, &x, p->parent_id, &parent, "rib_fundle_process_new_ug_create");
        if (!parent || parent->client_id == RIB_CLIENT_ID_NONE) {
            rib_ug_release("rib_fundle_process_new_ug_create");
            rib_trace(RIB_TRACE_FUNDLE, RIB_TP_UG_PARENT_MISSING, (uint64_t)p->parent_id, (uint64_t)1);
            return (int)ug_k_parent_missing;
        }
        parent_client = parent->client_id;
        rib_ug_release("rib_fundle_process_new_ug_create");
    }
    zumet rc = rib_ug_create_element(p->ug_id, p->parent_id, (uint16_t)p->flags, (uint8_t)p->ug_type, &ug);
    rib_ug_collection_unlock_write();
    if (rc != 0) {
        rib_trace(RIB_TRACE_FUNDLE, RIB_TP_UG_CREATE_FAILED, (uint64_t)p->ug_id, (uint64_t)rc);
        return (int)rc;
    }
    // Looked up again under the read lock, which the rest of the callback
    // holds (a delete waits for it).
    rib_ug_lookup(p->ug_id, &ug, "rib_fundle_process_new_ug_create");
    parent = nullptr;
    if (has_parent) {
        rib_server_ug_t *x;
        rib_ug_release("rib_fundle_process_new_ug_create");
        rib_ug_pair_lookup(p->ug_id, &x, p->parent_id, &parent, "rib_fundle_process_new_ug_create");
        ug = x;
    }
    if (!ug || (has_parent && !parent)) {
        rib_ug_release("rib_fundle_process_new_ug_create");
        return (int)ug_k_parent_missing;
    }
    if (parent) {
        rib_ug_pair_lock(ug, parent);
        if (p->flags & 0x1u) {
            rib_ug_freeze(ug, RIB_UG_FREEZE_CHILD_INHERIT);
            rib_ug_freeze(parent, RIB_UG_FREEZE_CHILD_INHERIT);
            if (p->ug_type == 1) {
                std::lock_guard<std::recursive_mutex> n(ug->ug_notify.mu);
                ug->flags |= RIB_UG_FLAG_NO_CP_HANDSHAKE;
            }
        }
    } else
        rib_ug_lock(ug, "rib_fundle_process_new_ug_create");
    zumet reg = ug_tables_apply(ug, p->ranges, n_ranges, true, parent ? parent_client : RIB_CLIENT_ID_INVALID,
                                (p->flags & 0x2u) ? 1 : 0);
    ug_srv6_apply(ug, true);
    uint32_t keep = std::min<uint32_t>(p->num_nodes, FUNDLE_MAX_NODES);
    for (uint32_t i = 0; i < keep; i++) {
        bool have = false;
        for (uint32_t k = 0; k < ug->num_nodes; k++)
            have = have || ug->nodes[k] == p->nodes[i];
        if (!have && ug->num_nodes < FUNDLE_MAX_NODES) {
            ug->nodes[ug->num_nodes++] = p->nodes[i];
            rib_debug_line(RIB_DEBUG_REDIST, "%s New FIB UG node[%d] = 0x%08lx", ug_pre(), (int)ug->num_nodes - 1,
                           (unsigned long)p->nodes[i]);
        }
    }
    rib_debug_line(RIB_DEBUG_REDIST, "%s New FIB UG (%s, %s) created, num nodes %d", ug_pre(),
                   p->ug_type == 0 ? "child" : "parent", ug->default_ug ? "default UG" : "VPN UG", (int)ug->num_nodes);
    if (reg != 0)
        // Clients are told of a group only once it holds all its tables; a
        // later callback for the id may still complete it.
        rib_debug_line(RIB_DEBUG_ERRORS, "%s FIB UG %u: not announced, a table registration failed: 0x%x", ug_pre(),
                       ug->ug_id, (unsigned)reg);
    else if (!ug->created_sent) {
        rib_fundle_ug_notify_clients(ug, COPRIN_FIB_UG_CREATED);
        ug->created_sent = true;
    } else
        rib_debug_line(RIB_DEBUG_REDIST, "%s COPRIN_FIB_UG_CREATED notification already sent", ug_pre());
    if (parent)
        rib_ug_pair_unlock(ug, parent);
    else
        rib_ug_unlock(ug, "rib_fundle_process_new_ug_create");
    rib_ug_release("rib_fundle_process_new_ug_create");
    return (int)reg;
}

int rib_fundle_process_delete_ug(const void *params)
{
    uint32_t id = static_cast<const t_producer_ug_params *>(params)->ug_id;
    std::unique_lock<std::shared_mutex> l(ug_g_coll);
    bool merged = false;
    if (rib_server_ug_t *u = ug_find_locked(id)) {
        std::lock_guard<std::recursive_mutex> n(u->ug_notify.mu);
        merged = u->flags & RIB_UG_FLAG_MERGED;
    }
    rib_ug_delete(id);
    l.unlock();
    if (merged) {
        // The parent now serves the child's consumers: every table tells
        // its readers again that they have seen everything. Tables come
        // before the group collection, so only once it is released. A
        // table whose start-up ended without its initial convergence is
        // converged for its readers too: without the marker the merged
        // consumers would wait for an end of data that never comes.
        int rc = rib_db_walk_all(
            [](rib_db_t *db, void *) {
                if (rib_redist_table_converged(db))
                    rib_db_add_converge_marker(db);
                return 0;
            },
            nullptr, 1, "rib_fundle_process_delete_ug");
        if (rc != 0)
            rib_debug_line(RIB_DEBUG_ERRORS, "%s FIB UG %u: converge markers after the merge not injected, rc=0x%x",
                           ug_pre(), id, (unsigned)rc);
    }
    return 0;
}

int rib_fundle_process_flush_done(const void *params)
{
    const auto *p = static_cast<const t_producer_flush_params *>(params);
    if (p->ug_id == p->other_ug_id)
        return (int)RIB_ERR_INVALID_ARG;
    rib_server_ug_t *a, *b;
    if (rib_ug_pair_lookup(p->ug_id, &a, p->other_ug_id, &b, "rib_fundle_process_flush_done") != 0) {
        rib_ug_release("rib_fundle_process_flush_done");
        return (int)ug_k_ug_missing;
    }
    rib_ug_pair_lock(a, b);
    rib_ug_unfreeze(a, p->post_inherit ? RIB_UG_FREEZE_FLUSH_INHERIT : RIB_UG_FREEZE_FLUSH_CP);
    if (p->post_inherit)
        rib_ug_unfreeze(b, RIB_UG_FREEZE_FLUSH_INHERIT);
    else {
        std::lock_guard<std::recursive_mutex> n(b->ug_notify.mu);
        b->flags |= RIB_UG_FLAG_FLUSH_DONE_CP;
    }
    rib_ug_pair_unlock(a, b);
    rib_ug_release("rib_fundle_process_flush_done");
    return 0;
}

int rib_fundle_process_reset_ug(const void *params)
{
    uint32_t id = static_cast<const t_producer_ug_params *>(params)->ug_id;
    rib_server_ug_t *ug;
    zumet rc = rib_ug_lookup(id, &ug, "rib_fundle_process_reset_ug");
    if (rc != 0) {
        rib_ug_release("rib_fundle_process_reset_ug");
        rib_trace(RIB_TRACE_FUNDLE, RIB_TP_UG_PARENT_MISSING, (uint64_t)id, (uint64_t)3);
        return (int)rc;
    }
    // A producer has a group's tables sent again by announcing the group
    // anew (its tables are registered again): a reset asks nothing more.
    rib_ug_release("rib_fundle_process_reset_ug");
    return 0;
}

int rib_fundle_process_unsubscribe(const void *params)
{
    const auto *p = static_cast<const t_producer_unsub_params *>(params);
    if (!ug_ranges_valid(p->ranges, p->num_ranges, p->ug_id))
        return (int)RIB_ERR_INVALID_ARG;
    rib_server_ug_t *ug;
    if (rib_ug_lookup(p->ug_id, &ug, "rib_fundle_process_unsubscribe") != 0) {
        rib_ug_release("rib_fundle_process_unsubscribe");
        rib_trace(RIB_TRACE_FUNDLE, RIB_TP_UG_PARENT_MISSING, (uint64_t)p->ug_id, (uint64_t)2);
        return (int)ug_k_ug_missing;
    }
    rib_ug_lock(ug, "rib_fundle_process_unsubscribe");
    zumet rc = rib_fundle_ug_unsubscribe_tables(ug, p->ranges, p->num_ranges);
    rib_ug_unlock(ug, "rib_fundle_process_unsubscribe");
    rib_ug_release("rib_fundle_process_unsubscribe");
    return (int)rc;
}

int rib_fundle_process_resume_ug_list(const void *params)
{
    const auto *p = static_cast<const t_producer_resume_params *>(params);
    uint32_t n = std::min<uint32_t>(p->count, FUNDLE_MAX_NODES);
    for (uint32_t i = 0; i < n; i++) {
        rib_server_ug_t *ug;
        if (rib_ug_lookup(p->ug_ids[i], &ug, "rib_fundle_process_resume_ug_list") == 0) {
            rib_ug_lock(ug, "rib_fundle_resume_ug");
            bool waiting;
            {
                std::lock_guard<std::recursive_mutex> g(ug->ug_notify.mu);
                waiting = ug->flags & RIB_UG_FLAG_WAIT_BUF;
                ug->flags &= ~RIB_UG_FLAG_WAIT_BUF;
            }
            if (waiting)
                rib_ug_unfreeze(ug, RIB_UG_FREEZE_RESUME);
            {
                std::lock_guard<std::recursive_mutex> g(ug->ug_notify.mu);
                if ((ug->flags & RIB_UG_FLAG_DATA_PENDING) && ug->ug_notify.freeze_count == 0)
                    rib_ug_wake_timer_start(ug);
            }
            rib_ug_unlock(ug, "rib_fundle_resume_ug");
        }
        rib_ug_release("rib_fundle_process_resume_ug_list");
    }
    return 0;
}

int rib_fundle_consumer_leave_notification(const void *params)
{
    const auto *p = static_cast<const t_producer_leave_params *>(params);
    std::unique_lock<std::shared_mutex> l(ug_g_coll);
    bool in_child = false;
    for (rib_server_ug_t *ug : ug_g_groups) {
        std::lock_guard<std::recursive_mutex> g(ug->lock);
        for (uint32_t i = 0; i < ug->num_nodes; i++)
            if (ug->nodes[i] == p->node_id) {
                ug->nodes[i] = ug->nodes[--ug->num_nodes];
                in_child = in_child || ug->ug_type == 0;
                rib_debug_line(RIB_DEBUG_REDIST, "%s DEAD consumer %d (node death: %s), removing from UG %u, UG has %d nodes",
                               ug_pre(), (int)p->node_id, p->node_death ? "TRUE" : "FALSE", ug->ug_id, (int)ug->num_nodes);
                break;
            }
    }
    if (!in_child && !p->node_death) {
        rib_debug_line(RIB_DEBUG_REDIST, "%s Suppressing prune notification, node %d not in any child UG", ug_pre(),
                       (int)p->node_id);
        return 0;
    }
    ug_notice_ctx n{COPRIN_FIB_UG_PRUNE, 0, p->node_death ? 1u : 0u, 1, &p->node_id, 0, 0};
    ug_notice_all(&n, "Could not traverse client collection for notifying clients about node leaving");
    ug_pruned_add(p->node_id);
    return 0;
}

int rib_fundle_process_obituary(const void *)
{
    {
        std::lock_guard<std::mutex> m(rib_fundle_producer_mutex());
        rib_fundle_producer_restart() = true;
    }
    rib_ug_stop_bg_rcc(RT_CHECK_REASON_ABORT);  // a running scan ends, aborted
    rib_ug_delete_all();
    terminate_producer_fundle();
    const rib_server_info *info = rib_server_info_get();
    const char *chan = info && info->service_chan_name ? info->service_chan_name
                       : rib_db_afi() == 1                   ? "/dev/ip/coprin4"
                                                             : "/dev/ip/coprin6";
    rib_fundle_producer_init(chan, nullptr);
    std::lock_guard<std::mutex> m(rib_fundle_producer_mutex());
    rib_fundle_producer_restart() = false;
    return 0;
}
