// The SRv6 updates of the stream decoded into the records their handlers
// take.
#include "coprin_srv6_update.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "coprin_fetch.h"
#include "imc_client.h"
#include "rib_errors.h"
#include "tarnel/ondel_msgs.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

static_assert(sizeof(coprin_srv6_addr_slot) == 24);
static_assert(sizeof(coprin_srv6_end_ctx) == 224 && offsetof(coprin_srv6_end_ctx, app_data) == 212);
static_assert(sizeof(coprin_srv6_opcode_entry) == 248 && offsetof(coprin_srv6_opcode_entry, value) == 240);
static_assert(sizeof(coprin_srv6_static_endpoint_entry) == 256);
static_assert(sizeof(coprin_srv6_glb_record) == 160 && sizeof(coprin_srv6_locator_record) == 392 &&
              sizeof(coprin_srv6_config) == 6432);

namespace {
constexpr zumet k_einval = 22;

void name_copy(char *dst, size_t room, const char *src)
{
    if (src)
        snprintf(dst, room, "%s", src);
}

void addr_copy(uint8_t *dst, uint8_t *len, const ondel_coprin_srv6_prefix &p)
{
    if (!ondel_coprin_srv6_prefix_has_addr(&p) || p.addr.len > 16)
        return;
    memcpy(dst, p.addr.data, p.addr.len);
    if (len)
        *len = ondel_coprin_srv6_prefix_has_prefix_len(&p) ? (uint8_t)p.prefix_len : 128;
}

// The interface name of a handle, through the interface manager; a handle
// it cannot name leaves the name empty.
void ifname_of_handle(uint32_t ifh, char *dst, size_t room)
{
    static std::mutex mu;
    static imc_db_t db = nullptr;
    if (ifh == 0)
        return;
    std::lock_guard<std::mutex> g(mu);
    if (!db && imc_db_bind(0, 0, &db) != 0) {
        db = nullptr;
        return;
    }
    if (imc_s_interface_name(db, ifh, dst, room) != 0)
        dst[0] = 0;
}

// A member counts as sent when its bit in the SID context or any bit of
// its own (an embedded prefix's included) is set.
template <class T>
bool sent(bool bit, const T &member)
{
    return bit || member.has_bits;
}

// The context of the member that the behaviour (internal code) selects,
// when it was sent; anything else leaves the context zero.
void ctx_fill(const ondel_coprin_srv6_sid_ctx &m, uint32_t behavior, coprin_srv6_end_ctx *c)
{
    memset(c, 0, sizeof *c);
    const ondel_coprin_srv6_sid_ctx *s = &m;
    auto tbl_val = [c](const auto &x, uint32_t t, uint32_t v) {
        c->table_id = t;
        c->value = v;
        name_copy(c->name, 47, x.differentiator);
    };
    auto adjacency = [c](const auto &x, bool has_ifname) {
        c->value8 = x.is_protected ? 1 : 0;
        c->value = (uint8_t)x.opaque_id;
        c->value2 = x.if_handle;
        addr_copy(c->addr, nullptr, x.nh_addr);
        if (has_ifname)
            name_copy(c->name2, 66, x.ifname);
        else
            ifname_of_handle(x.if_handle, c->name2, 66);
        name_copy(c->name, 47, x.differentiator);
    };
    switch (behavior) {
    case 2:
    case 29:
        if (sent(ondel_coprin_srv6_sid_ctx_has_e_ctx(s), s->e_ctx))
            tbl_val(s->e_ctx, s->e_ctx.table_id, (uint16_t)s->e_ctx.opaque_id);
        return;
    case 42:
    case 48:
        if (sent(ondel_coprin_srv6_sid_ctx_has_un_ctx(s), s->un_ctx))
            tbl_val(s->un_ctx, s->un_ctx.table_id, (uint16_t)s->un_ctx.opaque_id);
        return;
    case 16:
    case 17:
        if (sent(ondel_coprin_srv6_sid_ctx_has_dx_ctx(s), s->dx_ctx))
            tbl_val(s->dx_ctx, s->dx_ctx.table_id, s->dx_ctx.nh_set_id);
        return;
    case 60:
    case 61:
        if (sent(ondel_coprin_srv6_sid_ctx_has_udx_ctx(s), s->udx_ctx))
            tbl_val(s->udx_ctx, s->udx_ctx.table_id, s->udx_ctx.nh_set_id);
        return;
    case 21:
        if (sent(ondel_coprin_srv6_sid_ctx_has_dx2_ctx(s), s->dx2_ctx))
            tbl_val(s->dx2_ctx, s->dx2_ctx.evi, s->dx2_ctx.eth_tag);
        return;
    case 65:
        if (sent(ondel_coprin_srv6_sid_ctx_has_udx2_ctx(s), s->udx2_ctx))
            tbl_val(s->udx2_ctx, s->udx2_ctx.evi, s->udx2_ctx.eth_tag);
        return;
    case 23:
        if (sent(ondel_coprin_srv6_sid_ctx_has_dt2u_ctx(s), s->dt2u_ctx))
            tbl_val(s->dt2u_ctx, s->dt2u_ctx.evi, s->dt2u_ctx.opaque_id);
        return;
    case 24:
        if (sent(ondel_coprin_srv6_sid_ctx_has_dt2m_ctx(s), s->dt2m_ctx))
            tbl_val(s->dt2m_ctx, s->dt2m_ctx.evi, s->dt2m_ctx.opaque_id);
        return;
    case 67:
        if (sent(ondel_coprin_srv6_sid_ctx_has_udt2u_ctx(s), s->udt2u_ctx))
            tbl_val(s->udt2u_ctx, s->udt2u_ctx.evi, s->udt2u_ctx.opaque_id);
        return;
    case 68:
        if (sent(ondel_coprin_srv6_sid_ctx_has_udt2m_ctx(s), s->udt2m_ctx))
            tbl_val(s->udt2m_ctx, s->udt2m_ctx.evi, s->udt2m_ctx.opaque_id);
        return;
    case 18:
    case 19:
        if (sent(ondel_coprin_srv6_sid_ctx_has_dt_ctx(s), s->dt_ctx))
            tbl_val(s->dt_ctx, s->dt_ctx.table_id, 0);
        return;
    case 62:
    case 63:
        if (sent(ondel_coprin_srv6_sid_ctx_has_udt_ctx(s), s->udt_ctx))
            tbl_val(s->udt_ctx, s->udt_ctx.table_id, 0);
        return;
    case 20:
        if (sent(ondel_coprin_srv6_sid_ctx_has_dt_named_ctx(s), s->dt_named_ctx)) {
            name_copy(c->name2, 32, s->dt_named_ctx.vrf_name);
            name_copy(c->name, 47, s->dt_named_ctx.differentiator);
        }
        return;
    case 64:
        if (sent(ondel_coprin_srv6_sid_ctx_has_udt_named_ctx(s), s->udt_named_ctx)) {
            name_copy(c->name2, 32, s->udt_named_ctx.vrf_name);
            name_copy(c->name, 47, s->udt_named_ctx.differentiator);
        }
        return;
    case 6:
    case 33: {
        const auto &x = s->x_ctx;
        if (sent(ondel_coprin_srv6_sid_ctx_has_x_ctx(s), x) || x.nh_addr.has_bits)
            adjacency(x, ondel_coprin_srv6_x_ctx_has_ifname(&x));
        return;
    }
    case 51:
    case 57: {
        const auto &x = s->ua_ctx;
        if (sent(ondel_coprin_srv6_sid_ctx_has_ua_ctx(s), x) || x.nh_addr.has_bits) {
            adjacency(x, ondel_coprin_srv6_ua_ctx_has_ifname(&x));
            c->value16 = (uint8_t)x.algo;
        }
        return;
    }
    case 71:
    case 72:
    case 79:
    case 80: {
        const auto &u = s->ub6_ctx;
        if (sent(ondel_coprin_srv6_sid_ctx_has_ub6_ctx(s), u) || u.policy_endpoint_v6.has_bits) {
            name_copy(c->name2, 128, u.policy_name);
            c->value = u.policy_color;
            c->value2 = u.policy_endpoint_afi;
            c->value3 = u.policy_endpoint_v4;
            addr_copy(c->addr, nullptr, u.policy_endpoint_v6);
            name_copy(c->name, 47, u.differentiator);
        }
        return;
    }
    default:
        return;  // no behaviour, or one without parameters (internal code 53)
    }
}

zumet opcode_fill(const ondel_coprin_srv6_opcode_update &m, coprin_srv6_opcode_entry *out)
{
    memset(out, 0, sizeof *out);
    if (!m.has_bits)
        return k_einval;
    if (!ondel_coprin_srv6_opcode_update_has_sid_opcode(&m) || !ondel_coprin_srv6_opcode_update_has_sid_ctx(&m) ||
        !ondel_coprin_srv6_sid_ctx_has_end_func_type(&m.sid_ctx))
        return k_einval;
    out->opcode = m.sid_opcode;
    out->behavior = coprin_srv6_behavior_to_end_func((uint32_t)m.sid_ctx.end_func_type);
    ctx_fill(m.sid_ctx, out->behavior, &out->ctx);
    if (m.sid_ctx.app_data)
        memcpy(out->ctx.app_data, m.sid_ctx.app_data, std::min<uint32_t>(m.sid_ctx.n_app_data, 8));
    out->locator_id = m.locator_id;
    out->is_delete = m.is_delete ? 1 : 0;
    if (ondel_coprin_srv6_opcode_update_has_proto_id(&m))
        out->value = m.proto_id;
    return 0;
}

zumet endpoint_fill(const ondel_coprin_srv6_static_endpoint_update &m, coprin_srv6_static_endpoint_entry *out)
{
    memset(out, 0, sizeof *out);
    if (!m.has_bits)
        return k_einval;
    out->behavior = coprin_srv6_behavior_to_end_func(
        ondel_coprin_srv6_static_endpoint_update_has_behavior(&m)
            ? m.behavior
            : (ondel_coprin_srv6_static_endpoint_update_has_sid_ctx(&m) ? (uint32_t)m.sid_ctx.end_func_type : 0));
    if (ondel_coprin_srv6_static_endpoint_update_has_sid_ctx(&m))
        ctx_fill(m.sid_ctx, out->behavior, &out->ctx);
    if (!ondel_coprin_srv6_static_endpoint_update_has_sid(&m) || !ondel_coprin_srv6_prefix_has_addr(&m.sid))
        return RIB_ERR_INVALID_ARG;
    addr_copy(out->sid.addr, &out->sid.len, m.sid);
    return 0;
}

// The handlers' own types: a call through another pointer type is undefined.
typedef void (*opcode_fn)(uint32_t table, coprin_srv6_opcode_entry *entry, uint32_t op, void *user);
typedef void (*endpoint_fn)(uint32_t table, coprin_srv6_static_endpoint_entry *entry, uint32_t op, void *user);
typedef void (*config_fn)(uint32_t table, coprin_srv6_config *record, void *user);

bool all_zero(const ondel_bytes &b)
{
    for (size_t i = 0; i < b.len; i++)
        if (b.data[i])
            return false;
    return true;
}

void glb_fill(const ondel_coprin_srv6_glb_info &m, coprin_srv6_glb_record *g)
{
    memset(g, 0, sizeof *g);
    g->state = m.state;
    g->locator_glb = m.last_alloc_loc_id;
    g->evpn_nexthdr = 143;
    g->lib_start = g->elib_start = g->ewlib_start = 0xffff;
    if (ondel_coprin_srv6_glb_info_has_encap_info(&m)) {
        const auto &e = m.encap_info;
        // A configured source address overrides the router's default one.
        bool configured = ondel_coprin_srv6_prefix_has_addr(&e.configured_sa) && !all_zero(e.configured_sa.addr);
        addr_copy(g->encap_sa.addr, &g->encap_sa.len, configured ? e.configured_sa : e.default_sa);
        if (ondel_coprin_srv6_glb_encap_info_has_hop_limit_propagate(&e)) {
            g->hop_limit_propagate = e.hop_limit_propagate ? 1 : 0;
            g->hop_limit = e.hop_limit;
        }
        g->hop_limit_use_default = e.hop_limit_use_default ? 1 : 0;
        if (ondel_coprin_srv6_glb_encap_info_has_tc_propagate(&e)) {
            g->tc_propagate = e.tc_propagate ? 1 : 0;
            g->tc = e.tc;
        }
        g->tc_use_default = e.tc_use_default ? 1 : 0;
        if (ondel_coprin_srv6_glb_encap_info_has_evpn_nexthdr_proto(&e))
            g->evpn_nexthdr = e.evpn_nexthdr_proto;
    }
    g->oumerge_mode = m.usid_oumerge_mode;
    // The ranges are those of the micro-segment format (2), each value
    // 0xffff unless given.
    for (uint32_t i = 0; i < m.n_fmt_config_info; i++) {
        const auto &f = m.fmt_config_info[i];
        if (f.fmt != 2)
            continue;
        if (ondel_coprin_srv6_usid_lib_ranges_has_lib_start(&f.usid_lib_ranges))
            g->lib_start = f.usid_lib_ranges.lib_start;
        if (ondel_coprin_srv6_usid_lib_ranges_has_elib_start(&f.usid_lib_ranges))
            g->elib_start = f.usid_lib_ranges.elib_start;
        if (ondel_coprin_srv6_usid_wlib_ranges_has_ewlib_start(&f.usid_wlib_ranges))
            g->ewlib_start = f.usid_wlib_ranges.ewlib_start;
    }
    for (uint32_t i = 0; i < m.n_mode_info && i < 2; i++) {
        g->modes[i].enabled = m.mode_info[i].enabled ? 1 : 0;
        addr_copy(g->modes[i].sid_block.addr, &g->modes[i].sid_block.len, m.mode_info[i].sid_block);
        g->n_modes = i + 1;
    }
}

void locator_fill(const ondel_coprin_srv6_locator &m, coprin_srv6_locator_record *l)
{
    memset(l, 0, sizeof *l);
    name_copy(l->name, sizeof l->name, m.name);
    l->id = m.id;
    addr_copy(l->prefix.addr, &l->prefix.len, m.prefix);
    l->fmt = m.fmt;
    l->flags = m.flags;
    l->if_handle = m.if_handle;
    l->fsm_state = m.fsm_state;
    l->algo_id = m.algo_id;
    l->usid_behavior = m.usid_behavior;
    l->oor = m.oor ? 1 : 0;
    l->global_oor = m.global_oor ? 1 : 0;
    for (uint32_t i = 0; i < m.n_sid_info && i < 5; i++) {
        coprin_srv6_sid_fmt_entry &f = l->sid_fmts[i];
        f.behavior = coprin_srv6_behavior_to_end_func(m.sid_info[i].behavior);
        // A SID sent without a format has its locator's.
        f.fmt = ondel_coprin_srv6_sid_info_has_fmt(&m.sid_info[i]) ? m.sid_info[i].fmt : m.fmt;
        addr_copy(f.sid.addr, &f.sid.len, m.sid_info[i].sid);
        l->n_sid_fmts = i + 1;
    }
    // 0xffff stands for a range value not given.
    const auto &r = m.lib_ranges;
    const uint32_t v[8] = {r.lib_start, r.lib_end, r.elib_start, r.elib_end, r.wlib_start, r.wlib_end, r.ewlib_start,
                           r.ewlib_end};
    for (uint32_t i = 0; i < 8; i++)
        l->lib_ranges[i] = (r.has_bits >> i & 1u) ? v[i] : 0xffff;
}

// One message of type M decoded into out by fill; the decoded message is
// released whatever the outcome, and the decoder's status is returned.
template <typename M, typename Out, typename Decode, typename Release, typename Fill>
zumet decode_into(const uint8_t *msg, uint32_t len, Out *out, Decode decode, Release release, Fill fill)
{
    if (!out)
        return k_einval;
    M m;
    int32_t rc = decode(&m, msg, len, ondel_sys_alloc, nullptr, 0);
    if (rc == 0)
        fill(m, out);
    release(&m, ondel_sys_release, nullptr, 0);
    return (zumet)rc;
}
}  // namespace

