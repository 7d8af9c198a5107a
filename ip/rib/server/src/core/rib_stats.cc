// Statistics start-up, the process-wide summaries and the client records.
#include "rib_stats.h"

#include <stdlib.h>
#include <string.h>

#include "evhist.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_stats_record.h"
#include "rib_util.h"

namespace {
// Summary mutexes: batch, synchronous requests, next-hop batch, GRID.
rib_mutex_t *g_stats_mutex[4];
// Guarded by g_stats_mutex[0]. The three summaries below go with indexes 1, 2 and 3 in the same
// order, and each update or copy has to name the matching index itself.
rib_stats_batch_t g_stats_batch;
rib_stats_lwm_t g_stats_lwm;
rib_stats_batch_nh_t g_stats_nh_batch;
rib_stats_grid_t g_stats_grid;
// Null until rib_stats_init makes it. The wake events counted below go into each client's own hist
// ring, not into this class.
evh_class_t *g_stats_class;

// The counter of a synchronous command (null: only the totals).
uint32_t *stats_lwm_counter(rib_stats_lwm_t *s, uint32_t command, uint32_t flag)
{
    switch (command) {
    case 0: return &s->first_hop;
    case 1: return &s->route_add;
    case 2: return &s->route_delete;
    case 3: return &s->best_local_addr;
    case 4: return &s->is_connected;
    // These three commands share one counter, so the summary cannot tell them apart afterwards;
    // only last_operation keeps the exact number, and just for the latest request.
    case 5: case 22: case 23: return &s->other;
    case 6: return &s->route_lookup;
    case 7: return &s->purge_protocol;
    case 8: return &s->find_proto;
    case 9: return &s->protocol_register;
    case 10: return &s->protocol_unregister;
    case 11: return &s->protocol_modify;
    // The flag separates a registration from its withdrawal: command 12 with flag 1 counts in
    // redist_proto, with flag 0 in unreg_redist_proto. Command 14 is split the same way.
    case 12: return flag ? &s->redist_proto : &s->unreg_redist_proto;
    case 14: return flag ? &s->advertisement : &s->unreg_advertisement;
    case 17: return &s->redist_reset;
    case 19: return &s->update_complete;
    case 20: return &s->next_hop_register;
    case 21: return &s->next_hop_unregister;
    case 24: return &s->bind_data;
    case 29: return &s->purge_client;
    case 30: return &s->free_all_srv6_sid;
    case 31: return &s->clear_aft;
    default: return nullptr;
    }
}

// The notification counter of a wake reason (null: none).
uint32_t *stats_notf_counter(rib_stats_client_notf_t *n, int kind)
{
    // The numbers have to stay equal to the rib_debug_string_enum_t values that callers pass; a
    // renumbered reason would land in another counter or in none.
    switch (kind) {
    case 49: return &n->clear;
    case 50: return &n->nexthop_critical;
    case 51: return &n->nexthop_noncritical;
    case 52: return &n->nexthop_converge;
    case 53: return &n->redist_register;
    case 54: return &n->redist_reset;
    case 55: return &n->preceeding_client;
    case 56: return &n->redist_list;
    case 58: return &n->gc_proto;
    case 59: return &n->gc_db;
    case 60: return &n->gc_attribute;
    case 61: return &n->table_event;
    case 62: return &n->feedback_cookie;
    case 63: return &n->fib_ug_update;
    case 64: return &n->state_sync_done;
    case 65: return &n->disconnect;
    case 81: return &n->srv6_redist_register;
    case 82: return &n->srv6_cfg_updt;
    case 95: return &n->srv6_opcode_updt;
    default: return nullptr;
    }
}
}  // namespace

