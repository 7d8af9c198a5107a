// Client redistribution tables, their markers and out-of-sync levels.
#include "rib_client_redist.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "rib_core_hooks.h"
#include "rib_debug.h"
#include "rib_io.h"
#include "rib_msgcat.h"

namespace {
std::atomic<uint32_t> g_hist_fundle{RIB_REDIST_HIST_FUNDLE};
std::atomic<uint32_t> g_hist_client{RIB_REDIST_HIST_CLIENT};
constexpr size_t k_hist_entry = sizeof(rib_client_redist_hist_route_t);

rib_client_redist_table_t *container(rib_dtl_link_t *l, size_t off)
{
    return reinterpret_cast<rib_client_redist_table_t *>(reinterpret_cast<char *>(l) - off);
}

bool full_table(const rib_client_redist_table_t *t) { return !t->protos && !t->opaque_consumer; }

int highest_level(uint32_t mask) { return mask ? __builtin_ctz(mask) : RIB_REDIST_LIST_INSYNC; }

rib_client_redist_t *redist_of(rib_client_redist_table_t *t) { return t->client->redist; }

void list_add(rib_client_redist_t *r, rib_client_redist_table_t *t, int n)
{
    rib_dtl_queue_t *q = &r->redist_table_list[n];
    bool is_default = rib_core_hooks.welk_is_default_tableid(t->tableid);
    t->list = (uint8_t)n;
    if (n <= 9) {
        if (is_default)
            rib_server_dtl_insert_head(q, &t->link);
        else
            rib_server_dtl_insert_tail(q, &t->link);
        return;
    }
    auto *last = q->tail ? container(q->tail, offsetof(rib_client_redist_table_t, link)) : nullptr;
    if (!is_default && last && rib_core_hooks.welk_is_default_tableid(last->tableid)) {
        rib_server_dtl_remove_middle(q, &last->link);
        rib_server_dtl_insert_tail(q, &t->link);
        rib_server_dtl_insert_tail(q, &last->link);
        return;
    }
    rib_server_dtl_insert_tail(q, &t->link);
}

void list_move(rib_client_redist_table_t *t, int n)
{
    rib_client_redist_t *r = redist_of(t);
    RIB_ASSERT_MSG(rib_dtl_is_queued(&t->link), "redist table not on its list");
    rib_server_dtl_remove_middle(&r->redist_table_list[t->list], &t->link);
    list_add(r, t, n);
}

void set_outsync_level(rib_client_redist_table_t *t, int level)
{
    if (t->priority_outsync == 0)
        redist_of(t)->num_tables_outsync++;
    t->priority_outsync |= 1u << level;
    // A child that passed its parent's marker unseen (the parent started
    // again behind it) was never marked caught at this level: nothing owed.
    if (full_table(t) && t->parent && (t->caught_up_with_parent & (1u << level))) {
        t->caught_up_with_parent &= ~(1u << level);
        t->client->num_child_redist_list_requests++;
    }
}

void outsync(rib_client_redist_table_t *t, int level, bool last_pass)
{
    if (!(t->priority_outsync & (1u << level))) {
        if (level < highest_level(t->priority_outsync))
            list_move(t, level);
        set_outsync_level(t, level);
    }
    // A full-table redistribution always ends with its last pass.
    if (last_pass && full_table(t) && !(t->priority_outsync & (1u << 13)))
        outsync(t, 13, false);
}
}  // namespace

void rib_client_redist_hist_sizes_set(uint32_t fundle, uint32_t client)
{
    g_hist_fundle = fundle;
    g_hist_client = client;
}

namespace {
rib_client_redist_table_t *redist_table_of_node(const avl_node_type *n)
{
    return reinterpret_cast<rib_client_redist_table_t *>(reinterpret_cast<uintptr_t>(n) -
                                                         offsetof(rib_client_redist_table_t, tree_node));
}
}  // namespace

// The lower table id first.
avl_compare_t rib_redist_avl_compare_tinfo(const avl_node_type *a, const avl_node_type *b)
{
    uint32_t x = redist_table_of_node(a)->tableid, y = redist_table_of_node(b)->tableid;
    return x < y ? AVL_LESS : x > y ? AVL_GREATER : AVL_EQUAL;
}

void rib_log_mem_alloc_failure(const char *what, size_t size)
{
    char text[96];
    snprintf(text, sizeof text, "%s (%zu bytes)", what ? what : "", size);
    RIB_ERRMSG(generic_error, "rib_malloc", text);
    RIB_NOMEM();
}

