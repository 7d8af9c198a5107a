// Opaque data of a table: heads by (type, key), client data by distance,
// one change queue per type.
#include "rib_opaque_db.h"

#include <stdlib.h>
#include <string.h>

#include "rib_batch.h"
#include "rib_client.h"
#include "rib_client_redist.h"
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "fib_opaque_gribi.h"
#include "rib_db_standin.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_gc.h"
#include "rib_io.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_timer_handlers.h"
#include "rib_trace.h"
#include "rib_util.h"
#include "rib_wire.h"

namespace {
constexpr rib_timer_period k_gc_period{15, 0};

avl_compare_t rib_opaque_head_compare(const avl_node_type *a, const avl_node_type *b)
{
    auto *x = reinterpret_cast<const rib_opaque_head_t *>(a);
    auto *y = reinterpret_cast<const rib_opaque_head_t *>(b);
    if (x->type != y->type)
        return x->type < y->type ? AVL_LESS : AVL_GREATER;
    if (x->key_len != y->key_len)
        return x->key_len < y->key_len ? AVL_LESS : AVL_GREATER;
    int c = x->key_len ? memcmp(x->key, y->key, x->key_len) : 0;
    return c < 0 ? AVL_LESS : c > 0 ? AVL_GREATER : AVL_EQUAL;
}

// Client flag bit(s) of each type; type 3 takes either of bits 0 and 1,
// types 14 and 15 share bit 17, type 12 has none.
const uint64_t k_type_bits[IP_OPAQUE_TYPE_MAX] = {
    1ull << 0,  1ull << 1,  1ull << 2,  (1ull << 0) | (1ull << 1), 1ull << 4,  1ull << 5,  1ull << 6,  1ull << 11,
    1ull << 12, 1ull << 14, 1ull << 13, 1ull << 15, 0,             1ull << 16, 1ull << 17, 1ull << 17, 1ull << 18,
    1ull << 19, 1ull << 23, 1ull << 20, 1ull << 21, 1ull << 22};

constexpr uint64_t k_tp_gribi_key_undecoded = RIB_TP(0x2e1);  // key length, VRF id asked for

const char *tf(bool b) { return b ? "True" : "False"; }

void unlink_cdata(rib_opaque_head_t *h, rib_opaque_client_data_t *cd, rib_opaque_client_data_t *pred)
{
    if (pred)
        pred->next = cd->next;
    else
        h->cdata = cd->next;
    cd->next = nullptr;
}

void free_cdata(rib_opaque_db_t *odb, uint32_t type, rib_opaque_client_data_t *cd)
{
    odb->cdata_mem[type].count--;
    odb->cdata_mem[type].bytes -= cd->data_len;
    free(cd);
}

bool head_collectable(const rib_opaque_head_t *h)
{
    return h->empty || (h->cdata && (h->cdata->flags & RIB_OPAQUE_CD_EXPLICIT_DEL));
}

void insert_by_distance(rib_opaque_head_t *h, rib_opaque_client_data_t *cd)
{
    if (!h->cdata || cd->distance < h->cdata->distance) {
        cd->next = h->cdata;
        h->cdata = cd;
        return;
    }
    rib_opaque_client_data_t *p = h->cdata;
    while (p->next && p->next->distance < cd->distance)
        p = p->next;
    cd->next = p->next;
    p->next = cd;
}

rib_client_redist_table_t *marker_table(rib_dtl_link_t *l) { return rib_client_redist_table_from_opaque_marker(l); }
}  // namespace

bool rib_opaque_type_registered(uint64_t reg_flags, uint32_t type)
{
    return type < IP_OPAQUE_TYPE_MAX && (reg_flags & k_type_bits[type]) != 0;
}

zumet rib_opaque_db_init(rib_opaque_db_t *odb, rib_db_t *db)
{
    *odb = rib_opaque_db_t{};
    odb->db = db;
    for (auto &q : odb->changeq)
        rib_server_dtl_queue_init(&q);
    avl_tree_init(&odb->heads, rib_opaque_head_compare);
    odb->rib_opaque_head_chunk = rib_db_pool("opaque data head");
    RIB_ASSERT_MSG(odb->rib_opaque_head_chunk, "opaque head pool");
    odb->gc_timer = rib_timer_new(RIB_TIMER_GC_OPAQUE, db->tableid);
    odb->lock = rib_rwlock_create("rib_opaque_db_init");
    if (!odb->gc_timer || !odb->lock) {
        rib_opaque_db_destroy(odb);
        return RIB_ERR_NOMEM;
    }
    return 0;
}

