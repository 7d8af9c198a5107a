// RPF neighbour lists behind a route's paths. The list's place follows from
// the open route: its fixed part and attribute set, then each path's size
// as the reader computes it.
#include <string.h>

#include "coprin_batch_rpf.h"
#include "rib_client_batch_buf.h"
#include "rib_client_batch_path_len.h"
#include "rib_client_wire.h"

#if RIB_AF == 6
#define P(name) coprin6_##name
#define RPF_ROUTE_FIXED 336u
#define RPF_ROUTE_SET_LEN 64u
#define RPF_PA_FIXED 280u
#define RPF_PD_FIXED 280u
#define RPF_PD_SET_LEN 240u
#else
#define P(name) coprin4_##name
#define RPF_ROUTE_FIXED 328u
#define RPF_ROUTE_SET_LEN 52u
#define RPF_PA_FIXED 264u
#define RPF_PD_FIXED 264u
#define RPF_PD_SET_LEN 224u
#endif
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr uint32_t kRpfMsgHdr = 48;

// Offset (in the items) where the open route's RPF list starts, or -1 when
// there is no open route carrying the list flag, a path is still open in
// steps, or the route's items do not add up to the buffer's length.
int64_t rpf_list_offset(const rib_batch_buffer *b)
{
    if (!b || !b->route_in || b->route_in > b->data_len)
        return -1;
    if (b->path_open && b->path_open == b->data_len + 1)
        return -1;
    const uint8_t *items = b->msg + kRpfMsgHdr;
    uint64_t start = b->route_in - 1;
    const uint8_t *r = items + start;
    if (r[0] != 1 || start + RPF_ROUTE_FIXED > b->data_len || !(rib_rd_be32(r + 8) & COPRIN_ROUTE_FLAG_RPF_LIST))
        return -1;
    uint64_t off = start + RPF_ROUTE_FIXED + rib_rd_be16(r + RPF_ROUTE_SET_LEN);
    for (uint32_t i = 0, n = rib_rd_be16(r + 4); i < n; i++) {
        if (off + 1 > b->data_len)
            return -1;
        const uint8_t *p = items + off;
        uint64_t fixed = p[0] == 1 ? RPF_PA_FIXED : p[0] == 2 ? RPF_PD_FIXED : 0;
        if (!fixed || off + fixed > b->data_len)
            return -1;
        off += fixed + (p[0] == 1 ? P(batch_path_extra_len)(p) : rib_rd_be16(p + RPF_PD_SET_LEN));
    }
    return off <= b->data_len ? (int64_t)off : -1;
}

// Room for n more bytes below the hard capacity: the writer's slot, or null.
uint8_t *rpf_take(rib_batch_buffer *b, uint32_t n)
{
    if ((uint64_t)b->data_len + n > b->capacity)
        return nullptr;
    uint8_t *at = b->msg + kRpfMsgHdr + b->data_len;
    memset(at, 0, n);
    b->data_len += n;
    return at;
}
int rpf_result(const rib_batch_buffer *b) { return b->data_len > b->limit ? 2 : 1; }
}  // namespace

bool P(batch_rpf_list_written)(const rib_batch_buffer *b)
{
    int64_t at = rpf_list_offset(b);
    return at >= 0 && (uint64_t)at < b->data_len;
}

EXPORT int P(batch_buffer_add_rpf_list_init)(rib_batch_buffer *b, uint8_t first, uint8_t count)
{
    int64_t at = rpf_list_offset(b);
    if (at < 0 || (uint64_t)at != b->data_len)
        return -1;  // no list may follow here, or one already does
    uint8_t *h = rpf_take(b, COPRIN_RPF_LIST_HDR);
    if (!h)
        return -1;
    h[0] = first;
    h[1] = count;
    return rpf_result(b);
}

EXPORT int P(batch_buffer_add_rpf_neighbor)(rib_batch_buffer *b, uint32_t family, const void *addr)
{
    int64_t at = rpf_list_offset(b);
    if (at < 0 || !addr || b->data_len < (uint64_t)at + COPRIN_RPF_LIST_HDR)
        return -1;
    uint64_t written = b->data_len - (uint64_t)at - COPRIN_RPF_LIST_HDR;
    const uint8_t *h = b->msg + kRpfMsgHdr + at;
    if (written % COPRIN_RPF_NBR_SIZE || written / COPRIN_RPF_NBR_SIZE >= h[1])
        return -1;  // the header's count is what the reader walks
    uint8_t *e = rpf_take(b, COPRIN_RPF_NBR_SIZE);
    if (!e)
        return -1;
    memcpy(e, &family, 4);
    memcpy(e + 8, addr, family == 1 ? 4 : 16);
    return rpf_result(b);
}
