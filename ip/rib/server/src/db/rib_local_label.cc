// Local labels of route heads and the local-label part of route items.
#include "rib_local_label.h"

#include <stdlib.h>
#include <string.h>

#include "rib_adv.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_db_converge.h"
#include "rib_db_hooks.h"
#include "rib_route_redist_prio.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_feid_path_pair.h"
#include "rib_gc.h"
#include "rib_io.h"
#include "rib_label_rpf.h"
#include "rib_loop.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_queue.h"
#include "rib_route.h"
#include "rib_route_ops.h"
#include "rib_server_debug.h"
#include "rib_wire.h"

namespace {
// Lower distance wins, then lower metric, then the protocol and client ids. Distance 20 with
// metric 100 sorts before distance 110 with metric 5. The first label of the sorted list is the
// head's active one, so this order chooses the label.
int ll_compare(const rib_route_local_label_t *a, const rib_route_local_label_t *b)
{
    if (a->distance != b->distance)
        return a->distance < b->distance ? -1 : 1;
    if (a->metric != b->metric)
        return a->metric < b->metric ? -1 : 1;
    return rib_route_ids_compare(a->protoid, b->protoid, a->client_id, b->client_id);
}

// Fills the debug record with borrowed pointers: out refers to names, so both must live until the
// line is written. The label must still be allocated and have its head set, because the prefix is
// read through it.
void ll_debug(rib_db_t *db, const rib_route_local_label_t *l, rib_proto_t *proto, const char *client,
              rib_debug_local_label *out, rib_debug_table_names *names)
{
    *names = {db->ident.vrf_name, db->ident.table_name, rib_db_afi(), 1};
    *out = {};
    out->table = names;
    out->table_id = db->tableid;
    out->prefix = l->head->prefix;
    out->prefix_len = l->head->prefix_length;
    out->label = (int)l->label;
    out->label_aux = (int)l->distance;
    out->redist_only = l->redist_only != 0;
    out->proto_name = proto ? rib_debug_proto_names(proto->name, proto->instance) : nullptr;
    out->proto_id = l->protoid;
    out->client_name = client;
    out->client_id = l->client_id;
}

// Algorithm labels from the arguments: none or an empty set removes the
// label's; different bytes are a change.
bool ll_apply_algo(rib_route_local_label_t *l, const uint8_t *algo)
{
    // The argument carries its count at byte 2 and the stored copy at byte 0; in both, the 12-byte
    // entries start at byte 4.
    uint16_t n = 0;
    if (algo)
        memcpy(&n, algo + 2, 2);
    // A count above the maximum is treated like an empty set. Dropping a set is reported as a
    // change only if there was one.
    if (!algo || n == 0 || n > RIB_ALGO_LABEL_MAX) {
        bool had = l->algo_labels != nullptr;
        free(l->algo_labels);
        l->algo_labels = nullptr;
        return had;
    }
    uint16_t have = 0;
    if (l->algo_labels)
        memcpy(&have, l->algo_labels, 2);
    // A set of another size is dropped, so a zeroed buffer is taken below and the call reports a
    // change.
    if (l->algo_labels && have != n) {
        free(l->algo_labels);
        l->algo_labels = nullptr;
    }
    bool changed = !l->algo_labels;
    if (!l->algo_labels) {
        l->algo_labels = static_cast<uint8_t *>(calloc(1, RIB_ALGO_LABEL_SET_BYTES));
        if (!l->algo_labels)
            RIB_NOMEM();
    }
    // The new set is laid out as it will be stored, so one compare covers count and entries. Three
    // entries make 4 + 36 = 40 bytes.
    uint8_t set[RIB_ALGO_LABEL_SET_BYTES] = {};
    memcpy(set, &n, 2);
    memcpy(set + 4, algo + 4, 12u * n);
    changed = changed || memcmp(l->algo_labels, set, 4 + 12u * n) != 0;
    memcpy(l->algo_labels, set, 4 + 12u * n);
    return changed;
}

// What is compared of the active label before and after an update. The value and bits are copies,
// so the earlier view keeps them when the label changes; the pointer serves as an identity and is
// not followed.
struct ll_view {
    const rib_route_local_label_t *label;
    uint32_t value;
    uint32_t bits;
};

ll_view ll_view_of(const rib_route_head_t *h)
{
    rib_route_local_label_t *l = nullptr;
    // A head with no active label gives an all-zero view, so gaining or losing one shows as a
    // difference.
    if (!rib_route_head_local_label_get(h, &l))
        return {};
    return {l, l->label,
            ((l->flags & RIB_LOCAL_LABEL_FLAG_WITHHOLD) ? 0x400u : 0u) |
                ((l->flags & RIB_LOCAL_LABEL_FLAG_PREFER_AIB) ? 0x10u : 0u)};
}

bool ll_view_same(const ll_view &a, const ll_view &b)
{
    // The pointer is compared too: when another owner's label becomes active, that is a change
    // even if both carry the same number.
    return a.label == b.label && a.value == b.value && a.bits == b.bits;
}

}  // namespace

