// Paths of a per-protocol route: add within the ECMP and backup limits,
// delete with the release of backup protection, backup ids, metric.
#include "rib_path.h"

#include <stdlib.h>
#include <string.h>

#include "rib_db.h"
#include "rib_msgcat.h"
#include "rib_route.h"
#include "rib_route_proto_path.h"
#include "rib_shared_path.h"

namespace {
bool copy_attr(rib_path_t *dst, const rib_path_t *src)
{
    dst->attr = nullptr;
    if (!src->attr_len)
        return true;
    dst->attr = static_cast<uint8_t *>(malloc(src->attr_len));
    if (!dst->attr)
        return false;
    memcpy(dst->attr, src->attr, src->attr_len);
    return true;
}

rib_pathlist_t *grow(rib_pathlist_t *pl)
{
    uint16_t cap = pl->cap < 4 ? 4 : (uint16_t)(pl->cap * 2 > 2048 ? 2048 : pl->cap * 2);
    auto *n = static_cast<rib_pathlist_t *>(realloc(pl, sizeof(rib_pathlist_t) + cap * sizeof(rib_path_t)));
    if (!n)
        RIB_NOMEM();
    n->cap = cap;
    return n;
}

uint32_t backup_bits(const rib_route_proto_t *r) { return r->backup_bitmap ? lbitmap_count_below(r->backup_bitmap, 64) : 0; }

// The value of a path's attribute-set entry of the type (length 0: none).
const uint8_t *path_entry(const rib_path_t *p, uint8_t type, uint16_t *len)
{
    *len = 0;
    for (uint32_t off = 0; p->attr && off + 4 <= p->attr_len;) {
        uint16_t l;
        memcpy(&l, p->attr + off + 2, 2);
        if (off + 4u + l > p->attr_len)
            return nullptr;
        if (p->attr[off] == type) {
            *len = l;
            return p->attr + off + 4;
        }
        off += 4u + l;
    }
    return nullptr;
}

void unprotect(rib_pathlist_t *pl, rib_path_t *primary)
{
    if (!primary->backup_id)
        return;
    for (uint16_t i = 0; i < pl->count; i++)
        if (pl->paths[i].path_id == primary->backup_id && pl->paths[i].num_protected)
            pl->paths[i].num_protected--;
    primary->backup_id = 0;
    primary->pub_flags &= ~RIB_PATH_PUB_PROTECTED;
}

// Links a backup path to the primaries its bitmap names that are present.
void associate(rib_pathlist_t *pl, rib_path_t *backup)
{
    for (uint16_t i = 0; i < pl->count; i++) {
        rib_path_t *p = &pl->paths[i];
        if (p == backup || p->path_id == 0 || p->path_id > RIB_PATHID_MAX_PRIMARY)
            continue;
        if (!(backup->protected_ids >> (p->path_id - 1) & 1) || p->backup_id == backup->path_id)
            continue;
        unprotect(pl, p);
        p->backup_id = backup->path_id;
        p->pub_flags |= RIB_PATH_PUB_PROTECTED;
        backup->num_protected++;
    }
}

// A new primary finds the backup that already names it.
void find_backup(rib_pathlist_t *pl, rib_path_t *primary)
{
    if (primary->path_id == 0 || primary->path_id > RIB_PATHID_MAX_PRIMARY)
        return;
    for (uint16_t i = 0; i < pl->count; i++) {
        rib_path_t *b = &pl->paths[i];
        if (b != primary && b->protected_ids >> (primary->path_id - 1) & 1) {
            primary->backup_id = b->path_id;
            primary->pub_flags |= RIB_PATH_PUB_PROTECTED;
            b->num_protected++;
            return;
        }
    }
}

void remove_at(rib_db_t *db, rib_route_proto_t *r, uint16_t i)
{
    rib_pathlist_t *pl = r->pl;
    rib_path_t *p = &pl->paths[i];
    rib_route_proto_path_remove_cleanup(db, r, p);
    memmove(p, p + 1, (pl->count - i - 1) * sizeof(rib_path_t));
    pl->count--;
}

int find_index(const rib_pathlist_t *pl, const rib_path_t *key)
{
    if (!pl)
        return -1;
    for (uint16_t i = 0; i < pl->count; i++)
        if (rib_path_same(&pl->paths[i], key))
            return i;
    return -1;
}

bool attr_equal(const rib_path_t *a, const rib_path_t *b)
{
    return a->attr_len == b->attr_len && (a->attr_len == 0 || memcmp(a->attr, b->attr, a->attr_len) == 0);
}

// Path fields a client sets (not the backup bookkeeping).
bool client_fields_equal(const rib_path_t *a, const rib_path_t *b)
{
    return a->metric == b->metric && a->load_metric == b->load_metric && a->client_flags == b->client_flags &&
           a->tag == b->tag && a->route_type == b->route_type && a->num_labels == b->num_labels &&
           memcmp(a->labels, b->labels, sizeof a->labels) == 0 && a->binding_label == b->binding_label &&
           memcmp(a->infosrc, b->infosrc, 16) == 0 && a->infosrc_af == b->infosrc_af &&
           a->num_remote_backups == b->num_remote_backups &&
           memcmp(a->remote_backup, b->remote_backup, sizeof a->remote_backup) == 0 &&
           memcmp(a->v6_nh, b->v6_nh, 16) == 0 && a->vpn_bits == b->vpn_bits &&
           a->recursion_len == b->recursion_len && a->protected_ids == b->protected_ids && attr_equal(a, b);
}

// Eight bytes at a time: lists are hashed once per changed route.
uint64_t mix(uint64_t h, const void *p, size_t n)
{
    auto *b = static_cast<const uint8_t *>(p);
    for (; n >= 8; b += 8, n -= 8) {
        uint64_t w;
        memcpy(&w, b, 8);
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    uint64_t w = 0;
    memcpy(&w, b, n);
    h = (h ^ w ^ n) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 32);
}

uint64_t hash_list(const rib_pathlist_t *pl)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint16_t i = 0; i < pl->count; i++) {
        const rib_path_t *p = &pl->paths[i];
        h = mix(h, p, offsetof(rib_path_t, attr));
        h = mix(h, &p->pub_flags, sizeof p->pub_flags);
        if (p->attr_len)
            h = mix(h, p->attr, p->attr_len);
    }
    return h;
}

