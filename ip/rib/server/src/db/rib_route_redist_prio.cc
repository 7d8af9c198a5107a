// Redistribution class of route heads.
#include "rib_route_redist_prio.h"

#include "rib_adv.h"
#include "rib_io.h"
#include "rib_msgcat.h"
#include "rib_path.h"
#include "rib_queue.h"

namespace {
uint8_t first_priority(const rib_route_proto_t *r) { return r && r->priority ? r->priority : 10; }

// Next hops of other tables, or local ones, that resolve through the head.
bool has_nexthop_users(const rib_route_head_t *h)
{
    return h->num_local_nexthops != 0 || (h->xtbl_nexthop_list && h->xtbl_nexthop_list->count != 0);
}

uint8_t derive(rib_route_head_t *h)
{
    const rib_route_proto_t *first = h->routes;
    const uint8_t c = h->redist_prio, p = first_priority(first);
    const uint8_t svd = RIB_ROUTE_PRIORITY_RECURSIVE_SVD_REM;
    auto hold = [&] {
        h->flags |= RIB_HEAD_FLAG_HELD_RECURSIVE;
        return (uint8_t)11;
    };
    if (!first || !rib_route_proto_has_paths(first)) {
        // Tracked next hops still watch a head without a usable route.
        if (h->nexthop_list.count != 0)
            return 3;
        if (!first)
            return 10;
        if (c == 11)
            return p == svd ? 10 : p;
        if (c > 11)
            return p;
        return p == svd ? hold() : p;
    }
    if (p <= 10)
        return p;
    if (p == svd) {
        if (has_nexthop_users(h))
            return 10;
        return c > 11 ? svd : hold();
    }
    return p;
}
}  // namespace

uint8_t rib_redist_priority_to_fundle_priority(uint8_t cls, uint32_t tableid)
{
    if (cls < 5)
        return 0;
    if (cls <= 7)
        return 1;
    if (cls == 8)
        return 2;
    if (cls == 9)
        return 3;
    return tableid == 0xE0000000u || tableid == 0xE0800000u ? 4 : 3;
}

uint8_t rib_derive_updated_redist_priority(rib_db_t *db, rib_route_head_t *h)
{
    const uint8_t c = h->redist_prio;
    const uint16_t held = h->flags & RIB_HEAD_FLAG_HELD_RECURSIVE;
    h->flags &= (uint16_t)~RIB_HEAD_FLAG_HELD_RECURSIVE;
    uint8_t cls = derive(h);
    if (cls != 11 && held && c == 11)
        h->flags &= (uint16_t)~RIB_HEAD_FLAG_HELD_RECURSIVE;  // leaving class 11 clears the mark
    else if (cls == 11 && held)
        h->flags |= RIB_HEAD_FLAG_HELD_RECURSIVE;
    RIB_ASSERT_MSG(cls != 0, "redistribution class 0");
    if (rib_redist_priority_to_fundle_priority(cls, db->tableid) < rib_redist_priority_to_fundle_priority(c, db->tableid))
        h->flags |= RIB_HEAD_FLAG_PRIO_LOWERED;
    return cls;
}

bool rib_db_update_route_again(rib_db_t *db, rib_route_head_t *h)
{
    const rib_route_proto_t *first = h->routes;
    if (!first || !rib_route_proto_has_paths(first))
        return false;
    // A first route with paths and a class up to 10 derives that class and
    // no held mark; the update then takes the head off the tail and puts
    // it back, waking markers only when one is just before it.
    const uint8_t p = first_priority(first);
    if (p > 10 || p >= RIB_DB_NUM_CHANGEQ || h->redist_prio != p || !rib_dtl_is_queued(&h->link) ||
        h->link.index != p || db->changeq[p].tail != &h->link ||
        (h->link.prev && rib_dtl_is_client_marker(h->link.prev)))
        return false;
    h->flags &= (uint16_t)~RIB_HEAD_FLAG_HELD_RECURSIVE;
    if (h->flags & RIB_HEAD_FLAG_NO_ROUTES)
        h->flags &= (uint16_t)~RIB_HEAD_FLAG_NO_ROUTES;
    h->version = ++db->table_version;
    h->change_count++;
    return true;
}

int rib_server_update_route_redist_priority(rib_db_t *db, rib_proto_t *proto, rib_route_proto_t *r,
                                            rib_route_head_t *h)
{
    if (!h)
        h = r->head;
    rib_route_proto_t *first = h ? h->routes : nullptr;
    if (!h || !first)
        return 0;
    // Forwarding may take a diversion route's paths, whichever route it is.
    bool requeue = h->flags & RIB_HEAD_FLAG_DIVERSION;
    if (!requeue && (h->flags & RIB_HEAD_FLAG_PIC)) {
        bool any_if = false;
        for (uint32_t i = 0; first->pl && i < first->pl->count; i++)
            any_if = any_if || first->pl->paths[i].ifh != 0;
        requeue = !(first->route_flags & (1u << 12)) && !any_if && proto->type == 13 &&
                  !(r->priv_flags & RIB_PROUTE_PRIV_MIRRORED);
    }
    if (!requeue && (first->route_flags & 1u) && (r->route_flags & 2u)) {
        // The connected route's backup changed: its readers see it again.
        rib_proto_update_route(proto, r);
        requeue = true;
    }
    if (!requeue)
        return 0;
    rib_db_update_route(db, h, rib_derive_updated_redist_priority(db, h));
    return 1;
}

void rib_route_head_increment_local_nexthops(rib_db_t *db, rib_route_head_t *h)
{
    if (h->num_local_nexthops++ == 0 && h->redist_prio > 10)
        rib_db_update_route(db, h, rib_derive_updated_redist_priority(db, h));
    RIB_ASSERT(h->num_local_nexthops > 0);
}

void rib_route_head_decrement_local_nexthops(rib_db_t *db, rib_route_head_t *h)
{
    RIB_ASSERT(h->num_local_nexthops > 0);
    if (--h->num_local_nexthops == 0 && h->routes && (h->routes->type_bits & 3u) == 2)
        rib_db_update_route(db, h, rib_derive_updated_redist_priority(db, h));
}
