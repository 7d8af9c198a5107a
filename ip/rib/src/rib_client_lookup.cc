// Route lookups and listings, advertisement flags, protocol-id names, the
// consistency-check range and the legacy single-route add of the client core.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "coprin_route.h"
#include "msg_chan.h"
#include "rib_client_lwm.h"
#include "rib_client_wire.h"
#include "rib_client_route_legacy.h"
#include "rib_errors.h"
#include "rib_lwm_msg.h"
#include "tarnel/rib_native.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

#if RIB_AF == 6
#define P(name) coprin6_##name
typedef ipv6_routetype route_rec;
#else
#define P(name) coprin4_##name
typedef ipv4_routetype route_rec;
#endif

namespace {
constexpr uint32_t k_lookup_alen = RIB_AF == 6 ? 16 : 4;
constexpr uint32_t k_lookup_max_plen = k_lookup_alen * 8;
constexpr uint32_t k_prefix_off = RIB_AF == 6 ? 16 : 12;
constexpr uint32_t k_refs_off = RIB_LEGACY_FIXED_LEN - 56;
constexpr uint32_t k_lookup_names_errno = 36;
constexpr uint32_t k_get_routes_none = 61;
constexpr uint32_t k_get_routes_room = 524276;


const rib_lwm_cmd_size &cmd_size(uint32_t cmd) { return rib_lwm_sizes<RIB_AF>::cmd[cmd]; }

// One request: fields written big-endian at their offsets, the delimiter
// at tlv_off (0: none), sent with the command's body length.
struct lookup_request {
    uint8_t m[RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA] = {};
    void addr(size_t off, const void *a) { memcpy(m + off, a, k_lookup_alen); }
    void u32(size_t off, uint32_t v) { rib_wr_be(m + off, v, 4); }
    void u16(size_t off, uint16_t v) { rib_wr_be(m + off, v, 2); }
    zumet send(coprin_conn_p conn, uint32_t cmd, size_t tlv_off, uint8_t *reply, uint32_t cap)
    {
        if (tlv_off) {
            uint8_t *t = m + tlv_off;
            uint64_t left = RIB_LWM_TLV_HDR;
            rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &t, &left);
        }
        return rib_client_lwm_send(conn, cmd, m, cmd_size(cmd).body_len, reply, cap);
    }
};

struct free_deleter {
    void operator()(void *p) const { free(p); }
};
using reply_buf = std::unique_ptr<uint8_t, free_deleter>;

bool all_ones(const uint8_t *a) { return rib_bytes_are(a, k_lookup_alen, 0xFF); }
bool all_zero(const uint8_t *a) { return rib_bytes_are(a, k_lookup_alen, 0); }
// The prefix with every bit past len cleared.
void cut_prefix(const uint8_t *in, uint32_t len, uint8_t *out)
{
    memset(out, 0, k_lookup_alen);
    if (len > k_lookup_max_plen)
        len = k_lookup_max_plen;
    memcpy(out, in, len / 8);
    if (len % 8)
        out[len / 8] = (uint8_t)(in[len / 8] & (0xFF << (8 - len % 8)));
}

using lookup_req = rib_lwm_route_lookup_req<RIB_AF>;

