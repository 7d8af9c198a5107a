// Client records, the client collection, lookups, references and gc.
#include "rib_client.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "event_mgr.h"
#include "msg_chan.h"
#include "rib_core_hooks.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_queue.h"
#include "rib_trace.h"
#include "rib_util.h"

const char rib_client_inactive[] = "Inactive";

namespace {
// The array inside the collection maps client ids to records. The collection lock guards
// membership, while each client's own lock guards its contents. Where both are taken, the
// collection lock comes first.
rib_collection_t *rib_client_collection;
event_mgr_t *g_gc_evm;
int g_gc_code = -1;
// True from the first request for a collection until rib_client_gc has run, so that many releases
// in between share one event.
std::atomic<bool> g_gc_trigger{false};
// The server's own client record. It isn't in the array, so walks, counts and gc don't see it, and
// rib_client_from_id has to treat its id specially.
rib_client_t *g_rib_self;

rib_array_t *arr() { return rib_client_collection->array; }

void set_gc_trigger()
{
    // The exchange lets exactly one caller see the change from false to true, and that caller
    // sends the event. Without an event manager the flag is set and nothing is sent.
    bool was = g_gc_trigger.exchange(true);
    if (!was && g_gc_evm && event_async_send(g_gc_evm, g_gc_code, 0) != 0)
        RIB_ERRMSG(event_boolean_set, "client", "TRUE", strerror(errno));
}

int rib_client_gc_event_cb(event_context_t *, void *)
{
    rib_client_gc();
    return 0;
}

// The placeholder name is recognised by its address, not its text. It is not heap memory, so
// passing it to free would be an error.
void free_names(rib_client_t *c)
{
    if (c->node_name != RIB_CLIENT_INACTIVE)
        free(c->node_name);
    if (c->proc_name != RIB_CLIENT_INACTIVE)
        free(c->proc_name);
}

// Access 0 takes the client's lock for reading and 1 for writing. Any other value is a programming
// error.
void lock_client(rib_client_t *c, int access, const char *context)
{
    if (access == 0)
        rib_pthread_rwlock_rdlock(c->lock, context);
    else if (access == 1)
        rib_pthread_rwlock_wrlock(c->lock, context);
    else
        RIB_ASSERT_MSG(false, "invalid client access");
}

// The caller must hold the collection lock, which keeps the record from being collected between
// finding it and locking it. On success the client is returned locked; on failure the output is
// null and no client lock was taken.
zumet lookup_locked(rib_client_id_t id, int access, rib_client_t **out, const char *context)
{
    RIB_ASSERT(access == 0 || access == 1);
    auto *c = static_cast<rib_client_t *>(rib_array_get(arr(), id));
    if (!c) {
        *out = nullptr;
        return RIB_ERR_BAD_CLIENT;
    }
    lock_client(c, access, context);
    *out = c;
    return 0;
}
}  // namespace

// Must run before any other collection call, since those use the collection pointer unchecked,
// apart from the destroy function and the plain getters. evm may be null, in which case releases
// send no gc event and rib_client_gc has to be called directly.
zumet rib_client_collection_init(event_mgr *evm)
{
    g_gc_evm = evm;
    if (evm) {
        g_gc_code = event_async_attach(evm, EVENT_ASYNC_ANY, rib_client_gc_event_cb, nullptr);
        if (g_gc_code == -1)
            return RIB_ERR_NOMEM;
    }
    rib_client_collection = rib_collection_create("client");
    if (!rib_client_collection)
        return RIB_ERR_NOMEM;
    rib_client_collection->array = rib_array_alloc(RIB_CLIENT_MAX);
    // This record is built directly rather than by rib_client_create, so it gets no timers, mutex
    // or lock. It must not be passed to the locking and release functions.
    g_rib_self = new (std::nothrow) rib_client_t();
    if (!g_rib_self)
        return RIB_ERR_NOMEM;
    g_rib_self->client_id = RIB_CLIENT_ID_RIB;
    g_rib_self->proc_name = strdup("rib");
    const char *node = rib_server_get_node_name();
    g_rib_self->node_name = strdup(node ? node : "");
    if (!g_rib_self->proc_name || !g_rib_self->node_name)
        return RIB_ERR_NOMEM;
    return 0;
}

