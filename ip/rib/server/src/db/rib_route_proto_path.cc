// What a per-protocol route does around its paths: the bookkeeping when a
// path leaves, protection release, idle pure backups, the last path gone,
// path kinds, attribute-set lookups, SID-list order, information sources,
// collected arrays and update size estimates.
#include "rib_route_proto_path.h"
#include "rib_db_hooks.h"
#include "rib_path_build.h"
#include "rib_pathlist_shared.h"
#include "rib_route_redist_prio.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rib_client.h"
#include "rib_db.h"
#include "rib_debug.h"
#include "rib_gc.h"
#include "rib_io.h"
#include "rib_msgcat.h"
#include "rib_proto.h"
#include "rib_queue.h"
#include "rib_route.h"
#include "rib_route_lookup.h"
#include "rib_ti.h"

namespace {
constexpr uint32_t k_default_v4_table = 0xE0000000u;
constexpr uint32_t k_default_v6_table = 0xE0800000u;
constexpr uint32_t k_alloc_plist_full = 0x42D2A800u;
constexpr uint32_t k_proto_type_infosrc = 13;

bool has_entry(const rib_path_t *p, uint8_t type)
{
    uint16_t l;
    return rib_attr_set_entry(p->attr, p->attr_len, type, &l) && l > 0;
}


const char *addr_text(const uint8_t *a, char *buf, size_t n)
{
    return inet_ntop(rib_db_addr_len() == 4 ? AF_INET : AF_INET6, a, buf, (socklen_t)n) ? buf : "?";
}

// A primary id 1..64 named in a 64-bit protected bitmap.
bool named_in(uint64_t bm, rib_pathid_td id) { return id >= 1 && id <= 64 && (bm >> (id - 1) & 1); }

void unprotect(rib_pathlist_t *pl, rib_path_t *primary)
{
    if (!primary->backup_id)
        return;
    for (uint16_t i = 0; i < pl->count; i++)
        if (&pl->paths[i] != primary && pl->paths[i].path_id == primary->backup_id) {
            rib_path_inst_backup_reset(primary, &pl->paths[i], nullptr);
            return;
        }
    primary->backup_id = 0;
    primary->pub_flags &= ~RIB_PATH_PUB_PROTECTED;
}

}  // namespace

bool rib_path_is_cross_table(const rib_db_t *db, const rib_path_t *p)
{
    return p->ifh == 0 && p->nh_tableid != 0 && p->nh_tableid != db->tableid && p->nh_tableid != k_default_v4_table &&
           p->nh_tableid != k_default_v6_table;
}

