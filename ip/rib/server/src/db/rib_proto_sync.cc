// Producers' out-of-sync periods and the sweep of stale routes they end.
#include "rib_proto_sync.h"

#include "rib_db_converge.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_gc.h"
#include "rib_queue.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_route_ops.h"
#include "rib_server_debug.h"
#include "rib_timer_handlers.h"
#include "rib_util.h"

namespace {
constexpr rib_timer_period kOutsyncPeriod{1800, 0};

const char *cname(const rib_client_proto_t *cp)
{
    return cp->client && cp->client->proc_name ? cp->client->proc_name : "";
}
const char *cnode(const rib_client_proto_t *cp) { return cp->client ? cp->client->node_name : nullptr; }

// Every client's stale routes of the protocol go once all are in sync.
void sweep_stale(rib_db_t *db, rib_proto_t *proto)
{
    if (proto->flags & RIB_PROTO_FLAG_STALE_OPAQUES)
        rib_server_gc_sweep_client_opaques(&db->opaque_db, proto->protoid, RIB_OPAQUE_ANY_CLIENT,
                                           RIB_OPAQUE_ALL_TYPES, 1, 0, 0);
    if (proto->flags & RIB_PROTO_FLAG_STALE_ROUTES)
        rib_server_sweep_stale_proto_routes(db, proto);
    if (proto->flags & (RIB_PROTO_FLAG_STALE_LABELS | RIB_PROTO_FLAG_STALE_RPF | RIB_PROTO_FLAG_STALE_SRV6))
        rib_server_gc_sweep_client_proto_data(db, proto, RIB_GC_ALL_CLIENTS, 1);
    proto->flags &= ~(RIB_PROTO_FLAG_STALE_ROUTES | RIB_PROTO_FLAG_STALE_OPAQUES);
}
}  // namespace

void rib_server_db_proto_outsync(rib_db_t *db)
{
    if (db->num_protos_outsync++ == 0) {
        rib_debug_line(RIB_DEBUG_SYNC, "%s Out of sync", rib_debug_pre(RIB_DEBUG_SYNC, nullptr));
        rib_trace(RIB_TRACE_SYNC, k_tp_db_converge, (uint64_t)db->tableid, (uint64_t)RIB_DB_CONV_OUTSYNC,
                  (uint64_t)db->num_protos_outsync);
    }
    rib_debug_line(RIB_DEBUG_SYNC, "%s (INCR) Num protos outsync %d", rib_debug_pre(RIB_DEBUG_SYNC, nullptr),
                   db->num_protos_outsync);
}

int rib_server_db_proto_insync(rib_db_t *db)
{
    RIB_ASSERT_MSG(db->num_protos_outsync > 0, "rib_db->num_protos_outsync > 0");
    db->num_protos_outsync--;
    rib_debug_line(RIB_DEBUG_SYNC, "%s (DECR) Num protos outsync %d", rib_debug_pre(RIB_DEBUG_SYNC, nullptr),
                   db->num_protos_outsync);
    if (db->num_protos_outsync == 0) {
        rib_debug_line(RIB_DEBUG_SYNC, "%s In sync", rib_debug_pre(RIB_DEBUG_SYNC, nullptr));
        rib_trace(RIB_TRACE_SYNC, k_tp_db_converge, (uint64_t)db->tableid, (uint64_t)RIB_DB_CONV_INSYNC, 0ull);
        rib_db_takeover_insync(db);
        rib_db_hooks.nh_check_convergence(db);
    }
    return 0;
}

void rib_client_proto_stop_outsync_timer(rib_client_proto_t *cp, rib_db_t *db)
{
    if (rib_timer_stop_if_running(cp->outsync_timer))
        rib_client_proto_count_dec(cp, db, RIB_DBG_STR_CONVERGE_TIMER);
}

void rib_server_client_proto_outsync(rib_db_t *db, rib_proto_t *proto, rib_client_proto_t *cp, uint64_t ts,
                                     const char *reason)
{
    if (!cp->outsync) {
        cp->outsync = 1;
        rib_server_debug_client_proto_sync(cname(cp), cnode(cp), proto->name, reason);
        if (proto->num_client_protos_outsync == 0 && !(proto->flags & RIB_PROTO_FLAG_OUTSYNC_STALE_WAIT))
            rib_server_db_proto_outsync(db);
        proto->num_client_protos_outsync++;
        proto->flags &= ~RIB_PROTO_FLAG_INSYNC;
        if (!rib_timer_running(cp->outsync_timer)) {
            rib_client_proto_count_inc(cp, RIB_DBG_STR_CONVERGE_TIMER);
            rib_timer_start(cp->outsync_timer, kOutsyncPeriod);
        }
    }
    cp->outsync_time = ts;
}

void rib_server_client_proto_route_changed(rib_db_t *db, rib_proto_t *proto, rib_client_proto_t *cp, uint64_t ts)
{
    if (cp && !cp->closed && !(cp->reg_flags & 0x100))
        rib_server_client_proto_outsync(db, proto, cp, ts, "Out of sync, due to starting update");
}

