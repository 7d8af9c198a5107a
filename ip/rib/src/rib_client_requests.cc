// Single-shot maintenance requests of the client core.
#include <string.h>

#include "coprin_requests.h"
#include "rib_client_lwm.h"
#include "rib_client_wire.h"
#include "rib_errors.h"
#include "rib_lwm_msg.h"
#include "tarnel/rib_tlv.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

#if RIB_AF == 6
#define P(name) coprin6_##name
#else
#define P(name) coprin4_##name
#endif

namespace {
constexpr uint32_t k_alen = RIB_AF == 6 ? 16 : 4;
constexpr uint32_t k_reply_cap = 512;


// One request of the family's layout: the fields are written by the caller,
// the delimiter here; it goes with its command's body length; the reply's
// status is returned (0x42d29400 kept).
struct request {
    uint8_t m[RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA] = {};
    uint8_t reply[k_reply_cap] = {};
    void addr(size_t off, const void *a) { memcpy(m + off, a, k_alen); }
    void u32(size_t off, uint32_t v) { rib_wr_be(m + off, v, 4); }
    void u16(size_t off, uint16_t v) { rib_wr_be(m + off, v, 2); }
    zumet send(coprin_conn_p conn, uint32_t cmd, size_t tlv_off)
    {
        if (tlv_off) {
            uint8_t *t = m + tlv_off;
            uint64_t left = RIB_LWM_TLV_HDR;
            rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &t, &left);
        }
        return rib_client_lwm_send(conn, cmd, m, rib_lwm_sizes<RIB_AF>::cmd[cmd].body_len, reply, sizeof reply);
    }
    uint32_t r32(size_t off) const { return rib_rd_be32(reply + off); }
};
// Lookups treat "not found" as no result.
zumet nf(zumet st) { return st == RIB_ERR_NOT_FOUND ? 0 : st; }

using first_hop_req = rib_lwm_first_hop_req<RIB_AF>;
using first_hop_res = rib_lwm_first_hop_res<RIB_AF>;
using bla_req = rib_lwm_best_local_addr_req<RIB_AF>;
using bla_res = rib_lwm_best_local_addr_res<RIB_AF>;
using conn_req = rib_lwm_is_connected_req<RIB_AF>;
using conn_res = rib_lwm_is_connected_res<RIB_AF>;
using del_req = rib_lwm_route_delete_req<RIB_AF>;

// Command 0 for (address, length, interface, flags): the interface, or 0.
uint32_t first_hop(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t in_ifh,
                   uint32_t flags, void *nh, uint32_t *route_flags, zumet *st)
{
    request r;
    r.u32(offsetof(first_hop_req, table_id), table);
    r.addr(offsetof(first_hop_req, addr), addr);
    r.u32(offsetof(first_hop_req, prefix_len), plen);
    r.u32(offsetof(first_hop_req, in_ifh), in_ifh);
    r.u32(offsetof(first_hop_req, flags), flags);
    *st = r.send(conn, RIB_LWM_FIRST_HOP, offsetof(first_hop_req, tlv));
    if (*st != 0)
        return 0;
    if (nh)
        memcpy(nh, r.reply + offsetof(first_hop_res, next_hop), k_alen);
    if (route_flags)
        *route_flags = r.r32(offsetof(first_hop_res, route_flags));
    return r.r32(offsetof(first_hop_res, ifh));
}

// Command 4: the connected word, the subnet and the route flags.
uint32_t connected(coprin_conn_p conn, uint32_t table, const void *addr, void *subnet, uint32_t *len,
                   uint32_t *route_flags, zumet *st)
{
    request r;
    r.u32(offsetof(conn_req, table_id), table);
    r.addr(offsetof(conn_req, addr), addr);
    *st = r.send(conn, RIB_LWM_IS_CONNECTED, offsetof(conn_req, tlv));
    if (*st != 0)
        return 0;
    if (subnet)
        memcpy(subnet, r.reply + offsetof(conn_res, subnet), k_alen);
    if (len)
        *len = r.r32(offsetof(conn_res, subnet_len));
    if (route_flags)
        *route_flags = r.r32(offsetof(conn_res, route_flags));
    return r.r32(offsetof(conn_res, connected));
}
}  // namespace

