// Route add: find or create the head and the producer's route, add its
// paths, update its attributes and keep the head in best-path order.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "imc_client.h"
#include "rib_client.h"
#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_lock.h"
#include "rib_loop.h"
#include "rib_msgcat.h"
#include "rib_opaque_db.h"
#include "rib_path_build.h"
#include "rib_pathlist_shared.h"
#include "rib_proto.h"
#include "rib_proto_sync.h"
#include "rib_queue.h"
#include "rib_route_lookup.h"
#include "rib_route_ops.h"
#include "rib_route_proto_path.h"
#include "rib_route_redist_prio.h"
#include "rib_server_debug.h"
#include "rib_srv6_replica.h"
#include "rib_trace.h"
#include "rib_vpn_attr_srv6.h"

namespace {
// Links a new head into the table: 0, 8 when full, 11 when the tree
// refuses it.
int link_head(rib_db_t *db, rib_route_head_t *h, uint8_t prio, const radix_hint_t *hint)
{
    if (db->current_prefix_count >= db->conf_prefix_limit)
        return 8;
    if (radix_insert_hinted(&db->route_tree, &h->node, hint) != 0)
        return 11;
    rib_db_update_route(db, h, prio);
    rib_db_prefix_count_inc(db);
    if (prio > 10)
        db->num_svdrem_prefix++;
    else
        db->num_svdlcl_prefix++;
    return 0;
}

uint8_t route_class(const rib_route_proto_t *r) { return r->priority ? r->priority : 10; }

void free_route(rib_db_t *db, rib_route_proto_t *r)
{
    rib_server_pathlist_release(db, r);
    rib_route_proto_free(db, r);
}

// A new per-protocol route of head h holding the item's first path, saved
// unless the caller defers it. Null with *err and *res set when it cannot
// stand. A route whose paths are all backups protects nothing and is
// dropped: on a new head (new_head) with the allocation error and the
// result -3, since the path add's result would tell the producer of a route
// made as backup that was never made; on an existing head 0xa2d28000 is
// result and error.
rib_route_proto_t *new_route(rib_db_t *db, rib_proto_s *proto, uint16_t client_id, rib_server_route_mod_args *args,
                             rib_pathlist_t *shared, bool no_ecmp, rib_route_head_t *h, bool new_head, zumet *err,
                             int *res)
{
    rib_route_proto_t *r = rib_route_proto_create(db, proto->protoid, client_id, &args->route);
    if (!r) {
        *err = RIB_ERR_NOMEM;
        *res = -1;
        return nullptr;
    }
    // Its head is known before the first path attaches: a standby's path
    // that finds no NHID yet records its route by the head's prefix for the
    // retry, and a route recorded nowhere would keep NHID 0.
    r->head = h;
    if (args->no_redist)
        r->priv_flags |= RIB_PROUTE_PRIV_NO_FIB_REDIST;
    if (shared) {
        // The list holds no backups: the route's metric is all its paths
        // give it.
        rib_server_pathlist_bind_shared(db, r, shared);
        rib_route_proto_recompute_metric(r);
        *res = 2;
        return r;
    }
    rib_server_pathlist_clone_to_mutable(db, r, 0, __func__);
    *res = rib_route_proto_add_path(db, r, &args->path, no_ecmp);
    if (*res < 0 || rib_route_proto_all_backups(r)) {
        const bool backups = *res >= 0;
        if (backups && new_head)
            rib_route_proto_owner_change_warning(db, r, client_id, RIB_DBG_STR_ONLY_PURE_BACKUPS);
        free_route(db, r);
        *err = backups && !new_head ? RIB_ERR_INVALID_ARG : RIB_ERR_NOMEM;
        if (backups)
            *res = new_head ? -3 : (int)RIB_ERR_INVALID_ARG;
        return nullptr;
    }
    if (!args->defer_save)
        rib_server_pathlist_save_mutable_to_share_db(db, r, __func__);
    return r;
}
}  // namespace

