// The table collection, table records, lookups and walks.
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_pathlist_shared.h"
#include "rib_gc.h"
#include "rib_ti.h"
#include "rib_db_converge.h"
#include "rib_debug.h"
#include "rib_loop.h"
#include "rib_ti_iid.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "plat_root.h"
#include "rib_collection.h"
#include "rib_errors.h"
#include "rib_io.h"
#include "rib_msgcat.h"
#include "rib_path.h"
#include "rib_queue.h"
#include "rib_proto.h"
#include "rib_route.h"
#include "rib_server_info.h"
#include "rib_trace.h"

namespace {
// Its lock guards g_tree and is the outer lock around a table's own lock. Null before
// rib_db_collection_init and after the destroy, which the entry points that lock it test for.
rib_collection_t *g_coll;
// Held by rib_server_create_db from before its search for the id until the new or updated table is
// complete.
rib_mutex_t *g_create_mutex;
// Tables ordered by tableid. The nodes are embedded in rib_db_t, so the tree owns no memory of its
// own: an element is unlinked first and then freed by free_element.
avl_tree g_tree;
rib_db_data_t g_data;
// Element pools by name, shared by the tables, which keep plain pointers into it. They must
// therefore outlive the tables, and rib_db_data_free is called after the last table is gone.
std::map<std::string, chunk_t *> *g_pools;
// One-shot switch: set by rib_db_fail_next_init and cleared by the next rib_db_init, which then
// reports out of memory.
std::atomic<bool> g_fail_init{false};

// One pool to create at start-up: the name is also the key rib_db_init looks it up by, and
// per_chunk is the wanted element count before chunk_compute_max adjusts it.
struct pool_def {
    const char *name;
    uint32_t size;
    uint32_t per_chunk;
};
// At least n elements, and as many more as the block's last 2 MiB page
// holds: a block that size is mapped on huge pages, each faulted in whole.
constexpr uint32_t fill_huge_pages(uint32_t size, uint32_t n)
{
    // The product is rounded up to a multiple of 2 MiB in 64 bits, then divided back into
    // elements. With size 100 and n 65536, 6553600 bytes round up to 8388608, which gives 83886
    // elements. The result is not below n, because rounding only adds bytes.
    return (uint32_t)((((uint64_t)size * n + (2u << 20) - 1) & ~(uint64_t)((2u << 20) - 1)) / size);
}
// Element sizes are our records' (the route records are compact here).
const pool_def k_pools[] = {
    {"route_head", sizeof(rib_route_head_t), fill_huge_pages(sizeof(rib_route_head_t), 65536)},
    {"route_proto", sizeof(rib_route_proto_t), fill_huge_pages(sizeof(rib_route_proto_t), 65536)},
    {"local_label", 72, 65536},
    {"nh entry", 776, 16384},
    {"opaque data head", sizeof(rib_opaque_head_t), 16384},
    {"backup info", 48, 16384},
    {"nhid entry", 112, 16384},
    {"stat nhid entry", 408, 16384},
    {"feedback cookies", 104, 4096},
    {"Proto Instance Info", 64, 4096},
    {"Augo Proto Reg List", 40, 4096},
    {"SRv6 RW opcodes", 56, 16384},
    {"RIB server RW IID", 64, 16384},
    {"RIB server RW Lists", 112, 2048},
};

// The casts need avl to be the first member of rib_db_t. The ids are compared rather than
// subtracted, since the difference of two unsigned 32-bit ids can wrap and give the wrong sign.
avl_compare_t rib_db_avl_compare_by_id(const avl_node_type *a, const avl_node_type *b)
{
    uint32_t x = reinterpret_cast<const rib_db_t *>(a)->tableid, y = reinterpret_cast<const rib_db_t *>(b)->tableid;
    return x < y ? AVL_LESS : x > y ? AVL_GREATER : AVL_EQUAL;
}

// Takes no lock, so the caller must hold the collection. The key is a throwaway record on the
// stack of which the comparison reads nothing but tableid. Tables that find_visible would hide are
// returned too.
rib_db_t *find(uint32_t tableid)
{
    rib_db_t key{};
    key.tableid = tableid;
    return reinterpret_cast<rib_db_t *>(avl_search(&g_tree, &key.avl));
}

// Access 0 locks for reading and any other value for writing; the lookups assert that it is 0 or 1
// before they come here.
void lock_db(rib_db_t *db, int access, const char *caller)
{
    if (access == 0)
        rib_pthread_rwlock_rdlock(db->lock, caller);
    else
        rib_pthread_rwlock_wrlock(db->lock, caller);
}

// Null comes back both for a null source and for a failed copy, so callers test the source as well
// to tell out of memory from no name.
char *dup_or_null(const char *s) { return s ? strdup(s) : nullptr; }

// Two nulls are equal, while null and an empty string differ, because one means no name was given.
bool text_changed(const char *a, const char *b)
{
    if (!a || !b)
        return a != b;
    return strcmp(a, b) != 0;
}

// The pointers are cleared so that a second call, or a later update of the names, does not touch
// freed text.
void free_ident(rib_table_t *t)
{
    free(t->vrf_name);
    free(t->table_name);
    t->vrf_name = t->table_name = nullptr;
}

// Empties a table but frees neither the record nor its lock. It serves normal removal and also the
// failure path of rib_db_init, where some members may not have been made yet, hence the null
// tests. The hooks run first, while the queues, the route tree and the protocol records they may
// look at are still there.
void rib_server_db_delete_members(rib_db_t *db)
{
    // Records that outlive the table must not keep pointing into its queues.
    if (rib_db_hooks.srv6_table_gone)
        rib_db_hooks.srv6_table_gone(db);
    if (rib_db_hooks.redist_table_gone)
        rib_db_hooks.redist_table_gone(db);
    rib_server_infosrc_db_delete(db->tableid);
    rib_db_free_converge_markers(db);
    // Called without a next-hop database too: references other tables
    // queued for this one go with it.
    if (rib_db_hooks.nh_db_destroy)
        rib_db_hooks.nh_db_destroy(db);
    // The routes go before the path lists, the shared paths and the protocol records below, which
    // have to exist while heads are being freed. The tree calls rib_route_head_free, registered in
    // rib_db_init.
    radix_destroy(&db->route_tree);
    label_rpf_db_destroy(&db->label_rpf_db);
    if (db->pathlist_db) {
        // The routes are gone: nothing waiting is saved any more.
        db->pathlist_db->waiting.clear();
        rib_pathlist_shared_db_sweep_del_list(db);
        rib_server_pathlist_shared_db_delete(db);
    }
    if (db->shared_path_db.pool)
        rib_server_path_shared_db_delete(db);
    if (db->ifaddrs) {
        rib_interface_db_free(db->ifaddrs);
        delete db->ifaddrs;
    }
    db->ifaddrs = nullptr;
    // The slot is emptied before its record is deleted, and the walk goes on from the index, so it
    // does not read a freed protocol.
    for (rib_index_td i = rib_array_get_first(&db->protos); i != RIB_INDEX_NONE;
         i = rib_array_get_next(&db->protos, i))
        rib_proto_delete(static_cast<rib_proto_t *>(rib_array_remove(&db->protos, i)));
    free(db->protos.slots);
    db->protos.slots = nullptr;
    // After a failed rib_db_init some of these may be null, which is why each is tested.
    for (rib_timer_t **t : {&db->gc_timer, &db->startup_timer, &db->prefix_limit_notify_timer,
                            &db->prefix_limit_eval_timer}) {
        if (*t)
            rib_timer_free(*t);
        *t = nullptr;
    }
    rib_opaque_db_destroy(&db->opaque_db);
    free_ident(&db->ident);
}

// Sets the table's family, VRF and names. With first set the fields are simply filled in;
// otherwise differences are logged with old and new value and then overwritten. When a name cannot
// be copied during an update, the fields handled before it already hold their new values, and the
// caller reports the table information as inconsistent.
zumet rib_db_init_table_info(rib_db_t *db, int first, uint32_t afi, uint32_t safi, uint32_t vrf_id,
                             const char *vrf_name, const char *table_name)
{
    if (first) {
        db->ident = {afi, safi, vrf_id, dup_or_null(vrf_name), dup_or_null(table_name)};
        // A missing copy of a name that was given means out of memory. The copy that did succeed
        // stays in ident and is freed by the caller's clean-up through free_ident.
        if ((vrf_name && !db->ident.vrf_name) || (table_name && !db->ident.table_name))
            return RIB_ERR_NOMEM;
        return 0;
    }
    const char *p = rib_debug_pre(RIB_DEBUG_TABLES, nullptr);
    if (db->ident.afi != afi)
        rib_debug_line(RIB_DEBUG_TABLES, "%s Table 0x%x changed afi, old %u, new %u", p, db->tableid, db->ident.afi, afi);
    if (db->ident.safi != safi)
        rib_debug_line(RIB_DEBUG_TABLES, "%s Table 0x%x changed safi, old %u, new %u", p, db->tableid, db->ident.safi,
                       safi);
    if (db->ident.vrf_id != vrf_id)
        rib_debug_line(RIB_DEBUG_TABLES, "%s Table 0x%x changed vrf id, old 0x%x, new 0x%x", p, db->tableid,
                       db->ident.vrf_id, vrf_id);
    db->ident.afi = afi;
    db->ident.safi = safi;
    db->ident.vrf_id = vrf_id;
    if (text_changed(db->ident.vrf_name, vrf_name)) {
        rib_debug_line(RIB_DEBUG_TABLES, "%s Table 0x%x changed vrf name, old \"%s\", new \"%s\"", p, db->tableid,
                       db->ident.vrf_name ? db->ident.vrf_name : "", vrf_name ? vrf_name : "");
        // Freed after the debug line above, which still prints the old name.
        free(db->ident.vrf_name);
        db->ident.vrf_name = dup_or_null(vrf_name);
        if (vrf_name && !db->ident.vrf_name)
            return RIB_ERR_NOMEM;
    }
    if (text_changed(db->ident.table_name, table_name)) {
        rib_debug_line(RIB_DEBUG_TABLES, "%s Table 0x%x changed table name, old \"%s\", new \"%s\"", p, db->tableid,
                       db->ident.table_name ? db->ident.table_name : "", table_name ? table_name : "");
        free(db->ident.table_name);
        db->ident.table_name = dup_or_null(table_name);
        if (table_name && !db->ident.table_name)
            return RIB_ERR_NOMEM;
    }
    return 0;
}

// Builds the members of a fresh table that rib_db_create_element has locked and put in the tree.
// Each later step runs only while rc is 0, and a failure anywhere ends in
// rib_server_db_delete_members, so the caller is left with an empty record to unlink and free.
zumet rib_db_init(rib_db_t *db, uint32_t afi, uint32_t safi, uint32_t vrf_id, const char *vrf_name,
                  const char *table_name)
{
    // The tree finds a head's prefix and length by offsets counted from its embedded node, not
    // from the start of the head. The db pointer is handed on with the free routine.
    radix_init(&db->route_tree, offsetof(rib_route_head_t, prefix) - offsetof(rib_route_head_t, node),
               offsetof(rib_route_head_t, prefix_length) - offsetof(rib_route_head_t, node), rib_route_head_free, db);
    db->loop_miss_count = 0;
    for (auto &q : db->changeq)
        rib_server_dtl_queue_init(&q);
    rib_server_dtl_queue_init(&db->changeq15);
    rib_server_dtl_queue_init(&db->protoidq);
    rib_server_dtl_queue_init(&db->gcq);
    uint32_t m = (uint32_t)strtoul(plat_fact("max_lb_paths", "64"), nullptr, 10);
    bool sim = strcmp(plat_fact("simulation", "0"), "1") == 0;
    bool exceeded = false;
    rib_db_path_limits(m, sim, &db->max_paths, &db->max_ecmp_paths, &db->max_backup_paths, &exceeded);
    // The limits have already been cut to what the server supports; the message carries the
    // configured number, for instance 600, rather than the reduced one.
    if (exceeded)
        RIB_ERRMSG(platform_max_paths_exceeded_rib_max, (int)m, 512);
    rib_array_init(&db->protos, RIB_PROTO_MAX);
    db->conf_prefix_limit = RIB_DB_DEFAULT_PREFIX_LIMIT;
    db->warn_prefix_count = RIB_DB_DEFAULT_PREFIX_LIMIT;
    // The pools shared by every table; a missing one is a start-up fault.
    struct {
        chunk_t **field;
        const char *pool;
        const char *what;
    } const pools[] = {
        {&db->rib_route_head_chunk, "route_head", "rib_db->rib_route_head_chunk != ((void*)0)"},
        {&db->rib_route_proto_chunk, "route_proto", "rib_db->rib_route_proto_chunk != ((void*)0)"},
        {&db->rib_local_label_chunk, "local_label", "rib_db->rib_local_label_chunk != ((void*)0)"},
        {&db->rib_backup_info_chunk, "backup info", "rib_db->rib_backup_info_chunk != ((void*)0)"},
        {&db->rib_fb_cookie_chunk, "feedback cookies", "rib_db->rib_fb_cookie_chunk != ((void*)0)"},
        {&db->rib_proto_instance_chunk, "Proto Instance Info", "rib_db->rib_proto_instance_chunk != ((void*)0)"},
        {&db->rib_auto_proto_reg_chunk, "Augo Proto Reg List", "rib_db->rib_auto_proto_reg_chunk != ((void*)0)"},
        {&db->rib_srv6_rw_opcode_chunk, "SRv6 RW opcodes", "rib_db->rib_srv6_rw_opcode_chunk != ((void*)0)"},
        {&db->rib_iid_rw_chunk, "RIB server RW IID", "rib_db->rib_iid_rw_chunk != ((void*)0)"},
        {&db->rib_rw_lists_chunk, "RIB server RW Lists", "rib_db->rib_rw_lists_chunk != ((void*)0)"},
    };
    // Found by exact name, so each spelling here must be the one in k_pools; a name changed in one
    // place alone trips the assertion. rib_db_collection_init must have run before, as rib_db_pool
    // returns null without its map.
    for (const auto &p : pools) {
        *p.field = rib_db_pool(p.pool);
        RIB_ASSERT_MSG(*p.field != nullptr, p.what);
    }
    // These allocations are not tested one by one: the condition below checks them together, and
    // the clean-up frees those that succeeded.
    db->ifaddrs = new (std::nothrow) rib_interface_tree_t();
    // The timers carry the table id instead of a pointer, so a handler looks the table up again
    // and copes with one that has gone meanwhile.
    db->gc_timer = rib_timer_new(RIB_TIMER_DB_GC, db->tableid);
    db->startup_timer = rib_timer_new(RIB_TIMER_END_DB_STARTUP, db->tableid);
    db->prefix_limit_notify_timer = rib_timer_new(RIB_TIMER_DB_PREFIX_LIMIT_NOTIFY, db->tableid);
    db->prefix_limit_eval_timer = rib_timer_new(RIB_TIMER_DB_PREFIX_LIMIT_EVAL, db->tableid);
    zumet rc = 0;
    // The exchange stands first so that the forced failure is used up by this call, even when an
    // allocation failed as well.
    if (g_fail_init.exchange(false) || !db->protos.slots || !db->ifaddrs || !db->gc_timer || !db->startup_timer ||
        !db->prefix_limit_notify_timer || !db->prefix_limit_eval_timer)
        rc = RIB_ERR_NOMEM;
    if (rc == 0 && rib_server_path_shared_db_init(db) != 0)
        rc = RIB_ERR_NOMEM;
    if (rc == 0 && rib_server_pathlist_shared_db_init(db) != 0)
        rc = RIB_ERR_NOMEM;
    if (rc == 0)
        rc = rib_opaque_db_init(&db->opaque_db, db);
    if (rc == 0 && label_rpf_db_init(&db->label_rpf_db) != 0)
        rc = RIB_ERR_NOMEM;
    if (rc == 0)
        rc = rib_db_init_table_info(db, 1, afi, safi, vrf_id, vrf_name, table_name);
    if (rc == 0)
        rib_server_infosrc_db_init(db->tableid);  // the default table's counts
    // Left until the other members exist, so a table whose set-up failed does not enter its
    // start-up phase.
    if (rc == 0)
        rib_db_startup_at_create(db);
    // Also frees the names when just one of them could be copied.
    if (rc != 0)
        rib_server_db_delete_members(db);
    return rc;
}

// The caller holds the collection for writing.
zumet rib_db_create_element(uint32_t tableid, rib_db_t **out)
{
    // On success the new table is in the tree and locked for writing, and the caller must fill it
    // and unlock it. On failure nothing is left behind.
    auto *db = new (std::nothrow) rib_db_t();
    if (!db)
        return RIB_ERR_NOMEM;
    db->tableid = tableid;
    static std::atomic<uint32_t> incarnations{0};
    // Zero is skipped when the counter wraps, because rib_db_incarnation_no_collect answers 0 for
    // a table that does not exist.
    do
        db->incarnation = ++incarnations;
    while (!db->incarnation);
    db->lock = rib_rwlock_create("rib_db_create_element");
    if (!db->lock) {
        delete db;
        return RIB_ERR_NOMEM;
    }
    avl_insert(&g_tree, &db->avl);
    // Locked only after the insertion, which is enough because the collection is held for writing
    // and nobody else can search the tree in between.
    rib_pthread_rwlock_wrlock(db->lock, "rib_db_create_element");
    *out = db;
    return 0;
}

// The element must already be out of the tree, emptied by rib_server_db_delete_members, and
// unlocked.
void free_element(rib_db_t *db)
{
    rib_rwlock_destroy(&db->lock);
    delete db;
}
}  // namespace

