// libcoprin: IID updates of the update stream and IID request entries.
#include "coprin_iid.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_route.h"
#include "coprin_fetch.h"
#include "coprin_srv6.h"
#include "rib_client_batch_buf.h"
#include "rib_errors.h"
#include "tarnel/ondel_codec.h"
#include "tarnel/ondel_msgs.h"
#include "welk_c.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

static_assert(sizeof(coprin_iid_req_t) == 152, "IID request");
static_assert(sizeof(coprin_iid_update_t) == 168, "IID update record");
static_assert(sizeof(coprin_iid_entry_t) == 192, "IID entry record");

namespace {
constexpr zumet k_iid_refused = 0x42d2c400u;
// Characters of a segment-list name that the native context keeps.
constexpr size_t COPRIN_IID_SL_NAME_MAX = 128;
static_assert(COPRIN_IID_SL_NAME_MAX < COPRIN_IID_SL_NAME_LEN, "room for the NUL");

[[noreturn]] void iid_fatal(const char *what)
{
    fprintf(stderr, "%s: missing buffer or request\n", what);
    abort();
}

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// Byte fields of at most n bytes; a longer one is left out.
void take_bytes(uint8_t *dst, size_t n, const ondel_bytes &b)
{
    if (b.data && b.len <= n)
        memcpy(dst, b.data, b.len);
}

template <class T>
void take_elan(coprin_iid_req_t *r, const T &e)
{
    r->u.evpn_elan.evi = e.evi;
    take_bytes(r->u.evpn_elan.esi, sizeof r->u.evpn_elan.esi, e.esi);
    r->u.evpn_elan.eth_tag = e.eth_tag;
    r->u.evpn_elan.type = e.type;
    take_bytes(r->u.evpn_elan.nh, sizeof r->u.evpn_elan.nh, e.nh);
    r->u.evpn_elan.opaque_id = e.opaque_id;
    r->u.evpn_elan.encap = (e.has_bits >> 6 & 1u) ? (uint8_t)e.encap : 255;
}

// The context of a decoded update into the request; false when it has
// none, its kind is unknown, or it is an SL-ID context the sender could
// not have made (one carrying reserved, or one with nothing in it).
bool take_ctx(const ondel_coprin_iid_update &m, coprin_iid_req_t *r)
{
    if (!ondel_coprin_iid_update_has_iid_ctx(&m) || !ondel_coprin_iid_ctx_has_type(&m.iid_ctx))
        return false;
    const ondel_coprin_iid_ctx &c = m.iid_ctx;
    // A kind member counts when its bit in the context or any of its own
    // bits is set; without it the native context keeps only its kind.
    auto seen = [](bool bit, const auto &member) { return bit || member.has_bits; };
    switch (c.type) {
    case COPRIN_IID_CTX_EVPN_VPWS:
        r->kind = c.type;
        if (!seen(ondel_coprin_iid_ctx_has_evpn_vpws(&c), c.evpn_vpws))
            return true;
        r->u.evpn_vpws.evi = c.evpn_vpws.evi;
        r->u.evpn_vpws.eth_tag = c.evpn_vpws.eth_tag;
        r->u.evpn_vpws.type = c.evpn_vpws.type;
        return true;
    case COPRIN_IID_CTX_LSS: {
        r->kind = c.type;
        if (!seen(ondel_coprin_iid_ctx_has_lss(&c), c.lss))
            return true;
        auto &l = r->u.lss;
        l.headend_type = c.lss.headend_type;
        take_bytes(l.nh, sizeof l.nh, c.lss.nh_prefix);
        l.fmt = c.lss.fmt;
        l.if_handle = c.lss.if_handle;
        for (uint32_t i = 0; i < c.lss.n_sids && l.num_sids < COPRIN_IID_LSS_MAX_SIDS; i++)
            take_bytes(l.sids[l.num_sids++], 16, c.lss.sids[i].addr);
        return true;
    }
    case COPRIN_IID_CTX_EVPN_ELAN:
        r->kind = c.type;
        if (seen(ondel_coprin_iid_ctx_has_evpn_elan(&c), c.evpn_elan))
            take_elan(r, c.evpn_elan);
        return true;
    case COPRIN_IID_CTX_L2VPN_IP_TUNNEL:
        r->kind = c.type;
        if (seen(ondel_coprin_iid_ctx_has_l2vpn_ip_tunnel(&c), c.l2vpn_ip_tunnel))
            take_elan(r, c.l2vpn_ip_tunnel);
        return true;
    case COPRIN_IID_CTX_AFT_NHG:
        r->kind = c.type;
        // Half a group key names no group: both ids or neither.
        if (ondel_coprin_iid_aft_nhg_ctx_has_vrf_id(&c.aft_nhg) && ondel_coprin_iid_aft_nhg_ctx_has_aft_id(&c.aft_nhg)) {
            r->u.aft_nhg.vrf_id = c.aft_nhg.vrf_id;
            r->u.aft_nhg.aft_id = c.aft_nhg.aft_id;
        }
        return true;
    case COPRIN_IID_CTX_SL_ID:
        if (!seen(ondel_coprin_iid_ctx_has_sl_id(&c), c.sl_id) || ondel_coprin_iid_sl_id_ctx_has_reserved(&c.sl_id))
            return false;
        r->kind = c.type;
        r->u.sl_id.policy_id = (uint16_t)c.sl_id.policy_id;
        r->u.sl_id.preference = c.sl_id.preference;
        if (c.sl_id.sl_name)
            strncpy(r->u.sl_id.name, c.sl_id.sl_name, COPRIN_IID_SL_NAME_MAX);
        return true;
    default:
        return false;
    }
}

struct decoded {
    ondel_coprin_iid_update m;
    bool ok;
    decoded(const uint8_t *p, uint32_t len)
    {
        memset(&m, 0, sizeof m);
        ok = ondel_coprin_iid_update_decode_ext(&m, p, len, ondel_sys_alloc, nullptr, 0) == 0;
    }
    ~decoded() { ondel_coprin_iid_update_free_ext(&m, ondel_sys_release, nullptr, 0); }
};

// The batch's table: the header's, or the open table item's in a
// multi-table batch (0 and false without one).
bool batch_table(const rib_batch_buffer *b, uint32_t *table)
{
    uint16_t kind;  // host order outside a send
    memcpy(&kind, b->msg + 40, 2);
    const bool multi = kind == 1;
    if (!multi) {
        *table = be32(b->msg + 24);
        return true;
    }
    if (!b->table_in)
        return false;
    *table = be32(b->msg + kRibBatchHdr + b->table_in - 1 + 8);
    return true;
}

int iid_req(rib_batch_buffer *b, const coprin_iid_req_t *req, uint64_t ctx, uint32_t free_flag, uint32_t iid)
{
    if (!b || !req)
        iid_fatal("rib_batch_buffer_handle_iid_req");
    uint32_t table;
    if (!batch_table(b, &table) ||
        (table != COPRIN_IID_TABLE_ID && table != welk_c_tbl_id_ipv4_ucast_dflt() &&
         table != welk_c_tbl_id_ipv6_ucast_dflt()))
        return 13;
    uint8_t e[168];
    memcpy(e, req, 152);
    memcpy(e + 152, &free_flag, 4);
    memcpy(e + 156, &iid, 4);
    memcpy(e + 160, &ctx, 8);
    return coprin6_batch_buffer_route_set_attr_array(b, 15, e, sizeof e);
}

int iid_only(rib_batch_buffer *b, uint16_t protoid, const coprin_iid_req_t *req, uint64_t ctx, uint32_t free_flag,
             uint32_t iid)
{
    static const uint8_t any[16] = {};
    int r = coprin6_batch_buffer_iid_table_init(b, protoid);
    if (r != 1)
        return r;
    if ((r = coprin6_batch_buffer_init_route(b, any, 0)) != 1)
        return r;
    if ((r = iid_req(b, req, ctx, free_flag, iid)) != 1)
        return r;
    return coprin6_batch_buffer_add_route3(b);
}
}  // namespace

