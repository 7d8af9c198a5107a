// libcoprin: path-protection bitmaps, SRv6 SID result texts, IID prefix
// encodings and the generic redistribution-batch registrations.
#include "coprin_srv6.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "coprin.h"
#include "coprin_iid.h"
#include "coprin_fetch.h"
#include "rib_errors.h"
#include "srv6_util.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

static_assert(sizeof(coprin_path_protected_bitmap_t) == 72, "bitmap as batch items carry it");
static_assert(sizeof(coprin_iid_ctx) == sizeof(coprin_iid_req_t) && offsetof(coprin_iid_ctx, aft_id) == 16,
              "IID context");

namespace {
constexpr uint32_t k_pp_bits = 512;
constexpr uint32_t k_pp_max_path = 64;

[[noreturn]] void pp_fatal(const char *what)
{
    fprintf(stderr, "path protection bitmap: %s\n", what);
    abort();
}
void pp_check(const coprin_path_protected_bitmap_t *bm)
{
    if (!bm)
        pp_fatal("no bitmap");
}
uint64_t pp_bit(uint32_t path_id)
{
    if (path_id < 1 || path_id > k_pp_max_path)
        pp_fatal("path id outside 1..64");
    return uint64_t{1} << (path_id - 1);
}

void iid_put_be(uint8_t *p, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--, v >>= 8)
        p[i] = (uint8_t)v;
}
uint64_t iid_get_be(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}
void iid_prefix_init(coprin_iid_prefix *out)
{
    memset(out, 0, sizeof *out);
    out->afi = COPRIN_AFI_IPV6;
    out->prefix_len = 128;
}

const char *const k_sid_results[] = {
    "Valid SRv6 SID",
    "SRv6 SID Format type mismatch",
    "SRv6 SID Block base mismatch",
    "Invalid SRv6 SID Format type",
    "Invalid SRv6 SID Structure and SID length",
    "Invalid SRv6 SID address",
    "Invalid SRv6 SID parameter",
    "Invalid SRv6 SID block ID",
    "Error Obtaining SID block parameters",
    "Error in getting platform encap params",
    "Error in getting SRv6 uSID Format info",
    "Error in getting block addrress from uSID",
    "Max number of carriers exceeded during uSID list packing",
    "Invalid carrier generated on uSID list packing",
    "Invalid last uSID to be packed",
    "Invalid SID list",
    "Maximum SIDs in a carrier exceeded",
    "End function not supported by platform",
};
}  // namespace

EXPORT void coprin_path_protected_bitmap_init(coprin_path_protected_bitmap_t *bm)
{
    pp_check(bm);
    memset(bm, 0, sizeof *bm);
    bm->nbits = k_pp_bits;
}

EXPORT void coprin_path_protected_bitmap_set(coprin_path_protected_bitmap_t *bm, uint32_t path_id)
{
    pp_check(bm);
    bm->words[0] |= pp_bit(path_id);
}

EXPORT int coprin_path_protected_bitmap_test(const coprin_path_protected_bitmap_t *bm, uint32_t path_id)
{
    pp_check(bm);
    return (bm->words[0] & pp_bit(path_id)) != 0;
}

EXPORT void coprin_path_protected_bitmap_clear(coprin_path_protected_bitmap_t *bm, uint32_t path_id)
{
    pp_check(bm);
    bm->words[0] &= ~pp_bit(path_id);
}

EXPORT void coprin_path_protected_bitmap_clear_all(coprin_path_protected_bitmap_t *bm)
{
    pp_check(bm);
    memset(bm->words, 0, sizeof bm->words);
}

EXPORT int coprin_path_protected_bitmap_is_empty(const coprin_path_protected_bitmap_t *bm)
{
    return coprin_path_protected_bitmap_get_set_bit_cnt(bm) == 0;
}

EXPORT uint32_t coprin_path_protected_bitmap_get_set_bit_cnt(const coprin_path_protected_bitmap_t *bm)
{
    pp_check(bm);
    uint32_t n = 0;
    for (uint64_t w : bm->words)
        n += (uint32_t)__builtin_popcountll(w);
    return n;
}

EXPORT void coprin_path_protected_bitmap_copy(coprin_path_protected_bitmap_t *dst, const coprin_path_protected_bitmap_t *src)
{
    pp_check(dst);
    pp_check(src);
    memcpy(dst, src, sizeof *dst);
}

EXPORT void coprin_path_protected_bitmap_legacy_copy(coprin_path_protected_bitmap_t *bm, uint64_t mask)
{
    coprin_path_protected_bitmap_init(bm);
    bm->words[0] = mask;
}

EXPORT int coprin_path_protected_bitmap_find_first_clear(const coprin_path_protected_bitmap_t *bm, uint32_t *path_id)
{
    if (coprin_path_protected_bitmap_get_set_bit_cnt(bm) >= k_pp_max_path)
        return 0;
    uint64_t free_bits = ~bm->words[0];
    if (!free_bits)
        return 0;
    if (path_id)
        *path_id = (uint32_t)__builtin_ctzll(free_bits) + 1;
    return 1;
}