// May be called again: existing mutexes and the event class are kept, and only the summaries go
// back to zero. The zeroing takes no mutex, so it belongs before the threads that update the
// summaries start.
zumet rib_stats_init()
{
    for (auto &m : g_stats_mutex) {
        // After a failed start-up, a second call creates only the mutexes that are still missing.
        if (!m)
            m = rib_mutex_create("rib_stats_init", 0);
        if (!m)
            return RIB_ERR_NOMEM;
    }
    g_stats_batch = {};
    g_stats_lwm = {};
    g_stats_nh_batch = {};
    g_stats_grid = {};
    if (!g_stats_class) {
        // The numbers 1, 2 and 3 are the event values that rib_stats_client_wakeup_update stores,
        // so both places must change together.
        static const evh_event_type_t types[] = {{1, 0, "pulse"}, {2, 0, "select"}, {3, 0, "read"}};
        // On failure the error goes back to the caller, but the mutexes and zeroed summaries are
        // already in place, so summary updates work even then.
        if (zumet rc = evh_class_create("RIB-CLIENT-NOTIF-EVENT-CLASS", types, 3, EVH_DEPTH_MAX,
                                        &g_stats_class);
            rc != 0)
            return rc;
    }
    return 0;
}

const evh_class *rib_stats_client_notif_evt_class_get() { return g_stats_class; }

// Counts into the caller's own message record, so no mutex is needed per item; the counts reach
// the summary when rib_stats_batch_update folds the record in.
void rib_stats_batch_inc_op(rib_stats_batch_t *msg, uint32_t kind)
{
    RIB_ASSERT(msg);
    switch (kind) {
    case 1: msg->route_op_arg_rx++; break;
    case 2: msg->attribute_arg_rx++; break;
    case 3: msg->complete_arg_rx++; break;
    case 4: msg->converge_arg_rx++; break;
    case 5: msg->opaque_arg_rx++; break;
    default: break;
    }
    // Set for an unknown kind too: kind 9 raises no counter but is still shown as the last
    // operation.
    msg->last_operation = kind;
}

void rib_stats_batch_update(uint16_t client_id, const rib_stats_batch_t *msg, rib_stats_batch_result_t result)
{
    RIB_ASSERT(msg);
    // Until rib_stats_init has made the mutex, the update is dropped and the caller is not told.
    if (!g_stats_mutex[0])
        return;
    rib_pthread_mutex_lock(g_stats_mutex[0], "rib_stats_batch_update");
    rib_stats_batch_t &s = g_stats_batch;
    // One call stands for one message, however many items it held: three routes and one complete
    // add 1 here, 3 to route_op_arg_rx and 1 to complete_arg_rx. Item counts are added even when
    // the result is an error.
    s.total_msg_rx++;
    s.route_op_arg_rx += msg->route_op_arg_rx;
    s.attribute_arg_rx += msg->attribute_arg_rx;
    s.complete_arg_rx += msg->complete_arg_rx;
    s.converge_arg_rx += msg->converge_arg_rx;
    s.opaque_arg_rx += msg->opaque_arg_rx;
    switch (result) {
    case RIB_STATS_BATCH_SUCCESS: s.success++; break;
    case RIB_STATS_BATCH_INVALID_CLIENT_ID: s.invalid_client_id_error++; break;
    case RIB_STATS_BATCH_MEM_ALLOC: s.mem_alloc_error++; break;
    case RIB_STATS_BATCH_CLIENT_LOOKUP: s.client_lookup_error++; break;
    case RIB_STATS_BATCH_DB_LOOKUP: s.db_lookup_error++; break;
    case RIB_STATS_BATCH_PROTO_LOOKUP: s.proto_lookup_error++; break;
    case RIB_STATS_BATCH_CLIENT_PROTO_LOOKUP: s.client_proto_lookup_error++; break;
    case RIB_STATS_BATCH_FWD_REF: s.total_fwd_ref++; break;
    case RIB_STATS_BATCH_TABLE_MISSING: s.table_missing_error++; break;
    case RIB_STATS_BATCH_UNKNOWN_ARG: s.unknown_arg++; break;
    // RIB_STATS_BATCH_NONE ends here: no result counter moves, yet last_result becomes 9.
    default: break;
    }
    s.last_operation = msg->last_operation;
    s.last_result = (uint32_t)result;
    s.last_client = client_id;
    s.last_msg_rx_time = rib_get_timestamp();
    rib_pthread_mutex_unlock(g_stats_mutex[0], "rib_stats_batch_update");
}

