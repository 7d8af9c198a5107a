// Advertisements of protocols on route heads, and heads without routes.
#include "rib_adv.h"

#include <stdlib.h>
#include <string.h>

#include "rib_client.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_gc.h"
#include "rib_proto.h"
#include "rib_route.h"
#include "rib_route_lookup.h"

namespace {
// Redistribution class of a head that carries no route.
constexpr uint8_t k_adv_head_class = 12;

const char *adv_proto_name(const rib_proto_s *p)
{
    return rib_debug_proto_names(p->name, p->instance);
}

bool adv_comms_equal(const rib_route_advertisement_t *a, const rib_adv_comms *c)
{
    uint16_t n = c ? c->count : 0;
    return a->comm_count == n && (!n || (a->comm_flags == c->flags && memcmp(a->comms, c->values, 8u * n) == 0));
}

void adv_comms_store(rib_route_advertisement_t *a, const rib_adv_comms *c)
{
    a->comm_count = c ? c->count : 0;
    a->comm_flags = c && c->count ? c->flags : 0;
    if (a->comm_count)
        memcpy(a->comms, c->values, 8u * a->comm_count);
}

// The prefix with the bits beyond len cleared.
void adv_mask(uint8_t *p, uint32_t len)
{
    for (uint32_t i = 0; i < 16; i++) {
        uint32_t bits = len > 8 * i ? len - 8 * i : 0;
        p[i] &= bits >= 8 ? 0xFF : (uint8_t)(0xFF << (8 - bits));
    }
}

struct adv_ctx {
    rib_client_t *c = nullptr;
    rib_db_t *db = nullptr;
    rib_proto_s *proto = nullptr;
    rib_client_proto_t *cp = nullptr;
    uint8_t prefix[16] = {};
};

// Client, table for writing, protocol; the first failure is the result.
zumet adv_begin(adv_ctx *x, uint32_t tableid, uint16_t protoid, uint16_t client_id, const uint8_t *prefix,
                uint32_t len, const char *fn)
{
    if (len > rib_db_max_prefix_len())
        return RIB_ERR_INVALID_ARG;
    memcpy(x->prefix, prefix, rib_db_addr_len());
    adv_mask(x->prefix, len);
    zumet rc = rib_client_lookup(client_id, 1, &x->c, fn);
    if (rc != 0)
        return rc;
    if ((rc = rib_db_lookup(tableid, &x->db, 1, fn)) != 0)
        return rc;
    if ((rc = rib_proto_lookup(&x->db->protos, protoid, &x->proto)) != 0)
        return rc;
    x->cp = rib_client_proto_find(x->c, tableid, protoid);
    return 0;
}

void adv_end(adv_ctx *x, const char *fn)
{
    if (x->c)
        rib_client_release(x->c, fn);
    if (x->db)
        rib_db_release(x->db, fn);
}
}  // namespace

zumet rib_server_route_head_add(rib_db_t *db, const uint8_t *prefix, uint8_t len, rib_route_head_t **out)
{
    *out = nullptr;
    if (db->current_prefix_count >= db->conf_prefix_limit) {
        char pfx[80];
        rib_debug_line(RIB_DEBUG_ROUTING, "%s Prefix limit reached, not setting label for %s",
                       "rib_server_route_head_add", rib_prefix_text(prefix, len, pfx, sizeof pfx));
        return RIB_ERR_PREFIX_LIMIT;
    }
    uint8_t p[16] = {};
    memcpy(p, prefix, rib_db_addr_len());
    rib_route_head_t *h = rib_route_head_create(db->rib_route_head_chunk, p, len);
    if (!h)
        return RIB_ERR_NOMEM;
    h->flags |= RIB_HEAD_FLAG_NO_ROUTES;
    if (radix_insert(&db->route_tree, &h->node) != 0) {
        chunk_free(db->rib_route_head_chunk, h);
        return RIB_ERR_NOMEM;
    }
    rib_db_update_route(db, h, k_adv_head_class);
    rib_db_prefix_count_inc(db);
    db->num_svdrem_prefix++;
    *out = h;
    return 0;
}

