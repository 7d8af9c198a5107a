// Route-command marker items, written the same way into a buffer of
// either family.
#include "coprin_batch_marker.h"

#include <string.h>

#include "rib_client_batch_buf.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr uint8_t kMarkerOp = 8;
// What one send may be answered with: a 512 KiB reply less its header.
constexpr uint32_t kMarkerReplyRoom = 524288 - kRibBatchHdr;

bool marker_buffer_over(const rib_batch_buffer *b)
{
    return b->data_len > b->limit || b->reply_est > kMarkerReplyRoom;
}
}  // namespace

EXPORT int coprin_batch_buffer_add_rcmd_marker(rib_batch_buffer *b, const rcmd_marker_t *marker)
{
    if (!b || !marker || marker_buffer_over(b) || (uint64_t)b->data_len + COPRIN_RCMD_MARKER_ITEM > b->capacity)
        return -1;
    // A path still open in steps sits uncounted where the item would go.
    if (b->path_open && b->path_open == b->data_len + 1)
        return -1;
    uint8_t *it = b->msg + kRibBatchHdr + b->data_len;
    memset(it, 0, COPRIN_RCMD_MARKER_ITEM);
    it[0] = kMarkerOp;
    rcmd_lib_pack_marker(marker, it + 4);
    b->committed = b->data_len;
    b->reply_committed = b->reply_est;
    b->data_len += COPRIN_RCMD_MARKER_ITEM;
    // A marker is small: one that ends within the limit goes with this send.
    if (!marker_buffer_over(b)) {
        b->committed = b->data_len;
        b->reply_committed = b->reply_est;
    }
    // The marker ends any route open for paths.
    b->route_in = 0;
    return marker_buffer_over(b) ? 2 : 1;
}

EXPORT int coprin_batch_buffer_rcmd_marker_fit(const rib_batch_buffer *b)
{
    return b && (uint64_t)b->data_len + COPRIN_RCMD_MARKER_ITEM + 4 <= b->limit;
}
