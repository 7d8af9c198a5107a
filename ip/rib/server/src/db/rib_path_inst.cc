// Path instances: mutable and immutable forms, backup information, next-hop
// links and accessors.
#include "rib_path_inst.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "rib_db.h"
#include "rib_db_converge.h"
#include "rib_db_hooks.h"
#include "rib_msgcat.h"
#include "rib_path.h"
#include "rib_path_build.h"
#include "rib_role.h"
#include "rib_shared_path.h"
#include "rib_vpn_attr.h"
#include "rib_vpn_attr_show.h"
#include "rib_vpn_attr_srv6.h"

namespace {
chunk_t *path_inst_backup_pool() { return rib_db_pool("backup info"); }
// A one-shot failure switch for the allocation of backup information. The exchange in
// rib_path_inst_backup_info_alloc reads and clears it in one atomic step, so one request fails
// exactly one allocation even when several callers race for it.
std::atomic<bool> g_backup_info_fail_next{false};


bool path_inst_is_mutable(const rib_path_instance_t *i) { return i->priv_flags & RIB_PATH_PRIV_MUTABLE; }

// The record a setter writes: only a mutable path has its own value.
rib_path_t *path_inst_own(rib_path_instance_t *i)
{
    // The null check has to come first because the mutable test below already reads priv_flags. An
    // immutable path stops at the second assertion, so a setter can't write fields that its
    // readers would not look at.
    RIB_ASSERT(i);
    RIB_ASSERT_MSG(path_inst_is_mutable(i), "path_inst->priv_flags & RIB_PATH_PRIV_MUTABLE");
    return rib_path_of_inst(i);
}

// An immutable path reads the table's value, a mutable one its own fields.
struct path_inst_value {
    // The two pointers are borrowed: they point into the path or into its shared value, not into
    // this struct. They are good only while that owner lives, and on a mutable path a later setter
    // changes the bytes behind them.
    uint32_t afi;
    const uint8_t *address;
    uint32_t info_afi;
    const uint8_t *infosource;
    uint32_t ifh, metric, tableid, load_metric, ospf_area_id;
    uint8_t recursion_len;
    void *nhid;
};

// Nearly every getter below goes through here, so a caller need not know which form of path it
// holds. Reading an immutable path before its base_shared_path is set stops at an assertion.
path_inst_value path_inst_value_of(const rib_path_instance_t *i)
{
    RIB_ASSERT(i);
    path_inst_value v{};
    if (!path_inst_is_mutable(i)) {
        const rib_path_shared_t *s = i->base_shared_path;
        RIB_ASSERT_MSG(s, "path_inst->base_shared_path");
        v = {s->address.afi, s->address.addr, s->infosource.afi, s->infosource.addr, s->ifh, s->metric,
             s->tableid, s->load_metric, s->ospf_area_id, (uint8_t)s->recursion_len, s->nhid_handle};
        // A value holding the IPv6 next hop of an IPv4 path over IPv6: the
        // readers of the address keep the path's own IPv4 next hop.
        if (s->address.afi != rib_db_afi()) {
            // Family and address are replaced together. With an IPv4 table and a shared value of
            // family 2, the caller gets family 1 and the path's own nh, so a 4-byte read of the
            // address stays right.
            v.afi = rib_db_afi();
            v.address = rib_path_of_inst(i)->nh;
        }
        return v;
    }
    const rib_path_t *p = rib_path_of_inst(i);
    // An information source family other than 1 or 2, such as the 0 of a freshly zeroed path,
    // falls back to the table's family. Readers therefore get a family they can format the address
    // with.
    uint32_t info_afi = p->infosrc_af == 1 || p->infosrc_af == 2 ? p->infosrc_af : rib_db_afi();
    v = {rib_db_afi(), p->nh, info_afi, p->infosrc, p->ifh, p->metric, p->nh_tableid, p->load_metric,
         p->ospf_area_id, p->recursion_len, p->nhid_handle};
    return v;
}

// An IPv4 path goes over IPv6 exactly when its v6_nh is not all zero; there is no separate flag.
// In an IPv6 table the answer is false whatever v6_nh holds.
bool path_inst_v6_over_v4(const rib_path_t *p)
{
    static const uint8_t zero[16] = {};
    return rib_db_afi() == 1 && memcmp(p->v6_nh, zero, 16) != 0;
}

const char *path_inst_addr_str(uint32_t afi, const uint8_t *a, char *buf, uint32_t len)
{
    // inet_ntop fails when the buffer is too short for the text. The buffer then gets "?" so that
    // callers can print the result without testing it.
    if (!inet_ntop(afi == 1 ? AF_INET : AF_INET6, a, buf, len))
        snprintf(buf, len, "?");
    return buf;
}

const rib_vpn_attrib_t *path_inst_attr(const rib_path_instance_t *i, uint32_t type)
{
    RIB_ASSERT(i);
    const rib_vpn_attrib_container_t *c = rib_vpn_attrib_chain_get(i->attr_chain, type);
    return c ? c->u.value : nullptr;
}

// Attribute values are byte strings with no promised alignment, so the word is copied out instead
// of read through a cast pointer. The bytes are taken in host order, with no swap.
uint32_t path_inst_u32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Releases both places a path keeps attributes: the chain and its own entry buffer. Clearing attr
// and attr_len makes a second call harmless for the buffer, since free accepts null.
void path_inst_release_attrs(rib_path_t *p)
{
    rib_vpn_attrib_chain_release(&p->inst.attr_chain);
    free(p->attr);
    p->attr = nullptr;
    p->attr_len = 0;
}
// dst's own copy of from's attribute entries.
void path_attr_copy(rib_path_t *dst, const rib_path_t *from)
{
    // Callers have just done a whole-struct assignment, so dst->attr still points at from's
    // buffer. Clearing it first means that a source without entries leaves dst with null, and
    // never with a pointer both paths would free.
    dst->attr = nullptr;
    dst->attr_len = 0;
    if (!from->attr_len)
        return;
    dst->attr = static_cast<uint8_t *>(malloc(from->attr_len));
    if (!dst->attr)
        RIB_NOMEM();
    memcpy(dst->attr, from->attr, from->attr_len);
    dst->attr_len = from->attr_len;
}
}  // namespace

