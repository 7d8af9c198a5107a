// Best-path order of the per-protocol routes of a head: paths, cost
// community, distance, metric, connected flag, mirrored flag, then the
// protocol and client ids.
#include <string.h>

#include "bgp_extcomm.h"
#include "kelvo.h"
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_io.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_queue.h"
#include "rib_route.h"

namespace {
// The extended communities of the first non-backup path that carries a
// set, with the set's own flag word: the producer says whether it holds a
// cost community. Values are kept as the producer gave them.
bool first_ecomm(const rib_route_proto_t *r, bgp_extcomm_set_t *set, uint64_t *vals, uint16_t cap)
{
    if (!r->pl)
        return false;
    for (uint16_t i = 0; i < r->pl->count; i++) {
        const rib_path_t *p = &r->pl->paths[i];
        uint16_t n, flags;
        const uint8_t *raw;
        if (rib_path_is_backup(p) || !rib_path_ext_comm_set(p, &n, &flags, &raw))
            continue;
        if (n > cap)
            n = cap;
        memcpy(vals, raw, 8u * n);
        *set = {n, flags, vals};
        return true;
    }
    return false;
}

int sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

int rib_route_ids_compare(uint16_t pa, uint16_t pb, uint16_t ca, uint16_t cb)
{
    // Each 16-bit id as two bytes in memory order, low-order byte first.
    uint8_t a[4] = {(uint8_t)pa, (uint8_t)(pa >> 8), (uint8_t)ca, (uint8_t)(ca >> 8)};
    uint8_t b[4] = {(uint8_t)pb, (uint8_t)(pb >> 8), (uint8_t)cb, (uint8_t)(cb >> 8)};
    for (int i = 0; i < 4; i++)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

int rib_route_proto_cmp(const rib_route_proto_t *a, const rib_route_proto_t *b)
{
    bool pa = rib_route_proto_has_paths(a), pb = rib_route_proto_has_paths(b);
    if (pa != pb)
        return pa ? -1 : 1;
    if (!pa)
        return 0;
    bgp_extcomm_set_t sa, sb;
    uint64_t va[8], vb[8];
    if (first_ecomm(a, &sa, va, 8) && first_ecomm(b, &sb, vb, 8) && (sa.flags & BGP_EXTCOMM_FLAG_COST) &&
        (sb.flags & BGP_EXTCOMM_FLAG_COST)) {
        if (int c = bgp_extcomm_cost_compare(&sa, &sb, 0))
            return sign(c);
    }
    return rib_route_proto_cmp_tie_breaker(a, b);
}

int rib_route_proto_cmp_tie_breaker(const rib_route_proto_t *a, const rib_route_proto_t *b)
{
    if (a->distance != b->distance)
        return a->distance < b->distance ? -1 : 1;
    if (a->metric != b->metric)
        return a->metric < b->metric ? -1 : 1;
    if ((a->route_flags & 1) != (b->route_flags & 1))
        return (a->route_flags & 1) ? -1 : 1;
    if (b->priv_flags & RIB_PROUTE_PRIV_MIRRORED)
        return -1;
    if (a->priv_flags & RIB_PROUTE_PRIV_MIRRORED)
        return 1;
    int c = rib_route_ids_compare(a->protoid, b->protoid, a->client_id, b->client_id);
    // (protocol, client) is unique on a head: equality is an internal error.
    RIB_ASSERT_MSG(c != 0, "duplicate route on head");
    return c;
}

namespace {
#define RIB_LOG_ROUTE(fmt, r)                                                                                 \
    vesk_syslog(KELVO_SEV_ERR, fmt, (int)(r)->distance, (int)(r)->metric, (int)(r)->protoid, (int)(r)->client_id, \
                (int)rib_pathlist_count((r)->pl))

// Route r goes in front of next, which it sorts before: behind next it must
// sort before the rest too. One that does not means the list was out of
// order; the list and the two routes go to the system log, and r stays
// where the walk placed it.
void check_order(const rib_route_head_t *h, const rib_route_proto_t *r, const rib_route_proto_t *next)
{
    if (!next || !next->next || rib_route_proto_cmp(r, next->next) <= 0)
        return;
    for (const rib_route_proto_t *o = h->routes; o; o = o->next)
        if (o != r)
            RIB_LOG_ROUTE("Route distance %d metric %d protoid %d clientid %d numpaths %d", o);
    RIB_LOG_ROUTE("PrevRoute distance %d metric %d protoid %d clientid %d numpaths %d", next);
    RIB_LOG_ROUTE("Proute distance %d metric %d protoid %d clientid %d numpaths %d", r);
}
#undef RIB_LOG_ROUTE
}  // namespace

namespace {
void note_path_kinds(rib_route_head_t *h, const rib_route_proto_t *r)
{
    for (uint16_t i = 0; r->pl && i < r->pl->count; i++) {
        if (r->pl->paths[i].pub_flags & RIB_PATH_PUB_DIVERSION)
            h->flags |= RIB_HEAD_FLAG_DIVERSION;
        if (r->pl->paths[i].pub_flags & RIB_PATH_PUB_BACKUP)
            h->flags |= RIB_HEAD_FLAG_PIC;
    }
}
}  // namespace

int rib_route_head_insert_proto(rib_route_head_t *h, rib_route_proto_t *r)
{
    r->head = h;
    note_path_kinds(h, r);
    if (!h->routes || rib_route_proto_cmp(r, h->routes) < 0) {
        check_order(h, r, h->routes);
        r->next = h->routes;
        h->routes = r;
        return 1;
    }
    rib_route_proto_t *prev = h->routes;
    while (prev->next && rib_route_proto_cmp(r, prev->next) >= 0)
        prev = prev->next;
    check_order(h, r, prev->next);
    r->next = prev->next;
    prev->next = r;
    return 0;
}

int rib_route_head_update_proto(rib_route_head_t *h, rib_route_proto_t *r)
{
    if (h->routes == r) {
        rib_route_head_remove_proto(h, r);
        // Moves back only behind successors it sorts strictly after.
        if (!h->routes || rib_route_proto_cmp(r, h->routes) <= 0) {
            r->next = h->routes;
            h->routes = r;
            return 0;
        }
        rib_route_proto_t *prev = h->routes;
        while (prev->next && rib_route_proto_cmp(r, prev->next) > 0)
            prev = prev->next;
        check_order(h, r, prev->next);
        r->next = prev->next;
        prev->next = r;
        return 1;
    }
    rib_route_proto_t *pred = h->routes;
    while (pred && pred->next != r)
        pred = pred->next;
    if (!pred)
        return rib_route_head_insert_proto(h, r);  // not on the list: placed as new
    pred->next = r->next;
    r->next = nullptr;
    note_path_kinds(h, r);
    if (rib_route_proto_cmp(h->routes, r) > 0) {
        check_order(h, r, h->routes);
        r->next = h->routes;
        h->routes = r;
        return 1;
    }
    // Not before its old predecessor: forward past the later routes it sorts
    // strictly after (an equal one keeps it in place). Before it: behind the
    // last earlier route it does not sort before, never ahead of the first.
    rib_route_proto_t *prev = pred;
    if (rib_route_proto_cmp(r, pred) >= 0) {
        while (prev->next && rib_route_proto_cmp(r, prev->next) > 0)
            prev = prev->next;
    } else {
        const rib_route_proto_t *end = pred->next;
        prev = h->routes;
        while (prev->next != end && rib_route_proto_cmp(r, prev->next) >= 0)
            prev = prev->next;
    }
    check_order(h, r, prev->next);
    r->next = prev->next;
    prev->next = r;
    return 0;
}

void rib_server_update_proto_route_and_adverts(rib_db_t *db, rib_proto_s *proto, rib_route_proto_t *r)
{
    RIB_ASSERT_MSG(db && proto && r, "rib_server_update_proto_route_and_adverts");
    // Readers that had read the whole queue now sit before the route.
    if (rib_dtl_is_queued(&r->link)) {
        rib_proto_update_route(proto, r);
        rib_notify_preceding_clients(&r->link);
    }
    if (r->head)
        rib_db_hooks.redist_update_advertisements(db, r->head);
}

namespace {
// Wakes the readers of the route's protocol queue and moves it to the tail.
void requeue_route(rib_db_t *db, rib_route_proto_t *r)
{
    rib_proto_t *p = nullptr;
    if (!rib_dtl_is_queued(&r->link) || rib_proto_lookup(&db->protos, r->protoid, &p) != 0)
        return;
    rib_proto_update_route(p, r);
    rib_notify_preceding_clients(&r->link);
}
}  // namespace

void rib_server_update_active_route_and_adverts(rib_db_t *db, rib_route_advertisement_t *a)
{
    RIB_ASSERT_MSG(db && a && a->head, "rib_server_update_active_route_and_adverts");
    rib_route_head_t *h = a->head;
    // The changed record itself joins (or moves to the tail of) its queue.
    rib_db_hooks.redist_advert_changed(db, a);
    rib_route_proto_t *first = h->routes;
    if (!first)
        return;
    if (a->deleted)
        requeue_route(db, first);
    rib_route_proto_t *r = first;
    if ((first->route_flags & 1) && first->next && (first->next->route_flags & 2))
        r = first->next;
    if (r->route_flags & 2)
        requeue_route(db, r);
    // Readers of the table change queue see the head again.
    rib_db_update_route(db, h, r->priority ? r->priority : 10);
    rib_db_hooks.redist_update_advertisements(db, h);
}