void rib_db_fail_next_init() { g_fail_init.store(true); }

std::atomic<uint32_t> rib_db_afi_latched{0};

uint32_t rib_db_afi_of_info()
{
    // Without server information the family falls back to 2, which prefix_text prints as IPv6.
    rib_server_info *info = rib_server_info_get();
    return info ? info->afi : 2;
}
void rib_db_set_afi(uint32_t afi) { rib_db_afi_latched.store(afi); }

// Must succeed before any table can be created. It makes the collection, the creation mutex and
// the pools, and on any failure takes down what it made and returns out of memory.
zumet rib_db_collection_init()
{
    g_coll = rib_collection_create("db");
    g_create_mutex = rib_mutex_create("rib_db_collection_init", 0);
    g_pools = new (std::nothrow) std::map<std::string, chunk_t *>();
    bool ok = g_coll && g_create_mutex && g_pools;
    for (const pool_def &p : k_pools) {
        if (!ok)
            break;
        // The RW IID pool has its own constructor, so the size and count of its k_pools entry are
        // not used.
        chunk_t *c = strcmp(p.name, "RIB server RW IID") == 0
                         ? rib_db_iid_rw_chunk_create(8209)
                         : chunk_create(p.name, p.size, chunk_compute_max(p.per_chunk, 0, p.size, 0), 0, 0, nullptr);
        ok = c != nullptr;
        // A pool enters the map only once it exists, so a failure halfway leaves exactly the pools
        // that rib_db_data_free has to destroy.
        if (ok)
            (*g_pools)[p.name] = c;
    }
    if (!ok) {
        // Comes before the collection is destroyed, because it still clears the collection's
        // user_data.
        rib_db_data_free();
        rib_collection_destroy(&g_coll);
        return RIB_ERR_NOMEM;
    }
    avl_tree_init(&g_tree, rib_db_avl_compare_by_id);
    g_data = {};
    g_coll->user_data = &g_data;
    // This hook is called without a null test, unlike most others here, so it must be installed
    // before the collection is initialised.
    rib_db_hooks.welk_default_tableid_init();
    return 0;
}