void rib_opaque_db_destroy(rib_opaque_db_t *odb)
{
    // A table goes only once no head is left; a failed start-up has none.
    while (avl_node_type *n = avl_first(&odb->heads))
        rib_opaque_remove(odb, reinterpret_cast<rib_opaque_head_t *>(n));
    if (odb->lock)
        rib_rwlock_destroy(&odb->lock);
    if (odb->gc_timer) {
        rib_timer_stop_if_running(odb->gc_timer);
        rib_timer_free(odb->gc_timer);
    }
    odb->gc_timer = nullptr;
}

int rib_opaque_can_be_deleted(rib_opaque_db_t *odb)
{
    if (!odb || !odb->lock)
        return 1;
    rib_pthread_rwlock_rdlock(odb->lock, "rib_opaque_can_be_deleted");
    int ok = 1;
    for (auto &q : odb->changeq)
        if (q.head)
            ok = 0;
    rib_pthread_rwlock_unlock(odb->lock, "rib_opaque_can_be_deleted");
    return ok;
}

rib_opaque_head_t *rib_opaque_head_find(rib_opaque_db_t *odb, uint32_t type, uint32_t key_len, const uint8_t *key)
{
    rib_opaque_head_t k{};
    k.type = type;
    k.key_len = key_len;
    k.key = const_cast<uint8_t *>(key);
    return reinterpret_cast<rib_opaque_head_t *>(avl_search(&odb->heads, &k.node));
}

rib_opaque_head_t *rib_opaque_head_get_greater_equal(rib_opaque_db_t *odb, uint32_t type, uint32_t key_len,
                                                     const uint8_t *key, int *greater)
{
    rib_opaque_head_t k{};
    k.type = type;
    k.key_len = key_len;
    k.key = const_cast<uint8_t *>(key);
    auto *h = reinterpret_cast<rib_opaque_head_t *>(avl_search_ge(&odb->heads, &k.node));
    if (greater)
        *greater = h && rib_opaque_head_compare(&h->node, &k.node) != AVL_EQUAL;
    return h;
}

rib_opaque_head_t *rib_opaque_db_first_head_of_type(rib_opaque_db_t *odb, uint32_t type)
{
    auto *h = rib_opaque_head_get_greater_equal(odb, type, 0, nullptr, nullptr);
    return h && h->type == type ? h : nullptr;
}

rib_opaque_head_t *rib_opaque_db_next_head(rib_opaque_db_t *, rib_opaque_head_t *h)
{
    auto *n = reinterpret_cast<rib_opaque_head_t *>(avl_next(&h->node));
    return n && n->type == h->type ? n : nullptr;
}

rib_opaque_client_data_t *rib_opaque_client_data_find(rib_opaque_head_t *h, uint16_t client_id,
                                                      rib_opaque_client_data_t **pred)
{
    rib_opaque_client_data_t *p = nullptr;
    for (rib_opaque_client_data_t *cd = h->cdata; cd; p = cd, cd = cd->next)
        if (cd->client_id == client_id) {
            if (pred)
                *pred = p;
            return cd;
        }
    return nullptr;
}