void rib_route_proto_path_remove_cleanup(rib_db_t *db, rib_route_proto_t *r, rib_path_t *p)
{
    rib_route_head_t *h = r->head;
    char pfx[80] = "";
    if (h && rib_debug_on(RIB_DEBUG_ROUTING)) {
        char nh[64];
        rib_debug_line(RIB_DEBUG_ROUTING, "%s Delete path %s from %s, proto %d, client-id %d",
                       rib_debug_pre(RIB_DEBUG_ROUTING, nullptr), addr_text(p->nh, nh, sizeof nh),
                       rib_prefix_text(h->prefix, h->prefix_length, pfx, sizeof pfx), r->protoid, r->client_id);
    }
    if (h && h->routes == r && rib_path_is_cross_table(db, p)) {
        if (rib_path_inst_test_priv_flags(&p->inst, RIB_PATH_PRIV_XTABLE_NH)) {
            rib_add_path_xtbl_list(h, p->nh_tableid, p->xtbl_incarnation, p->nh, 0);
            rib_path_inst_clr_priv_flags(&p->inst, RIB_PATH_PRIV_XTABLE_NH);
        } else if (rib_debug_on(RIB_DEBUG_ERRORS)) {
            char nh[64];
            rib_prefix_text(h->prefix, h->prefix_length, pfx, sizeof pfx);
            rib_debug_line(RIB_DEBUG_ERRORS,
                           "%s %s xtbl path delete with no next-hop entry for %s in dest table 0x%x, proto %d, "
                           "client-id %d",
                           rib_debug_pre(RIB_DEBUG_ERRORS, nullptr), pfx, addr_text(p->nh, nh, sizeof nh),
                           p->nh_tableid, r->protoid, r->client_id);
        }
    }
    uint32_t left = rib_pathlist_count(r->pl);
    left = left ? left - 1 : 0;
    if ((p->pub_flags & RIB_PATH_PUB_LOCAL) && r->local_path_count && --r->local_path_count == 0) {
        r->route_flags &= ~(1u << 12);
        if (left && r->priority == 8 && (r->priv_flags & RIB_PROUTE_PRIV_PRIO_PINNED)) {
            r->priority = 9;
            r->priv_flags &= ~RIB_PROUTE_PRIV_PRIO_PINNED;
        }
    }
    if ((p->pub_flags & (RIB_PATH_PUB_PIC | RIB_PATH_PUB_BACKUP)) && r->pic_count && --r->pic_count == 0 && h)
        h->flags &= ~RIB_HEAD_FLAG_PIC;
    if (h && (h->flags & RIB_HEAD_FLAG_DIVERSION) && (p->pub_flags & RIB_PATH_PUB_DIVERSION)) {
        bool other = false;
        for (uint16_t i = 0; r->pl && i < r->pl->count && !other; i++)
            other = &r->pl->paths[i] != p && (r->pl->paths[i].pub_flags & RIB_PATH_PUB_DIVERSION);
        if (!other)
            h->flags &= ~RIB_HEAD_FLAG_DIVERSION;
    }
    if (h && rib_path_inst_test_priv_flags(&p->inst, RIB_PATH_PRIV_MARK))
        h->flags |= RIB_HEAD_FLAG_PATH_MARK;
    rib_path_inst_cleanup(db, r, &p->inst);
    rib_path_mutable_free(db, p);
}

int rib_route_proto_delete_backup_assoc(rib_db_t *db, rib_route_proto_t *r, rib_path_t *p,
                                        const uint64_t *protected_bm)
{
    (void)db;
    rib_pathlist_t *pl = r->pl;
    uint64_t named = protected_bm ? *protected_bm : 0;
    int ans = 1;
    if (named) {
        // Only the protection of the named primaries goes.
        if (p->num_protected)
            for (uint16_t k = 0; k < pl->count; k++) {
                rib_path_t *q = &pl->paths[k];
                if (named_in(named, q->path_id) && q->backup_id == p->path_id)
                    unprotect(pl, q);
            }
        p->protected_ids &= ~named;
        ans = 0;
    } else {
        if (p->pub_flags & RIB_PATH_PUB_PROTECTED)
            unprotect(pl, p);
        if (p->num_protected && !rib_pathid_is_backup(p->path_id) && p->path_id >= 1) {
            // A primary that protects others stays as a pure backup.
            uint32_t slot = rib_server_get_next_available_path_id(r);
            if (slot) {
                rib_pathid_td old = p->path_id;
                rib_server_update_proute_bkup_bitmap(r, slot, true);
                p->path_id = (rib_pathid_td)(64 + slot);
                p->pub_flags |= RIB_PATH_PUB_SERVER_BACKUP_ID;
                p->metric = 0;
                for (uint16_t k = 0; k < pl->count; k++)
                    if (pl->paths[k].backup_id == old)
                        pl->paths[k].backup_id = p->path_id;
                return 0;
            }
            if (r->backup_bitmap && lbitmap_is_empty(r->backup_bitmap)) {
                free(r->backup_bitmap);
                r->backup_bitmap = nullptr;
            }
            char pfx[80];
            rib_debug_line(RIB_DEBUG_BKUPPATH, "%s No free backup id for %s in table 0x%x: protection removed",
                           rib_debug_pre(RIB_DEBUG_BKUPPATH, nullptr),
                           r->head ? rib_prefix_text(r->head->prefix, r->head->prefix_length, pfx, sizeof pfx) : "",
                           p->nh_tableid);
        }
        if (p->num_protected)
            for (uint16_t k = 0; k < pl->count; k++)
                if (pl->paths[k].backup_id == p->path_id)
                    unprotect(pl, &pl->paths[k]);
    }
    if (rib_pathid_is_backup(p->path_id) && p->num_protected == 0) {
        rib_server_deallocate_path_id(r, p->path_id);
        return 1;
    }
    return ans;
}

