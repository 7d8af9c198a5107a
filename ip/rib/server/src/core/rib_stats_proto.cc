// Statistics of client protocols, next-hop registrations and
// redistribution.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include "rcmd_lib.h"
#include "rib_db.h"
#include "rib_msgcat.h"
#include "rib_stats.h"
#include "rib_stats_record.h"
#include "rib_util.h"

namespace {
// Steps back from the tree node embedded in a record to the record itself, using the node's
// offset. The node must really sit inside a rib_stats_nh_t, and null has to be ruled out first, as
// the find and the walk do, because null would give a bogus pointer here.
rib_stats_nh_t *stats_nh_of(avl_node_type *n)
{
    return reinterpret_cast<rib_stats_nh_t *>(reinterpret_cast<uint8_t *>(n) - offsetof(rib_stats_nh_t, node));
}

// Orders records by table_id alone, so a tree holds one record per table. The ids are compared
// rather than subtracted, since an unsigned difference would wrap: 1 against 0xFFFFFFFF must give
// AVL_LESS. The casts only satisfy stats_nh_of; nothing is written.
avl_compare_t rib_stats_nh_compare(const avl_node_type *a, const avl_node_type *b)
{
    uint32_t x = stats_nh_of(const_cast<avl_node_type *>(a))->table_id;
    uint32_t y = stats_nh_of(const_cast<avl_node_type *>(b))->table_id;
    return x < y ? AVL_LESS : x > y ? AVL_GREATER : AVL_EQUAL;
}
}  // namespace

rib_stats_nh_t *rib_stats_nh_find(rib_stats_client_t *s, uint32_t tableid)
{
    // A client without registrations has no tree, so a null tree means "not found" and is no
    // error.
    if (!s->nh_tree)
        return nullptr;
    // The search key is a whole record on the stack because the comparison goes from the node back
    // to table_id; the other fields are not read.
    rib_stats_nh_t key{};
    key.table_id = tableid;
    avl_node_type *n = avl_search(s->nh_tree, &key.node);
    return n ? stats_nh_of(n) : nullptr;
}

// Makes a zeroed record tied to its client but not yet in the tree; rib_stats_nh_lookup_create
// links it. The owner pointer is what later lets rib_stats_nh_delete reach the tree from the
// record alone.
rib_stats_nh_t *rib_stats_nh_create(rib_stats_client_t *s, uint32_t tableid, const char *name)
{
    auto *r = static_cast<rib_stats_nh_t *>(calloc(1, sizeof(rib_stats_nh_t)));
    if (!r)
        RIB_NOMEM();
    r->owner = s;
    r->table_id = tableid;
    // A null name is stored as an empty string, and a name longer than the field is cut but still
    // terminated.
    snprintf(r->vrf_name, sizeof r->vrf_name, "%s", name ? name : "");
    return r;
}

// Takes the record out of its owner's tree but does not free it; that stays with the caller. False
// means the record was not the one linked under its table id, and the tree is left as it was.
bool rib_stats_nh_delete(rib_stats_nh_t *r)
{
    rib_stats_client_t *s = r->owner;
    // The pointer is compared, not just the id, so a record that was never linked, or a different
    // one with the same table id, does not reach avl_delete, which needs a node that is in the
    // tree.
    if (!s->nh_tree || rib_stats_nh_find(s, r->table_id) != r) {
        RIB_ERRMSG(generic_error, "Failed nh look up", "rib_stats_nh_delete");
        return false;
    }
    avl_delete(s->nh_tree, &r->node);
    // The tree header goes with its last record. The find and the walk take the null pointer as
    // empty, and the next rib_stats_nh_lookup_create allocates a new header.
    if (!avl_first(s->nh_tree)) {
        free(s->nh_tree);
        s->nh_tree = nullptr;
    }
    return true;
}