// Removes the tables at once, with no regard to what rib_db_held would say, then the pools they
// allocated from, and the collection last.
void rib_db_collection_destroy()
{
    std::vector<uint32_t> gone;
    if (g_coll)
        rib_pthread_rwlock_wrlock(g_coll->lock, "rib_db_collection_destroy");
    // Starts again from the first node each time, since the node just handled is freed and cannot
    // lead to the next.
    while (avl_node_type *n = avl_first(&g_tree)) {
        auto *db = reinterpret_cast<rib_db_t *>(n);
        avl_delete(&g_tree, n);
        // Noted before the element is freed; the ids are needed again after the collection has
        // been unlocked.
        gone.push_back(db->tableid);
        rib_server_db_delete_members(db);
        free_element(db);
    }
    if (g_coll)
        rib_pthread_rwlock_unlock(g_coll->lock, "rib_db_collection_destroy");
    // Protocol notices still waiting for their timer go with their table;
    // the timers are freed outside the collection lock their handler takes.
    for (uint32_t id : gone)
        rib_table_proto_notify_free(id);
    rib_db_data_free();
    rib_collection_destroy(&g_coll);
}

// Frees the data behind the collection. It also runs after a partly failed start-up, so each part
// is tested first. No table may be left, as table records point at these pools.
void rib_db_data_free()
{
    if (g_pools) {
        for (auto &p : *g_pools)
            chunk_destroy(p.second);
        delete g_pools;
        g_pools = nullptr;
    }
    if (g_create_mutex)
        rib_mutex_destroy(&g_create_mutex);
    g_data = {};
    if (g_coll)
        g_coll->user_data = nullptr;
}