// Command 6. 1 and the route copied into route, which holds room bytes
// (the family's route record or more), 0 otherwise.
int lookup(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen_field, uint32_t flags,
           void *route, size_t room, zumet *status, bool xform)
{
    if (!conn || !addr || !route || room < sizeof(route_rec)) {
        rib_set_status(status, RIB_ERR_INVALID_ARG);
        return 0;
    }
    uint32_t cap = cmd_size(RIB_LWM_ROUTE_LOOKUP).reply_cap;
    reply_buf reply(static_cast<uint8_t *>(calloc(1, cap)));
    if (!reply) {
        rib_set_status(status, RIB_ERR_NOMEM);
        return 0;
    }
    lookup_request r;
    r.u32(offsetof(lookup_req, table_id), table);
    r.addr(offsetof(lookup_req, addr), addr);
    r.u32(offsetof(lookup_req, prefix_len), plen_field);
    r.u32(offsetof(lookup_req, flags), flags);
    zumet st = r.send(conn, RIB_LWM_ROUTE_LOOKUP, offsetof(lookup_req, tlv), reply.get(), cap);
    if (st != 0) {
        rib_set_status(status, st == RIB_ERR_NOT_FOUND ? 0 : st);
        return 0;
    }
    rib_tlv_cursor cur{reply.get() + RIB_LWM_LOOKUP_ROUTE_OFF, cap - RIB_LWM_LOOKUP_ROUTE_OFF};
    uint8_t *item = rib_tlv_strip(&cur);
    uint8_t *rec = item ? rib_client_route_tlv_parse(item, &cur, nullptr) : nullptr;
    if (!rec) {
        rib_set_status(status, RIB_ERR_INVALID_ARG);
        return 0;
    }
    rib_set_status(status, 0);
    if (all_ones(rec + k_prefix_off))
        return 0;  // the server found none
    // The route and its entries must fit the caller's record.
    size_t used = (size_t)(cur.pos - rec);
    if (used > room || rec[3] > COPRIN_ROUTE_MAX_SLOTS) {
        rib_set_status(status, RIB_ERR_TABLE_FULL);
        return 0;
    }
    auto *out = static_cast<uint8_t *>(route);
    memcpy(out, rec, used);
    // Whatever the caller's record held before ends at a delimiter, so no
    // reader walks from this route into stale bytes.
    memset(out + used, 0, room - used);
    // The attribute references move with the copy.
    for (int k = 0; k < 7; k++) {
        uint8_t *ref;
        memcpy(&ref, out + k_refs_off + 8 * k, sizeof ref);
        if (ref) {
            ref = out + (ref - rec);
            memcpy(out + k_refs_off + 8 * k, &ref, sizeof ref);
        }
    }
    if (xform && !rib_client_route_xform(out, out + used)) {
        rib_set_status(status, RIB_ERR_INVALID_ARG);
        return 0;
    }
    return 1;
}

zumet next_route(coprin_get_route_iter *it, route_rec **route)
{
    if (route)
        *route = nullptr;
    if (!it || !route)
        return RIB_ERR_INVALID_ARG;
    if (it->next >= it->count)
        return RIB_ERR_NOT_FOUND;
    rib_tlv_cursor cur{it->pos, it->left};
    uint8_t *item = rib_tlv_strip(&cur);
    uint8_t *rec = item ? rib_client_route_tlv_parse(item, &cur, nullptr) : nullptr;
    if (!rec) {
        it->next = it->count;  // nothing after a malformed route can be trusted
        return RIB_ERR_INVALID_ARG;
    }
    it->pos = cur.pos;
    it->left = cur.left;
    it->next++;
    *route = reinterpret_cast<route_rec *>(rec);
    return 0;
}

int advertise(coprin_conn_p conn, uint32_t table, const void *prefix, uint32_t plen, uint16_t protoid,
              uint32_t flag, uint8_t opaque_flags, uint32_t opaque_value, const rib_ecomm_block *comms)
{
    using req = rib_lwm_advertisement_req<RIB_AF>;
    if (!conn || !prefix)
        return -1;
    uint16_t ncomms = comms ? comms->count : 0;
    if (ncomms > RIB_LWM_ADV_MAX_COMMS)
        return -1;  // no more fit in the request
    lookup_request r;
    r.u32(offsetof(req, table_id), table);
    r.addr(offsetof(req, prefix), prefix);
    r.u32(offsetof(req, prefix_len), plen);
    r.u16(offsetof(req, protoid), protoid);
    r.u32(offsetof(req, adv_flag), flag);
    if (flag) {
        r.m[offsetof(req, opaque_flags)] = opaque_flags;
        r.u32(offsetof(req, opaque_value), opaque_value);
        r.u16(offsetof(req, comm_count), ncomms);
        if (comms) {
            r.u16(offsetof(req, comm_value), comms->tag);
            for (uint16_t i = 0; i < ncomms; i++) {
                uint64_t v;
                memcpy(&v, reinterpret_cast<const uint8_t *>(comms) + 4 + 8 * i, 8);
                rib_wr_be(r.m + offsetof(req, comms) + 8 * i, v, 8);
            }
        }
    }
    uint8_t reply[300] = {};
    zumet st = r.send(conn, RIB_LWM_ADVERTISEMENT, offsetof(req, tlv), reply, cmd_size(RIB_LWM_ADVERTISEMENT).reply_cap);
    return st == 0 || st == RIB_ERR_ADV_OK ? 0 : -1;
}
}  // namespace

EXPORT int P(route_lookup_internal)(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,
                                    uint32_t flags, route_rec *route, zumet *status)
{
    return lookup(conn, table, addr, plen, flags, route, sizeof *route, status, false);
}

EXPORT int P(route_lookup)(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t flags,
                           route_rec *route, zumet *status)
{
    if (flags & 0x1000) {  // not for this form of the lookup
        rib_set_status(status, RIB_ERR_INVALID_ARG);
        return 0;
    }
    return lookup(conn, table, addr, plen, flags, route, sizeof *route, status, true);
}

