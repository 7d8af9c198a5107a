// Protocol registration and the close of client protocols.
#include "rib_proto_reg.h"

#include <string.h>

#include <map>
#include <mutex>
#include <vector>

#include "rib_batch.h"
#include "rib_db.h"
#include "rib_db_converge.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_proto_sync.h"
#include "rib_gc.h"
#include "rib_io.h"
#include "rib_queue.h"
#include "rib_route_ops.h"
#include "rib_timer_handlers.h"
#include "rib_trace.h"
#include "rib_util.h"

namespace {
std::mutex g_purge_mu;
std::map<uint64_t, rib_timer_t *> g_purge;  // running purge timers by context

// Purge timers carry (client id, protocol id, table id) as their context.
uint64_t purge_ctx_key(uint16_t client, uint16_t proto, uint32_t table)
{
    return (uint64_t)client << 48 | (uint64_t)proto << 32 | table;
}

void close_cproto(rib_db_t *db, rib_client_t *c, rib_client_proto_t *cp)
{
    if (cp->closed)
        return;
    cp->closed = 1;
    rib_proto_t *proto = nullptr;
    if (rib_proto_lookup(&db->protos, cp->protoid, &proto) == 0)
        rib_proto_decrement_client_count(proto);
    rib_client_proto_stop_outsync_timer(cp, db);
    auto sync = [&] {
        if (cp->outsync && proto)
            rib_server_client_proto_sync(db, cp, proto);
    };
    if (cp->purge_time) {
        sync();
        uint32_t stale_opaques = 0;
        if (cp->reg_flags & 0xfff87full)
            stale_opaques = rib_opaque_mark_data_stale(&db->opaque_db, c->client_id, cp->reg_flags);
        if (stale_opaques && proto)
            proto->flags |= RIB_PROTO_FLAG_STALE_OPAQUES;
        if ((proto ? rib_proto_mark_routes_stale(proto, c->client_id) : 0) + stale_opaques +
            rib_proto_mark_client_data_stale(db, proto, c->client_id, cp->reg_flags)) {
            uint64_t ctx = purge_ctx_key(c->client_id, cp->protoid, cp->tableid);
            std::lock_guard<std::mutex> g(g_purge_mu);
            rib_timer_t *&t = g_purge[ctx];
            bool counted = t != nullptr;  // a purge already pending counts once
            if (!t)
                t = rib_timer_new(RIB_TIMER_PROTO_PURGE, ctx);
            if (!t) {
                g_purge.erase(ctx);
                RIB_ERRMSG(purge_timer_alloc, proto ? proto->name : "", proto ? proto->instance : "");
            } else {
                // The record waits, closed, for its stale data to go or
                // its producer to come back.
                if (!counted)
                    rib_client_proto_count_inc(cp, RIB_DBG_STR_PURGE_TIMER);
                rib_timer_start(t, {(time_t)cp->purge_time, 0});
                if (proto) {
                    proto->flags |= RIB_PROTO_FLAG_STALE_ROUTES;
                    if (!counted)
                        proto->num_client_protos_have_stale_data++;
                }
            }
        }
    } else {
        rib_server_gc_sweep_client_opaques(&db->opaque_db, cp->protoid, c->client_id, RIB_OPAQUE_ALL_TYPES, 0, 0, 0);
        if (proto)
            rib_server_gc_sweep_client_routes(db, proto, c->client_id, 0, nullptr);
        rib_server_gc_sweep_client_proto_data(db, proto, c->client_id, 0);
        sync();
    }
    if (rib_db_hooks.redist_cproto_close_cookies)
        rib_db_hooks.redist_cproto_close_cookies(db, c, cp);
    rib_client_proto_count_dec(cp, db, RIB_DBG_STR_CPROTO_CLOSE);
}
}  // namespace

