// libcoprin items that are the same in both families' buffers (feedback
// cookies, protected-path bitmaps of backup paths, RPF neighbour lists
// through the family's core), the reply walks through
// the family, and the older names of the generic writers.
#include <string.h>

#include "coprin_batch_generic.h"
#include "coprin_batch_marker.h"
#include "coprin_batch_rpf.h"
#include "coprin_by_family.h"
#include "rib_client_batch_buf.h"
#include "rib_errors.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr int kBadAfi = BATCH_BUFFER_BAD_AFI;
constexpr uint32_t kCookieItem = 8, kReplyRoom = 524288 - kRibBatchHdr;

bool buffer_over(const rib_batch_buffer *b) { return b->data_len > b->limit || b->reply_est > kReplyRoom; }

bool known_family(coprin_conn_p c)
{
    uint32_t afi = coprin_client_get_afi(c);
    return afi == COPRIN_AFI_IPV4 || afi == COPRIN_AFI_IPV6;
}

// Writes the protection of the open path of a kind: the bitmap's words
// (host order) behind the record's big-endian header, the remote backup
// count and addresses. Offsets are those of the add (1) or delete (2) item.
int put_protection(rib_batch_buffer *b, uint8_t kind, const coprin_path_backup_info_param_td *info)
{
    if (!b || !info || !info->bitmap || info->num_remote > 2)
        return -1;
    for (uint8_t i = 0; i < info->num_remote; i++)
        if (!info->remote || !info->remote[i])
            return -1;
    uint8_t *p = rib_batch_open_path(b, kind);
    if (!p)
        return -1;
    uint32_t bitmap_at = kind == 1 ? 80 : 40, count_at = kind == 1 ? 3 : 1, remote_at = kind == 1 ? 48 : 8;
    memcpy(p + bitmap_at + 8, info->bitmap->words, sizeof info->bitmap->words);
    p[count_at] = info->num_remote;
    memset(p + remote_at, 0, 32);
    for (uint8_t i = 0; i < info->num_remote; i++)
        memcpy(p + remote_at + 16 * i, info->remote[i], 16);
    return 1;
}

int put_mask(rib_batch_buffer *b, uint8_t kind, uint64_t mask, uint8_t num_remote, const uint8_t *const *remote)
{
    coprin_path_protected_bitmap_t bm;
    coprin_path_protected_bitmap_legacy_copy(&bm, mask);
    coprin_path_backup_info_param_td info{&bm, num_remote, remote};
    return put_protection(b, kind, &info);
}
}  // namespace

EXPORT int coprin_batch_buffer_feedback_cookie(coprin_conn_p c, rib_batch_buffer *b, uint32_t cookie)
{
    if (!known_family(c))
        return kBadAfi;
    if (!b || buffer_over(b) || (uint64_t)b->data_len + kCookieItem > b->capacity)
        return -1;
    // A path still open in steps sits uncounted where the item would go.
    if (b->path_open && b->path_open == b->data_len + 1)
        return -1;
    uint8_t *it = b->msg + kRibBatchHdr + b->data_len;
    memset(it, 0, kCookieItem);
    rib_batch_set_argument_type(c, it, RIB_BATCH_ARG_FEEDBACK_COOKIE);
    memcpy(it + 4, &cookie, 4);
    b->committed = b->data_len;
    b->reply_committed = b->reply_est;
    b->data_len += kCookieItem;
    // Small: a cookie that ends within the limit goes with this send.
    if (!buffer_over(b)) {
        b->committed = b->data_len;
        b->reply_committed = b->reply_est;
    }
    b->route_in = 0;
    return buffer_over(b) ? 2 : 1;
}