void rib_server_route_mod_args_init(rib_server_route_mod_args *a, const uint8_t *prefix, uint8_t len)
{
    memset(a, 0, rib_size_hidden(sizeof *a));
    a->prefix = prefix;
    a->prefix_length = len;
    // Route flags and the second flag word start absent: a caller that
    // gives attributes gives them, or the route keeps its own.
    a->route.route_flags = RIB_ROUTE_FLAGS_ABSENT;
    a->route.ext_flags = 0x0080;
    a->route.route_precedence = 0xFF;
    a->route.qos_group = 0xFF;
    // The path part is zero already.
    a->path.path.binding_label = RIB_LABEL_NONE;
    lbitmap_init(&a->path.protected_bm, LBITMAP_BITS);
}

void rib_server_route_mod_args_path_init(rib_server_route_mod_args *a)
{
    memset(&a->path, 0, sizeof a->path);
    a->path.path.binding_label = RIB_LABEL_NONE;
    lbitmap_init(&a->path.protected_bm, LBITMAP_BITS);
}

namespace {
// Two protocols that both refuse ECMP never share a prefix: the head's live
// routes are walked from the first. The producer's own route is left to the
// path rule (a second path is refused there), or it could never be updated.
bool ecmp_refused(rib_db_t *db, const rib_proto_s *proto, uint16_t client_id, const rib_route_head_t *h,
                  const rib_server_route_mod_args *args)
{
    for (const rib_route_proto_t *o = h->routes;
         o && rib_route_proto_has_paths(o) && !(o->priv_flags & (RIB_PROUTE_PRIV_STALE | RIB_PROUTE_PRIV_MIRRORED));
         o = o->next) {
        if (o->protoid == proto->protoid && o->client_id == client_id)
            continue;
        rib_proto_t *other = nullptr;
        if (rib_proto_lookup(&db->protos, o->protoid, &other) != 0 || !(other->flags & RIB_PROTO_FLAG_NO_ECMP))
            continue;
        char pfx[INET6_ADDRSTRLEN], nh[INET6_ADDRSTRLEN];
        const int af = rib_db_afi() == 1 ? AF_INET : AF_INET6;
        if (!inet_ntop(af, args->prefix, pfx, sizeof pfx))
            snprintf(pfx, sizeof pfx, "?");
        if (!inet_ntop(af, args->path.path.nh, nh, sizeof nh))
            snprintf(nh, sizeof nh, "?");
        RIB_ERRMSG(ecmp_err_add, db->tableid, pfx, (int)args->prefix_length, proto->name, args->path.path.ifh,
                   (int)args->path.path.tunnel_id, args->path.path.nh_tableid, nh);
        return true;
    }
    return false;
}

// The protocols' active-route counts follow the head's front route: the
// protocol of a route that left the front with paths counts one less, that
// of the route that took it one more (the same protocol: as it was).
void front_counts_follow(rib_db_t *db, rib_route_proto_t *front0, bool live0, const rib_route_head_t *h)
{
    rib_route_proto_t *now = h->routes;
    const bool live = rib_route_proto_has_paths(now);
    if (front0 == now && live0 == live)
        return;
    auto adjust = [db](const rib_route_proto_t *r, bool up) {
        rib_proto_t *p = nullptr;
        if (rib_proto_lookup(&db->protos, r->protoid, &p) != 0)
            return;
        if (up)
            p->num_active_routes++;
        else if (p->num_active_routes)
            p->num_active_routes--;
    };
    if (front0 && live0)
        adjust(front0, false);
    if (live)
        adjust(now, true);
}

// A route that took the front of its head from another: the routes behind
// it with paths no longer forward.
void admin_distance_flush(rib_db_t *db, const rib_route_head_t *h)
{
    if (!rib_debug_on(RIB_DEBUG_ROUTING))
        return;
    uint32_t behind = 0;
    for (const rib_route_proto_t *o = h->routes->next; o; o = o->next)
        behind += rib_route_proto_has_paths(o);
    rib_debug_table_names t{db->ident.vrf_name, db->ident.table_name, db->ident.afi, db->ident.safi};
    rib_server_debug_admin_distance_flush(&t, h->prefix, h->prefix_length, behind);
}

// The routing debug line of a route the add changed: active for result 2,
// backup otherwise, with the path the add carried.
void debug_route_add(rib_db_t *db, const rib_route_proto_t *r, uint16_t client_id, const rib_client_proto_s *cproto,
                     const rib_server_route_mod_args *args, int res)
{
    if (!rib_debug_on(RIB_DEBUG_ROUTING))
        return;
    const rib_path_t &p = args->path.path;
    char ifname[64] = "";
    imc_db_t imc = nullptr;
    if (p.ifh && imc_db_bind(0, 0, &imc) == 0) {
        if (imc_s_interface_name(imc, p.ifh, ifname, sizeof ifname) != 0)
            ifname[0] = '\0';
        imc_db_unbind(imc);
    }
    // The caller holds the client of its client protocol for the add.
    const rib_client_t *c = cproto ? cproto->client : nullptr;
    rib_debug_table_names t{db->ident.vrf_name, db->ident.table_name, db->ident.afi, db->ident.safi};
    rib_debug_route d{};
    d.table = &t;
    d.table_id = db->tableid;
    d.prefix = args->prefix;
    d.prefix_len = args->prefix_length;
    d.backup = res != 2;
    d.nexthop = rib_addr_is_zero(p.nh) ? nullptr : p.nh;
    d.nh_table_id = p.nh_tableid;
    d.interface = ifname[0] ? ifname : nullptr;
    d.distance = r->distance;
    d.metric = p.metric;
    d.weight = p.load_metric;
    d.flags = r->route_flags;
    d.flags2 = (uint32_t)p.client_flags;
    d.has_label = p.num_labels > 0;
    d.label = p.num_labels ? p.labels[0] : 0;
    d.client_name = c ? c->proc_name : nullptr;
    d.client_id = client_id;
    d.bgp_attr_id = r->attr_id;
    rib_server_debug_route_add(&d);
}

int route_add(rib_db_t *db, rib_proto_s *proto, uint16_t client_id, rib_client_proto_s *cproto,
              rib_server_route_mod_args *args, rib_server_route_history *hist, bool record,
              rib_route_proto_t **out_route, rib_route_head_t **io_head, zumet *err)
{
    *err = 0;
    args->add_kind = 0;
    args->attr_missing = false;
    if (out_route)
        *out_route = nullptr;
    if (!db || !proto || !args || args->prefix_length > rib_db_max_prefix_len()) {
        *err = 22;
        return -3;
    }
    if (args->route.present) {
        if (args->route.distance == 0)
            args->route.distance = cproto ? cproto->distance : 0;
        if (args->route.distance >= 256) {
            // table, protocol, client, distance
            constexpr uint64_t k_tp_distance_refused = RIB_TP(0x2c7);
            rib_trace(RIB_TRACE_SYNC, k_tp_distance_refused, (uint64_t)db->tableid, (uint64_t)proto->protoid,
                      (uint64_t)client_id, (uint64_t)args->route.distance);
            *err = 22;
            return -3;
        }
        // A route naming an attribute nobody holds goes in without it.
        args->attr_missing = args->route.attr_id && !rib_server_route_attr_available(db, args->route.attr_id);
        if (args->attr_missing)
            args->route.attr_id = 0;
    }
    if (args->prefix_length == 0)
        args->route.route_flags |= 1u << 2;
    bool no_ecmp = proto->flags & RIB_PROTO_FLAG_NO_ECMP;

    rib_route_head_t *h = io_head && *io_head ? *io_head
                          : args->head_absent ? nullptr
                                              : rib_server_db_lookup_exact_head(db, args->prefix, args->prefix_length);
#ifndef NDEBUG
    RIB_ASSERT_MSG(h || !rib_server_db_lookup_exact_head(db, args->prefix, args->prefix_length),
                   "caller said the prefix has no head");
#endif
    if (!h) {
        if (db->current_prefix_count >= db->conf_prefix_limit) {
            *err = RIB_ERR_PREFIX_LIMIT;
            return 8;
        }
        h = rib_route_head_create(db->rib_route_head_chunk, args->prefix, args->prefix_length);
        if (!h) {
            *err = RIB_ERR_NOMEM;
            return -1;
        }
        int res;
        rib_route_proto_t *r = new_route(db, proto, client_id, args, args->shared_pl, no_ecmp, h, true, err, &res);
        if (!r) {
            chunk_free(db->rib_route_head_chunk, h);
            return res;
        }
        rib_route_head_insert_proto(h, r);
        // The new head starts in its route's class; the class rules decide
        // from there, as for every later change.
        h->redist_prio = route_class(r);
        if (link_head(db, h, rib_derive_updated_redist_priority(db, h), args->head_hint) != 0) {
            h->routes = nullptr;
            free_route(db, r);
            chunk_free(db->rib_route_head_chunk, h);
            *err = RIB_ERR_NOMEM;
            return -1;
        }
        h->modify_time = args->timestamp;
        rib_proto_add_route(db, proto, r);
        proto->num_active_routes++;
        if (hist) {
            hist->rthead = h;
            hist->new_head = 1;
            hist->head_deleted = 0;
            hist->route_changed = 1;
        }
        if (io_head)
            *io_head = h;
        if (out_route)
            *out_route = r;
        args->add_kind = 1;
        return 2;
    }

    bool head_live = rib_route_head_count_live_routes(h) > 0;
    if (!head_live && db->current_prefix_count > db->conf_prefix_limit) {
        *err = 28;
        return 8;
    }
    if (hist) {
        RIB_ASSERT_MSG(!hist->rthead || hist->rthead == h, "history names another head");
        hist->rthead = h;
        hist->old_active_route = h->routes;
    }
    if (io_head)
        *io_head = h;
    if (no_ecmp && ecmp_refused(db, proto, client_id, h, args))
        return -8;
    bool nothing_to_do = false;
    rib_route_proto_t *other = nullptr;
    rib_route_proto_t *r = rib_route_head_find_proute_for_add(h, proto->protoid, client_id, &other, &nothing_to_do);
    // The route stays on the head without paths, so the head and r hold.
    if (other) {
        int rc = rib_db_hooks.slave_delete_rib_master_proute
                     ? rib_db_hooks.slave_delete_rib_master_proute(other, cproto ? cproto->client : nullptr, db,
                                                                   nullptr)
                     : -3;
        if (rc < 0) {
            // table, protocol of the route kept, client, result
            constexpr uint64_t k_tp_mirrored_kept = RIB_TP(0x2cb);
            rib_trace(RIB_TRACE_SYNC, k_tp_mirrored_kept, (uint64_t)db->tableid, (uint64_t)other->protoid,
                      (uint64_t)client_id, (uint64_t)(int64_t)rc);
        }
    }
    if (nothing_to_do)
        return 4;
    if (!r) {
        int res;
        r = new_route(db, proto, client_id, args, nullptr, no_ecmp, h, false, err, &res);
        if (!r)
            return res;
        rib_route_proto_t *old_first = h->routes;
        const bool old_live = rib_route_proto_has_paths(old_first);
        int first = rib_route_head_insert_proto(h, r);
        rib_proto_add_route(db, proto, r);
        if (out_route)
            *out_route = r;
        if (hist)
            hist->route_changed = 1;
        if (first) {
            if (old_first)
                admin_distance_flush(db, h);
            front_counts_follow(db, old_first, old_live, h);
            // A deleted route put behind waits for collection unmarked.
            if (old_first && !old_live)
                old_first->priv_flags &= (uint16_t)~RIB_PROUTE_PRIV_EXPLICIT_DELETE;
            h->modify_time = args->timestamp;
            rib_db_update_route(db, h, rib_derive_updated_redist_priority(db, h));
            if (hist && !head_live)
                hist->new_head = 1;
            (void)old_first;
            return 2;
        }
        rib_server_update_route_redist_priority(db, proto, r, h);
        return h->routes->next == r ? 3 : 1;
    }

    // The producer's own route, or one it takes over. Another client's
    // route whose backups protect its paths is not taken over by an add
    // that names no protection: replacing its paths would drop that
    // protection unseen.
    if (r->client_id != client_id && record && !args->path.has_protected && r->backup_bitmap &&
        !lbitmap_is_empty(r->backup_bitmap)) {
        rib_route_proto_owner_change_warning(db, r, client_id, RIB_DBG_STR_ONLY_PURE_BACKUPS);
        *err = 22;
        return -3;
    }
    rib_route_proto_t *const front0 = h->routes;
    const bool live0 = rib_route_proto_has_paths(front0);
    bool owner_changed = r->client_id != client_id;
    bool was_first = h->routes == r;
    bool was_second = h->routes && h->routes->next == r;
    bool had_paths = rib_route_proto_has_paths(r);
    uint32_t old_metric = r->metric;
    if (owner_changed) {
        r->client_id = client_id;
        r->priority = args->route.priority;
    }
    r->priv_flags &= ~(RIB_PROUTE_PRIV_STALE | RIB_PROUTE_PRIV_MIRRORED | RIB_PROUTE_PRIV_EXPLICIT_DELETE |
                      RIB_PROUTE_PRIV_OLD_ACTIVE | RIB_PROUTE_PRIV_IID_CLEAR | RIB_PROUTE_PRIV_NO_FIB_REDIST);
    if (rib_client_is_mirror(client_id))
        r->priv_flags |= RIB_PROUTE_PRIV_MIRRORED;
    if (args->no_redist)
        r->priv_flags |= RIB_PROUTE_PRIV_NO_FIB_REDIST;
    const bool quarantined = !had_paths && rib_loop_quarantined_paths(db->tableid, h, r);
    // The producer's deleted route, alone on its head, taken up again with
    // flags of its own: it starts as a new route on a new head would, so a
    // built list can stand for its paths.
    const bool revive = !had_paths && !quarantined && !owner_changed && h->routes == r && !r->next && !r->pl &&
                        !r->pl_mutable && !args->replace_all_paths &&
                        !(rib_route_client_flags_to_internal(args->route.route_flags) & RIB_ROUTE_FLAGS_ABSENT);
    if (!had_paths && !quarantined) {
        // A deleted route taken up again starts afresh from the arguments.
        if (args->route.present) {
            // Flags marked absent give none: the route keeps its own.
            const uint32_t kept = r->route_flags & ~RIB_ROUTE_FLAGS_SERVER;
            const uint32_t refs = rib_srv6_local_only_refs(r);
            const uint16_t refs_mark = r->priv_flags & RIB_PROUTE_PRIV_LOCAL_ONLY_REFS;
            rib_route_init_proute(r, &args->route);
            r->priv_flags = (uint16_t)(r->priv_flags | refs_mark);
            if (!args->is_local_only_replica && refs)
                rib_srv6_local_only_refs_set(r, 0);
            if (rib_route_client_flags_to_internal(args->route.route_flags) & RIB_ROUTE_FLAGS_ABSENT)
                r->route_flags |= kept;
            r->route_type = args->route.route_type;
            r->tag = args->route.tag;
        }
        r->metric = 0xFFFFFFFFu;
    }
    uint32_t replaced = 0;
    int res;
    if (revive && args->shared_pl) {
        // As each path's add would have counted it, the route being first.
        rib_server_pathlist_bind_shared(db, r, args->shared_pl);
        rib_route_proto_recompute_metric(r);
        rib_route_proto_infosrc_update(db, r, nullptr, true);
        res = 2;
    } else {
        rib_server_pathlist_clone_to_mutable(db, r, 0, __func__);
        // A taken-over route's paths all go; the arguments stay as given,
        // for the item's further paths.
        replaced = args->replace_all_paths || owner_changed ? rib_route_proto_delete_all_paths(db, r) : 0;
        res = rib_route_proto_add_path(db, r, &args->path, no_ecmp);
    }
    if (res < 0) {
        *err = RIB_ERR_NOMEM;
        // Its paths replaced by none that could be added, in neither list:
        // the route is deleted as its last path's delete would leave it.
        if (had_paths && !rib_route_proto_has_paths(r) && !rib_loop_quarantined_paths(db->tableid, h, r)) {
            rib_route_proto_handle_last_path_gone(db, r);
            if (hist)
                hist->route_changed = 1;
            return res;
        }
        if (!args->defer_save)
            rib_server_pathlist_save_mutable_to_share_db(db, r, __func__);
        return res;
    }
    if (!args->defer_save)
        rib_server_pathlist_save_mutable_to_share_db(db, r, __func__);
    if (rib_route_proto_all_backups(r)) {
        if (owner_changed)
            rib_route_head_update_proto(h, r);
        return 4;
    }
    bool came_back = !had_paths && rib_route_proto_has_paths(r);
    const bool no_packing = r->srv6_func == RIB_SRV6_FUNC_NO_PACKING;
    int attrs = args->route.present ? rib_route_proto_update_attrs(db, proto, r, &args->route) : 0;
    if (no_packing != (r->srv6_func == RIB_SRV6_FUNC_NO_PACKING))
        rib_route_proto_sid_lists_resync(db, r, args->defer_save);
    bool paths_changed = res == 2 || replaced;
    if (!attrs && !paths_changed && !owner_changed)
        return 4;
    if (came_back) {
        // Revived before collection: no longer a deleted route.
        if (proto->num_deleted_routes)
            proto->num_deleted_routes--;
    }
    int first_changed = 0;
    if (attrs || r->metric != old_metric || came_back || owner_changed)
        first_changed = rib_route_head_update_proto(h, r);
    front_counts_follow(db, front0, live0, h);
    if (hist)
        hist->route_changed = 1;
    if (out_route)
        *out_route = r;
    bool now_first = h->routes == r;
    if (now_first && !was_first)
        admin_distance_flush(db, h);
    if (now_first || was_first || first_changed) {
        h->modify_time = args->timestamp;
        rib_db_update_route(db, h, rib_derive_updated_redist_priority(db, h));
    }
    if (hist && !head_live)
        hist->new_head = 1;
    if (now_first) {
        if (res == 2 && !replaced && !attrs && !owner_changed && !came_back && had_paths && !first_changed &&
            head_live && no_packing == (r->srv6_func == RIB_SRV6_FUNC_NO_PACKING))
            args->add_kind = 2;
        else if (revive && res == 2 && came_back)
            args->add_kind = 3;
        return 2;
    }
    rib_server_update_route_redist_priority(db, proto, r, h);
    if (was_first && first_changed)
        return 1;
    if (was_second || h->routes->next == r)
        return 3;
    return 1;
}
}  // namespace