int rib_delete_unused_pure_backups(rib_db_t *db, rib_route_proto_t *r)
{
    if (!r->pl)
        return 0;
    uint32_t bits = r->backup_bitmap ? lbitmap_count_below(r->backup_bitmap, 64) : 0;
    if (bits && r->pl->count == bits)
        rib_route_proto_owner_change_warning(db, r, r->client_id, RIB_DBG_STR_ONLY_PURE_BACKUPS);
    bool idle = false;
    for (uint16_t i = 0; i < r->pl->count && !idle; i++)
        idle = rib_pathid_is_backup(r->pl->paths[i].path_id) && r->pl->paths[i].num_protected == 0;
    if (!idle)
        return 0;
    rib_proto_t *proto = nullptr;
    if (rib_proto_lookup(&db->protos, r->protoid, &proto) != 0)
        return 0;
    rib_server_pathlist_clone_to_mutable(db, r, 0, __func__);
    for (int i = (int)r->pl->count - 1; i >= 0; i--) {
        rib_path_t *p = &r->pl->paths[i];
        if (!rib_pathid_is_backup(p->path_id) || p->num_protected)
            continue;
        rib_pathid_td id = p->path_id;
        rib_route_proto_infosrc_update(db, r, p, false);
        rib_route_proto_path_remove_cleanup(db, r, p);
        memmove(p, p + 1, (r->pl->count - i - 1) * sizeof(rib_path_t));
        r->pl->count--;
        rib_server_deallocate_path_id(r, id);
    }
    rib_route_proto_recompute_metric(r);
    if (rib_route_proto_has_paths(r))
        return 0;
    rib_route_proto_handle_last_path_gone(db, r);
    return 1;
}

void rib_route_proto_handle_last_path_gone(rib_db_t *db, rib_route_proto_t *r)
{
    rib_route_head_t *h = r->head;
    rib_proto_t *proto = nullptr;
    rib_proto_get(&db->protos, r->protoid, &proto);
    bool was_first = h->routes == r;
    rib_server_pathlist_save_mutable_to_share_db(db, r, __func__);
    rib_server_update_proto_route_and_adverts(db, proto, r);
    proto->num_deleted_routes++;
    if (was_first && proto->num_active_routes)
        proto->num_active_routes--;
    // Keyed by the route still active, as when they were taken.
    if (was_first && rib_db_hooks.nh_feid_del_all_for_prefix)
        rib_db_hooks.nh_feid_del_all_for_prefix(db, h);
    else if (!was_first && rib_db_hooks.nh_feid_route_gone)
        rib_db_hooks.nh_feid_route_gone(db, h);
    rib_db_hooks.redist_first_proute_leaving(db, h, r);
    // The route stays on its head, sorted behind the routes with paths,
    // until the protocol's collection frees it.
    if (!rib_db_hooks.redist_proute_keep_deleted(db, proto, h, r)) {
        rib_route_head_update_proto(h, r);
        if (rib_dtl_is_queued(&r->link)) {
            rib_proto_update_route(proto, r);
            rib_notify_preceding_clients(&r->link);
        }
        rib_server_gc_proto_schedule(proto);
    }
    if (was_first && h->routes != r && h->routes && h->routes->pic_count)
        r->priv_flags |= RIB_PROUTE_PRIV_OLD_ACTIVE;
    if (was_first) {
        rib_route_proto_t *first = h->routes;
        if (first && first != r && rib_route_proto_has_paths(first))
            rib_route_proto_update_post_processing(db, first, UINT64_MAX);
        rib_db_update_route(db, h, rib_derive_updated_redist_priority(db, h));
    }
}