uint16_t rib_protocol_register_int(uint32_t tableid, const char *name, const char *instance, uint32_t distance,
                                   uint32_t max_metric, uint32_t purge_time, uint64_t flags, rib_client_t *c,
                                   int *fwdref, zumet *err)
{
    *err = 0;
    *fwdref = 0;
    int existed = 0;
    rib_db_t *db;
    if ((*err = rib_db_create_db_fwd_ref_wrlookup(tableid, &db)) != 0) {
        rib_stats_table_update(&c->stats, 1, 0, RIB_STATS_TBL_CREATE_ERR);
        return RIB_PROTOID_FAILED;
    }
    uint16_t id = rib_proto_create(&db->protos, name, instance, tableid);
    rib_proto_t *proto = nullptr;
    if (id == RIB_PROTOID_NONE || rib_proto_lookup(&db->protos, id, &proto) != 0) {
        rib_db_release(db, "rib_protocol_register_int");
        rib_stats_table_update(&c->stats, 1, 0, RIB_STATS_TBL_INVALID_ID);
        *err = 22;
        return RIB_PROTOID_FAILED;
    }
    proto->reg_flags |= flags;
    proto->flags &= ~RIB_PROTO_FLAG_INSYNC;
    rib_db_reset_startup_timer(db);
    rib_db_hooks.redist_proto_added(db, proto);
    if (flags & 0x200)
        proto->flags |= RIB_PROTO_FLAG_NO_ECMP;
    zumet notify_rc = rib_proto_notify_created(db, proto);
    rib_client_proto_t *cp = rib_client_proto_find(c, tableid, id);
    if (cp) {
        existed = 1;
        if (distance != RIB_VALUE_KEEP)
            cp->distance = distance;
        if (max_metric != RIB_VALUE_KEEP)
            cp->max_metric = max_metric;
        if (purge_time != RIB_VALUE_KEEP)
            cp->purge_time = purge_time;
        cp->reg_flags |= flags;
        // A closed record still waiting on its stale data is reopened: the
        // producer is back and holds it again.
        if (cp->closed) {
            cp->closed = 0;
            rib_proto_increment_client_count(proto);
            rib_client_proto_count_inc(cp, RIB_DBG_STR_PROTO_REGISTER);
        }
    } else {
        cp = rib_client_proto_create(c, distance, max_metric, purge_time, id, tableid, flags);
        if (!cp) {
            rib_db_release(db, "rib_protocol_register_int");
            rib_stats_table_update(&c->stats, 1, 0, RIB_STATS_TBL_CREATE_ERR);
            *err = 22;
            return RIB_PROTOID_FAILED;
        }
        rib_proto_increment_client_count(proto);
        rib_client_proto_count_inc(cp, RIB_DBG_STR_PROTO_REGISTER);
        rib_server_client_proto_outsync(db, proto, cp, rib_get_timestamp(), "Out of sync, due to registered");
        // The newcomer takes over what a departed producer left stale.
        if (proto->num_client_protos_have_stale_data > 0)
            proto->num_client_protos_have_stale_data--;
    }
    *fwdref = (db->flags & RIB_DB_FLAG_FWD_REFERENCED) != 0;
    // The client is owed the table's creation: its record of the table is
    // marked once, however many of its protocols register there, and the
    // event is counted until it is sent.
    if (rib_client_table_t *t = *fwdref ? rib_client_table_find(c, tableid) : nullptr;
        t && !(t->event_flags & RIB_CTABLE_CREATED_PENDING)) {
        rib_pthread_mutex_lock(c->mutex, "rib_protocol_register_int");
        t->event_flags |= RIB_CTABLE_CREATED_PENDING;
        c->table_events_reg++;
        rib_pthread_mutex_unlock(c->mutex, "rib_protocol_register_int");
    }
    // A producer joining a table that is full already learns it at once.
    if (rib_db_prefix_limit_notified(db)) {
        rib_pthread_mutex_lock(c->mutex, "rib_protocol_register_int");
        rib_notify_client(c, 1, RIB_DBG_STR_TABLE_LIMIT_EVENT);
        rib_pthread_mutex_unlock(c->mutex, "rib_protocol_register_int");
    }
    rib_db_release(db, "rib_protocol_register_int");
    rib_stats_table_update(&c->stats, 1, existed, RIB_STATS_TBL_SUCCESS);
    *err = notify_rc;
    return id;
}

