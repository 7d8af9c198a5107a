// Route delete: named paths or the whole route of one producer. A route
// that loses its last path stays on its head as deleted until the
// protocol's collection frees it; the table's collection then frees a head
// left without routes.
#include <string.h>

#include <vector>

#include "rib_aft.h"
#include "rib_batch.h"
#include "rib_client.h"
#include "rib_core_hooks.h"
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_gc.h"
#include "rib_proto_sync.h"
#include "rib_loop.h"
#include "rib_msgcat.h"
#include "rib_pathlist_shared.h"
#include "rib_proto.h"
#include "rib_queue.h"
#include "rib_route_lookup.h"
#include "rib_route_ops.h"
#include "rib_route_proto_path.h"
#include "rib_route_redist_prio.h"
#include "rib_srv6_replica.h"

namespace {
bool names_no_path(const rib_server_route_mod_args *a, uint32_t tableid)
{
    static const uint8_t zero[16] = {};
    const rib_path_t &p = a->path.path;
    return p.vpn_bits == 0 && memcmp(p.nh, zero, 16) == 0 && (p.nh_tableid == 0 || p.nh_tableid == tableid) &&
           memcmp(p.infosrc, zero, 16) == 0 && p.ifh == 0 && p.tunnel_id == 0;
}

}  // namespace