namespace {
// The standby's mirror asks: the client marked as the active's copy, or
// the id the standby made for it.
bool mirror_asker(const rib_client_t *c, uint16_t client_id)
{
    return rib_is_slave() && ((c && c->rib_master) || rib_client_is_mirror(client_id));
}

enum adj_hook { k_adj_install, k_adj_mirror_install, k_adj_remove };

// The encapsulation-id hooks see the adjacency types only.
int adj_hook_run(adj_hook which, rib_opaque_head_t *h, rib_opaque_client_data_t *cd)
{
    if (h->type != IP_OPAQUE_TYPE_IPV4_ADJ && h->type != IP_OPAQUE_TYPE_IPV6_ADJ)
        return 0;
    int (*fn)(rib_opaque_head_t *, void *) = which == k_adj_install          ? rib_db_hooks.nh_feid_opaque_install
                                             : which == k_adj_mirror_install ? rib_db_hooks.nh_feid_opaque_mirror_install
                                                                             : rib_db_hooks.nh_feid_opaque_remove;
    return fn ? fn(h, cd) : 0;
}

rib_opaque_client_data_t *proto_client_data_find(rib_opaque_head_t *h, uint16_t client_id, uint16_t protoid,
                                                 bool mirror, rib_opaque_client_data_t **pred)
{
    rib_opaque_client_data_t *p = nullptr;
    for (rib_opaque_client_data_t *cd = h->cdata; cd; p = cd, cd = cd->next)
        if (cd->protoid == protoid && cd->client_id == client_id) {
            *pred = p;
            return cd;
        }
    // A restarted producer takes over what its earlier self left stale; the
    // mirror finds what a producer here holds for the protocol.
    p = nullptr;
    for (rib_opaque_client_data_t *cd = h->cdata; cd; p = cd, cd = cd->next)
        if (cd->protoid == protoid && ((cd->flags & (RIB_OPAQUE_CD_STALE | RIB_OPAQUE_CD_MIRRORED)) || mirror)) {
            *pred = p;
            return cd;
        }
    return nullptr;
}
}  // namespace

rib_opaque_client_data_t *rib_opaque_proto_client_data_find(rib_opaque_head_t *h, uint16_t client_id,
                                                            uint16_t protoid, rib_opaque_client_data_t **pred)
{
    return proto_client_data_find(h, client_id, protoid, mirror_asker(nullptr, client_id), pred);
}

void rib_opaque_head_update(rib_opaque_db_t *odb, rib_opaque_head_t *h)
{
    rib_dtl_queue_t *q = &odb->changeq[h->type];
    if (rib_dtl_is_queued(&h->link))
        rib_server_dtl_remove_middle(q, &h->link);
    rib_server_dtl_insert_tail(q, &h->link);
}

namespace {
void count_add(rib_opaque_db_t *odb, rib_client_t *c, rib_client_proto_t *cp, uint32_t type, uint16_t protoid,
               int explicit_delete, bool stored = true)
{
    if (!cp && c)
        cp = rib_client_proto_find(c, odb->db->tableid, protoid);
    if (cp)
        cp->stats.opaque_ops++, rib_stats_opaque_update(&cp->stats, explicit_delete ? 0 : 1, type, stored ? 1 : 0);
}
}  // namespace

