// For fuzzers that keep their tables across inputs: what a reset must
// leave behind, and the collectors a reset runs. A reset that misses
// something lets one input's state change the next one's result, so a
// fuzzer compares each table after its reset with the table as it stood
// before the first input, and stops on a difference.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "chunk.h"
#include "rib_db.h"
#include "rib_gc.h"
#include "rib_array.h"
#include "rib_client.h"
#include "rib_pathlist_shared.h"
#include "rib_opaque_db.h"
#include "rib_proto.h"
#include "rib_redist_grid.h"
#include "rib_server_grid_ha.h"
#include "rib_server_nh_db.h"
#include "rib_timer.h"

namespace rib_fuzz {

// What an input can add to a table.
struct table_state {
    uint64_t routes;
    uint32_t protos;
    uint32_t path_lists;
    uint64_t shared_paths;
    // The next-hop database: its entries, the paths linked on them, the
    // registrations they hold and the NHIDs it maps. A path freed while
    // still linked on an entry is written to by the entry's next change.
    uint64_t nh_entries, nh_dep_paths, nh_regs, nhids;
    // The protocols' own state, hashed: names, registration flags, flags,
    // priority, client, reader and producer counts, route counts and
    // queue lengths (not their version counters, which run on as the
    // table's do).
    uint64_t proto_state;
    // Each pool the table draws from, route heads first, then route records.
    // Every table draws from the same pools, so these count all tables: a
    // table is clean only once every table's collectors ran.
    uint64_t in_use[11];

    bool operator==(const table_state &o) const
    {
        return routes == o.routes && protos == o.protos && path_lists == o.path_lists &&
               shared_paths == o.shared_paths && nh_entries == o.nh_entries && nh_dep_paths == o.nh_dep_paths &&
               nh_regs == o.nh_regs && nhids == o.nhids && proto_state == o.proto_state &&
               memcmp(in_use, o.in_use, sizeof in_use) == 0;
    }
};

inline uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ull; }

inline uint64_t proto_state_of(const rib_db_t *db)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (rib_index_td i = rib_array_get_first(&db->protos); i != RIB_INDEX_NONE;
         i = rib_array_get_next(&db->protos, i)) {
        const auto *p = static_cast<const rib_proto_t *>(rib_array_get(&db->protos, i));
        for (const char *c = p->name; *c; c++)
            h = mix(h, (uint8_t)*c);
        h = mix(h, '/');
        for (const char *c = p->instance; *c; c++)
            h = mix(h, (uint8_t)*c);
        for (uint64_t v : {(uint64_t)i, (uint64_t)p->master_protoid, p->reg_flags, (uint64_t)p->flags,
                           (uint64_t)p->priority, (uint64_t)p->num_clients, (uint64_t)p->num_redist_clients,
                           (uint64_t)(uint16_t)p->num_client_protos_outsync,
                           (uint64_t)p->num_client_protos_have_stale_data, (uint64_t)p->num_routes,
                           (uint64_t)p->num_active_routes, (uint64_t)p->num_deleted_routes,
                           (uint64_t)p->changeq.count, (uint64_t)p->local_labelq.count, (uint64_t)p->rpfq.count,
                           (uint64_t)p->srv6_opcodeq.count, (uint64_t)p->iid_rwq.count,
                           (uint64_t)rib_dtl_is_queued(&p->link)})
            h = mix(h, v);
    }
    return h;
}

inline table_state state_of(uint32_t tableid)
{
    table_state s{};
    rib_db_t *db = nullptr;
    if (rib_db_lookup(tableid, &db, 1, "fuzz") != 0)
        __builtin_trap();
    s.routes = db->route_tree.count;
    s.protos = db->protos.count;
    s.path_lists = db->pathlist_db ? rib_pathlist_shared_db_count(db) : 0;
    s.shared_paths = db->shared_path_db.avl_tree.count;
    s.proto_state = proto_state_of(db);
    if (rib_server_nh_db_t *nh = db->nh_db) {
        for (const rib_nh_tree_t *t : {&nh->res_nh_db_avl, &nh->unres_nh_db_avl})
            for (const rib_server_nh_entry_t *e : *t) {
                s.nh_entries++;
                s.nh_dep_paths += e->dep.dep_paths.count;
                for (const rib_nh_client_t *r = e->clients; r; r = r->next)
                    s.nh_regs++;
            }
        s.nhids = nh->nhid_tree.size();
    }
    chunk_t *pools[] = {db->rib_route_head_chunk,     db->rib_route_proto_chunk,    db->rib_local_label_chunk,
                        db->rib_backup_info_chunk,    db->rib_fb_cookie_chunk,      db->rib_proto_instance_chunk,
                        db->rib_auto_proto_reg_chunk, db->rib_srv6_rw_opcode_chunk, db->rib_iid_rw_chunk,
                        db->rib_rw_lists_chunk,       db->opaque_db.rib_opaque_head_chunk};
    static_assert(sizeof pools / sizeof pools[0] == sizeof s.in_use / sizeof s.in_use[0]);
    for (size_t i = 0; i < sizeof pools / sizeof pools[0]; i++)
        s.in_use[i] = pools[i] ? chunk_inuse(pools[i]) : 0;
    rib_db_release(db, "fuzz");
    return s;
}