// Tears everything down without taking any lock, so no other thread may still be using the
// clients. Calling it when there is no collection does nothing.
void rib_client_collection_destroy()
{
    if (!rib_client_collection)
        return;
    for (rib_index_td i = rib_array_get_first(arr()); i != RIB_INDEX_NONE; i = rib_array_get_next(arr(), i)) {
        auto *c = static_cast<rib_client_t *>(rib_array_remove(arr(), i));
        // The count, connection and tables are forced to their empty state to satisfy the
        // assertions in rib_client_delete. Redistribution state and update group are not touched,
        // so these must be gone already.
        c->ref_count = 0;
        c->clinfo = 0;
        for (auto &kv : c->tables_tree)
            free(kv.second);
        c->tables_tree.clear();
        // rib_client_delete doesn't destroy the client's read-write lock, so each caller that took
        // the client out of the array does it first.
        rib_rwlock_destroy(&c->lock);
        rib_client_delete(c);
    }
    rib_array_free_items(arr());
    free(rib_client_collection->array);
    rib_collection_destroy(&rib_client_collection);
    if (g_rib_self) {
        free(g_rib_self->proc_name);
        free(g_rib_self->node_name);
        delete g_rib_self;
        g_rib_self = nullptr;
    }
    if (g_gc_evm)
        event_async_detach(g_gc_evm, g_gc_code);
    g_gc_evm = nullptr;
    rib_client_internal_reset();
    g_gc_trigger = false;
}

rib_collection_t *rib_client_collection_get() { return rib_client_collection; }
rib_client_t *rib_client_rib_self() { return g_rib_self; }

// Builds a client that isn't in the collection yet: its id is invalid and it has no read-write
// lock until rib_client_create_element adds it. Returns null when a timer or the mutex can't be
// made.
rib_client_t *rib_client_create(uint32_t clinfo)
{
    auto *c = new (std::nothrow) rib_client_t();
    if (!c)
        RIB_NOMEM();
    c->tables_gc_timer = rib_timer_new(RIB_TIMER_CLIENT_TABLES_GC, 0);
    c->wake_timer = rib_timer_new(RIB_TIMER_CLIENT_WAKE, 0);
    c->mutex = rib_mutex_create("rib_client_create", 1);
    // Any subset of the three may have failed. The timers are freed without a test, while the
    // mutex is destroyed only if it exists.
    if (!c->tables_gc_timer || !c->wake_timer || !c->mutex) {
        rib_timer_free(c->tables_gc_timer);
        rib_timer_free(c->wake_timer);
        if (c->mutex)
            rib_mutex_destroy(&c->mutex);
        delete c;
        return nullptr;
    }
    for (rib_dtl_queue_t *q : {&c->nh_update_critical_queue, &c->nh_update_noncritical_queue,
                               &c->nh_converge_updates, &c->feedback_cookie_q, &c->fib_ug_notify_q})
        rib_server_dtl_queue_init(q);
    // Shared constant text stands in until real names are known. The cast drops const merely to
    // fit the field; the text must not be modified.
    c->node_name = const_cast<char *>(RIB_CLIENT_INACTIVE);
    c->proc_name = const_cast<char *>(RIB_CLIENT_INACTIVE);
    c->buffer_size = RIB_CLIENT_BUF_V1;
    c->clinfo = clinfo;
    c->client_id = RIB_CLIENT_ID_INVALID;
    return c;
}