EXPORT int coprin_batch_buffer_backup_add_protected_bitmap_3(coprin_conn_p c, rib_batch_buffer *b,
                                                             const coprin_path_backup_info_param_td *info)
{
    return known_family(c) ? put_protection(b, 1, info) : kBadAfi;
}
EXPORT int coprin_batch_buffer_backup_add_protected_bitmap_2(coprin_conn_p c, rib_batch_buffer *b, uint64_t mask,
                                                             uint8_t num_remote, const uint8_t *const *remote)
{
    return known_family(c) ? put_mask(b, 1, mask, num_remote, remote) : kBadAfi;
}
EXPORT int coprin_batch_buffer_backup_delete_protected_bitmap_3(coprin_conn_p c, rib_batch_buffer *b,
                                                                const coprin_path_backup_info_param_td *info)
{
    return known_family(c) ? put_protection(b, 2, info) : kBadAfi;
}
EXPORT int coprin_batch_buffer_backup_delete_protected_bitmap_2(coprin_conn_p c, rib_batch_buffer *b, uint64_t mask,
                                                                uint8_t num_remote, const uint8_t *const *remote)
{
    return known_family(c) ? put_mask(b, 2, mask, num_remote, remote) : kBadAfi;
}

EXPORT int coprin_batch_buffer_add_rpf_list_init(coprin_conn_p c, rib_batch_buffer *b, uint8_t first, uint8_t count)
{
    return COPRIN_BY_FAMILY(c, kBadAfi, batch_buffer_add_rpf_list_init, b, first, count);
}
EXPORT int coprin_batch_buffer_add_rpf_neighbor(coprin_conn_p c, rib_batch_buffer *b, uint32_t family,
                                               const void *addr)
{
    return COPRIN_BY_FAMILY(c, kBadAfi, batch_buffer_add_rpf_neighbor, b, family, addr);
}

// Reply walks. The records are laid out alike in both families' replies;
// the family still picks the core, as for every other call.
#define OUT_BY_FAMILY(out, call, ...)                                                                            \
    (rib_out_arg_get_afi(out) == COPRIN_AFI_IPV6   ? coprin6_##call(__VA_ARGS__)                               \
     : rib_out_arg_get_afi(out) == COPRIN_AFI_IPV4 ? coprin4_##call(__VA_ARGS__)                               \
                                                   : nullptr)

EXPORT uint8_t *coprin_batch_args_out_next_table(rib_batch_args_out *out, uint8_t *table)
{
    return out ? OUT_BY_FAMILY(out, batch_args_out_next_table, out, table) : nullptr;
}
EXPORT uint8_t *coprin_batch_tbl_out_next_route(rib_batch_args_out *out, uint8_t *table, uint8_t **route)
{
    if (!out || !route)
        return nullptr;
    // A reply of no family (an empty or failed one) has no routes.
    *route = OUT_BY_FAMILY(out, batch_tbl_out_next_route, out, table, *route);
    return *route;
}
EXPORT uint8_t *coprin_batch_route_out_next_path2(rib_batch_args_out *out, uint8_t **route, uint8_t **path)
{
    if (!out || !route || !path)
        return nullptr;
    *path = !*route ? nullptr
            : *path ? OUT_BY_FAMILY(out, batch_route_out_next_path, *route, *path)
                    : OUT_BY_FAMILY(out, batch_route_out_first_path, *route);
    return *path;
}
EXPORT uint8_t *coprin_batch_args_out_first_route(coprin_conn_p c, rib_batch_args_out *out)
{
    return COPRIN_BY_FAMILY(c, nullptr, batch_args_out_first_route, out);
}
EXPORT uint8_t *coprin_batch_args_out_next_route(coprin_conn_p c, rib_batch_args_out *out, uint8_t *rec)
{
    return COPRIN_BY_FAMILY(c, nullptr, batch_args_out_next_route, out, rec);
}
EXPORT uint8_t *coprin_batch_route_out_first_path(coprin_conn_p c, uint8_t *route)
{
    return COPRIN_BY_FAMILY(c, nullptr, batch_route_out_first_path, route);
}
EXPORT uint8_t *coprin_batch_route_out_next_path(coprin_conn_p c, uint8_t *route, uint8_t *path)
{
    return COPRIN_BY_FAMILY(c, nullptr, batch_route_out_next_path, route, path);
}
#undef OUT_BY_FAMILY