namespace {
int route_delete(rib_db_t *db, rib_proto_s *proto, uint16_t client_id, rib_server_route_mod_args *args,
                 rib_server_route_history *hist, uint32_t *deleted, zumet *err)
{
    *err = 0;
    if (deleted)
        *deleted = 0;
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db, args->prefix, args->prefix_length);
    rib_route_proto_t *r = h ? rib_route_head_find_proto(h, proto->protoid, client_id) : nullptr;
    // A whole-route delete also takes the paths waiting in loop quarantine.
    bool quarantined_only = r && !rib_route_proto_has_paths(r) && names_no_path(args, db->tableid) &&
                            rib_loop_forget_route(db, h, r);
    if (!r || (!rib_route_proto_has_paths(r) && !quarantined_only)) {
        *err = 2;
        return 4;
    }
    // A local-only replica stays while another route still replicates to it.
    const uint32_t refs = args->is_local_only_replica ? rib_srv6_local_only_refs(r) : 0;
    if (refs && names_no_path(args, db->tableid))
        rib_srv6_local_only_refs_set(r, refs - 1);
    if (refs > 1 && names_no_path(args, db->tableid)) {
        char text[64];
        rib_debug_line(RIB_DEBUG_ROUTING, "%s SRv6 Local Only Route, skip delete, decrement reference %s",
                       rib_debug_pre(RIB_DEBUG_ROUTING, nullptr),
                       rib_prefix_text(args->prefix, args->prefix_length, text, sizeof text));
        *err = 2;
        return 4;
    }
    if (hist) {
        hist->rthead = h;
        hist->old_active_route = h->routes;
    }
    bool was_first = h->routes == r;
    if (!was_first)
        rib_server_update_route_redist_priority(db, proto, r, h);  // a backup route changes
    bool was_second = h->routes->next == r;
    uint32_t old_metric = r->metric;
    uint32_t n = 0;
    // Set once the route's last path went through the idle-backup sweep:
    // the route has been handed over, deleted.
    bool handed_over = false;
    rib_server_pathlist_clone_to_mutable(db, r, 0, __func__);
    if (quarantined_only) {
        n = 1;
    } else if (names_no_path(args, db->tableid)) {
        rib_loop_forget_route(db, h, r);
        n = rib_route_proto_delete_all_paths(db, r);
    } else {
        int rc = rib_route_proto_delete_path(db, r, &args->path);
        n = rc == 1 ? 1 : 0;
        if (rc == 2)
            n = 1;  // protection released: the route changed
        if (rc == 0) {
            rib_server_pathlist_save_mutable_to_share_db(db, r, __func__);
            *err = 2;
            return 4;
        }
        handed_over = rib_delete_unused_pure_backups(db, r) != 0;
        if (!handed_over && rib_route_proto_all_backups(r))
            n += rib_route_proto_delete_all_paths(db, r);
    }
    if (!handed_over)
        rib_server_pathlist_save_mutable_to_share_db(db, r, __func__);
    if (deleted)
        *deleted = n;
    bool gone = handed_over || !rib_route_proto_has_paths(r);
    int state;
    if (gone) {
        if (!handed_over)
            rib_route_proto_handle_last_path_gone(db, r);
        // A head left with deleted routes only waits for the table's
        // collection, but its tracked next hops move on now, as they would
        // from a removed head; a flush that adds again holds them.
        bool no_live = !rib_route_head_count_live_routes(h);
        bool head_dead = no_live && !db->hold_empty_heads;
        for (rib_route_proto_t *o = h->routes; o && head_dead; o = o->next)
            head_dead = !rib_loop_quarantined_paths(db->tableid, h, o);
        if (head_dead && (db->nh_db || h->xtbl_path_list))
            rib_db_hooks.nh_head_removed(db, h);
        if (hist) {
            if (no_live) {
                hist->head_deleted = 1;
                hist->new_head = 0;
            }
            if (head_dead)
                hist->rthead = nullptr;
        }
        state = was_first ? 2 : (was_second ? 3 : 0);
    } else {
        rib_route_proto_t *old_first = h->routes;
        int first_changed = r->metric != old_metric ? rib_route_head_update_proto(h, r) : 0;
        rib_route_head_infosrc_first_changed(db, h, old_first);
        if (was_first || first_changed) {
            // The displaced route and the new first one are announced again.
            rib_server_update_proto_route_and_adverts(db, proto, r);
            rib_proto_t *fp = nullptr;
            if (first_changed && h->routes != r && rib_proto_lookup(&db->protos, h->routes->protoid, &fp) == 0)
                rib_server_update_proto_route_and_adverts(db, fp, h->routes);
            rib_db_update_route(db, h, rib_derive_updated_redist_priority(db, h));
        }
        state = was_first || first_changed ? 2 : (was_second && h->routes != r ? 3 : 0);
    }
    // The prefix's modify time follows its active route only.
    if (args->timestamp && args->timestamp != UINT64_MAX && (was_first || h->routes == r))
        h->modify_time = args->timestamp;
    // The route goes on under the item's transaction and second flag word.
    if (!handed_over) {
        if (args->aft)
            rib_aft_route_keep(r, args->aft);
        uint32_t work = 0;
        bool gc = false;
        rib_route_proto_update_ext_flags(&work, args->route.ext_flags, r, &gc);
        r->route_flags |= work & ((1u << 23) | (1u << 24));
        if (gc)
            rib_server_gc_proto_schedule(proto);
    }
    if (hist) {
        if (state == 2)
            hist->route_changed = 1;
        if (state == 3)
            hist->backup_route_changed = 1;
    }
    // Route flag bit 30 follows the item's flags; a change is a change of
    // the route, told to the caller only.
    if (!handed_over && args->route.present && rib_route_delete_flag_update(args->route.route_flags, r) == 2)
        state = 2;
    return state;
}
}  // namespace

