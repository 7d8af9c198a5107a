// Resizing a client's route-history ring to a new capacity.
#include <stdlib.h>
#include <string.h>

#include "rib_client_redist.h"
#include "rib_debug.h"
#include "rib_msgcat.h"
#include "rib_server_config.h"

namespace {
const char *hist_pre() { return rib_debug_pre(RIB_DEBUG_REDIST, nullptr); }

void free_advs(rib_client_redist_hist_route_t *h, uint32_t start, uint32_t end)
{
    RIB_ASSERT_MSG(start <= end, "start_ix <= end_ix");
    rib_debug_line(RIB_DEBUG_REDIST, "%s Removing advs of buffer %p from index %u to %u", hist_pre(), (void *)h, start,
                   end);
    for (uint32_t i = start; i < end; i++) {
        free(h[i].deleted_path_ids);
        h[i].deleted_path_ids = nullptr;
        h[i].num_deleted_path_ids = 0;
    }
}

void move(rib_client_redist_hist_route_t *to, uint32_t at, const rib_client_redist_hist_route_t *from, uint32_t start,
          uint32_t n, const char *which)
{
    rib_debug_line(RIB_DEBUG_REDIST, "%s %s: Start ix %u num entries %u new ptr %p src start %p dest start %p", hist_pre(),
                   which, start, n, (void *)to, (const void *)(from + start), (void *)(to + at));
    if (n)
        memcpy(to + at, from + start, (size_t)n * sizeof *to);
}
}  // namespace

void rib_resize_redist_hist_ring(rib_client_redist_t *r, uint32_t new_size)
{
    RIB_ASSERT_MSG(new_size >= 1, "new_size >= 1");
    uint32_t c = r->hist_count, w = r->hist_index;
    auto *n = static_cast<rib_client_redist_hist_route_t *>(rib_malloc((size_t)new_size * sizeof(rib_client_redist_hist_route_t),
                                                                       "redist history"));
    if (new_size > c) {
        move(n, 0, r->hist, 0, c, "Grow");
    } else {
        rib_debug_line(RIB_DEBUG_REDIST, "%s Client name %s (id %d), entry size %d, old size %u, new size %u, curr index %u",
                       hist_pre(), r->client && r->client->proc_name ? r->client->proc_name : "",
                       r->client ? (int)r->client->client_id : -1, (int)sizeof *n, c, new_size, w);
        if (w > new_size) {
            free_advs(r->hist, 0, w - new_size);
            free_advs(r->hist, w, c);
            move(n, 0, r->hist, w - new_size, new_size, "Case #1 - 1/1");
        } else {
            uint32_t k = new_size - w;
            move(n, 0, r->hist, 0, w, "Case #2 - 1/2");
            free_advs(r->hist, w, c - k);
            move(n, w, r->hist, c - k, k, "Case #2 - 2/2");
        }
        if (r->hist_used > new_size)
            r->hist_used = new_size;
    }
    free(r->hist);
    r->hist = n;
    r->hist_count = new_size;
    if (r->hist_index >= new_size)
        r->hist_index = 0;
    rib_debug_line(RIB_DEBUG_REDIST, "%s New history buffer %p, index %u, max index %u", hist_pre(), (void *)n,
                   r->hist_index, new_size);
}