rib_db_data_t *rib_db_data() { return &g_data; }

// Returns null for an unknown name and also when the pools have not been created or are already
// gone.
chunk_t *rib_db_pool(const char *name)
{
    if (!g_pools)
        return nullptr;
    auto it = g_pools->find(name);
    return it == g_pools->end() ? nullptr : it->second;
}

// Splits the configured maximum m into limits for total, equal-cost and backup paths. For m 64 the
// result is 64 equal-cost, 64 backup and 128 in total. For m 600 the total of 1200 is cut to 1024
// and exceeded is set, while the other two stay 600.
void rib_db_path_limits(uint32_t m, bool simulation, uint16_t *max_paths, uint16_t *max_ecmp, int16_t *max_backup,
                        bool *exceeded)
{
    // A simulation gets at least 64, so a configured 16 is treated as 64.
    if (simulation && m <= 64)
        m = 64;
    *exceeded = false;
    *max_ecmp = (uint16_t)m;
    // 1024 is handled before the doubling below: it keeps 1024 equal-cost paths, takes 64 backups
    // and does not count as exceeded.
    if (m == 1024) {
        *max_backup = 64;
        *max_paths = 1024;
        return;
    }
    *max_backup = (int16_t)m;
    *max_paths = (uint16_t)(2 * m);
    // The cap itself is allowed: m 512 doubles to exactly 1024 and raises no message.
    if (*max_paths > 1024) {
        *exceeded = true;
        *max_paths = 1024;
    }
}

namespace {
// table, VRF name, table name, afi, safi
constexpr uint64_t k_tp_table_created = RIB_TP(0x2c3);
constexpr uint64_t k_tp_table_updated = RIB_TP(0x2c4);
constexpr uint64_t k_tp_table_deleted = RIB_TP(0x2c5);
// table, 3 forward reference or 4 table, tables converged
constexpr uint64_t k_tp_table_removed = RIB_TP(0x2c6);

// The trace takes the names as text, so a null name is replaced. The caller chooses the word for a
// missing table name.
void trace_table(uint64_t id, const rib_db_t *db, const char *unknown_table)
{
    rib_trace(RIB_TRACE_SYNC, id, (uint64_t)db->tableid, db->ident.vrf_name ? db->ident.vrf_name : "Unknown",
              db->ident.table_name ? db->ident.table_name : unknown_table, (uint64_t)db->ident.afi,
              (uint64_t)db->ident.safi);
}
}  // namespace

// Creates or updates a table. With create 0 a missing table becomes a forward reference, a
// placeholder that is collected unless a later call with create set claims it, and an existing
// table is left alone. With collect 0 the caller already holds the collection for writing. The
// table is returned to nobody and is unlocked at the end, so callers look it up afterwards.
zumet rib_server_create_db(uint32_t tableid, uint32_t afi, uint32_t safi, uint32_t vrf_id, const char *vrf_name,
                           const char *table_name, uint32_t, int create, int collect)
{
    if (tableid == 0 || !g_coll)
        return RIB_ERR_TABLE_NOT_FOUND;
    rib_pthread_mutex_lock(g_create_mutex, "rib_server_create_db");
    if (collect)
        rib_pthread_rwlock_wrlock(g_coll->lock, "rib_server_create_db");
    zumet rc = 0;
    bool created_for_real = false;
    // Uses find and not find_visible, so a table hidden by the own-family setting is updated
    // rather than inserted a second time under the same id.
    rib_db_t *db = find(tableid);
    if (!db) {
        rc = rib_db_create_element(tableid, &db);
        if (rc == 0) {
            rc = rib_db_init(db, afi, safi, vrf_id, vrf_name, table_name);
            if (rc != 0) {
                // Its members, timers included, are gone: leave the
                // collection now rather than wait for a collector that
                // would need them.
                avl_delete(&g_tree, &db->avl);
                // The lock must be released before free_element destroys it. Clearing db
                // afterwards keeps the common unlock below from touching the freed table.
                rib_pthread_rwlock_unlock(db->lock, "rib_server_create_db");
                free_element(db);
                db = nullptr;
            } else if (create) {
                // num_dbs counts real tables; a forward reference joins the count when it is
                // claimed.
                __atomic_add_fetch(&g_data.num_dbs, 1, __ATOMIC_SEQ_CST);
                trace_table(k_tp_table_created, db, "Unknown");
            } else {
                // Collected unless something claims it meanwhile.
                db->flags |= RIB_DB_FLAG_DELETED | RIB_DB_FLAG_FWD_REFERENCED;
                rib_server_gc_db_schedule(db);
            }
            if (db)
                rib_pthread_rwlock_unlock(db->lock, "rib_server_create_db");
        }
    } else if (create) {
        // The table may be in use by other threads, so its names and flags change under its own
        // write lock.
        rib_pthread_rwlock_wrlock(db->lock, "rib_server_create_db");
        rib_debug_line(RIB_DEBUG_TABLES, "%s Table 0x%x already exists, updating table attributes",
                       rib_debug_pre(RIB_DEBUG_TABLES, nullptr), tableid);
        rc = rib_db_init_table_info(db, 0, afi, safi, vrf_id, vrf_name, table_name);
        if (rc != 0) {
            // The error goes back to the caller and the flags stay as they were, so a table that
            // was waiting for collection is still collected.
            RIB_ERRMSG(err_table_operation,
                       rc == RIB_ERR_NOMEM ? "Out of memory problems, table information will not be consistent"
                                           : "Table info initialization",
                       tableid, zumet_strerror(rc));
        } else {
            // This is what rescues a deleted table. Even if its collection has already begun,
            // rib_db_delete_element tests the flag again under the locks and keeps a table without
            // it.
            db->flags &= ~RIB_DB_FLAG_DELETED;
            if (db->gc_timer)
                rib_timer_stop_if_running(db->gc_timer);
            // Tells a first real creation from the return of a deleted table. The latter was never
            // taken out of num_dbs, because rib_server_destroy_db only marks it, so counting it
            // here would count it twice.
            if (db->flags & RIB_DB_FLAG_FWD_REFERENCED) {
                db->flags &= ~RIB_DB_FLAG_FWD_REFERENCED;
                __atomic_add_fetch(&g_data.num_dbs, 1, __ATOMIC_SEQ_CST);
                // A placeholder may have set initial_converge already, and it is marked again now
                // that it is a real table.
                if (db->initial_converge)
                    rib_db_mark_converged(db, 1);
                else if (db->tableid == RIB_IID_TABLEID ||
                         (db->ident.vrf_name && !strcmp(db->ident.vrf_name, "default")))
                    rib_db_init_startup_timer(db);  // it could not converge as a forward reference
                // Acted on after the locks are released, since rib_db_lookup takes the collection
                // lock itself. For the same reason it has no effect with collect 0, where the
                // caller still holds that lock.
                created_for_real = true;
            } else {
                trace_table(k_tp_table_updated, db, "Unknown");
            }
        }
        rib_pthread_rwlock_unlock(db->lock, "rib_server_create_db");
    } else {
        rib_debug_line(RIB_DEBUG_TABLES, "%s Table 0x%x already created, doing nothing",
                       rib_debug_pre(RIB_DEBUG_TABLES, nullptr), tableid);
    }
    if (collect)
        rib_pthread_rwlock_unlock(g_coll->lock, "rib_server_create_db");
    rib_pthread_mutex_unlock(g_create_mutex, "rib_server_create_db");
    // Clients that used the table before it existed learn that it does now.
    if (created_for_real && collect && rib_db_lookup(tableid, &db, 1, "rib_server_create_db") == 0)
        rib_db_send_table_created_notification(db);
    // Also called after a mere update of an existing table, so the hook can see the same id
    // reported as present more than once.
    if (rc == 0 && create && rib_db_hooks.slave_table_changed)
        rib_db_hooks.slave_table_changed(tableid, 1);
    // The consistency checker looks at unicast tables only.
    if (rc == 0 && create && safi == 1 && rib_db_hooks.rcc_table_changed)
        rib_db_hooks.rcc_table_changed(tableid, 1);
    return rc;
}