// Adds a client and gives it its id. On success both the collection and the client stay locked for
// writing, and the caller gives them back with rib_client_release. On failure the collection lock
// is released and the client still belongs to the caller.
zumet rib_client_create_element(rib_client_id_t *id_out, rib_client_t *client, int save_datum)
{
    rib_pthread_rwlock_wrlock(rib_client_collection->lock, "rib_client_create_element");
    rib_index_td id;
    zumet rc = rib_array_insert(arr(), client, &id);
    if (rc != 0) {
        *id_out = RIB_CLIENT_ID_INVALID;
        rib_pthread_rwlock_unlock(rib_client_collection->lock, "rib_client_create_element");
        return rc;
    }
    // The client is already in the array at this point, but no lookup can reach it because the
    // collection is held for writing. If the lock can't be made, the insertion is undone.
    client->lock = rib_rwlock_create("rib_client_create_element");
    if (!client->lock) {
        rib_array_remove(arr(), id);
        rib_pthread_rwlock_unlock(rib_client_collection->lock, "rib_client_create_element");
        return 12;
    }
    rib_pthread_rwlock_wrlock(client->lock, "rib_client_create_element");
    client->client_id = id;
    // Stores the id with the message connection, so the client can be identified from it later.
    if (save_datum) {
        int rc2 = msg_conn_save_datum(client->clinfo, id);
        RIB_ASSERT_MSG(rc2 == 0, "msg_conn_save_datum");
    }
    // The timers carry the id, not a pointer. A timer callback then looks the client up and simply
    // finds nothing if it has been collected.
    rib_timer_set_context(client->tables_gc_timer, id);
    rib_timer_set_context(client->wake_timer, id);
    *id_out = id;
    return 0;
}

// On success the collection stays read-locked along with the client, which holds off
// rib_client_gc, so pair it with rib_client_release. On failure no lock remains held.
zumet rib_client_lookup(rib_client_id_t id, int access, rib_client_t **out, const char *context)
{
    rib_pthread_rwlock_rdlock(rib_client_collection->lock, context);
    zumet rc = lookup_locked(id, access, out, context);
    if (rc != 0)
        rib_pthread_rwlock_unlock(rib_client_collection->lock, context);
    return rc;
}

// As rib_client_lookup, but the collection is held for writing, which shuts out all other lookups
// until the release.
zumet rib_client_lookup_exclusive(rib_client_id_t id, int access, rib_client_t **out, const char *context)
{
    rib_pthread_rwlock_wrlock(rib_client_collection->lock, context);
    zumet rc = lookup_locked(id, access, out, context);
    if (rc != 0)
        rib_pthread_rwlock_unlock(rib_client_collection->lock, context);
    return rc;
}

// For callers that know the client exists: an unknown id fails the assertion instead of returning
// an error. The locks are held as after rib_client_lookup.
rib_client_t *rib_client_get(rib_client_id_t id, int access, const char *context)
{
    rib_client_t *c = nullptr;
    zumet rc = rib_client_lookup(id, access, &c, context);
    RIB_ASSERT_MSG(rc == 0 && c != nullptr, "rib_client_get: no such client");
    return c;
}

// For callers that already hold the collection lock. Release with rib_client_release_no_collect,
// which leaves that lock alone.
zumet rib_client_lookup_no_collect(rib_client_id_t id, int access, rib_client_t **out, const char *context)
{
    return lookup_locked(id, access, out, context);
}

void rib_client_release_no_collect(rib_client_t *c, const char *context) { rib_client_unlock(c, context); }

// Takes no lock and returns null for an unknown id. The caller needs some other hold, such as the
// collection lock, to keep the record from being collected while it is used.
rib_client_t *rib_client_from_id(rib_client_id_t id)
{
    if (id == RIB_CLIENT_ID_RIB)
        return g_rib_self;
    return static_cast<rib_client_t *>(rib_array_get(arr(), id));
}

void rib_client_unlock(rib_client_t *c, const char *context)
{
    // The count is read while the client is still locked. This is also where an unreferenced
    // client gets noticed, because rib_client_count_dec itself requests no collection.
    if (c->ref_count == 0)
        set_gc_trigger();
    rib_pthread_rwlock_unlock(c->lock, context);
}

void rib_client_release(rib_client_t *c, const char *context)
{
    // The client is unlocked before the collection. In the other order gc could delete the client
    // between the two steps.
    rib_client_unlock(c, context);
    rib_pthread_rwlock_unlock(rib_client_collection->lock, context);
}