// The slot's memory belongs to the caller; this only prepares it and counts it. The memset drops
// whatever pointers the slot held, so it must not still own attributes or backup information. Each
// create is balanced by one rib_path_mutable_free, which lowers the count again.
rib_path_mutable_t *rib_path_mutable_create(rib_db_t *db, rib_path_mutable_t *slot)
{
    RIB_ASSERT(db && slot);
    memset(static_cast<void *>(slot), 0, sizeof *slot);
    slot->inst.priv_flags = RIB_PATH_PRIV_MUTABLE;
    rib_path_shared_count_mutable(db, 1, 0);
    return slot;
}

// Releases what the path owns but not the slot itself, and leaves its flat fields as they are.
// Calling it twice for one path would lower the mutable count twice.
void rib_path_mutable_free(rib_db_t *db, rib_path_mutable_t *p)
{
    RIB_ASSERT(db && p);
    path_inst_release_attrs(p);
    rib_path_inst_free_backup_info(db, &p->inst);
    rib_path_shared_count_mutable(db, -1, 0);
}

// Unlike rib_path_mutable_free, this accepts null. The backup information is released here first;
// the second release inside rib_path_mutable_free then finds a null pointer and returns.
void rib_path_mutable_destroy(rib_db_t *db, rib_path_mutable_t *p)
{
    if (!p)
        return;
    rib_path_inst_free_backup_info(db, &p->inst);
    rib_path_mutable_free(db, p);
}

void rib_path_inst_free_backup_info(rib_db_t *, rib_path_instance_t *inst)
{
    RIB_ASSERT(inst);
    if (!inst->backup_info)
        return;
    RIB_ASSERT_MSG(chunk_free(path_inst_backup_pool(), inst->backup_info), "chunk_free backup_info");
    inst->backup_info = nullptr;
}

// Returns null when a failure was requested or the chunk has no memory, so callers must handle
// null. The contents are not set here: the caller fills them.
rib_backup_info_t *rib_path_inst_backup_info_alloc(rib_db_t *db)
{
    RIB_ASSERT(db);
    if (g_backup_info_fail_next.exchange(false))
        return nullptr;
    return static_cast<rib_backup_info_t *>(chunk_malloc(db->rib_backup_info_chunk));
}

void rib_path_inst_backup_info_fail_next() { g_backup_info_fail_next = true; }

// Copies the association from the path's flat fields, which are the master while it is mutable,
// into the record that readers of backup_info see. Without a record it does nothing. backup_path
// is left alone, because it names a list position and not a value of this path.
void rib_path_inst_backup_info_sync(rib_path_t *p)
{
    rib_backup_info_t *b = p->inst.backup_info;
    if (!b)
        return;
    b->path_id = p->path_id;
    b->protected_count = p->num_protected;
    // The count is capped to the size of the array that readers walk. The address array itself is
    // copied whole, including entries beyond the count.
    b->remote_backup_count = p->num_remote_backups > RIB_MAX_REMOTE_BACKUPS ? RIB_MAX_REMOTE_BACKUPS
                                                                           : p->num_remote_backups;
    memcpy(b->remote_backup, p->remote_backup, sizeof b->remote_backup);
}