EXPORT uint32_t coprin_srv6_behavior_to_end_func(uint32_t b)
{
    static constexpr uint8_t map[48] = {
        0, 0, 2, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0,       // 0..15
        16, 17, 18, 19, 20, 21, 0, 23, 24, 0, 0, 0, 0, 51, 57, 63, // 16..31
        62, 48, 42, 71, 65, 29, 33, 67, 68, 61, 60, 64, 72, 79, 80, 53, // 32..47
    };
    return b < 48 ? map[b] : 0;
}

EXPORT zumet rib_server_decode_srv6_opcode_entry_from_msg(const uint8_t *msg, uint32_t len, coprin_srv6_opcode_entry *out)
{
    if (!out)
        return k_einval;
    ondel_coprin_srv6_opcode_update m;
    int32_t rc = ondel_coprin_srv6_opcode_update_decode_ext(&m, msg, len, ondel_sys_alloc, nullptr, 0);
    zumet st = rc ? (zumet)rc : opcode_fill(m, out);
    ondel_coprin_srv6_opcode_update_free_ext(&m, ondel_sys_release, nullptr, 0);
    return st;
}

EXPORT zumet rib_server_decode_srv6_static_endpoint_entry_from_msg(const uint8_t *msg, uint32_t len,
                                                                  coprin_srv6_static_endpoint_entry *out)
{
    if (!out)
        return k_einval;
    ondel_coprin_srv6_static_endpoint_update m;
    int32_t rc = ondel_coprin_srv6_static_endpoint_update_decode_ext(&m, msg, len, ondel_sys_alloc, nullptr, 0);
    zumet st = rc ? (zumet)rc : endpoint_fill(m, out);
    ondel_coprin_srv6_static_endpoint_update_free_ext(&m, ondel_sys_release, nullptr, 0);
    return st;
}