// Whether a protocol of the table waits for its collector's timer.
inline bool proto_gc_pending(uint32_t tableid)
{
    rib_db_t *db = nullptr;
    if (rib_db_lookup(tableid, &db, 1, "fuzz") != 0)
        return false;
    bool pending = false;
    for (rib_index_td i = rib_array_get_first(&db->protos); i != RIB_INDEX_NONE && !pending;
         i = rib_array_get_next(&db->protos, i))
        pending = static_cast<rib_proto_t *>(rib_array_get(&db->protos, i))->flags & RIB_PROTO_FLAG_GC_SCHEDULED;
    rib_db_release(db, "fuzz");
    return pending;
}

// The opaque collector, as its timer runs it, when the timer is set.
inline void gc_opaque_heads(uint32_t tableid)
{
    rib_db_t *db = nullptr;
    if (rib_db_lookup(tableid, &db, 1, "fuzz") != 0)
        return;
    const bool scheduled = db->opaque_db.gc_timer && rib_timer_stop_if_running(db->opaque_db.gc_timer);
    rib_db_release(db, "fuzz");
    if (scheduled)
        rib_server_trigger_gc_opaque_heads(tableid);
}

// Deleted route heads wait on the change queues for the table's
// collector, and a protocol left with no routes and no clients waits for
// it and then for its own; emptied opaque heads wait for the opaque
// collector: each collector's timer, expired now. One pass may schedule
// the other again (the table's clears a first route's explicit-delete mark
// for its protocol's to collect it, which empties the head for the
// table's), so they take turns while a protocol's is scheduled, a few
// rounds at most.
// A server holds one family: each table is collected as its own family's
// server would (afi 1 for the IPv4 default table).
inline void run_collectors(uint32_t tableid, uint32_t afi)
{
    const uint32_t was = rib_db_afi();
    rib_db_set_afi(afi);
    gc_opaque_heads(tableid);
    rib_server_gc_db(tableid);
    for (int round = 0; round < 4 && proto_gc_pending(tableid); round++) {
        rib_test_trigger_proto_gc(tableid);
        rib_server_gc_db(tableid);
    }
    rib_db_set_afi(was);
}

// What the table holds, each figure followed by the clean one.
inline void print_state(const table_state &now, const table_state &clean)
{
    fprintf(stderr,
            "routes %llu (clean %llu), protocols %u (%u), shared path lists %u (%u), shared paths "
            "%llu (%llu), next-hop entries %llu (%llu), paths on them %llu (%llu), registrations %llu (%llu), NHIDs "
            "%llu (%llu)",
            (unsigned long long)now.routes, (unsigned long long)clean.routes, now.protos, clean.protos,
            now.path_lists, clean.path_lists, (unsigned long long)now.shared_paths,
            (unsigned long long)clean.shared_paths, (unsigned long long)now.nh_entries,
            (unsigned long long)clean.nh_entries, (unsigned long long)now.nh_dep_paths,
            (unsigned long long)clean.nh_dep_paths, (unsigned long long)now.nh_regs, (unsigned long long)clean.nh_regs,
            (unsigned long long)now.nhids, (unsigned long long)clean.nhids);
    if (now.proto_state != clean.proto_state)
        fprintf(stderr, ", protocols' own state differs");
    for (size_t k = 0; k < sizeof now.in_use / sizeof now.in_use[0]; k++)
        fprintf(stderr, ", pool %zu %llu (%llu)", k, (unsigned long long)now.in_use[k],
                (unsigned long long)clean.in_use[k]);
    fprintf(stderr, "\n");
}

// Stops the run when the table differs from clean, saying how; pools
// whose bit is set in unchecked are not compared. Run after every table's
// collectors, not only this one's: a head another table has not yet
// collected shows in the shared pools here.
inline void check_clean(uint32_t tableid, const table_state &clean, uint32_t unchecked = 0)
{
    table_state now = state_of(tableid);
    for (size_t k = 0; k < sizeof now.in_use / sizeof now.in_use[0]; k++)
        if (unchecked >> k & 1)
            now.in_use[k] = clean.in_use[k];
    if (now == clean)
        return;
    fprintf(stderr, "table 0x%x not clean after the reset: ", tableid);
    print_state(now, clean);
    __builtin_trap();
}

// A client as the server makes one for a new channel, with its open
// reference.
inline rib_client_id_t connect_client()
{
    rib_client_id_t id = RIB_CLIENT_ID_INVALID;
    rib_client_t *c = rib_client_create(0);
    if (!c || rib_client_create_element(&id, c, 0) != 0)
        __builtin_trap();
    rib_client_count_inc(c, 0);
    rib_client_release(c, "fuzz");
    return id;
}

