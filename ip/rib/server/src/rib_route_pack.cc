// Legacy client form of a route and its paths.
#include "rib_route_pack.h"

#include <string.h>

#include "rib_db.h"
#include "rib_route.h"
#include "rib_wire.h"
#include "tarnel/rib_tlv.h"

namespace {
bool v4(const rib_db_t *) { return rib_db_afi() == 1; }
size_t route_len(const rib_db_t *db) { return v4(db) ? RIB_LEGACY_ROUTE_LEN_V4 : RIB_LEGACY_ROUTE_LEN_V6; }
size_t path_len(const rib_db_t *db) { return v4(db) ? RIB_LEGACY_PATH_LEN_V4 : RIB_LEGACY_PATH_LEN_V6; }
// The record carries at most 255 paths (an 8-bit count).
uint32_t paths_sent(const rib_route_proto_t *r)
{
    uint32_t n = r->pl ? r->pl->count : 0;
    return n > 255 ? 255 : n;
}

void put_route(uint8_t *v, const rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *r,
               uint32_t metric)
{
    uint32_t n = paths_sent(r);
    uint32_t total = r->pl ? r->pl->count : 0;
    v[0] = h->prefix_length;
    v[1] = (uint8_t)(total > 255 ? 255 : total);
    v[2] = (uint8_t)(n ? n - 1 : 0);
    v[3] = (uint8_t)n;
    v[5] = r->priority;
    put16(v + 6, r->route_type);
    put16(v + 8, r->distance);
    put16(v + 10, r->protoid);
    // IPv4: the prefix at 12 and every later field 16 bytes lower.
    size_t d = v4(db) ? 16 : 0;
    memcpy(v + (v4(db) ? 12 : 16), h->prefix, rib_db_addr_len());
    put32(v + 32 - d, db->tableid);
    put32(v + 36 - d, 0x100001u);  // no local label
    put16(v + 40 - d, 0xFFFF);
    put32(v + 44 - d, r->tag);
    put32(v + 48 - d, r->route_flags);
    put32(v + 52 - d, metric);
    put32(v + 56 - d, h->change_count);
    put32(v + 60 - d, r->attr_id);
}

void put_path(uint8_t *v, const rib_db_t *db, const rib_path_t *p)
{
    bool f4 = v4(db);
    uint32_t a = rib_db_addr_len();
    put32(v + 0, p->nh_tableid ? p->nh_tableid : db->tableid);
    put32(v + 4, p->ifh);
    put32(v + 8, p->pub_flags);
    memcpy(v + (f4 ? 12 : 16), p->nh, a);
    memcpy(v + (f4 ? 16 : 32), p->infosrc, a);
    size_t d = f4 ? 28 : 0;
    put32(v + 48 - d, 1);
    put32(v + 52 - d, p->load_metric);
    // The reader takes the three labels as they stand (host order).
    for (int i = 0; i < 3; i++) {
        uint32_t l = i < p->num_labels ? p->labels[i] : RIB_LABEL_NONE;
        memcpy(v + 56 - d + 4 * i, &l, 4);
    }
    put32(v + 68 - d, p->tunnel_id);
    put32(v + 72 - d, 0);
    v[76 - d] = (uint8_t)p->path_id;
    v[77 - d] = (uint8_t)p->backup_id;
    v[78 - d] = p->num_labels;
    v[79 - d] = p->num_remote_backups;
}
}  // namespace

size_t rib_route_client_size(const rib_db_t *db, const rib_route_head_t *h)
{
    const rib_route_proto_t *r = h->routes;
    size_t n = r ? paths_sent(r) : 0;
    return RIB_TLV_HDR_LEN + route_len(db) + n * (2 * RIB_TLV_HDR_LEN + path_len(db)) + RIB_TLV_HDR_LEN;
}

size_t rib_route_copy_to_client_route(uint8_t *rec, size_t room, const rib_db_t *db, const rib_route_head_t *h,
                                      uint32_t metric)
{
    const rib_route_proto_t *r = h->routes;
    if (!r || rib_route_client_size(db, h) > room)
        return 0;
    memset(rec, 0, rib_route_client_size(db, h));
    uint8_t *pos = rec;
    uint64_t left = room;
    rib_tlv_stamp(RIB_TLV_ROUTE, (uint16_t)route_len(db), &pos, &left);
    put_route(pos, db, h, r, metric);
    pos += route_len(db);
    for (uint32_t i = 0; i < paths_sent(r); i++) {
        rib_tlv_stamp(RIB_TLV_ROUTE_PATH, (uint16_t)path_len(db), &pos, &left);
        put_path(pos, db, &r->pl->paths[i]);
        pos += path_len(db);
        rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &pos, &left);
    }
    rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &pos, &left);
    return (size_t)(pos - rec);
}