// Marks the table and schedules its collection; nothing is freed here. The caller holds the table
// for writing. The removal itself happens later in rib_db_delete_element.
zumet rib_server_db_initiate_gc(rib_db_t *db)
{
    rib_debug_line(RIB_DEBUG_TABLES, "%s DB delete - starting gc, table id 0x%x", rib_debug_pre(RIB_DEBUG_TABLES, nullptr),
                   db->tableid);
    db->flags |= RIB_DB_FLAG_DELETED;
    rib_server_gc_db_schedule(db);
    return 0;
}

// Starts the deletion of a table. The table remains visible to lookups until it has been
// collected, and creating it again before then revives the same record with the same incarnation.
zumet rib_server_destroy_db(uint32_t tableid)
{
    rib_db_t *db;
    zumet rc = rib_db_lookup(tableid, &db, 1, "rib_server_destroy_db");
    if (rc == RIB_ERR_TABLE_NOT_FOUND)
        rib_debug_line(RIB_DEBUG_TABLES, "%s DB delete - table with id 0x%x not found!",
                       rib_debug_pre(RIB_DEBUG_TABLES, nullptr), tableid);
    if (rc != 0)
        return rc;
    // The table counts until its removal: created again before it, it
    // is the same table.
    trace_table(k_tp_table_deleted, db, "Unkonwn");
    rib_server_db_initiate_gc(db);
    // Copied while the table is locked, because once released it can be collected and freed at any
    // time.
    const uint32_t safi = db->ident.safi;
    rib_db_release(db, "rib_server_destroy_db");
    // The hooks run with neither the table nor the collection locked by this function.
    if (rib_db_hooks.slave_table_changed)
        rib_db_hooks.slave_table_changed(tableid, 0);
    if (safi == 1 && rib_db_hooks.rcc_table_changed)
        rib_db_hooks.rcc_table_changed(tableid, 0);
    return 0;
}

// Tells whether something still needs the table: protocols, route heads, heads awaiting
// collection, next-hop registrations, opaque data or shared path lists. The two counts are set in
// every case, to 0 when there is no hook. With changes set, entries still waiting to be read from
// the queues hold it as well.
bool rib_db_held(rib_db_t *db, bool changes, uint32_t *nh_res, uint32_t *nh_unres)
{
    *nh_res = *nh_unres = 0;
    if (rib_db_hooks.nh_reg_table_counts)
        rib_db_hooks.nh_reg_table_counts(db, nh_res, nh_unres);
    bool held = db->protos.count != 0 || db->route_tree.count != 0 || db->gcq.count != 0 || *nh_res != 0 ||
                *nh_unres != 0 || !rib_opaque_can_be_deleted(&db->opaque_db) ||
                (db->pathlist_db && rib_pathlist_shared_db_count(db) != 0);
    if (changes) {
        held = held || db->protoidq.count != 0;
        // Queues 0 and 1 are left out because rib_db_update_route puts heads of those classes on
        // queue 2.
        for (int q = 2; q < RIB_DB_NUM_CHANGEQ; q++)
            held = held || db->changeq[q].count != 0;
    }
    return held;
}

// The last step of a deletion. It takes the collection for writing, which waits for those who
// obtained a table through rib_db_lookup, decides again whether the table may go, and then
// unlinks, uncounts and frees it. An unknown id is ignored.
void rib_db_delete_element(uint32_t tableid)
{
    if (!g_coll)
        return;
    rib_pthread_rwlock_wrlock(g_coll->lock, "rib_db_delete_element");
    rib_db_t *db = find(tableid);
    if (db) {
        // The registry may have created the table again, or a client used
        // it, or a route of another table took a reference on one of its
        // next hops, between its collection and this removal: it stays
        // then. The next-hop database's lock nests under the table's.
        rib_pthread_rwlock_wrlock(db->lock, "rib_db_delete_element");
        uint32_t nh_res, nh_unres;
        // Kept when the deleted mark was taken off or when something has come to hold it. The
        // queues are not considered here.
        bool keep = !(db->flags & RIB_DB_FLAG_DELETED) || rib_db_held(db, false, &nh_res, &nh_unres);
        // A table that is still marked but held needs another collection run; one whose mark is
        // gone needs none.
        if (keep && (db->flags & RIB_DB_FLAG_DELETED))
            rib_server_gc_db_schedule(db);
        // Unlocked before the lock is destroyed further down. Nobody can find the table in the
        // meantime, as the collection stays locked for writing.
        rib_pthread_rwlock_unlock(db->lock, "rib_db_delete_element");
        if (keep)
            db = nullptr;
    }
    if (db) {
        // A forward reference was never added to num_dbs, so it must not be subtracted from that
        // count or from the converged one.
        const bool fwd = db->flags & RIB_DB_FLAG_FWD_REFERENCED;
        if (!fwd && g_data.num_dbs)
            __atomic_sub_fetch(&g_data.num_dbs, 1, __ATOMIC_SEQ_CST);
        avl_delete(&g_tree, &db->avl);
        if (!fwd && db->initial_converge && __atomic_load_n(&g_data.num_converged, __ATOMIC_SEQ_CST))
            __atomic_sub_fetch(&g_data.num_converged, 1, __ATOMIC_SEQ_CST);
        const int kind = fwd ? 3 : 4;
        rib_trace(RIB_TRACE_SYNC, k_tp_table_removed, (uint64_t)tableid, (uint64_t)kind,
                  (uint64_t)__atomic_load_n(&g_data.num_converged, __ATOMIC_SEQ_CST));
        // Runs after both counts have been lowered, because taking away a table can change how the
        // converged tables compare with the total.
        rib_db_converged_count_check(&g_data, tableid, kind);
        rib_server_db_delete_members(db);
        free_element(db);
    }
    rib_pthread_rwlock_unlock(g_coll->lock, "rib_db_delete_element");
}