rib_opaque_head_t *rib_opaque_add(rib_opaque_db_t *odb, rib_client_t *c, uint16_t client_id, rib_client_proto_t *cp,
                                  uint32_t type, uint32_t key_len, const uint8_t *key, uint16_t protoid,
                                  uint32_t distance, uint32_t data_len, const uint8_t *data, zumet *err,
                                  int explicit_delete)
{
    const char *who = c ? c->proc_name : "";
    const bool mirror = mirror_asker(c, client_id);
    *err = 0;
    RIB_ASSERT_MSG(type < IP_OPAQUE_TYPE_MAX, "opaque type");
    rib_pthread_rwlock_wrlock(odb->lock, "rib_opaque_add");
    rib_opaque_head_t *h = rib_opaque_head_find(odb, type, key_len, key);
    rib_opaque_client_data_t *cd = nullptr;
    if (h) {
        rib_debug_line(RIB_DEBUG_ROUTING,
                       "%s Adding opaque data for OLD head:: key size: %d, data size: %d, distance: %d, type: %d, "
                       "from client %s (%d), proto id %d",
                       rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), key_len, data_len, distance, type, who, client_id,
                       protoid);
        rib_opaque_client_data_t *pred = nullptr;
        cd = proto_client_data_find(h, client_id, protoid, mirror, &pred);
        // What a producer here holds outranks the active's copy of it,
        // whatever the size: the mirror leaves it as it is.
        if (cd && mirror && cd->client_id != client_id &&
            !(cd->flags & (RIB_OPAQUE_CD_STALE | RIB_OPAQUE_CD_MIRRORED))) {
            rib_debug_line(RIB_DEBUG_ROUTING,
                           "%s Found existing opaque from Standby Protocol, client-id %d, convert this mirror install "
                           "to NOOP",
                           rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), cd->client_id);
            rib_pthread_rwlock_unlock(odb->lock, "rib_opaque_add");
            count_add(odb, c, cp, type, protoid, explicit_delete);
            return h;
        }
        if (cd && cd->data_len == data_len) {
            if (cd->flags & (RIB_OPAQUE_CD_STALE | RIB_OPAQUE_CD_MIRRORED)) {
                rib_debug_line(RIB_DEBUG_ROUTING,
                               // clang-format off
                               "%s Reset previously stale: %s, mirrored: %s client data for opaque, client_id changed from %d to %d",
                               // clang-format on
                               rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), tf(cd->flags & RIB_OPAQUE_CD_STALE),
                               tf(cd->flags & RIB_OPAQUE_CD_MIRRORED), cd->client_id, client_id);
                cd->flags &= ~RIB_OPAQUE_CD_STALE;
                cd->client_id = client_id;
                cd->protoid = protoid;
            }
            unlink_cdata(h, cd, pred);
            adj_hook_run(k_adj_remove, h, cd);
        } else if (cd) {
            rib_debug_line(RIB_DEBUG_ROUTING,
                           "%s Free previously set client data as opaque size changed from %d to %d, client-id %d",
                           rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), cd->data_len, data_len, client_id);
            unlink_cdata(h, cd, pred);
            *err = adj_hook_run(k_adj_remove, h, cd);
            free_cdata(odb, type, cd);
            cd = nullptr;
        } else {
            h->empty = 0;
            rib_debug_line(RIB_DEBUG_ROUTING, "%s Client data not present for opaque data",
                           rib_debug_pre(RIB_DEBUG_ROUTING, nullptr));
        }
        if (!h->cdata)
            h->empty = 0;
    } else {
        rib_debug_line(RIB_DEBUG_ROUTING,
                       "%s Adding opaque data for NEW head; key size: %d data size: %d distance: %d type: %d from "
                       "client %s (%d) proto id: %d",
                       rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), key_len, data_len, distance, type, who, client_id,
                       protoid);
        h = static_cast<rib_opaque_head_t *>(chunk_malloc(odb->rib_opaque_head_chunk));
        if (!h) {
            rib_pthread_rwlock_unlock(odb->lock, "rib_opaque_add");
            // Counted as an operation, but not as a success: nothing was stored.
            count_add(odb, c, cp, type, protoid, explicit_delete, false);
            return nullptr;
        }
        memset(h, 0, sizeof *h);
        h->type = type;
        h->key_len = key_len;
        if (key_len) {
            h->key = static_cast<uint8_t *>(malloc(key_len));
            if (!h->key)
                RIB_NOMEM();
            memcpy(h->key, key, key_len);
        }
        odb->head_mem[type].count++;
        odb->head_mem[type].bytes += key_len + sizeof *h;
        rib_dtl_set_kind(&h->link, RIB_DTL_OPAQUE_HEAD);
        h->link.index = (uint8_t)type;
        RIB_ASSERT_MSG(avl_insert(&odb->heads, &h->node) == 1, "opaque tree insert");
        rib_server_dtl_insert_tail(&odb->changeq[type], &h->link);
    }
    if (!cd) {
        cd = static_cast<rib_opaque_client_data_t *>(malloc(sizeof(rib_opaque_client_data_t) + data_len));
        if (!cd)
            RIB_NOMEM();
        memset(cd, 0, sizeof *cd);
        cd->client_id = client_id;
        cd->protoid = protoid;
        cd->data_len = data_len;
        odb->cdata_mem[type].count++;
        odb->cdata_mem[type].bytes += data_len;
    }
    if (data_len)
        memcpy(cd->data, data, data_len);
    cd->distance = distance;
    // What the standby's mirror client stores is the active's: a producer
    // re-adding it takes the entry over (the find above).
    // A hook's failure becomes the error; an earlier one is kept.
    int hrc = 0;
    if (mirror) {
        cd->flags |= RIB_OPAQUE_CD_MIRRORED;
        hrc = adj_hook_run(k_adj_mirror_install, h, cd);
    } else {
        cd->flags &= ~RIB_OPAQUE_CD_MIRRORED;
        if (!rib_is_slave())
            hrc = adj_hook_run(k_adj_install, h, cd);
    }
    if (hrc && !*err)
        *err = (zumet)hrc;
    insert_by_distance(h, cd);
    if (explicit_delete) {
        cd->flags |= RIB_OPAQUE_CD_EXPLICIT_DEL;
        rib_debug_line(RIB_DEBUG_ROUTING,
                       "%s Explicit delete for opaque data; key size: %d,  data size: %d, opaque_type: %d for "
                       "client_id: %d",
                       rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), key_len, data_len, type, client_id);
    } else {
        cd->flags &= ~RIB_OPAQUE_CD_EXPLICIT_DEL;
    }
    if (head_collectable(h))
        rib_opaque_db_gc_schedule(odb);
    rib_opaque_head_update(odb, h);
    rib_notify_preceding_clients(&h->link);
    rib_pthread_rwlock_unlock(odb->lock, "rib_opaque_add");
    count_add(odb, c, cp, type, protoid, explicit_delete);
    return h;
}