EXPORT int P(route_lookup_longer_internal)(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen,
                                           route_rec *route, zumet *status)
{
    return lookup(conn, table, addr, plen, 0x4, route, sizeof *route, status, false);
}

EXPORT int P(route_lookup_longer_range_internal)(coprin_conn_p conn, uint32_t table, const void *addr,
                                                 uint32_t min_len, uint32_t max_len, route_rec *route,
                                                 zumet *status)
{
    if (min_len > max_len || max_len > k_lookup_max_plen) {
        rib_set_status(status, 0);
        return 0;
    }
    return lookup(conn, table, addr, max_len << 16 | min_len, 0x4000, route, sizeof *route, status, false);
}

EXPORT int P(route_lookup_internal_room)(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen_field,
                                         uint32_t flags, void *route, size_t room, zumet *status)
{
    return lookup(conn, table, addr, plen_field, flags, route, room, status, false);
}

EXPORT void P(route_free)(route_rec *route) { free(route); }

EXPORT zumet P(get_routes)(coprin_conn_p conn, uint32_t table, const char *proto, const char *inst,
                           const void *start, uint32_t start_len, const void *filter, uint32_t filter_len,
                           uint8_t *flag, uint32_t *count, uint32_t value, uint8_t **reply_out)
{
    using req = rib_lwm_get_routes_req<RIB_AF>;
    if (!conn || !start || !flag || !count || !reply_out)
        return RIB_ERR_INVALID_ARG;
    *reply_out = nullptr;
    proto = proto ? proto : "";
    inst = inst ? inst : "";
    size_t ln = strlen(proto), li = strlen(inst);
    if (ln + li >= RIB_LWM_NAME_LEN)
        return k_lookup_names_errno;
    uint8_t zero[16] = {};
    const uint8_t *f = filter ? static_cast<const uint8_t *>(filter) : zero;
    if (!all_zero(f)) {
        // A start beyond the filtered range lists nothing.
        uint8_t cut[16];
        cut_prefix(static_cast<const uint8_t *>(start), filter_len, cut);
        if (memcmp(cut, f, k_lookup_alen) > 0) {
            *count = 0;
            return 0;
        }
    }
    uint32_t cap = cmd_size(RIB_LWM_GET_ROUTES).reply_cap;
    reply_buf reply(static_cast<uint8_t *>(calloc(1, cap)));
    if (!reply)
        return RIB_ERR_NOMEM;
    lookup_request r;
    memcpy(r.m + offsetof(req, proto_name), proto, ln);
    memcpy(r.m + offsetof(req, instance), inst, li);
    r.u32(offsetof(req, table_id), table);
    r.addr(offsetof(req, start), start);
    r.u32(offsetof(req, start_len), start_len);
    memcpy(r.m + offsetof(req, filter), f, k_lookup_alen);
    r.u32(offsetof(req, filter_len), filter_len);
    r.m[offsetof(req, inclusive)] = *flag;
    r.u32(offsetof(req, max_routes), *count);
    r.u32(offsetof(req, unused), value);
    r.u32(offsetof(req, room), k_get_routes_room);
    zumet st = r.send(conn, RIB_LWM_GET_ROUTES, offsetof(req, tlv), reply.get(), cap);
    if (st != 0) {
        *count = 0;
        *flag = 0;
        return st == RIB_ERR_NOT_FOUND ? k_get_routes_none : st;
    }
    *count = rib_rd_be32(reply.get() + offsetof(rib_lwm_get_routes_res, count));
    *flag = reply.get()[offsetof(rib_lwm_get_routes_res, more)];
    *reply_out = reply.release();
    return 0;
}

EXPORT zumet P(get_route_get_first_route)(uint8_t *reply, coprin_get_route_iter *it, route_rec **route)
{
    if (!reply || !it)
        return RIB_ERR_INVALID_ARG;
    it->count = rib_rd_be32(reply + offsetof(rib_lwm_get_routes_res, count));
    it->next = 0;
    it->pos = reply + RIB_LWM_GET_ROUTES_DATA_OFF;
    it->left = RIB_LWM_FETCH_CAP - RIB_LWM_GET_ROUTES_DATA_OFF;
    zumet st = next_route(it, route);
    return st == RIB_ERR_NOT_FOUND ? 0 : st;  // an empty listing has no first route
}

EXPORT zumet P(get_route_get_next_route)(coprin_get_route_iter *it, route_rec **route) { return next_route(it, route); }

