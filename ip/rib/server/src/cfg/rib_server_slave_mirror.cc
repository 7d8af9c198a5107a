// The standby's replay of what it fetched from the active: protocols,
// routes with their paths, table convergence, opaque data, the encap ids
// of GRID sync lists, SRv6 settings, opcodes and static endpoints. Every
// update that cannot be applied is logged and skipped; the fetch goes on
// with the next one.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "coprin_route_generic.h"
#include "coprin_srv6_update.h"
#include "rib_adv.h"
#include "rib_batch.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_local_label.h"
#include "rib_msgcat.h"
#include "rib_opaque_db.h"
#include "rib_path_build.h"
#include "rib_pathlist_shared.h"
#include "rib_proto_reg.h"
#include "rib_proto_sync.h"
#include "rib_role.h"
#include "rib_server_feid.h"
#include "rib_server_grid_ha.h"
#include "rib_server_iid_rw.h"
#include "rib_server_nh_db.h"
#include "rib_server_nhid.h"
#include "rib_route_lookup.h"
#include "rib_route_proto_path.h"
#include "rib_server_slave.h"
#include "rib_server_welk.h"
#include "rib_trace.h"
#include "rib_util.h"
#include "rib_vpn_attr.h"
#include "sidmgr_server.h"
#include "sidmgr_standin.h"
#include "tarnel/rib_native.h"
#include "tarnel/rib_lib_api.h"

namespace {
// The purge argument handed to the protocol registration in rib_slave_protoid_cb. The first value
// applies when the name is "local-srv6" and the instance is "sidmgr", both matched exactly; any
// other pair gets the second.
constexpr uint32_t k_purge_sidmgr = 300, k_purge_other = 2700;
constexpr uint32_t k_reg_no_ecmp = 0x200;

const char *mirror_pre() { return rib_debug_pre(RIB_DEBUG_SLAVE, nullptr); }

// The fetch hands its context through as a void pointer. A null pointer stays null through the
// cast, so a callback tests the result of this function before it uses the context.
rib_slave_redist_context_t *ctx_of(void *p) { return static_cast<rib_slave_redist_context_t *>(p); }

// The block fetched before the active went holds routes its producers may
// have seen acknowledged: it is applied whole, also once the role changed.
bool dropped_after_switchover(const char *fn)
{
    // This asks whether mirroring is still on, not whether the process is standby: right after a
    // switchover the two differ while the last block is being replayed. True from this function
    // means "logged and dropped", and the callers return at once without touching a table.
    if (rib_slave_mirroring())
        return false;
    // The role is worked out for the log line alone; it plays no part in the decision above.
    const char *role = rib_server_is_issu_role_primary()     ? "ISSU_PRIMARY"
                       : rib_server_is_issu_role_secondary() ? "ISSU_SECONDARY"
                                                             : "ISSU_UNKNOWN";
    rib_debug_line(RIB_DEBUG_SLAVE, "%s %s rib issu role is %s, dropping update.", mirror_pre(), fn, role);
    return true;
}

// Removes our route for the active's protocol r->source, together with our local label on the
// head. The caller must have made ctx hold the table for writing. Returns -3 when the protocol or
// the client's instance of it is missing, otherwise the result of the server's delete, even when
// the label step afterwards did some work.
int route_delete(rib_slave_redist_context_t *ctx, const coprin_route2 *r, const uint8_t *prefix, uint8_t plen)
{
    rib_db_t *db = ctx->db;
    rib_proto_t *proto = rib_slave_lookup_proto(db, r->source);
    // The client's instance is looked up by the local protocol id. r->source is the active's
    // number and may name a different protocol here, so it is used for the mapping and the log
    // line only.
    rib_client_proto_t *cp = proto ? rib_client_proto_find(ctx->client, db->tableid, proto->protoid) : nullptr;
    if (!proto || !cp) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s: %s Error No matching proto for protoid %d", mirror_pre(), "rib_slave_route_delete",
                       r->source);
        return -3;
    }
    // A path part naming no path: the whole route goes.
    rib_server_route_mod_args a;
    rib_server_route_mod_args_init(&a, prefix, plen);
    a.timestamp = rib_get_timestamp();
    uint32_t n = 0;
    zumet err = 0;
    int res = rib_server_route_delete(db, proto, ctx->client->client_id, &a, nullptr, &n, &err);
    // No route of ours (a producer here took it over): a label we mirrored
    // before would otherwise stay on the head for good.
    bool stray_label = false;
    if (res == 4)
        if (rib_route_head_t *h = rib_server_db_lookup_exact_head(db, prefix, plen))
            stray_label = rib_route_local_label_find(db, h, proto, ctx->client->client_id) != nullptr;
    if (res == 0 || res == 2 || res == 3 || stray_label) {
        // With just a stray label to remove, no route of ours has changed, so the protocol's
        // change is not signalled. For results 0, 2 and 3 it is signalled, with the same timestamp
        // the delete carried.
        if (!stray_label)
            rib_server_client_proto_route_changed(db, proto, cp, a.timestamp);
        // A head left behind (other protocols' routes) keeps no label of ours;
        // left with nothing at all it goes, as after a batch's label step.
        if (rib_route_head_t *h = rib_server_db_lookup_exact_head(db, prefix, plen)) {
            // An update with the label set to RIB_LABEL_NONE is how a label is taken off.
            // local_label_mirror uses the same form when the active's route carries no label.
            rib_local_label_args none{};
            none.label = RIB_LABEL_NONE;
            zumet lerr = 0;
            rib_server_route_local_label_update(db, proto, ctx->client, cp, prefix, plen, &none, false, 0, nullptr, 0,
                                                nullptr, &lerr, nullptr);
            // The head is looked up again and tested for null, so nothing here relies on the old
            // pointer surviving the label update. It is removed only with no routes, no
            // advertisements and empty rw lists, and only in a table that does not hold on to its
            // empty heads.
            h = rib_server_db_lookup_exact_head(db, prefix, plen);
            if (h && !h->routes && !h->adverts && rib_route_head_rw_lists_empty(db, h) && !db->hold_empty_heads)
                rib_route_head_remove_empty(db, h, false);
        }
    }
    // The sweep of the shared path lists' delete list comes last, once the route, label and head
    // steps are over. route_add ends in the same way.
    rib_pathlist_shared_db_sweep_del_list(db);
    return res;
}

// The active's advertisements of the route: its protocols, in order, as
// ours. A protocol unknown here ends the list.
void advertisement_add(rib_slave_redist_context_t *ctx, rib_db_t *db, rib_route_head_t *head, const uint8_t *list)
{
    // The list is a 32-bit count followed by 16-bit protocol ids from byte 4, so id k sits at 4 +
    // 2k: the third one (k = 2) is read at byte 8. memcpy is used because a byte array promises no
    // alignment for wider reads.
    uint32_t n;
    memcpy(&n, list, 4);
    for (uint32_t k = 0; k < n; k++) {
        uint16_t id;
        memcpy(&id, list + 4 + 2 * k, 2);
        rib_proto_t *proto = rib_slave_lookup_proto(db, id);
        // The two failures here differ. An id with no local protocol stops the walk and leaves the
        // advertisements already set in place, while a failed set further down is logged and the
        // loop moves on to the next id.
        if (!proto) {
            rib_debug_line(RIB_DEBUG_SLAVE, "%s: %s Error No matching proto for protoid %d", mirror_pre(),
                           "rib_slave_advertisement_add", id);
            RIB_ERRMSG(generic_error, "Error: No matching proto found for synced protoid on slave rib", "");
            return;
        }
        rib_client_proto_t *cp = rib_client_proto_find(ctx->client, db->tableid, proto->protoid);
        if (!cp || rib_route_head_set_advertisement(head, db, proto, cp, 0, 0, nullptr) != 0)
            rib_debug_line(RIB_DEBUG_SLAVE, "%s: %s Error setting advertisement", mirror_pre(),
                           "rib_slave_advertisement_add");
    }
}

// No list from the active: the advertisements ours hold on the head go.
void advertisement_delete(rib_slave_redist_context_t *ctx, rib_db_t *db, rib_route_head_t *head)
{
    const uint16_t me = ctx->client->client_id;
    // The scan restarts from the front of the list after each removal, because unsetting changes
    // the list being walked. Entries already marked deleted are passed over, so an entry that is
    // merely marked is not picked a second time.
    for (;;) {
        rib_route_advertisement_t *a = head->adverts;
        while (a && (a->client_id != me || a->deleted))
            a = a->next;
        if (!a)
            return;
        rib_proto_t *proto = nullptr;
        // Leaving on failure is what ends the loop here: the entry would still be on the list, and
        // the next scan would pick the same one again. The failed unset below returns for the same
        // reason.
        if (rib_proto_lookup(&db->protos, a->protoid, &proto) != 0)
            return;
        rib_client_proto_t *cp = rib_client_proto_find(ctx->client, db->tableid, proto->protoid);
        if (!cp || rib_route_head_unset_advertisement(head, db, proto, cp) != 0) {
            rib_debug_line(RIB_DEBUG_SLAVE, "%s: %s Error unsetting advertisement", mirror_pre(),
                           "rib_slave_advertisement_delete");
            return;
        }
    }
}