rib_pathid_td rib_path_inst_path_id_get(const rib_path_t *p) { return p ? p->path_id : 0; }
rib_pathid_td rib_path_inst_backup_path_id_get(const rib_path_t *p) { return p ? p->backup_id : 0; }
bool rib_path_inst_is_backup_path(const rib_path_t *p) { return rib_path_is_backup(p); }

int rib_path_backup_status_changed(rib_pathid_td old_id, rib_pathid_td new_id, uint32_t old_flags,
                                   uint32_t new_flags)
{
    if (rib_pathid_is_backup(old_id) != rib_pathid_is_backup(new_id))
        return 1;
    return ((old_flags ^ new_flags) & RIB_PATH_PUB_BACKUP) != 0;
}

const uint8_t *rib_attr_set_entry(const uint8_t *set, uint32_t len, uint8_t type, uint16_t *vlen)
{
    *vlen = 0;
    for (uint32_t off = 0; set && off + 4 <= len;) {
        uint16_t l;
        memcpy(&l, set + off + 2, 2);
        if (off + 4u + l > len)
            return nullptr;
        if (set[off] == type) {
            *vlen = l;
            return set + off + 4;
        }
        off += 4u + l;
    }
    return nullptr;
}

const uint8_t *rib_attr_set_find_via_aft_id(const uint8_t *set, uint16_t len)
{
    uint16_t l;
    const uint8_t *v = rib_attr_set_entry(set, len, 11, &l);
    return l ? v : nullptr;
}

const uint8_t *rib_attr_set_find_grouping_id(const uint8_t *set, uint16_t len)
{
    uint16_t l;
    const uint8_t *v = rib_attr_set_entry(set, len, 9, &l);
    return l ? v : nullptr;
}

int rib_path_inst_attr_set_walk(const uint8_t *set, uint16_t len, void *chain, rib_attr_walk_fn fn)
{
    // Client entry type n maps to attribute type n + 6 (type 1 to 1).
    int any = 0;
    for (uint8_t type : {2, 3, 5, 6, 7, 9, 10, 11, 12}) {
        uint16_t l;
        const uint8_t *v = rib_attr_set_entry(set, len, type, &l);
        uint32_t attr_type = type + 6u;
        if (attr_type <= 18 && fn(chain, attr_type, l ? v : nullptr, l))
            any = 1;
    }
    return any;
}

bool rib_path_has_iid_attr(const rib_path_t *p) { return p && has_entry(p, 5); }

int rib_server_attr_get_sid_list_args_init(rib_sid_list_args *out, const uint8_t *set, uint16_t len)
{
    *out = {};
    uint16_t l;
    const uint8_t *v = rib_attr_set_entry(set, len, 4, &l);
    if (!v || l < 1 || v[0] == 0)
        return 0;
    // A count beyond the limit or the entry's bytes is the client's fault.
    if (!RIB_CHECK_MSG(v[0] <= RIB_SID_LIST_MAX_SIDS, "Num sids in SID Array exceeds Max SIDs!") ||
        RIB_SID_LIST_HDR_LEN + RIB_SID_LIST_SID_LEN * v[0] > l)
        return 0;
    out->num_sids = v[0];
    memcpy(&out->headend, v + 4, 4);
    out->sids = v + RIB_SID_LIST_HDR_LEN;
    return 1;
}