void rib_opaque_delete(rib_opaque_db_t *odb, rib_client_t *c, uint16_t client_id, rib_client_proto_t *cp,
                       uint32_t type, uint32_t key_len, const uint8_t *key, zumet *err)
{
    *err = 0;
    // The mirror's deletes never fail: the active had the data, whether or
    // not its copy here still does.
    const zumet not_found = mirror_asker(c, client_id) ? 0 : RIB_ERR_OPAQUE_NOT_FOUND;
    rib_pthread_rwlock_wrlock(odb->lock, "rib_opaque_delete");
    rib_opaque_head_t *h = type < IP_OPAQUE_TYPE_MAX ? rib_opaque_head_find(odb, type, key_len, key) : nullptr;
    if (!h || head_collectable(h)) {
        *err = not_found;
        rib_pthread_rwlock_unlock(odb->lock, "rib_opaque_delete");
        return;
    }
    rib_debug_line(RIB_DEBUG_ROUTING, "%s Delete opaque data; key size: %d opaque_type: %d for client_id: %d",
                   rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), key_len, type, client_id);
    rib_opaque_client_data_t *pred = nullptr;
    rib_opaque_client_data_t *cd = rib_opaque_client_data_find(h, client_id, &pred);
    if (!cd) {
        *err = not_found;
        rib_pthread_rwlock_unlock(odb->lock, "rib_opaque_delete");
        return;
    }
    unlink_cdata(h, cd, pred);
    if (!cp && c)
        cp = rib_client_proto_find(c, odb->db->tableid, cd->protoid);
    if (cp)
        cp->stats.opaque_ops++, rib_stats_opaque_update(&cp->stats, 0, type, 1);
    if (!mirror_asker(c, client_id))
        *err = (zumet)adj_hook_run(k_adj_remove, h, cd);
    free_cdata(odb, type, cd);
    if (!h->cdata)
        h->empty = 1;
    rib_notify_list_clients(&odb->changeq[type]);
    rib_opaque_head_update(odb, h);
    if (head_collectable(h))
        rib_opaque_db_gc_schedule(odb);
    rib_pthread_rwlock_unlock(odb->lock, "rib_opaque_delete");
}

void rib_opaque_remove(rib_opaque_db_t *odb, rib_opaque_head_t *h)
{
    if (!h)
        return;
    while (rib_opaque_client_data_t *cd = h->cdata) {
        h->cdata = cd->next;
        free_cdata(odb, h->type, cd);
    }
    avl_delete(&odb->heads, &h->node);
    if (rib_dtl_is_queued(&h->link))
        rib_server_dtl_remove_middle(&odb->changeq[h->type], &h->link);
    odb->head_mem[h->type].count--;
    odb->head_mem[h->type].bytes -= h->key_len + sizeof *h;
    free(h->key);
    RIB_ASSERT_MSG(chunk_free(odb->rib_opaque_head_chunk, h) == 1, "opaque head pool");
}