void rib_path_inst_backup_info_clone(rib_db_t *, const rib_path_instance_t *src, rib_path_instance_t *dst)
{
    RIB_ASSERT(src && dst);
    // dst was filled by struct assignment and still holds src's pointer. It is cleared before any
    // return, so that two paths never own the same record even when src has none or the allocation
    // fails.
    dst->backup_info = nullptr;
    if (!src->backup_info)
        return;
    // Without memory the clone goes on without backup information.
    auto *b = static_cast<rib_backup_info_t *>(chunk_malloc(path_inst_backup_pool()));
    if (!b)
        return;
    *b = *src->backup_info;
    dst->backup_info = b;
}

bool rib_feid_paths_bitmap_test(const rib_feid_paths_bitmap_t *bm, uint32_t index)
{
    // The range is checked before the null test, so a bad index is caught even for a route without
    // a bitmap. A null bitmap simply means that no bit is set.
    RIB_ASSERT_MSG(index < RIB_FEID_PATHS_BITS, "index < 1024");
    return bm && (bm->words[index / 64] >> (index % 64) & 1);
}

// The bitmap is created on the first set bit, already zeroed. As an example, index 70 lands in
// word 70 / 64 = 1 at bit 70 % 64 = 6.
void rib_feid_paths_bitmap_set_bit(rib_feid_paths_bitmap_t **bm, uint32_t index)
{
    RIB_ASSERT_MSG(index < RIB_FEID_PATHS_BITS, "index < 1024");
    if (!*bm) {
        *bm = static_cast<rib_feid_paths_bitmap_t *>(calloc(1, sizeof **bm));
        if (!*bm)
            RIB_NOMEM();
    }
    (*bm)->words[index / 64] |= 1ull << (index % 64);
}

// Clearing the last set bit frees the bitmap and nulls the caller's pointer, so a caller must not
// keep an old copy of it. Clearing a bit that was not set is harmless.
void rib_feid_paths_bitmap_clear_bit(rib_feid_paths_bitmap_t **bm, uint32_t index)
{
    RIB_ASSERT_MSG(index < RIB_FEID_PATHS_BITS, "index < 1024");
    if (!*bm)
        return;
    (*bm)->words[index / 64] &= ~(1ull << (index % 64));
    for (uint64_t w : (*bm)->words)
        if (w)
            return;
    rib_feid_paths_bitmap_free(bm);
}

void rib_feid_paths_bitmap_free(rib_feid_paths_bitmap_t **bm)
{
    free(*bm);
    *bm = nullptr;
}

// Makes an editable copy of a shared path without touching src or its reference on the shared
// value. The copy owns its own attributes and backup record, and ends with rib_path_mutable_free
// or rib_path_mutable_destroy.
rib_path_mutable_t *rib_path_clone_to_mutable(rib_route_proto_t *r, rib_db_t *db, const rib_path_instance_t *src,
                                              rib_path_mutable_t *dst)
{
    RIB_ASSERT(db && src && dst);
    RIB_ASSERT_MSG(!path_inst_is_mutable(src), "!rib_path_inst_test_priv_flags(path_inst, MUTABLE)");
    const rib_path_t *from = rib_path_of_inst(src);
    // This call matters for the count of mutable paths; the zeroed contents are overwritten by the
    // assignment further down.
    rib_path_mutable_create(db, dst);
    db->shared_path_db.stats.num_path_clone_ops++;
    // The flat fields already hold the shared value's copy: they become the
    // mutable path's own value.
    *dst = *from;
    // The next-hop registration stays with src, whose link is the one queued on the next-hop
    // entry. A copied link would look queued without being on the list under its own address, and
    // removing it would damage that list.
    dst->dep_link = rib_dtl_link_t{};
    dst->nh_entry = nullptr;
    // The copy took no reference on the shared value, so it must not carry the pointer: a later
    // release would give back a reference that src still needs.
    dst->inst.base_shared_path = nullptr;
    dst->inst.pathlist_index = 0;
    dst->inst.priv_flags = (uint16_t)(src->priv_flags | RIB_PATH_PRIV_MUTABLE);
    // The route's bitmap says whether this path holds an id; the mark
    // travels with the mutable path until the list is shared again.
    dst->inst.priv_flags &= (uint16_t)~RIB_PATH_PRIV_FEID;
    // src's index in the shared list is used, since the copy's own index was reset above. If path
    // 3 has its bit set, the copy gets the mark; with a null route or a null bitmap it gets none.
    if (r && rib_feid_paths_bitmap_test(r->feid_paths_bitmap, src->pathlist_index))
        dst->inst.priv_flags |= RIB_PATH_PRIV_FEID;
    dst->inst.attr_chain = nullptr;
    path_attr_copy(dst, from);
    if (src->attr_chain && !rib_clone_vpn_attrib_list(src->attr_chain, &dst->inst.attr_chain))
        RIB_NOMEM();
    rib_path_inst_backup_info_clone(db, src, &dst->inst);
    // A mutable list's paths move as paths come and go: there a backup is
    // named by its path id alone.
    if (dst->inst.backup_info)
        dst->inst.backup_info->backup_path = nullptr;
    return dst;
}