bool list_equal(const rib_pathlist_t *a, const rib_pathlist_t *b)
{
    if (a->count != b->count)
        return false;
    for (uint16_t i = 0; i < a->count; i++)
        if (memcmp(&a->paths[i], &b->paths[i], offsetof(rib_path_t, attr)) != 0 ||
            a->paths[i].pub_flags != b->paths[i].pub_flags || !attr_equal(&a->paths[i], &b->paths[i]))
            return false;
    return true;
}

// A list retired by its last user: next-hop registrations made for its
// paths go before it waits for the sweep.
void unshare(rib_db_t *db, rib_pathlist_t *pl)
{
    RIB_ASSERT(pl->shared && pl->users > 0);
    if (--pl->users)
        return;
    for (uint16_t i = 0; i < pl->count; i++)
        rib_path_inst_delete_from_nh_db(db, &pl->paths[i], 1);
    auto range = db->shared_pathlists->equal_range(pl->hash);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == pl) {
            db->shared_pathlists->erase(it);
            break;
        }
    db->pathlist_sweep->push_back(pl);
}

void free_mutable_list(rib_db_t *db, rib_pathlist_t *pl)
{
    for (uint16_t i = 0; i < pl->count; i++)
        rib_path_mutable_free(db, &pl->paths[i]);
    free(pl);
}
}  // namespace

bool rib_pathid_is_backup(rib_pathid_td id) { return id > RIB_PATHID_MAX_PRIMARY; }
bool rib_path_is_backup(const rib_path_t *p)
{
    return rib_pathid_is_backup(p->path_id) || (p->pub_flags & RIB_PATH_PUB_BACKUP);
}