zumet rib_client_pair_lookup(rib_client_id_t id1, int access1, rib_client_t **out1, rib_client_id_t id2,
                             int access2, rib_client_t **out2, const char *context)
{
    // With equal ids the same lock would be taken twice by one thread, which can block for good
    // when either access is for writing.
    RIB_ASSERT_MSG(id1 != id2, "id1 != id2");
    rib_pthread_rwlock_rdlock(rib_client_collection->lock, context);
    auto *c1 = static_cast<rib_client_t *>(rib_array_get(arr(), id1));
    auto *c2 = static_cast<rib_client_t *>(rib_array_get(arr(), id2));
    *out1 = c1;
    *out2 = c2;
    // If one client is missing, neither is locked, though the output for the other may be
    // non-null. Go by the return value, not by the pointers.
    if (!c1 || !c2) {
        rib_pthread_rwlock_unlock(rib_client_collection->lock, context);
        return RIB_ERR_BAD_CLIENT;
    }
    // Ascending id order avoids deadlock between two pair lookups.
    if (id1 < id2) {
        lock_client(c1, access1, context);
        lock_client(c2, access2, context);
    } else {
        // For example, lookups of (7, 3) and (3, 7) both lock client 3 first, so neither can hold
        // 7 while waiting for 3.
        lock_client(c2, access2, context);
        lock_client(c1, access1, context);
    }
    return 0;
}

void rib_client_pair_release(rib_client_t *c1, rib_client_t *c2, const char *context)
{
    rib_client_unlock(c1, context);
    rib_client_unlock(c2, context);
    rib_pthread_rwlock_unlock(rib_client_collection->lock, context);
}

// Visits the clients in index order, each locked just for its own callback. The caller holds the
// collection lock. A nonzero result from the callback is returned at once, and done is then not
// called.
int rib_client_traverse_collection_wo_collect_lock(rib_client_walk_fn walk, rib_client_done_fn done, void *data,
                                                   int access, const char *context)
{
    for (rib_index_td i = rib_array_get_first(arr()); i != RIB_INDEX_NONE; i = rib_array_get_next(arr(), i)) {
        auto *c = static_cast<rib_client_t *>(rib_array_get(arr(), i));
        lock_client(c, access, context);
        int rc = walk(c, data);
        rib_client_unlock(c, context);
        if (rc != 0)
            return rc;
    }
    return done ? done(data) : 0;
}

int rib_client_traverse_collection(rib_client_walk_fn walk, rib_client_done_fn done, void *data, int access,
                                   const char *context)
{
    // The collection stays read-locked throughout, including during done. Callbacks must therefore
    // not add a client or use the exclusive lookup, as both would wait for this very lock.
    rib_pthread_rwlock_rdlock(rib_client_collection->lock, context);
    int rc = rib_client_traverse_collection_wo_collect_lock(walk, done, data, access, context);
    rib_pthread_rwlock_unlock(rib_client_collection->lock, context);
    return rc;
}

// Hands out ids without locking the clients, so the callback can pick its own access through
// rib_client_lookup_no_collect. The walk ends at the first nonzero result.
int rib_client_id_walk(rib_client_id_fn fn, void *data)
{
    rib_pthread_rwlock_rdlock(rib_client_collection->lock, "rib_client_id_walk");
    int rc = 0;
    for (rib_index_td i = rib_array_get_first(arr()); i != RIB_INDEX_NONE && rc == 0; i = rib_array_get_next(arr(), i))
        rc = fn(i, data);
    rib_pthread_rwlock_unlock(rib_client_collection->lock, "rib_client_id_walk");
    return rc;
}

// Takes a reference that keeps gc from deleting the client. The reason serves just the debug line
// and the trace.
void rib_client_count_inc(rib_client_t *c, int reason)
{
    RIB_ASSERT_MSG(c->ref_count != UINT32_MAX, "client ref_count wrap");
    c->ref_count++;
    rib_debug_line(RIB_DEBUG_COUNTS, "%s Increment client (%u) %s (%s), now %u (%s)",
                   rib_debug_pre(RIB_DEBUG_COUNTS, nullptr), c->client_id, c->proc_name, c->node_name, c->ref_count,
                   rib_debug_string((unsigned)reason));
    rib_trace(RIB_TRACE_COUNTS, RIB_TP_CLIENT_COUNT, (uint64_t)c->client_id, (uint64_t)c->ref_count, (uint64_t)reason,
              (uint64_t)1);
}

