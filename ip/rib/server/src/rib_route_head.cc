// Route heads and per-protocol routes: records, lookups on a head and the
// attribute update of a route.
#include <stdlib.h>
#include <string.h>

#include "rib_db.h"
#include "rib_local_label.h"
#include "rib_msgcat.h"
#include "rib_pathlist_shared.h"
#include "rib_route.h"
#include "rib_server_redist.h"

rib_route_head_t *rib_route_head_create(chunk_t *pool, const uint8_t *prefix, uint8_t len)
{
    auto *h = static_cast<rib_route_head_t *>(chunk_malloc(pool));
    if (!h)
        return nullptr;
    memcpy(h->prefix, prefix, 16);
    h->prefix_length = len;
    h->value = 0xFFFF;
    h->redist_prio = 10;
    return h;
}

// The route tree's free function: frees the head and whatever is still on
// it (used when a whole table goes).
void rib_route_head_free(radix_node_t *node, void *ctx)
{
    auto *db = static_cast<rib_db_t *>(ctx);
    auto *h = reinterpret_cast<rib_route_head_t *>(node);
    while (rib_route_proto_t *r = h->routes) {
        h->routes = r->next;
        rib_route_proto_free(db, r);
    }
    rib_route_head_release_rw_lists(db, h);
    while (rib_route_advertisement_t *a = h->adverts) {
        h->adverts = a->next;
        rib_redist_advert_unlink(db, a);
        free(a);
    }
    if (rib_dtl_is_queued(&h->link))
        rib_server_dtl_remove_middle(&db->changeq[h->link.index % RIB_DB_NUM_CHANGEQ], &h->link);
    int free_ok = chunk_free(db->rib_route_head_chunk, h);
    RIB_ASSERT_MSG(free_ok, "free_ok");
}

rib_route_proto_t *rib_route_proto_create(rib_db_t *db, uint16_t protoid, uint16_t client_id,
                                          const rib_route_attrs *a)
{
    RIB_ASSERT_MSG(db->rib_route_proto_chunk, "rib_route_proto_chunk");
    auto *r = static_cast<rib_route_proto_t *>(chunk_malloc(db->rib_route_proto_chunk));
    if (!r)
        return nullptr;
    r->protoid = protoid;
    r->client_id = client_id;
    r->metric = 0xFFFFFFFFu;
    if (a) {
        r->distance = (uint16_t)a->distance;
        r->route_flags = a->route_flags;
        r->ext_flags = a->ext_flags;
        r->attr_id = a->attr_id;
        r->priority = a->priority;
        r->route_type = a->route_type;
        r->tag = a->tag;
        r->traffic_index = a->traffic_index;
        r->route_precedence = a->route_precedence;
        r->qos_group = a->qos_group;
        r->flow_tag = a->flow_tag;
        r->fwd_class = a->fwd_class;
        r->type_bits = a->type_bits;
        r->flex_algo = a->flex_algo;
        r->srv6_func = a->srv6_func;
    }
    return r;
}

void rib_route_proto_free(rib_db_t *db, rib_route_proto_t *r)
{
    rib_server_pathlist_release(db, r);
    free(r->backup_bitmap);
    free(r->aft);
    int free_ok = chunk_free(db->rib_route_proto_chunk, r);
    RIB_ASSERT_MSG(free_ok, "free_ok");
}

bool rib_route_proto_has_paths(const rib_route_proto_t *r) { return r->pl && r->pl->count > 0; }

rib_route_proto_t *rib_route_head_find_proto(rib_route_head_t *h, uint16_t protoid, uint16_t client_id)
{
    for (rib_route_proto_t *r = h->routes; r; r = r->next)
        if (r->protoid == protoid && r->client_id == client_id)
            return r;
    return nullptr;
}

rib_route_proto_t *rib_route_head_find_proute_for_add(rib_route_head_t *h, uint16_t protoid, uint16_t client_id)
{
    rib_route_proto_t *match = nullptr, *candidate = nullptr;
    for (rib_route_proto_t *r = h->routes; r; r = r->next) {
        if (r->protoid != protoid)
            continue;
        if (r->client_id == client_id)
            match = r;
        else if (!match && (!rib_route_proto_has_paths(r) || (r->priv_flags & RIB_PROUTE_PRIV_STALE) ||
                            (r->priv_flags & RIB_PROUTE_PRIV_MIRRORED)))
            candidate = r;
    }
    return match ? match : candidate;
}

int rib_route_head_remove_proto(rib_route_head_t *h, rib_route_proto_t *r)
{
    rib_route_proto_t **pp = &h->routes;
    int first = 1;
    while (*pp && *pp != r) {
        pp = &(*pp)->next;
        first = 0;
    }
    if (!*pp)
        return 0;
    *pp = r->next;
    r->next = nullptr;
    return first;
}

uint32_t rib_route_head_count_live_routes(const rib_route_head_t *h)
{
    uint32_t n = 0;
    for (const rib_route_proto_t *r = h->routes; r; r = r->next)
        n += rib_route_proto_has_paths(r);
    return n;
}

int rib_route_proto_update_attrs(rib_route_proto_t *r, const rib_route_attrs *a)
{
    r->priv_flags &= ~RIB_PROUTE_PRIV_STALE;
    if (!a || !a->present)
        return 1;
    int changed = 0;
    auto upd = [&changed](auto &field, auto v) {
        if (field != v) {
            field = (std::remove_reference_t<decltype(field)>)v;
            changed = 1;
        }
    };
    upd(r->distance, (uint16_t)a->distance);
    if ((r->route_flags & ~RIB_ROUTE_FLAGS_SERVER) != (a->route_flags & ~RIB_ROUTE_FLAGS_SERVER)) {
        r->route_flags = (a->route_flags & ~RIB_ROUTE_FLAGS_SERVER) | (r->route_flags & RIB_ROUTE_FLAGS_SERVER);
        changed = 1;
    }
    upd(r->attr_id, a->attr_id);
    if (!(r->priv_flags & RIB_PROUTE_PRIV_PRIO_PINNED))
        upd(r->priority, a->priority);
    upd(r->route_type, a->route_type);
    upd(r->tag, a->tag);
    upd(r->traffic_index, a->traffic_index);
    upd(r->route_precedence, a->route_precedence);
    upd(r->qos_group, a->qos_group);
    upd(r->flow_tag, a->flow_tag);
    upd(r->fwd_class, a->fwd_class);
    upd(r->type_bits, a->type_bits);
    upd(r->flex_algo, a->flex_algo);
    upd(r->srv6_func, a->srv6_func);
    if (!(a->ext_flags & 0x0080))
        upd(r->ext_flags, a->ext_flags);
    return changed;
}