bool rib_path_same(const rib_path_t *a, const rib_path_t *b)
{
    if (memcmp(a->nh, b->nh, 16) != 0 || a->nh_tableid != b->nh_tableid || a->ifh != b->ifh ||
        a->tunnel_id != b->tunnel_id || memcmp(a->v6_nh, b->v6_nh, 16) != 0)
        return false;
    if (a->num_remote_backups != b->num_remote_backups ||
        memcmp(a->remote_backup, b->remote_backup, 16u * a->num_remote_backups) != 0)
        return false;
    // SRv6 SID list and via-AFT-id entries also tell paths apart (two gRIBI
    // paths may share a next hop). A delete item carries neither an
    // interface index nor a grouping id, so those do not.
    for (uint8_t type : {4, 11}) {
        uint16_t la, lb;
        const uint8_t *va = path_entry(a, type, &la), *vb = path_entry(b, type, &lb);
        if (la != lb || (la && memcmp(va, vb, la) != 0))
            return false;
    }
    return true;
}

bool rib_path_ext_comms(const rib_path_t *p, uint16_t *count, const uint8_t **values)
{
    uint32_t off = 0;
    while (p->attr && off + 4 <= p->attr_len) {
        uint8_t type = p->attr[off];
        uint16_t len;
        memcpy(&len, p->attr + off + 2, 2);
        if (off + 4 + (uint32_t)len > p->attr_len)
            return false;
        if (type == 1 && len >= 4) {
            uint16_t n;
            memcpy(&n, p->attr + off + 4, 2);
            if (4u + 8u * n > len)
                return false;
            *count = n;
            *values = p->attr + off + 8;
            return n > 0;
        }
        off += 4 + len;
    }
    return false;
}

uint32_t rib_pathlist_count(const rib_pathlist_t *pl) { return pl ? pl->count : 0; }

rib_pathlist_t *rib_pathlist_alloc(uint16_t cap)
{
    auto *pl = static_cast<rib_pathlist_t *>(calloc(1, sizeof(rib_pathlist_t) + cap * sizeof(rib_path_t)));
    if (!pl)
        RIB_NOMEM();
    pl->cap = cap;
    return pl;
}

void rib_pathlist_free(rib_pathlist_t *pl)
{
    if (!pl)
        return;
    for (uint16_t i = 0; i < pl->count; i++)
        free(pl->paths[i].attr);
    free(pl);
}

void rib_route_pathlist_make_mutable(rib_db_t *db, rib_route_proto_t *r)
{
    if (r->pl_mutable)
        return;
    rib_pathlist_t *old = r->pl;
    uint16_t n = old ? old->count : 0;
    rib_pathlist_t *pl = rib_pathlist_alloc((uint16_t)(n < 4 ? 4 : n + 1));
    for (uint16_t i = 0; i < n; i++)
        rib_path_clone_to_mutable(r, db, &old->paths[i].inst, &pl->paths[i]);
    pl->count = n;
    if (old)
        unshare(db, old);
    r->pl = pl;
    r->pl_mutable = 1;
}

void rib_route_pathlist_save(rib_db_t *db, rib_route_proto_t *r)
{
    if (!r->pl_mutable)
        return;
    rib_pathlist_t *pl = r->pl;
    r->pl_mutable = 0;
    if (!pl || pl->count == 0) {
        free(pl);
        r->pl = nullptr;
        return;
    }
    pl->hash = hash_list(pl);
    auto range = db->shared_pathlists->equal_range(pl->hash);
    for (auto it = range.first; it != range.second; ++it)
        if (list_equal(it->second, pl)) {
            it->second->users++;
            r->pl = it->second;
            free_mutable_list(db, pl);
            return;
        }
    pl->shared = 1;
    pl->users = 1;
    // The list is saved in place: each path becomes its immutable form.
    for (uint16_t i = 0; i < pl->count; i++) {
        int existed;
        rib_path_save_to_immutable(r, db, &pl->paths[i].inst, i, &pl->paths[i], &existed);
    }
    db->shared_pathlists->emplace(pl->hash, pl);
}

void rib_route_pathlist_release(rib_db_t *db, rib_route_proto_t *r)
{
    if (!r->pl)
        return;
    if (r->pl_mutable)
        free_mutable_list(db, r->pl);
    else
        unshare(db, r->pl);
    r->pl = nullptr;
    r->pl_mutable = 0;
}