zumet rib_route_head_set_advertisement(rib_route_head_t *h, rib_db_t *db, rib_proto_s *proto,
                                       rib_client_proto_s *cp, uint8_t opaque_flags, uint32_t opaque_value,
                                       const rib_adv_comms *comms)
{
    const char *fn = "rib_route_head_set_advertisement";
    uint16_t client_id = cp->client->client_id;
    rib_route_advertisement_t *a = rib_route_head_claim_advertisement(h, proto->protoid, client_id);
    char pfx[80];
    rib_prefix_text(h->prefix, h->prefix_length, pfx, sizeof pfx);
    if (a) {
        bool same = adv_comms_equal(a, comms);
        if (!same)
            adv_comms_store(a, comms);
        rib_debug_line(RIB_DEBUG_ROUTING, "%s Update advert for proto %s to route %s, ext comms %schanged", fn,
                       adv_proto_name(proto), pfx, same ? "un" : "");
        if (a->opaque_value != opaque_value || a->opaque_flags != opaque_flags) {
            rib_debug_line(RIB_DEBUG_ROUTING,
                           "%s Update advertisment for proto %s to route %s,  opaque changed. current - 0x%x/%d, "
                           "updated - 0x%x/%d",
                           fn, adv_proto_name(proto), pfx, a->opaque_value, a->opaque_flags, opaque_value,
                           opaque_flags);
            a->opaque_value = opaque_value;
            a->opaque_flags = opaque_flags;
        }
    } else {
        a = rib_route_advertisement_create(proto->protoid, client_id, opaque_flags, opaque_value, comms);
        if (!a) {
            if (!h->routes && !h->adverts)
                rib_server_gc_db_schedule(db);
            return RIB_ERR_NOMEM;
        }
        rib_route_head_add_advertisement(h, a);
        rib_debug_line(RIB_DEBUG_ROUTING, "%s Add advert for proto %s to route %s. opaque - 0x%x/%d", fn,
                       adv_proto_name(proto), pfx, opaque_value, opaque_flags);
    }
    rib_server_update_active_route_and_adverts(db, a);
    return 0;
}

zumet rib_route_head_unset_advertisement(rib_route_head_t *h, rib_db_t *db, rib_proto_s *proto,
                                         rib_client_proto_s *cp)
{
    uint16_t client_id = cp->client->client_id;
    if (rib_route_advertisement_t *a = rib_route_head_find_advertisement(h, proto->protoid, client_id)) {
        // Kept, marked, until the protocol's collection frees it.
        a->deleted = 1;
        char pfx[80];
        rib_debug_line(RIB_DEBUG_ROUTING, "%s Delete advert for proto %s from route for %s",
                       "rib_route_head_unset_advertisement", adv_proto_name(proto),
                       rib_prefix_text(h->prefix, h->prefix_length, pfx, sizeof pfx));
        rib_server_update_active_route_and_adverts(db, a);
        rib_server_gc_proto_schedule(proto);
        return 0;
    }
    return RIB_ERR_ADV_NOT_FOUND;
}

zumet rib_server_set_advertisement(uint32_t tableid, uint16_t protoid, uint16_t client_id, const uint8_t *prefix,
                                   uint32_t len, uint8_t opaque_flags, uint32_t opaque_value,
                                   const rib_adv_comms *comms, zumet *err)
{
    const char *fn = "rib_server_set_advertisement";
    adv_ctx x;
    zumet rc = comms && comms->count > RIB_ADV_MAX_COMMS ? RIB_ERR_INVALID_ARG
                                                          : adv_begin(&x, tableid, protoid, client_id, prefix, len, fn);
    if (rc == 0 && x.cp && !x.cp->closed) {
        rib_route_head_t *h = rib_server_db_lookup_exact_head(x.db, x.prefix, len);
        bool existed = false;
        for (rib_route_advertisement_t *a = h ? h->adverts : nullptr; a && !existed; a = a->next)
            existed = a->protoid == protoid && a->client_id == client_id && !a->deleted;
        if (!h)
            rc = rib_server_route_head_add(x.db, x.prefix, (uint8_t)len, &h);
        if (rc == 0)
            rc = rib_route_head_set_advertisement(h, x.db, x.proto, x.cp, opaque_flags, opaque_value, comms);
        rib_stats_update_adv(&x.cp->stats, 1, existed, rc == 0);
    }
    adv_end(&x, fn);
    if (err)
        *err = rc;
    return rc;
}

zumet rib_server_unset_advertisement(uint32_t tableid, uint16_t protoid, uint16_t client_id, const uint8_t *prefix,
                                     uint32_t len, zumet *err)
{
    const char *fn = "rib_server_unset_advertisement";
    adv_ctx x;
    zumet rc = adv_begin(&x, tableid, protoid, client_id, prefix, len, fn);
    if (rc == 0 && x.cp && !x.cp->closed) {
        rib_route_head_t *h = rib_server_db_lookup_exact_head(x.db, x.prefix, len);
        rc = h ? rib_route_head_unset_advertisement(h, x.db, x.proto, x.cp) : RIB_ERR_ADV_NOT_FOUND;
        rib_stats_update_adv(&x.cp->stats, 0, 0, rc == 0);
    }
    adv_end(&x, fn);
    if (err)
        *err = rc;
    return rc;
}