EXPORT zumet rib_server_decode_srv6_update(uint32_t table, const uint8_t *payload, uint32_t len, void *const *handlers,
                                           void *user)
{
    ondel_coprin_srv6_update m;
    if (ondel_coprin_srv6_update_decode_ext(&m, payload, len, ondel_sys_alloc, nullptr, 0) != 0) {
        ondel_coprin_srv6_update_free_ext(&m, ondel_sys_release, nullptr, 0);
        return RIB_ERR_INVALID_ARG;
    }
    zumet st = 0;
    if (m.type == 1) {
        const auto &c = m.cfg_update;
        bool some = ondel_coprin_srv6_cfg_update_has_glb_info(&c) || c.n_locator;
        auto *cfg = some ? static_cast<coprin_srv6_config *>(calloc(1, sizeof(coprin_srv6_config))) : nullptr;
        if (!some)
            st = k_einval;  // a configuration update with nothing in it
        else if (!cfg)
            st = RIB_ERR_NOMEM;
        if (cfg) {
            if (ondel_coprin_srv6_cfg_update_has_glb_info(&c))
                glb_fill(c.glb_info, &cfg->glb);
            for (uint32_t i = 0; i < c.n_locator && i < COPRIN_SRV6_MAX_LOCATORS; i++)
                locator_fill(c.locator[i], &cfg->locators[i]);
            if (handlers && handlers[COPRIN_FETCH_SRV6_CONFIG])
                reinterpret_cast<config_fn>(handlers[COPRIN_FETCH_SRV6_CONFIG])(table, cfg, user);
            free(cfg);
        }
    } else if (m.type == 3) {
        coprin_srv6_static_endpoint_entry e;
        st = endpoint_fill(m.static_endpoint_update, &e);
        if (st != k_einval && handlers && handlers[COPRIN_FETCH_SRV6_STATIC_END])
            reinterpret_cast<endpoint_fn>(handlers[COPRIN_FETCH_SRV6_STATIC_END])(
                table, &e, m.static_endpoint_update.is_delete ? 1 : 0, user);
    } else if (m.type == 2) {
        coprin_srv6_opcode_entry e;
        if (!ondel_coprin_srv6_update_has_opcode_update(&m) && !m.opcode_update.has_bits)
            st = k_einval;  // an opcode update with no opcode part at all
        else if (opcode_fill(m.opcode_update, &e) == 0 && handlers && handlers[COPRIN_FETCH_SRV6_OPCODE])
            reinterpret_cast<opcode_fn>(handlers[COPRIN_FETCH_SRV6_OPCODE])(table, &e, e.is_delete, user);
    }
    ondel_coprin_srv6_update_free_ext(&m, ondel_sys_release, nullptr, 0);
    return st;
}