EXPORT zumet rib_server_decode_iid_update(uint32_t table, const uint8_t *payload, uint32_t len,
                                          void *const *handlers, void *user)
{
    if (!payload)
        return RIB_ERR_INVALID_ARG;
    decoded d(payload, len);
    if (!d.ok)
        return RIB_ERR_INVALID_ARG;
    coprin_iid_update_t rec;
    memset(&rec, 0, sizeof rec);
    if (!take_ctx(d.m, &rec.req))
        return k_iid_refused;
    if (rec.req.kind == COPRIN_IID_CTX_LSS)
        return k_iid_refused;  // LSS ids are not redistributed
    if (ondel_coprin_iid_update_has_iid(&d.m))
        rec.iid = d.m.iid;
    if (ondel_coprin_iid_update_has_proto_id(&d.m))
        rec.proto_id = d.m.proto_id;
    if (ondel_coprin_iid_update_has_oor(&d.m))
        rec.oor = d.m.oor ? 1 : 0;
    uint32_t op = ondel_coprin_iid_update_has_is_delete(&d.m) && d.m.is_delete ? 1 : 0;
    if (handlers && handlers[COPRIN_FETCH_IID])
        reinterpret_cast<coprin_iid_update_fn>(handlers[COPRIN_FETCH_IID])(table, &rec, op, user);
    return 0;
}

