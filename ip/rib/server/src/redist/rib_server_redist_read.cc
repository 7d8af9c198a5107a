// What each fetch read: the debug line, the trace record, the per-client
// read counters and the client's notification event history ("read").
#include <string.h>

#include <map>
#include <mutex>

#include "rib_debug.h"
#include "rib_server_redist.h"
#include "rib_timer.h"
#include "rib_trace.h"
#include "rib_util.h"

namespace {
constexpr uint64_t k_tp_client_read = RIB_TP(0x130);  // id, table, converged, kind, bytes
constexpr uint32_t k_read_hist_len = 64;
constexpr uint32_t k_evt_read = 3;  // "read" of RIB-CLIENT-NOTIF-EVENT-CLASS

struct rr_client {
    rib_redist_read_stats stats{};
    rib_client_notif_event hist[k_read_hist_len]{};
    uint32_t next = 0;
    uint32_t count = 0;
};
// Keyed by client id; an id taken over by a new client starts afresh.
std::mutex g_rr_mu;
std::map<uint16_t, rr_client> g_rr;

const char *rr_kind_text(uint32_t kind)
{
    switch (kind) {
    case RIB_FETCH_KIND_UNKNOWN: return "unknown";
    case RIB_FETCH_KIND_TABLE_EVENT: return "table event";
    case RIB_FETCH_KIND_CLEAR: return "clear";
    case RIB_FETCH_KIND_NH: return "next-hop";
    case RIB_FETCH_KIND_COOKIES: return "feedback-cookies";
    case RIB_FETCH_KIND_FIB_UG: return "FIB UG updates";
    case RIB_FETCH_KIND_REDIST: return "redist";
    case RIB_FETCH_KIND_DISCONNECT: return "disconnect";
    case RIB_FETCH_KIND_GRID: return "grid update";
    case RIB_FETCH_KIND_SRV6: return "SRv6 update";
    default: return "unknown";
    }
}
}  // namespace

void rib_server_client_read_trace(rib_client_t *c, uint32_t tableid, int converged, uint32_t kind, int bytes)
{
    // The line's prefix is text made anew each call: made only for a line.
    if (rib_debug_on(RIB_DEBUG_REDIST))
        rib_debug_line(RIB_DEBUG_REDIST, "%s Client %s(%d) %s read %d bytes of %s data",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), c->proc_name, c->client_id,
                       c->node_name ? c->node_name : "", bytes, rr_kind_text(kind));
    if (kind == RIB_FETCH_KIND_UNKNOWN && c->proc_name && strncmp(c->proc_name, "fundle", 6) == 0)
        return;
    if (kind == RIB_FETCH_KIND_REDIST)
        rib_trace(RIB_TRACE_IO, k_tp_client_read, (uint32_t)c->client_id, tableid, (uint32_t)converged, kind,
                  (uint32_t)bytes);
    else
        rib_trace(RIB_TRACE_IO, k_tp_client_read, (uint32_t)c->client_id, 0u, 0u, kind, (uint32_t)bytes);
    std::lock_guard<std::mutex> g(g_rr_mu);
    rib_redist_read_stats &s = g_rr[c->client_id].stats;
    s.reads++;
    s.bytes += bytes > 0 ? (uint64_t)bytes : 0;
    if (kind < RIB_FETCH_KIND_SLOTS)
        s.by_kind[kind]++;
    s.last_kind = kind;
}

void rib_server_client_read_eod(rib_client_t *c)
{
    std::lock_guard<std::mutex> g(g_rr_mu);
    rr_client &r = g_rr[c->client_id];
    r.stats.eods++;
    rib_client_notif_event &e = r.hist[r.next];
    e.time_ns = rib_get_timestamp();
    e.event = k_evt_read;
    r.next = (r.next + 1) % k_read_hist_len;
    if (r.count < k_read_hist_len)
        r.count++;
}

bool rib_server_client_read_stats_get(uint16_t client_id, rib_redist_read_stats *out)
{
    std::lock_guard<std::mutex> g(g_rr_mu);
    auto it = g_rr.find(client_id);
    if (it == g_rr.end())
        return false;
    *out = it->second.stats;
    return true;
}

uint32_t rib_server_client_notif_history(uint16_t client_id, rib_client_notif_event *out, uint32_t max)
{
    std::lock_guard<std::mutex> g(g_rr_mu);
    auto it = g_rr.find(client_id);
    if (it == g_rr.end())
        return 0;
    const rr_client &r = it->second;
    uint32_t n = r.count < max ? r.count : max;
    // Oldest first.
    uint32_t start = (r.next + k_read_hist_len - r.count) % k_read_hist_len;
    for (uint32_t i = 0; i < n; i++)
        out[i] = r.hist[(start + i) % k_read_hist_len];
    return n;
}

void rib_server_client_read_forget(uint16_t client_id)
{
    std::lock_guard<std::mutex> g(g_rr_mu);
    g_rr.erase(client_id);
}
