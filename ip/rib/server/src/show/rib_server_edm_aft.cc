// Show data of abstract forwarding tables, per VRF and AFT id, in the IID
// table: next-hop groups are routes of the pair's IID prefix, next hops
// type-18 opaques whose key carries that prefix.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "coprin_srv6.h"
#include "fib_opaque_gribi.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_opaque_db.h"
#include "rib_route.h"
#include "rib_server_edm.h"
#include "rib_server_edm_show.h"
#include "rib_server_iid_rw.h"
#include "rib_show_util.h"
#include "rib_server_welk.h"
#include "rib_ti_iid.h"
#include "rib_util.h"

namespace {
constexpr uint32_t k_ctx_aft = 4;  // the IID context of an AFT group
// A next-hop group's route: the IID prefix of its context {AFT, AFT id,
// VRF id}, as the IID manager allocates it; the IID library's code when it
// makes none.
zumet nhg_prefix(uint64_t vrf_id, uint64_t aft_id, uint8_t out[16])
{
    coprin_iid_ctx ctx{};
    ctx.kind = k_ctx_aft;
    ctx.vrf_id = vrf_id;
    ctx.aft_id = (uint32_t)aft_id;
    coprin_iid_prefix p{};
    if (zumet rc = coprin_iid_get_prefix_from_iid(2, 0, &ctx, &p); rc != 0)
        return rc;
    memcpy(out, p.addr, 16);
    return 0;
}

// The group prefixes of one VRF: the context's tag, the AFT id, then the
// VRF id, so other VRFs' groups lie between them.
bool nhg_in_range(const rib_route_head_t *h, const uint8_t pfx[16])
{
    return h->prefix_length >= 64 && memcmp(h->prefix, pfx, 4) == 0;
}
bool nhg_of_vrf(const rib_route_head_t *h, const uint8_t pfx[16]) { return memcmp(h->prefix + 8, pfx + 8, 8) == 0; }

bool nhg_head(const rib_route_head_t *h)
{
    const auto *e = static_cast<const rib_server_iid_rw_t *>(rib_route_head_iid_rw_first(h));
    return e && e->ctx_type == k_ctx_aft;
}

// An AFT id in C notation, at most 32 bits.
bool aft_id_parse(const char *a, uint64_t *out)
{
    uint64_t v = 0;
    if (!rib_edm_parse_num(a, &v) || v > UINT32_MAX)
        return false;
    *out = v;
    return true;
}

// VRF key 0 and AFT key 1 (none when open): 0x40818800 for a VRF the
// registry has no id for, or an AFT id that is no number of 32 bits.
zumet rib_edm_aft_key_parse(const backend_args_t *args, bool use_aft, uint64_t *aft_id, uint32_t *vrf_id)
{
    const char *vrf = rib_edm_key_text(args, 0);
    if (!vrf)
        return DRAVO_ERR_BAD_REQUEST;
    char dec[RIB_EDM_VRF_NAME_MAX + 1];
    const zumet rc = rib_welk_vrfname2vrfid(rib_edm_decode_vrf_name(vrf, dec, sizeof dec) == 0 ? dec : vrf, vrf_id);
    if (rc != 0)
        return DRAVO_ERR_BAD_REQUEST;
    *aft_id = 0;
    const char *a = use_aft ? rib_edm_key_text(args, 1) : nullptr;
    if (a && *a && !aft_id_parse(a, aft_id))
        return DRAVO_ERR_BAD_REQUEST;
    return 0;
}

bool key_open(const backend_args_t *args, uint32_t k) { return k >= args->nkeys || (args->wildcard_mask >> k & 1); }

// The gRIBI key of a next hop: the IID prefix of the pair, 128 bits;
// 0x40818800 when the pair has no prefix.
zumet rib_edm_build_opaque_key_from_aft(uint64_t aft_id, uint64_t vrf_id, uint8_t key[17], uint32_t *key_len)
{
    coprin_iid_prefix p{};
    if (rib_lib_iid_get_prefix_from_vrf_aft_ids(vrf_id, (uint32_t)aft_id, &p) != 0)
        return DRAVO_ERR_BAD_REQUEST;
    const int n = ondel_fib_opaque_gribi_key_encode_ext(p.addr, 128, nullptr, 0, key, 17);
    if (n < 0)
        return DRAVO_ERR_BAD_REQUEST;
    *key_len = (uint32_t)n;
    return 0;
}

// The keys as rib_edm_aft_key_parse reads them, and the IID prefix of the
// pair's group context; 0x40818800 when either is missing (a zero prefix
// is none).
zumet rib_edm_aft_iid_prefix_get(const backend_args_t *args, bool use_aft, uint64_t *aft_id, uint32_t *vrf_id,
                                 uint8_t prefix[16])
{
    memset(prefix, 0, 16);
    if (zumet rc = rib_edm_aft_key_parse(args, use_aft, aft_id, vrf_id); rc != 0)
        return rc;
    if (nhg_prefix(*vrf_id, *aft_id, prefix) != 0)
        memset(prefix, 0, 16);
    static const uint8_t zero[16] = {};
    return memcmp(prefix, zero, 16) == 0 ? DRAVO_ERR_BAD_REQUEST : 0;
}

bool head_live(const rib_opaque_head_t *h)
{
    return h && h->type == IP_OPAQUE_TYPE_AFT_NH && !h->empty && h->cdata &&
           !(h->cdata->flags & RIB_OPAQUE_CD_EXPLICIT_DEL);
}

// A writer may follow the pair's prefix with bytes of its own that tell
// its objects of one prefix apart, so a next hop is a head whose key
// begins with the bare key, whatever its length. Heads are ordered by key
// length, then bytes, so the heads of one pair lie apart, one run per key
// length. A cursor per length in use walks that length's heads in pair
// order.
struct length_cursor {
    uint32_t len;
    rib_opaque_head_t *h;
    bool valid() const { return h && h->type == IP_OPAQUE_TYPE_AFT_NH && h->key_len == len; }
};

// A cursor for every key length in use, each at its first head whose key
// is not below the bare key; shortest length first.
std::vector<length_cursor> cursors_at(rib_opaque_db_t *odb, const uint8_t key[17])
{
    std::vector<length_cursor> out;
    std::vector<uint8_t> probe(key, key + 17);
    for (;;) {
        rib_opaque_head_t *h = rib_opaque_head_get_greater_equal(odb, IP_OPAQUE_TYPE_AFT_NH, (uint32_t)probe.size(),
                                                                 probe.data(), nullptr);
        if (!h || h->type != IP_OPAQUE_TYPE_AFT_NH)
            return out;
        // Nothing of this length from the key on: on to the length found
        // (each turn is longer, so the lengths in use bound the turns).
        size_t next = h->key_len;
        if (h->key_len == probe.size()) {
            out.push_back({h->key_len, h});
            next = probe.size() + 1;
        }
        probe.assign(next, 0);
        memcpy(probe.data(), key, 17);
    }
}

// The pair next in order under the cursors (false: none left).
bool cursors_lowest(const std::vector<length_cursor> &cs, uint8_t key[17])
{
    const rib_opaque_head_t *low = nullptr;
    for (const length_cursor &c : cs)
        if (c.valid() && (!low || memcmp(c.h->key, low->key, 17) < 0))
            low = c.h;
    if (low)
        memcpy(key, low->key, 17);
    return low != nullptr;
}

// Moves every cursor past the pair's heads; the live ones, shortest key
// first, then in key order, into *live when given. The first is the one a
// get answers with.
rib_opaque_head_t *cursors_take_pair(rib_opaque_db_t *odb, std::vector<length_cursor> &cs, const uint8_t key[17],
                                     std::vector<rib_opaque_head_t *> *live = nullptr)
{
    rib_opaque_head_t *first = nullptr;
    for (length_cursor &c : cs)
        for (; c.valid() && memcmp(c.h->key, key, 17) == 0; c.h = rib_opaque_db_next_head(odb, c.h)) {
            if (!head_live(c.h))
                continue;
            if (!first)
                first = c.h;
            if (live)
                live->push_back(c.h);
        }
    return first;
}

zumet nhg_internal(dravo_edm_info_t *info, const backend_args_t *args, bool data)
{
    if (!info || !args)
        return DRAVO_ERR_BAD_REQUEST;
    dravo_edm_list_t list = nullptr;
    if (zumet rc = data ? dravo_edm_datalist_create(&list) : dravo_edm_list_create(&list); rc != 0)
        return rc;
    auto fail = [&](zumet rc) {
        data ? dravo_edm_datalist_free(list) : dravo_edm_list_free(list);
        return rc;
    };
    const uint32_t n = rib_edm_page(args);
    rib_edm_db_hold h("rib_edm_aft_nhg_internal");
    if (zumet rc = rib_db_lookup(RIB_IID_TABLEID, &h.db, 0, h.caller); rc != 0)
        return fail(rc);
    uint64_t aft = 0;
    uint32_t vrf = 0;
    uint8_t pfx[16];
    if (rib_edm_aft_iid_prefix_get(args, !key_open(args, 1), &aft, &vrf, pfx) != 0)
        return fail(DRAVO_ERR_NOT_FOUND);
    const char *a = rib_edm_key_text(args, 1);
    rib_route_head_t *head = a && *a ? rib_server_db_lookup_next_route_by_prefix(h.db, pfx, 128)
                                     : rib_server_db_lookup_route_greater_equal(h.db, pfx, 64);
    uint32_t added = 0;
    zumet rc = 0;
    for (; head; head = rib_server_db_lookup_next_route(h.db, head)) {
        if (!nhg_in_range(head, pfx))
            break;
        // Entries are the VRF's heads whose first IID rewrite is of the AFT
        // kind.
        if (!nhg_of_vrf(head, pfx) || !nhg_head(head))
            continue;
        if (added == n) {
            dravo_edm_list_set_more_flag(list);
            break;
        }
        uint64_t id = 0;
        for (int i = 0; i < 4; i++)
            id = id << 8 | head->prefix[4 + i];
        char name[24];
        snprintf(name, sizeof name, "0x%llx", (unsigned long long)id);
        if (data) {
            void *buf = nullptr;
            uint32_t len = 0;
            if ((rc = rib_edm_route_bag_encode(h.db, head, head->routes, false, &buf, &len)) == 0)
                rc = dravo_edm_datalist_add(list, name, DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
            free(buf);
            if (rc != 0)
                break;
        } else if (dravo_edm_list_add(list, name, DRAVO_ITEM_DATATYPE_BAG, 0) != 0) {
            break;  // a name list ends with what it holds
        }
        added++;
    }
    if (rc != 0 || !added)
        return fail(added ? rc : DRAVO_ERR_NOT_FOUND);
    info->list = list;
    return 0;
}

zumet nh_internal(dravo_edm_info_t *info, const backend_args_t *args, bool data)
{
    if (!info || !args || key_open(args, 0))
        return DRAVO_ERR_BAD_REQUEST;
    dravo_edm_list_t list = nullptr;
    if (zumet rc = data ? dravo_edm_datalist_create(&list) : dravo_edm_list_create(&list); rc != 0)
        return rc;
    auto fail = [&](zumet rc) {
        data ? dravo_edm_datalist_free(list) : dravo_edm_list_free(list);
        return rc;
    };
    const uint32_t n = rib_edm_page(args);
    rib_edm_db_hold h("rib_edm_aft_nh_opaque_internal");
    if (zumet rc = rib_db_lookup(RIB_IID_TABLEID, &h.db, 0, h.caller); rc != 0)
        return fail(rc);
    rib_edm_read_lock lock(h.db->opaque_db.lock, h.caller);
    uint64_t aft = 0;
    uint32_t vrf = 0;
    // A continuation names the AFT after which to go on, in the key or,
    // the key left open, as the start name.
    const bool after = args->start && *args->start;
    const char *a = key_open(args, 1) ? (after ? args->start : nullptr) : rib_edm_key_text(args, 1);
    if (rib_edm_aft_key_parse(args, false, &aft, &vrf) != 0 || (a && *a && !aft_id_parse(a, &aft)))
        return fail(DRAVO_ERR_NOT_FOUND);
    rib_opaque_db_t *odb = &h.db->opaque_db;
    uint8_t key[17] = {};
    uint32_t key_len = 0;
    if (a && *a && rib_edm_build_opaque_key_from_aft(aft, vrf, key, &key_len) != 0)
        return fail(DRAVO_ERR_NOT_FOUND);
    std::vector<length_cursor> cs = cursors_at(odb, key);
    if (cs.empty())
        return fail(DRAVO_ERR_NOT_FOUND);
    // After the start name: past every head of its pair.
    if (a && *a && after)
        cursors_take_pair(odb, cs, key);
    // Every live head is an entry, named by its pair's AFT id. A pair's
    // heads go on one page, which may run past its count for them: a
    // continuation names the pair and goes on past all its heads.
    uint32_t added = 0;
    uint8_t pair[17];
    std::vector<rib_opaque_head_t *> heads;
    bool more = false;
    while (!more && cursors_lowest(cs, pair)) {
        heads.clear();
        cursors_take_pair(odb, cs, pair, &heads);
        bool started = false;
        for (rib_opaque_head_t *head : heads) {
            uint32_t v = 0, id = 0;
            if (rib_opaque_gribi_key_vrf_aft_get(head, &v, &id) != 0 || v != vrf)
                continue;
            if (added >= n && !started) {
                dravo_edm_list_set_more_flag(list);
                more = true;
                break;
            }
            started = true;
            char name[24];
            snprintf(name, sizeof name, "0x%lx", (unsigned long)id);
            zumet rc;
            if (data) {
                void *buf = nullptr;
                uint32_t len = 0;
                if ((rc = rib_edm_opaque_bag_encode(&buf, &len, head, head->cdata)) == 0)
                    rc = dravo_edm_datalist_add(list, name, DRAVO_ITEM_DATATYPE_BAG, 0, buf, len);
                free(buf);
            } else {
                rc = dravo_edm_list_add(list, name, DRAVO_ITEM_DATATYPE_BAG, 0);
            }
            if (rc != 0)
                return fail(rc);
            added++;
        }
    }
    if (!added)
        return fail(DRAVO_ERR_NOT_FOUND);
    info->list = list;
    return 0;
}
}  // namespace

zumet rib_edm_aft_nhg_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || key_open(args, 0) || key_open(args, 1))
        return DRAVO_ERR_BAD_REQUEST;
    uint64_t aft = 0;
    uint32_t vrf = 0;
    uint8_t pfx[16];
    if (rib_edm_aft_iid_prefix_get(args, true, &aft, &vrf, pfx) != 0)
        return DRAVO_ERR_NOT_FOUND;
    rib_edm_db_hold h("rib_edm_aft_nhg_get");
    if (zumet rc = rib_db_lookup(RIB_IID_TABLEID, &h.db, 0, h.caller); rc != 0)
        return rc;
    rib_route_head_t *head = rib_server_db_lookup_exact_route(h.db, pfx, 128);
    // As the list: a route there that is no group is not one.
    if (!head || !nhg_head(head))
        return DRAVO_ERR_NOT_FOUND;
    if (rib_debug_on(RIB_DEBUG_EDM)) {
        char text[INET6_ADDRSTRLEN] = "";
        inet_ntop(AF_INET6, pfx, text, sizeof text);
        rib_debug_line(RIB_DEBUG_EDM, "%s%s: [0x%08x] Found: vrf: 0x%x, AFT ID %lu, prefix %s",
                       rib_debug_pre(RIB_DEBUG_EDM, nullptr), "rib_edm_aft_nhg_get", RIB_IID_TABLEID, vrf,
                       (unsigned long)aft, text);
    }
    rib_timestamp_offset_update();
    void *buf = nullptr;
    uint32_t len = 0;
    if (zumet rc = rib_edm_route_bag_encode(h.db, head, head->routes, false, &buf, &len); rc != 0)
        return rc;
    rib_edm_get_reply(info, buf, len);
    return 0;
}