int rib_protocol_unregister_int(uint32_t tableid, uint16_t protoid, rib_client_t *c, zumet *err)
{
    *err = 0;
    rib_db_t *db;
    if ((*err = rib_db_lookup_for_gc(tableid, &db, "rib_protocol_unregister_int")) != 0)
        return 0;
    rib_client_proto_t *cp = rib_client_proto_find(c, tableid, protoid);
    if (!cp || cp->closed) {
        // client, table, protocol, 1 when a closed record is still held
        constexpr uint64_t k_tp_unregister_refused = RIB_TP(0x1eb);
        rib_trace(RIB_TRACE_SYNC, k_tp_unregister_refused, (uint64_t)c->client_id, (uint64_t)tableid,
                  (uint64_t)protoid, (uint64_t)(cp != nullptr));
        rib_db_release_for_gc(db, "rib_protocol_unregister_int");
        *err = 22;
        return 0;
    }
    uint32_t purge = cp->purge_time;
    cp->purge_time = 0;  // an unregistration sweeps at once
    close_cproto(db, c, cp);
    (void)purge;
    rib_db_release_for_gc(db, "rib_protocol_unregister_int");
    rib_stats_table_update(&c->stats, 0, 0, RIB_STATS_TBL_SUCCESS);
    return 1;
}

void rib_client_proto_close_all(rib_client_t *c)
{
    const char *fn = "rib_client_proto_close_all_callback";
    std::vector<std::pair<uint32_t, std::vector<uint16_t>>> todo;
    for (auto &t : c->tables_tree) {
        std::vector<uint16_t> ids;
        for (rib_client_proto_t *cp = t.second->cproto_list; cp; cp = cp->next)
            if (!cp->closed)
                ids.push_back(cp->protoid);
        if (!ids.empty())
            todo.emplace_back(t.first, std::move(ids));
    }
    const bool master = rib_is_slave() && c->rib_master && c->proc_name && strncmp(c->proc_name, "rib_master", 10) == 0;
    for (auto &[tableid, protoids] : todo) {
        rib_db_t *db;
        if (rib_db_lookup_for_gc(tableid, &db, fn) != 0)
            continue;
        for (uint16_t protoid : protoids) {
            rib_client_proto_t *cp = rib_client_proto_find(c, tableid, protoid);
            if (!cp)
                continue;
            rib_proto_t *proto = nullptr;
            rib_proto_lookup(&db->protos, protoid, &proto);
            rib_debug_line(RIB_DEBUG_SYNC, "%s client proto \"%s\" being removed due to disconnect",
                           rib_debug_pre(RIB_DEBUG_SYNC, nullptr),
                           proto ? rib_debug_proto_names(proto->name, proto->instance) : "");
            close_cproto(db, c, cp);
        }
        // What the active's copies held here is the mirror's no longer.
        if (master) {
            if (rib_db_afi() == 2 && rib_db_hooks.welk_is_default_tableid &&
                rib_db_hooks.welk_is_default_tableid(tableid) && rib_db_hooks.srv6_opcode_db_mark_all_non_rsvd)
                rib_db_hooks.srv6_opcode_db_mark_all_non_rsvd(db);
            if (tableid == RIB_IID_TABLEID && rib_db_hooks.iid_master_close)
                rib_db_hooks.iid_master_close(db);
        }
        rib_db_release_for_gc(db, fn);
    }
}

namespace {
// Whether another purge than ctx's is pending for the client in the table
// (under g_purge_mu; a client's timers lie together in the map).
bool other_purge_pending(uint16_t client, uint32_t tableid, uint64_t ctx)
{
    for (auto it = g_purge.lower_bound(purge_ctx_key(client, 0, 0));
         it != g_purge.end() && (uint16_t)(it->first >> 48) == client; ++it)
        if ((uint32_t)it->first == tableid && it->first != ctx)
            return true;
    return false;
}
}  // namespace