// Reaching zero frees nothing here, so the caller may go on using the client until it unlocks it.
void rib_client_count_dec(rib_client_t *c, int reason)
{
    RIB_ASSERT_MSG(c->ref_count != 0, "client ref_count zero");
    c->ref_count--;
    rib_debug_line(RIB_DEBUG_COUNTS, "%s Decrement client (%u) %s (%s), now %u (%s)",
                   rib_debug_pre(RIB_DEBUG_COUNTS, nullptr), c->client_id, c->proc_name, c->node_name, c->ref_count,
                   rib_debug_string((unsigned)reason));
    rib_trace(RIB_TRACE_COUNTS, RIB_TP_CLIENT_COUNT, (uint64_t)c->client_id, (uint64_t)c->ref_count, (uint64_t)reason,
              (uint64_t)0);
}

// Final release of a client that is out of the array and whose lock has been destroyed. The
// assertions require that nothing refers to it any more: no redistribution state, tables,
// connection, update group or references.
void rib_client_delete(rib_client_t *c)
{
    RIB_ASSERT(c->redist == nullptr);
    RIB_ASSERT(c->tables_tree.empty());
    RIB_ASSERT(c->clinfo == 0);
    RIB_ASSERT(c->ug == nullptr);
    RIB_ASSERT(c->ref_count == 0);
    rib_core_hooks.redist_auto_reg_lists_free(c->auto_reg_pending);
    rib_stats_client_delete(&c->stats);
    rib_timer_free(c->tables_gc_timer);
    rib_timer_free(c->wake_timer);
    rib_mutex_destroy(&c->mutex);
    free_names(c);
    delete c;
}

// Deletes every client that nothing uses. Holding the collection for writing guarantees that no
// thread is inside a normal lookup and release pair while a record goes away.
void rib_client_gc()
{
    rib_pthread_rwlock_wrlock(rib_client_collection->lock, "rib_client_gc");
    for (rib_index_td i = rib_array_get_first(arr()); i != RIB_INDEX_NONE; i = rib_array_get_next(arr(), i)) {
        auto *c = static_cast<rib_client_t *>(rib_array_get(arr(), i));
        // A zero count alone isn't enough, since redistribution state, tables or an update group
        // also keep a client. The connection isn't tested here, yet rib_client_delete asserts it
        // is 0, so it must be cleared before the last reference is dropped.
        if (c->ref_count != 0 || c->redist || !c->tables_tree.empty() || c->ug)
            continue;
        rib_rwlock_destroy(&c->lock);
        rib_array_remove(arr(), i);
        rib_client_delete(c);
    }
    // Reset while the collection is still locked, so a client released after this run sends a new
    // event.
    g_gc_trigger.store(false);
    rib_pthread_rwlock_unlock(rib_client_collection->lock, "rib_client_gc");
}

uint32_t rib_client_count()
{
    rib_pthread_rwlock_rdlock(rib_client_collection->lock, "rib_client_count");
    uint32_t n = arr()->count;
    rib_pthread_rwlock_unlock(rib_client_collection->lock, "rib_client_count");
    return n;
}

const char *rib_client_route_notify_type_str(int type)
{
    static const char *const k[] = {"None", "Active", "Backup", "Deleted", "DeletedBackup", "Suppress"};
    return type >= 0 && type <= 5 ? k[type] : "Invalid Client Route Notify type";
}

rib_client_table_t *rib_client_table_find(rib_client_t *c, uint32_t tableid)
{
    auto it = c->tables_tree.find(tableid);
    return it == c->tables_tree.end() ? nullptr : it->second;
}