int rib_server_route_delete(rib_db_t *db, rib_proto_s *proto, uint16_t client_id, rib_server_route_mod_args *args,
                            rib_server_route_history *hist, uint32_t *deleted, zumet *err)
{
    *err = 0;
    // The path's SID list is part of what names it: one that cannot be
    // read names nothing, and nothing is deleted.
    uint16_t sl_len = 0;
    rib_sid_list_args sl;
    if (rib_attr_set_entry(args->path.path.attr, args->path.path.attr_len, 4, &sl_len) &&
        !rib_server_attr_get_sid_list_args_init(&sl, args->path.path.attr, args->path.path.attr_len)) {
        if (deleted)
            *deleted = 0;
        return -3;
    }
    rib_server_route_delete_srv6_replicas(db, proto, client_id, args, hist, names_no_path(args, db->tableid));
    // Note the interface of a connected route before its paths go.
    uint32_t ifh = 0;
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db, args->prefix, args->prefix_length);
    rib_route_proto_t *r = h ? rib_route_head_find_proto(h, proto->protoid, client_id) : nullptr;
    if (r && (r->route_flags & 0x41u) == 1 && rib_route_proto_has_paths(r))
        ifh = args->path.path.ifh ? args->path.path.ifh : r->pl->paths[0].ifh;
    rib_server_route_history nh_hist{};
    rib_server_route_history *ev = hist ? hist : &nh_hist;
    int state = route_delete(db, proto, client_id, args, ev, deleted, err);
    if (ev)
        ev->new_active_route = ev->rthead ? ev->rthead->routes : nullptr;
    // A head that left the tree took its tracked next hops with it; one
    // that stays re-evaluates them.
    // A changed first backup matters to the next hops watching it. A caller
    // with a history raises the event itself, once for all its changes.
    if (!hist && ev->rthead && (state == 2 || (state == 3 && ev->rthead->num_backup_route_nhs)) &&
        (db->nh_db || ev->rthead->xtbl_path_list))
        rib_db_hooks.nh_event(&db, ev, __func__);
    if (ifh && (state == 0 || state == 2) && !rib_interface_db_delete(db->ifaddrs, ifh, rib_addr16(args->prefix).b)) {
        char text[64];
        RIB_ERRMSG(interface_db, "delete", rib_prefix_text(args->prefix, args->prefix_length, text, sizeof text),
                   db->tableid);
    }
    return state;
}

int rib_server_route_explicit_path_delete(rib_db_t *db, rib_proto_s *proto, rib_client_s *client,
                                          rib_client_proto_s *cproto, rib_server_route_mod_args *args,
                                          rib_server_route_history *hist, rib_route_head_t **io_head, zumet *err,
                                          uint64_t timestamp, uint8_t *version, int prev_state)
{
    *err = 0;
    if (version)
        *version = 0;
    // A mirror applies what the active RIB decided.
    if (rib_is_slave())
        return 4;
    const uint16_t client_id = client->client_id;
    auto lookup = [&] { return rib_server_db_lookup_exact_head(db, args->prefix, args->prefix_length); };
    auto live = [&](const rib_route_head_t *h, const rib_route_proto_t *r) {
        return rib_route_proto_has_paths(r) || rib_loop_quarantined_paths(db->tableid, h, r) != 0;
    };
    int res = 4;
    if (prev_state == 4) {
        rib_route_head_t *h = lookup();
        if (!(h && h->routes && live(h, h->routes))) {
            char text[64];
            rib_prefix_text(args->prefix, args->prefix_length, text, sizeof text);
            if (!args->aft)
                rib_debug_line(RIB_DEBUG_ROUTING, "%s Explicit delete %s with no transaction ID",
                               rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), text);
            rib_route_head_t *ah = nullptr;
            int res_add = rib_server_route_add(db, proto, client_id, cproto, args, hist, nullptr, &ah, err);
            int failed = 0;
            if (res_add < 0 || res_add == 8) {
                failed = res_add;
            } else {
                rib_server_route_mod_args d = *args;
                d.route.present = false;
                uint32_t n = 0;
                zumet derr = 0;
                int r = rib_server_route_delete(db, proto, client_id, &d, hist, &n, &derr);
                if (r == 0 || r == 2 || r == 3)
                    rib_server_client_proto_route_changed(db, proto, cproto, timestamp);
                if (r < 0) {
                    failed = r;
                    *err = derr;
                }
            }
            if (failed) {
                rib_debug_line(RIB_DEBUG_ROUTING, "%s Explicit delete of %s returned %d, res_add:%d",
                               rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), text, failed, res_add);
                if (io_head)
                    *io_head = lookup();
                return failed;
            }
            res = 2;
        }
    }
    // The head may have gone with the route it held.
    rib_route_head_t *h = lookup();
    if (h && h->routes) {
        rib_route_proto_t *first = h->routes;
        if (first->protoid != proto->protoid || live(h, first))
            res = 1;
        else
            first->priv_flags |= RIB_PROUTE_PRIV_EXPLICIT_DELETE;
    }
    if (version && h)
        *version = (uint8_t)h->change_count;
    if (io_head)
        *io_head = h;
    return res;
}