EXPORT int P(set_advertising_flag)(coprin_conn_p conn, uint32_t table, const void *prefix, uint32_t plen,
                                   uint16_t protoid, uint32_t flag)
{
    return advertise(conn, table, prefix, plen, protoid, flag, 0, 0, nullptr);
}

EXPORT int P(set_advertising_flag2)(coprin_conn_p conn, uint32_t table, const void *prefix, uint32_t plen,
                                    uint16_t protoid, uint32_t flag, const rib_ecomm_block *comms)
{
    return advertise(conn, table, prefix, plen, protoid, flag, 0, 0, comms);
}

EXPORT int P(set_advertising_flag3)(coprin_conn_p conn, uint32_t table, const void *prefix, uint32_t plen,
                                    uint16_t protoid, uint32_t flag, uint8_t opaque_flags, uint32_t opaque_value,
                                    const rib_ecomm_block *comms)
{
    return advertise(conn, table, prefix, plen, protoid, flag, opaque_flags, opaque_value, comms);
}

EXPORT zumet P(batch_protoid_to_proto_info)(coprin_conn_p conn, uint32_t table, const uint16_t *ids, uint32_t count,
                                            coprin_proto_info *info)
{
    using req = rib_lwm_protoid_names_req;
    static_assert(sizeof(coprin_proto_info) == sizeof(rib_lwm_protoid_name_entry));
    if (count > RIB_LWM_MAX_PROTOIDS)
        return 22;
    if (!conn || !info || (count && !ids))
        return RIB_ERR_INVALID_ARG;
    uint32_t cap = cmd_size(RIB_LWM_PROTOID_TO_NAMES).reply_cap;
    reply_buf reply(static_cast<uint8_t *>(calloc(1, cap)));
    if (!reply)
        return RIB_ERR_NOMEM;
    lookup_request r;
    r.u32(offsetof(req, table_id), table);
    memcpy(r.m + offsetof(req, protoids), ids, 2 * count);  // host order
    uint16_t n = (uint16_t)count;
    memcpy(r.m + offsetof(req, count), &n, 2);
    zumet st = r.send(conn, RIB_LWM_PROTOID_TO_NAMES, offsetof(req, tlv), reply.get(), cap);
    if (st == 0)
        memcpy(info, reply.get() + offsetof(rib_lwm_protoid_names_res, entry), sizeof(rib_lwm_protoid_names_res::entry));
    return st;
}

EXPORT zumet P(free_all_srv6_sid_req)(coprin_conn_p conn, uint32_t table, uint16_t protoid, uint32_t v1, uint32_t v2)
{
    using req = rib_lwm_free_all_srv6_sid_req;
    if (!conn)
        return RIB_ERR_INVALID_ARG;
    lookup_request r;
    r.u32(offsetof(req, table_id), table);
    r.u16(offsetof(req, protoid), protoid);
    r.u32(offsetof(req, v1), v1);
    r.u32(offsetof(req, v2), v2);
    uint8_t reply[300] = {};
    return r.send(conn, RIB_LWM_FREE_ALL_SRV6_SID, offsetof(req, tlv), reply, cmd_size(RIB_LWM_FREE_ALL_SRV6_SID).reply_cap);
}

EXPORT int P(get_check)(coprin_conn_p conn, coprin_conn_p conn2, uint32_t table, uint32_t inclusive,
                        const void *start, uint32_t start_len, const void *mask, void *last_out,
                        uint32_t *last_len_out, void *data_out, uint32_t reply_size, uint32_t pair_out[2])
{
    using req = rib_lwm_check_range_req<RIB_AF>;
    using res = rib_lwm_check_range_res<RIB_AF>;
    if (!conn || !start || !mask || reply_size < sizeof(res) || (reply_size > sizeof(res) && !data_out))
        return -1;
    uint32_t client2 = 0xFFFF;
    if (conn2) {
        uint64_t d = 0;
        if (msg_conn_get_datum(conn2->conn, &d) != 0 || d == 0)
            return -1;
        client2 = (uint32_t)d;
    }
    reply_buf reply(static_cast<uint8_t *>(calloc(1, reply_size)));
    if (!reply)
        return -1;
    lookup_request r;
    r.u32(offsetof(req, table_id), table);
    r.u32(offsetof(req, client_id2), client2);
    r.addr(offsetof(req, start), start);
    r.u32(offsetof(req, start_len), start_len);
    r.addr(offsetof(req, mask), mask);
    r.u32(offsetof(req, inclusive), inclusive);
    r.u32(offsetof(req, reply_size), reply_size);
    if (r.send(conn, RIB_LWM_CHECK_RANGE, offsetof(req, tlv), reply.get(), reply_size) != 0)
        return -1;
    const uint8_t *p = reply.get();
    if (last_out)
        memcpy(last_out, p + offsetof(res, last), k_lookup_alen);
    if (last_len_out)
        *last_len_out = rib_rd_be32(p + offsetof(res, last_len));
    if (pair_out) {
        pair_out[0] = rib_rd_be32(p + offsetof(res, done));
        pair_out[1] = rib_rd_be32(p + offsetof(res, not_ready));
    }
    // Never more than the reply could hold.
    uint32_t n = rib_rd_be32(p + offsetof(res, data_len)), room = reply_size - (uint32_t)sizeof(res);
    if (n > room)
        n = room;
    if (n)
        memcpy(data_out, p + sizeof(res), n);
    return (int)n;
}