bool rib_server_route_attr_available(rib_db_t *db, uint32_t attr_id)
{
    rib_opaque_db_t *odb = &db->opaque_db;
    if (!odb->lock)
        return false;
    // Stored by the attribute item with the id in host order.
    uint8_t k[4];
    memcpy(k, &attr_id, 4);
    rib_pthread_rwlock_rdlock(odb->lock, "rib_server_route_add");
    const rib_opaque_head_t *h = rib_opaque_head_find(odb, IP_OPAQUE_TYPE_ATTRIBUTE, 4, k);
    const bool ok = h && !h->empty && h->cdata && !(h->cdata->flags & RIB_OPAQUE_CD_EXPLICIT_DEL);
    rib_pthread_rwlock_unlock(odb->lock, "rib_server_route_add");
    return ok;
}

int rib_server_route_add(rib_db_t *db, rib_proto_s *proto, uint16_t client_id, rib_client_proto_s *cproto,
                         rib_server_route_mod_args *args, rib_server_route_history *hist,
                         rib_route_proto_t **out_route, rib_route_head_t **io_head, zumet *err)
{
    rib_route_proto_t *r = nullptr;
    rib_route_proto_t *old_first = rib_db_hooks.redist_proutes_before(db, args->prefix, args->prefix_length);
    // Information-source counts follow the head's first route; a history
    // (fresh from the caller) names the head and its first route before.
    rib_route_head_t *h0 = nullptr;
    if (!hist)
        h0 = io_head && *io_head ? *io_head
             : args->head_absent ? nullptr
                                 : rib_server_db_lookup_exact_head(db, args->prefix, args->prefix_length);
    rib_route_proto_t *first0 = h0 ? h0->routes : nullptr;
    // Tracked next hops need the history even when the caller keeps none.
    rib_server_route_history nh_hist{};
    rib_server_route_history *ev = hist ? hist : &nh_hist;
    uint32_t srv6_func = 0;
    const bool converted = db && proto && args && args->prefix_length <= rib_db_max_prefix_len() &&
                           rib_server_route_add_srv6_replicas(db, proto, client_id, cproto, args, hist, &srv6_func);
    int res = route_add(db, proto, client_id, cproto, args, ev, hist != nullptr, &r, io_head, err);
    if (converted)
        args->route.srv6_func = srv6_func;
    // An add that changed nothing still takes its reference.
    rib_route_proto_t *lr = r ? r : ev->rthead ? rib_route_head_find_proto(ev->rthead, proto->protoid, client_id) : nullptr;
    if (res >= 1 && res <= 4 && lr && args->is_local_only_replica && args->count_local_only_ref) {
        rib_srv6_local_only_refs_set(lr, rib_srv6_local_only_refs(lr) + 1);
        char text[64];
        rib_debug_line(RIB_DEBUG_ROUTING, "%s SRv6 Local Only Route additional reference %s",
                       rib_debug_pre(RIB_DEBUG_ROUTING, nullptr),
                       rib_prefix_text(args->prefix, args->prefix_length, text, sizeof text));
    }
    if (hist) {
        h0 = hist->rthead;
        first0 = hist->old_active_route;
    }
    if (rib_route_head_t *h = h0 ? h0 : r ? r->head : nullptr)
        rib_route_head_infosrc_first_changed(db, h, first0);
    if (ev && ev->rthead)
        ev->new_active_route = ev->rthead->routes;
    if (res >= 1)
        rib_db_hooks.redist_proutes_after(db, r, old_first);
    if (out_route)
        *out_route = r;
    if (res >= 1 && res <= 3) {
        if (res == 3)
            ev->backup_route_changed = 1;
        if (r)
            debug_route_add(db, r, client_id, cproto, args, res);
    }
    if (res == 2 && args->prefix_length == 0) {
        char text[64];
        rib_debug_line(RIB_DEBUG_ROUTING, "%s New default network %s", rib_debug_pre(RIB_DEBUG_ROUTING, nullptr),
                       rib_prefix_text(args->prefix, 0, text, sizeof text));
    }
    // A connected prefix is a local address of its interface.
    if (res >= 1 && res <= 3 && r && (r->route_flags & 0x41u) == 1 && args->path.path.ifh &&
        !rib_interface_db_add(db->ifaddrs, args->path.path.ifh, rib_addr16(args->prefix).b)) {
        char text[64];
        RIB_ERRMSG(interface_db, "add", rib_prefix_text(args->prefix, args->prefix_length, text, sizeof text),
                   db->tableid);
    }
    if (res >= 1)
        rib_server_client_proto_route_changed(db, proto, cproto, args->timestamp);
    // Also without tracked next hops here: the route's next hops in other
    // tables are referenced there. A caller with a history raises the event
    // itself, once for all its changes, after the add told everything else.
    if (!hist && res >= 1 && res <= 3 && ev->rthead)
        rib_db_hooks.nh_event(&db, ev, __func__);
    return res;
}