// Returns the client's record for the table, making the tree and the record when needed. The name
// counts only at creation: a record that already exists keeps the vrf_name it was made with.
rib_stats_nh_t *rib_stats_nh_lookup_create(rib_stats_client_t *s, uint32_t tableid, const char *name)
{
    RIB_ASSERT(s);
    if (rib_stats_nh_t *r = rib_stats_nh_find(s, tableid))
        return r;
    if (!s->nh_tree) {
        s->nh_tree = static_cast<avl_tree *>(calloc(1, sizeof(avl_tree)));
        if (!s->nh_tree)
            RIB_NOMEM();
        avl_tree_init(s->nh_tree, rib_stats_nh_compare);
    }
    rib_stats_nh_t *r = rib_stats_nh_create(s, tableid, name);
    // If the insert is refused the new record belongs to nobody, so it is freed here and the
    // caller gets null.
    if (avl_insert(s->nh_tree, &r->node) != 1) {
        RIB_ERRMSG(generic_error, "Inserted into AVL failed", "rib_stats_nh_lookup_create");
        free(r);
        return nullptr;
    }
    return r;
}

// Counts one registration and hands the shared record back through out, to be given later to
// rib_stats_nh_unregister_update. Three registrations for one table leave one record with
// ref_count 3. When no record could be made, *out is not written, so the caller should set it
// beforehand.
void rib_stats_nh_registration_update(const rib_table_s *table, uint32_t tableid, rib_stats_client_t *s,
                                      rib_stats_nh_t **out, int sync)
{
    RIB_ASSERT(s && out);
    rib_stats_nh_t *r = rib_stats_nh_lookup_create(s, tableid, table ? table->vrf_name : nullptr);
    if (!r)
        return;
    r->ref_count++;
    r->total_next_hop_reg++;
    if (sync)
        r->total_sync_reg++;
    r->last_registration = rib_get_timestamp();
    *out = r;
}

// Drops one reference, and removes and frees the record with the last one. From ref_count 2, the
// first call leaves 1 and adds to total_next_hop_unreg; the second reaches 0, frees the record and
// clears *rec. Only the caller's pointer is cleared, so other copies must not be used after that.
// A null rec or *rec is ignored.
void rib_stats_nh_unregister_update(rib_stats_nh_t **rec)
{
    rib_stats_nh_t *r = rec ? *rec : nullptr;
    if (!r)
        return;
    // A count that is already 0 is not lowered, so it cannot wrap; such a record goes straight on
    // to removal.
    if (r->ref_count)
        r->ref_count--;
    if (r->ref_count) {
        r->total_next_hop_unreg++;
        r->last_registration = rib_get_timestamp();
        return;
    }
    if (!rib_stats_nh_delete(r))
        RIB_ERRMSG(generic_error, "Failed to delete", "rib_stats_nh_unregister_update");
    free(r);
    *rec = nullptr;
}

// Uses the find and not the create, so a table without a next-hop registration is not counted and
// no record without a reference comes into being.
void rib_stats_nh_redist_converge_update(rib_stats_client_t *s, uint32_t tableid)
{
    if (rib_stats_nh_t *r = rib_stats_nh_find(s, tableid)) {
        r->total_converge++;
        // One time stamp serves both fields, so a converge also counts as the latest
        // redistribution.
        r->last_converge = r->last_redist = rib_get_timestamp();
    }
}

void rib_stats_nh_redist_converge_sent_update(rib_stats_client_t *s, uint32_t tableid)
{
    if (rib_stats_nh_t *r = rib_stats_nh_find(s, tableid)) {
        r->total_converge_sent++;
        r->last_converge_sent = rib_get_timestamp();
    }
}

// Calls fn on the records in rising table_id order until it returns false. The result starts at 0
// and is whatever fn leaves in the walk state. The next node is read from the current one after fn
// returns, so fn must not remove or free the record it was given.
zumet rib_stats_nh_walk(rib_stats_client_t *s, rib_stats_nh_walk_fnc fn, void *context)
{
    rib_stats_nh_walk_t w{0, context};
    if (!s->nh_tree)
        return 0;
    for (avl_node_type *n = avl_first(s->nh_tree); n; n = avl_next(n))
        if (!fn(stats_nh_of(n), &w))
            break;
    return w.result;
}

// Overwrites the record pointers without freeing them, so it is for a new structure or one that
// has been through rib_stats_client_proto_delete.
void rib_stats_client_proto_init(rib_stats_client_proto_t *s) { *s = rib_stats_client_proto_t{}; }