void *rib_try_malloc(size_t size, const char *what)
{
    void *p = calloc(1, size ? size : 1);
    if (!p) {
        char text[96];
        snprintf(text, sizeof text, "%s (%zu bytes)", what ? what : "", size);
        RIB_ERRMSG(generic_error, "rib_try_malloc", text);
    }
    return p;
}

void *rib_malloc(size_t size, const char *what)
{
    void *p = calloc(1, size);
    if (!p)
        rib_log_mem_alloc_failure(what, size);
    return p;
}

rib_client_redist_t *rib_client_redist_alloc(rib_client_t *c, int with_opaque_hist)
{
    auto *r = static_cast<rib_client_redist_t *>(rib_malloc(sizeof(rib_client_redist_t), "redist info"));
    r->client = c;
    avl_tree_init(&r->table_tree, rib_redist_avl_compare_tinfo);
    for (auto &q : r->redist_table_list)
        rib_server_dtl_queue_init(&q);
    r->hist_count = strncmp(c->proc_name, "fundle", 6) == 0 ? g_hist_fundle.load() : g_hist_client.load();
    r->hist = static_cast<rib_client_redist_hist_route_t *>(calloc(r->hist_count, k_hist_entry));
    if (!r->hist) {
        r->hist_count = RIB_REDIST_HIST_FALLBACK;
        r->hist = static_cast<rib_client_redist_hist_route_t *>(calloc(r->hist_count, k_hist_entry));
        if (!r->hist)
            RIB_NOMEM();
    }
    c->redist = r;
    if (with_opaque_hist)
        rib_client_redist_opaque_hist_alloc(c, 1);
    return r;
}

int rib_client_redist_opaque_hist_alloc(rib_client_t *c, int on)
{
    rib_client_redist_t *r = c->redist;
    if (!r)
        return 0;
    if (on && !r->opaque_hist) {
        r->opaque_hist = static_cast<rib_client_redist_opaque_hist_t *>(
            rib_malloc(1000 * sizeof(rib_client_redist_opaque_hist_t), "OPAQUE HIST BUF"));
        if (!r->opaque_hist)
            RIB_NOMEM();
        r->opaque_hist_count = 1000;
    }
    return 1;
}

void rib_client_redist_opaque_hist_add(rib_client_redist_t *r, uint32_t tableid, uint32_t type, const uint8_t *key,
                                       uint32_t key_len, uint32_t deleted, uint32_t data_len, uint64_t now)
{
    if (!r || !r->opaque_hist || !r->opaque_hist_count)
        return;
    rib_client_redist_opaque_hist_t &e = r->opaque_hist[r->opaque_hist_index];
    r->opaque_hist_index = (r->opaque_hist_index + 1) % r->opaque_hist_count;
    free(e.key);
    e = rib_client_redist_opaque_hist_t{};
    if (key_len) {
        e.key = static_cast<uint8_t *>(malloc(key_len));
        if (!e.key)
            RIB_NOMEM();
        memcpy(e.key, key, key_len);
    }
    e.type = type;
    e.key_len = key_len;
    e.deleted = deleted;
    e.time_sent = now;
    e.tableid = tableid;
    e.data_len = data_len;
}

void rib_client_redist_free(rib_client_redist_t **slot)
{
    rib_client_redist_t *r = *slot;
    if (!r || r->num_tables || r->client->srv6_redist_reg)
        return;
    // Entries past the used ones were never written (the ring fills from
    // its start, and a resize keeps the written ones first): a client that
    // goes after a few updates does not walk thousands.
    for (uint32_t i = 0; r->hist && i < r->hist_used && i < r->hist_count; i++)
        free(r->hist[i].deleted_path_ids);
    free(r->hist);
    if (r->opaque_hist)
        for (uint32_t i = 0; i < r->opaque_hist_count; i++)
            free(r->opaque_hist[i].key);
    free(r->opaque_hist);
    rib_stats_client_redist_delete(&r->stats);
    free(r);
    *slot = nullptr;
}