int rib_server_route_courtesy_free_sid(rib_db_t *db, rib_client_s *client, rib_proto_s *proto,
                                       rib_client_proto_s *cproto, const uint8_t *prefix, uint8_t plen,
                                       uint8_t *result_buf, uint8_t *sid_req, bool route_delete, bool free_requested,
                                       int *result_state)
{
    (void)cproto;
    rib_route_head_t *h = rib_server_db_lookup_exact_head(db, prefix, plen);
    rib_route_proto_t *r = h && client ? rib_route_head_find_proto(h, proto->protoid, client->client_id) : nullptr;
    if (r && r->backup_bitmap && lbitmap_count(r->backup_bitmap) && rib_route_proto_has_paths(r)) {
        rib_server_pathlist_clone_to_mutable(db, r, 0, __func__);
        // A route handed over with its last path is no longer this one's.
        if (rib_delete_unused_pure_backups(db, r) != 0)
            r = nullptr;
        else
            rib_server_pathlist_save_mutable_to_share_db(db, r, __func__);
    }
    const bool has_paths = r && rib_route_proto_has_paths(r);
    if (has_paths || !free_requested || !sid_req)
        return 0;
    (void)route_delete;
    uint32_t locator;
    memcpy(&locator, sid_req, 4);
    if (locator == 0 || locator == 0xffffffffu || !client || !proto || !result_buf || !result_state ||
        !rib_core_hooks.srv6_sid_batch_route)
        return 0;
    // The request asks for the SID to be freed, as a free of no paths
    // would; the caller's request is as it was afterwards.
    uint8_t *free_mark = sid_req + 248;
    uint32_t saved, one = 1;
    memcpy(&saved, free_mark, 4);
    memcpy(free_mark, &one, 4);
    uint8_t pfx[16];
    memcpy(pfx, prefix, 16);
    uint8_t len = plen;
    int state = 0;
    // A free that fails leaves the record as the allocation wrote it.
    uint8_t kept[304];
    memcpy(kept, result_buf + 24, sizeof kept);
    zumet rc = rib_core_hooks.srv6_sid_batch_route(db, client, proto, sid_req, 0, pfx, &len, result_buf, &state);
    memcpy(free_mark, &saved, 4);
    if (rc != 0)
        memcpy(result_buf + 24, kept, sizeof kept);
    // The allocation result sits at 24 in the route record: locator id at
    // 4, the SID at 8, the function at 32, the format at 36.
    const uint8_t *alloc = result_buf + 24;
    uint32_t fn, fmt;
    memcpy(&fn, alloc + 32, 4);
    memcpy(&fmt, alloc + 36, 4);
    char sid[64], ctx[64];
    rib_prefix_text(alloc + 8, 128, sid, sizeof sid);
    snprintf(ctx, sizeof ctx, "Locator ID: %u, Function Type %u", locator, fn);
    rib_debug_line(RIB_DEBUG_SIDMGR,
                   "%s: Courtesy free SID %s (Ctx: %s, Fmt: %d) for client %s, modified and restored: [sid_free: %u, "
                   "num_paths: %u], rc:%s",
                   __func__, sid, ctx, (int)fmt, client->proc_name ? client->proc_name : "Unknown", saved, 0u,
                   zumet_strerror(rc));
    if (rc == 0)
        *result_state = 10;
    return (int)rc;
}