// Timer kind 2.
void rib_db_gc_timer(uint64_t tableid) { rib_server_gc_db((uint32_t)tableid); }

// The hook is called before any lock is taken here. When the lookup fails it is undone at once;
// when it succeeds the caller must finish with rib_db_release_for_gc instead of rib_db_release.
zumet rib_db_lookup_for_gc(uint32_t tableid, rib_db_t **out, const char *caller)
{
    if (rib_db_hooks.srv6_lss_cache_proto)
        rib_db_hooks.srv6_lss_cache_proto(tableid);
    zumet rc = rib_db_lookup(tableid, out, 1, caller);
    if (rc != 0 && rib_db_hooks.srv6_lss_release_cached_proto)
        rib_db_hooks.srv6_lss_release_cached_proto(nullptr);
    return rc;
}

void rib_db_release_for_gc(rib_db_t *db, const char *caller)
{
    // Done while the table is still locked, since the hook is handed the table.
    if (rib_db_hooks.srv6_lss_release_cached_proto)
        rib_db_hooks.srv6_lss_release_cached_proto(db);
    rib_db_release(db, caller);
}

// Finds a table and locks it, 0 for reading and 1 for writing. Success leaves two locks held, the
// collection for reading and the table, and the caller gives both back with rib_db_release.
// Failure leaves none held.
zumet rib_db_lookup(uint32_t tableid, rib_db_t **out, int access, const char *caller)
{
    RIB_ASSERT_MSG(access == 0 || access == 1, "invalid access type in table lookup");
    if (!g_coll)
        return RIB_ERR_TABLE_NOT_FOUND;
    // Kept until the release, because it is what stops rib_db_delete_element from freeing the
    // table. While holding it, a thread must not call anything that locks the collection for
    // writing.
    rib_pthread_rwlock_rdlock(g_coll->lock, caller);
    zumet rc = rib_db_lookup_no_collect(tableid, out, access, caller);
    if (rc != 0)
        rib_pthread_rwlock_unlock(g_coll->lock, caller);
    return rc;
}

// Brackets a series of calls to the no_collect functions, which leave the collection lock to their
// caller.
void rib_db_collection_wrlock(const char *caller)
{
    if (g_coll)
        rib_pthread_rwlock_wrlock(g_coll->lock, caller);
}

void rib_db_collection_unlock(const char *caller)
{
    if (g_coll)
        rib_pthread_rwlock_unlock(g_coll->lock, caller);
}

// Like rib_db_lookup, but reports a missing table by a null pointer. A table that was found is
// released with rib_db_release.
void rib_db_get(uint32_t tableid, rib_db_t **out, int access, const char *caller)
{
    zumet rc = rib_db_lookup(tableid, out, access, caller);
    RIB_ASSERT_MSG(rc == 0 || rc == RIB_ERR_TABLE_NOT_FOUND, "Unexpected lookup error");
    // Needed because rib_db_lookup returns without writing the result when there is no collection.
    if (rc != 0)
        *out = nullptr;
}

// The table's lock goes first: once the collection is unlocked the record may be freed, and its
// lock could no longer be reached.
void rib_db_release(rib_db_t *db, const char *caller)
{
    rib_pthread_rwlock_unlock(db->lock, caller);
    rib_pthread_rwlock_unlock(g_coll->lock, caller);
}


namespace {
// Off by default, so tables of either family are visible.
std::atomic<bool> g_own_family_only{false};

// Whether a server of the current family would hold the table.
bool held_here(const rib_db_t *db)
{
    // The IID table is visible whatever its family. The relaxed load is enough because the flag
    // stands alone and publishes no other data.
    return !g_own_family_only.load(std::memory_order_relaxed) || db->tableid == RIB_IID_TABLEID ||
           db->ident.afi == rib_db_afi();
}

// Used for lookups by clients. Creation and removal use find, so that they act on what is really
// in the tree.
rib_db_t *find_visible(uint32_t tableid)
{
    rib_db_t *db = find(tableid);
    if (db && !held_here(db))
        db = nullptr;
    return db;
}
}  // namespace

void rib_db_set_own_family_only(bool on) { g_own_family_only.store(on, std::memory_order_relaxed); }

// Lets a caller notice that an id now names another record: a table removed and made anew has a
// different number, while one revived before its removal keeps the old one. The caller must hold
// the collection.
uint32_t rib_db_incarnation_no_collect(uint32_t tableid)
{
    const rib_db_t *db = find_visible(tableid);
    return db ? db->incarnation : 0;
}

// The caller holds the collection and goes on holding it while it uses the table. The result is
// written in both cases, null for a missing or hidden table, and rib_db_release_no_collect gives
// back the table lock alone.
zumet rib_db_lookup_no_collect(uint32_t tableid, rib_db_t **out, int access, const char *caller)
{
    RIB_ASSERT_MSG(access == 0 || access == 1, "invalid access type in table lookup");
    rib_db_t *db = find_visible(tableid);
    *out = db;
    if (!db)
        return RIB_ERR_TABLE_NOT_FOUND;
    lock_db(db, access, caller);
    return 0;
}

void rib_db_release_no_collect(rib_db_t *db, const char *caller) { rib_pthread_rwlock_unlock(db->lock, caller); }