int rib_server_route_add_shared(rib_db_t *db, rib_proto_s *proto, uint16_t client_id, rib_client_proto_s *cproto,
                                rib_server_route_mod_args *args, rib_server_route_history *hist,
                                rib_route_head_t **io_head, zumet *err, rib_pathlist_t *pl, uint16_t n)
{
    RIB_ASSERT_MSG(hist && io_head && (*io_head || args->head_absent), "a shared list goes to a new or found head");
    args->shared_pl = pl;
    rib_route_proto_t *r = nullptr;
    int res = rib_server_route_add(db, proto, client_id, cproto, args, hist, &r, io_head, err);
    args->shared_pl = nullptr;
    rib_route_head_t *h = *io_head;
    if (res != 2 || (args->add_kind != 1 && args->add_kind != 3) || !r || !h)
        return res;
    // What each further path's add did besides building its path: the
    // route's own route taken again, its head moved on in the change queue.
    const bool mirror = rib_client_is_mirror(client_id);
    for (uint16_t i = 1; i < n; i++) {
        rib_route_proto_t *old_first = rib_db_hooks.redist_proutes_before(db, args->prefix, args->prefix_length);
        hist->rthead = h;
        hist->old_active_route = h->routes;
        r->priv_flags &= ~(RIB_PROUTE_PRIV_STALE | RIB_PROUTE_PRIV_MIRRORED | RIB_PROUTE_PRIV_EXPLICIT_DELETE |
                           RIB_PROUTE_PRIV_OLD_ACTIVE);
        if (mirror)
            r->priv_flags |= RIB_PROUTE_PRIV_MIRRORED;
        hist->route_changed = 1;
        h->modify_time = args->timestamp;
        if (!rib_db_update_route_again(db, h))
            rib_db_update_route(db, h, rib_derive_updated_redist_priority(db, h));
        hist->new_active_route = h->routes;
        rib_db_hooks.redist_proutes_after(db, r, old_first);
        rib_server_client_proto_route_changed(db, proto, cproto, args->timestamp);
    }
    return res;
}