EXPORT const char *coprin_srv6_sid_result_to_string(uint32_t result)
{
    return result < sizeof k_sid_results / sizeof *k_sid_results ? k_sid_results[result] : "Invalid SRv6 SID result";
}

EXPORT uint32_t coprin6_batch_get_iid_tableid(void) { return COPRIN_IID_TABLE_ID; }

EXPORT zumet coprin6_clear_iid_by_vrfid(void) { return 0; }

EXPORT int rib_lib_iid_get_prefix_from_vrf_aft_ids(uint64_t vrf_id, uint32_t aft_id, coprin_iid_prefix *out)
{
    if (!out)
        return 22;
    iid_prefix_init(out);
    out->addr[3] = 1;
    iid_put_be(out->addr + 4, aft_id, 4);
    iid_put_be(out->addr + 8, vrf_id, 8);
    return 0;
}

EXPORT int rib_lib_iid_get_vrf_aft_ids_from_prefix(const coprin_iid_prefix *prefix, uint64_t *vrf_id, uint32_t *aft_id)
{
    if (!prefix || !vrf_id || !aft_id)
        return 22;
    *aft_id = (uint32_t)iid_get_be(prefix->addr + 4, 4);
    *vrf_id = iid_get_be(prefix->addr + 8, 8);
    return 0;
}

namespace {
// A large SID stack's IID sits in the SID block of the stack's first SID:
// the block, then FF FE and the IID's low 16 bits. Without a block whole
// bytes long with room for those four the address stays zero.
void lss_prefix(uint32_t iid, const coprin_iid_ctx *ctx, uint8_t *addr)
{
    coprin_iid_req_t q;
    memcpy(&q, ctx, sizeof q);
    srv6_sid_fmt_info_t f{};
    if (q.u.lss.num_sids == 0 || srv6_sid_fmt_get_info(q.u.lss.fmt, &f) != 0 || f.block_len == 0 ||
        f.block_len % 8 != 0 || f.block_len / 8 + 4 > 16)
        return;
    const uint32_t b = f.block_len / 8u;
    memcpy(addr, q.u.lss.sids[0], b);
    addr[b] = 0xff;
    addr[b + 1] = 0xfe;
    iid_put_be(addr + b + 2, iid & 0xffffu, 2);
}
}  // namespace

EXPORT zumet coprin6_iid_get_prefix_from_iid(uint32_t iid, const coprin_iid_ctx *ctx, coprin_iid_prefix *out)
{
    if (!out)
        return RIB_ERR_INVALID_ARG;
    iid_prefix_init(out);
    if (ctx && ctx->kind == 4) {
        out->addr[3] = 2;
        iid_put_be(out->addr + 4, ctx->aft_id, 4);
        iid_put_be(out->addr + 8, ctx->vrf_id, 8);
    } else if (ctx && ctx->kind == COPRIN_IID_CTX_LSS) {
        lss_prefix(iid, ctx, out->addr);
    } else {
        out->addr[10] = out->addr[11] = 0xff;
        iid_put_be(out->addr + 12, iid, 4);
    }
    return 0;
}

EXPORT zumet coprin_iid_get_prefix_from_iid(uint32_t afi, uint32_t iid, const coprin_iid_ctx *ctx, coprin_iid_prefix *out)
{
    return afi == COPRIN_AFI_IPV6 ? coprin6_iid_get_prefix_from_iid(iid, ctx, out) : RIB_ERR_BAD_AFI;
}

EXPORT zumet coprin6_iid_get_iid_from_prefix(const coprin_iid_prefix *prefix, uint32_t *iid, const uint8_t *block,
                                             uint32_t base, uint32_t fmt_type, coprin_iid_ctx *ctx)
{
    if (!prefix || !iid)
        return RIB_ERR_INVALID_ARG;
    static const uint8_t zero[16] = {};
    srv6_sid_fmt_info_t f{};
    // A prefix in the given SID block holds the IID behind the block's
    // FF FE, counted from the base.
    if (block && memcmp(block, zero, 16) != 0 && srv6_sid_fmt_get_info(fmt_type, &f) == 0 && f.usid_len == 16 &&
        f.block_len % 8 == 0 && f.block_len / 8 + 4 <= 16 && memcmp(prefix->addr, block, f.block_len / 8) == 0) {
        *iid = (uint32_t)iid_get_be(prefix->addr + 2 + 2 * (f.block_len / 16), 2) + base;
        return 0;
    }
    if (iid_get_be(prefix->addr, 4)) {
        if (ctx) {
            memset(ctx, 0, sizeof *ctx);
            ctx->kind = 4;
            ctx->aft_id = (uint32_t)iid_get_be(prefix->addr + 4, 4);
            ctx->vrf_id = iid_get_be(prefix->addr + 8, 8);
        }
        *iid = 0;
    } else {
        *iid = (uint32_t)iid_get_be(prefix->addr + 12, 4);
    }
    return 0;
}

