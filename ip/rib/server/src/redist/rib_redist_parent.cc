// Inherited (parent) redistribution registrations.
#include "rib_redist_parent.h"

#include <stddef.h>
#include <string.h>

#include <vector>

#include "rib_debug.h"
#include "rib_io.h"
#include "rib_msgcat.h"
#include "rib_server_redist.h"
#include "rib_trace.h"

namespace {
// The classes a child and its parent are compared at. Both ends are inclusive, which gives twelve
// classes.
constexpr int k_parent_levels_first = 2, k_parent_levels_last = 13;

// Kinds of queue links that are places in the queue and not changes.
// rib_server_find_route_between_parent_child steps over them, so a child with nothing but such
// links before its parent's marker counts as level with it.
bool parent_is_marker_kind(uint16_t k)
{
    return k == 2 || k == 3 || k == 6 || k == 13 || k == 15 || k == 17 || k == 26;
}

// Log arguments go to string formats, so a null name becomes an empty string.
const char *parent_text(const char *s) { return s ? s : ""; }

// The marker array starts at class 2: class 2 is element 0 and class 13 element 11. A class below
// 2 would index before the array, so callers stay within k_parent_levels_first to
// k_parent_levels_last.
rib_dtl_link_t *parent_marker(rib_client_redist_table_t *t, int cls)
{
    return &t->complete_table.route_markers[cls - 2];
}

// Takes child off the parent's list. Walking the address of the link, not the node, lets the same
// assignment serve the head and a later element.
void parent_unlink_child(rib_client_redist_table_t *parent, rib_client_redist_table_t *child)
{
    for (rib_client_redist_table_t **pp = &parent->children; *pp; pp = &(*pp)->next_child)
        if (*pp == child) {
            *pp = child->next_child;
            break;
        }
    child->next_child = nullptr;
    // The count stops at zero instead of wrapping.
    if (parent->child_refcount)
        parent->child_refcount--;
}

}  // namespace

// The caught-up levels a child still owes go back to its client's count.
void rib_redist_child_give_back_levels(rib_client_redist_table_t *t)
{
    // With the full mask nothing is owed, so a repeated call changes nothing.
    if (t->caught_up_with_parent == RIB_REDIST_CAUGHT_ALL)
        return;
    // Each clear bit among 0 to 13 stands for one request counted at the client. A mask of 0x7FF3
    // lacks bits 2 and 3, so the client's count goes down by two.
    for (int p = 0; p <= k_parent_levels_last; p++) {
        if (t->caught_up_with_parent & (1u << p))
            continue;
        // The count is shared by the client's registrations. If it is used up already, the
        // mismatch is logged for this level and the count is left at zero, not wrapped.
        if (t->client->num_child_redist_list_requests < 1) {
            RIB_ERRMSG(err_child_redist_requests, "Unexpected count of child redist requests during unregister",
                       (int)t->client->num_child_redist_list_requests, __LINE__, (const char *)t->client->proc_name,
                       (int)t->client->client_id, t->tableid, "", "", "");
            continue;
        }
        t->client->num_child_redist_list_requests--;
    }
    // Set even when the count ran short, so that no level can be given back a second time.
    t->caught_up_with_parent = RIB_REDIST_CAUGHT_ALL;
}

// Both refusals come before the first write, so a failed attach leaves t and the parent as they
// were.
zumet rib_redist_parent_attach(rib_client_t *c, rib_client_t *parent, rib_client_redist_table_t *t)
{
    rib_client_redist_table_t *pt = parent->redist ? rib_redist_tinfo_find(parent->redist, t->tableid) : nullptr;
    if (!pt)
        return RIB_ERR_PARENT_NOT_REGISTERED;
    // Inheritance is one level deep: a registration that follows a parent cannot be a parent
    // itself. The walks therefore compare a child with a single parent marker per class.
    if (pt->parent) {
        RIB_ERRMSG(invalid_fundle_registration, (const char *)c->proc_name, (int)c->client_id,
                   (const char *)parent->proc_name, (int)parent->client_id);
        return 22;
    }
    // Pushes t at the head of the parent's list. This overwrites t->next_child, so t must not be
    // on another parent's list at this point.
    t->parent = pt;
    t->next_child = pt->children;
    pt->children = t;
    pt->child_refcount++;
    return 0;
}