int rib_server_client_proto_sync(rib_db_t *db, rib_client_proto_t *cp, rib_proto_t *proto)
{
    RIB_ASSERT_MSG(cp->outsync, "client proto not out of sync");
    cp->outsync = 0;
    bool ran = rib_timer_stop_if_running(cp->outsync_timer);
    rib_server_debug_client_proto_sync(cname(cp), cnode(cp), proto->name, "In Sync");
    RIB_ASSERT_MSG(proto->num_client_protos_outsync > 0, "negative num_client_protos_outsync");
    proto->num_client_protos_outsync--;
    int res = 0;
    if (proto->num_client_protos_outsync > 0 || proto->num_client_protos_have_stale_data > 0) {
        if (proto->num_client_protos_outsync == 0)
            proto->flags |= RIB_PROTO_FLAG_OUTSYNC_STALE_WAIT;
    } else {
        proto->flags |= RIB_PROTO_FLAG_INSYNC;
        rib_debug_line(RIB_DEBUG_SYNC, "%s Proto %s: All clients converged", rib_debug_pre(RIB_DEBUG_SYNC, nullptr),
                       proto->name);
        sweep_stale(db, proto);
        rib_db_hooks.redist_proto_update_complete(proto);
        res = rib_server_db_proto_insync(db);
        proto->flags &= ~RIB_PROTO_FLAG_OUTSYNC_STALE_WAIT;
    }
    if (ran)
        rib_client_proto_count_dec(cp, db, RIB_DBG_STR_CONVERGE_TIMER);
    return res;
}

// The version is the table's next-hop notification version the producer has
// processed: a producer cannot be ahead of the table, and only one that has
// seen every next-hop change may end its out-of-sync period by it.
zumet rib_server_client_proto_converge(rib_db_t *db, rib_proto_t *proto, rib_client_proto_t *cp, uint32_t final,
                                       uint32_t version)
{
    const uint32_t nh_version = rib_db_hooks.nh_notify_version ? rib_db_hooks.nh_notify_version(db) : 0;
    rib_server_debug_client_proto_converge(cname(cp), cnode(cp), proto->name, final ? "sync" : "converge", (int)final,
                                           version, version <= nh_version, db->initial_converge);
    proto->flags |= RIB_PROTO_FLAG_CONVERGED;
    rib_stats_batch_converge_t item{};
    zumet rc = 0;
    if (version > nh_version) {
        rc = RIB_ERR_INVALID_ARG;
        item.bad_args = 1;
    } else {
        proto->converge_version = version;
        item.success = 1;
    }
    if (!db->initial_converge) {
        if (!final) {
            // Not the producer's last word: its next-hop clients hear of
            // the version reached, the table waits on.
            if (rib_db_hooks.nh_send_converge)
                rib_db_hooks.nh_send_converge(db);
            rib_stats_batch_converge_update(&cp->stats, &item);
            return rc;
        }
        rib_db_hooks.nh_check_convergence(db);
    }
    if (final && cp->outsync && version == nh_version) {
        rib_server_client_proto_sync(db, cp, proto);
        item.insync = 1;
        item.last_insync = rib_get_timestamp();
    }
    rib_stats_batch_converge_update(&cp->stats, &item);
    return rc;
}

// Timer kind 10: a producer that never said its update was complete.
void rib_client_proto_converge_timer(uint64_t ctx)
{
    auto *cp = reinterpret_cast<rib_client_proto_t *>((uintptr_t)ctx);
    rib_client_t *c = nullptr;
    // A client that cannot be had is closing: its close stops this timer's
    // period and the record stays until then.
    if (rib_client_lookup(cp->client->client_id, 1, &c, "rib_server_client_proto_converge_timeout") != 0)
        return;
    rib_db_t *db = nullptr;
    if (rib_db_lookup(cp->tableid, &db, 1, "rib_server_client_proto_converge_timeout") != 0) {
        rib_client_release(c, "rib_server_client_proto_converge_timeout");
        return;
    }
    rib_debug_line(RIB_DEBUG_SYNC, "%s client proto %s: Converge timer expired", rib_debug_pre(RIB_DEBUG_SYNC, nullptr),
                   cname(cp));
    rib_proto_t *proto = nullptr;
    if (cp->outsync && !rib_timer_running(cp->outsync_timer) && rib_proto_lookup(&db->protos, cp->protoid, &proto) == 0) {
        if (!(proto->flags & RIB_PROTO_FLAG_UPDATE_TIMEOUT_LOGGED)) {
            proto->flags |= RIB_PROTO_FLAG_UPDATE_TIMEOUT_LOGGED;
            const char *safi = db->ident.safi == 1 ? "Unicast" : db->ident.safi == 2 ? "Multicast" : "Unknown";
            RIB_ERRMSG(update_timeout, cname(cp), db->ident.vrf_name ? db->ident.vrf_name : "NULL!",
                       db->ident.table_name ? db->ident.table_name : "NULL!", safi);
        }
        // The producer is taken as done: the table's next hops may be too.
        if (rib_db_hooks.nh_check_convergence)
            rib_db_hooks.nh_check_convergence(db);
        rib_server_client_proto_sync(db, cp, proto);
    }
    rib_client_proto_count_dec(cp, db, RIB_DBG_STR_CONVERGE_TIMER);
    rib_db_release(db, "rib_server_client_proto_converge_timeout");
    rib_client_release(c, "rib_server_client_proto_converge_timeout");
}

zumet rib_server_client_proto_update_complete(rib_db_t *db, rib_client_proto_t *cp, rib_proto_t *proto)
{
    // The callers count the item on the record of their request kind.
    if (!cp->outsync)
        return 0;
    return (zumet)rib_server_client_proto_sync(db, cp, proto);
}