// The route's local label after its paths, with its algorithm labels: set
// under the label's own protocol, or ours removed when the active's route
// has none.
void local_label_mirror(rib_slave_redist_context_t *ctx, rib_db_t *db, rib_route_head_t *head, rib_proto_t *proto,
                        rib_client_proto_t *cp, const coprin_route2 *r)
{
    // The argument starts out zeroed and takes the active's label as it is. When that is
    // RIB_LABEL_NONE, the code skips the filling below and the same update call at the end removes
    // our label instead of setting one.
    rib_local_label_args a{};
    a.label = r->local_label;
    uint8_t algo[RIB_ALGO_LABEL_SET_BYTES] = {};
    // The route's own protocol is the default and serves the removal case. A route with a label
    // replaces both pointers, since the active may hold the label under another protocol than the
    // route.
    rib_proto_t *lp = proto;
    rib_client_proto_t *lcp = cp;
    if (r->local_label != RIB_LABEL_NONE) {
        // The label's protocol not mirrored here is the active's fault.
        lp = rib_slave_lookup_proto(db, r->local_label_protoid);
        lcp = lp ? rib_client_proto_find(ctx->client, db->tableid, lp->protoid) : nullptr;
        // Returning here leaves whatever label the head already has untouched. The paths have been
        // added by this time, so the route stays in place without the new label.
        if (!lp || !lcp) {
            rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: label protocol %d of label %u unknown here, label skipped",
                           mirror_pre(), "rib_slave_route_add", (int)r->local_label_protoid, r->local_label);
            RIB_ERRMSG(generic_error, "Local label update failed on standby", "");
            return;
        }
        a.distance = r->distance;
        // The active stamps its label's prefer-AIB (bit 4) and withhold
        // advertisement (bit 10) into the route's extended flags.
        a.flags_given = true;
        // Two bits are picked out of the route's extended flags: 0x410, for example, turns both
        // on, while 0x010 gives prefer_aib alone. The full word reaches the route separately,
        // through rib_slave_fill_route_add_args.
        a.prefer_aib = r->extended_flags & 0x10u;
        a.withhold = r->extended_flags & 0x400u;
        // The label's algorithm labels come with it: the set as a batch
        // attribute gives it (count at 2, 12-byte entries from 4).
        uint16_t n = r->num_algo_labels > RIB_ALGO_LABEL_MAX ? (uint16_t)RIB_ALGO_LABEL_MAX : r->num_algo_labels;
        if (n) {
            memcpy(algo + 2, &n, 2);
            // Entry i starts at 4 + 12i and holds the algorithm id in its byte 3, the label from
            // byte 4 and the metric from byte 8. For i = 2 the entry starts at 28, so these land
            // at 31, 32 and 36. Bytes not written stay zero from the initialiser.
            for (uint16_t i = 0; i < n; i++) {
                uint8_t *e = algo + 4 + 12u * i;
                e[3] = r->algo_label[i].algo_id;
                memcpy(e + 4, &r->algo_label[i].label, 4);
                memcpy(e + 8, &r->algo_label[i].metric, 4);
            }
            a.algo = algo;
        }
    } else if (!rib_route_local_label_find(db, head, proto, ctx->client->client_id)) {
        // The active's route has no label and we hold none under this protocol, so there is
        // nothing to remove. If we do hold one, the code falls through with RIB_LABEL_NONE and the
        // update below takes it off.
        return;
    }
    uint8_t prefix[16];
    // The update gets a copy of the prefix on the stack, so its key does not point into the head
    // it is changing.
    memcpy(prefix, head->prefix, sizeof prefix);
    zumet err = 0;
    // Both the return value and err are checked, since either can report a failure. A failure is
    // logged and the route result of route_add stays as it was: the route counts as placed even if
    // its label is not.
    if (rib_server_route_local_label_update(db, lp, ctx->client, lcp, prefix, head->prefix_length, &a, false, 0,
                                            nullptr, 0, nullptr, &err, nullptr) != 0 ||
        err != 0) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: local label %u: %s", mirror_pre(), "rib_slave_route_add", r->local_label,
                       zumet_strerror(err));
        RIB_ERRMSG(generic_error, "Local label update failed on standby", "");
    }
}

// The local protocol of the route's label; 0xFFFF for none.
uint16_t label_protoid_here(rib_db_t *db, const coprin_route2 *r)
{
    // 0xFFFF also stands for a label whose protocol is unknown here. give_way compares it with the
    // ids of the routes it removes, so in both cases no label of those protocols is spared.
    if (r->local_label == RIB_LABEL_NONE)
        return 0xFFFF;
    rib_proto_t *lp = rib_slave_lookup_proto(db, r->local_label_protoid);
    return lp ? lp->protoid : 0xFFFF;
}

// The active redistributes one route per prefix: the routes ours hold on
// the head for other protocols are no longer the active's. The add deleted
// the first of them before it added; any other goes now. Their protocols'
// labels go too, unless the new route's label is one of them: the active
// holds no label its route does not carry, and a label left here would
// keep the head when the last route goes.
void give_way(rib_slave_redist_context_t *ctx, rib_db_t *db, rib_route_head_t *head, uint16_t protoid,
              uint16_t label_protoid)
{
    // The ids are collected before anything is deleted, because a delete changes the list at
    // head->routes. Holding ids instead of route pointers also lets the second loop find each
    // route afresh.
    std::vector<uint16_t> others;
    for (rib_route_proto_t *x = head->routes; x; x = x->next)
        if (x->client_id == ctx->client->client_id && x->protoid != protoid)
            others.push_back(x->protoid);
    for (uint16_t id : others) {
        // The route is searched for again by client and protocol, as an earlier round may have
        // altered the list. If it is no longer there, the id is passed over, its label included.
        rib_route_proto_t *x = head->routes;
        while (x && !(x->client_id == ctx->client->client_id && x->protoid == id))
            x = x->next;
        if (!x)
            continue;
        // A route of ours that has no paths needs no delete and counts as done (0), so its
        // protocol's label is still considered below. A negative result skips the label step, and
        // the label stays with the route that could not be removed.
        int rc = rib_route_proto_has_paths(x) ? rib_slave_delete_rib_master_proute(x, ctx->client, db, nullptr) : 0;
        if (rc < 0) {
            rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: route of protoid %d not deleted: %d", mirror_pre(), "rib_slave_route_add",
                           (int)id, rc);
            continue;
        }
        rib_proto_t *p = nullptr;
        // Say the new route belongs to protocol 8 and its label to protocol 5, where we held the
        // old route. The route of 5 goes, but its label is kept, because local_label_mirror has
        // just set it for the new route. A head without rw_lists has no labels to look through.
        if (id == label_protoid || rib_proto_lookup(&db->protos, id, &p) != 0 || !p || !head->rw_lists)
            continue;
        // The match needs both protocol and client, so a label that another client holds for the
        // same protocol is left alone.
        rib_route_local_label_t *l = head->rw_lists->labels;
        while (l && !(l->protoid == id && l->client_id == ctx->client->client_id))
            l = l->next;
        bool deleted = false;
        if (l)
            rib_route_local_label_delete(db, head, l, p, l->client_id, &deleted);
    }
}

// Adds the active's route path by path, then brings the label, the routes of other protocols and
// the advertisements into line. The caller must hold the table for writing. Returns -3 without a
// usable protocol or path, 9 for an unconfirmed table, otherwise the result of the last path
// tried; rib_slave_redist_cb treats negative results, 8 and 9 as "not placed".
int route_add(rib_slave_redist_context_t *ctx, const coprin_route2 *r)
{
    rib_db_t *db = ctx->db;
    rib_proto_t *proto = rib_slave_lookup_proto(db, r->source);
    if (!proto) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s: %s Error No matching proto for protoid %d", mirror_pre(), "rib_slave_route_add",
                       r->source);
        RIB_ERRMSG(generic_error, "Error: No matching proto found for synced protoid on slave rib", "");
        return -3;
    }
    rib_client_proto_t *cp = rib_client_proto_find(ctx->client, db->tableid, proto->protoid);
    if (!cp)
        return -3;
    // A table that is only forward referenced takes no routes yet. The check comes before any path
    // is built, so the table is left as it was, and the caller records it as not placed.
    if (db->flags & RIB_DB_FLAG_FWD_REFERENCED) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s Route add for table id 0x%x (forward referenced)", mirror_pre(), db->tableid);
        return 9;
    }
    // The result starts at -3 and is overwritten by the first add. It therefore stays -3 when no
    // path of the record could be filled.
    int res = -3;
    bool first = true, added = false;
    uint8_t prefix[16];
    rib_route_head_t *head = nullptr;
    // With the largest length, the bounds checks in the two path walkers always pass, so
    // path_count alone ends the walk.
    const uint64_t len = ~0ull;  // the library built the route whole
    uint32_t i = 0;
    // One attribute buffer serves all paths in turn. The arguments of a path point into it, so
    // each add has to finish before the next path is filled.
    rib_slave_attr_set set;
    for (const coprin_path *p = rib_slave_route_first_path(r, len); p;
         p = rib_slave_route_next_path(r, len, p, ++i)) {
        rib_server_route_mod_args a;
        // A path that cannot be filled is skipped but still counted: the loop advances i for it
        // too. The index must keep matching the active's record, because the MVPN entries are
        // found by it.
        if (!rib_slave_fill_route_add_args(&a, db, r, p, i, &set, prefix, ctx->client))
            continue;
        // The active's route replaces ours whole: the first path drops the
        // paths it no longer has.
        a.replace_all_paths = first;
        // The mark is cleared only after a path was filled, not after the first one seen. If path
        // 0 of three is skipped, path 1 replaces our old paths and path 2 is added beside it.
        // Clearing it earlier would leave the old paths in place.
        first = false;
        zumet err = 0;
        res = rib_server_route_add(db, proto, ctx->client->client_id, cp, &a, nullptr, nullptr, &head, &err);
        // A negative result or 8 (the table's limit) ends the loop. Paths added before it stay in
        // the table, but the label, give-way and advertisement steps below are not run for this
        // record.
        if (res < 0 || res == 8)
            break;
        added = true;
    }
    // Also with nothing to do (a producer here holds the prefix for the
    // protocol) the head takes the active's label: our delete takes it off.
    if (head && !(res < 0 || res == 8))
        local_label_mirror(ctx, db, head, proto, cp, r);
    if (added && head && !(res < 0 || res == 8))
        give_way(ctx, db, head, proto->protoid, label_protoid_here(db, r));
    // Advertisements follow only a route of ours: with nothing to do (a
    // producer here holds the prefix) no path of ours was added.
    const rib_route_proto_t *own = head ? rib_route_head_find_proto(head, proto->protoid, ctx->client->client_id) : nullptr;
    // The flag added is also set when the server had nothing to do, so it does not prove that our
    // route exists. The route is looked up on the head under our client id and must have paths
    // before advertisements are touched.
    if (added && own && rib_route_proto_has_paths(own) && !(res < 0 || res == 8)) {
        if (r->advertisement)
            advertisement_add(ctx, db, head, r->advertisement);
        else
            advertisement_delete(ctx, db, head);
    }
    rib_pathlist_shared_db_sweep_del_list(db);
    return res;
}

