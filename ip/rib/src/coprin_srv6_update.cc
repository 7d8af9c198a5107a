// The SRv6 updates of the stream decoded into the records their handlers
// take.
#include "coprin_srv6_update.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "coprin_fetch.h"
#include "rib_errors.h"
#include "tarnel/ondel_msgs.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

static_assert(sizeof(coprin_srv6_addr_slot) == 24);
static_assert(sizeof(coprin_srv6_end_ctx) == 224);
static_assert(sizeof(coprin_srv6_opcode_entry) == 248 && offsetof(coprin_srv6_opcode_entry, value) == 240);
static_assert(sizeof(coprin_srv6_static_endpoint_entry) == 256);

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

// The context of whichever kind the message carries; none leaves it zero.
void ctx_fill(const ondel_coprin_srv6_sid_ctx &m, coprin_srv6_end_ctx *c)
{
    memset(c, 0, sizeof *c);
    const ondel_coprin_srv6_sid_ctx *s = &m;
#define TBL_VAL(field, t, v)                                                                                  \
    if (ondel_coprin_srv6_sid_ctx_has_##field(s)) {                                                           \
        c->table_id = s->field.t;                                                                             \
        c->value = s->field.v;                                                                                \
        name_copy(c->name, 47, s->field.differentiator);                                                      \
        return;                                                                                               \
    }
    TBL_VAL(e_ctx, table_id, opaque_id)
    TBL_VAL(un_ctx, table_id, opaque_id)
    TBL_VAL(dx_ctx, table_id, nh_set_id)
    TBL_VAL(udx_ctx, table_id, nh_set_id)
    TBL_VAL(dx2_ctx, evi, eth_tag)
    TBL_VAL(udx2_ctx, evi, eth_tag)
    TBL_VAL(dt2u_ctx, evi, opaque_id)
    TBL_VAL(dt2m_ctx, evi, opaque_id)
    TBL_VAL(udt2u_ctx, evi, opaque_id)
    TBL_VAL(udt2m_ctx, evi, opaque_id)
#undef TBL_VAL
    if (ondel_coprin_srv6_sid_ctx_has_dt_ctx(s) || ondel_coprin_srv6_sid_ctx_has_udt_ctx(s)) {
        const auto &d = ondel_coprin_srv6_sid_ctx_has_dt_ctx(s) ? s->dt_ctx.table_id : s->udt_ctx.table_id;
        c->table_id = d;
        name_copy(c->name, 47, ondel_coprin_srv6_sid_ctx_has_dt_ctx(s) ? s->dt_ctx.differentiator
                                                                        : s->udt_ctx.differentiator);
        return;
    }
    if (ondel_coprin_srv6_sid_ctx_has_dt_named_ctx(s) || ondel_coprin_srv6_sid_ctx_has_udt_named_ctx(s)) {
        bool dt = ondel_coprin_srv6_sid_ctx_has_dt_named_ctx(s);
        name_copy(c->name2, 32, dt ? s->dt_named_ctx.vrf_name : s->udt_named_ctx.vrf_name);
        name_copy(c->name, 47, dt ? s->dt_named_ctx.differentiator : s->udt_named_ctx.differentiator);
        return;
    }
    if (ondel_coprin_srv6_sid_ctx_has_x_ctx(s)) {
        const auto &x = s->x_ctx;
        c->value8 = x.is_protected ? 1 : 0;
        c->value = x.opaque_id;
        c->value2 = x.if_handle;
        addr_copy(c->addr, nullptr, x.nh_addr);
        name_copy(c->name2, 66, x.ifname);
        name_copy(c->name, 47, x.differentiator);
        return;
    }
    if (ondel_coprin_srv6_sid_ctx_has_ua_ctx(s)) {
        const auto &x = s->ua_ctx;
        c->value8 = x.is_protected ? 1 : 0;
        c->value = x.opaque_id;
        c->value2 = x.if_handle;
        c->value16 = (uint16_t)x.algo;
        addr_copy(c->addr, nullptr, x.nh_addr);
        name_copy(c->name2, 66, x.ifname);
        name_copy(c->name, 47, x.differentiator);
        return;
    }
    if (ondel_coprin_srv6_sid_ctx_has_ub6_ctx(s)) {
        const auto &u = s->ub6_ctx;
        name_copy(c->name2, 128, u.policy_name);
        c->value = u.policy_color;
        c->value2 = u.policy_endpoint_afi;
        c->value3 = u.policy_endpoint_v4;
        addr_copy(c->addr, nullptr, u.policy_endpoint_v6);
        name_copy(c->name, 47, u.differentiator);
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
    ctx_fill(m.sid_ctx, &out->ctx);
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
    if (ondel_coprin_srv6_static_endpoint_update_has_sid_ctx(&m))
        ctx_fill(m.sid_ctx, &out->ctx);
    out->behavior = coprin_srv6_behavior_to_end_func(
        ondel_coprin_srv6_static_endpoint_update_has_behavior(&m)
            ? m.behavior
            : (ondel_coprin_srv6_static_endpoint_update_has_sid_ctx(&m) ? (uint32_t)m.sid_ctx.end_func_type : 0));
    if (!ondel_coprin_srv6_static_endpoint_update_has_sid(&m) || !ondel_coprin_srv6_prefix_has_addr(&m.sid))
        return RIB_ERR_INVALID_ARG;
    addr_copy(out->sid.addr, &out->sid.len, m.sid);
    return 0;
}

typedef void (*entry_fn)(uint32_t table, void *entry, uint32_t op, void *user);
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
    if (m.type == 3) {
        coprin_srv6_static_endpoint_entry e;
        st = endpoint_fill(m.static_endpoint_update, &e);
        if (st != k_einval && handlers && handlers[COPRIN_FETCH_SRV6_STATIC_END])
            reinterpret_cast<entry_fn>(handlers[COPRIN_FETCH_SRV6_STATIC_END])(
                table, &e, m.static_endpoint_update.is_delete ? 1 : 0, user);
    } else if (m.type == 2) {
        coprin_srv6_opcode_entry e;
        if (opcode_fill(m.opcode_update, &e) == 0 && handlers && handlers[COPRIN_FETCH_SRV6_OPCODE])
            reinterpret_cast<entry_fn>(handlers[COPRIN_FETCH_SRV6_OPCODE])(table, &e, e.is_delete, user);
    }
    ondel_coprin_srv6_update_free_ext(&m, ondel_sys_release, nullptr, 0);
    return st;
}