int rib_server_compare_sid_lists(const rib_srv6_sid_list_t *a, const rib_srv6_sid_list_t *b)
{
    if (!a || !b)
        return a ? -1 : b ? 1 : 0;
    if (a->num_carriers != b->num_carriers)
        return a->num_carriers < b->num_carriers ? -1 : 1;
    if (a->format != b->format)
        return a->format < b->format ? -1 : 1;
    if (a->transit_type != b->transit_type)
        return a->transit_type < b->transit_type ? -1 : 1;
    for (uint8_t i = 0; i < a->num_carriers && i < RIB_SRV6_MAX_CARRIERS; i++) {
        RIB_ASSERT_MSG(a->carriers[i] && b->carriers[i], "sid_node1 != ((void*)0) && sid_node2 != ((void*)0)");
        if (int c = memcmp(a->carriers[i]->value, b->carriers[i]->value, 24))
            return c < 0 ? -1 : 1;
    }
    return 0;
}

void rib_server_route_infosrc_update(rib_proto_s *proto, const rib_path_t *p, const rib_pathlist_t *pl, bool whole,
                                     bool add)
{
    if (!proto || proto->type != k_proto_type_infosrc ||
        (proto->tableid != k_default_v4_table && proto->tableid != k_default_v6_table) || !rib_ti_infosrc_table_get())
        return;
    uint32_t n = whole ? rib_pathlist_count(pl) : (p ? 1 : 0);
    for (uint32_t i = 0; i < n; i++) {
        const rib_path_t *q = whole ? &pl->paths[i] : p;
        if (rib_path_is_backup(q))
            continue;
        if (q->nh_tableid != k_default_v4_table && q->nh_tableid != k_default_v6_table && q->nh_tableid != 0)
            continue;
        // Paths keep the source's family as 1 (IPv4) or 2 (IPv6); one
        // without a family has the server's.
        bool v4 = q->infosrc_af == 1 || (q->infosrc_af != 2 && rib_db_afi() == 1);
        uint32_t w;
        memcpy(&w, q->infosrc, 4);
        if (w == 0)
            continue;
        rib_proto_infosrc_update(add, nullptr, q->infosrc, v4 ? 1 : 2);
    }
}

void rib_route_proto_infosrc_update(rib_db_t *db, const rib_route_proto_t *r, const rib_path_t *p, bool add)
{
    if (!r || !r->head || r->head->routes != r || !rib_ti_infosrc_table_get())
        return;
    rib_proto_t *proto = nullptr;
    if (rib_proto_lookup(&db->protos, r->protoid, &proto) != 0)
        return;
    rib_server_route_infosrc_update(proto, p, r->pl, p == nullptr, add);
}

void rib_route_head_infosrc_first_changed(rib_db_t *db, rib_route_head_t *h, const rib_route_proto_t *old_first)
{
    if (!h || h->routes == old_first || !rib_ti_infosrc_table_get())
        return;
    rib_proto_t *proto = nullptr;
    if (old_first && rib_proto_lookup(&db->protos, old_first->protoid, &proto) == 0)
        rib_server_route_infosrc_update(proto, nullptr, old_first->pl, true, false);
    if (h->routes && rib_proto_lookup(&db->protos, h->routes->protoid, &proto) == 0)
        rib_server_route_infosrc_update(proto, nullptr, h->routes->pl, true, true);
}

void rib_server_get_cached_args_from_paths(const rib_path_t *const *paths, uint32_t count, rib_path_args *out)
{
    RIB_ASSERT_MSG(paths && out && count > 0, "paths && count > 0");
    for (uint32_t i = 0; i < count; i++) {
        out[i] = {};
        out[i].path = *paths[i];
        out[i].path.inst = {};
        out[i].path.dep_link = {};
        out[i].path.nh_entry = nullptr;
        out[i].path.del_flag = 0;
    }
}