rib_route_local_label_t *rib_route_local_label_create(chunk_t *pool, uint32_t *counter)
{
    RIB_ASSERT_MSG(pool != nullptr, "local_label_chunk");
    auto *l = static_cast<rib_route_local_label_t *>(chunk_malloc(pool));
    if (!l)
        return nullptr;
    // The clearing comes before the link's kind is set, which it would otherwise wipe. A new label
    // is on no head's list and no protocol's queue; the caller sees to both.
    memset(l, 0, sizeof *l);
    rib_dtl_set_kind(&l->link, RIB_DTL_LOCAL_LABEL);
    l->label = RIB_LABEL_NONE;
    if (counter)
        ++*counter;
    return l;
}

// The label must already be off its head's list and its protocol's queue, as neither is touched
// here. The algorithm set is a separate heap block and goes first, while the label can still be
// read.
void rib_route_local_label_free(rib_route_local_label_t *l, chunk_t *pool, uint32_t *counter)
{
    free(l->algo_labels);
    l->algo_labels = nullptr;
    int free_ok = chunk_free(pool, l);
    RIB_ASSERT_MSG(free_ok, "free_ok");
    if (counter && *counter)
        --*counter;
}

// Finds the label that an update or delete by this client should act on. An ordinary client gets
// its own label of the protocol, else a mirrored one it can take over, else a stale one. For the
// mirror the call can also delete a label, so pointers to other labels of the head may be invalid
// afterwards.
rib_route_local_label_t *rib_route_local_label_find(rib_db_t *db, rib_route_head_t *h, rib_proto_s *proto,
                                                    uint16_t client_id)
{
    if (!h->rw_lists)
        return nullptr;
    // The mirror takes the protocol's label of any client, else the first
    // label it mirrored; beside the protocol's label, a mirrored label of
    // another protocol is the active's old one and goes.
    if (rib_client_is_mirror(client_id)) {
        // One pass notes the first label of each sort; the delete waits until the walk is over, so
        // the walk does not step through a freed label.
        rib_route_local_label_t *own = nullptr, *first_mirrored = nullptr, *other = nullptr;
        for (rib_route_local_label_t *l = h->rw_lists->labels; l; l = l->next) {
            if (l->protoid == proto->protoid && !own)
                own = l;
            if (l->mirrored && !first_mirrored)
                first_mirrored = l;
            if (l->mirrored && l->protoid != proto->protoid && !other)
                other = l;
        }
        // This label may belong to another protocol; rib_route_local_label_set then moves it to
        // the new one.
        if (!own)
            return first_mirrored;
        rib_proto_t *op = nullptr;
        bool deleted = false;
        // The label is passed in, so the delete does not come back to this lookup. The own label
        // stays on the list, which also keeps the record from being freed.
        if (other && rib_proto_lookup(&db->protos, other->protoid, &op) == 0 && op)
            rib_route_local_label_delete(db, h, other, op, other->client_id, &deleted);
        return own;
    }
    rib_route_local_label_t *mirrored = nullptr, *stale = nullptr;
    for (rib_route_local_label_t *l = h->rw_lists->labels; l; l = l->next) {
        if (l->protoid != proto->protoid)
            continue;
        // The client's own label ends the search at once, even if a mirrored or stale one was met
        // earlier in the list.
        if (l->client_id == client_id)
            return l;
        if (l->mirrored)
            mirrored = l;
        if (l->stale)
            stale = l;
    }
    return mirrored ? mirrored : stale;
}