// Counts a negative result under its cause. last_result has its own numbering, not the negated
// code: -1 gives 3, -9 gives 8 and -11 gives 9. Codes outside the list, such as -2, change
// nothing.
void rib_stats_route_opt_input_errors(rib_stats_route_op_t *item, int code)
{
    RIB_ASSERT(item);
    switch (code) {
    case -1: item->mem_alloc_error++, item->last_result = 3; break;
    case -3: item->invalid_parameter++, item->last_result = 2; break;
    case -4: item->too_manypaths++, item->last_result = 1; break;
    case -8: item->no_ecmp_support++, item->last_result = 0; break;
    case -9: item->invalid_path_combination++, item->last_result = 8; break;
    case -10: item->path_attribute_too_large++, item->last_result = 10; break;
    case -11: item->invalid_pathid_change++, item->last_result = 9; break;
    default: break;
    }
}

// Stamps the operation with the current time; a caller that already holds a time stamp can use the
// _at form and save the clock read.
void rib_stats_route_opt_inc_result(rib_stats_route_op_t *item, int add, int result, int active, int backup,
                                    uint32_t paths, int attribute_missing)
{
    rib_stats_route_opt_inc_result_at(item, rib_get_timestamp(), add, result, active, backup, paths,
                                      attribute_missing);
}

void rib_stats_route_opt_inc_result_at(rib_stats_route_op_t *item, uint64_t now, int add, int result, int active,
                                       int backup, uint32_t paths, int attribute_missing)
{
    RIB_ASSERT(item);
    // Results 0 and 4 both count as no change, 2 as a change and 8 as the table limit. Other
    // positive values touch no counter in this step, though the add or delete part below still
    // runs.
    if (result < 0) {
        rib_stats_route_opt_input_errors(item, result);
    } else if (result == 0 || result == 4) {
        item->path_nochange++;
        item->last_result = 5;
    } else if (result == 2) {
        item->path_change++;
        if (add == 1)
            item->paths_added++;
        item->last_result = 5;
    } else if (result == 8) {
        item->table_limit++;
        item->last_result = 6;
    }
    // Runs after the result step, so an active or backup add replaces the last_result set there.
    // With add 1, result 2 and backup 1, path_change, paths_added and path_backup each go up by
    // one and last_result ends as 4, not 5.
    if (add) {
        if (active) {
            item->path_active++;
            item->last_result = 5;
        } else if (backup) {
            item->path_backup++;
            item->last_result = 4;
        }
        item->last_route_opt = 1;
    } else {
        item->last_route_opt = 2;
        // The paths argument is used for deletes only; an add counts single paths above.
        item->paths_deleted += paths;
    }
    item->last_opt_time = now;
    if (attribute_missing) {
        item->attribute_not_found++;
        item->last_attribute_not_found_time = now;
    }
}

rib_stats_route_op_t *rib_stats_route_op_record(rib_stats_client_proto_t *s) { return rib_stats_record(s->route_op); }