void rib_quarantine_cached_args(const rib_pathlist_t *qpl, rib_quarantine_args *out)
{
    uint32_t n = rib_pathlist_count(qpl);
    out->args.assign(n, rib_path_args{});
    out->attrs.assign(n, {});
    if (!n)
        return;
    std::vector<const rib_path_t *> paths(n);
    for (uint32_t i = 0; i < n; i++) {
        RIB_ASSERT_MSG(rib_path_inst_test_priv_flags(&qpl->paths[i].inst, RIB_PATH_PRIV_QUARANTINED),
                       "rib_path_inst_test_priv_flags(path, (1 << 0))");
        paths[i] = &qpl->paths[i];
    }
    rib_server_get_cached_args_from_paths(paths.data(), n, out->args.data());
    for (uint32_t i = 0; i < n; i++) {
        rib_path_args &a = out->args[i];
        out->attrs[i].assign(a.path.attr, a.path.attr + a.path.attr_len);
        a.path.attr = out->attrs[i].empty() ? nullptr : out->attrs[i].data();
        lbitmap_init(&a.protected_bm, LBITMAP_BITS);
    }
}

void rib_server_route_alloc_plist_init(rib_allocated_pathlist_t *pl, bool zero)
{
    if (zero)
        memset(pl, 0, sizeof *pl);
    pl->count = 0;
    for (uint32_t i = 0; i < RIB_ALLOC_PLIST_MAX; i++) {
        pl->index[i] = -1;
        rib_path_inst_set_priv_flags(&pl->paths[i].inst, RIB_PATH_PRIV_MUTABLE);
    }
}

uint32_t rib_server_route_alloc_plist_insert(rib_allocated_pathlist_t *pl, const rib_db_t *db,
                                             const rib_alloc_plist_insert_args *a)
{
    uint32_t max = db->max_paths < RIB_ALLOC_PLIST_MAX ? db->max_paths : RIB_ALLOC_PLIST_MAX;
    if (pl->count >= max)
        return k_alloc_plist_full;
    rib_path_t *p = &pl->paths[pl->count];
    p->ifh = a->ifh;
    p->metric = a->metric;
    p->pub_flags = a->path_flags | RIB_PATH_PUB_LOCAL;
    p->nh_tableid = a->nh_tableid;
    p->load_metric = a->load_metric;
    if (a->nh)
        memcpy(p->nh, a->nh, 16);
    if (a->infosrc) {
        memcpy(p->infosrc, a->infosrc, 16);
        p->infosrc_af = 2;
    }
    p->nhid_handle = a->nhid_handle;
    // The array borrows the caller's attribute set for the operation.
    p->attr = const_cast<uint8_t *>(a->attr);
    p->attr_len = a->attr ? a->attr_len : 0;
    pl->count++;
    return 0;
}

bool rib_tlv_path_is_packed(const rib_path_t *p, bool include_backup_ids, bool skip_pic)
{
    if ((p->pub_flags & 0x1000u) && !(p->pub_flags & 0x2000u))
        return false;
    if (!include_backup_ids && (p->pub_flags & RIB_PATH_PUB_SERVER_BACKUP_ID))
        return false;
    if (skip_pic && (p->pub_flags & (RIB_PATH_PUB_PIC | RIB_PATH_PUB_BACKUP)))
        return false;
    return true;
}

uint32_t rib_tlv_path_size_estimate(const rib_path_t *p)
{
    uint32_t n = rib_path_inst_test_priv_flags(&p->inst, RIB_PATH_PRIV_V4_OVER_V6) ? 148 : 108;
    if (p->num_labels > 3)
        n += 52;
    if (p->binding_label != RIB_LABEL_NONE)
        n += 12;
    if (p->pub_flags & RIB_PATH_PUB_SERVER_BACKUP_ID)
        n += 48;
    uint16_t l;
    if (const uint8_t *v = rib_attr_set_entry(p->attr, p->attr_len, 2, &l); v && l >= 2) {
        uint16_t cnt;
        memcpy(&cnt, v, 2);
        n += 16u * cnt;
    }
    if (rib_path_inst_test_priv_flags(&p->inst, RIB_PATH_PRIV_INTF_INDEX) && has_entry(p, 3))
        n += 12;
    rib_sid_list_args sl;
    if (rib_server_attr_get_sid_list_args_init(&sl, p->attr, p->attr_len))
        n += 8u + RIB_SID_LIST_HDR_LEN + RIB_SID_LIST_SID_LEN * sl.num_sids;
    static const struct {
        uint8_t type;
        uint8_t bytes;
    } k_extra[] = {{5, 56}, {6, 28}, {11, 32}, {10, 32}, {12, 16}, {9, 12}, {7, 40}};
    for (auto &e : k_extra)
        if (has_entry(p, e.type))
            n += e.bytes;
    if (p->recursion_len)
        n += 14;
    return n + 40;
}