// Builds the immutable form in dst and leaves mut alive with its own attributes, so the caller
// still has to free it. The flat fields are copied too, and rib_path_clone_to_mutable later relies
// on them. The return value is 0 on every path through here; what fails stops at an assertion or
// at the memory check.
int rib_path_save_to_immutable(rib_route_proto_t *, rib_db_t *db, rib_path_instance_t *mut, rib_pathid_td index,
                               rib_path_immutable_t *dst, int *existed)
{
    RIB_ASSERT(db && mut && dst && existed);
    RIB_ASSERT_MSG(path_inst_is_mutable(mut), "rib_path_inst_test_priv_flags(path_inst, MUTABLE)");
    RIB_ASSERT_MSG(!(mut->priv_flags & RIB_PATH_PRIV_QUARANTINED), "!quarantined");
    rib_path_t *from = rib_path_of_inst(mut);
    // The immutable path is never written again: its backup information
    // takes the association as it stands now.
    rib_path_inst_backup_info_sync(from);
    path_inst_value v = path_inst_value_of(mut);
    // The key starts zeroed, so the fields that are not filled in have a defined value before the
    // lookup.
    rib_path_shared_t key{};
    key.tableid = v.tableid;
    key.ifh = v.ifh;
    key.address.afi = v.afi;
    memcpy(key.address.addr, v.address, 16);
    // The IPv4 server's value of a path over IPv6 holds the IPv6 next hop
    // the path goes to, so it is shown and shared by that address.
    if (path_inst_v6_over_v4(from)) {
        // This is the other half of the exchange in path_inst_value_of: the shared value is stored
        // with family 2, and readers of the immutable path are given back the family and the IPv4
        // next hop from the path's own fields.
        key.address.afi = 2;
        memcpy(key.address.addr, from->v6_nh, 16);
    }
    key.metric = v.metric;
    key.recursion_len = v.recursion_len;
    key.load_metric = v.load_metric;
    key.ospf_area_id = v.ospf_area_id;
    key.nhid_handle = v.nhid;
    key.infosource.afi = v.info_afi;
    memcpy(key.infosource.addr, v.infosource, 16);
    // Takes a reference on the shared value, which rib_path_immutable_destroy gives back. It
    // belongs to dst; mut keeps no link to the value.
    rib_path_shared_t *value = rib_path_shared_ref(db, &key, existed);
    RIB_ASSERT_MSG(dst != from, "immutable path != mutable path");
    *dst = *from;
    // The struct assignment copied from's pointers. From here to the backup clone each owned
    // pointer is replaced by a copy of its own, so that mut and dst can be freed in either order.
    path_attr_copy(dst, from);
    dst->inst.attr_chain = nullptr;
    if (mut->attr_chain && !rib_clone_vpn_attrib_list(mut->attr_chain, &dst->inst.attr_chain))
        RIB_NOMEM();
    rib_path_inst_backup_info_clone(db, mut, &dst->inst);
    if (dst->inst.backup_info)
        dst->inst.backup_info->backup_path = nullptr;  // set by the list's save
    dst->dep_link = rib_dtl_link_t{};
    dst->nh_entry = nullptr;
    dst->inst.pathlist_index = index;
    dst->inst.base_shared_path = value;
    // From here on the getters read the shared value, and that is why base_shared_path is set
    // first. Setters on dst stop at their assertion.
    dst->inst.priv_flags &= (uint16_t)~RIB_PATH_PRIV_MUTABLE;
    // The mark moved into the route's bitmap before the save.
    dst->inst.priv_flags &= (uint16_t)~RIB_PATH_PRIV_FEID;
    return 0;
}