void rib_redist_child_leave(rib_db_t *db, rib_client_redist_table_t *t)
{
    rib_client_redist_table_t *pt = t->parent;
    if (!pt)
        return;
    // Only takes the result of the search below; the log message does not print it.
    int prio = 14;
    // The check must run before the unlinking, because the search reads t->parent. Mark is 0, so
    // it reports without putting the child out of sync. It is skipped for a child that still owes
    // levels, where changes before the parent are expected, and when there is no db to name in the
    // message.
    if (t->caught_up_with_parent == RIB_REDIST_CAUGHT_ALL && db &&
        rib_server_find_route_between_parent_child(t, 0, &prio)) {
        RIB_ERRMSG(child_parent_mismatch, (const char *)t->client->proc_name, (const char *)t->client->node_name,
                   (int)t->client->client_id, parent_text(db->ident.vrf_name), parent_text(db->ident.table_name),
                   rib_safi_text(db->ident.safi), t->tableid);
    }
    rib_redist_child_give_back_levels(t);
    parent_unlink_child(pt, t);
    t->parent = nullptr;
}

void rib_server_redist_reset_parent_marker(rib_db_t *db, rib_client_redist_table_t *parent)
{
    (void)db;
    // An unexpected client name is logged and nothing more; the children are detached all the
    // same.
    if (strncmp(parent->client->proc_name, "fundle", 6) != 0)
        rib_debug_line(RIB_DEBUG_REDIST, "%s Strange, redist reset parent (table 0x%x) is not fundle, %s (%d)",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), parent->tableid, parent->client->proc_name,
                       parent->client->client_id);
    // Every child goes, whatever its name: a child left pointing at a freed
    // parent would read through a dangling record.
    while (parent->children) {
        // The head is taken each time round. parent_unlink_child removes it from the list, and
        // that is what ends the loop.
        rib_client_redist_table_t *t = parent->children;
        rib_client_t *cc = t->client;
        rib_pthread_mutex_lock(cc->mutex, "rib_server_redist_reset_parent_marker");
        // Settles classes 2 to 13 only; the other bits of the mask stay as they are, unlike in
        // rib_redist_child_give_back_levels. The bit is set together with the decrement so that a
        // level is counted once.
        for (int p = k_parent_levels_first; p <= k_parent_levels_last; p++)
            if (!(t->caught_up_with_parent & (1u << p))) {
                if (cc->num_child_redist_list_requests)
                    cc->num_child_redist_list_requests--;
                t->caught_up_with_parent |= 1u << p;
            }
        parent_unlink_child(parent, t);
        t->parent = nullptr;
        // A class whose marker is on no queue is left alone. By now the parent link is gone, so a
        // later walk of these classes no longer stops at the parent's marker.
        for (int p = k_parent_levels_first; p <= k_parent_levels_last; p++)
            if (rib_dtl_is_queued(parent_marker(t, p)))
                rib_client_redist_table_outsync(t, p);
        rib_notify_client(cc, 1, RIB_DBG_STR_REDIST_LIST);
        rib_pthread_mutex_unlock(cc->mutex, "rib_server_redist_reset_parent_marker");
    }
}