constexpr zumet k_attr_twice = (zumet)0x42d2a000u, k_attr_no_room = (zumet)0x42d2a200u;

// Serves as a presence test for values that carry no flag of their own: the via SRv6 SID counts as
// present when one of its first 16 bytes is non-zero.
bool nonzero(const uint8_t *v, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (v[i])
            return true;
    return false;
}
uint32_t word_at(const uint8_t *v, size_t off)
{
    uint32_t w;
    memcpy(&w, v + off, 4);
    return w;
}

// The path's attributes from the active's record into set: false (the
// path is skipped) when one cannot be added.
bool fill_path_attrs(rib_path_t &q, const rib_client_t *client, const coprin_route2 *r, const coprin_path *p,
                     uint32_t index, rib_slave_attr_set *set, uint32_t plen)
{
    // The buffer is reused for each path of a route, so it has to be emptied first. Left as it
    // was, the entries of the previous path would make the same types be refused as duplicates.
    set->len = 0;
    // The first failure stops the filling and the path is skipped as a whole, so a path is not
    // installed with part of its attributes. The SRv6 helper does not use its table argument,
    // which is why null can be passed.
    if (rib_slave_fill_route_path_nnh(client, r, p, index, set) != 0 ||
        rib_slave_fill_route_path_intf_index(client, r, p, index, set) != 0 ||
        rib_slave_fill_route_path_srv6_sid_list(nullptr, r, p, index, set) != 0)
        return false;
    // The IID helper counts in 16 bits, so the length goes through a local copy and is written
    // back only on success. The buffer's 4608 bytes fit that type.
    uint16_t used = (uint16_t)set->len;
    if (zumet rc = rib_slave_fill_path_iid(p->iid_attr, set->buf, &used, sizeof set->buf); rc != 0) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: %s of path %u not added: %s. prefix /%u paths %u protoid %u", mirror_pre(),
                       "rib_slave_fill_route_add_args", "iid attr", index, zumet_strerror(rc), plen, r->path_count,
                       r->source);
        return false;
    }
    set->len = used;
    // The type-12 value is eight bytes: the type in byte 0, three zero bytes, then the id from
    // byte 4. A type of 0 means the path has no such attribute, and the table below then leaves it
    // out.
    uint8_t sl[8] = {(uint8_t)p->sl_id_type};
    memcpy(sl + 4, &p->sl_id, 4);
    // One row per remaining attribute: entry type, bytes, length, whether the active filled it in,
    // and a name for the log. The presence test differs by row. L2 info, for example, counts as
    // present when its second 32-bit word is non-zero, whatever the first one holds.
    const struct {
        uint8_t type;
        const uint8_t *value;
        uint32_t len;
        bool wanted;
        const char *name;
    } attrs[] = {
        {6, p->l2_info, 16, word_at(p->l2_info, 4) != 0, "l2 info"},
        {9, p->grouping_info, 4, word_at(p->grouping_info, 0) != 0, "grouping id"},
        {10, p->ip_tunnel_info, 24, (p->ip_tunnel_info[0] | p->ip_tunnel_info[1]) != 0, "ip tunnel info"},
        {12, sl, 8, sl[0] != 0, "sl-id info"},
        {7, p->via_srv6_sid, 24, nonzero(p->via_srv6_sid, 16), "via srv6 sid"},
        {11, p->via_aft_id, 24, word_at(p->via_aft_id, 8) != 0, "via aft id"},
    };
    for (const auto &at : attrs) {
        if (!at.wanted)
            continue;
        if (zumet rc = rib_slave_attr_append(set, at.type, at.value, at.len); rc != 0) {
            rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: %s of path %u not added: %s. prefix /%u paths %u protoid %u",
                           mirror_pre(), "rib_slave_fill_route_add_args", at.name, index, zumet_strerror(rc), plen,
                           r->path_count, r->source);
            return false;
        }
    }
    // The route's MVPN array holds one entry per path index (value, then
    // the index); an empty one is the active's fault and gives none.
    if (const uint8_t *mvpn = r->attrs[0]) {
        // The array is a 32-bit count and then records of a value followed by a 32-bit path index.
        // The value has 24 bytes when the family is 2 and 12 otherwise. With 12-byte values a
        // record takes 16 bytes, so record 2 starts at byte 36 and its index is at byte 48.
        uint32_t n;
        memcpy(&n, mvpn, 4);
        const uint32_t vsz = rib_db_afi() == 2 ? 24 : 12, esz = vsz + 4;
        if (n == 0)
            rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: empty MVPN attribute array, path %u has none", mirror_pre(),
                           "rib_slave_fill_route_add_args", index);
        for (uint32_t k = 0; k < n; k++) {
            const uint8_t *e = mvpn + 4 + (size_t)k * esz;
            if (word_at(e, vsz) != index)
                continue;
            // The attribute is always appended at 24 bytes, so a 12-byte value is followed by
            // zeros. Bit 0 of vpn_bits is set only after the append succeeded, and the search
            // stops at the first record for this path.
            uint8_t v[24] = {};
            memcpy(v, e, vsz);
            if (zumet rc = rib_slave_attr_append(set, RIB_PATH_ATTR_VPN_BASE, v, sizeof v); rc != 0) {
                rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: mvpn of path %u not added: %s", mirror_pre(),
                               "rib_slave_fill_route_add_args", index, zumet_strerror(rc));
                return false;
            }
            q.vpn_bits |= 1u;
            break;
        }
    }
    // The path keeps a pointer into the set, not a copy, so the set must outlive the add that uses
    // this path. A path without attributes gets a null pointer and length 0.
    q.attr = set->len ? set->buf : nullptr;
    q.attr_len = (uint16_t)set->len;
    return true;
}
}  // namespace

// Deletes one whole route that the given client holds. Unlike route_delete it starts from a route
// already on a head, so r->protoid is a local id and is not mapped from the active's numbering. -3
// also covers null arguments, a route without a head and a process that no longer mirrors.
int rib_slave_delete_rib_master_proute(rib_route_proto_t *r, rib_client_t *client, rib_db_t *db,
                                       rib_server_route_history *hist)
{
    if (!rib_slave_mirroring() || !r || !client || !db || !r->head)
        return -3;
    rib_proto_t *proto = nullptr;
    if (rib_proto_lookup(&db->protos, r->protoid, &proto) != 0 ||
        !rib_client_proto_find(client, db->tableid, r->protoid)) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s: %s Error No matching proto for protoid %d", mirror_pre(),
                       "rib_slave_delete_rib_master_proute", r->protoid);
        return -3;
    }
    rib_route_head_t *h = r->head;
    uint8_t prefix[16];
    // The delete works from a copy of the prefix, because the head it was read from may go
    // together with its last route.
    memcpy(prefix, h->prefix, sizeof prefix);
    rib_server_route_mod_args a;
    rib_server_route_mod_args_init(&a, prefix, h->prefix_length);
    a.timestamp = rib_get_timestamp();
    uint32_t n = 0;
    zumet err = 0;
    return rib_server_route_delete(db, proto, client->client_id, &a, hist, &n, &err);
}

namespace {
// Under the table's write lock.
int keep_mirrored_feids(rib_db_t *db, void *arg)
{
    // NHID entries the standby mirrored take over the holds it set for
    // their keys: the entry's release then gives back the only reference.
    uint32_t nhids = 0;
    // This part runs for every table walked, before the client id is looked at, so NHID entries
    // take over their ids even when there is no mirror client. A table without an NHID database
    // passes straight through.
    if (db->nh_db)
        for (auto &[key, e] : db->nh_db->nhid_tree)
            if (e && rib_feid_nhid_keep(db, e))
                nhids++;
    if (nhids)
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: table 0x%x, %u NHIDs keep their encap ids", mirror_pre(),
                       "rib_slave_keep_mirrored_feids", db->tableid, nhids);
    const rib_client_id_t me = *static_cast<const rib_client_id_t *>(arg);
    // Without a mirror client there are no mirrored routes to look for, and the work on this table
    // ends with the NHIDs.
    if (me == RIB_CLIENT_ID_NONE)
        return 0;
    fib_encap_id_mgr_t *service = rib_feid_handle_get();
    uint32_t kept = 0;
    // Under the second version a prefix holds one list, the one the active
    // sent last (its first or its backup route's): the head takes it whole.
    if (rib_feid_v2_api_support()) {
        for (rib_route_head_t *h = rib_server_db_lookup_first_route(db); h;
             h = rib_server_db_lookup_next_route(db, h))
            if (rib_feid_head_keep(db, h, me))
                kept++;
        if (kept)
            rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: table 0x%x, %u mirrored heads keep their encap id lists",
                           mirror_pre(), "rib_slave_keep_mirrored_feids", db->tableid, kept);
        return 0;
    }
    for (rib_route_head_t *h = rib_server_db_lookup_first_route(db); h; h = rib_server_db_lookup_next_route(db, h))
        for (rib_route_proto_t *r = h->routes; r; r = r->next) {
            // Only routes of the mirror client that have a path list matter here. What local
            // producers hold on the same head is left out.
            if (r->client_id != me || !r->pl)
                continue;
            for (uint16_t i = 0; i < r->pl->count; i++) {
                rib_path_instance_t *path = &r->pl->paths[i].inst;
                fib_encap_id_path_key_t key;
                fib_encap_id_t id = FIB_ENCAP_ID_NONE;
                // A path is passed over when it already has an id, when no key can be formed for
                // it, or when the service has no valid id under that key. These cases are ordinary
                // and leave no log line, unlike a keep that fails below.
                if (rib_path_feid_is_set(r, path) || rib_feid_key_create(db, h, path, &key) != 0 ||
                    fib_encap_id_mpls_lookup(service, &key, 1, &id) != 0 || !rib_feid_is_valid(id))
                    continue;
                // The path takes the id as its own; the standby's hold
                // keeps it while the path is given back and taken again on
                // the producer's re-send, whose path takes that hold over.
                fib_encap_id_t got = FIB_ENCAP_ID_NONE;
                // A path counts as kept only if the call succeeds and returns the very id found
                // under its key. A different id is logged as a failure, since the aim is that
                // forwarding goes on with the ids the active gave out.
                if (rib_feid_path_keep(db, r, path, &got) == 0 && got == id)
                    kept++;
                else
                    rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: table 0x%x: mirrored path %u of /%u keeps no encap id",
                                   mirror_pre(), "rib_slave_keep_mirrored_feids", db->tableid, (unsigned)i,
                                   (unsigned)h->prefix_length);
            }
        }
    if (kept)
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: table 0x%x, %u mirrored paths keep their encap ids", mirror_pre(),
                       "rib_slave_keep_mirrored_feids", db->tableid, kept);
    return 0;
}
}  // namespace