// Releases what a path holds in other parts of the server before the path goes away. It does not
// free the entry buffer, drop the shared reference or change the mutable count; the free and
// destroy functions do that and can follow it, as the backup pointer is cleared here.
void rib_path_inst_cleanup(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *inst)
{
    RIB_ASSERT(db && inst);
    // The mark is read from the path and not from the route's bitmap, so it must still be on the
    // instance at this point. The hook is skipped when the role is not active or when version 2 is
    // supported.
    if ((inst->priv_flags & RIB_PATH_PRIV_FEID) && rib_is_active() && !rib_db_feid_v2_supported())
        rib_db_hooks.nh_feid_path_release(db, r, inst);
    // The handle comes from the shared value for an immutable path and from its own field for a
    // mutable one. A null route is allowed here and gives a null head.
    if (rib_path_inst_nhid_handle_get(inst))
        rib_db_hooks.nh_path_nhid_detach(db, inst, r ? r->head : nullptr, 1);
    // This must run before the chain is released below, since the internal SIDs are taken out of
    // that chain. The local removal is used when no delete hook is installed.
    if (rib_db_hooks.srv6_lss_is_enabled()) {
        if (rib_db_hooks.srv6_lss_path_delete)
            rib_db_hooks.srv6_lss_path_delete(db, r, inst);
        else
            rib_server_lss_remove_internal_sids_from_sidlist(&inst->attr_chain);
    }
    rib_path_inst_free_backup_info(db, inst);
    rib_vpn_attrib_chain_release(&inst->attr_chain);
}

// The shared reference is given back last and the pointer is then cleared. The path's link to a
// next-hop entry is not touched here, so it has to be removed beforehand with
// rib_path_inst_delete_from_nh_db or the link removal.
void rib_path_immutable_destroy(rib_db_t *db, rib_path_immutable_t *p)
{
    RIB_ASSERT(db && p);
    RIB_ASSERT_MSG(!path_inst_is_mutable(&p->inst), "!mutable");
    path_inst_release_attrs(p);
    rib_path_inst_free_backup_info(db, &p->inst);
    if (p->inst.base_shared_path)
        rib_path_shared_deref(&db->shared_path_db, p->inst.base_shared_path);
    p->inst.base_shared_path = nullptr;
}

rib_path_mutable_t *rib_path_mutable_from_inst(rib_path_instance_t *inst)
{
    RIB_ASSERT(inst);
    RIB_ASSERT_MSG(path_inst_is_mutable(inst), "rib_path_inst_test_priv_flags(path_inst, MUTABLE)");
    return rib_path_of_inst(inst);
}
rib_path_instance_t *rib_path_inst_from_mutable(rib_path_mutable_t *p) { return p ? &p->inst : nullptr; }
rib_path_immutable_t *rib_path_immutable_from_inst(rib_path_instance_t *inst)
{
    return inst ? rib_path_of_inst(inst) : nullptr;
}
rib_path_instance_t *rib_path_inst_from_immutable(rib_path_immutable_t *p) { return p ? &p->inst : nullptr; }
bool rib_path_mutable_is_del_flag_set(const rib_path_mutable_t *p) { return p->del_flag != 0; }
void rib_path_mutable_set_del_flag(rib_path_mutable_t *p, bool on) { p->del_flag = on ? 1 : 0; }

rib_dtl_link_t *rib_path_inst_dep_nexthop_link_get(rib_path_instance_t *inst)
{
    RIB_ASSERT(inst);
    RIB_ASSERT_MSG(!path_inst_is_mutable(inst), "!mutable");
    return &rib_path_of_inst(inst)->dep_link;
}

// Puts the path at the head of the entry's list and records the entry in the path, so that the two
// always change together. A path can be on one such list at a time: a link that is already queued
// stops at the assertion.
void rib_path_inst_dep_nexthop_link_insert(rib_nh_dep_paths_t *e, rib_path_immutable_t *p)
{
    RIB_ASSERT(e && p);
    rib_dtl_link_t *l = rib_path_inst_dep_nexthop_link_get(&p->inst);
    RIB_ASSERT_MSG(!rib_dtl_is_queued(l), "!link inserted");
    // The index byte is carried across the reset, because clearing the link would otherwise lose
    // it. The kind is set afterwards for the same reason.
    uint8_t user = l->index;
    *l = rib_dtl_link_t{};
    l->index = user;
    rib_dtl_set_kind(l, RIB_DTL_KIND_DEP_NEXTHOP);
    rib_server_dtl_insert_head(&e->dep_paths, l);
    p->nh_entry = e;
}

// Returns true when this was the entry's last dependent path, which lets the caller decide what to
// do with an entry nobody uses. e must be the entry whose list holds the path, as the count that
// is tested is the one of e.
bool rib_path_inst_dep_nexthop_link_remove(rib_nh_dep_paths_t *e, rib_path_immutable_t *p)
{
    RIB_ASSERT(e && p);
    rib_dtl_link_t *l = rib_path_inst_dep_nexthop_link_get(&p->inst);
    RIB_ASSERT_MSG(rib_dtl_is_queued(l), "link inserted");
    rib_server_dtl_remove_middle(&e->dep_paths, l);
    p->nh_entry = nullptr;
    return e->dep_paths.count == 0;
}