void rib_stats_lwm_update(uint16_t client_id, uint32_t command, int accepted, uint32_t flag)
{
    if (!g_stats_mutex[1])
        return;
    rib_pthread_mutex_lock(g_stats_mutex[1], "rib_stats_lwm_update");
    rib_stats_lwm_t &s = g_stats_lwm;
    s.total_lwm++;
    // A command without a counter, such as 13, is still included in total_lwm and kept as
    // last_operation.
    if (uint32_t *n = stats_lwm_counter(&s, command, flag))
        (*n)++;
    if (accepted == 1)
        s.succcess++;
    s.last_lwm_time = rib_get_timestamp();
    s.last_client = client_id;
    s.last_operation = command;
    s.last_oper_result = accepted ? 1 : 0;
    rib_pthread_mutex_unlock(g_stats_mutex[1], "rib_stats_lwm_update");
}

void rib_stats_nh_batch_inc_result(rib_stats_batch_nh_t *msg, uint16_t client_id, uint32_t kind, int success)
{
    RIB_ASSERT(msg);
    // The position in the array is the kind, so kind 5 picks sync_register; the null at 4 keeps
    // the later entries in place.
    uint32_t *const counters[] = {&msg->batch_init,    &msg->batch_register, &msg->batch_unregister,
                                  &msg->register_complete, nullptr,        &msg->sync_register,
                                  &msg->batch_finish,  &msg->batch_null};
    // The range test must come first, since kind 8 would read past the array. An ignored kind
    // leaves the totals and the last_ fields as they were.
    if (kind >= 8 || !counters[kind])
        return;
    (*counters[kind])++;
    if (success)
        msg->success++;
    msg->total_nh_operations++;
    msg->last_client = client_id;
    msg->last_nh_operation = kind;
    msg->last_result = success ? 1 : 0;
    msg->last_nh_time = rib_get_timestamp();
}

void rib_stats_nh_batch_update(const rib_stats_batch_nh_t *msg)
{
    RIB_ASSERT(msg);
    // total_nh_operations doubles as the test for an empty batch: if all its items had ignored
    // kinds it is still 0, and the batch does not count as a request.
    if (msg->total_nh_operations == 0 || !g_stats_mutex[2])
        return;
    rib_pthread_mutex_lock(g_stats_mutex[2], "rib_stats_nh_batch_update");
    rib_stats_batch_nh_t &s = g_stats_nh_batch;
    s.total_nh_batch_requests++;
    s.total_nh_operations += msg->total_nh_operations;
    s.batch_init += msg->batch_init;
    s.batch_register += msg->batch_register;
    s.batch_unregister += msg->batch_unregister;
    s.register_complete += msg->register_complete;
    s.sync_register += msg->sync_register;
    s.batch_finish += msg->batch_finish;
    s.batch_null += msg->batch_null;
    s.success += msg->success;
    s.last_client = msg->last_client;
    s.last_nh_operation = msg->last_nh_operation;
    s.last_result = msg->last_result;
    // The time comes from the batch's last counted item, not from the moment of folding, so the
    // clock is not read again here.
    s.last_nh_time = msg->last_nh_time;
    rib_pthread_mutex_unlock(g_stats_mutex[2], "rib_stats_nh_batch_update");
}

void rib_stats_grid_update(const rib_stats_grid_t *grid)
{
    RIB_ASSERT(grid);
    if (!g_stats_mutex[3])
        return;
    rib_pthread_mutex_lock(g_stats_mutex[3], "rib_stats_grid_update");
    // Replaces the summary instead of adding to it, so the caller must pass complete current
    // values, not increments.
    g_stats_grid = *grid;
    rib_pthread_mutex_unlock(g_stats_mutex[3], "rib_stats_grid_update");
}