EXPORT uint32_t P(next_hop)(coprin_conn_p conn, uint32_t table, const void *addr, uint32_t plen, uint32_t in_ifh,
                            uint32_t flags, void *nh_out, uint32_t *value_out, zumet *status)
{
    zumet st = RIB_ERR_INVALID_ARG;
    uint32_t ifh = conn && addr ? first_hop(conn, table, addr, plen, in_ifh, flags, nh_out, value_out, &st) : 0;
    rib_set_status(status, st);
    return ifh;
}

EXPORT uint32_t P(is_local)(coprin_conn_p conn, uint32_t table, const void *addr, zumet *status)
{
    zumet st = RIB_ERR_INVALID_ARG;
    uint32_t rflags = 0, ifh = 0;
    if (conn && addr)
        ifh = first_hop(conn, table, addr, 0, 0, 0, nullptr, &rflags, &st);
    rib_set_status(status, nf(st));
    return st == 0 && (rflags & 1) ? ifh : 0;
}

EXPORT int P(best_local_address_and_check)(coprin_conn_p conn, uint32_t table, const void *dest, uint32_t ifh_hint,
                                           void *local_out, uint32_t *ifh_out, uint32_t *connected_out,
                                           zumet *status)
{
    if (!conn || !dest) {
        rib_set_status(status, RIB_ERR_INVALID_ARG);
        return 0;
    }
    request r;
    r.u32(offsetof(bla_req, table_id), table);
    r.addr(offsetof(bla_req, dest), dest);
    r.u32(offsetof(bla_req, ifh_hint), ifh_hint);
    zumet st = r.send(conn, RIB_LWM_BEST_LOCAL_ADDR, offsetof(bla_req, tlv));
    rib_set_status(status, st);
    if (st != 0)
        return 0;
    if (connected_out)
        *connected_out = r.r32(offsetof(bla_res, connected));
    uint32_t out = r.r32(offsetof(bla_res, out_ifh));
    if (!out)
        return 0;
    if (local_out)
        memcpy(local_out, r.reply + offsetof(bla_res, local), k_alen);
    if (ifh_out)
        *ifh_out = out;
    return 1;
}

EXPORT int P(best_local_address)(coprin_conn_p conn, uint32_t table, const void *dest, uint32_t ifh_hint,
                                 void *local_out, uint32_t *ifh_out, zumet *status)
{
    return P(best_local_address_and_check)(conn, table, dest, ifh_hint, local_out, ifh_out, nullptr, status);
}

EXPORT uint32_t P(is_connected)(coprin_conn_p conn, uint32_t table, const void *addr, zumet *status)
{
    zumet st = RIB_ERR_INVALID_ARG;
    uint32_t c = conn && addr ? connected(conn, table, addr, nullptr, nullptr, nullptr, &st) : 0;
    rib_set_status(status, nf(st));
    return c;
}

EXPORT int P(conn_not_local)(coprin_conn_p conn, uint32_t table, const void *addr, zumet *status)
{
    zumet st = RIB_ERR_INVALID_ARG;
    uint32_t rflags = 0;
    uint32_t c = conn && addr ? connected(conn, table, addr, nullptr, nullptr, &rflags, &st) : 0;
    rib_set_status(status, nf(st));
    return c && !(rflags & 1) ? 1 : 0;
}

EXPORT int P(match_connected_subnet)(coprin_conn_p conn, uint32_t table, const void *addr, void *subnet_out,
                                     uint32_t *len_out, zumet *status)
{
    zumet st = RIB_ERR_INVALID_ARG;
    uint8_t subnet[16] = {};
    uint32_t len = 0;
    uint32_t c = conn && addr ? connected(conn, table, addr, subnet, &len, nullptr, &st) : 0;
    rib_set_status(status, nf(st));
    if (!c)
        return 0;
    if (subnet_out)
        memcpy(subnet_out, subnet, k_alen);
    if (len_out)
        *len_out = len;
    return 1;
}