void rib_path_inst_nh_entry_set(rib_path_immutable_t *p, rib_nh_dep_paths_t *e)
{
    RIB_ASSERT(p);
    // Moving from one entry directly to another is refused; the old one has to be cleared with
    // null first. Setting the same entry again is allowed.
    RIB_ASSERT_MSG(!(e && p->nh_entry && p->nh_entry != e), "immu_path->nh_entry == nh_entry");
    p->nh_entry = e;
}

rib_nh_dep_paths_t *rib_path_inst_nh_entry_get(const rib_path_immutable_t *p)
{
    RIB_ASSERT(p);
    // A quarantined path reports no entry even when the field is set, so its readers treat it as
    // unregistered.
    return (p->inst.priv_flags & RIB_PATH_PRIV_QUARANTINED) ? nullptr : p->nh_entry;
}

void rib_path_inst_delete_from_nh_db(rib_db_t *db, rib_path_immutable_t *p, int lock)
{
    RIB_ASSERT(db && p);
    RIB_ASSERT_MSG(!path_inst_is_mutable(&p->inst), "!rib_path_inst_test_priv_flags(path_inst, MUTABLE)");
    static const uint8_t zero[16] = {};
    path_inst_value v = path_inst_value_of(&p->inst);
    // Nothing is unregistered for a path with an interface, a zero next hop or a link that is not
    // queued. For family 1 only the first 4 bytes of the address are compared, so stray bytes
    // after them can't make a zero IPv4 next hop look set.
    if (v.ifh || memcmp(v.address, zero, v.afi == 1 ? 4 : 16) == 0 || !rib_dtl_is_queued(&p->dep_link))
        return;
    // The table has no next-hop database mutex of its own yet: the table
    // write lock the caller holds covers the registrations.
    (void)lock;
    rib_db_hooks.nh_unregister_path_nexthop(db, p);
}

uint32_t rib_path_inst_flags_get(const rib_path_instance_t *i)
{
    RIB_ASSERT(i);
    return i->flags;
}
bool rib_path_inst_flags_test(const rib_path_instance_t *i, uint32_t bits) { return (rib_path_inst_flags_get(i) & bits) != 0; }
void rib_path_inst_flags_set(rib_path_instance_t *i, uint32_t bits) { path_inst_own(i)->inst.flags |= bits; }
void rib_path_inst_flags_clr(rib_path_instance_t *i, uint32_t bits) { path_inst_own(i)->inst.flags &= ~bits; }
uint16_t rib_path_inst_get_priv_flags(const rib_path_instance_t *i)
{
    RIB_ASSERT(i);
    return i->priv_flags;
}
uint16_t rib_path_inst_priv_flags_get(const rib_path_instance_t *i) { return rib_path_inst_get_priv_flags(i); }
bool rib_path_inst_test_priv_flags(const rib_path_instance_t *i, uint16_t bits)
{
    return (rib_path_inst_get_priv_flags(i) & bits) != 0;
}
// Unlike the public flags, private flags may also be changed on an immutable path, so no ownership
// check is made. Quarantine is the exception: rib_path_save_to_immutable refuses such a path, and
// it is kept to mutable ones here as well.
void rib_path_inst_set_priv_flags(rib_path_instance_t *i, uint16_t bits)
{
    RIB_ASSERT(i);
    if (bits & RIB_PATH_PRIV_QUARANTINED)
        RIB_ASSERT_MSG(path_inst_is_mutable(i), "quarantine needs a mutable path");
    i->priv_flags |= bits;
}
void rib_path_inst_clr_priv_flags(rib_path_instance_t *i, uint16_t bits)
{
    RIB_ASSERT(i);
    i->priv_flags &= (uint16_t)~bits;
}

