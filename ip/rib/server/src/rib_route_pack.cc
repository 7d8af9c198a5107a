// Legacy client form of a route and its paths.
#include "rib_route_pack.h"

#include <string.h>

#include "rib_db.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_route.h"
#include "rib_util.h"
#include "rib_wire.h"
#include "tarnel/rib_tlv.h"

namespace {
bool v4(const rib_db_t *) { return rib_db_afi() == 1; }
size_t route_len(const rib_db_t *db) { return v4(db) ? RIB_LEGACY_ROUTE_LEN_V4 : RIB_LEGACY_ROUTE_LEN_V6; }
size_t path_len(const rib_db_t *db) { return v4(db) ? RIB_LEGACY_PATH_LEN_V4 : RIB_LEGACY_PATH_LEN_V6; }
constexpr uint32_t k_rp_bgp_kind = 13;  // "bgp" of the debug strings
// The lookup and listing replies carry every path, at most 255 (an 8-bit
// count).
uint32_t paths_sent(const rib_db_t *, const rib_route_proto_t *r)
{
    uint32_t n = r->pl ? r->pl->count : 0;
    return n > 255 ? 255 : n;
}

void put_route(uint8_t *v, const rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *r,
               uint32_t metric)
{
    uint32_t n = paths_sent(db, r);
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
    size_t n = r ? paths_sent(db, r) : 0;
    return RIB_TLV_HDR_LEN + route_len(db) + n * (2 * RIB_TLV_HDR_LEN + path_len(db)) + RIB_TLV_HDR_LEN;
}

size_t rib_route_copy_to_client_route(uint8_t *rec, size_t room, const rib_db_t *db, const rib_route_head_t *h,
                                      uint32_t metric)
{
    const rib_route_proto_t *r = h->routes;
    if (!r || rib_route_client_size(db, h) > room)
        return 0;
    size_t size = rib_route_client_size(db, h);
    memset(rec, 0, size);
    uint8_t *pos = rec;
    uint64_t left = room;
    rib_tlv_stamp(RIB_TLV_ROUTE, (uint16_t)route_len(db), &pos, &left);
    put_route(pos, db, h, r, metric);
    pos += route_len(db);
    for (uint32_t i = 0; i < paths_sent(db, r); i++) {
        rib_tlv_stamp(RIB_TLV_ROUTE_PATH, (uint16_t)path_len(db), &pos, &left);
        put_path(pos, db, &r->pl->paths[i]);
        pos += path_len(db);
        rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &pos, &left);
    }
    rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &pos, &left);
    RIB_ASSERT_MSG((size_t)(pos - rec) == size, "nbytes == ((char*)bufptr - (char*)initial_bufptr)");
    return size;
}

uint32_t rib_server_num_paths_to_pack(const rib_route_proto_t *r, uint32_t limit)
{
    RIB_ASSERT_MSG(r, "proute");
    if (!r->pl)
        return 0;
    return r->pl->count < limit ? r->pl->count : limit;
}

bool rib_route_copy_path_wanted(const rib_path_t *p, bool backups, bool pic)
{
    if (!(p->pub_flags & 0x2000u) && (p->pub_flags & 0x1000u))
        return false;
    if (!backups && (p->pub_flags & RIB_PATH_PUB_SERVER_BACKUP_ID))
        return false;
    return pic || !(p->pub_flags & (RIB_PATH_PUB_PIC | RIB_PATH_PUB_BACKUP));
}

uint32_t rib_tlv_get_algo_label_stamp_size_internal(uint32_t count)
{
    if (count == 0 || count > RIB_ALGO_LABELS_MAX) {
        // A set the record cannot say is left out, never asserted on.
        RIB_ERRMSG(generic_error, "rib_tlv_get_algo_label_stamp_size_internal", "label set of 0 or over 256 labels");
        return 0;
    }
    return (RIB_TLV_HDR_LEN + 12) * count;
}

bool rib_tlv_stamp_route_algo_label_set(const rib_algo_label_set_t *set, uint8_t **pos, uint64_t *left)
{
    uint32_t need = set ? rib_tlv_get_algo_label_stamp_size_internal(set->count) : 0;
    if (!need || need > *left)
        return false;
    for (uint32_t i = 0; i < set->count; i++) {
        rib_tlv_stamp(RIB_TLV_ROUTE_ALGO_LABEL, 12, pos, left);
        uint8_t *v = *pos;
        v[0] = 1;
        v[1] = 2;
        v[2] = 0;
        v[3] = set->labels[i].algo_id;
        memcpy(v + 4, &set->labels[i].label, 4);
        memcpy(v + 8, &set->labels[i].value, 4);
        *pos += 12;
    }
    return true;
}

bool rib_route_head_paths_have_no_ifh(const rib_route_head_t *h)
{
    const rib_route_proto_t *a = h->routes;
    if (!(h->flags & RIB_HEAD_FLAG_PIC) || !a || (a->route_flags & 0x1000u))
        return false;
    for (uint32_t i = 0; a->pl && i < a->pl->count; i++)
        if (a->pl->paths[i].ifh)
            return false;
    return true;
}

int rib_server_redist_get_active_proutes(const rib_db_t *db, const rib_route_head_t *h,
                                         const rib_route_proto_t *out[2])
{
    out[0] = h->routes;
    out[1] = nullptr;
    if (!rib_route_head_paths_have_no_ifh(h))
        return 1;
    for (const rib_route_proto_t *r = h->routes->next; r; r = r->next) {
        rib_proto_t *p = nullptr;
        if (rib_proto_lookup(&db->protos, r->protoid, &p) != 0 || p->type != k_rp_bgp_kind ||
            (r->priv_flags & RIB_PROUTE_PRIV_MIRRORED))
            continue;
        out[1] = r;
        return 2;
    }
    return 1;
}

bool rib_route_path_is_single_backup_match(const rib_path_t *p, uint32_t a, uint32_t b)
{
    return a == 1 && b == 1 && (p->pub_flags & RIB_PATH_PUB_BACKUP);
}

bool rib_route_head_first_proute_flagged(const rib_route_head_t *h)
{
    return h->routes && (h->routes->route_flags & 0x3u);
}