rib_client_redist_table_t *rib_client_redist_table_create(rib_client_redist_t *r, uint32_t tableid, uint16_t mode,
                                                          uint32_t opaque_flags, int at_head, int init_route_markers)
{
    auto *t = static_cast<rib_client_redist_table_t *>(rib_malloc(sizeof(rib_client_redist_table_t), "redist table"));
    t->init_magic = RIB_REDIST_MAGIC;
    t->auto_reg_protoid = 0xFFFF;
    t->client = r->client;
    t->tableid = tableid;
    t->update_mode = mode;
    t->caught_up_with_parent = 0x7FFF;
    t->opaque_flags = opaque_flags;
    t->opaque_insync_mask = RIB_REDIST_OPAQUE_ALL;
    rib_dtl_set_kind(&t->protoid_marker, 15);
    rib_dtl_set_kind(&t->auto_reg_marker, 26);
    t->complete_table.marker_init_magic = RIB_REDIST_MAGIC_UNINIT;
    t->complete_table.opaque_init_magic = RIB_REDIST_MAGIC_UNINIT;
    if (init_route_markers) {
        RIB_ASSERT(t->complete_table.marker_init_magic == RIB_REDIST_MAGIC_UNINIT);
        for (int n = 0; n < 12; n++) {
            rib_dtl_set_kind(&t->complete_table.route_markers[n], 3);
            t->complete_table.route_markers[n].index = (uint8_t)(n + 2);
        }
        t->complete_table.marker_init_magic = RIB_REDIST_MAGIC;
    }
    RIB_ASSERT(t->complete_table.opaque_init_magic == RIB_REDIST_MAGIC_UNINIT);
    for (int o = 0; o < RIB_REDIST_OPAQUE_TYPES; o++) {
        rib_dtl_set_kind(&t->complete_table.opaque_markers[o], 6);
        t->complete_table.opaque_markers[o].index = (uint8_t)o;
    }
    t->complete_table.opaque_init_magic = RIB_REDIST_MAGIC;
    t->list = RIB_REDIST_LIST_INSYNC;
    rib_dtl_queue_t *q = &r->redist_table_list[RIB_REDIST_LIST_INSYNC];
    if (at_head)
        rib_server_dtl_insert_head(q, &t->link);
    else
        rib_server_dtl_insert_tail(q, &t->link);
    RIB_ASSERT_MSG(avl_insert(&r->table_tree, &t->tree_node) == 1, "redist table tree insert");
    r->num_tables++;
    return t;
}

rib_client_redist_table_t *rib_redist_tinfo_find(rib_client_redist_t *r, uint32_t tableid)
{
    rib_client_redist_table_t key{};
    key.tableid = tableid;
    avl_node_type *n = avl_search(&r->table_tree, &key.tree_node);
    return n ? redist_table_of_node(n) : nullptr;
}

void rib_client_redist_remove_table(rib_client_redist_t *r, rib_client_redist_table_t *t)
{
    for (int level = 13; level >= 0; level--)
        rib_client_redist_table_insync(t, level);
    RIB_ASSERT_MSG(t->list == RIB_REDIST_LIST_INSYNC && rib_dtl_is_queued(&t->link), "redist table not in sync list");
    rib_server_dtl_remove_middle(&r->redist_table_list[RIB_REDIST_LIST_INSYNC], &t->link);
    RIB_ASSERT_MSG(r->num_tables > 0, "num_tables");
    r->num_tables--;
    avl_delete(&r->table_tree, &t->tree_node);
    while (t->protos) {
        rib_client_redist_table_proto_t *p = t->protos;
        t->protos = p->next;
        rib_stats_client_redist_delete(&p->stats);
        free(p);
    }
    rib_stats_client_redist_delete(&t->stats);
    free(t);
}

bool rib_client_redist_is_full_table(const rib_client_redist_table_t *t) { return full_table(t); }

bool rib_client_redist_table_is_insync(const rib_client_redist_table_t *t)
{
    return t->priority_outsync == 0 && ((t->protos && !t->opaque_consumer) || t->opaque_insync_mask == RIB_REDIST_OPAQUE_ALL);
}

int rib_client_tinfo_get_highest_outsync(const rib_client_redist_table_t *t) { return highest_level(t->priority_outsync); }

void rib_client_redist_table_outsync(rib_client_redist_table_t *t, int level) { outsync(t, level, true); }

int rib_client_redist_table_insync(rib_client_redist_table_t *t, int level)
{
    RIB_ASSERT_MSG(level >= 0 && level < RIB_REDIST_LIST_INSYNC, "tinfo has bad list outsync");
    if (!(t->priority_outsync & (1u << level)))
        return 0;
    int was_highest = highest_level(t->priority_outsync);
    // The registration waits on the list of its most urgent class: on any
    // other one it would be served late or never.
    RIB_ASSERT_MSG(t->list == was_highest, "tinfo has bad list outsync");
    t->priority_outsync &= ~(1u << level);
    if (t->priority_outsync == 0) {
        RIB_ASSERT_MSG(redist_of(t)->num_tables_outsync > 0, "num_tables_outsync");
        redist_of(t)->num_tables_outsync--;
    }
    if (level == was_highest) {
        list_move(t, highest_level(t->priority_outsync));
        return 1;
    }
    return 0;
}