bool rib_opaque_db_add_client(rib_opaque_db_t *odb, rib_client_redist_table_t *t)
{
    RIB_ASSERT_MSG(t->init_magic == RIB_REDIST_MAGIC && t->complete_table.opaque_init_magic == RIB_REDIST_MAGIC,
                   "opaque markers not initialised");
    bool notify = false;
    uint32_t outsync = 0;
    rib_pthread_rwlock_wrlock(odb->lock, "rib_opaque_db_add_client");
    for (uint32_t type = 0; type < IP_OPAQUE_TYPE_MAX; type++) {
        rib_dtl_link_t *m = &t->complete_table.opaque_markers[type];
        if (rib_dtl_is_queued(m))
            rib_server_dtl_remove_middle(&odb->changeq[type], m);
        if (!(t->opaque_flags & (1u << type)))
            continue;
        rib_server_dtl_insert_head(&odb->changeq[type], m);
        for (rib_dtl_link_t *l = m->next; l; l = l->next)
            if (rib_dtl_kind(l) == RIB_DTL_OPAQUE_HEAD) {
                rib_client_tinfo_set_optype_outsync(t, m);
                outsync |= 1u << type;
                notify = true;
                break;
            }
    }
    t->opaque_registered = 1;
    rib_pthread_rwlock_unlock(odb->lock, "rib_opaque_db_add_client");
    rib_debug_line(RIB_DEBUG_REDIST, "%s %s: [0x%08x] client %s (%d) opaque_flags=0x%04x, outsync=0x%04x, notify=%d",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), "rib_opaque_db_add_client", t->tableid,
                   t->client->proc_name, t->client->client_id, t->opaque_flags, outsync, notify);
    return notify;
}

void rib_opaque_db_remove_client(rib_opaque_db_t *odb, rib_client_redist_table_t *t)
{
    rib_pthread_rwlock_wrlock(odb->lock, "rib_opaque_db_remove_client");
    for (uint32_t type = 0; type < IP_OPAQUE_TYPE_MAX; type++) {
        rib_dtl_link_t *m = &t->complete_table.opaque_markers[type];
        if (rib_dtl_is_queued(m))
            rib_server_dtl_remove_middle(&odb->changeq[type], m);
        rib_client_tinfo_set_optype_insync(t, m);
    }
    t->opaque_registered = 0;
    rib_pthread_rwlock_unlock(odb->lock, "rib_opaque_db_remove_client");
}

uint32_t rib_opaque_mark_data_stale(rib_opaque_db_t *odb, uint16_t client_id, uint64_t client_flags)
{
    uint32_t marked = 0;
    rib_pthread_rwlock_wrlock(odb->lock, "rib_opaque_mark_data_stale");
    for (uint32_t type = 0; type < IP_OPAQUE_TYPE_MAX; type++) {
        if (!rib_opaque_type_registered(client_flags, type))
            continue;
        for (rib_dtl_link_t *l = odb->changeq[type].head; l; l = l->next) {
            if (rib_dtl_kind(l) != RIB_DTL_OPAQUE_HEAD)
                continue;
            rib_opaque_head_t *h = rib_opaque_head_of_link(l);
            if (head_collectable(h))
                continue;
            if (rib_opaque_client_data_t *cd = rib_opaque_client_data_find(h, client_id, nullptr)) {
                cd->flags |= RIB_OPAQUE_CD_STALE;
                marked++;
                rib_debug_line(RIB_DEBUG_ROUTING, "%s %s: mark opaque data for client %d stale",
                               rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), "rib_opaque_mark_data_stale", client_id);
            }
        }
    }
    rib_pthread_rwlock_unlock(odb->lock, "rib_opaque_mark_data_stale");
    return marked;
}

uint32_t rib_redist_register_flags_convert(uint64_t f)
{
    static const struct {
        uint8_t client_bit, type_bit;
    } k_map[] = {{0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 6},   {11, 7},  {12, 8},
                 {14, 9},  {13, 10}, {15, 11}, {16, 13}, {17, 14}, {17, 15}, {18, 16}, {19, 17}, {23, 18},
                 {20, 19}, {21, 20}, {22, 21}};
    uint32_t mask = 0;
    for (auto &m : k_map)
        if (f & (1ull << m.client_bit))
            mask |= 1u << m.type_bit;
    return mask;
}

int rib_opaque_gribi_key_vrf_aft_get(const rib_opaque_head_t *h, uint32_t *vrf_id, uint32_t *aft_id)
{
    ondel_fib_gribi_key_t *k = nullptr;
    if (ondel_fib_opaque_gribi_key_decode(h->key, h->key_len, &k) != 0)
        return 22;
    // The ids sit at fixed places of the 16-byte IID prefix; a shorter
    // prefix reads as one zero-filled to 16 bytes.
    const uint32_t bytes = k->prefix_bits / 8;
    uint8_t prefix[16] = {};
    const bool ok = k->has_prefix && bytes <= sizeof prefix;
    if (ok) {
        if (bytes)
            memcpy(prefix, k->prefix, bytes);
        *aft_id = be32(prefix + 4);
        *vrf_id = (uint32_t)be64(prefix + 8);
    }
    ondel_fib_opaque_gribi_key_free(k);
    return ok ? 0 : 22;
}