EXPORT uint32_t P(default_netsource)(coprin_conn_p conn, uint32_t table, zumet *status)
{
    if (!conn) {
        rib_set_status(status, RIB_ERR_INVALID_ARG);
        return 0;
    }
    request r;
    r.u32(offsetof(rib_lwm_table_req, table_id), table);
    zumet st = r.send(conn, RIB_LWM_DEFAULT_SOURCE, offsetof(rib_lwm_table_req, tlv));
    rib_set_status(status, st);
    return st == 0 ? r.r32(offsetof(rib_lwm_default_source_res, source)) : 0;
}

EXPORT zumet P(get_table_status)(coprin_conn_p conn, uint32_t table, uint32_t pair_out[2])
{
    if (!conn || !pair_out)
        return RIB_ERR_INVALID_ARG;
    request r;
    r.u32(offsetof(rib_lwm_table_req, table_id), table);
    zumet st = r.send(conn, RIB_LWM_TABLE_STATUS, offsetof(rib_lwm_table_req, tlv));
    if (st == 0) {
        pair_out[0] = r.r32(offsetof(rib_lwm_table_status_res, conf_prefix_limit));
        pair_out[1] = r.r32(offsetof(rib_lwm_table_status_res, current_prefix_count));
    }
    return st;
}

EXPORT zumet P(notify_fib_ug_updates)(coprin_conn_p conn)
{
    if (!conn)
        return RIB_ERR_INVALID_ARG;
    request r;
    return r.send(conn, RIB_LWM_FIB_UG_NOTICES, 0);
}

EXPORT void P(route_delete)(coprin_conn_p conn, uint16_t protoid, uint32_t table, const void *prefix, uint32_t plen,
                            const void *nh, uint32_t ifh, uint32_t tunnel_id, uint8_t *version_out, zumet *status)
{
    if (!conn || !prefix) {
        rib_set_status(status, RIB_ERR_INVALID_ARG);
        return;
    }
    request r;
    r.u16(offsetof(del_req, protoid), protoid);
    r.u32(offsetof(del_req, table_id), table);
    r.addr(offsetof(del_req, prefix), prefix);
    r.u16(offsetof(del_req, prefix_len), (uint16_t)plen);
    if (nh)
        r.addr(offsetof(del_req, next_hop), nh);
    r.u32(offsetof(del_req, ifh), ifh);
    r.u32(offsetof(del_req, tunnel_id), tunnel_id);
    zumet st = r.send(conn, RIB_LWM_ROUTE_DELETE, 0);
    rib_set_status(status, st);
    if (st == 0 && version_out)
        *version_out = r.reply[offsetof(rib_lwm_route_delete_res, version)];
}

#if RIB_AF == 6

EXPORT int coprin6_clear_aft_by_vrf(coprin_conn_p conn, uint16_t protoid, uint32_t vrf_id, zumet *status)
{
    zumet st = RIB_ERR_INVALID_ARG;
    if (conn) {
        uint8_t req[RIB_LWM_HDR_LEN + RIB_LWM_REQ_AREA] = {};
        rib_wr_be(req + offsetof(rib_lwm_clear_aft_req, protoid), protoid, 2);
        rib_wr_be(req + offsetof(rib_lwm_clear_aft_req, vrf_id), vrf_id, 4);
        uint8_t *t = req + offsetof(rib_lwm_clear_aft_req, tlv);
        uint64_t left = RIB_LWM_TLV_HDR;
        rib_tlv_stamp(RIB_TLV_DELIMIT, 0, &t, &left);
        uint8_t reply[64] = {};
        st = rib_client_lwm_send(conn, RIB_LWM_CLEAR_AFT, req, rib_lwm_sizes<6>::cmd[RIB_LWM_CLEAR_AFT].body_len, reply,
                                 sizeof reply);
    }
    if (status)
        *status = st;
    return st == 0 ? 0 : -1;
}
#endif