rib_client_redist_table_proto_t *rib_client_redist_table_proto_create(rib_client_redist_table_t *t, uint16_t protoid,
                                                                      uint16_t mode, uint8_t priority)
{
    auto *p = static_cast<rib_client_redist_table_proto_t *>(
        rib_malloc(sizeof(rib_client_redist_table_proto_t), "redist table proto"));
    rib_dtl_set_kind(&p->marker, 2);
    p->client = t->client;
    p->protoid = protoid;
    p->table = t;
    p->mode = mode;
    p->priority = priority;
    p->insync = 1;
    // Ascending priority; a new entry goes before entries of equal priority.
    rib_client_redist_table_proto_t **pp = &t->protos;
    while (*pp && (*pp)->priority < priority)
        pp = &(*pp)->next;
    p->next = *pp;
    *pp = p;
    rib_debug_line(RIB_DEBUG_REDIST, "%s %s: Redist table 0x%08x proto %d to client %s (%d) @prio %d, mode %d",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), "rib_client_redist_table_proto_create", t->tableid,
                   (int)protoid, t->client ? t->client->proc_name : "", t->client ? (int)t->client->client_id : -1,
                   (int)priority, (int)mode);
    return p;
}

rib_client_redist_table_proto_t *rib_client_redist_table_proto_find(rib_client_redist_table_t *t, uint16_t protoid)
{
    for (auto *p = t->protos; p; p = p->next)
        if (p->protoid == protoid)
            return p;
    return nullptr;
}

void rib_client_redist_table_proto_remove(rib_client_redist_table_t *t, uint16_t protoid)
{
    for (auto **pp = &t->protos; *pp; pp = &(*pp)->next)
        if ((*pp)->protoid == protoid) {
            auto *p = *pp;
            if (!p->insync)
                rib_client_redist_table_proto_insync(p);
            *pp = p->next;
            rib_stats_client_redist_delete(&p->stats);
            free(p);
            return;
        }
}

void rib_client_redist_table_proto_outsync(rib_client_redist_table_proto_t *p)
{
    rib_client_redist_table_t *t = p->table;
    RIB_ASSERT(!full_table(t));
    rib_debug_line(RIB_DEBUG_REDIST, "%s %s: Table 0x%08x proto %d to client %s (%d) insync=%d->%d%s",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), "rib_client_redist_table_proto_outsync", t->tableid,
                   (int)p->protoid, t->client ? t->client->proc_name : "", t->client ? (int)t->client->client_id : -1,
                   (int)p->insync, 0, p->insync ? " [CALL rib_client_redist_table_list_outsync()]" : "");
    if (!p->insync)
        return;
    p->insync = 0;
    if (t->num_proto_redist_outsync++ == 0)
        rib_client_redist_table_outsync(t, 2);
}

void rib_client_redist_table_proto_insync(rib_client_redist_table_proto_t *p)
{
    rib_client_redist_table_t *t = p->table;
    if (p->insync)
        return;
    p->insync = 1;
    RIB_ASSERT_MSG(t->num_proto_redist_outsync > 0, "num_proto_redist_outsync");
    if (--t->num_proto_redist_outsync == 0)
        rib_client_redist_table_insync(t, 2);
}

void rib_client_tinfo_set_protoid_outsync(rib_client_redist_table_t *t)
{
    RIB_ASSERT(t->flags & RIB_CLIENT_REDIST_TBL_SEND_PROTO_IDS);
    t->flags |= RIB_CLIENT_REDIST_TBL_PROTO_IDS_OWED;
    rib_client_redist_table_outsync(t, 0);
}

void rib_client_tinfo_set_protoid_insync(rib_client_redist_table_t *t)
{
    RIB_ASSERT(t->flags & RIB_CLIENT_REDIST_TBL_SEND_PROTO_IDS);
    t->flags &= ~RIB_CLIENT_REDIST_TBL_PROTO_IDS_OWED;
    rib_client_redist_table_insync(t, 0);
}

void rib_client_tinfo_set_auto_proto_reg_outsync(rib_client_redist_table_t *t)
{
    RIB_ASSERT((t->flags & RIB_CLIENT_REDIST_TBL_AUTO_PROTO_REG) && !full_table(t));
    if (t->flags & RIB_CLIENT_REDIST_TBL_AUTO_REG_OWED)
        return;
    t->flags |= RIB_CLIENT_REDIST_TBL_AUTO_REG_OWED;
    if (t->num_proto_redist_outsync++ == 0)
        rib_client_redist_table_outsync(t, 2);
}