// Keeps the list sorted. The record must exist, and l must not be on the list yet.
void rib_route_local_label_list_insert(rib_route_head_t *h, rib_route_local_label_t *l)
{
    RIB_ASSERT_MSG(h && h->rw_lists, "rthead && rthead->rw_lists");
    RIB_ASSERT_MSG(l != nullptr, "new_label");
    // Walking the address of the link lets an insert before the first label work like any other.
    rib_route_local_label_t **pp = &h->rw_lists->labels;
    for (; *pp; pp = &(*pp)->next) {
        int retval = ll_compare(l, *pp);
        // Two labels with equal distance, metric and ids would have no defined order, so a tie
        // stops here.
        RIB_ASSERT_MSG(retval != 0, "retval != 0");
        if (retval < 0)
            break;
    }
    l->next = *pp;
    *pp = l;
}

// Takes the label off the head's list and nothing more: it stays allocated and on its protocol's
// queue. A label that is not on the list is left untouched.
void rib_route_local_label_unlink(rib_route_head_t *h, rib_route_local_label_t *l)
{
    if (!h->rw_lists)
        return;
    for (rib_route_local_label_t **pp = &h->rw_lists->labels; *pp; pp = &(*pp)->next)
        if (*pp == l) {
            *pp = l->next;
            l->next = nullptr;
            return;
        }
}

// The list is sorted at insertion alone, so a label whose distance or metric changed has to be
// taken out and put back to reach its place.
void rib_route_local_label_requeue(rib_route_head_t *h, rib_route_local_label_t *l)
{
    rib_route_local_label_unlink(h, l);
    rib_route_local_label_list_insert(h, l);
}

// Creates the client's label or updates the one the lookup finds, and keeps the head's sorted list
// and the protocol's queue in step. On success changed tells whether anything differed, so
// repeating the same label leaves it false. The result is 0, the no-memory error, or an error for
// a mirrored label whose old protocol cannot be found.
zumet rib_route_local_label_set(rib_db_t *db, rib_route_head_t *h, rib_proto_s *proto, rib_client_s *client,
                                const rib_local_label_args *a, bool *changed)
{
    *changed = false;
    const char *cname = client && client->proc_name ? client->proc_name : nullptr;
    uint16_t client_id = client ? client->client_id : 0;
    uint8_t flags = (uint8_t)((a->prefer_aib ? RIB_LOCAL_LABEL_FLAG_PREFER_AIB : 0) |
                              (a->withhold ? RIB_LOCAL_LABEL_FLAG_WITHHOLD : 0));
    rib_route_local_label_t *l = rib_route_local_label_find(db, h, proto, client_id);
    rib_debug_local_label dbg;
    rib_debug_table_names names;
    if (!l) {
        l = rib_route_local_label_create(db->rib_local_label_chunk, &db->rw_local_label_count);
        if (!l)
            return RIB_ERR_NOMEM;
        l->protoid = proto->protoid;
        l->client_id = client_id;
        l->label = a->label;
        // A new label has no earlier distance to keep, so the keep value becomes 0 here; on an
        // update it leaves the stored distance.
        l->distance = a->distance == RIB_LOCAL_LABEL_KEEP_DISTANCE ? 0 : a->distance;
        l->head = h;
        l->metric = a->metric;
        l->redist_only = a->redist_only_given && a->redist_only;
        if (a->flags_given)
            l->flags = flags;
        l->mirrored = rib_client_is_mirror(client_id) ? 1 : 0;
        ll_apply_algo(l, a->algo);
        // The record has to be there before the list insert, which asserts it.
        rib_route_head_create_rw_lists(db, h);
        rib_proto_add_local_label(proto, l);
        rib_route_local_label_list_insert(h, l);
        *changed = true;
        ll_debug(db, l, proto, cname, &dbg, &names);
        rib_server_debug_local_label_add(&dbg, false);
    } else if (rib_client_is_mirror(client_id) && !l->mirrored) {
        // The standby's own producer holds the label: the copy leaves it.
    } else {
        const bool mirror = rib_client_is_mirror(client_id);
        // A departed producer's stale label is taken over.
        if (l->stale || mirror)
            l->client_id = client_id;
        l->stale = 0;
        if (l->label != a->label)
            *changed = true;
        l->label = a->label;
        if (ll_apply_algo(l, a->algo))
            *changed = true;
        // The keep value resolves to the present distance, so it cannot by itself cause a re-sort.
        uint32_t dist = a->distance == RIB_LOCAL_LABEL_KEEP_DISTANCE ? l->distance : a->distance;
        if (dist != l->distance || a->metric != l->metric) {
            // Both sort keys are stored before the label is put back, so it is moved once and to
            // its final place.
            l->distance = dist;
            l->metric = a->metric;
            rib_route_local_label_requeue(h, l);
            *changed = true;
        }
        if (a->redist_only_given && l->redist_only != (uint8_t)a->redist_only) {
            l->redist_only = a->redist_only;
            *changed = true;
        }
        // The flags are replaced as a whole when given: an update with prefer-AIB alone also takes
        // withhold away. When not given, both stay as they are.
        if (a->flags_given && l->flags != flags) {
            l->flags = flags;
            *changed = true;
        }
        if (l->mirrored && mirror && l->protoid != proto->protoid) {
            // The copy follows the active's label to its protocol.
            rib_proto_t *old = nullptr;
            zumet rc = rib_proto_lookup(&db->protos, l->protoid, &old);
            if (rc != 0 || !old) {
                ll_debug(db, l, nullptr, cname, &dbg, &names);
                rib_server_debug_local_label_delete_failed(&dbg);
                return rc != 0 ? rc : RIB_ERR_NOT_FOUND;
            }
            ll_debug(db, l, old, cname, &dbg, &names);
            rib_server_debug_local_label_delete(&dbg);
            // The label leaves the old queue while its protoid still names that protocol and joins
            // the new queue after the id has changed, so id and queue agree at each step.
            rib_proto_remove_local_label(old, l);
            l->protoid = proto->protoid;
            rib_proto_add_local_label(proto, l);
            ll_debug(db, l, proto, cname, &dbg, &names);
            rib_server_debug_local_label_add(&dbg, false);
            *changed = true;
        } else if (l->mirrored && !mirror) {
            // A real client has taken over a mirrored label and becomes its owner; from now on the
            // mirror leaves the label alone.
            l->client_id = client_id;
            l->mirrored = 0;
        }
        ll_debug(db, l, proto, cname, &dbg, &names);
        rib_server_debug_local_label_add(&dbg, true);
    }
    // Labels of different owners with different numbers may share a head. This is reported and
    // does not fail the call, and one line is enough, so the walk stops at the first such label.
    for (rib_route_local_label_t *o = h->rw_lists->labels; o; o = o->next)
        if (o != l && o->label != l->label) {
            ll_debug(db, l, proto, cname, &dbg, &names);
            dbg.client_node = client ? client->node_name : nullptr;
            dbg.existing_label = (int)o->label;
            dbg.existing_proto_id = o->protoid;
            dbg.existing_client_id = o->client_id;
            dbg.mirrored = o->mirrored;
            rib_server_debug_local_label_conflict(&dbg);
            break;
        }
    return 0;
}