// Runs after the role has changed: it does nothing unless the process is active and has the encap
// id service. The client is recorded first, then the tables are walked, and only after that are
// unclaimed NHID holds released. Releasing earlier would drop ids that entries in the walk were
// still to take over.
void rib_slave_keep_mirrored_feids(rib_client_id_t client_id)
{
    if (!rib_is_active() || !rib_feid_handle_get())
        return;
    rib_feid_takeover_client_set(client_id);
    rib_db_walk_all(keep_mirrored_feids, &client_id, 1, "rib_slave_keep_mirrored_feids");
    // NHID holds of a table the old active's routes left nothing stale in
    // have no period to wait for: what no entry took over goes now. The
    // others go with the purge of the mirror client's stale data there.
    for (uint32_t t : rib_feid_nhid_given_tables()) {
        // A table in which the mirror client still has a purge pending is left for that purge.
        // With RIB_CLIENT_ID_NONE there is no such purge to wait for, so all listed tables are
        // handled here.
        if (client_id != RIB_CLIENT_ID_NONE && rib_server_client_purge_pending(client_id, t))
            continue;
        rib_db_t *db = nullptr;
        // A table that no longer exists still has its holds released: the call is then made with a
        // null table and the bare id. The unlock below runs only when the lookup succeeded.
        if (rib_db_lookup(t, &db, 1, "rib_slave_keep_mirrored_feids") != 0)
            db = nullptr;
        rib_feid_nhid_release_unclaimed(db, t);
        if (db)
            rib_db_release(db, "rib_slave_keep_mirrored_feids");
    }
}

// Maps the active's protocol id to the local protocol. The mapping is written by
// rib_slave_protoid_cb, so the active's protocol record has to be applied before routes or opaque
// data that refer to it; until then the answer is null and those updates are refused.
rib_proto_t *rib_slave_lookup_proto(rib_db_t *db, uint16_t master_protoid)
{
    if (!db || master_protoid == RIB_PROTOID_NONE)
        return nullptr;
    return rib_server_lookup_master_proto(&db->protos, master_protoid);
}

// May be called with nothing held. Clearing ctx->db is what makes that work: a second call returns
// at once, and the next rib_slave_rib_db_get looks its table up anew.
void rib_slave_rib_db_release(rib_slave_redist_context_t *ctx)
{
    if (!ctx->db)
        return;
    rib_debug_line(RIB_DEBUG_SLAVE, "%s %s release table 0x%x db lock.", mirror_pre(), "rib_slave_buffer_cb", ctx->db->tableid);
    rib_db_release(ctx->db, "rib_slave");
    ctx->db = nullptr;
}

zumet rib_slave_rib_db_get(rib_slave_redist_context_t *ctx, uint32_t tableid)
{
    // Consecutive updates for the same table find it already held, so a run of routes takes the
    // lock once. It stays held until another table is asked for, a callback releases it or
    // rib_slave_buffer_cb runs.
    if (ctx->db && ctx->db->tableid == tableid)
        return 0;
    // The old table is released before the new one is looked up, so two table locks are never held
    // through this context. If the lookup then fails, ctx holds nothing, and the caller must not
    // go on to use ctx->db.
    rib_slave_rib_db_release(ctx);
    rib_db_t *db = nullptr;
    if (rib_db_create_db_fwd_ref_wrlookup(tableid, &db) != 0 || !db)
        return (zumet)22;
    ctx->db = db;
    return 0;
}

// Null for a record without paths, which is the form a delete takes, and for a length too short
// for the route header and one path.
const coprin_path *rib_slave_route_first_path(const coprin_route2 *r, uint64_t len)
{
    if (!r || r->path_count == 0 || len < (uint64_t)sizeof(coprin_route2) + sizeof(coprin_path))
        return nullptr;
    return reinterpret_cast<const coprin_path *>(r->paths);
}

const coprin_path *rib_slave_route_next_path(const coprin_route2 *r, uint64_t len, const coprin_path *p,
                                             uint32_t index)
{
    // The index is that of the path wanted, not of p. With path_count 3, indexes 1 and 2 give a
    // path and 3 ends the walk.
    if (!r || !p || index >= r->path_count)
        return nullptr;
    const auto *base = reinterpret_cast<const uint8_t *>(r);
    // Paths vary in size, so the next one is found from the size of the current one and cannot be
    // reached by plain array indexing.
    const auto *next = reinterpret_cast<const uint8_t *>(p) + COPRIN_PATH2_SIZE(p);
    uint64_t off = (uint64_t)(next - base);
    // The first test keeps len - off from wrapping below zero in the second. There must be room
    // for a path's fixed part after the offset, otherwise the walk ends as it does after the last
    // path.
    if (off > len || len - off < sizeof(coprin_path))
        return nullptr;
    return reinterpret_cast<const coprin_path *>(next);
}

// Walks the entries from the front to look for the type and then writes at the end. An entry of
// type 3 with a 4-byte value fills bytes 0 to 7, so the next header is at 8. On either refusal the
// set is left as it was.
zumet rib_slave_attr_append(rib_slave_attr_set *set, uint8_t type, const void *value, uint32_t len)
{
    for (uint32_t off = 0; (uint64_t)off + 4 <= set->len;) {
        uint16_t l;
        memcpy(&l, set->buf + off + 2, 2);
        if (set->buf[off] == type)
            return k_attr_twice;
        off += 4u + l;
    }
    // The sum is taken in 64 bits, so a large len cannot wrap past the check. With 4600 bytes
    // used, a 4-byte value ends exactly at 4608 and fits, while an 8-byte one would need 4612 and
    // is refused. The bound also means the length fits the 16-bit field written below.
    if ((uint64_t)set->len + 4 + len > sizeof set->buf)
        return k_attr_no_room;
    uint8_t *e = set->buf + set->len;
    e[0] = type;
    e[1] = 0;
    const uint16_t l = (uint16_t)len;
    memcpy(e + 2, &l, 2);
    memcpy(e + 4, value, len);
    set->len += 4 + len;
    return 0;
}

zumet rib_slave_fill_path_nnh(const coprin_nnh *nnh, uint32_t count, rib_slave_attr_set *set)
{
    // An empty list returns before the assertion, so a null set is accepted when there is nothing
    // to add.
    if (count == 0)
        return 0;
    RIB_ASSERT_MSG(set != nullptr, "attr set");
    // Count, two bytes left zero, then {kind, byte, u16, value} entries.
    static_assert(sizeof(coprin_nnh) == 8, "nnh entry");
    // A longer list is cut, not refused. For 600 hops the first 512 are kept: a value of 4 + 8 *
    // 512 = 4100 bytes, or 4104 with its header, which still leaves room for other types in the
    // set.
    const uint16_t n = count > RIB_NNH_SET_MAX ? (uint16_t)RIB_NNH_SET_MAX : (uint16_t)count;
    uint8_t list[4 + 8 * RIB_NNH_SET_MAX] = {};
    memcpy(list, &n, 2);
    for (uint16_t i = 0; i < n; i++) {
        // Hop i has its kind at 4 + 8i and its value at 8 + 8i, so hop 1 uses bytes 12 and 16. The
        // three bytes between kind and value stay zero.
        list[4 + 8 * i] = nnh[i].kind;
        memcpy(list + 8 + 8 * i, &nnh[i].value, 4);
    }
    return rib_slave_attr_append(set, 2, list, 4u + 8u * n) == 0 ? 0 : k_attr_twice;
}

zumet rib_slave_fill_path_intf_index(uint32_t intf_index, rib_slave_attr_set *set)
{
    // Index 0 means that the path names no interface. No entry is written for it, and the set may
    // be null in that case.
    if (intf_index == 0)
        return 0;
    RIB_ASSERT_MSG(set != nullptr, "attr set");
    return rib_slave_attr_append(set, 3, &intf_index, 4);
}

namespace {
constexpr uint64_t k_tp_slave_fill_attr = RIB_TP(0x191);  // client, prefix text

// The prefix of a mirrored route as the debug filter and the trace take it.
uint32_t route_plen(const coprin_route2 *r)
{
    // Limits the length to the family's maximum, so the prefix text and the debug filter do not
    // work with more bits than an address has.
    return r->prefix_len > rib_db_max_prefix_len() ? rib_db_max_prefix_len() : r->prefix_len;
}

void trace_fill_failure(const rib_client_t *client, const char *prefix)
{
    rib_trace(RIB_TRACE_SLAVE, k_tp_slave_fill_attr, (uint64_t)(client ? client->client_id : RIB_CLIENT_ID_NONE),
              prefix);
}
}  // namespace