// The server's own close of a client of the family's server (afi 1:
// IPv4), as when its channel goes: registrations of every kind, next hops,
// client protocols with their routes, data and labels, and the open
// reference. A purge time an input gave a protocol is taken as run out, so
// its routes go at once. The client stays in the collection until
// free_closed_clients.
inline void close_client(rib_client_id_t id, uint32_t afi)
{
    rib_client_t *c = nullptr;
    if (rib_client_lookup(id, 1, &c, "fuzz") != 0)
        __builtin_trap();
    for (const auto &[tableid, t] : c->tables_tree)
        for (rib_client_proto_t *cp = t->cproto_list; cp; cp = cp->next)
            cp->purge_time = 0;
    rib_client_release(c, "fuzz");
    const uint32_t was = rib_db_afi();
    rib_db_set_afi(afi);
    rib_db_set_own_family_only(true);
    if (rib_server_close_client(id) != 0)
        __builtin_trap();
    rib_db_set_own_family_only(false);
    rib_db_set_afi(was);
}

// Closed clients go once the collectors freed their protocols: their
// table list's timer (what it waits for is done) and then the client
// collector, which frees a client nothing holds. One still there is held
// by a reference its close should have given back: the run stops.
inline void free_closed_clients(std::vector<rib_client_id_t> &closed)
{
    for (rib_client_id_t id : closed) {
        rib_client_t *c = nullptr;
        if (rib_client_lookup(id, 1, &c, "fuzz") != 0)
            continue;
        if (rib_timer_stop_if_running(c->tables_gc_timer))
            rib_client_table_gc_callback(c);
        rib_client_release(c, "fuzz");
    }
    rib_client_gc();
    for (rib_client_id_t id : closed) {
        rib_client_t *c = nullptr;
        if (rib_client_lookup(id, 0, &c, "fuzz") != 0)
            continue;
        fprintf(stderr, "closed client %u still held after the reset: %u references, %zu tables, redistribution %s\n",
                (unsigned)id, (unsigned)c->ref_count, c->tables_tree.size(), c->redist ? "yes" : "no");
        rib_client_release(c, "fuzz");
        __builtin_trap();
    }
    closed.clear();
}

// No client but the fuzzer's own and no GRID receiver: a registration that
// outlived its client's close holds the client, or the receiver's place
// and the GRID queue with it.
inline void check_clients_clean(uint32_t clean_clients)
{
    const uint32_t clients = rib_client_count();
    const rib_client_id_t grid = rib_redist_grid_client();
    const bool queue = rib_grid_collection_exists();
    if (clients == clean_clients && grid == RIB_CLIENT_ID_INVALID && !queue)
        return;
    fprintf(stderr, "clients not clean after the reset: clients %u (clean %u), GRID receiver %s (none), GRID queue %s (none)\n",
            clients, clean_clients, grid == RIB_CLIENT_ID_INVALID ? "none" : "a client", queue ? "there" : "none");
    __builtin_trap();
}

// Cross-table references waiting for a lower table's event each name a
// table that is there: once only the kept (default) tables are left, none
// waits.
inline void check_nothing_waits()
{
    if (size_t n = rib_server_nh_event_waiting()) {
        fprintf(stderr, "%zu cross-table references wait after every table an input named went\n", n);
        __builtin_trap();
    }
}

// Every table but the kept ones goes, as the registry's delete makes a
// table go: marked deleted, then collected, its protocols and all, once
// empty. Their clients' data must be gone first; a table still there after
// its collectors stops the run with what it holds.
inline void drop_tables(const uint32_t *keep, size_t n_keep)
{
    if (rib_db_count() == n_keep)
        return check_nothing_waits();  // the kept tables alone
    std::vector<uint32_t> extra;
    rib_db_walk_all_tableids(
        [](uint32_t id, void *arg) {
            static_cast<std::vector<uint32_t> *>(arg)->push_back(id);
            return 0;
        },
        &extra, "fuzz");
    for (uint32_t id : extra) {
        if (std::find(keep, keep + n_keep, id) != keep + n_keep)
            continue;
        rib_db_t *db = nullptr;
        if (rib_db_lookup(id, &db, 1, "fuzz") != 0)
            continue;
        const uint32_t afi = db->ident.afi == 1 ? 1 : 2;
        rib_db_release(db, "fuzz");
        rib_server_destroy_db(id);
        run_collectors(id, afi);
        if (rib_db_lookup(id, &db, 1, "fuzz") != 0)
            continue;
        rib_db_release(db, "fuzz");
        fprintf(stderr, "table 0x%x an input named still there after its collectors: ", id);
        print_state(state_of(id), table_state{});
        __builtin_trap();
    }
    check_nothing_waits();
}

}  // namespace rib_fuzz