zumet rib_edm_aft_nhg_list(dravo_edm_info_t *info, const backend_args_t *args) { return nhg_internal(info, args, false); }
zumet rib_edm_aft_nhg_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return nhg_internal(info, args, true);
}

zumet rib_edm_aft_nh_opaque_get(dravo_edm_info_t *info, const backend_args_t *args)
{
    if (!info || !args || key_open(args, 0) || key_open(args, 1))
        return DRAVO_ERR_BAD_REQUEST;
    uint64_t aft = 0;
    uint32_t vrf = 0;
    if (rib_edm_aft_key_parse(args, true, &aft, &vrf) != 0)
        return DRAVO_ERR_NOT_FOUND;
    rib_edm_db_hold h("rib_edm_aft_nh_opaque_get");
    if (zumet rc = rib_db_lookup(RIB_IID_TABLEID, &h.db, 0, h.caller); rc != 0)
        return rc;
    rib_edm_read_lock lock(h.db->opaque_db.lock, h.caller);
    uint8_t key[17];
    uint32_t key_len = 0;
    if (rib_edm_build_opaque_key_from_aft(aft, vrf, key, &key_len) != 0)
        return DRAVO_ERR_NOT_FOUND;
    std::vector<length_cursor> cs = cursors_at(&h.db->opaque_db, key);
    rib_opaque_head_t *head = cursors_take_pair(&h.db->opaque_db, cs, key);
    if (!head)
        return DRAVO_ERR_NOT_FOUND;
    if (const rib_opaque_client_data_t *d = head->cdata)
        rib_debug_line(RIB_DEBUG_EDM, "%s%s: [0x%08x] Found: type=%d, clientid=%d, protoid=%d, key size=%d, data size=%d",
                       rib_debug_pre(RIB_DEBUG_EDM, nullptr), "rib_edm_aft_nh_opaque_get", RIB_IID_TABLEID,
                       (int)head->type, (int)d->client_id, (int)d->protoid, (int)head->key_len, (int)d->data_len);
    void *buf = nullptr;
    uint32_t len = 0;
    if (zumet rc = rib_edm_opaque_bag_encode(&buf, &len, head, head->cdata); rc != 0)
        return rc;
    rib_edm_get_reply(info, buf, len);
    return 0;
}

zumet rib_edm_aft_nh_opaque_list(dravo_edm_info_t *info, const backend_args_t *args)
{
    return nh_internal(info, args, false);
}
zumet rib_edm_aft_nh_opaque_datalist(dravo_edm_info_t *info, const backend_args_t *args)
{
    return nh_internal(info, args, true);
}