// Wraps the plain helper so that a failure can be tied to its route. The prefix text is built only
// after a refusal, so the usual case costs nothing extra. The code is returned unchanged, and the
// caller skips the path on anything but 0.
zumet rib_slave_fill_route_path_nnh(const rib_client_t *client, const coprin_route2 *r, const coprin_path *p,
                                    uint32_t path_index, rib_slave_attr_set *set)
{
    zumet rc = rib_slave_fill_path_nnh(p->nnh, p->num_nnh, set);
    if (rc != 0) {
        char pt[80];
        rib_prefix_text(r->prefix, route_plen(r), pt, sizeof pt);
        rib_debug_prefix_buginf(RIB_DEBUG_SLAVE, r->prefix, route_plen(r),
                                "%s: %s: Err - Filling nnh attrs for path index: %d,rc - %s, route prefix - %s, num paths - %d, protoid - %d, num nnh - %d",
                                mirror_pre(), "rib_slave_fill_route_path_nnh", (int)path_index, zumet_strerror(rc), pt,
                                (int)r->path_count, (int)r->source, (int)p->num_nnh);
        trace_fill_failure(client, pt);
    }
    return rc;
}

// The counterpart for the interface index, with the same split: the plain helper does the work,
// and a refusal is logged and traced with the route's prefix before its code goes back to the
// caller.
zumet rib_slave_fill_route_path_intf_index(const rib_client_t *client, const coprin_route2 *r, const coprin_path *p,
                                           uint32_t path_index, rib_slave_attr_set *set)
{
    zumet rc = rib_slave_fill_path_intf_index(p->ifindex_attr, set);
    if (rc != 0) {
        char pt[80];
        rib_prefix_text(r->prefix, route_plen(r), pt, sizeof pt);
        rib_debug_prefix_buginf(RIB_DEBUG_SLAVE, r->prefix, route_plen(r),
                                "%s: %s: Err - Filling intf_index attrs for path index: %d,rc - %s, route prefix - %s, num paths - %d, protoid - %d, intf_index - 0x%X",
                                mirror_pre(), "rib_slave_fill_route_path_intf_index", (int)path_index,
                                zumet_strerror(rc), pt, (int)r->path_count, (int)r->source, p->ifindex_attr);
        trace_fill_failure(client, pt);
    }
    return rc;
}

zumet rib_slave_fill_route_path_srv6_sid_list(rib_db_t *, const coprin_route2 *r, const coprin_path *p,
                                              uint32_t path_index, rib_slave_attr_set *set)
{
    const uint32_t n = p->num_srv6_sids;
    if (n == 0)
        return 0;
    // Too many SIDs refuse the path, where labels and next-next hops are cut to their limit. A
    // shortened SID list would steer packets along a different way.
    if (n > RIB_SID_LIST_MAX_SIDS)
        return (zumet)0xa2d28000u;
    // The entry as a client writes it: count, headend at 4, SID records
    // from 16. A micro-SID list came with its whole records; a classic one
    // with the SID and its lengths only, so its format is set here and its
    // behaviour is none.
    uint8_t v[RIB_SID_LIST_HDR_LEN + RIB_SID_LIST_SID_LEN * RIB_SID_LIST_MAX_SIDS] = {};
    v[0] = (uint8_t)n;
    memcpy(v + 4, &p->srv6_headend, 4);
    const bool usid = p->srv6_format == RIB_SRV6_SID_FORMAT_USID;
    for (uint32_t i = 0; i < n; i++) {
        uint8_t *s = v + RIB_SID_LIST_HDR_LEN + RIB_SID_LIST_SID_LEN * i;
        if (usid) {
            // A micro-SID record is taken over byte for byte. The other branch builds one from
            // three parts: 0xffff at byte 0, format 1 at byte 4, and the 24 bytes with the SID and
            // its lengths from byte 8.
            memcpy(s, p->srv6_sid_info[i], RIB_SID_LIST_SID_LEN);
        } else {
            const uint32_t none = 0xffff, fmt = 1;
            memcpy(s, &none, 4);
            memcpy(s + 4, &fmt, 4);
            memcpy(s + 8, p->srv6_sid_info[i], 24);
        }
    }
    // Only the header and the n records in use are appended, not the whole local buffer, so a
    // short list takes little of the set's room.
    const zumet rc = rib_slave_attr_append(set, 4, v, RIB_SID_LIST_HDR_LEN + RIB_SID_LIST_SID_LEN * n);
    if (rc != 0)
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: %s of path %u not added: %s. prefix /%u paths %u protoid %u sids %u",
                       mirror_pre(), "rib_slave_fill_route_add_args", "srv6 sid list", path_index, zumet_strerror(rc),
                       (unsigned)r->prefix_len, r->path_count, r->source, n);
    return rc;
}

int rib_slave_fill_route_add_args(rib_server_route_mod_args *a, rib_db_t *db, const coprin_route2 *r,
                                  const coprin_path *p, uint32_t path_index, rib_slave_attr_set *set, uint8_t *prefix,
                                  const rib_client_t *client)
{
    const uint32_t alen = rib_db_addr_len(), max = rib_db_max_prefix_len();
    // A length beyond the family's is the active's fault: clamped, not
    // read past the address.
    uint32_t plen = r->prefix_len > max ? max : r->prefix_len;
    memset(prefix, 0, 16);
    memcpy(prefix, r->prefix, alen);
    // Clears the bits beyond the prefix length one at a time, highest first. For a /20, bit 20 is
    // 0x08 of byte 2: a byte of 0x1f there becomes 0x10, and byte 3 becomes 0. With the full
    // length the loop does not run.
    for (uint32_t i = plen; i < alen * 8; i++)
        prefix[i / 8] &= (uint8_t) ~(0x80 >> (i % 8));
    // A difference means the active's prefix had bits set beyond its length. That is reported with
    // the address as received, and the route still goes in under the masked prefix.
    if (memcmp(prefix, r->prefix, alen) != 0) {
        char text[INET6_ADDRSTRLEN] = "";
        inet_ntop(alen == 4 ? AF_INET : AF_INET6, r->prefix, text, sizeof text);
        RIB_ERRMSG(improper_prefix_mask_len, text, (int)plen, "rib_master", "", "", "NULL!", db->tableid);
    }
    rib_server_route_mod_args_init(a, prefix, (uint8_t)plen);
    a->route.present = true;
    a->route.distance = r->distance;
    a->route.route_flags = rib_route_client_flags_to_internal(r->flags);
    a->route.attr_id = r->attribute_id;
    a->route.priority = r->priority;
    a->route.route_type = r->route_type;
    a->route.tag = r->tag;
    a->route.traffic_index = r->traffic_index;
    a->route.route_precedence = r->precedence;
    a->route.qos_group = r->qos_group;
    a->route.flow_tag = r->flow_tag;
    a->route.srv6_func = rib_srv6_end_func_with_usd(r->srv6_func);
    a->route.fwd_class = r->forwarding_class;
    // Packs two 2-bit fields into one byte, the svd type in bits 0 and 1 and the l2 type in bits 2
    // and 3. With svd type 1 and l2 type 2 the result is 1 | 8 = 9.
    a->route.type_bits = (uint8_t)((r->svd_type & 0x3u) | (r->l2_type & 0x3u) << 2);
    a->route.flex_algo = r->flex_algo[3];
    // The active's extended flags, not the route writers' default.
    a->route.ext_flags = (uint16_t)r->extended_flags;
    a->timestamp = rib_get_timestamp();
    rib_path_t &q = a->path.path;
    memcpy(q.nh, p->nh_address, alen);
    // A next-hop table of 0 in the record means the route's own table, so that table's id is
    // filled in.
    q.nh_tableid = p->nh_table_id ? p->nh_table_id : db->tableid;
    q.ifh = p->ifh;
    // Metric, route type and tag come from the route record and are therefore the same for all its
    // paths. The load metric, next hop and ids are taken from the path.
    q.metric = r->metric;
    q.load_metric = p->load_metric;
    // The active sent public flags: rebuilt into the argument word, whose
    // low 32 bits are the route's own flags.
    q.client_flags = (uint64_t)r->flags | rib_path_public_flags_to_args(p->flags);
    q.tunnel_id = p->tunnel_id;
    q.ospf_area_id = p->area_id;
    q.route_type = r->route_type;
    q.tag = r->tag;
    q.path_id = p->path_id;
    q.backup_id = p->backup_path_id;
    // The count is limited to what a path can hold, and the array is then copied at its full size;
    // the assertion makes sure the source is at least as large. The remote backups below are
    // handled in the same way.
    q.num_labels = p->num_labels > RIB_MAX_LABELS ? RIB_MAX_LABELS : p->num_labels;
    static_assert(sizeof q.labels <= sizeof p->labels);
    memcpy(q.labels, p->labels, sizeof q.labels);
    q.binding_label = p->binding_label;
    memcpy(q.infosrc, p->infosource, alen);
    q.infosrc_af = (uint8_t)p->infosource_afi;
    q.recursion_len = p->recursion_len;
    q.num_remote_backups = p->num_remote_backups > RIB_MAX_REMOTE_BACKUPS ? RIB_MAX_REMOTE_BACKUPS : p->num_remote_backups;
    static_assert(sizeof q.remote_backup <= sizeof p->remote_backup);
    memcpy(q.remote_backup, p->remote_backup, sizeof q.remote_backup);
    memcpy(q.v6_nh, p->ipv6_nh, 16);
    // On 0 the arguments are already partly filled, so the caller must drop them and not pass them
    // to the add.
    return fill_path_attrs(q, client, r, p, path_index, set, plen) ? 1 : 0;
}