const uint8_t *rib_path_inst_address_get(const rib_path_instance_t *i) { return path_inst_value_of(i).address; }
void rib_path_inst_address_afi_set(rib_path_instance_t *i, uint32_t afi, const uint8_t *addr)
{
    rib_path_t *p = path_inst_own(i);
    memset(p->nh, 0, 16);
    memcpy(p->nh, addr, afi == 1 ? 4 : 16);
}
const char *rib_path_inst_address_str_get(const rib_path_instance_t *i, char *buf, uint32_t len)
{
    path_inst_value v = path_inst_value_of(i);
    return path_inst_addr_str(v.afi, v.address, buf, len);
}
const uint8_t *rib_path_inst_infosource_get(const rib_path_instance_t *i) { return path_inst_value_of(i).infosource; }
void rib_path_inst_infosource_st_get(const rib_path_instance_t *i, uint32_t *afi, uint8_t *addr)
{
    path_inst_value v = path_inst_value_of(i);
    *afi = v.info_afi;
    memcpy(addr, v.infosource, 16);
}
const char *rib_path_inst_infosource_str_get(const rib_path_instance_t *i, char *buf, uint32_t len)
{
    path_inst_value v = path_inst_value_of(i);
    return path_inst_addr_str(v.info_afi, v.infosource, buf, len);
}
void rib_path_inst_infosource_afi_set(rib_path_instance_t *i, uint32_t afi, const uint8_t *addr)
{
    rib_path_t *p = path_inst_own(i);
    // Any family other than 1 is stored as 2 and then 16 bytes are read from addr, so the caller
    // must supply that many. rib_path_inst_infosource_set below differs: it stores the family as
    // given and copies 16 bytes even for IPv4.
    p->infosrc_af = afi == 1 ? 1 : 2;
    memset(p->infosrc, 0, 16);
    memcpy(p->infosrc, addr, afi == 1 ? 4 : 16);
}
void rib_path_inst_infosource_set(rib_path_instance_t *i, uint32_t afi, const uint8_t *addr)
{
    rib_path_t *p = path_inst_own(i);
    p->infosrc_af = (uint8_t)afi;
    memcpy(p->infosrc, addr, 16);
}
const uint8_t *rib_path_inst_v4_over_v6_address_get(const rib_path_instance_t *i)
{
    return rib_path_inst_address_get(i);
}
const uint8_t *rib_path_inst_v4_over_v6_infosource_get(const rib_path_instance_t *i)
{
    return rib_path_inst_infosource_get(i);
}
uint32_t rib_path_inst_ifhandle_get(const rib_path_instance_t *i) { return path_inst_value_of(i).ifh; }
void rib_path_inst_ifhandle_set(rib_path_instance_t *i, uint32_t v) { path_inst_own(i)->ifh = v; }
uint32_t rib_path_inst_metric_get(const rib_path_instance_t *i) { return path_inst_value_of(i).metric; }
void rib_path_inst_metric_set(rib_path_instance_t *i, uint32_t v) { path_inst_own(i)->metric = v; }
void rib_path_inst_metric_reset(rib_path_instance_t *i) { path_inst_own(i)->metric = 0; }
uint8_t rib_path_inst_recursion_len_get(const rib_path_instance_t *i) { return path_inst_value_of(i).recursion_len; }
bool rib_path_recurse_host_flag_off = false;
void rib_path_inst_recursion_len_set(rib_path_instance_t *i, uint8_t v)
{
    rib_path_t *p = path_inst_own(i);
    p->recursion_len = v;
    // The mark follows the length: a path that no longer resolves to a host
    // route loses it.
    if (v == rib_db_max_prefix_len() && !rib_path_recurse_host_flag_off)
        p->inst.flags |= RIB_PATH_INST_FLAG_RECURSE_HOST;
    else
        p->inst.flags &= ~RIB_PATH_INST_FLAG_RECURSE_HOST;
}
uint32_t rib_path_inst_tableid_get(const rib_path_instance_t *i) { return path_inst_value_of(i).tableid; }
void rib_path_inst_tableid_set(rib_path_instance_t *i, uint32_t v) { path_inst_own(i)->nh_tableid = v; }
uint32_t rib_path_inst_load_metric_get(const rib_path_instance_t *i) { return path_inst_value_of(i).load_metric; }
void rib_path_inst_load_metric_set(rib_path_instance_t *i, uint32_t v) { path_inst_own(i)->load_metric = v; }
uint32_t rib_path_inst_ospf_area_id_get(const rib_path_instance_t *i) { return path_inst_value_of(i).ospf_area_id; }
void rib_path_inst_ospf_area_id_set(rib_path_instance_t *i, uint32_t v) { path_inst_own(i)->ospf_area_id = v; }
void *rib_path_inst_nhid_handle_get(const rib_path_instance_t *i) { return path_inst_value_of(i).nhid; }
void rib_path_inst_nhid_handle_set(rib_path_instance_t *i, void *v) { path_inst_own(i)->nhid_handle = v; }
rib_backup_info_t *rib_path_inst_backup_info_get(const rib_path_instance_t *i)
{
    RIB_ASSERT(i);
    return i->backup_info;
}
void rib_path_inst_backup_info_set(rib_path_instance_t *i, rib_backup_info_t *b) { path_inst_own(i)->inst.backup_info = b; }
rib_pathid_td rib_path_inst_pathlist_index_get(const rib_path_instance_t *i)
{
    RIB_ASSERT(i);
    RIB_ASSERT_MSG(!path_inst_is_mutable(i), "!mutable");
    return i->pathlist_index;
}
uint16_t rib_path_inst_backup_refcnt_get(const rib_path_instance_t *i)
{
    RIB_ASSERT(i);
    // The protected count has meaning only for a path that has an id, since protected paths name
    // their backup by it. A record with path id 0 therefore reports 0, whatever its count field
    // holds.
    return i->backup_info && i->backup_info->path_id ? i->backup_info->protected_count : 0;
}
bool rib_path_inst_has_remote_backup(const rib_path_instance_t *i)
{
    RIB_ASSERT(i);
    return i->backup_info && i->backup_info->remote_backup_count != 0;
}