namespace {
// Index i must be the mutex that guards src; nothing checks the pairing. Before start-up the
// result is an all-zero record.
template <class T>
T stats_copy(int i, T &src, const char *context)
{
    if (!g_stats_mutex[i])
        return T{};
    rib_pthread_mutex_lock(g_stats_mutex[i], context);
    // Copying under the mutex keeps the fields consistent with each other, so a reader never sees
    // a total from one update beside the time of another.
    T copy = src;
    rib_pthread_mutex_unlock(g_stats_mutex[i], context);
    return copy;
}
}  // namespace

rib_stats_batch_t rib_stats_batch_get() { return stats_copy(0, g_stats_batch, "rib_stats_batch_get"); }
rib_stats_lwm_t rib_stats_lwm_get() { return stats_copy(1, g_stats_lwm, "rib_stats_lwm_get"); }
rib_stats_batch_nh_t rib_stats_nh_batch_get() { return stats_copy(2, g_stats_nh_batch, "rib_stats_nh_batch_get"); }
rib_stats_grid_t rib_stats_grid_get() { return stats_copy(3, g_stats_grid, "rib_stats_grid_get"); }

void rib_stats_notification_update(rib_stats_client_t *s, int kind, int critical, int skip, int delay)
{
    RIB_ASSERT(s);
    rib_stats_client_notf_t *n = rib_stats_record(s->notification);
    if (uint32_t *k = stats_notf_counter(n, kind))
        (*k)++;
    // Counted for each call, even when the kind has no counter of its own, so critical plus
    // non_critical equals the number of requests. total_notifications moves only in
    // rib_stats_notification_sent_update.
    if (critical)
        n->critical++;
    else
        n->non_critical++;
    if (skip == 1)
        n->skip_notification++;
    if (delay == 1)
        n->delay_timer++;
}

void rib_stats_notification_sent_update(rib_stats_client_t *s)
{
    RIB_ASSERT(s);
    rib_stats_client_notf_t *n = rib_stats_record(s->notification);
    n->total_notifications++;
    n->last_notification = rib_get_timestamp();
}

void rib_stats_notification_sent_eod(rib_stats_client_t *s)
{
    RIB_ASSERT(s);
    rib_stats_client_notf_t *n = rib_stats_record(s->notification);
    // End of data has its own count and time; total_notifications is left alone.
    n->end_of_data++;
    n->last_eod = rib_get_timestamp();
}

void rib_stats_client_wakeup_update(rib_stats_client_t *s, int sent, int select)
{
    RIB_ASSERT(s);
    // Reads the pointer directly instead of through rib_stats_record, so a wake-up alone does not
    // create the record.
    rib_stats_client_notf_t *n = s->notification;
    if (!n)
        return;
    // A zero sent means a read, whatever select says. With sent set, select 1 gives event 2 and
    // select 0 gives event 1.
    uint32_t event = !sent ? 3 : select ? 2 : 1;
    if (event == 1)
        n->total_pulse++;
    else if (event == 2)
        n->total_select++;
    else
        n->total_read++;
    // hist_index is the next slot to write, which is also the oldest entry once the ring is full.
    // A slot whose event is 0 has not been used yet.
    n->hist[n->hist_index] = {rib_get_timestamp(), event};
    // Wraps within the array: after slot 63, (63 + 1) % 64 is 0.
    n->hist_index = (n->hist_index + 1) % RIB_STATS_NOTIF_HIST;
}

void rib_stats_client_read_update(rib_stats_client_t *s)
{
    RIB_ASSERT(s);
    rib_stats_client_read_t *r = rib_stats_record(s->read);
    r->total_redist++;
    r->last_redist = rib_get_timestamp();
}