// Adds the counts gathered in item for one route operation to the client's running record.
// Counters are summed, while the last_ fields are replaced by the newest values.
void rib_stats_route_op_update(int became_outsync, rib_stats_client_proto_t *s, int prefix_added,
                               int prefix_deleted, int prefix_modified, const rib_stats_route_op_t *item)
{
    RIB_ASSERT(s && item);
    // rib_stats_route_opt_inc_result_at sets this stamp on every call, so zero marks an unused
    // item. Returning before rib_stats_record also avoids allocating a record for nothing.
    if (item->last_opt_time == 0)
        return;  // no route operation happened
    rib_stats_route_op_t *r = rib_stats_record(s->route_op);
    // At most one prefix counter moves per call. An add comes first; otherwise a flushed prefix is
    // counted only through prefix_flushed below, and a delete goes before a modify. A modify is
    // split by whether item holds any path add operation.
    if (prefix_added == 1) {
        r->prefix_added++;
    } else if (!item->prefix_flushed) {
        if (prefix_deleted == 1)
            r->prefix_deleted++;
        else if (prefix_modified == 1)
            (item->paths_add_op ? r->prefix_modified_add : r->prefix_modified_del)++;
    }
    r->paths_add_op += item->paths_add_op;
    r->paths_added += item->paths_added;
    r->paths_delete_op += item->paths_delete_op;
    r->paths_deleted += item->paths_deleted;
    r->prefix_flushed += item->prefix_flushed;
    r->paths_flushed += item->paths_flushed;
    r->invalid_op += item->invalid_op;
    r->flushed += item->flushed;
    r->too_manypaths += item->too_manypaths;
    r->invalid_parameter += item->invalid_parameter;
    r->no_ecmp_support += item->no_ecmp_support;
    r->mem_alloc_error += item->mem_alloc_error;
    r->path_backup += item->path_backup;
    r->path_active += item->path_active;
    r->path_change += item->path_change;
    r->path_nochange += item->path_nochange;
    r->table_limit += item->table_limit;
    r->invalid_path_combination += item->invalid_path_combination;
    r->invalid_pathid_change += item->invalid_pathid_change;
    r->path_attribute_too_large += item->path_attribute_too_large;
    r->explicit_del_created += item->explicit_del_created;
    r->explicit_del_ignored += item->explicit_del_ignored;
    if (became_outsync == 1) {
        r->outsync++;
        r->last_outsync = rib_get_timestamp();
    }
    r->last_route_opt = item->last_route_opt;
    r->last_result = item->last_result;
    r->last_opt_time = item->last_opt_time;
    // The time is copied only when item saw a missing attribute; otherwise an item without one
    // would wipe the time of the last real case.
    if (item->attribute_not_found) {
        r->attribute_not_found += item->attribute_not_found;
        r->last_attribute_not_found_time = item->last_attribute_not_found_time;
    }
}

// Puts each advertisement into exactly one of three counters: registered 1 with an existing entry
// is a modification, registered 0 is a delete, and the rest, such as registered 1 without an
// entry, is new.
void rib_stats_update_adv(rib_stats_client_proto_t *s, int registered, int existed, int success)
{
    RIB_ASSERT(s);
    rib_stats_advertisement_t *a = rib_stats_record(s->advertisement);
    a->total_adv++;
    if (success == 1)
        a->success++;
    if (registered == 1 && existed)
        a->modification++;
    else if (registered == 0)
        a->delete_++;
    else
        a->new_adv++;
    a->last_result = success ? 1 : 0;
    a->last_adv_time = rib_get_timestamp();
}

// Every message counts as a completion, but the in-sync count and its time move only when item
// reports one, so an earlier last_insync survives.
void rib_stats_batch_complete_update(rib_stats_client_proto_t *s, const rib_stats_batch_complete_t *item)
{
    RIB_ASSERT(s && item);
    rib_stats_batch_complete_t *r = rib_stats_record(s->batch_complete);
    r->total_complete++;
    if (item->insync) {
        r->insync += item->insync;
        r->last_insync = item->last_insync;
    }
    r->last_complete_msg = rib_get_timestamp();
}

namespace {
// Common update for the converge and the complete-update records, which share one layout. A field
// added to that layout needs its line here to be carried over for both.
void stats_converge_fold(rib_stats_batch_converge_t *r, const rib_stats_batch_converge_t *item)
{
    r->total_converge++;
    if (item->insync) {
        r->insync += item->insync;
        r->last_insync = item->last_insync;
    }
    r->bad_args += item->bad_args;
    r->success += item->success;
    r->last_converge_msg = rib_get_timestamp();
}
}  // namespace

void rib_stats_lwm_complete_update(rib_stats_client_proto_t *s, const rib_stats_complete_update_t *item)
{
    RIB_ASSERT(s && item);
    stats_converge_fold(rib_stats_record(s->complete_update), item);
}

void rib_stats_batch_converge_update(rib_stats_client_proto_t *s, const rib_stats_batch_converge_t *item)
{
    RIB_ASSERT(s && item);
    stats_converge_fold(rib_stats_record(s->batch_converge), item);
}

void rib_stats_batch_rcmd_marker_update(rib_stats_client_proto_t *s, const rcmd_marker_s *m)
{
    RIB_ASSERT(s && m);
    rib_stats_rcmd_marker_t *r = rib_stats_record(s->rcmd_marker);
    (m->attr_type ? r->with_attr_type : r->no_attr_type)++;
    // The priority indexes a four-entry count, so a value of 4 or more is left out of it while the
    // marker still counts by attribute type and sets last_marker.
    if (m->priority < 4)
        r->priority[m->priority]++;
    r->last_marker = rib_get_timestamp();
}