namespace {
struct sweep_ctx {
    rib_db_t *db;
    uint16_t protoid, client_id;
    bool mark;
    bool stale_only;
    std::vector<rib_route_head_t *> heads;
};
int gather(radix_node_t *n, void *arg)
{
    auto *c = static_cast<sweep_ctx *>(arg);
    auto *h = reinterpret_cast<rib_route_head_t *>(n);
    if (rib_route_head_find_proto(h, c->protoid, c->client_id))
        c->heads.push_back(h);
    return 0;
}

uint32_t sweep(rib_db_t *db, uint16_t protoid, uint16_t client_id, bool mark, bool stale_only)
{
    // Routes of a protocol the table does not know cannot be deleted: the
    // table is not walked for them.
    rib_proto_t *proto = nullptr;
    if (!mark && rib_proto_lookup(&db->protos, protoid, &proto) != 0)
        return 0;
    sweep_ctx c{db, protoid, client_id, mark, stale_only, {}};
    static const uint8_t zero[16] = {};
    radix_walk_subtree(&db->route_tree, zero, 0, gather, &c);
    uint32_t n = 0;
    for (rib_route_head_t *h : c.heads) {
        rib_route_proto_t *r = rib_route_head_find_proto(h, protoid, client_id);
        if (mark) {
            r->priv_flags |= RIB_PROUTE_PRIV_STALE;
            n++;
            continue;
        }
        if (stale_only && !(r->priv_flags & RIB_PROUTE_PRIV_STALE))
            continue;
        uint8_t prefix[16];
        memcpy(prefix, h->prefix, 16);
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, prefix, h->prefix_length);
        uint32_t del = 0;
        zumet err;
        rib_server_route_delete(db, proto, client_id, &a, nullptr, &del, &err);
        n += del ? 1 : 0;
    }
    return n;
}
}  // namespace

uint32_t rib_server_delete_client_proto_routes(rib_db_t *db, uint16_t protoid, uint16_t client_id, bool stale_only)
{
    return sweep(db, protoid, client_id, false, stale_only);
}

namespace {
struct stale_route {
    uint8_t prefix[16];
    uint8_t len;
    uint16_t client_id;
};
struct stale_ctx {
    uint16_t protoid;
    std::vector<stale_route> found;
};
int gather_stale(radix_node_t *n, void *arg)
{
    auto *c = static_cast<stale_ctx *>(arg);
    auto *h = reinterpret_cast<rib_route_head_t *>(n);
    for (rib_route_proto_t *r = h->routes; r; r = r->next)
        if (r->protoid == c->protoid && (r->priv_flags & RIB_PROUTE_PRIV_STALE)) {
            stale_route s{};
            memcpy(s.prefix, h->prefix, 16);
            s.len = h->prefix_length;
            s.client_id = r->client_id;
            c->found.push_back(s);
        }
    return 0;
}
}  // namespace

uint32_t rib_server_sweep_stale_proto_routes(rib_db_t *db, rib_proto_s *proto)
{
    // Collected first: a delete may free the head the walk stands on.
    stale_ctx c{proto->protoid, {}};
    static const uint8_t zero[16] = {};
    radix_walk_subtree(&db->route_tree, zero, 0, gather_stale, &c);
    uint32_t n = 0;
    for (stale_route &s : c.found) {
        rib_server_route_mod_args a;
        rib_server_route_mod_args_init(&a, s.prefix, s.len);
        uint32_t del = 0;
        zumet err;
        rib_server_route_delete(db, proto, s.client_id, &a, nullptr, &del, &err);
        n += del ? 1 : 0;
    }
    return n;
}

uint32_t rib_server_mark_client_proto_routes_stale(rib_db_t *db, uint16_t protoid, uint16_t client_id)
{
    return sweep(db, protoid, client_id, true, false);
}
