// The route-history ring of redistribution clients.
#include "rib_redist_history.h"

#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <atomic>
#include <vector>

#include "rib_aft.h"
#include "rib_label_rpf.h"
#include "rib_local_label.h"
#include "rib_msgcat.h"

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

namespace {
// One entry as the route was sent: read from the head and the route now,
// written to the ring now or at the pass's end.
void hist_fill(rib_client_redist_hist_route_t &e, uint16_t protoid, const rib_route_head_t *h,
               const rib_route_proto_t *route, const rib_redist_hist_counts *counts, uint32_t tableid,
               uint16_t update_mode, uint64_t time, bool with_deleted_ids, bool *ids_given)
{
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
        *ids_given = *ids_given || e.deleted_path_ids;
        if (e.deleted_path_ids)
            for (uint32_t i = 0; i < route->pl->count; i++)
                e.deleted_path_ids[e.num_deleted_path_ids++] = route->pl->paths[i].path_id;
    }
}

// Moves a built entry into the ring's next slot (client mutex held).
void hist_put(rib_client_redist_t *r, rib_client_redist_hist_route_t &built)
{
    rib_client_redist_hist_route_t &e = r->hist[r->hist_index];
    if (r->hist_ids_given)
        free(e.deleted_path_ids);
    e = built;
    built.deleted_path_ids = nullptr;
    // A wrap, not a division: one per route sent.
    r->hist_index = r->hist_index + 1 < r->hist_count ? r->hist_index + 1 : 0;
    if (r->hist_used < r->hist_count)
        r->hist_used++;
}

// A pass's entries kept aside: the ring's lines were last written on
// whichever core ran the client's pass before, a miss apiece, which the
// table's lock should not wait on. They go to the space of the core the
// pass began on, warm from that core's passes before; a pass's thread can
// change cores, so the space is claimed, and a claimed one leaves the pass
// to its thread's own.
struct alignas(64) hist_space {
    std::atomic<bool> claimed{false};
    std::vector<rib_client_redist_hist_route_t> e;
};
constexpr unsigned k_hist_spaces = 64;
hist_space g_hist_space[k_hist_spaces];

struct hist_held {
    rib_client_redist_t *r = nullptr;
    hist_space *space = nullptr; /* claimed for the pass, or the thread's own */
    hist_space own;
};
thread_local hist_held held;

bool hist_holding(const rib_client_redist_t *r) { return r && held.r == r; }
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
    rib_client_redist_hist_route_t e;
    hist_fill(e, protoid, h, route, counts, tableid, update_mode, time, with_deleted_ids, &r->hist_ids_given);
    if (hist_holding(r)) {
        held.space->e.push_back(e);
        return;
    }
    hist_put(r, e);
    // The ring is far larger than the caches: the next route's entry is
    // asked for now, so its write does not wait on memory.
    const char *next = reinterpret_cast<const char *>(&r->hist[r->hist_index]);
    __builtin_prefetch(next, 1);
    __builtin_prefetch(next + sizeof(rib_client_redist_hist_route_t) - 1, 1);
}

void rib_server_client_history_hold(rib_client_redist_t *r)
{
    RIB_ASSERT_MSG(!held.r && !held.space, "route history already held");
    held.r = r;
    const int cpu = sched_getcpu();
    hist_space *s = cpu >= 0 && (unsigned)cpu < k_hist_spaces ? &g_hist_space[cpu] : nullptr;
    held.space = s && !s->claimed.exchange(true, std::memory_order_acquire) ? s : &held.own;
}

void rib_server_client_history_write_held(rib_client_redist_t *r)
{
    rib_client_redist_t *was = held.r;
    held.r = nullptr;
    // A ring that went, or changed size to none, keeps nothing of the pass.
    const bool keep = r && r == was && r->hist && r->hist_count;
    hist_space *s = held.space;
    held.space = nullptr;
    if (!s)
        return;
    for (rib_client_redist_hist_route_t &e : s->e)
        if (keep)
            hist_put(r, e);
        else
            free(e.deleted_path_ids);
    s->e.clear();
    if (s != &held.own)
        s->claimed.store(false, std::memory_order_release);
}

bool rib_server_client_history_mark_eod(rib_client_redist_t *r, uint8_t value)
{
    if (hist_holding(r) && !held.space->e.empty()) {
        held.space->e.back().eod = 1;
        held.space->e.back().eod_value = value;
        return true;
    }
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