// Allocation results ride in the route record from offset 24, the
// caller's context at 320 (host order once walked).
EXPORT int coprin_batch_route_out_get_srv6_sid_alloc(uint8_t **route, void *result, uint64_t *ctx)
{
    if (!route || !*route || !result)
        return (int)RIB_ERR_INVALID_ARG;
    memcpy(result, *route + 24, 296);
    if (ctx)
        memcpy(ctx, *route + 320, 8);
    return 0;
}
EXPORT zumet coprin_batch_route_out_get_iid_alloc(coprin_conn_p c, uint8_t **route, void *result, uint64_t *ctx)
{
    uint32_t afi = coprin_client_get_afi(c);
    if (afi != COPRIN_AFI_IPV4 && afi != COPRIN_AFI_IPV6)
        return RIB_ERR_BAD_AFI;
    if (!route || !*route || !result)
        return RIB_ERR_INVALID_ARG;
    if (afi == COPRIN_AFI_IPV6) {
        memcpy(result, *route + 24, 192);
        if (ctx)
            memcpy(ctx, *route + 320, 8);
    }
    return 0;
}

// The generic writers under their older names.
EXPORT int rib_batch_buffer_add_attribute(coprin_conn_p c, rib_batch_buffer *b, uint32_t len, uint32_t attr_id,
                                          const void *data)
{
    return coprin_batch_buffer_add_attribute(c, b, len, attr_id, data);
}
EXPORT int rib_batch_buffer_delete_attribute(rib_batch_buffer *b, uint32_t attr_id)
{
    return coprin_batch_buffer_delete_attribute(b, attr_id);
}
EXPORT int rib_batch_buffer_attribute_fit(const rib_batch_buffer *b, uint32_t len)
{
    return coprin_batch_buffer_attribute_fit(b, len);
}
EXPORT int rib_batch_buffer_add_rcmd_marker(rib_batch_buffer *b, const rcmd_marker_t *marker)
{
    return coprin_batch_buffer_add_rcmd_marker(b, marker);
}
EXPORT int rib_batch_buffer_rcmd_marker_fit(const rib_batch_buffer *b) { return coprin_batch_buffer_rcmd_marker_fit(b); }
EXPORT int rib_batch_buffer_feedback_cookie(coprin_conn_p c, rib_batch_buffer *b, uint32_t cookie)
{
    return coprin_batch_buffer_feedback_cookie(c, b, cookie);
}
EXPORT int rib_batch_buffer_opaque_add_init(coprin_conn_p c, rib_batch_buffer *b, uint32_t type, uint32_t key_len,
                                            uint32_t data_len)
{
    return coprin_batch_buffer_opaque_add_init(c, b, type, key_len, data_len);
}
EXPORT int rib_batch_buffer_opaque_del_init(coprin_conn_p c, rib_batch_buffer *b, uint32_t type, uint32_t key_len)
{
    return coprin_batch_buffer_opaque_del_init(c, b, type, key_len);
}
EXPORT int rib_batch_buffer_opaque_del_w_data_init(coprin_conn_p c, rib_batch_buffer *b, uint32_t type,
                                                   uint32_t key_len, uint32_t data_len)
{
    return coprin_batch_buffer_opaque_del_w_data_init(c, b, type, key_len, data_len);
}
EXPORT int rib_batch_buffer_opaque_set_key(rib_batch_buffer *b, uint32_t len, const void *key)
{
    return coprin_batch_buffer_opaque_set_key(b, len, key);
}
EXPORT int rib_batch_buffer_opaque_set_data(rib_batch_buffer *b, uint32_t len, const void *data)
{
    return coprin_batch_buffer_opaque_set_data(b, len, data);
}
EXPORT int rib_batch_buffer_opaque_set_done(rib_batch_buffer *b) { return coprin_batch_buffer_opaque_set_done(b); }