void rib_slave_redist_cb(uint32_t tableid, coprin_route2 *r, void *user)
{
    const char *fn = "rib_slave_redist_cb";
    auto *ctx = ctx_of(user);
    if (!ctx || !r)
        return;
    // A record without paths is a delete; there is no separate flag for it.
    const bool del = r->path_count == 0;
    rib_debug_line(RIB_DEBUG_SLAVE, "%s %s received route %s/%d tableid 0x%x source %d prio %d %s\n", mirror_pre(), fn, "",
                   r->prefix_len, tableid, r->source, r->priority, del ? "(delete)" : "");
    // Another table's lock is given up before the role check, so an update that is then dropped
    // does not leave an unrelated table locked.
    if (ctx->db && ctx->db->tableid != tableid)
        rib_slave_rib_db_release(ctx);
    if (dropped_after_switchover(fn))
        return;
    if (rib_slave_rib_db_get(ctx, tableid) != 0) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: Failed to create rib_db for tableid 0x%x\n", mirror_pre(), fn, tableid);
        return;
    }
    int res;
    if (del) {
        const uint32_t alen = rib_db_addr_len(), max = rib_db_max_prefix_len();
        uint8_t prefix[16] = {};
        memcpy(prefix, r->prefix, alen);
        // The length is limited to the family's maximum here as well, so that it fits the 8-bit
        // argument and the address.
        res = route_delete(ctx, r, prefix, (uint8_t)(r->prefix_len > max ? max : r->prefix_len));
    } else {
        res = route_add(ctx, r);
        // 8 and 9: the table here is full, or not yet confirmed.
        if (res < 0 || res == 8 || res == 9) {
            char why[128];
            snprintf(why, sizeof why, "a route of table 0x%x not placed: %s (protocol id %u of the active)", tableid,
                     res == -3   ? "its protocol is not known here"
                     : res == 8 ? "the table's limit reached"
                     : res == 9 ? "the table not yet confirmed"
                                : "the route add failed",
                     (unsigned)r->source);
            // The record alone would be lost with the log line, so the table is marked: the
            // standby then does not report itself in sync although a route is absent. Deletes do
            // not come this way.
            rib_slave_route_not_placed(tableid, why);
        }
    }
    // Catches negative results of deletes and adds alike. Results 8 and 9 are positive and show up
    // only through the reason recorded above.
    if (res < 0)
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: Failed to process route update 0x%x\n", mirror_pre(), fn, (unsigned)res);
}

// Registers or unregisters a protocol of the active for the mirror client and keeps the mapping
// from the active's id to the local one. Routes, labels and opaque data are resolved through that
// mapping, so a failed registration makes later records of the protocol unusable here.
void rib_slave_protoid_cb(uint32_t tableid, rib_protoid_map *rec, void *user)
{
    const char *fn = "rib_slave_protoid_cb";
    auto *ctx = ctx_of(user);
    if (!ctx || !rec || tableid == 0)
        return;
    // The registration and unregistration calls take a table id and are made with no table held by
    // the context. That is why the table is released here and again before the unregistration, and
    // held only around the mapping.
    rib_slave_rib_db_release(ctx);
    if (dropped_after_switchover(fn))
        return;
    // The names arrive in fixed-size fields that may be filled to the last byte. Copying them and
    // forcing a final zero gives strings that strcmp and the log can use; a name filling its field
    // loses its last character.
    char name[sizeof rec->proto_name], inst[sizeof rec->instance_name];
    memcpy(name, rec->proto_name, sizeof name);
    name[sizeof name - 1] = '\0';
    memcpy(inst, rec->instance_name, sizeof inst);
    inst[sizeof inst - 1] = '\0';
    const bool add = rec->proto_flag != 0;
    rib_debug_line(RIB_DEBUG_SLAVE, "%s protoid %s update. table=0x%x flags=0x%xproto=%s id=%d instance=%s\n", mirror_pre(),
                   add ? "add" : "delete", tableid, rec->proto_flag, name, rec->proto_id, inst);
    if (rec->proto_id == RIB_PROTOID_NONE)
        return;
    zumet err = 0;
    if (add) {
        const uint32_t purge =
            strcmp(name, "local-srv6") == 0 && strcmp(inst, "sidmgr") == 0 ? k_purge_sidmgr : k_purge_other;
        int fwdref = 0;
        // The active's registration flags, so the master's data goes stale
        // and is taken over after a switchover as the producer's would;
        // but not its no-ECMP mark: the mirror applies what the active
        // decided.
        const uint64_t flags = rec->proto_value & ~(uint64_t)k_reg_no_ecmp;
        uint16_t id = rib_protocol_register_int(tableid, name, inst, 254, 0xFFFFFFFEu, purge, flags, ctx->client,
                                                &fwdref, &err);
        if (id == RIB_PROTOID_FAILED) {
            rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: register %s(%s) failed: %s", mirror_pre(), fn, name, inst,
                           zumet_strerror(err));
            return;
        }
        if (rib_slave_rib_db_get(ctx, tableid) != 0)
            return;
        rib_proto_t *proto = nullptr;
        // The id returned by the registration is local and can differ from rec->proto_id. A last
        // argument of 0 records the active's id on the protocol, and the delete path passes 1 to
        // take it off again.
        if (rib_proto_lookup(&ctx->db->protos, id, &proto) == 0)
            rib_proto_set_master_protoid(proto, proto->name, proto->instance, rec->proto_id, 0);
        rib_slave_rib_db_release(ctx);
        return;
    }
    if (rib_slave_rib_db_get(ctx, tableid) != 0)
        return;
    // A delete finds the protocol by name and instance and not by the active's id, so it does not
    // depend on the mapping being in place.
    rib_protoid_td id = rib_proto_find_index(&ctx->db->protos, name, inst);
    rib_proto_t *proto = nullptr;
    if (id == RIB_PROTOID_NONE || rib_proto_lookup(&ctx->db->protos, id, &proto) != 0) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s:Mirrored delete for a proto that does not exist %s(%s)(%d)\n", mirror_pre(), fn,
                       name, inst, rec->proto_id);
        rib_slave_rib_db_release(ctx);
        return;
    }
    // Later updates of the active no longer map to this protocol.
    rib_proto_set_master_protoid(proto, proto->name, proto->instance, rec->proto_id, 1);
    rib_slave_rib_db_release(ctx);
    // This call reports success as 1, not 0. The id was copied out while the table was held, so
    // the protocol pointer is not used after the release.
    if (rib_protocol_unregister_int(tableid, id, ctx->client, &err) != 1)
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: unregister %s(%s): %s", mirror_pre(), fn, name, inst, zumet_strerror(err));
}

// Tells the table's protocols that the active has sent everything, so they can be synced. There is
// no role check here, so a marker in the last block still takes effect after a switchover.
void rib_slave_table_converge_event(uint32_t tableid, void *user)
{
    auto *ctx = ctx_of(user);
    if (!ctx)
        return;
    rib_debug_line(RIB_DEBUG_SLAVE, "%s %s tableid=0x%x\n", mirror_pre(), "rib_slave_table_converge_event", tableid);
    // The context's table is given up first because the lookup below takes its own hold, possibly
    // on the same table. The plain lookup is used since rib_slave_rib_db_get could create the
    // table, which a marker must not do.
    rib_slave_rib_db_release(ctx);
    rib_db_t *db = nullptr;
    // A marker of a table deleted here is the active's to know of: skipped.
    if (rib_db_lookup(tableid, &db, 1, "rib_slave_table_converge_event") != 0) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s converge marker for table 0x%x that does not exist here, skipped", mirror_pre(),
                       tableid);
        return;
    }
    if (rib_client_table_t *t = rib_client_table_find(ctx->client, tableid))
        for (rib_client_proto_t *cp = t->cproto_list; cp; cp = cp->next) {
            rib_proto_t *proto = nullptr;
            // Only protocols still marked out of sync and not closed are synced, so a repeated
            // marker passes over those already done.
            if (cp->outsync && !cp->closed && rib_proto_lookup(&db->protos, cp->protoid, &proto) == 0)
                rib_server_client_proto_sync(db, cp, proto);
        }
    if (rib_welk_is_default_tableid(tableid))
        rib_db_sidmgr_opcode_db_sweep_all_locked(db);
    rib_db_release(db, "rib_slave_table_converge_event");
}

// Gives up the table that a run of updates kept held, so that it does not stay locked between
// blocks. The next update takes its table again through rib_slave_rib_db_get.
void rib_slave_buffer_cb(void *user)
{
    if (auto *ctx = ctx_of(user))
        rib_slave_rib_db_release(ctx);
}

void rib_slave_iid_cb(uint32_t tableid, coprin_iid_update_t *rec, uint32_t op, void *user)
{
    auto *ctx = ctx_of(user);
    if (!ctx) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s IID update with NULL redist context", mirror_pre());
        return;
    }
    // Updates for any other table are refused before a table is taken. A missing record takes the
    // same exit and the same log text, even if the table id was right.
    if (tableid != RIB_IID_TABLEID || !rec) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s IID update with incorrect table id: 0x%02x", mirror_pre(), tableid);
        return;
    }
    if (dropped_after_switchover("rib_slave_iid_cb"))
        return;
    if (rib_slave_rib_db_get(ctx, tableid) != 0) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: Failed to create rib_db for tableid 0x%x\n", mirror_pre(),
                       "rib_slave_iid_cb", tableid);
        return;
    }
    // Failures are traced by the IID manager; the fetch goes on.
    iidmgr_server_slave_iid_update(ctx->db, ctx->client, rec, tableid, op != 0);
}