void rib_db_pathlist_sweep(rib_db_t *db)
{
    if (!db->pathlist_sweep)
        return;
    for (rib_pathlist_t *pl : *db->pathlist_sweep) {
        for (uint16_t i = 0; i < pl->count; i++)
            rib_path_immutable_destroy(db, &pl->paths[i]);
        free(pl);
    }
    db->pathlist_sweep->clear();
    rib_path_shared_db_sweep_del_list(db);
}

uint32_t rib_db_pathlist_users(rib_db_t *, const rib_pathlist_t *pl) { return pl && pl->shared ? pl->users : 0; }
uint64_t rib_db_pathlist_shared_count(rib_db_t *db) { return db->shared_pathlists->size(); }

uint32_t rib_route_proto_num_paths(const rib_route_proto_t *r) { return rib_pathlist_count(r->pl); }

bool rib_route_proto_all_backups(const rib_route_proto_t *r)
{
    uint32_t n = rib_pathlist_count(r->pl);
    return n > 0 && n == backup_bits(r);
}

void rib_route_proto_recompute_metric(rib_route_proto_t *r)
{
    r->metric = 0xFFFFFFFFu;
    r->route_flags &= ~(1u << 11);
    for (uint16_t i = 0; i < rib_pathlist_count(r->pl); i++) {
        const rib_path_t *p = &r->pl->paths[i];
        if (rib_path_is_backup(p))
            continue;
        if (p->metric < r->metric)
            r->metric = p->metric;
        if (p->pub_flags & 0x1)
            r->route_flags |= 1u << 11;
    }
}

uint32_t rib_server_get_next_available_path_id(rib_route_proto_t *r)
{
    if (!r->backup_bitmap) {
        r->backup_bitmap = static_cast<lbitmap_t *>(malloc(sizeof(lbitmap_t)));
        RIB_ASSERT_MSG(r->backup_bitmap, "((void*)0) != proute->backup_bitmap");
        lbitmap_init(r->backup_bitmap, LBITMAP_BITS);
    }
    uint32_t b = lbitmap_first_clear(r->backup_bitmap, 64);
    return b < 64 ? b + 1 : 0;
}

void rib_server_update_proute_bkup_bitmap(rib_route_proto_t *r, uint32_t slot, bool set)
{
    RIB_ASSERT(r->backup_bitmap && slot >= 1 && slot <= 64);
    if (set)
        lbitmap_set(r->backup_bitmap, slot - 1);
    else
        lbitmap_clear(r->backup_bitmap, slot - 1);
    if (lbitmap_is_empty(r->backup_bitmap)) {
        free(r->backup_bitmap);
        r->backup_bitmap = nullptr;
    }
}

void rib_server_deallocate_path_id(rib_route_proto_t *r, rib_pathid_td id)
{
    RIB_ASSERT_MSG(id > 64, "path_id > 64");
    RIB_ASSERT_MSG(r->backup_bitmap && id - 64 <= 64, "bitmap && pathid_clear <= 64");
    rib_server_update_proute_bkup_bitmap(r, id - 64u, false);
}