// Removes the given label, or the one the lookup finds when l is null; deleted stays false when
// there is none. Afterwards l is invalid and h->rw_lists may be null.
void rib_route_local_label_delete(rib_db_t *db, rib_route_head_t *h, rib_route_local_label_t *l,
                                  rib_proto_s *proto, uint16_t client_id, bool *deleted)
{
    *deleted = false;
    if (!l)
        l = rib_route_local_label_find(db, h, proto, client_id);
    if (!l)
        return;
    RIB_ASSERT_MSG(proto != nullptr, "proto");
    // The mirror's lookup may give a label queued on another protocol.
    rib_proto_t *owner = proto;
    // The label must leave the queue it is really on, so its own protocol is looked up when it
    // differs from the caller's. If that protocol is unknown, the queue step is left out.
    if (l->protoid != proto->protoid && rib_proto_lookup(&db->protos, l->protoid, &owner) != 0)
        owner = nullptr;
    if (owner)
        rib_proto_remove_local_label(owner, l);
    rib_route_local_label_unlink(h, l);
    // This works only after the unlink, since a record that still lists a label is not empty. An
    // RPF list or another label keeps it.
    rib_route_head_free_rw_lists(db, h);
    rib_debug_local_label dbg;
    rib_debug_table_names names;
    // The debug record is filled from the label, so this comes before the free.
    ll_debug(db, l, proto, nullptr, &dbg, &names);
    rib_server_debug_local_label_delete(&dbg);
    rib_route_local_label_free(l, db->rib_local_label_chunk, &db->rw_local_label_count);
    *deleted = true;
}