// The attribute in the chain wins over the path's own fields. Callers get a filled result in
// either case: with no labels, the first remote label is RIB_LABEL_NONE and the count is 0.
void rib_path_inst_vpnpath_info_get(const rib_path_instance_t *i, rib_vpnpath_info_t *out)
{
    *out = rib_vpnpath_info_t{};
    out->binding_label = RIB_LABEL_NONE;
    out->remote_labels[0] = RIB_LABEL_NONE;
    const rib_vpn_attrib_t *a = path_inst_attr(i, rib_attrib_vpnpath_info);
    if (!a) {
        // Paths built from batch items keep the values in their own fields.
        const rib_path_t *p = rib_path_of_inst(i);
        out->tunnel_id = p->tunnel_id;
        // A path never given one holds 0 there.
        if (p->binding_label)
            out->binding_label = p->binding_label;
        // The count is capped at 10, the number of labels the result has room for. A path that
        // claims 12 labels gives its first 10.
        out->num_remote_labels = (uint8_t)(p->num_labels > 10 ? 10 : p->num_labels);
        for (uint32_t k = 0; k < out->num_remote_labels; k++)
            out->remote_labels[k] = p->labels[k];
        return;
    }
    // The value is a row of 32-bit words: tunnel id at byte 0, binding label at 4, label count at
    // 8, then ten labels from 12. Label 9 is read at 12 + 4 * 9 = 48, so the value must hold at
    // least 52 bytes. All ten slots are copied; the count says how many to use.
    out->tunnel_id = path_inst_u32(a->value);
    out->binding_label = path_inst_u32(a->value + 4);
    uint32_t n = path_inst_u32(a->value + 8);
    out->num_remote_labels = (uint8_t)(n > 10 ? 10 : n);
    for (uint32_t k = 0; k < 10; k++)
        out->remote_labels[k] = path_inst_u32(a->value + 12 + 4 * k);
}
uint32_t rib_path_inst_tunnel_id_get(const rib_path_instance_t *i)
{
    rib_vpnpath_info_t v;
    rib_path_inst_vpnpath_info_get(i, &v);
    return v.tunnel_id;
}
uint32_t rib_path_inst_binding_label_get(const rib_path_instance_t *i)
{
    rib_vpnpath_info_t v;
    rib_path_inst_vpnpath_info_get(i, &v);
    return v.binding_label;
}
// The attribute's value from the chain, else from the path's own entries
// (client entry type).
static uint32_t path_inst_attr_u32(const rib_path_instance_t *i, uint32_t type, uint8_t entry)
{
    if (const rib_vpn_attrib_t *a = path_inst_attr(i, type))
        return path_inst_u32(a->value);
    uint16_t len;
    const uint8_t *v = rib_path_entry_get(rib_path_of_inst(i), entry, &len);
    return v && len >= 4 ? path_inst_u32(v) : 0;
}
uint32_t rib_path_inst_grouping_id_get(const rib_path_instance_t *i)
{
    return path_inst_attr_u32(i, rib_attrib_grouping_id, RIB_PATH_ENTRY_GROUPING_ID);
}
uint32_t rib_path_inst_intf_index_get(const rib_path_instance_t *i)
{
    // The private flag decides whether the index counts. Without it the answer is 0 even when an
    // attribute or entry of that type is present.
    if (!(rib_path_inst_get_priv_flags(i) & RIB_PATH_PRIV_INTF_INDEX))
        return 0;
    return path_inst_attr_u32(i, rib_attrib_intf_index, RIB_PATH_ENTRY_INTF_INDEX);
}
// The result is cleared first, so a path without the attribute gives 16 zero bytes. Just the chain
// is looked at here, with no fallback to the path's own entries.
void rib_path_inst_via_aft_id_get(const rib_path_instance_t *i, uint8_t out[16])
{
    memset(out, 0, 16);
    if (const rib_vpn_attrib_t *a = path_inst_attr(i, rib_attrib_via_aft_id))
        memcpy(out, a->value, 16);
}