void rib_stats_table_update(rib_stats_client_t *s, int registered, int existed, rib_stats_tbl_result_t result)
{
    RIB_ASSERT(s);
    rib_stats_client_tbl_t *t = rib_stats_record(s->table);
    // existed matters only for a registration. The operation is counted apart from its result: a
    // new table that fails with RIB_STATS_TBL_CREATE_ERR raises both new_table and tbl_create_err.
    if (!registered)
        t->deletion++;
    else if (existed)
        t->modification++;
    else
        t->new_table++;
    switch (result) {
    case RIB_STATS_TBL_CL_LOOKUP_ERR: t->cl_lookup_err++; break;
    case RIB_STATS_TBL_LOOKUP_ERR: t->tbl_lookup_err++; break;
    case RIB_STATS_TBL_INVALID_ID: t->invalid_id_lookup_err++; break;
    case RIB_STATS_TBL_CREATE_ERR: t->tbl_create_err++; break;
    case RIB_STATS_TBL_SUCCESS: t->success++; break;
    default: break;
    }
    t->total_table_register++;
    // Stored as 1 or 0, not as the enum value, where success would be 4.
    t->last_result = result == RIB_STATS_TBL_SUCCESS ? 1 : 0;
    t->last_registration = rib_get_timestamp();
}

void rib_stats_table_event_update(rib_stats_client_t *s, uint32_t kind)
{
    RIB_ASSERT(s);
    rib_stats_client_redist_tbl_t *t = rib_stats_record(s->table_event);
    if (kind == 1)
        t->table_created++;
    else if (kind == 2)
        t->table_full++;
    else if (kind == 3)
        t->has_space++;
    // Rises for a kind outside 1 to 3 as well, so the total can exceed the sum of the three
    // counters.
    t->total_table_redist++;
    t->last_redist = (uint8_t)kind;
    t->last_redist_time = rib_get_timestamp();
}

void rib_stats_attribute_update(rib_stats_client_t *s, int add, int success)
{
    RIB_ASSERT(s);
    rib_stats_client_attribute_t *a = rib_stats_record(s->attribute);
    a->total_registration++;
    // Removals have no counter; they are total_registration less total_add.
    if (add)
        a->total_add++;
    if (success)
        a->success++;
    a->last_result = success ? 1 : 0;
    a->last_registration = rib_get_timestamp();
}

void rib_stats_client_lookup_update(rib_stats_client_t *s, uint32_t command)
{
    RIB_ASSERT(s);
    rib_stats_client_lookups_t *l = rib_stats_record(s->lookups);
    // Uses the command numbers of stats_lwm_counter, but command 5 has its own counter here, while
    // the summary puts it under other.
    switch (command) {
    case 0: l->next_hop_lookups++; break;
    case 3: l->best_local_address++; break;
    case 4: l->is_connected++; break;
    case 5: l->default_source++; break;
    case 6: l->route_lookups++; break;
    default: break;
    }
}

void rib_stats_fib_ug_update(rib_stats_client_t *s, uint32_t nodes)
{
    RIB_ASSERT(s);
    rib_stats_client_fib_ug_upd_t *f = rib_stats_record(s->fib_ug);
    f->fib_ug_updates++;
    // Adds up over updates, so two updates of 3 and 5 nodes give 2 updates and 8 nodes, an average
    // of 4.
    f->fib_ug_total_nodes += nodes;
}

void rib_stats_ug_start_update(rib_stats_client_t *s)
{
    RIB_ASSERT(s);
    rib_stats_client_ug_start_t *u = rib_stats_record(s->ug_start);
    u->fundle_ug_notify_num_not_started++;
    u->fundle_ug_last_notify_not_started_time = rib_get_timestamp();
}

// Takes no lock, so the caller must keep updates of this client out. The structure s is not freed,
// and nh_tree is left for the caller to empty.
void rib_stats_client_delete(rib_stats_client_t *s)
{
    if (!s)
        return;
    rib_stats_record_free(s->notification);
    rib_stats_record_free(s->read);
    rib_stats_record_free(s->table);
    rib_stats_record_free(s->table_event);
    rib_stats_record_free(s->attribute);
    rib_stats_record_free(s->lookups);
    rib_stats_record_free(s->fib_ug);
    rib_stats_record_free(s->ug_start);
}