namespace {
// Whether the head of (type, key) holds data of ours for another protocol
// than protoid.
bool opaque_of_other_proto(rib_opaque_db_t *odb, uint16_t client_id, uint16_t protoid, uint32_t type, uint32_t klen,
                           const uint8_t *key)
{
    bool found = false;
    // The read lock covers the whole walk, so the head and its data cannot change under it. Only
    // the yes or no leaves the function, no pointer into the database.
    rib_pthread_rwlock_rdlock(odb->lock, "rib_slave_opaque_cb");
    if (rib_opaque_head_t *h = rib_opaque_head_find(odb, type, klen, key))
        for (rib_opaque_client_data_t *cd = h->cdata; cd && !found; cd = cd->next)
            found = cd->client_id == client_id && cd->protoid != protoid;
    rib_pthread_rwlock_unlock(odb->lock, "rib_slave_opaque_cb");
    return found;
}

// Whether a delete for client_id would take something under (type, key).
bool opaque_holds_ours(rib_opaque_db_t *odb, uint16_t client_id, uint32_t type, uint32_t klen, const uint8_t *key)
{
    rib_pthread_rwlock_rdlock(odb->lock, "rib_slave_opaque_cb");
    rib_opaque_head_t *h = rib_opaque_head_find(odb, type, klen, key);
    // A head that is empty, or whose first data is marked as explicitly deleted, counts as holding
    // nothing. Without these tests the loop in opaque_delete_ours could go on over data that is
    // already on its way out.
    const bool held = h && !h->empty && !(h->cdata && (h->cdata->flags & RIB_OPAQUE_CD_EXPLICIT_DEL)) &&
                      rib_opaque_client_data_find(h, client_id, nullptr);
    rib_pthread_rwlock_unlock(odb->lock, "rib_slave_opaque_cb");
    return held;
}

// Every data of ours under (type, key) goes; the mirror's delete answers no
// error when nothing of ours is there, so what is held is looked at first.
zumet opaque_delete_ours(rib_db_t *db, rib_client_t *c, uint32_t type, uint32_t klen, const uint8_t *key)
{
    zumet err = 0;
    // The delete runs at least once and then again while something of ours is left, for instance
    // data under two protocols. An error ends the loop, so a delete that keeps failing does not
    // spin.
    do
        rib_opaque_delete(&db->opaque_db, c, c->client_id, nullptr, type, klen, key, &err);
    while (err == 0 && opaque_holds_ours(&db->opaque_db, c->client_id, type, klen, key));
    return err;
}
}  // namespace

void rib_slave_opaque_cb(uint32_t tableid, uint32_t del, rib_opaque_update_t *rec, void *user)
{
    const char *fn = "rib_slave_opaque_cb";
    auto *ctx = ctx_of(user);
    if (!ctx || !rec)
        return;
    const char *what = del ? "delete" : "add";
    rib_debug_line(RIB_DEBUG_SLAVE,
                   "%s %s received opaque %s update. tableid 0x%x protoid 0x%x type %d flags 0x%x key sz %d (0x%x) data sz "
                   "%d (0x%x)\n",
                   mirror_pre(), fn, what, tableid, rec->proto_id, (int)rec->opaque_value, rec->opaque_flags,
                   (int)rec->key_size, rec->key_size, (int)rec->data_size, rec->data_size);
    if (ctx->db && ctx->db->tableid != tableid)
        rib_slave_rib_db_release(ctx);
    if (dropped_after_switchover(fn))
        return;
    const uint32_t type = rec->opaque_value;
    // The database holds 22 types; sizes without their bytes are the
    // active's fault. A type no registration covers (12) the active never
    // stores, and no sweep would ever take it from ours.
    if (!rib_opaque_type_registered(RIB_OPAQUE_ALL_TYPES, type) || (rec->key_size && !rec->key) ||
        (!del && rec->data_size && !rec->data)) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: malformed opaque %s of type %u, skipped", mirror_pre(), fn, what, type);
        return;
    }
    if (rib_slave_rib_db_get(ctx, tableid) != 0) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: Failed to create rib_db for tableid 0x%x\n", mirror_pre(), fn, tableid);
        return;
    }
    rib_db_t *db = ctx->db;
    rib_client_t *c = ctx->client;
    if (del) {
        // The record's protocol is not used to choose what goes: all data of the mirror client
        // under the type and key is removed, and proto_id appears in the log only. A delete
        // therefore works even when that protocol is not mapped here.
        const zumet err = opaque_delete_ours(db, c, type, rec->key_size, rec->key);
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: opaque %s %s. tableid 0x%x protoid %d type %d key size %d rc=%s",
                       mirror_pre(), fn, what, err ? "failed" : "done", tableid, rec->proto_id, (int)type,
                       (int)rec->key_size, zumet_strerror(err));
        return;
    }
    rib_proto_t *proto = rib_slave_lookup_proto(db, rec->proto_id);
    rib_client_proto_t *cp = proto ? rib_client_proto_find(c, tableid, proto->protoid) : nullptr;
    // Data is stored under a protocol instance that is still open. For an unknown or closed one
    // the record is skipped, and data already held under the key stays as it is.
    if (!proto || !cp || cp->closed) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: rib_proto_t lookup failed. protoid=%d tableid=0x%x\n", mirror_pre(), fn,
                       rec->proto_id, tableid);
        return;
    }
    // The active sends the data in force: when it moved to another
    // protocol, what ours held for the former goes first.
    if (opaque_of_other_proto(&db->opaque_db, c->client_id, proto->protoid, type, rec->key_size, rec->key))
        opaque_delete_ours(db, c, type, rec->key_size, rec->key);
    zumet err = 0;
    // An add that returns nothing but leaves err at 0 is turned into an out-of-memory error, so
    // the log line below does not report it as done.
    if (!rib_opaque_add(&db->opaque_db, c, c->client_id, cp, type, rec->key_size, rec->key, proto->protoid, cp->distance,
                        rec->data_size, rec->data, &err, 0) &&
        err == 0)
        err = RIB_ERR_NOMEM;
    rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: opaque %s %s. tableid 0x%x protoid %d type %d key size %d rc=%s", mirror_pre(),
                   fn, what, err ? "failed" : "done", tableid, rec->proto_id, (int)type, (int)rec->key_size,
                   zumet_strerror(err));
}

namespace {
void grid_addr(rib_grid_addr_t &to, const ip_addr &from)
{
    to.af = from.family;
    to.len = from.addr_len;
    memcpy(to.addr, from.addr, sizeof to.addr);
}

// The client library's decoded key as the RIB's own; false for counts
// beyond what a key holds.
bool grid_key_of(rib_grid_key_t &k, const rib_encap_id_path_key_t &n)
{
    // Starting from a zeroed key matters because the function returns early for some types. A
    // prefix or path-list key sets only the fields above that return, and its next hop, backups
    // and labels stay zero.
    k = rib_grid_key_t{};
    k.version = n.key_value_1;
    k.table_id = n.key_value_2;
    grid_addr(k.prefix, n.path_addr);
    k.prefix_len = n.path_prefix_len;
    k.srv6_behavior = n.key_value_16;
    k.attr_word = n.key_value_17;
    k.local_label = n.key_value_12;
    k.key_type = n.key_type;
    if (n.key_type == FIB_ENCAP_ID_KEY_PREFIX || n.key_type == FIB_ENCAP_ID_KEY_PATH_LIST)
        return true;
    k.ifh = n.key_value_6;
    k.ifh_type = n.key_value_13;
    grid_addr(k.nexthop, n.key_addr);
    k.nh_table_id = n.key_value_8;
    // The count is checked before the loop that writes into the fixed backups array. The label and
    // carrier counts further down are checked before their copies for the same reason.
    if (n.key_num_prefixes > FIB_ENCAP_ID_MAX_BACKUPS)
        return false;
    k.num_backups = n.key_num_prefixes;
    for (uint8_t i = 0; i < n.key_num_prefixes; i++)
        grid_addr(k.backups[i], n.key_prefixes[i]);
    k.binding_label = n.key_value_15;
    k.path_flags = n.key_value_18;
    k.segment_list_id = n.key_value_19;
    if (n.key_type == FIB_ENCAP_ID_KEY_LABEL) {
        if (n.u.label.key_num_labels > sizeof n.u.label.key_labels / sizeof n.u.label.key_labels[0])
            return false;
        k.u.label.kind = n.u.label.key_label_value;
        k.u.label.count = n.u.label.key_num_labels;
        memcpy(k.u.label.labels, n.u.label.key_labels, n.u.label.key_num_labels * sizeof k.u.label.labels[0]);
        return true;
    }
    // Label keys have returned by now, so SRv6 is the one type left that converts. An unknown type
    // gives false, and grid_list_apply then skips its whole list.
    if (n.key_type != FIB_ENCAP_ID_KEY_SRV6 || n.u.srv6.key_num_carriers > FIB_ENCAP_ID_MAX_CARRIERS)
        return false;
    // The word's first byte says which alternative carried the function,
    // its fifth byte is the function.
    k.u.srv6.word[0] = n.u.srv6.key_srv6_oper;
    k.u.srv6.word[4] = n.u.srv6.key_srv6_oper_value;
    k.u.srv6.count = n.u.srv6.key_num_carriers;
    for (uint8_t i = 0; i < n.u.srv6.key_num_carriers; i++) {
        k.u.srv6.carriers[i].format = n.u.srv6.key_carriers[i].sid_fmt;
        k.u.srv6.carriers[i].usid_slots = n.u.srv6.key_carriers[i].num_slots;
        memcpy(k.u.srv6.carriers[i].sid, n.u.srv6.key_carriers[i].sid, 16);
    }
    memcpy(k.via_srv6_sid, n.key_sid, 16);
    return true;
}

// Converts the keys in two steps, from the client library's form to the RIB's and from there to
// the encap id service's, and then sets or deletes them. Nothing reaches the service until the
// whole list has converted, so a bad key does not leave the list half applied.
void grid_list_apply(const grid_sync_list *l)
{
    const char *fn = "rib_slave_grid_cb";
    const uint32_t n = l->num_keys;
    // Ids are required only when the list sets them; a delete list may come without. The count is
    // checked before the vectors are sized from it.
    if (n == 0 || n > RIB_GRID_MAX_KEYS || !l->encap_id_key_list || (l->with_ids && !l->encap_id_list)) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: malformed GRID list of %u keys, skipped", mirror_pre(), fn, n);
        return;
    }
    std::vector<rib_grid_key_t> rkeys(n);
    for (uint32_t i = 0; i < n; i++)
        if (!grid_key_of(rkeys[i], l->encap_id_key_list[i])) {
            rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: GRID key %u of type %u does not convert, list skipped", mirror_pre(),
                           fn, i, l->encap_id_key_list[i].key_type);
            return;
        }
    rib_grid_list_t list{};
    list.keys = rkeys.data();
    list.num_keys = n;
    list.add = l->with_ids;
    std::vector<fib_encap_id_path_key_t> keys(n);
    if (zumet rc = rib_grid_copy_feid_key_list_to_path_key_list(&list, keys.data())) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: GRID list does not convert: %s", mirror_pre(), fn, zumet_strerror(rc));
        return;
    }
    zumet rc = 0;
    if (l->with_ids) {
        // Keys and ids are matched by position. This is why a key that does not convert drops the
        // whole list above: leaving it out would shift the later ids onto the wrong keys.
        rc = rib_feid_mpls_set(keys.data(), l->encap_id_list, n);
    } else {
        // Deletes go one key at a time and carry on after a failure, so one key the service
        // refuses does not keep the others alive. The first error is the one logged.
        for (uint32_t i = 0; i < n; i++) {
            bool gone = false;
            if (zumet r = rib_feid_mpls_del(&keys[i], &gone); r != 0 && rc == 0)
                rc = r;
        }
    }
    rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: GRID list of %u keys %s: %s", mirror_pre(), fn, n,
                   l->with_ids ? "set" : "deleted", zumet_strerror(rc));
}