void rib_redist_parent_retarget(rib_db_t *db, rib_client_redist_table_t *parent)
{
    // Detached, a child update group would have no parent to catch up with
    // and could never merge. Left where it stood, ahead of a parent that
    // sends the table again, it would read the rest alone and report itself
    // caught up while the parent is still behind it. At the parent's place
    // it owes nothing the parent will not send: it is level at once, and
    // its forwarding gets the table again through the merged group.
    for (rib_client_redist_table_t *t = parent->children; t; t = t->next_child) {
        // Unlike in the reset, the children stay linked to the parent, so the list can be walked
        // plainly.
        rib_client_t *cc = t->client;
        rib_pthread_mutex_lock(cc->mutex, "rib_redist_parent_retarget");
        // What is still owed is settled before the markers move, so the child counts as caught up
        // at 2 to 13 when it is woken.
        for (int p = k_parent_levels_first; p <= k_parent_levels_last; p++)
            if (!(t->caught_up_with_parent & (1u << p))) {
                if (cc->num_child_redist_list_requests)
                    cc->num_child_redist_list_requests--;
                t->caught_up_with_parent |= 1u << p;
            }
        rib_db_client_markers_to_parent(db, t);
        rib_debug_line(RIB_DEBUG_REDIST, "%s client %s (%d) table 0x%x: starts again with its parent %s (%d)",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), cc->proc_name, cc->client_id, t->tableid,
                       parent->client->proc_name, parent->client->client_id);
        rib_notify_client(cc, 1, RIB_DBG_STR_REDIST_LIST);
        rib_pthread_mutex_unlock(cc->mutex, "rib_redist_parent_retarget");
    }
}

bool rib_server_redist_child_reached_parent(rib_client_redist_table_t *t, int cls, rib_dtl_link_t *l)
{
    // Compares the link's address, so a marker of another client, or the parent's marker of
    // another class, does not stop the walk.
    if (!t->parent || l != parent_marker(t->parent, cls))
        return false;
    // The bit makes the count go down once per class. If the child meets the same marker again
    // later, only the in-sync step below is repeated.
    if (!(t->caught_up_with_parent & (1u << cls))) {
        t->caught_up_with_parent |= 1u << cls;
        if (t->client->num_child_redist_list_requests)
            t->client->num_child_redist_list_requests--;
        rib_debug_line(RIB_DEBUG_REDIST,
                       "%s not yet caught parent for client %s (%d) num_child = %d priority %d caught_parent 0x%x",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), t->client->proc_name, t->client->client_id,
                       (int)t->client->num_child_redist_list_requests, cls, t->caught_up_with_parent);
    }
    rib_client_redist_table_insync(t, cls);
    return true;
}

void rib_server_redist_mark_child_outsync(rib_client_redist_table_t *parent, int cls)
{
    // Must run while the parent's marker is still in its old place, since a woken child reads up
    // to wherever that marker stands.
    for (rib_client_redist_table_t *t = parent->children; t; t = t->next_child) {
        // A child with no marker queued at this class is neither put out of sync nor woken.
        if (!rib_dtl_is_queued(parent_marker(t, cls)))
            continue;
        rib_client_t *cc = t->client;
        rib_pthread_mutex_lock(cc->mutex, "rib_server_redist_mark_child_outsync");
        rib_client_redist_table_outsync(t, cls);
        rib_notify_client(cc, 1, RIB_DBG_STR_PRECEDING_CLIENT);
        rib_pthread_mutex_unlock(cc->mutex, "rib_server_redist_mark_child_outsync");
    }
}

int rib_server_find_route_between_parent_child(rib_client_redist_table_t *t, int mark, int *prio)
{
    if (!t->parent)
        return 0;
    // Goes up from class 2 and returns at the first hit, so *prio is the lowest class with a
    // change, and with mark set only that class goes out of sync.
    for (int p = k_parent_levels_first; p <= k_parent_levels_last; p++) {
        rib_dtl_link_t *m = parent_marker(t, p), *pm = parent_marker(t->parent, p);
        if (!rib_dtl_is_queued(m))
            continue;
        // Starts just after the child's marker and ends at the parent's marker or at the end of
        // the queue. With the order child marker, another marker, parent marker nothing is found;
        // a change in between gives 1.
        for (rib_dtl_link_t *l = m->next; l && l != pm; l = l->next) {
            if (parent_is_marker_kind(rib_dtl_kind(l)))
                continue;
            if (mark) {
                rib_client_redist_table_outsync(t, p);
                rib_trace(RIB_TRACE_FUNDLE, RIB_TP_REDIST_CHILD_OUTSYNC, (uint64_t)t->client->client_id,
                          (uint64_t)t->tableid, (int64_t)-1);  // no update group
            }
            *prio = p;
            return 1;
        }
    }
    // *prio is not written here, so callers preset it to 14.
    return 0;
}