// Returns the table locked for writing, making a forward reference when it does not exist. An id
// of 0 is refused. With collect set the collection is locked for reading as well, so the release
// must match the variant that was called.
zumet rib_db_create_db_fwd_ref_wrlookup_common(uint32_t tableid, rib_db_t **out, int collect)
{
    const char *fn = "rib_db_create_db_fwd_ref_wrlookup";
    *out = nullptr;
    if (tableid == 0)
        return RIB_ERR_TABLE_NOT_FOUND;
    zumet rc = collect ? rib_db_lookup(tableid, out, 1, fn) : rib_db_lookup_no_collect(tableid, out, 1, fn);
    // Success leaves here too, with the locks from the lookup still held.
    if (rc != RIB_ERR_TABLE_NOT_FOUND)
        return rc;
    // Only ids of this server's family can name a table here.
    if (rib_db_hooks.welk_tableid_afi_check(tableid) != 0)
        return RIB_ERR_TABLE_NOT_FOUND;
    rib_debug_line(RIB_DEBUG_TABLES, "%s Creating a fwd reference for table 0x%x", rib_debug_pre(RIB_DEBUG_TABLES, nullptr),
                   tableid);
    // Create is 0, so the table is marked for collection from the start. The names are
    // placeholders that a real creation later replaces.
    rc = rib_server_create_db(tableid, rib_db_afi(), 1, 0, "Unknown", "Fwd Referenced", 0, 0, collect);
    if (rc != 0) {
        RIB_ERRMSG(err_table_operation, "Could not create table", tableid, zumet_strerror(rc));
        return rc;
    }
    // Creation returns with the table unlocked, so it has to be looked up again, and with collect
    // set the collection was free in between. A failure here is therefore possible and is
    // reported.
    rc = collect ? rib_db_lookup(tableid, out, 1, fn) : rib_db_lookup_no_collect(tableid, out, 1, fn);
    if (rc != 0)
        RIB_ERRMSG(err_table_operation, "Could not lock table", tableid, zumet_strerror(rc));
    return rc;
}

zumet rib_db_create_db_fwd_ref_wrlookup(uint32_t tableid, rib_db_t **out)
{
    return rib_db_create_db_fwd_ref_wrlookup_common(tableid, out, 1);
}

zumet rib_db_create_db_fwd_ref_wrlookup_no_collect(uint32_t tableid, rib_db_t **out)
{
    return rib_db_create_db_fwd_ref_wrlookup_common(tableid, out, 0);
}

// Visits the visible tables in ascending id order until the callback returns nonzero, and returns
// that value. The collection stays locked for reading throughout, so the callback must not create
// or remove tables, and the table passed to it is valid only during the call.
int rib_db_walk_all(rib_db_walk_fn fn, void *arg, int access, const char *caller)
{
    if (!g_coll)
        return 0;
    rib_pthread_rwlock_rdlock(g_coll->lock, caller);
    int rc = 0;
    for (avl_node_type *n = avl_first(&g_tree); n && rc == 0; n = avl_next(n)) {
        auto *db = reinterpret_cast<rib_db_t *>(n);
        if (!held_here(db))
            continue;
        lock_db(db, access, caller);
        rc = fn(db, arg);
        rib_pthread_rwlock_unlock(db->lock, caller);
    }
    rib_pthread_rwlock_unlock(g_coll->lock, caller);
    return rc;
}

// Copies the ids first and calls back with no lock held, so the callback may lock, create or
// delete tables. In exchange an id may be gone by the time it is passed. Unlike rib_db_walk_all
// this includes tables hidden by the own-family setting.
int rib_db_walk_all_tableids(rib_db_id_walk_fn fn, void *arg, const char *caller)
{
    std::vector<uint32_t> ids;
    if (!g_coll)
        return 0;
    rib_pthread_rwlock_rdlock(g_coll->lock, caller);
    for (avl_node_type *n = avl_first(&g_tree); n; n = avl_next(n))
        ids.push_back(reinterpret_cast<rib_db_t *>(n)->tableid);
    rib_pthread_rwlock_unlock(g_coll->lock, caller);
    for (uint32_t id : ids)
        if (int rc = fn(id, arg))
            return rc;
    return 0;
}

// Counts what is in the tree, so forward references and tables marked deleted are included, unlike
// in num_dbs.
uint32_t rib_db_count() { return (uint32_t)g_tree.count; }

// Looks at the first route alone: a head whose first route has no path is not live, whatever
// follows it.
bool rib_route_head_is_live(const rib_route_head_t *h) { return h && h->routes && rib_route_proto_has_paths(h->routes); }

namespace {
// Works only while node is the first member of rib_route_head_t.
rib_route_head_t *head_of(radix_node_t *n) { return reinterpret_cast<rib_route_head_t *>(n); }
// Returns n itself if it is live, otherwise the next live head in tree order, and null at the end
// or for a null start. The ordered lookups below rely on it to pass over routes that are waiting
// for collection.
rib_route_head_t *live_from(rib_db_t *db, radix_node_t *n)
{
    while (n && !rib_route_head_is_live(head_of(n)))
        n = radix_next(&db->route_tree, n);
    return n ? head_of(n) : nullptr;
}
}  // namespace

rib_route_head_t *rib_server_db_lookup_first_route(rib_db_t *db) { return live_from(db, radix_first(&db->route_tree)); }
// The head must still be in the tree. A walk that unlocks the table between steps should remember
// the prefix and use the by-prefix form, which needs no pointer.
rib_route_head_t *rib_server_db_lookup_next_route(rib_db_t *db, rib_route_head_t *h)
{
    return live_from(db, radix_next(&db->route_tree, &h->node));
}
rib_route_head_t *rib_server_db_lookup_next_route_by_prefix(rib_db_t *db, const uint8_t *prefix, uint32_t len)
{
    return live_from(db, radix_next_key(&db->route_tree, prefix, len));
}
// Returns the head even when it has no live route; rib_server_db_lookup_exact_route is the variant
// that filters those out.
rib_route_head_t *rib_server_db_lookup_exact_head(rib_db_t *db, const uint8_t *prefix, uint32_t len)
{
    radix_node_t *n = radix_search_exact(&db->route_tree, prefix, len);
    return n ? head_of(n) : nullptr;
}
rib_route_head_t *rib_server_db_lookup_exact_head_hint(rib_db_t *db, const uint8_t *prefix, uint32_t len,
                                                       radix_hint_t *hint)
{
    radix_node_t *n = radix_search_exact_hint(&db->route_tree, prefix, len, hint);
    return n ? head_of(n) : nullptr;
}
rib_route_head_t *rib_server_db_lookup_exact_route(rib_db_t *db, const uint8_t *prefix, uint32_t len)
{
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db, prefix, len);
    return rib_route_head_is_live(h) ? h : nullptr;
}
rib_route_head_t *rib_server_db_lookup_longest_match(rib_db_t *db, const uint8_t *addr, uint32_t len)
{
    // Up the tree past heads whose first route has no path: a deleted
    // route waiting for collection covers nothing. A head whose active
    // route has only quarantined paths still covers the address, and
    // resolves nothing: a looping prefix does not fall back to a shorter.
    for (radix_node_t *n = radix_longest_match(&db->route_tree, addr, len); n; n = radix_parent(&db->route_tree, n)) {
        rib_route_head_t *h = head_of(n);
        // A head longer than the requested length cannot cover it, so the climb goes on to its
        // parent.
        if (h->prefix_length > len)
            continue;
        rib_route_proto_t *r = h->routes;
        if (r && (rib_route_proto_has_paths(r) || rib_loop_quarantined_paths(db->tableid, h, r)))
            return rib_route_head_is_live(h) ? h : nullptr;
        // A head of length 0 has nothing shorter above it, so the search ends.
        if (h->prefix_length == 0)
            return nullptr;
    }
    return nullptr;
}
rib_route_head_t *rib_server_db_lookup_route_greater_equal(rib_db_t *db, const uint8_t *prefix, uint32_t len)
{
    return live_from(db, radix_ge_key(&db->route_tree, prefix, len));
}

