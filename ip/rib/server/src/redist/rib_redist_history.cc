// The route-history ring of redistribution clients.
#include "rib_redist_history.h"

#include <stdlib.h>
#include <string.h>

#include "rib_aft.h"
#include "rib_label_rpf.h"
#include "rib_local_label.h"

namespace {
constexpr uint32_t k_hist_no_label = 0x100001u;

// The label the consumer saw with the route: the active label when the
// route's protocol owns it, "no label" when the route asks for none.
uint32_t hist_local_label(const rib_route_head_t *h, const rib_route_proto_t *first)
{
    const rib_route_local_label_t *l = h->rw_lists ? h->rw_lists->labels : nullptr;
    if (!l)
        return k_hist_no_label;
    if (first && l->protoid == first->protoid)
        return l->label;
    if (first && (first->route_flags & (1u << 29)))
        return k_hist_no_label;
    return l->label;
}

rib_client_redist_hist_route_t *hist_prev(rib_client_redist_t *r)
{
    if (!r->hist_used)
        return nullptr;
    return &r->hist[(r->hist_index + r->hist_count - 1) % r->hist_count];
}
}  // namespace

void rib_server_client_history_add_route(rib_client_redist_t *r, uint16_t protoid, const rib_route_head_t *h,
                                         const rib_route_proto_t *route, const rib_redist_hist_counts *counts,
                                         uint32_t tableid, uint16_t update_mode, uint64_t time,
                                         bool with_deleted_ids, bool mark_previous, uint8_t mark_value)
{
    if (!r || !r->hist || !r->hist_count || !h)
        return;
    if (mark_previous)
        rib_server_client_history_mark_eod(r, mark_value);
    rib_client_redist_hist_route_t &e = r->hist[r->hist_index];
    if (r->hist_ids_given)
        free(e.deleted_path_ids);
    e = rib_client_redist_hist_route_t{};
    memcpy(e.prefix, h->prefix, sizeof e.prefix);
    e.prefix_length = h->prefix_length;
    bool withdrawal = !route || counts->withdrawal;
    e.priority = withdrawal ? 14 : h->redist_prio;
    e.protoid = protoid;
    if (route && (protoid == 0xFFFF || counts->paths))
        e.protoid = route->protoid;
    e.distance = withdrawal || !route ? 0xFFu : route->distance;
    e.metric = withdrawal || !route ? 0xFFFFFFFFu : route->metric;
    e.local_label = hist_local_label(h, h->routes);
    e.route_flags = route ? route->route_flags : 0;
    if (!withdrawal) {
        e.num_paths = counts->paths;
        e.num_nnh = counts->nnh;
        e.num_sids = counts->sids;
    }
    e.update_mode = update_mode;
    e.tableid = tableid;
    e.time = time;
    e.head_flags = h->flags;
    if (route && route->aft)
        e.aft_txn_id = route->aft->transaction_id;
    if (with_deleted_ids && route && route->pl && route->pl->count) {
        e.deleted_path_ids = static_cast<uint16_t *>(calloc(route->pl->count, sizeof(uint16_t)));
        r->hist_ids_given = r->hist_ids_given || e.deleted_path_ids;
        if (e.deleted_path_ids)
            for (uint32_t i = 0; i < route->pl->count; i++)
                e.deleted_path_ids[e.num_deleted_path_ids++] = route->pl->paths[i].path_id;
    }
    // A wrap, not a division: one per route sent.
    r->hist_index = r->hist_index + 1 < r->hist_count ? r->hist_index + 1 : 0;
    if (r->hist_used < r->hist_count)
        r->hist_used++;
    // The ring is far larger than the caches: the next route's entry is
    // asked for now, so its write does not wait on memory under the
    // table's lock.
    const char *next = reinterpret_cast<const char *>(&r->hist[r->hist_index]);
    __builtin_prefetch(next, 1);
    __builtin_prefetch(next + sizeof(rib_client_redist_hist_route_t) - 1, 1);
}

bool rib_server_client_history_mark_eod(rib_client_redist_t *r, uint8_t value)
{
    rib_client_redist_hist_route_t *p = r ? hist_prev(r) : nullptr;
    if (!p)
        return false;
    p->eod = 1;
    p->eod_value = value;
    return true;
}

uint32_t rib_server_client_history_get(const rib_client_redist_t *r, rib_client_redist_hist_route_t *out,
                                       uint32_t max)
{
    if (!r || !r->hist)
        return 0;
    uint32_t n = r->hist_used < max ? r->hist_used : max;
    uint32_t start = (r->hist_index + r->hist_count - r->hist_used) % r->hist_count;
    // The newest n of the used entries.
    start = (start + (r->hist_used - n)) % r->hist_count;
    for (uint32_t i = 0; i < n; i++)
        out[i] = r->hist[(start + i) % r->hist_count];
    return n;
}