// Calls fn for each table record until one call returns nonzero, and returns that value.
int rib_client_table_walk(rib_client_t *c, rib_client_table_walk_fn fn, void *data)
{
    for (auto it = c->tables_tree.begin(); it != c->tables_tree.end();) {
        // The iterator moves on before the call, so fn may remove the table it is given.
        auto cur = it++;
        int rc = fn(c, cur->second, data);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// Adds a protocol record to the client's table, creating the table record if needed. It doesn't
// look for an existing record of the same protocol, so check with rib_client_proto_find first. No
// reference is taken on the new record. Returns null if its timer or mutex can't be made.
rib_client_proto_t *rib_client_proto_create(rib_client_t *c, uint32_t distance, uint32_t max_metric,
                                            uint32_t purge_time, uint16_t protoid, uint32_t tableid,
                                            uint64_t reg_flags)
{
    rib_client_table_t *t = rib_client_table_find(c, tableid);
    bool new_table = false;
    if (!t) {
        t = static_cast<rib_client_table_t *>(calloc(1, sizeof(rib_client_table_t)));
        if (!t)
            RIB_NOMEM();
        t->tableid = tableid;
        new_table = true;
    }
    auto *cp = new (std::nothrow) rib_client_proto_t();
    if (!cp)
        RIB_NOMEM();
    // The timer's context is the record's address, so the record must outlive a running timer. The
    // converge start below takes a reference for this purpose.
    cp->outsync_timer = rib_timer_new(RIB_TIMER_PROTO_CONVERGE, (uint64_t)(uintptr_t)cp);
    cp->mutex = rib_mutex_create("rib_client_proto_create", 0);
    if (!cp->outsync_timer || !cp->mutex) {
        rib_timer_free(cp->outsync_timer);
        if (cp->mutex)
            rib_mutex_destroy(&cp->mutex);
        delete cp;
        // A new table record isn't in the tree yet at this point, so freeing it undoes everything.
        if (new_table)
            free(t);
        return nullptr;
    }
    cp->ctable = t;
    cp->client = c;
    cp->distance = distance;
    cp->max_metric = max_metric;
    cp->purge_time = purge_time;
    cp->protoid = protoid;
    cp->tableid = tableid;
    cp->reg_flags = reg_flags;
    cp->feedback_cookie_q = 14;
    cp->next = t->cproto_list;
    t->cproto_list = cp;
    if (new_table) {
        auto ins = c->tables_tree.emplace(tableid, t);
        RIB_ASSERT_MSG(ins.second, "tables_tree insert");
        // The client is counted once for each table record, not for each protocol.
        // rib_client_table_gc_callback gives this reference back.
        rib_client_count_inc(c, RIB_DBG_STR_TABLES_COUNT);
    }
    return cp;
}

rib_client_proto_t *rib_client_proto_find(rib_client_t *c, uint32_t tableid, uint16_t protoid)
{
    rib_client_table_t *t = rib_client_table_find(c, tableid);
    if (!t)
        return nullptr;
    for (rib_client_proto_t *cp = t->cproto_list; cp; cp = cp->next)
        if (cp->protoid == protoid) {
            RIB_ASSERT(cp->tableid == tableid);
            return cp;
        }
    return nullptr;
}

void rib_client_proto_count_inc(rib_client_proto_t *cp, int reason)
{
    RIB_ASSERT_MSG(cp->ref_count != UINT32_MAX, "cproto ref_count wrap");
    cp->ref_count++;
    rib_debug_line(RIB_DEBUG_COUNTS, "%s Increment cproto (%s %s), now %u (%s)", rib_debug_pre(RIB_DEBUG_COUNTS, nullptr),
                   cp->client->proc_name, cp->client->node_name, cp->ref_count, rib_debug_string((unsigned)reason));
    rib_trace(RIB_TRACE_COUNTS, RIB_TP_CPROTO_COUNT, (uint64_t)cp->tableid, (uint64_t)cp->protoid,
              (uint64_t)cp->ref_count, (uint64_t)reason, (uint64_t)1);
}

// Drops one reference, and the last one destroys the record. Callers must not touch cp afterwards
// unless they hold another reference. db is used solely for the notification at the end.
void rib_client_proto_count_dec(rib_client_proto_t *cp, void *db, int reason)
{
    (void)db;
    RIB_ASSERT_MSG(cp->ref_count != 0, "cproto ref_count zero");
    cp->ref_count--;
    rib_debug_line(RIB_DEBUG_COUNTS, "%s Decrement cproto (%s %s), now %u (%s)", rib_debug_pre(RIB_DEBUG_COUNTS, nullptr),
                   cp->client->proc_name, cp->client->node_name, cp->ref_count, rib_debug_string((unsigned)reason));
    rib_trace(RIB_TRACE_COUNTS, RIB_TP_CPROTO_COUNT, (uint64_t)cp->tableid, (uint64_t)cp->protoid,
              (uint64_t)cp->ref_count, (uint64_t)reason, (uint64_t)0);
    if (cp->ref_count != 0)
        return;
    // A record that is still out of sync must not disappear, so its convergence state has to be
    // settled before the last reference goes.
    RIB_ASSERT_MSG(cp->outsync == 0, "cproto->outsync == 0");
    rib_client_table_t *t = cp->ctable;
    rib_client_proto_t **pp = &t->cproto_list;
    while (*pp && *pp != cp)
        pp = &(*pp)->next;
    RIB_ASSERT_MSG(*pp == cp, "cproto not on its table");
    *pp = cp->next;
    rib_client_t *c = cp->client;
    // Copied now because the notification below needs it after the record has been deleted.
    uint16_t protoid = cp->protoid;
    // Clear notices die with the record; the client no longer owes them
    // (the clear-table mark was counted like a prefix notice).
    uint32_t owed = (uint32_t)cp->pending_clears.size() + (cp->clear_table_owed ? 1 : 0);
    // With 5 notices pending, a record owing 3 prefixes and a table clear takes off 4 and leaves
    // 1. If fewer are pending than it owes, the count stops at 0.
    c->pending_clear_count = c->pending_clear_count > owed ? c->pending_clear_count - owed : 0;
    rib_mutex_destroy(&cp->mutex);
    rib_timer_free(cp->outsync_timer);
    rib_timer_free(cp->purge_timer);
    // The emptied table record is left to the timer, so a protocol that returns soon can reuse it.
    // The extra reference keeps the client alive until the timer fires, and testing for a running
    // timer prevents a second one.
    if (!t->cproto_list && !rib_timer_running(c->tables_gc_timer)) {
        rib_timer_start(c->tables_gc_timer, {15, 0});
        rib_client_count_inc(c, RIB_DBG_STR_TABLES_GC_TIMER);
    }
    rib_stats_client_proto_delete(&cp->stats);
    delete cp;
    rib_client_proto_deleted(static_cast<rib_db_t *>(db), protoid);
}

void rib_client_table_gc_callback(rib_client_t *c)
{
    for (auto it = c->tables_tree.begin(); it != c->tables_tree.end();) {
        rib_client_table_t *t = it->second;
        // The table gained a protocol again since the timer was started, so it stays.
        if (t->cproto_list) {
            ++it;
            continue;
        }
        it = c->tables_tree.erase(it);
        // Gives back the reference taken when the table was added. With two empty tables the
        // client's count falls by 3 in all, counting the timer's own reference below.
        rib_client_count_dec(c, RIB_DBG_STR_TABLES_COUNT);
        free(t);
    }
    rib_client_count_dec(c, RIB_DBG_STR_TABLES_GC_TIMER);
}

void rib_client_tables_gc_timer(uint64_t client_id)
{
    rib_client_t *c = nullptr;
    if (rib_client_lookup((rib_client_id_t)client_id, 1, &c, "rib_client_tables_gc_timer") != 0)
        return;
    rib_client_table_gc_callback(c);
    // If those were the last references, this release is what requests the collection of the
    // client.
    rib_client_release(c, "rib_client_tables_gc_timer");
}

// Starts the convergence timer for each protocol record that is out of sync. Records whose timer
// is already running are passed over, so repeated calls don't add references.
void rib_client_start_proto_converge_timers()
{
    rib_client_traverse_collection(
        [](rib_client_t *c, void *) {
            for (auto &kv : c->tables_tree)
                for (rib_client_proto_t *cp = kv.second->cproto_list; cp; cp = cp->next)
                    if (cp->outsync == 1 && !rib_timer_running(cp->outsync_timer)) {
                        // The reference is taken before the start, so the record can't be
                        // destroyed while its timer is pending.
                        rib_client_proto_count_inc(cp, RIB_DBG_STR_CONVERGE_TIMER);
                        rib_timer_start(cp->outsync_timer, {1800, 0});
                    }
            return 0;
        },
        nullptr, nullptr, 1, "rib_client_start_proto_converge_timers");
}