namespace {
// From the quarantined prefix after (prefix, len), or the first one: the
// next head whose first route has quarantined paths.
rib_route_head_t *quarantine_from(rib_db_t *db, const uint8_t *prefix, uint32_t len, bool first)
{
    // Keys are a fixed 16 bytes. Only the family's address length is copied from the caller, so an
    // IPv4 prefix leaves the rest zero and nothing is read past its end.
    uint8_t key[16] = {}, next[16];
    uint8_t klen = 0, nlen = 0;
    if (!first) {
        memcpy(key, prefix, rib_db_addr_len());
        klen = (uint8_t)len;
    }
    while (rib_loop_quarantine_next(db->tableid, key, klen, first, next, &nlen)) {
        // After the first hit the search must continue behind the key; with first still set it
        // would find the same prefix again and never end.
        first = false;
        rib_route_head_t *h = rib_server_db_lookup_exact_head(db, next, nlen);
        if (!h)
            return nullptr;
        // A prefix whose first route has no quarantined path is passed over, and the search goes
        // on from it.
        if (h->routes && rib_loop_quarantined_paths(db->tableid, h, h->routes) > 0)
            return h;
        memcpy(key, next, 16);
        klen = nlen;
    }
    return nullptr;
}

void prefix_text(const uint8_t *prefix, uint32_t len, char *buf, size_t n)
{
    // The question mark stays in place when the address cannot be converted, so the output is a
    // valid string either way.
    char a[INET6_ADDRSTRLEN] = "?";
    inet_ntop(rib_db_afi() == 1 ? AF_INET : AF_INET6, prefix, a, sizeof a);
    snprintf(buf, n, "%s/%u", a, len);
}

// Carries the longest acceptable prefix length into the subtree walk and the head it found back
// out.
struct longer_walk {
    uint32_t bound;
    rib_route_head_t *found;
};
// Returns 1 to stop the walk at the first live head within the bound and 0 to go on.
int longer_step(radix_node_t *n, void *arg)
{
    auto *w = static_cast<longer_walk *>(arg);
    rib_route_head_t *h = head_of(n);
    if (h->prefix_length <= w->bound && rib_route_head_is_live(h)) {
        w->found = h;
        return 1;
    }
    return 0;
}
}  // namespace

rib_route_head_t *rib_server_db_lookup_first_quarantine_route(rib_db_t *db)
{
    return quarantine_from(db, nullptr, 0, true);
}
rib_route_head_t *rib_server_db_lookup_next_quarantine_route(rib_db_t *db, rib_route_head_t *h)
{
    return quarantine_from(db, h->prefix, h->prefix_length, false);
}
rib_route_head_t *rib_server_db_lookup_next_quarantine_route_by_prefix(rib_db_t *db, const uint8_t *prefix,
                                                                       uint32_t len)
{
    return quarantine_from(db, prefix, len, false);
}

// The length word packs two values: the low 16 bits are the prefix length and the high 16 bits the
// longest length to accept, used only when bounded is set. A word of 0x00180010 searches below a
// /16 for a live head no longer than /24.
rib_route_head_t *rib_server_db_lookup_longer_prefix(rib_db_t *db, const uint8_t *prefix, uint32_t len_word,
                                                     int bounded)
{
    uint32_t len = len_word & 0xffffu;
    longer_walk w{bounded ? len_word >> 16 : UINT32_MAX, nullptr};
    // A length greater than the family allows is not searched, and the answer is null.
    if (len <= rib_db_max_prefix_len())
        radix_walk_subtree(&db->route_tree, prefix, len, longer_step, &w);
    // The texts are built only when this debugging is on, sparing ordinary lookups the formatting.
    if (rib_debug_on(RIB_DEBUG_LOOKUP)) {
        char a[64] = "NULL";
        if (w.found)
            prefix_text(w.found->prefix, w.found->prefix_length, a, sizeof a);
        char p[64];
        prefix_text(prefix, len, p, sizeof p);
        if (bounded)
            rib_debug_line(RIB_DEBUG_LOOKUP, "longer-prefix lookup for %s and %d returns %s", p, (int)(len_word >> 16), a);
        else
            rib_debug_line(RIB_DEBUG_LOOKUP, "longer-prefix lookup for %s returns %s", p, a);
    }
    return w.found;
}

// Records a change to a head: it moves to the tail of the change queue for its priority and gets a
// new table version. A head sits on one change queue at a time, so several changes in a row leave
// a single entry.
void rib_db_update_route(rib_db_t *db, rib_route_head_t *h, uint8_t prio)
{
    // Priorities past the last queue share the last one, which keeps the index inside changeq.
    if (prio >= RIB_DB_NUM_CHANGEQ)
        prio = RIB_DB_NUM_CHANGEQ - 1;
    if (rib_dtl_is_queued(&h->link)) {
        // The index stored at the last insertion tells which queue the head is on; a value outside
        // the array means changeq15.
        uint8_t old = h->link.index;
        rib_server_dtl_remove_middle(old < RIB_DB_NUM_CHANGEQ ? &db->changeq[old] : &db->changeq15, &h->link);
    }
    // Keeps the requested class, even where the head waits elsewhere: priority 0 is stored as 0
    // while the head goes on queue 2.
    h->redist_prio = prio;
    // Redistribution and the collector read queues 2 to 13 only: a head of
    // class 0 or 1 waits on queue 2, or it would never be sent nor freed.
    const uint8_t q = prio < 2 ? 2 : prio;
    // Must name the queue the head is really put on, since the next update removes it from the
    // queue found by this index.
    h->link.index = q;
    // Clients whose markers wait at the end of the queue have a change to read.
    rib_notify_list_clients(&db->changeq[q]);
    rib_server_dtl_insert_tail(&db->changeq[q], &h->link);
    // A head made for an advertisement, label or list is for forwarding
    // from the first change that finds a route on it.
    if ((h->flags & RIB_HEAD_FLAG_NO_ROUTES) && h->routes)
        h->flags &= (uint16_t)~RIB_HEAD_FLAG_NO_ROUTES;
    // Each change takes the next number of the table, so the head changed last carries the highest
    // version.
    h->version = ++db->table_version;
    h->change_count++;
}