uint32_t rib_tlv_pathlist_size_estimate(const rib_pathlist_t *pl, uint32_t n, bool include_backup_ids, bool skip_pic)
{
    uint32_t bytes = 0;
    for (uint32_t i = 0; pl && i < pl->count && i < n; i++)
        if (rib_tlv_path_is_packed(&pl->paths[i], include_backup_ids, skip_pic))
            bytes += rib_tlv_path_size_estimate(&pl->paths[i]);
    return bytes;
}

uint32_t rib_tlv_pathlist_size_estimate_with_ecomm(const rib_client_s *client, const rib_pathlist_t *pl,
                                                   const rib_client_redist_table_t *ctable, uint32_t n,
                                                   bool include_backup_ids, bool skip_pic)
{
    (void)ctable;
    if (!client || !pl || !pl->count)
        return 0;
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < pl->count && i < n; i++) {
        const rib_path_t *p = &pl->paths[i];
        if (!rib_tlv_path_is_packed(p, include_backup_ids, skip_pic))
            continue;
        bytes += rib_tlv_path_size_estimate(p);
        uint16_t cnt;
        const uint8_t *vals;
        if (rib_path_ext_comms(p, &cnt, &vals))
            bytes += 8u * cnt + 12u;
    }
    return bytes;
}

namespace {
bool owned_mutable(const rib_route_proto_t *r, rib_pathlist_t *const *pl)
{
    return pl != &r->pl || r->pl_mutable;
}

// Out of the route's list a path neither protects nor is protected there;
// back in, it takes up again the protection the path ids still name.
void backup_leave(rib_pathlist_t *pl, rib_path_t *p)
{
    if (p->backup_id)
        unprotect(pl, p);
    for (uint16_t k = 0; p->path_id && k < pl->count; k++)
        if (&pl->paths[k] != p && pl->paths[k].backup_id == p->path_id)
            rib_path_inst_backup_reset(&pl->paths[k], p, nullptr);
}

void backup_join(rib_pathlist_t *pl, rib_path_t *p)
{
    for (uint16_t k = 0; k < pl->count; k++) {
        rib_path_t *q = &pl->paths[k];
        if (q == p)
            continue;
        if (p->path_id && !q->backup_id && named_in(p->protected_ids, q->path_id)) {
            q->backup_id = p->path_id;
            q->pub_flags |= RIB_PATH_PUB_PROTECTED;
            p->num_protected++;
        }
        if (q->path_id && !p->backup_id && named_in(q->protected_ids, p->path_id)) {
            p->backup_id = q->path_id;
            p->pub_flags |= RIB_PATH_PUB_PROTECTED;
            q->num_protected++;
        }
    }
}
}  // namespace