EXPORT void P(route_add_args_init)(coprin_route_add_args *a)
{
    if (!a)
        return;
    memset(a, 0, sizeof *a);
    for (uint32_t &l : a->labels)
        l = RIB_NO_LABEL;
}

EXPORT int P(route_add)(coprin_route_add_args *a, coprin_route_add_result *result)
{
    using req = rib_lwm_route_add_req<RIB_AF>;
    if (!a || !a->conn)
        return -7;
    uint8_t cut[16];
    cut_prefix(a->prefix, a->prefix_len, cut);
    if (a->prefix_len > k_lookup_max_plen || memcmp(cut, a->prefix, k_lookup_alen) != 0)
        return -3;
    // The legacy add carries no labels.
    a->label_count = 0;
    for (uint32_t &l : a->labels)
        l = RIB_NO_LABEL;
    lookup_request r;
    r.u16(offsetof(req, protoid), a->protoid);
    r.u32(offsetof(req, table_id), a->table_id);
    r.addr(offsetof(req, prefix), a->prefix);
    r.m[offsetof(req, prefix_len)] = a->prefix_len;
    r.addr(offsetof(req, next_hop), a->next_hop);
    r.u32(offsetof(req, v72), a->v72);
    r.u32(offsetof(req, v76), a->v76);
    r.addr(offsetof(req, addr2), a->addr2);
    for (int i = 0; i < 4; i++) {
        r.u32(offsetof(req, v96) + 4 * i, a->v96[i]);
        r.u32(offsetof(req, v116) + 4 * i, a->v116[i]);
    }
    r.u16(offsetof(req, v112), a->v112);
    r.m[offsetof(req, v132)] = a->v132;
    r.u32(offsetof(req, v136), a->v136);
    uint8_t reply[16] = {};
    zumet st = r.send(a->conn, RIB_LWM_ROUTE_ADD, 0, reply, cmd_size(RIB_LWM_ROUTE_ADD).reply_cap);
    rib_set_status(a->status_out, st);
    if (st != 0)
        return -5;
    uint32_t value = rib_rd_be32(reply + offsetof(rib_lwm_route_add_res, value));
    uint8_t res = reply[offsetof(rib_lwm_route_add_res, result)];
    if (a->result_out)
        *a->result_out = res;
    if (result) {
        result->value = value;
        result->result = res;
    }
    return (int)value;
}

// Generic paths (coprin_path): interface, next hop, next-hop table, tunnel
// id, then the remote backups.
int rib_client_route_path_compare(const void *pa, const void *pb)
{
    if (!pa || !pb) {
        fprintf(stderr, "route path compare: null path\n");
        abort();
    }
    auto *a = static_cast<const uint8_t *>(pa), *b = static_cast<const uint8_t *>(pb);
    auto u32at = [](const uint8_t *p, size_t off) {
        uint32_t v;
        memcpy(&v, p + off, 4);
        return v;
    };
    for (size_t off : {size_t{4}, size_t{16}, size_t{0}, size_t{124}}) {
        int c;
        if (off == 16)
            c = memcmp(a + 16, b + 16, 16);
        else
            c = u32at(a, off) < u32at(b, off) ? -1 : u32at(a, off) > u32at(b, off) ? 1 : 0;
        if (c)
            return c < 0 ? -1 : 1;
    }
    if (a[137] == 0 && b[137] == 0)
        return 0;
    if (int c = memcmp(a + 144, b + 144, 16))
        return c < 0 ? -1 : 1;
    if (a[137] == 0)
        return -1;
    if (b[137] == 0)
        return 1;
    int c = memcmp(a + 160, b + 160, 16);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

EXPORT int P(route_path_compare)(const void *pa, const void *pb) { return rib_client_route_path_compare(pa, pb); }