EXPORT zumet rib_server_srv6_decode_glb_info_from_msg(const uint8_t *msg, uint32_t len, coprin_srv6_glb_record *out)
{
    return decode_into<ondel_coprin_srv6_glb_info>(msg, len, out, ondel_coprin_srv6_glb_info_decode_ext,
                                                   ondel_coprin_srv6_glb_info_free_ext, glb_fill);
}

EXPORT zumet rib_server_srv6_decode_locator_glb_info_from_msg(const uint8_t *msg, uint32_t len,
                                                             coprin_srv6_locator_glb_record *out)
{
    return decode_into<ondel_coprin_srv6_glb_info>(
        msg, len, out, ondel_coprin_srv6_glb_info_decode_ext, ondel_coprin_srv6_glb_info_free_ext,
        [](const ondel_coprin_srv6_glb_info &m, coprin_srv6_locator_glb_record *o) {
            o->state = m.state;
            o->last_alloc_loc_id = m.last_alloc_loc_id;
        });
}

EXPORT zumet rib_server_srv6_decode_locator_from_msg(const uint8_t *msg, uint32_t len, coprin_srv6_locator_record *out)
{
    return decode_into<ondel_coprin_srv6_locator>(msg, len, out, ondel_coprin_srv6_locator_decode_ext,
                                                  ondel_coprin_srv6_locator_free_ext, locator_fill);
}