// An NHID record's operation: the change priority it was sent from.
constexpr uint32_t k_nhid_op_set = 2, k_nhid_op_release = 13;

void grid_nhid_apply(rib_slave_redist_context_t *ctx, const rib_nhid_update_t *u)
{
    const char *fn = "rib_slave_grid_cb";
    const bool set = u->operation == k_nhid_op_set, del = u->operation == k_nhid_op_release;
    // Another operation, or a set without an id, means nothing here.
    if ((!set && !del) || (set && (u->feid == RIB_FEID_UNSPECIFIED || (int64_t)u->feid == -1))) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: NHID encap id update of operation %u skipped", mirror_pre(), fn,
                       u->operation);
        return;
    }
    // The key names its own table, which may be the one the context holds. That one is released
    // first so the lookup does not take the same lock twice, and db is then released here and not
    // through the context.
    rib_slave_rib_db_release(ctx);
    rib_db_t *db = nullptr;
    if (rib_db_lookup(u->key.table_id, &db, 1, fn) != 0) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: NHID encap id of table 0x%x that does not exist here, skipped",
                       mirror_pre(), fn, u->key.table_id);
        return;
    }
    // A temporary entry that only carries the key fields and the id to the service call. It is not
    // put into the table's NHID database.
    rib_server_nhid_entry_t e{};
    memcpy(e.nh_addr, u->key.address.addr, sizeof e.nh_addr);
    e.ifindex = u->key.ifh_type;
    e.tableid = u->key.table_id;
    e.feature_type = u->key.feature_type;
    e.feid = (int64_t)u->feid;
    zumet rc = set ? rib_feid_nhid_set(db, &e) : rib_feid_nhid_del(db, &e);
    rib_db_release(db, fn);
    rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: NHID encap id 0x%llx of table 0x%x %s: %s", mirror_pre(), fn,
                   (unsigned long long)u->feid, u->key.table_id, set ? "set" : "released", zumet_strerror(rc));
}
}  // namespace

void rib_slave_grid_cb(void *record, void *user, uint32_t type)
{
    const char *fn = "rib_slave_grid_cb";
    auto *ctx = ctx_of(user);
    if (!ctx || !record)
        return;
    // The ids are the HA standby's to keep: an upgrade's secondary takes
    // its own.
    if (!rib_is_standby() || rib_server_is_issu_role_secondary()) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: GRID update of type %u dropped, not the standby", mirror_pre(), fn, type);
        return;
    }
    // Without the encap id service there is nothing to set the ids in, so both record types are
    // skipped before the record is looked at.
    if (!rib_feid_handle_get()) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: GRID update of type %u skipped, no encap id service", mirror_pre(), fn,
                       type);
        return;
    }
    // The type alone decides how the untyped record is read, so the cast must stay paired with its
    // type value.
    if (type == RIB_ITEM_GRID_LIST)
        grid_list_apply(static_cast<const grid_sync_list *>(record));
    else if (type == RIB_ITEM_NHID_UPDATE)
        grid_nhid_apply(ctx, static_cast<const rib_nhid_update_t *>(record));
    else
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: GRID update of unknown type %u skipped", mirror_pre(), fn, type);
}

namespace {
// SRv6 updates concern the default table only, and none is taken after a
// switchover.
bool srv6_update_taken(uint32_t tableid, const char *what, const char *fn)
{
    // The table is checked before the role, so an update for another table is logged as
    // unsupported in either role.
    if (!rib_welk_is_default_tableid(tableid)) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s SRv6 %s update with non default table id: 0x%x not supported", mirror_pre(),
                       what, tableid);
        return false;
    }
    return !dropped_after_switchover(fn);
}

// The held table switches to the default table.
bool srv6_hold_default_table(rib_slave_redist_context_t *ctx, uint32_t tableid, const char *fn)
{
    if (rib_slave_rib_db_get(ctx, tableid) != 0) {
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: Failed to create rib_db for tableid 0x%x\n", mirror_pre(), fn, tableid);
        return false;
    }
    return true;
}

bool srv6_default_table(rib_slave_redist_context_t *ctx, uint32_t tableid, const char *what, const char *fn)
{
    // The order matters: a refused update returns before the hold is asked for, so it neither
    // creates a table nor changes which one the context holds.
    return srv6_update_taken(tableid, what, fn) && srv6_hold_default_table(ctx, tableid, fn);
}
}  // namespace

// Applies the global settings first and the locators after them. The global setters take no table,
// so the default table is taken only once they are done, which is why this callback uses the two
// checks separately and not srv6_default_table.
void rib_slave_srv6_cfg_cb(uint32_t tableid, coprin_srv6_config *cfg, void *user)
{
    const char *fn = "rib_slave_srv6_cfg_cb";
    auto *ctx = ctx_of(user);
    if (!ctx || !cfg || !srv6_update_taken(tableid, "Config", fn))
        return;
    const coprin_srv6_glb_record &g = cfg->glb;
    srv6_sidmgr_set_glb_cfg_state((g.state & 1) != 0, 0);
    srv6_sidmgr_set_glb_encap_sa(g.encap_sa.addr);
    // A setting left at its default on the active is cleared here and not set to the value in the
    // record, so the standby also treats it as unconfigured. The traffic class below follows the
    // same rule.
    if (g.hop_limit_use_default)
        srv6_sidmgr_clear_glb_encap_hoplimit();
    else
        srv6_sidmgr_set_glb_encap_hoplimit(g.hop_limit_propagate, g.hop_limit);
    if (g.tc_use_default)
        srv6_sidmgr_clear_glb_encap_tc();
    else
        srv6_sidmgr_set_glb_encap_tc(g.tc_propagate, g.tc);
    srv6_sidmgr_set_glb_evpn_nexthdr(g.evpn_nexthdr);
    sidmgr_cfg_usid_oumerge_mode_set(g.oumerge_mode);
    srv6_sidmgr_set_glb_usid_lib_ranges(g.lib_start, g.elib_start, 0);
    srv6_sidmgr_set_glb_usid_wlib_ranges(g.ewlib_start, 0);
    sidmgr_locator_table_glb_update(1, g.locator_glb);
    // If the table cannot be had, the global settings above are already in force and only the
    // locators are left out.
    if (!srv6_hold_default_table(ctx, tableid, fn))
        return;
    if (zumet rc = rib_db_sidmgr_slave_locator_update(ctx->db, ctx->client, cfg))
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: locators not mirrored: %s", mirror_pre(), fn, zumet_strerror(rc));
}

void rib_slave_srv6_opcode_cb(uint32_t tableid, coprin_srv6_opcode_entry *rec, uint32_t flag, void *user)
{
    const char *fn = "rib_slave_srv6_opcode_cb";
    auto *ctx = ctx_of(user);
    if (!ctx || !rec || !srv6_default_table(ctx, tableid, "Opcode", fn))
        return;
    // The table is held at this point and stays held afterwards, so following opcodes of the same
    // block reuse it.
    rib_db_sidmgr_slave_opcode_update(ctx->db, ctx->client, rec, tableid, flag, nullptr);
}

void rib_slave_srv6_static_endpoint_cb(uint32_t tableid, coprin_srv6_static_endpoint_entry *rec, uint32_t flag,
                                       void *user)
{
    const char *fn = "rib_slave_srv6_static_endpoint_cb";
    auto *ctx = ctx_of(user);
    if (!ctx || !rec || !srv6_default_table(ctx, tableid, "Static Endpoint", fn))
        return;
    // A failure is logged and the callback returns normally, so the fetch continues with the next
    // record. The table stays held here too.
    if (zumet rc = rib_db_sidmgr_stby_chkpt_static_endpoint_update(rec, flag, ctx->db, 0))
        rib_debug_line(RIB_DEBUG_SLAVE, "%s %s: static endpoint not mirrored: %s", mirror_pre(), fn, zumet_strerror(rc));
}
