// SRv6 SID filling by format, sizing into carriers, and validation of SIDs
// and SID lists against the caller's blocks and the platform. libcoprin
// exports these calls; each family's client core carries its own copy,
// kept inside, for the SID lists its path setters validate.
#include <string.h>

#include <atomic>
#include <mutex>

#include "coprin_srv6.h"
#include "srv6_util.h"

#ifdef RIB_AF
#define EXPORT extern "C" __attribute__((visibility("hidden")))
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
enum : uint32_t {
    k_valid = 0,
    k_fmt_mismatch = 1,
    k_block_mismatch = 2,
    k_bad_fmt = 3,
    k_bad_struct = 4,
    k_bad_addr = 5,
    k_bad_param = 6,
    k_bad_block_id = 7,
    k_no_block_params = 8,
    k_unsupported = 17,
};
constexpr uint32_t k_no_behavior = 0xffff;
constexpr int k_einval = 22;
constexpr uint32_t k_nomem = 0xa2d28200u;

bool bit(const uint8_t *b, unsigned i) { return (b[i / 8] >> (7 - i % 8)) & 1; }

bool starts_with(const uint8_t sid[16], const uint8_t block[16], uint32_t len)
{
    if (len > 128)
        return false;
    for (unsigned i = 0; i < len; i++)
        if (bit(sid, i) != bit(block, i))
            return false;
    return true;
}

// The caller's block of a format: 0, or 22 when the format has none.
int block_of(uint32_t fmt, const coprin_srv6_sid_block_t *blocks, const coprin_srv6_sid_block_t **out)
{
    uint32_t mode = 0;
    if (!blocks || srv6_sid_fmt_get_op_mode(fmt, &mode) != 0 || mode < 1 || mode > COPRIN_SRV6_SID_BLOCK_TABLE_LEN ||
        !blocks[mode - 1].present)
        return k_einval;
    *out = &blocks[mode - 1];
    return 0;
}

// The platform's carrier width, read once per process.
int carrier_bits(uint32_t *out)
{
    static std::once_flag once;
    static int rc;
    static uint32_t bits;
    std::call_once(once, [] { rc = srv6_platform_get_encap_params(&bits); });
    *out = bits;
    return rc;
}

void put_struct(coprin_srv6_sid_info *r, const uint8_t *st)
{
    r->block_len = st[0];
    r->node_len = st[1];
    r->func_len = st[2];
    r->cleared = 0;
    r->arg_len = st[4];
}

// The SID's length: the structure, grown to the end of the last carrier
// after it that is not zero (the function grows with it).
int size_sid(coprin_srv6_sid_info *r)
{
    uint32_t width = 0;
    if (carrier_bits(&width) != 0 || (width != 8 && width != 16 && width != 32 && width != 64))
        return k_einval;
    r->cleared = 0;
    const uint32_t total = (uint32_t)r->block_len + r->node_len + r->func_len + r->arg_len;
    if (total < 1 || total > 128)
        return k_einval;
    uint32_t len = total;
    for (uint32_t start = (total + width - 1) / width * width; start + width <= 128; start += width) {
        bool any = false;
        for (uint32_t i = start; i < start + width && !any; i++)
            any = bit(r->sid, i);
        if (any)
            len = start + width;
    }
    if (len > total && (uint32_t)r->func_len + (len - total) > 255)
        return k_einval;
    r->func_len = (uint8_t)(r->func_len + (len - total));
    r->sid_len = (uint8_t)len;
    // Micro-SIDs of a service behaviour: no more carriers after the block
    // than the format has slots.
    if (srv6_util_endpoint_is_overlay(r->behavior) && r->fmt == SRV6_SID_FORMAT_USID_F3216) {
        srv6_sid_fmt_info_t fi{};
        uint32_t allowed = srv6_sid_fmt_get_info(r->fmt, &fi) == 0 ? srv6_util_get_max_sids_per_carrier(&fi) : 0;
        if ((len - r->block_len + width - 1) / width > allowed)
            return (int)k_nomem;
    }
    return 0;
}

uint32_t fill(uint32_t fmt, uint32_t behavior, const uint8_t *structure, const coprin_srv6_sid_block_t *blocks,
              uint32_t allowed, coprin_srv6_sid_info *out, const uint8_t sid[16])
{
    if (!blocks || !allowed || !out || !sid)
        return k_bad_param;
    const coprin_srv6_sid_block_t *b = nullptr;
    if (!(allowed & coprin_srv6_get_fmt_bitmap_from_fmt_type(fmt)) || block_of(fmt, blocks, &b) != 0 ||
        !starts_with(sid, b->block, b->block_len))
        return k_fmt_mismatch;
    uint8_t st[SRV6_SID_STRUCT_LEN];
    if (srv6_sid_fmt_calc_sid_spec(fmt, behavior, st) != 0)
        return k_bad_fmt;
    if (structure)
        memcpy(st, structure, 5);
    if (srv6_util_endpoint_is_overlay(behavior))
        behavior = srv6_sid_fmt_overlay_behavior(fmt, behavior);
    memset(out, 0, sizeof *out);
    out->behavior = behavior;
    out->fmt = fmt;
    memcpy(out->sid, sid, 16);
    put_struct(out, st);
    if (size_sid(out) != 0)
        return k_bad_addr;
    return coprin_srv6_validate_sid(out, blocks, allowed);
}