bool rib_server_client_purge_pending(uint16_t client, uint32_t tableid)
{
    std::lock_guard<std::mutex> g(g_purge_mu);
    return other_purge_pending(client, tableid, UINT64_MAX);
}

// Timer kind 7: the stale routes of a closed client protocol go.
void rib_server_client_proto_purge_timeout_handler(uint64_t ctx)
{
    auto client = (uint16_t)(ctx >> 48);
    auto protoid = (uint16_t)(ctx >> 32);
    auto tableid = (uint32_t)ctx;
    // The client (gone with its statistics, or not) is taken before the table.
    rib_client_t *c = nullptr;
    if (rib_client_lookup(client, 1, &c, "rib_server_client_proto_purge_timeout_handler") != 0)
        c = nullptr;
    rib_db_t *db;
    if (rib_db_lookup_for_gc(tableid, &db, "rib_server_client_proto_purge_timeout_handler") == 0) {
        rib_server_gc_sweep_client_opaques(&db->opaque_db, protoid, client, RIB_OPAQUE_ALL_TYPES, 0, 0, 0);
        rib_proto_t *proto = nullptr;
        if (rib_proto_lookup(&db->protos, protoid, &proto) == 0) {
            rib_gc_sweep_stats swept{};
            rib_server_gc_sweep_client_routes(db, proto, client, 1, &swept);
            rib_client_proto_t *cp = c ? rib_client_proto_find(c, tableid, protoid) : nullptr;
            if (cp && swept.routes) {
                rib_stats_purge_t item{};
                item.total_prefix_deleted = swept.routes;
                item.total_paths_deleted = swept.paths;
                item.last_purge = rib_get_timestamp();
                rib_stats_purge_update(&cp->stats, &item);
            }
            rib_server_gc_sweep_client_proto_data(db, proto, client, 1);
            // A producer that re-registered already took this count over.
            if (proto->num_client_protos_have_stale_data > 0)
                proto->num_client_protos_have_stale_data--;
            if (proto->num_client_protos_have_stale_data == 0 && proto->num_client_protos_outsync == 0 &&
                (proto->flags & RIB_PROTO_FLAG_OUTSYNC_STALE_WAIT)) {
                rib_server_db_proto_insync(db);
                proto->flags &= ~RIB_PROTO_FLAG_OUTSYNC_STALE_WAIT;
            }
            // The last stale data of a producer gone: the protocol's readers
            // learn now that it is withdrawn.
            rib_proto_withdraw_if_unproduced(db, proto);
        }
        // The running timer's hold on the record goes; a closed one goes
        // with it.
        bool ran;
        {
            std::lock_guard<std::mutex> g(g_purge_mu);
            ran = g_purge.count(ctx) != 0;
        }
        if (rib_client_proto_t *cp = ran && c ? rib_client_proto_find(c, tableid, protoid) : nullptr)
            rib_client_proto_count_dec(cp, db, RIB_DBG_STR_PURGE_TIMER);
        bool last;
        {
            std::lock_guard<std::mutex> g(g_purge_mu);
            last = !other_purge_pending(client, tableid, ctx);
        }
        if (last && rib_db_hooks.client_stale_swept)
            rib_db_hooks.client_stale_swept(db, client);
        rib_db_release_for_gc(db, "rib_server_client_proto_purge_timeout_handler");
    }
    if (c)
        rib_client_release(c, "rib_server_client_proto_purge_timeout_handler");
    rib_timer_t *t = nullptr;
    {
        std::lock_guard<std::mutex> g(g_purge_mu);
        auto it = g_purge.find(ctx);
        if (it != g_purge.end()) {
            t = it->second;
            g_purge.erase(it);
        }
    }
    if (t)
        rib_timer_free(t);
}
