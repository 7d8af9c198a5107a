// The route buffer of one family's client core, shared by the core's item
// writers (not part of the client's interface).
#pragma once

#include <stdint.h>

struct rib_batch_buffer {
    uint32_t data_len;
    uint32_t committed;
    uint32_t limit;
    uint32_t capacity;
    uint32_t route_in; /* offset of the open route item + 1, 0 none */
    uint32_t table_in; /* offset of the open table item + 1, 0 none */
    uint32_t reply_est; /* reply bytes the items will get back */
    uint32_t reply_committed; /* the same up to the committed length */
    uint32_t path_open; /* data_len + 1 while a path item opened in steps is open */
    uint8_t msg[];
};

// The items follow the message header.
constexpr uint32_t kRibBatchHdr = 48;

// The route item the open route offset names, when it is one.
inline uint8_t *rib_batch_open_route_item(rib_batch_buffer *b)
{
    uint8_t *r = b->route_in ? b->msg + kRibBatchHdr + b->route_in - 1 : nullptr;
    return r && r[0] == 1 ? r : nullptr;
}

// The path item of a kind (1 add, 2 delete) opened in steps, while it is
// the buffer's last, uncounted item under an open route; null otherwise.
inline uint8_t *rib_batch_open_path(rib_batch_buffer *b, uint8_t kind)
{
    if (!b || !b->path_open || b->path_open != b->data_len + 1 || !rib_batch_open_route_item(b))
        return nullptr;
    uint8_t *p = b->msg + kRibBatchHdr + b->data_len;
    return p[0] == kind ? p : nullptr;
}