bool rib_opaque_gribi_vrf_match(const rib_opaque_head_t *h, uint32_t vrf_id)
{
    if (h->type != IP_OPAQUE_TYPE_AFT_NH)
        return false;
    if (vrf_id == 0)
        return true;
    uint32_t v = 0, a = 0;
    if (rib_opaque_gribi_key_vrf_aft_get(h, &v, &a) != 0) {
        rib_trace(RIB_TRACE_ERROR, k_tp_gribi_key_undecoded, (uint64_t)h->key_len, (uint64_t)vrf_id);
        return false;
    }
    return v == vrf_id;
}

void rib_opaque_db_gc_schedule(rib_opaque_db_t *odb)
{
    if (odb->gc_timer && !rib_timer_running(odb->gc_timer))
        rib_timer_start(odb->gc_timer, k_gc_period);
}

void rib_gc_opaque_heads(rib_opaque_db_t *odb)
{
    rib_pthread_rwlock_wrlock(odb->lock, "rib_gc_opaque_heads");
    for (uint32_t type = 0; type < IP_OPAQUE_TYPE_MAX; type++) {
        rib_dtl_link_t *blocker = nullptr;
        for (rib_dtl_link_t *l = odb->changeq[type].head, *next; l; l = next) {
            next = l->next;
            uint16_t k = rib_dtl_kind(l);
            RIB_ASSERT_MSG(k == RIB_DTL_OPAQUE_HEAD || k == RIB_DTL_OPAQUE_MARKER,
                           "0 && \"invalid element in opaque list\"");
            if (k == RIB_DTL_OPAQUE_MARKER) {
                if (!blocker) {
                    RIB_ASSERT_MSG(rib_client_from_marker(l),
                                   "client != ((void*)0) && \"invalid client in attribute list\"");
                    if (rib_gc_marker_blocking_client(l, "opq"))
                        blocker = l;
                }
                continue;
            }
            rib_opaque_head_t *h = rib_opaque_head_of_link(l);
            if (!head_collectable(h))
                continue;
            if (!blocker) {
                rib_debug_line(RIB_DEBUG_GC, "%s %s: clean out opaque head for type = %d",
                               rib_debug_pre(RIB_DEBUG_GC, nullptr), "rib_gc_opaque_heads", type);
                rib_opaque_remove(odb, h);
                continue;
            }
            rib_debug_line(RIB_DEBUG_GC, "%s %s: client blocked for type = %d", rib_debug_pre(RIB_DEBUG_GC, nullptr),
                           "rib_gc_opaque_heads", type);
            rib_opaque_db_gc_schedule(odb);
            rib_client_t *c = rib_client_from_marker(blocker);
            rib_client_redist_table_t *t = marker_table(blocker);
            rib_pthread_mutex_lock(c->mutex, "rib_gc_opaque_heads");
            if (t->opaque_insync_mask & (1u << type))
                rib_client_tinfo_set_optype_outsync(t, blocker);
            rib_notify_client(c, 1, RIB_DBG_STR_GC_OPAQUE);
            rib_pthread_mutex_unlock(c->mutex, "rib_gc_opaque_heads");
            rib_debug_line(RIB_DEBUG_GC, "%s Client %s (%d) preventing opaque gc", rib_debug_pre(RIB_DEBUG_GC, nullptr),
                           c->proc_name, c->client_id);
            break;
        }
    }
    rib_pthread_rwlock_unlock(odb->lock, "rib_gc_opaque_heads");
}

namespace {
constexpr uint64_t k_tp_sweep_opaques = RIB_TP(0x2c2); // table, protocol, client, stale only
}  // namespace