// Gives the head's active label and 1, or null and 0. A label counts as active only while the
// first route has paths and the head's 0x0200 flag is clear; without that it stays stored but
// unseen by callers.
int rib_route_head_local_label_get(const rib_route_head_t *h, rib_route_local_label_t **out)
{
    *out = nullptr;
    const rib_route_proto_t *first = h->routes;
    if (!first || !rib_route_proto_has_paths(first) || !h->rw_lists || !h->rw_lists->labels || (h->flags & 0x0200))
        return 0;
    rib_route_local_label_t *l = h->rw_lists->labels;
    // Either of these marks on the first route refuses a label of another protocol. A label of the
    // route's own protocol is not affected.
    if (l->protoid != first->protoid && ((first->route_flags & (1u << 29)) || (first->ext_flags & 0x0008)))
        return 0;
    *out = l;
    return 1;
}

// Brings the label's metric back in line with its route after paths were deleted, and re-sorts the
// head's labels because the metric is a sort key. This may change which label is active.
void rib_route_local_label_metric_update_post_path_del(rib_route_proto_t *r, rib_db_t *db)
{
    RIB_ASSERT_MSG(r != nullptr, "proute");
    rib_proto_t *proto = nullptr;
    if (rib_proto_lookup(&db->protos, r->protoid, &proto) != 0)
        return;
    rib_route_local_label_t *l = rib_route_local_label_find(db, r->head, proto, r->client_id);
    // The mirror's route leaves a label of the standby's own producer alone.
    if (!l || (rib_client_is_mirror(r->client_id) && !l->mirrored) || l->metric == r->metric)
        return;
    l->metric = r->metric;
    rib_route_local_label_requeue(r->head, l);
}

// Empties the head's rewrite lists in the order labels, RPF list, queued link, then the record
// itself, which can go only when nothing it counts is left. IID entries are not removed here, and
// while there are any the record stays.
void rib_route_head_release_rw_lists(rib_db_t *db, rib_route_head_t *h)
{
    rib_rw_lists_t *rw = h->rw_lists;
    if (!rw)
        return;
    while (rib_route_local_label_t *l = rw->labels) {
        // The label is taken off the list before it is freed, so the list does not point at freed
        // memory while the queue is updated.
        rw->labels = l->next;
        rib_proto_t *proto = nullptr;
        if (rib_dtl_is_queued(&l->link) && rib_proto_lookup(&db->protos, l->protoid, &proto) == 0)
            rib_proto_remove_local_label(proto, l);
        rib_route_local_label_free(l, db->rib_local_label_chunk, &db->rw_local_label_count);
    }
    // This may free the record, so rw is not used from here on and h->rw_lists is read again.
    rib_server_route_delete_rpf_list(db, h);
    rib_proto_t *proto = nullptr;
    if (h->rw_lists && rib_dtl_is_queued(&h->rw_lists->rpf_link) &&
        rib_proto_lookup(&db->protos, h->rw_lists->rpf_protoid, &proto) == 0)
        rib_proto_remove_rpf_head_list(proto, h);
    if (h->rw_lists)
        rib_route_head_free_rw_lists(db, h);
}

