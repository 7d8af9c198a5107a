// The GRID-updates receiver.
#include "rib_redist_grid.h"

#include <mutex>

#include "rib_debug.h"
#include "rib_lock.h"
#include "rib_server_grid_ha.h"

namespace {
// The receiver's id; changed with the receiver's client held for writing.
std::mutex g_grid_mu;
rib_client_id_t g_grid_client = RIB_CLIENT_ID_INVALID;

// Drops the reference the receiver held (client held by the caller).
void grid_release(rib_client_t *c)
{
    c->flags &= ~RIB_CLIENT_FLAG_GRID;
    rib_client_count_dec(c, RIB_DBG_STR_OPEN);
}
}  // namespace

void rib_redist_register_grid_updates(rib_client_id_t id)
{
    rib_client_t *c;
    if (rib_client_lookup(id, 1, &c, "rib_redist_register_grid_updates") != 0)
        return;
    if (zumet rc = rib_grid_collection_init())
        rib_debug_line(RIB_DEBUG_ERRORS, "GRID collection for client %d failed %s", id, zumet_strerror(rc));
    rib_client_id_t prev;
    {
        std::lock_guard<std::mutex> g(g_grid_mu);
        prev = g_grid_client;
        if (prev != id) {
            g_grid_client = id;
            c->flags |= RIB_CLIENT_FLAG_GRID;
            rib_client_count_inc(c, RIB_DBG_STR_OPEN);
        }
    }
    rib_debug_line(RIB_DEBUG_REDIST, "%s GRID updates receiver client %s (%d), previous %d",
                   rib_debug_pre(RIB_DEBUG_REDIST, nullptr), c->proc_name, id, (int)prev);
    rib_client_release(c, "rib_redist_register_grid_updates");
    // Items queued before the id was set had no one to wake.
    rib_grid_receiver_known();
    if (prev == id || !rib_client_id_valid(prev))
        return;
    // The previous receiver is locked on its own, after the new one.
    rib_client_t *p;
    if (rib_client_lookup(prev, 1, &p, "rib_redist_register_grid_updates") != 0)
        return;
    if (p->flags & RIB_CLIENT_FLAG_GRID)
        grid_release(p);
    rib_client_release(p, "rib_redist_register_grid_updates");
}

rib_client_id_t rib_redist_grid_client()
{
    std::lock_guard<std::mutex> g(g_grid_mu);
    return g_grid_client;
}

void rib_redist_grid_client_gone(rib_client_t *c)
{
    {
        std::lock_guard<std::mutex> g(g_grid_mu);
        if (g_grid_client != c->client_id)
            return;
        g_grid_client = RIB_CLIENT_ID_INVALID;
    }
    rib_grid_collection_destroy();
    if (c->flags & RIB_CLIENT_FLAG_GRID)
        grid_release(c);
}