void rib_client_tinfo_set_auto_proto_reg_insync(rib_client_redist_table_t *t)
{
    if (!(t->flags & RIB_CLIENT_REDIST_TBL_AUTO_REG_OWED))
        return;
    t->flags &= ~RIB_CLIENT_REDIST_TBL_AUTO_REG_OWED;
    RIB_ASSERT_MSG(t->num_proto_redist_outsync > 0, "num_proto_redist_outsync");
    if (--t->num_proto_redist_outsync == 0)
        rib_client_redist_table_insync(t, 2);
}

void rib_client_tinfo_set_optype_insync(rib_client_redist_table_t *t, rib_dtl_link_t *m)
{
    const bool was_all = t->opaque_insync_mask == RIB_REDIST_OPAQUE_ALL;
    // Type 12 is never sent: it takes no part in the class's sync state.
    t->opaque_insync_mask |= (1u << m->index) & RIB_REDIST_OPAQUE_ALL;
    bool proto_list_only = t->protos && !t->opaque_consumer;
    if (t->opaque_insync_mask == RIB_REDIST_OPAQUE_ALL || proto_list_only) {
        rib_client_redist_table_insync(t, 1);
        // A child catches up with the opaque class once, when its last
        // type comes in sync, not again when it leaves the queues.
        if (t->parent && !was_all) {
            RIB_ASSERT_MSG(!(t->caught_up_with_parent & 0x2u), "caught parent level 1");
            t->caught_up_with_parent |= 0x2u;
            RIB_ASSERT(t->client->num_child_redist_list_requests > 0);
            t->client->num_child_redist_list_requests--;
        }
    }
}

void rib_client_tinfo_set_optype_outsync(rib_client_redist_table_t *t, rib_dtl_link_t *m)
{
    if (!((1u << m->index) & RIB_REDIST_OPAQUE_ALL))
        return;
    bool proto_list_only = t->protos && !t->opaque_consumer;
    if (proto_list_only || t->opaque_insync_mask == RIB_REDIST_OPAQUE_ALL)
        rib_client_redist_table_outsync(t, 1);
    t->opaque_insync_mask &= ~(1u << m->index);
}

rib_client_redist_table_t *rib_client_redist_table_from_opaque_marker(rib_dtl_link_t *l)
{
    RIB_ASSERT(rib_dtl_kind(l) == 6 && l->index < RIB_REDIST_OPAQUE_TYPES);
    return container(l - l->index, offsetof(rib_client_redist_table_t, complete_table.opaque_markers));
}

rib_client_t *rib_client_from_marker(rib_dtl_link_t *l)
{
    switch (rib_dtl_kind(l)) {
    case 2:
        return reinterpret_cast<rib_client_redist_table_proto_t *>(l)->client;
    case 3:
        RIB_ASSERT(l->index >= 2 && l->index <= 13);
        return container(l - (l->index - 2), offsetof(rib_client_redist_table_t, complete_table.route_markers))->client;
    case 6:
        return rib_client_redist_table_from_opaque_marker(l)->client;
    case 15:
        return container(l, offsetof(rib_client_redist_table_t, protoid_marker))->client;
    case 26:
        return container(l, offsetof(rib_client_redist_table_t, auto_reg_marker))->client;
    default:
        RIB_ASSERT_MSG(false, "not a client marker");
    }
}

int rib_client_check_redist_converge(rib_client_t *c, void *arg)
{
    uint32_t tableid = *static_cast<uint32_t *>(arg);
    if (strncmp(c->proc_name, "fundle", 6) == 0 || !c->redist)
        return 0;
    rib_client_redist_table_t *t = rib_redist_tinfo_find(c->redist, tableid);
    if (!t || !t->protos)
        return 0;
    rib_pthread_mutex_lock(c->mutex, "rib_client_check_redist_converge");
    rib_client_redist_table_proto_outsync(t->protos);
    rib_notify_client(c, 1, RIB_DBG_STR_REDIST_LIST);
    rib_pthread_mutex_unlock(c->mutex, "rib_client_check_redist_converge");
    return 0;
}

void rib_client_startup_redist_complete(uint32_t tableid)
{
    rib_client_traverse_collection(rib_client_check_redist_converge, nullptr, &tableid, 1,
                                   "rib_client_startup_redist_complete");
}