void rib_stats_purge_update(rib_stats_client_proto_t *s, const rib_stats_purge_t *item)
{
    RIB_ASSERT(s && item);
    rib_stats_purge_t *r = rib_stats_record(s->purge);
    r->total_purges++;
    r->total_prefix_deleted += item->total_prefix_deleted;
    r->total_paths_deleted += item->total_paths_deleted;
    // The time comes from item, so it tells when the purge ran and not when it was recorded.
    r->last_purge = item->last_purge;
}

void rib_stats_opaque_update(rib_stats_client_proto_t *s, int add, uint32_t type, int success)
{
    RIB_ASSERT(s);
    // The type is an index into the opaque slots, so it is checked before the slot is touched; a
    // type out of range is dropped without a record.
    if (type >= RIB_STATS_OPAQUE_TYPES)
        return;
    rib_stats_opaque_t *o = rib_stats_record(s->opaque[type]);
    o->total_registration++;
    if (add)
        o->total_add++;
    if (success)
        o->success++;
    o->last_result = success ? 1 : 0;
    o->last_registration = rib_get_timestamp();
}

// Frees the records but not the structure itself, which stays with the caller. Each slot is null
// afterwards, so a second call does no harm and a later update starts again from zeroed counts. A
// new record pointer in the structure has to be added here too.
void rib_stats_client_proto_delete(rib_stats_client_proto_t *s)
{
    if (!s)
        return;
    rib_stats_record_free(s->route_op);
    rib_stats_record_free(s->advertisement);
    rib_stats_record_free(s->batch_complete);
    rib_stats_record_free(s->batch_converge);
    rib_stats_record_free(s->rcmd_marker);
    rib_stats_record_free(s->complete_update);
    rib_stats_record_free(s->purge);
    for (auto &o : s->opaque)
        rib_stats_record_free(o);
}

// No paths means the prefix was withdrawn. With 3 paths, update_sent goes up by one and paths_sent
// by 3; with 0, only prefixes_deleted goes up beside the total. last_redist_delete tells which of
// the two came last. Passing 0 as now takes the time here.
void rib_stats_redist_route_update(rib_stats_redist_t *s, uint32_t paths, int advertise, uint64_t now)
{
    RIB_ASSERT(s);
    rib_stats_redist_route_t *r = rib_stats_record(s->route);
    r->total_redist++;
    if (paths) {
        r->update_sent++;
        r->paths_sent += paths;
        r->last_redist_delete = 0;
        if (advertise)
            r->total_advertisment++;
    } else {
        r->prefixes_deleted++;
        r->last_redist_delete = 1;
    }
    r->last_redist = now ? now : rib_get_timestamp();
}

// Counts one redistribution for the type and adds its entries, so total_tbl_entries is a sum over
// all calls and not the present table size.
void rib_stats_redist_opaque_update(rib_stats_redist_t *s, uint32_t type, uint32_t entries)
{
    RIB_ASSERT(s);
    if (type >= RIB_STATS_OPAQUE_TYPES)
        return;
    rib_stats_redist_entries_t *o = rib_stats_record(s->opaque[type]);
    o->total_redist++;
    o->total_tbl_entries += entries;
    o->last_redist = rib_get_timestamp();
}

void rib_stats_redist_srv6_update(rib_stats_redist_t *s)
{
    RIB_ASSERT(s);
    rib_stats_redist_srv6_t *r = rib_stats_record(s->srv6);
    r->total_redist++;
    r->last_redist = rib_get_timestamp();
}

// As with the client records, the slots are freed and cleared while the structure itself is left
// to its owner.
void rib_stats_client_redist_delete(rib_stats_redist_t *s)
{
    if (!s)
        return;
    rib_stats_record_free(s->route);
    rib_stats_record_free(s->attribute);
    for (auto &o : s->opaque)
        rib_stats_record_free(o);
    rib_stats_record_free(s->srv6);
}