int rib_route_proto_add_path(rib_db_t *db, rib_route_proto_t *r, const rib_path_args *a, bool no_ecmp)
{
    RIB_ASSERT_MSG(r->pl_mutable, "pathlist_inst mutable");
    const rib_path_t *np = &a->path;
    if (np->path_id > RIB_PATHID_MAX_PRIMARY || np->num_labels > RIB_MAX_LABELS ||
        np->num_remote_backups > RIB_MAX_REMOTE_BACKUPS)
        return -3;
    uint64_t protects = a->has_protected ? a->protected_bm.words[0] : 0;
    int i = find_index(r->pl, np);
    if (i >= 0) {
        rib_path_t *p = &r->pl->paths[i];
        if (client_fields_equal(p, np))
            return 4;
        rib_path_t upd = *np;
        upd.inst = p->inst;
        upd.dep_link = p->dep_link;
        upd.nh_entry = p->nh_entry;
        upd.del_flag = p->del_flag;
        if (!copy_attr(&upd, np))
            RIB_NOMEM();
        upd.path_id = p->path_id ? p->path_id : np->path_id;
        upd.backup_id = p->backup_id;
        upd.num_protected = p->num_protected;
        upd.protected_ids = protects;
        upd.pub_flags = (uint32_t)(np->client_flags & 0xFFFF) | (p->pub_flags & (RIB_PATH_PUB_PROTECTED |
                                                                                 RIB_PATH_PUB_SERVER_BACKUP_ID));
        free(p->attr);
        *p = upd;
        if (protects)
            associate(r->pl, p);
        rib_route_proto_recompute_metric(r);
        return 2;
    }
    bool pure_backup = np->path_id == 0 && protects != 0;
    uint32_t bk = backup_bits(r);
    if (rib_pathlist_count(r->pl) > 0 && no_ecmp)
        return -8;
    if (pure_backup ? bk >= (uint32_t)(db->max_backup_paths > 64 ? 64 : db->max_backup_paths)
                    : rib_pathlist_count(r->pl) - bk >= db->max_ecmp_paths)
        return -4;
    if (r->pl->count == r->pl->cap)
        r->pl = grow(r->pl);
    rib_path_t *p = rib_path_mutable_create(db, &r->pl->paths[r->pl->count]);
    rib_path_instance_t inst = p->inst;
    *p = *np;
    p->inst = inst;
    p->dep_link = rib_dtl_link_t{};
    p->nh_entry = nullptr;
    p->del_flag = 0;
    if (!copy_attr(p, np))
        RIB_NOMEM();
    p->pub_flags = (uint32_t)(np->client_flags & 0xFFFF);
    p->protected_ids = protects;
    p->backup_id = 0;
    p->num_protected = 0;
    if (pure_backup) {
        uint32_t slot = rib_server_get_next_available_path_id(r);
        if (!slot) {
            rib_path_mutable_free(db, p);
            return -4;
        }
        rib_server_update_proute_bkup_bitmap(r, slot, true);
        p->path_id = (rib_pathid_td)(64 + slot);
        p->pub_flags |= RIB_PATH_PUB_SERVER_BACKUP_ID;
    }
    r->pl->count++;
    if (p->pub_flags & RIB_PATH_PUB_LOCAL)
        r->local_path_count++;
    if (p->pub_flags & (RIB_PATH_PUB_PIC | RIB_PATH_PUB_BACKUP))
        r->pic_count++;
    if (protects)
        associate(r->pl, p);
    else
        find_backup(r->pl, p);
    rib_route_proto_recompute_metric(r);
    return 2;
}

int rib_route_proto_delete_path(rib_db_t *db, rib_route_proto_t *r, const rib_path_args *a)
{
    rib_route_pathlist_make_mutable(db, r);
    int i = find_index(r->pl, &a->path);
    if (i < 0)
        return 0;
    uint64_t named = a->has_protected ? a->protected_bm.words[0] : 0;
    if (rib_route_proto_delete_backup_assoc(db, r, &r->pl->paths[i], &named) == 0) {
        rib_route_proto_recompute_metric(r);
        return 2;
    }
    remove_at(db, r, (uint16_t)i);
    rib_route_proto_recompute_metric(r);
    return 1;
}

uint32_t rib_route_proto_delete_all_paths(rib_db_t *db, rib_route_proto_t *r)
{
    rib_route_pathlist_make_mutable(db, r);
    uint32_t n = r->pl->count;
    // From the back: the order does not matter and nothing moves.
    while (r->pl->count)
        remove_at(db, r, (uint16_t)(r->pl->count - 1));
    free(r->backup_bitmap);
    r->backup_bitmap = nullptr;
    r->local_path_count = 0;
    r->pic_count = 0;
    r->metric = 0xFFFFFFFFu;
    if (r->priority == 8 && (r->priv_flags & RIB_PROUTE_PRIV_PRIO_PINNED)) {
        r->priority = 9;
        r->priv_flags &= ~RIB_PROUTE_PRIV_PRIO_PINNED;
    }
    r->route_flags &= ~((1u << 11) | (1u << 12));
    return n;
}