uint32_t rib_server_gc_sweep_client_opaques(rib_opaque_db_t *odb, uint16_t protoid, uint16_t client_id,
                                            uint64_t reg_flags, int stale_only, int vrf_filter, uint32_t vrf_id)
{
    const char *fn = "rib_server_gc_sweep_client_opaques";
    bool gc_needed = false;
    uint32_t swept = 0;
    rib_pthread_rwlock_wrlock(odb->lock, fn);
    rib_trace(RIB_TRACE_SYNC, k_tp_sweep_opaques, (uint64_t)(odb->db ? odb->db->tableid : 0), (uint64_t)protoid,
              (uint64_t)client_id, (uint64_t)stale_only);
    for (uint32_t type = 0; type < IP_OPAQUE_TYPE_MAX; type++) {
        if (!rib_opaque_type_registered(reg_flags, type))
            continue;
        // Updated heads go to the tail: stop at the tail as it stood.
        rib_dtl_link_t *last = odb->changeq[type].tail;
        for (rib_dtl_link_t *l = odb->changeq[type].head, *next; l; l = next) {
            next = l == last ? nullptr : l->next;
            if (rib_dtl_kind(l) != RIB_DTL_OPAQUE_HEAD)
                continue;
            rib_opaque_head_t *h = rib_opaque_head_of_link(l);
            if (h->empty)
                continue;
            if (h->cdata && (h->cdata->flags & RIB_OPAQUE_CD_EXPLICIT_DEL)) {
                gc_needed = true;
                continue;
            }
            rib_debug_line(RIB_DEBUG_GC, "%s %s: client_id = %u ,type = %d, stale_only = %s",
                           rib_debug_pre(RIB_DEBUG_GC, nullptr), fn, client_id, type, stale_only ? "TRUE" : "FALSE");
            rib_opaque_client_data_t *pred = nullptr, *cd = nullptr;
            for (rib_opaque_client_data_t *p = nullptr, *x = h->cdata; x; p = x, x = x->next)
                if ((client_id == RIB_OPAQUE_ANY_CLIENT || x->client_id == client_id) && x->protoid == protoid &&
                    (!stale_only || (x->flags & RIB_OPAQUE_CD_STALE))) {
                    cd = x;
                    pred = p;
                    break;
                }
            rib_debug_line(RIB_DEBUG_GC,
                           cd ? "%s %s: client_id = %u, type = %d:Found data"
                              : "%s %s: client_id = %u, type = %d:Failed to find data",
                           rib_debug_pre(RIB_DEBUG_GC, nullptr), fn, client_id, type);
            if (!cd || (stale_only && !(cd->flags & RIB_OPAQUE_CD_STALE)))
                continue;
            if (vrf_filter && !rib_opaque_gribi_vrf_match(h, vrf_id))
                continue;
            bool active = cd == h->cdata;
            unlink_cdata(h, cd, pred);
            adj_hook_run(k_adj_remove, h, cd);
            free_cdata(odb, type, cd);
            swept++;
            if (active) {
                rib_debug_line(RIB_DEBUG_GC, "%s %s: Free client data (No data left)",
                               rib_debug_pre(RIB_DEBUG_GC, nullptr), fn);
                if (!h->cdata) {
                    h->empty = 1;
                    gc_needed = true;
                }
                rib_notify_list_clients(&odb->changeq[type]);
                rib_opaque_head_update(odb, h);
            } else {
                rib_debug_line(RIB_DEBUG_GC, "%s %s: Free client data (still data left)",
                               rib_debug_pre(RIB_DEBUG_GC, nullptr), fn);
            }
        }
    }
    if (gc_needed) {
        rib_debug_line(RIB_DEBUG_GC, "%s %s: Start timer to gc opaque_heads", rib_debug_pre(RIB_DEBUG_GC, nullptr), fn);
        rib_opaque_db_gc_schedule(odb);
    } else {
        rib_debug_line(RIB_DEBUG_GC, "%s %s: Skip gc sice gc is not needed", rib_debug_pre(RIB_DEBUG_GC, nullptr), fn);
    }
    rib_proto_t *proto = nullptr;
    if (odb->db && rib_proto_lookup(&odb->db->protos, protoid, &proto) == 0)
        proto->flags &= ~RIB_PROTO_FLAG_STALE_OPAQUES;
    rib_pthread_rwlock_unlock(odb->lock, fn);
    return swept;
}

// Timer kind 5: the context is the table id.
void rib_opaque_gc_timer(uint64_t tableid)
{
    rib_server_trigger_gc_opaque_heads((uint32_t)tableid);
}

void rib_server_trigger_gc_opaque_heads(uint32_t tableid)
{
    rib_db_t *db;
    if (rib_db_lookup(tableid, &db, 1, "rib_gc_opaque_heads") != 0)
        return;
    rib_gc_opaque_heads(&db->opaque_db);
    rib_db_release(db, "rib_gc_opaque_heads");
}