EXPORT zumet coprin_iid_get_iid_from_prefix(const coprin_iid_prefix *prefix, uint32_t *iid, const uint8_t *block,
                                            uint32_t base, uint32_t fmt_type, coprin_iid_ctx *ctx)
{
    if (!prefix || prefix->afi != COPRIN_AFI_IPV6)
        return RIB_ERR_BAD_AFI;
    return coprin6_iid_get_iid_from_prefix(prefix, iid, block, base, fmt_type, ctx);
}

EXPORT int rib_lib_iid_get_str(uint32_t iid, char *buf, uint32_t size)
{
    if (!buf || !size)
        return 22;
    coprin_iid_prefix p;
    coprin6_iid_get_prefix_from_iid(iid, nullptr, &p);
    return inet_ntop(AF_INET6, p.addr, buf, size) ? 0 : errno;
}

EXPORT zumet coprin_iid_esi_to_string(const uint8_t esi[10], char *buf, uint32_t size)
{
    if (!esi || !buf || size < 25)
        return RIB_ERR_INVALID_ARG;
    snprintf(buf, size, "%02x%02x.%02x%02x.%02x%02x.%02x%02x.%02x%02x", esi[0], esi[1], esi[2], esi[3], esi[4],
             esi[5], esi[6], esi[7], esi[8], esi[9]);
    return 0;
}

namespace {
[[noreturn]] void rb_no_count(const char *call)
{
    fprintf(stderr, "%s: no count out argument\n", call);
    abort();
}
}  // namespace

EXPORT zumet coprin_redist_batch_init(coprin_conn_p conn, uint32_t mode) { return coprin_redist_batch_init2(conn, mode, 0); }

EXPORT zumet coprin_redist_batch_init2(coprin_conn_p conn, uint32_t mode, uint64_t batch_flags)
{
    uint32_t afi = coprin_client_get_afi(conn);
    if (afi == COPRIN_AFI_IPV6)
        return coprin6_redist_batch_init2(conn, mode, batch_flags);
    if (afi == COPRIN_AFI_IPV4)
        return coprin4_redist_batch_init2(conn, mode, batch_flags);
    return RIB_ERR_BAD_AFI;
}

EXPORT zumet coprin_redist_batch_register_common(coprin_conn_p conn, int reg, uint32_t table, uint32_t mode,
                                                 uint32_t proto_flags, uint64_t common_flags, uint32_t *count)
{
    if (!count)
        rb_no_count("coprin_redist_batch_register_common");
    *count = 0;
    uint32_t afi = coprin_client_get_afi(conn);
    if (afi == COPRIN_AFI_IPV6)
        return coprin6_redist_batch_register(conn, reg, table, mode, proto_flags, common_flags, count);
    if (afi == COPRIN_AFI_IPV4)
        return coprin4_redist_batch_register(conn, reg, table, mode, proto_flags, common_flags, count);
    return RIB_ERR_BAD_AFI;
}

EXPORT zumet coprin_redist_batch_register(coprin_conn_p conn, int reg, uint32_t table, uint32_t mode,
                                          uint32_t proto_flags, uint32_t *count)
{
    return coprin_redist_batch_register_common(conn, reg, table, mode, proto_flags, 0xfff87f, count);
}

EXPORT zumet coprin_batch_register_as_opaque_consumer(coprin_conn_p conn, int reg, uint32_t table,
                                                      uint64_t common_flags, uint32_t *count)
{
    return coprin_redist_batch_register_common(conn, reg, table, 18, 256, common_flags, count);
}

EXPORT zumet coprin_batch_register_as_srv6_update_consumer(coprin_conn_p conn, int reg, uint32_t table,
                                                           uint64_t common_flags)
{
    uint32_t count;
    return coprin_redist_batch_register_common(conn, reg, table, 20, 0, common_flags, &count);
}

EXPORT zumet coprin_batch_register_as_iid_update_consumer(coprin_conn_p conn, int reg, uint64_t common_flags)
{
    uint32_t count;
    return coprin_redist_batch_register_common(conn, reg, COPRIN_IID_TABLE_ID, 21, 0, common_flags, &count);
}

EXPORT zumet coprin_redist_batch_finish(coprin_conn_p conn, uint32_t *count)
{
    if (!count)
        rb_no_count("coprin_redist_batch_finish");
    *count = 0;
    if (!conn)
        return RIB_ERR_INVALID_ARG;
    uint32_t afi = coprin_client_get_afi(conn);
    if (afi == COPRIN_AFI_IPV6)
        return coprin6_redist_batch_finish(conn, count);
    if (afi == COPRIN_AFI_IPV4)
        return coprin4_redist_batch_finish(conn, count);
    return RIB_ERR_BAD_AFI;
}

EXPORT void coprin_redist_batch_free(coprin_conn_p conn)
{
    uint32_t afi = coprin_client_get_afi(conn);
    if (afi == COPRIN_AFI_IPV6)
        coprin6_redist_batch_free(conn);
    else if (afi == COPRIN_AFI_IPV4)
        coprin4_redist_batch_free(conn);
}