// Applies one label, or its removal, to a prefix and then tells whoever depends on it: the
// protocol's readers, the route queue and forwarding. Views taken before and after the change
// decide what is re-queued. A result of 0 does not by itself mean success, since a head that could
// not be added is reported through err alone. Failures of the label or the RPF list give -1, -3 or
// 11.
int rib_server_route_local_label_update(rib_db_t *db, rib_proto_s *proto, rib_client_s *client,
                                        rib_client_proto_s *cproto, const uint8_t *prefix, uint8_t len,
                                        const rib_local_label_args *in, bool proceed_without_label,
                                        uint32_t item_flags, const uint8_t *list, uint64_t avail,
                                        const coprin_rpf_nbr_st **out_rpf, zumet *err,
                                        rib_server_route_history *hist)
{
    *err = 0;
    if (out_rpf)
        *out_rpf = nullptr;
    // A working copy, because distance and metric are filled in here and the caller's arguments
    // are const.
    rib_local_label_args a = *in;
    if (a.distance == 0)
        a.distance = cproto->distance;
    bool removal = a.label == RIB_LABEL_NONE;
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db, prefix, len);
    if (!h) {
        // Removing a label from an unknown prefix is finished already, and no head is made for it.
        if (removal)
            return 0;
        if ((*err = rib_server_route_head_add(db, prefix, len, &h)) != 0)
            return 0;
    }
    uint16_t client_id = client->client_id;
    rib_route_proto_t *own = rib_route_head_find_proto(h, proto->protoid, client_id);
    // With no route of its own, the client's label gets the largest metric and sorts after the
    // labels of the same distance that have a real one.
    a.metric = own ? own->metric : UINT32_MAX;
    // Both views have to be taken before anything is changed; taken later they would equal the
    // ones after it and hide the change.
    ll_view before = ll_view_of(h);
    rib_feid_path_pair_t pair_before;
    rib_feid_path_pair_init(&pair_before, h);
    bool label_changed = false;
    if (removal) {
        bool any = h->rw_lists && h->rw_lists->labels;
        if (!any && !proceed_without_label)
            return 0;
        bool deleted = false;
        rib_route_local_label_delete(db, h, nullptr, proto, client_id, &deleted);
        if (!deleted)
            return 0;
        label_changed = true;
        // The RPF list goes with the last label. While another owner's label is left, the list
        // stays.
        if (!h->rw_lists || !h->rw_lists->labels) {
            rib_server_route_delete_rpf_list(db, h);
            // The call above may have freed the record, so it is tested again before its link is
            // read.
            if (h->rw_lists && rib_dtl_is_queued(&h->rw_lists->rpf_link))
                rib_proto_remove_rpf_head_list(proto, h);
            // Taking the link off its queue may have removed the last thing that kept the record.
            if (h->rw_lists)
                rib_route_head_free_rw_lists(db, h);
            rib_server_gc_db_schedule(db);
        }
    } else {
        bool changed = false;
        zumet rc = rib_route_local_label_set(db, h, proto, client, &a, &changed);
        if (rc != 0) {
            *err = rc;
            return rc == 0x42d28e00u ? -3 : rc == RIB_ERR_NOMEM ? -1 : 11;
        }
        label_changed = changed;
        if (list) {
            rc = rib_server_route_add_rpf_list(db, nullptr, client_id, h, item_flags, list, avail, out_rpf);
            if (rc != 0) {
                *err = rc;
                return rc == RIB_ERR_NOMEM ? -1 : -3;
            }
            rib_proto_add_rpf_head_list(proto, h);
        }
        // With neither bit the item speaks for a prefix without neighbours, so a list attached
        // earlier is dropped. The keep bit alone is enough to leave it.
        if (!(item_flags & (RIB_ITEM_FLAG_RPF | RIB_ITEM_FLAG_RPF_KEEP))) {
            rib_server_route_delete_rpf_list(db, h);
            if (h->rw_lists && rib_dtl_is_queued(&h->rw_lists->rpf_link))
                rib_proto_remove_rpf_head_list(proto, h);
        }
    }
    // Readers of the route see the label change as a change of the route.
    bool requeued = false;
    if (h->routes && rib_route_proto_has_paths(h->routes)) {
        // The client's own route carries its label to the readers.
        if (label_changed && own) {
            rib_notify_list_clients(&proto->changeq);
            rib_proto_update_route(proto, own);
        }
        ll_view after = ll_view_of(h);
        // A change to a label that is not the active one leaves this view equal, so the head is
        // not re-queued on its account.
        if (!ll_view_same(before, after)) {
            requeued = true;
            rib_route_proto_t *first = h->routes;
            // The ids follow the label: given back here under the label
            // they were keyed with (the paths' ids under the first
            // interface, the head's list under the second), taken again
            // when the re-queued route is sent.
            if (!rib_db_feid_v2_supported() && rib_db_hooks.nh_feid_proute_release_all)
                rib_db_hooks.nh_feid_proute_release_all(db, first);
            else if (rib_db_feid_v2_supported() && rib_db_hooks.nh_feid_del_all_for_prefix)
                rib_db_hooks.nh_feid_del_all_for_prefix(db, h);
            rib_proto_t *fp = nullptr;
            if (rib_proto_lookup(&db->protos, first->protoid, &fp) == 0) {
                rib_notify_list_clients(&fp->changeq);
                rib_proto_update_route(fp, first);
            }
            rib_db_update_route(db, h, rib_derive_updated_redist_priority(db, h));
            if (hist) {
                hist->route_changed = 1;
                // An entry already in the history is left alone. Old and new route are the same
                // here because the label changed, not the choice of route.
                if (!hist->rthead) {
                    hist->rthead = h;
                    hist->old_active_route = first;
                    hist->new_active_route = first;
                }
            }
        }
    }
    // Forwarding's entry takes its labels from the encapsulation-id view. A
    // head without routes has no entry to change.
    rib_feid_path_pair_t pair_after;
    rib_feid_path_pair_init(&pair_after, h);
    // Catches what the label view does not hold, such as another RPF list or a label protocol that
    // no longer matches the route. A head re-queued above is not queued a second time.
    if (!requeued && h->routes && rib_feid_path_pair_differs(&pair_before, &pair_after))
        rib_db_update_route(db, h, rib_derive_updated_redist_priority(db, h));
    return 0;
}