void rib_server_get_outsync_table_for_child(rib_client_t *c, rib_client_redist_table_t **out,
                                            rib_client_redist_table_t *start, int *prio)
{
    const char *ctx = "rib_server_get_outsync_table_for_child";
    *out = nullptr;
    *prio = 14;
    // The registrations' tables, in tree order from start: each is walked
    // under its own table lock, taken before the client mutex.
    std::vector<uint32_t> ids;
    // Only table ids are kept from this pass. The mutex has to be dropped before a table is
    // locked, and a registration may go in the meantime.
    rib_pthread_mutex_lock(c->mutex, ctx);
    if (c->redist && c->num_child_redist_list_requests == 0) {
        avl_node_type *n = start ? &start->tree_node : avl_first(&c->redist->table_tree);
        // The tree node lies inside the registration record; subtracting its offset gives the
        // record.
        for (; n; n = avl_next(n))
            ids.push_back(reinterpret_cast<rib_client_redist_table_t *>(reinterpret_cast<uint8_t *>(n) -
                                                                        offsetof(rib_client_redist_table_t, tree_node))
                              ->tableid);
    }
    rib_pthread_mutex_unlock(c->mutex, ctx);
    for (uint32_t id : ids) {
        rib_db_t *db = nullptr;
        // A table that can no longer be looked up is passed over.
        if (rib_db_lookup(id, &db, 0, ctx) != 0)
            continue;
        rib_pthread_mutex_lock(c->mutex, ctx);
        // Found anew by id, as the registration may have gone while the mutex was free. The
        // request count is tested again below for the same reason.
        rib_client_redist_table_t *t = c->redist ? rib_redist_tinfo_find(c->redist, id) : nullptr;
        int p = 14;
        bool found = t && c->num_child_redist_list_requests == 0 && rib_server_find_route_between_parent_child(t, 1, &p);
        rib_pthread_mutex_unlock(c->mutex, ctx);
        rib_db_release(db, ctx);
        if (found) {
            *out = t;
            *prio = p;
            // Stops at the first hit, so later registrations are neither searched nor marked in
            // this call.
            return;
        }
    }
}

void rib_redist_child_fetch_check(rib_client_t *c)
{
    rib_pthread_mutex_lock(c->mutex, "rib_redist_child_fetch_check");
    bool check = false;
    // A cheap test under the mutex alone. It keeps the table locks and queue walks away from
    // clients that still have tables out of sync or child requests open.
    if (c->redist && c->redist->num_tables_outsync == 0 && c->num_child_redist_list_requests == 0) {
        // Looks at the first registration on this list only: if it has a parent, the full search
        // is made.
        rib_dtl_link_t *first = c->redist->redist_table_list[RIB_REDIST_LEVELS].head;
        check = first && reinterpret_cast<rib_client_redist_table_t *>(reinterpret_cast<uint8_t *>(first) -
                                                                       offsetof(rib_client_redist_table_t, link))
                             ->parent;
    }
    rib_pthread_mutex_unlock(c->mutex, "rib_redist_child_fetch_check");
    if (!check)
        return;
    rib_client_redist_table_t *t = nullptr;
    int prio = 14;
    // The mutex is released above because the search takes table locks first. The useful effect is
    // the out-of-sync mark made inside the search; the result here only feeds the debug line.
    rib_server_get_outsync_table_for_child(c, &t, nullptr, &prio);
    if (t)
        rib_debug_line(RIB_DEBUG_REDIST, "%s client %s (%d) table 0x%x: changes before its parent at priority %d",
                       rib_debug_pre(RIB_DEBUG_REDIST, nullptr), c->proc_name, c->client_id, t->tableid, prio);
}