EXPORT zumet rib_server_decode_iid_entry(const uint8_t *payload, uint32_t len, coprin_iid_entry_t *out)
{
    if (!payload || !out)
        return 22;
    decoded d(payload, len);
    if (!d.ok)
        return RIB_ERR_INVALID_ARG;
    memset(out, 0, sizeof *out);
    if (!take_ctx(d.m, &out->req))
        return k_iid_refused;
    if (ondel_coprin_iid_update_has_iid(&d.m))
        out->iid = d.m.iid;
    return 0;
}

EXPORT int coprin6_batch_buffer_add_iid_req(rib_batch_buffer *b, const coprin_iid_req_t *req, uint64_t ctx)
{
    return iid_req(b, req, ctx, 0, 0);
}

EXPORT int coprin6_batch_buffer_free_iid_req(rib_batch_buffer *b, const coprin_iid_req_t *req, uint32_t iid,
                                             uint64_t ctx)
{
    return iid_req(b, req, ctx, 1, iid);
}

EXPORT int coprin6_batch_buffer_iid_table_init(rib_batch_buffer *b, uint16_t protoid)
{
    return coprin6_batch_table_init(b, COPRIN_IID_TABLE_ID, protoid);
}

EXPORT int coprin6_batch_buffer_add_iid_only_req(rib_batch_buffer *b, uint16_t protoid, const coprin_iid_req_t *req,
                                                 uint64_t ctx)
{
    return iid_only(b, protoid, req, ctx, 0, 0);
}

EXPORT int coprin6_batch_buffer_free_iid_only_req(rib_batch_buffer *b, uint16_t protoid,
                                                  const coprin_iid_req_t *req, uint32_t iid, uint64_t ctx)
{
    return iid_only(b, protoid, req, ctx, 1, iid);
}

EXPORT int coprin_batch_buffer_add_iid_req(coprin_conn_p conn, rib_batch_buffer *b, const coprin_iid_req_t *req,
                                           uint64_t ctx)
{
    if (coprin4_get_conn_afi(conn) != COPRIN_AFI_IPV6)
        return 3;
    return coprin6_batch_buffer_add_iid_req(b, req, ctx);
}

EXPORT int coprin_batch_buffer_free_iid_req(coprin_conn_p conn, rib_batch_buffer *b, const coprin_iid_req_t *req,
                                            uint32_t iid, uint64_t ctx)
{
    if (coprin4_get_conn_afi(conn) != COPRIN_AFI_IPV6)
        return 3;
    return coprin6_batch_buffer_free_iid_req(b, req, iid, ctx);
}

EXPORT int coprin_batch_buffer_add_iid_only_req(coprin_conn_p conn, rib_batch_buffer *b, uint16_t protoid,
                                                const coprin_iid_req_t *req, uint64_t ctx)
{
    if (coprin4_get_conn_afi(conn) != COPRIN_AFI_IPV6)
        return 3;
    return coprin6_batch_buffer_add_iid_only_req(b, protoid, req, ctx);
}

EXPORT int coprin_batch_buffer_free_iid_only_req(coprin_conn_p conn, rib_batch_buffer *b, uint16_t protoid,
                                                 const coprin_iid_req_t *req, uint32_t iid, uint64_t ctx)
{
    if (coprin4_get_conn_afi(conn) != COPRIN_AFI_IPV6)
        return 3;
    return coprin6_batch_buffer_free_iid_only_req(b, protoid, req, iid, ctx);
}