namespace {
// The label step of a route item whose protocol registered for it.
__attribute__((noinline)) int registered_route_local_label(rib_db_t *db, rib_proto_s *proto, rib_client_s *client,
                                                           rib_client_proto_s *cproto, const uint8_t *prefix,
                                                           uint8_t len, const uint8_t *item, const uint8_t *set,
                                                           uint32_t set_len, const uint8_t *rpf_list, int state,
                                                           rib_server_route_history *hist, uint32_t label)
{
    // Turns the raw item into label arguments, runs the update and maps its result to the item's
    // state; the state passed in comes back when nothing went wrong that has a state of its own.
    rib_local_label_args a{};
    a.label = label;
    uint32_t flags = be32(item + 8);
    a.distance = be16(item + 6);
    // A batch route item always carries its attributes: the route flags'
    // bit 30 keeps the label out of forwarding; the extended flags, unless
    // their bit 7 marks them absent, give prefer-AIB (bit 4) and withhold
    // advertisement (bit 10).
    const uint32_t ext = be32(item + 28);
    a.redist_only_given = true;
    a.redist_only = flags & 0x40000000u;
    a.flags_given = !(ext & 0x80u);
    a.prefer_aib = ext & 0x10u;
    a.withhold = ext & 0x400u;
    // The algorithm labels are the route attribute of type 13 (the set was
    // checked entry by entry before).
    for (uint32_t off = 0; off + 4 <= set_len;) {
        // Each attribute has its type at byte 0, its payload length at bytes 2 and 3 and the
        // payload from byte 4. A length of 40 therefore moves on by 44 bytes.
        uint16_t elen;
        memcpy(&elen, set + off + 2, 2);
        if (set[off] == 13)
            a.algo = set + off + 4;
        off += 4u + elen;
    }
    // Every batch item goes through the list's attach, which clears the
    // keep mark of an item without it; the list is read only when the item
    // says it is there.
    const uint8_t *list = rpf_list;
    // The size follows from the list's own count: 2 neighbours give 8 + 48 = 56. Without the RPF
    // bit it is 0, and the attach returns before it looks at the size.
    uint64_t avail = list && (flags & RIB_ITEM_FLAG_RPF) ? RIB_RPF_LIST_HEAD + 24ull * list[1] : 0;
    zumet err = 0;
    int r = rib_server_route_local_label_update(db, proto, client, cproto, prefix, len, &a, false, flags, list, avail,
                                                nullptr, &err, hist);
    if (r == -3)
        return -3;
    // No memory and the other label errors share state 1, while -3 above is passed on unchanged.
    if (r == -1 || r == 11)
        return 1;
    // The prefix limit arrives together with result 0, because the update returns 0 when the head
    // cannot be added. It has to be read from err.
    if (r == 0 && err == RIB_ERR_PREFIX_LIMIT)
        return 3;
    return state;
}
}  // namespace

// Entry point for the label part of a batch route item. The item's state is returned unchanged
// unless the protocol registered for labels and the update reports a failure with its own state.
int rib_batch_route_local_label(rib_db_t *db, rib_proto_s *proto, rib_client_s *client, rib_client_proto_s *cproto,
                                const uint8_t *prefix, uint8_t len, const uint8_t *item, const uint8_t *set,
                                uint32_t set_len, const uint8_t *rpf_list, int state, rib_server_route_history *hist)
{
    // Without the registration only the label is read: the arguments are
    // not built for every route.
    const uint32_t label = be32(item + 20);
    if (!cproto || !(cproto->reg_flags & 0x80u)) {
        // A label sent without the registration is logged and otherwise ignored; the route itself
        // goes on with its state.
        if (label != RIB_LABEL_NONE)
            RIB_ERRMSG(opaque_flag_mismatch, client->proc_name, 0x80u);
        return state;
    }
    return registered_route_local_label(db, proto, client, cproto, prefix, len, item, set, set_len, rpf_list, state,
                                        hist, label);
}