int rib_route_proto_move_path(rib_pathlist_t **dst, rib_pathlist_t **src, const rib_path_args *a, bool quarantine,
                              rib_route_proto_t *r, rib_db_t *db)
{
    RIB_ASSERT_MSG(owned_mutable(r, dst) && owned_mutable(r, src),
                   // clang-format off
                   "(rib_server_dtl_get_user_flags(&(dst_path_list)->proute_users_link) & (1 << 0))&& (rib_server_dtl_get_user_flags(&(src_path_list)->proute_users_link) & (1 << 0))");
    // clang-format on
    rib_pathlist_t *s = *src;
    int i = -1;
    for (uint16_t k = 0; s && k < s->count && i < 0; k++)
        if (rib_path_same(&s->paths[k], &a->path))
            i = k;
    if (!RIB_CHECK_MSG(i >= 0, "path != ((void*)0)"))
        return -1;
    // A full route takes no path back from quarantine.
    if (dst == &r->pl && rib_pathlist_count(*dst) >= db->max_paths)
        return -1;
    if (!*dst)
        *dst = rib_pathlist_alloc(4);
    if ((*dst)->count == (*dst)->cap) {
        uint16_t cap = (uint16_t)((*dst)->cap * 2 > 2048 ? 2048 : (*dst)->cap * 2);
        RIB_ASSERT_MSG(cap > (*dst)->count, "path list full");
        auto *n = static_cast<rib_pathlist_t *>(realloc(*dst, sizeof(rib_pathlist_t) + cap * sizeof(rib_path_t)));
        if (!n)
            RIB_NOMEM();
        n->cap = cap;
        *dst = n;
    }
    if (src == &r->pl)
        backup_leave(s, &s->paths[i]);
    rib_path_t *p = &(*dst)->paths[(*dst)->count++];
    memcpy(static_cast<void *>(p), &s->paths[i], sizeof(rib_path_t));
    memmove(static_cast<void *>(&s->paths[i]), &s->paths[i + 1], (s->count - i - 1) * sizeof(rib_path_t));
    s->count--;
    if (dst == &r->pl)
        backup_join(*dst, p);
    bool pic = p->pub_flags & (RIB_PATH_PUB_PIC | RIB_PATH_PUB_BACKUP);
    // Only the route's own list counts information sources, not quarantine.
    if (dst == &r->pl || src == &r->pl)
        rib_route_proto_infosrc_update(db, r, p, dst == &r->pl);
    if (quarantine) {
        rib_path_inst_set_priv_flags(&p->inst, RIB_PATH_PRIV_QUARANTINED);
        if (pic && r->pic_count && --r->pic_count == 0 && r->head)
            r->head->flags &= ~RIB_HEAD_FLAG_PIC;
    } else {
        rib_path_inst_clr_priv_flags(&p->inst, RIB_PATH_PRIV_QUARANTINED);
        if (pic) {
            r->pic_count++;
            if ((p->pub_flags & RIB_PATH_PUB_BACKUP) && r->head)
                r->head->flags |= RIB_HEAD_FLAG_PIC;
        }
    }
    return 0;
}

void rib_route_proto_move_quarantined_paths(rib_db_t *db, rib_route_proto_t *r, rib_pathlist_t **qpl)
{
    RIB_ASSERT_MSG(!r->pl_mutable, "(!(rib_server_dtl_get_user_flags(&(&proute->pathlist_inst)->proute_users_link) & (1 << 0)))");
    rib_quarantine_args q;
    rib_quarantine_cached_args(*qpl, &q);
    if (q.args.empty())
        return;
    rib_server_pathlist_clone_to_mutable(db, r, 0, __func__);
    for (rib_path_args &a : q.args)
        rib_route_proto_move_path(&r->pl, qpl, &a, false, r, db);
    rib_route_proto_recompute_metric(r);
    rib_server_pathlist_save_mutable_to_share_db(db, r, __func__);
    RIB_ASSERT_MSG(rib_quarantine_pathlist_free_if_empty(db, qpl), "rib_quarantine_pathlist_free_if_empty(rib_db, proute)");
}

int rib_quarantine_pathlist_free_if_empty(rib_db_t *db, rib_pathlist_t **qpl)
{
    if (rib_pathlist_count(*qpl))
        return 0;
    rib_route_proto_free_quarantine(db, qpl);
    return 1;
}

void rib_route_proto_free_quarantine(rib_db_t *db, rib_pathlist_t **qpl)
{
    if (!*qpl)
        return;
    for (uint16_t i = 0; i < (*qpl)->count; i++)
        rib_path_mutable_free(db, &(*qpl)->paths[i]);
    free(*qpl);
    *qpl = nullptr;
}
