// Paths of a per-protocol route: add within the ECMP and backup limits,
// delete with the release of backup protection, backup ids, metric.
#include "rib_path.h"

#include <stdlib.h>
#include <string.h>

#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_local_label.h"
#include "rib_msgcat.h"
#include "rib_path_build.h"
#include "rib_pathlist_shared.h"
#include "rib_route.h"
#include "rib_route_proto_path.h"
#include "rib_shared_path.h"

namespace {
// A null bitmap counts as no backups, because the bitmap is freed once its last bit clears.
uint32_t backup_bits(const rib_route_proto_t *r) { return r->backup_bitmap ? lbitmap_count_below(r->backup_bitmap, 64) : 0; }

// A new primary finds the backup that already names it.
void find_backup(rib_pathlist_t *pl, rib_path_t *primary)
{
    // Id 0 has no bit in protected_ids, and the shift below would go out of range for it; ids
    // above the primary maximum have no bit there either.
    if (primary->path_id == 0 || primary->path_id > RIB_PATHID_MAX_PRIMARY)
        return;
    for (uint16_t i = 0; i < pl->count; i++) {
        rib_path_t *b = &pl->paths[i];
        // Primary id n is bit n - 1 of protected_ids, so id 3 tests bit 2. The first backup in
        // list order wins.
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
    // The cleanup needs the entry still in its slot, so it runs before the move overwrites it.
    // With 5 paths and i = 1, three entries shift down, and earlier pointers or indexes past i
    // then name other paths.
    rib_route_proto_path_remove_cleanup(db, r, p);
    memmove(p, p + 1, (pl->count - i - 1) * sizeof(rib_path_t));
    pl->count--;
}

// A new path refused after it was built gives back what its backup
// association took: the primaries it protects and its backup id.
void drop_new_path(rib_db_t *db, rib_route_proto_t *r, rib_path_t *p)
{
    // The path is not in the list yet, but primaries there may already point at it. A path without
    // an id cannot be named by them, so the loop is skipped.
    for (uint16_t i = 0; p->path_id && i < rib_pathlist_count(r->pl); i++) {
        rib_path_t *q = &r->pl->paths[i];
        // Both sides must agree: the primary names this backup id and the backup's mask holds the
        // primary's bit. The range test also keeps the shift valid.
        if (q != p && q->backup_id == p->path_id && q->path_id >= 1 && q->path_id <= RIB_PATHID_MAX_PRIMARY &&
            (p->protected_ids >> (q->path_id - 1) & 1))
            rib_path_inst_backup_reset(q, p, r);
    }
    // The id must go back before the path is freed. The bitmap is tested first because the release
    // asserts that it exists.
    if (rib_pathid_is_backup(p->path_id) && r->backup_bitmap)
        rib_server_deallocate_path_id(r, p->path_id);
    rib_path_inst_cleanup(db, r, &p->inst);
    rib_path_mutable_free(db, p);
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

}  // namespace

// Identity of a path for updates and deletes. Metric, path id and flags are not compared, so a
// delete item matches even when those differ.
bool rib_path_same(const rib_path_t *a, const rib_path_t *b)
{
    if (memcmp(a->nh, b->nh, 16) != 0 || a->nh_tableid != b->nh_tableid || a->ifh != b->ifh ||
        a->tunnel_id != b->tunnel_id || memcmp(a->v6_nh, b->v6_nh, 16) != 0)
        return false;
    // The counts are compared first, so the length taken from one path is valid for the other.
    if (a->num_remote_backups != b->num_remote_backups ||
        memcmp(a->remote_backup, b->remote_backup, 16u * a->num_remote_backups) != 0)
        return false;
    // SRv6 SID list and via-AFT-id entries also tell paths apart (two gRIBI
    // paths may share a next hop). A delete item carries neither an
    // interface index nor a grouping id, so those do not.
    for (uint8_t type : {RIB_PATH_ENTRY_SRV6_SID_LIST, RIB_PATH_ENTRY_VIA_AFT_ID}) {
        uint16_t la, lb;
        const uint8_t *va = rib_path_entry_get(a, type, &la), *vb = rib_path_entry_get(b, type, &lb);
        // Two zero lengths count as equal without reading either pointer.
        if (la != lb || (la && memcmp(va, vb, la) != 0))
            return false;
    }
    return true;
}

bool rib_path_ext_comms(const rib_path_t *p, uint16_t *count, const uint8_t **values)
{
    uint16_t flags;
    return rib_path_ext_comm_set(p, count, &flags, values);
}

// Walks the attribute block as entries of a type byte, a skipped byte, a two-byte length and the
// payload. The values handed back point into the path's own block, so they last no longer than it
// does.
bool rib_path_ext_comm_set(const rib_path_t *p, uint16_t *count, uint16_t *flags, const uint8_t **values)
{
    uint32_t off = 0;
    while (p->attr && off + 4 <= p->attr_len) {
        uint8_t type = p->attr[off];
        uint16_t len;
        // Copied bytewise, since entries follow each other without padding and the offset may be
        // unaligned.
        memcpy(&len, p->attr + off + 2, 2);
        if (off + 4 + (uint32_t)len > p->attr_len)
            return false;
        if (type == 1 && len >= 4) {
            uint16_t n;
            memcpy(&n, p->attr + off + 4, 2);
            // Two bytes of count, two of flags, then 8 per value: 3 values need a payload of at
            // least 28 bytes.
            if (4u + 8u * n > len)
                return false;
            *count = n;
            memcpy(flags, p->attr + off + 6, 2);
            *values = p->attr + off + 8;
            // An entry with no values reports false, although the outputs have been written.
            return n > 0;
        }
        off += 4 + len;
    }
    return false;
}

uint32_t rib_pathlist_count(const rib_pathlist_t *pl) { return pl ? pl->count : 0; }

rib_pathlist_t *rib_pathlist_try_alloc(uint16_t cap)
{
    // Header and slots share one zeroed block, so the list starts with count 0 and one free
    // releases it.
    auto *pl = static_cast<rib_pathlist_t *>(calloc(1, sizeof(rib_pathlist_t) + cap * sizeof(rib_path_t)));
    if (pl)
        pl->cap = cap;
    return pl;
}

rib_pathlist_t *rib_pathlist_alloc(uint16_t cap)
{
    rib_pathlist_t *pl = rib_pathlist_try_alloc(cap);
    if (!pl)
        RIB_NOMEM();
    return pl;
}

void rib_pathlist_free(rib_pathlist_t *pl)
{
    if (!pl)
        return;
    // Frees just the attribute blocks of the used slots. Backup ids and route counters are left
    // alone; removal from a live route goes through remove_at.
    for (uint16_t i = 0; i < pl->count; i++)
        free(pl->paths[i].attr);
    free(pl);
}

uint32_t rib_route_proto_num_paths(const rib_route_proto_t *r) { return rib_pathlist_count(r->pl); }

bool rib_route_proto_all_backups(const rib_route_proto_t *r)
{
    uint32_t n = rib_pathlist_count(r->pl);
    // Compares the list size with the ids held in the bitmap rather than looking at each path; an
    // empty list is not all backups.
    return n > 0 && n == backup_bits(r);
}

void rib_route_proto_recompute_metric(rib_route_proto_t *r)
{
    // Kept in locals: stores to the route through the loop would be read
    // back for each path.
    uint32_t metric = 0xFFFFFFFFu;
    bool bit11 = false;
    const rib_pathlist_t *pl = r->pl;
    for (uint16_t i = 0, n = (uint16_t)rib_pathlist_count(pl); i < n; i++) {
        const rib_path_t *p = &pl->paths[i];
        // Backups have no say in the metric: primaries at 20 and 10 with a backup at 5 give 10.
        // With no primary left the metric stays 0xFFFFFFFF and bit 11 is cleared.
        if (rib_path_is_backup(p))
            continue;
        if (p->metric < metric)
            metric = p->metric;
        bit11 = bit11 || (p->pub_flags & 0x1);
    }
    r->metric = metric;
    r->route_flags = (r->route_flags & ~(1u << 11)) | (bit11 ? 1u << 11 : 0u);
}

// Returns a slot from 1 to 64, or 0 when all are taken; the matching path id is slot + 64. The
// slot is not reserved here, so a second call before the bit is set gives the same one.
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
    // Clearing the last bit frees the bitmap, so callers must read the route's pointer again
    // afterwards.
    if (lbitmap_is_empty(r->backup_bitmap)) {
        free(r->backup_bitmap);
        r->backup_bitmap = nullptr;
    }
}

void rib_server_deallocate_path_id(rib_route_proto_t *r, rib_pathid_td id)
{
    // Id 65 becomes slot 1 (bit 0) and id 128 becomes slot 64 (bit 63).
    RIB_ASSERT_MSG(id > 64, "path_id > 64");
    RIB_ASSERT_MSG(r->backup_bitmap && id - 64 <= 64, "bitmap && pathid_clear <= 64");
    rib_server_update_proute_bkup_bitmap(r, id - 64u, false);
}

// Returns 2 for a path added and a negative code for a refusal; an update in place reports the
// result of the update. The caller must have made the list mutable beforehand.
int rib_route_proto_add_path(rib_db_t *db, rib_route_proto_t *r, const rib_path_args *a, bool no_ecmp)
{
    RIB_ASSERT_MSG(r->pl_mutable, "pathlist_inst mutable");
    const rib_path_t *np = &a->path;
    // Ids 65..128 are the server's backup ids; the rest would break readers.
    if (np->path_id > RIB_PATHID_MAX_PRIMARY ||
        !RIB_CHECK_MSG(rib_path_inst_integrity_check(&np->inst), "rib_path_inst_integrity_check(path_inst)"))
        return -3;
    rib_server_path_add_args args;
    rib_server_path_add_args_fill(&args, a);
    rib_server_path_get_args get;
    rib_server_path_get_args_fill(&get, np);
    int result;
    // Looked up ahead of the limits, so a known path can be updated even when the list is full or
    // no_ecmp is set.
    if (rib_path_instance_t *inst = rib_server_pathlist_instance_path_get(db, r, &get, false)) {
        // An update in place may change the path's source or backup status.
        rib_path_t *old = rib_path_mutable_from_inst(inst);
        rib_lss_ctx_array *held = nullptr;
        const bool lss = rib_db_hooks.srv6_lss_is_enabled() && rib_db_hooks.srv6_lss_handle_split;
        if (lss)
            rib_db_hooks.srv6_lss_ctx_array_build(inst, r, &held);
        // Counted off with the old contents and counted back with the new ones, whether or not the
        // update succeeded, so that the two calls balance.
        rib_route_proto_infosrc_update(db, r, old, false);
        int rc = rib_path_inst_update(db, r, inst, &args, &result);
        rib_route_proto_infosrc_update(db, r, old, true);
        // Setting rc also keeps the split below from running on an instance that failed the check.
        if (rc == 0 && !RIB_CHECK_MSG(rib_path_inst_integrity_check(inst), "rib_path_inst_integrity_check(path_inst)"))
            rc = 1, result = -3;
        if (rc == 0 && lss && rib_db_hooks.srv6_lss_handle_split(db, r, inst) != 0)
            result = -9;
        if (lss) {
            // The contexts collected before the update are let go after the split, on success and
            // failure alike.
            rib_db_hooks.srv6_lss_del_iid_from_ctx_array(db, 0, held);
            rib_db_hooks.srv6_lss_ctx_array_free(held);
        }
        return result;
    }
    // A path with its own id that also protects others is not a pure backup and counts against the
    // ECMP limit.
    bool pure_backup = np->path_id == 0 && a->has_protected && a->protected_bm.words[0];
    uint32_t bk = backup_bits(r);
    if (rib_pathlist_count(r->pl) > 0 && no_ecmp)
        return -8;
    // The backup limit is capped at 64, the number of slots in the bitmap. Primaries are the list
    // size less the backups: 5 paths with 2 backups and an ECMP limit of 4 leave room for one more
    // primary.
    if (pure_backup ? bk >= (uint32_t)(db->max_backup_paths > 64 ? 64 : db->max_backup_paths)
                    : rib_pathlist_count(r->pl) - bk >= db->max_ecmp_paths) {
        rib_debug_line(RIB_DEBUG_ROUTING, "%s Max %s path limit reached", rib_debug_pre(RIB_DEBUG_ROUTING, nullptr),
                       pure_backup ? "Backup" : "ECMP");
        return -4;
    }
    // A list holds at most the table's maximum paths, whatever the ECMP and
    // backup limits add up to.
    if (rib_pathlist_count(r->pl) >= db->max_paths)
        return -4;
    rib_path_t *p = rib_path_mutable_alloc(db, r, &args, &result);
    if (!p)
        return result;
    // From here until the insert succeeds, each refusal must go through drop_new_path, as building
    // the path may have taken a backup id and linked primaries.
    if (!RIB_CHECK_MSG(rib_path_inst_integrity_check(&p->inst), "rib_path_inst_integrity_check(path_inst)")) {
        drop_new_path(db, r, p);
        return -3;
    }
    // Split before the path joins its list: a stack the head end cannot
    // push and that cannot be split is refused whole.
    if (rib_db_hooks.srv6_lss_is_enabled() && rib_db_hooks.srv6_lss_handle_split &&
        rib_db_hooks.srv6_lss_handle_split(db, r, &p->inst) != 0) {
        drop_new_path(db, r, p);
        return -9;
    }
    rib_path_instance_t *in = rib_server_pathlist_instance_insert_path(db, r, &p->inst);
    if (!in) {
        drop_new_path(db, r, p);
        return -3;
    }
    // The list's own entry is passed, not the path built above, because the search skips the
    // primary by comparing addresses within the list.
    if (!(a->has_protected && a->protected_bm.words[0]))
        find_backup(r->pl, rib_path_mutable_from_inst(in));
    // Local, connected and other routes over no adjacency take no NHID.
    if (!(r->route_flags & 0x1403u)) {
        rib_db_hooks.nh_path_nhid_attach(db, in, r->head, 0);
        if (rib_db_hooks.nh_path_stat_nhid_attach)
            rib_db_hooks.nh_path_stat_nhid_attach(db, r, in);
    }
    // Source counts and metric come last, when the path is in the list and its backup association
    // is settled.
    rib_route_proto_infosrc_update(db, r, rib_path_mutable_from_inst(in), true);
    rib_route_proto_recompute_metric(r);
    return 2;
}

// Returns 0 when no path matches, 1 when the path was removed and 2 when it stays with its backup
// association changed.
int rib_route_proto_delete_path(rib_db_t *db, rib_route_proto_t *r, const rib_path_args *a)
{
    // The clone may replace the list, so it must precede the search whose index and pointers refer
    // to it.
    rib_server_pathlist_clone_to_mutable(db, r, 0, __func__);
    int i = find_index(r->pl, &a->path);
    if (i < 0)
        return 0;
    uint64_t named = a->has_protected ? a->protected_bm.words[0] : 0;
    // Counted off first: a protecting primary that stays may turn into a
    // pure backup, which counts for nothing.
    rib_route_proto_infosrc_update(db, r, &r->pl->paths[i], false);
    // Zero means the path stays in the list. It is counted back in its new state, and the metric
    // is redone because it may have stopped being a primary.
    if (rib_route_proto_delete_backup_assoc(db, r, &r->pl->paths[i], &named) == 0) {
        rib_route_proto_infosrc_update(db, r, &r->pl->paths[i], true);
        rib_route_proto_recompute_metric(r);
        return 2;
    }
    const uint32_t metric0 = r->metric;
    remove_at(db, r, (uint16_t)i);
    rib_route_proto_recompute_metric(r);
    // The route's local label follows its metric.
    if (r->metric != metric0)
        rib_route_local_label_metric_update_post_path_del(r, db);
    return 1;
}

uint32_t rib_route_proto_delete_all_paths(rib_db_t *db, rib_route_proto_t *r)
{
    rib_server_pathlist_clone_to_mutable(db, r, 0, __func__);
    // One call with no path named, made while the list is still full, stands in for the per-path
    // call of a single delete.
    rib_route_proto_infosrc_update(db, r, nullptr, false);
    uint32_t n = r->pl->count;
    // From the back: the order does not matter and nothing moves.
    while (r->pl->count)
        remove_at(db, r, (uint16_t)(r->pl->count - 1));
    // Any ids still held go with the bitmap; a null pointer is harmless here.
    free(r->backup_bitmap);
    r->backup_bitmap = nullptr;
    r->local_path_count = 0;
    r->pic_count = 0;
    // The same value the recompute gives for an empty list, as is clearing bit 11 below.
    r->metric = 0xFFFFFFFFu;
    // Only a priority of 8 that carries the pinned flag falls back to 9; an 8 without it is kept.
    if (r->priority == 8 && (r->priv_flags & RIB_PROUTE_PRIV_PRIO_PINNED)) {
        r->priority = 9;
        r->priv_flags &= ~RIB_PROUTE_PRIV_PRIO_PINNED;
    }
    // Bit 12 is among those that keep add_path from attaching an NHID, so it must not outlive the
    // paths.
    r->route_flags &= ~((1u << 11) | (1u << 12));
    return n;
}