uint32_t list_validate(coprin_srv6_sid_info_list *l, const coprin_srv6_sid_block_t *blocks, uint32_t allowed)
{
    for (uint8_t i = 0; i < l->count; i++)
        if (uint32_t rc = coprin_srv6_validate_sid(&l->sids[i], blocks, allowed))
            return rc;
    if (l->count && l->sids[0].fmt == SRV6_SID_FORMAT_USID_F3216) {
        uint8_t sids[24][16];
        uint8_t n = l->count > 24 ? 24 : l->count;
        for (uint8_t i = 0; i < n; i++)
            memcpy(sids[i], l->sids[i].sid, 16);
        static const uint32_t k_pack[8] = {0, 9, 10, 11, 12, 13, 14, 15};
        int rc = srv6_util_usid_list_pack(sids, n);
        return rc >= 0 && rc < 8 ? k_pack[rc] : 16;
    }
    return 0;
}
}  // namespace

EXPORT uint32_t coprin_srv6_get_fmt_bitmap_from_fmt_type(uint32_t fmt_type)
{
    return fmt_type == 1 ? 1 : fmt_type == 2 ? 2 : 0;
}

EXPORT int rib_srv6_update_sid_struct(uint32_t fmt, uint32_t behavior, const coprin_srv6_sid_block_t *,
                                      uint8_t out[16])
{
    uint8_t st[SRV6_SID_STRUCT_LEN];
    int rc = srv6_sid_fmt_calc_sid_spec(fmt, behavior, st);
    if (rc == 0 && out)
        memcpy(out, st, 16);
    return rc;
}

EXPORT uint32_t coprin_srv6_fill_and_validate_sid_info_by_fmt(uint32_t fmt, uint32_t behavior,
                                                              const coprin_srv6_sid_block_t *blocks,
                                                              uint32_t allowed_fmts, coprin_srv6_sid_info *out,
                                                              const uint8_t sid[16])
{
    return fill(fmt, behavior, nullptr, blocks, allowed_fmts, out, sid);
}

EXPORT uint32_t coprin_srv6_fill_and_validate_sid_info(uint32_t behavior, const uint8_t *structure,
                                                       const coprin_srv6_sid_block_t *blocks, uint32_t allowed_fmts,
                                                       coprin_srv6_sid_info *out, const uint8_t sid[16])
{
    uint32_t fmt = 3;  // neither: refused by the format check
    for (uint32_t f : {SRV6_SID_FORMAT_BASE, SRV6_SID_FORMAT_USID_F3216}) {
        const coprin_srv6_sid_block_t *b = nullptr;
        if ((allowed_fmts & coprin_srv6_get_fmt_bitmap_from_fmt_type(f)) && sid && block_of(f, blocks, &b) == 0 &&
            starts_with(sid, b->block, b->block_len)) {
            fmt = f;
            break;
        }
    }
    return fill(fmt, behavior, structure, blocks, allowed_fmts, out, sid);
}

EXPORT uint32_t coprin_srv6_validate_sid(coprin_srv6_sid_info *r, const coprin_srv6_sid_block_t *blocks,
                                         uint32_t allowed)
{
    if (!r)
        return k_bad_param;
    uint8_t st[SRV6_SID_STRUCT_LEN] = {r->block_len, r->node_len, r->func_len, r->cleared, r->arg_len};
    if (srv6_util_sid_struct_interop_update(st) != 0)
        return k_bad_struct;
    uint32_t mode = 0;
    if (srv6_sid_fmt_get_op_mode(r->fmt, &mode) != 0)
        return k_bad_fmt;
    if ((uint32_t)r->block_len + r->node_len + r->func_len + r->arg_len == 0) {
        if (r->fmt == SRV6_SID_FORMAT_USID_F3216 && (r->sid_len == 0 || r->sid_len > 128))
            return k_bad_struct;
    } else if (!srv6_sid_fmt_struct_is_valid(r->fmt, r->behavior, st)) {
        return k_bad_struct;
    }
    if (!(allowed & coprin_srv6_get_fmt_bitmap_from_fmt_type(r->fmt)))
        return k_fmt_mismatch;
    if (blocks) {
        const coprin_srv6_sid_block_t *b = nullptr;
        if (block_of(r->fmt, blocks, &b) != 0)
            return k_bad_param;
        if (!starts_with(r->sid, b->block, b->block_len))
            return k_block_mismatch;
    }
    if (!srv6_sid_fmt_sid_is_valid(r->fmt, r->sid, r->sid_len))
        return k_bad_addr;
    if (r->behavior != k_no_behavior && !srv6_platform_behavior_supported(r->behavior))
        return k_unsupported;
    uint32_t mask = 0, id = 0;
    if (srv6_platform_get_sid_block_params(r->fmt, &mask) != 0 || srv6_platform_sid_block_id(r->sid, r->block_len, &id) != 0)
        return k_no_block_params;
    return (id & ~mask) ? k_bad_block_id : k_valid;
}

EXPORT uint32_t coprin_srv6_validate_sid_list(coprin_srv6_sid_info_list *l, const coprin_srv6_sid_block_t *blocks,
                                              uint32_t allowed)
{
    if (!l)
        return k_bad_param;
    if (l->pad[0] == COPRIN_SRV6_SID_LIST_NETIO_MARK)
        return 15;
    return list_validate(l, blocks, allowed);
}

EXPORT uint32_t coprin_srv6_validate_sid_list_for_netio(coprin_srv6_sid_info_list *l,
                                                        const coprin_srv6_sid_block_t *blocks, uint32_t allowed)
{
    if (!l)
        return k_bad_param;
    l->pad[0] = COPRIN_SRV6_SID_LIST_NETIO_MARK;
    return list_validate(l, blocks, allowed);
}
