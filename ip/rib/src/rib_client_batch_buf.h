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
