// Label RPF neighbour lists of a table and of its route heads.
#include "rib_label_rpf.h"

#include <stdlib.h>
#include <string.h>

#include "rib_db.h"
#include "rib_db_hooks.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_msgcat.h"
#include "rib_route.h"
#include "rib_route_lookup.h"
#include "rib_wire.h"

namespace {
// The cast relies on node being the first member of label_rpf_head_t; the tree hands back node
// addresses, not list addresses.
label_rpf_head_t *rpf_of(avl_node_type *n) { return reinterpret_cast<label_rpf_head_t *>(n); }

// Frees the copied neighbours and the list itself. A list that was inserted must be out of the
// tree before this runs.
void rpf_free(label_rpf_head_t *h)
{
    free(h->nbrs);
    free(h);
}
}  // namespace

// Gives 0, or 12 when the lock could not be created. The null lock then makes add, unlink and
// mark-stale return early.
int label_rpf_db_init(label_rpf_db_t *db)
{
    memset(db, 0, sizeof *db);
    avl_tree_init(&db->tree, label_rpf_head_compare);
    db->lock = rib_rwlock_create("label_rpf_db_init");
    return db->lock ? 0 : 12;
}

void label_rpf_db_destroy(label_rpf_db_t *db)
{
    // Stale lists nobody re-added stay in the tree until now.
    while (avl_node_type *n = db->tree.root ? avl_first(&db->tree) : nullptr) {
        // The node leaves the tree before its memory goes, and the loop starts again from the
        // first node, so no freed node is followed.
        avl_delete(&db->tree, n);
        rpf_free(rpf_of(n));
    }
    if (db->lock)
        rib_rwlock_destroy(&db->lock);
}

// The count decides first, then the entries in turn: a list of two neighbours sorts before a list
// of three whatever the addresses. The same neighbours in another order make a different list.
avl_compare_t label_rpf_nbr_list_compare(const coprin_rpf_nbr_st *a, uint16_t na, const coprin_rpf_nbr_st *b,
                                         uint16_t nb)
{
    if (na != nb)
        return na < nb ? AVL_LESS : AVL_GREATER;
    for (uint16_t i = 0; i < na; i++) {
        if (a[i].afi != b[i].afi)
            return a[i].afi < b[i].afi ? AVL_LESS : AVL_GREATER;
        // An IPv4 entry is compared on its first 4 address bytes, so what fills the other 12
        // cannot make two lists differ.
        int c = memcmp(a[i].addr, b[i].addr, a[i].afi == 2 ? 16 : 4);
        if (c)
            return c < 0 ? AVL_LESS : AVL_GREATER;
    }
    return AVL_EQUAL;
}

avl_compare_t label_rpf_head_compare(const avl_node_type *n1, const avl_node_type *n2)
{
    RIB_ASSERT_MSG(n1 && n2, "node1 && node2");
    auto *a = reinterpret_cast<const label_rpf_head_t *>(n1);
    auto *b = reinterpret_cast<const label_rpf_head_t *>(n2);
    return label_rpf_nbr_list_compare(a->nbrs, a->nbr_count, b->nbrs, b->nbr_count);
}

// Shares one stored list among the heads that use the same neighbours. A match gains a reference;
// otherwise the neighbours are copied, so the caller's array may go away afterwards. Each non-null
// result is a reference to be given back through label_rpf_head_unlink. Null means no lock or no
// memory.
label_rpf_head_t *label_rpf_head_add(label_rpf_db_t *db, uint16_t client_id, const coprin_rpf_nbr_st *nbrs,
                                     uint16_t count, bool ipv6)
{
    const char *fn = "label_rpf_head_add";
    if (!db->lock)
        return nullptr;
    rib_pthread_rwlock_wrlock(db->lock, fn);
    label_rpf_head_t key{};
    // The key borrows the caller's array for the search alone. The compare just reads it, which is
    // why the const can be cast away.
    key.nbrs = const_cast<coprin_rpf_nbr_st *>(nbrs);
    key.nbr_count = count;
    if (avl_node_type *n = avl_search(&db->tree, &key.node)) {
        label_rpf_head_t *h = rpf_of(n);
        // A stale list has count 0, so its first re-add brings it back with count 1. The list now
        // belongs to the latest client that added it, which is the id a later mark-stale matches.
        h->flags &= (uint16_t)~LABEL_RPF_FLAG_STALE;
        h->ref_count++;
        h->client_id = client_id;
        rib_pthread_rwlock_unlock(db->lock, fn);
        return h;
    }
    auto *h = static_cast<label_rpf_head_t *>(calloc(1, sizeof(label_rpf_head_t)));
    // At least one element is asked for, since malloc of 0 bytes may return null and would look
    // like a failure here.
    auto *copy = static_cast<coprin_rpf_nbr_st *>(malloc(sizeof(coprin_rpf_nbr_st) * (count ? count : 1)));
    if (!h || !copy) {
        free(h);
        free(copy);
        rib_pthread_rwlock_unlock(db->lock, fn);
        return nullptr;
    }
    memcpy(copy, nbrs, sizeof(coprin_rpf_nbr_st) * count);
    h->nbrs = copy;
    h->nbr_count = count;
    h->flags = ipv6 ? LABEL_RPF_FLAG_IPV6 : 0;
    h->client_id = client_id;
    h->ref_count = 1;
    int ins = avl_insert(&db->tree, &h->node);
    RIB_ASSERT_MSG(ins == 1, "avl_insert of an rpf list not found");
    rib_pthread_rwlock_unlock(db->lock, fn);
    return h;
}

void label_rpf_head_unlink(label_rpf_db_t *db, label_rpf_head_t *h)
{
    const char *fn = "label_rpf_head_unlink";
    if (!db->lock)
        return;
    rib_pthread_rwlock_wrlock(db->lock, fn);
    // With two users the first release takes the count from 2 to 1 and the second frees the list,
    // so h must not be used after this call. A stale list already stands at 0 and is left for a
    // re-add or for the destroy.
    if (!(h->flags & LABEL_RPF_FLAG_STALE) && h->ref_count > 0 && --h->ref_count == 0) {
        avl_delete(&db->tree, &h->node);
        rpf_free(h);
    }
    rib_pthread_rwlock_unlock(db->lock, fn);
}

void label_rpf_head_flags_set(label_rpf_head_t *h, uint16_t bits) { h->flags |= bits; }
void label_rpf_head_flags_clear(label_rpf_head_t *h, uint16_t bits) { h->flags &= (uint16_t)~bits; }
int label_rpf_head_flags_test(const label_rpf_head_t *h, uint16_t bits) { return (h->flags & bits) ? 1 : 0; }

label_rpf_head_t *label_rpf_db_get_first(label_rpf_db_t *db)
{
    if (!db || !db->tree.root)
        return nullptr;
    avl_node_type *n = avl_first(&db->tree);
    return n ? rpf_of(n) : nullptr;
}

label_rpf_head_t *label_rpf_db_get_next(label_rpf_db_t *, label_rpf_head_t *h)
{
    // The step starts from h itself, so h must still be in the tree when this is called.
    avl_node_type *n = avl_next(&h->node);
    return n ? rpf_of(n) : nullptr;
}

uint32_t label_rpf_db_mark_stale(label_rpf_db_t *db, uint16_t client_id)
{
    const char *fn = "label_rpf_db_mark_stale";
    if (!db->lock)
        return 0;
    uint32_t n = 0, visited = 0;
    rib_pthread_rwlock_wrlock(db->lock, fn);
    for (label_rpf_head_t *h = label_rpf_db_get_first(db); h; h = label_rpf_db_get_next(db, h), visited++)
        if (client_id == 0xFFFF || h->client_id == client_id) {
            // The list stays allocated because heads may still point at it. Re-adding it clears
            // the mark and counts its users again from 0.
            h->ref_count = 0;
            h->flags |= LABEL_RPF_FLAG_STALE;
            n++;
        }
    rib_pthread_rwlock_unlock(db->lock, fn);
    // The line counts every list walked, as operators know it.
    rib_debug_line(RIB_DEBUG_ROUTING, "%s: Marked %d rpf lists stale, client id %d", fn, (int)visited,
                   (int)client_id);
    return n;
}

label_rpf_head_t *rib_route_head_rpf_head_get(const rib_route_head_t *h)
{
    return h && h->rw_lists ? h->rw_lists->rpf : nullptr;
}

// The item flags choose the action: both RPF bits keep the present list, no RPF bit attaches
// nothing, and the RPF bit alone reads the bytes. The entries are checked in a local array first,
// so a malformed list leaves the head's attached list as it was.
zumet rib_server_route_add_rpf_list(rib_db_t *db, const rib_server_route_mod_args *, uint16_t client_id,
                                    rib_route_head_t *h, uint32_t item_flags, const uint8_t *list, size_t avail,
                                    const coprin_rpf_nbr_st **out_nbr)
{
    const char *fn = "rib_server_route_add_rpf_list";
    RIB_ASSERT_MSG(h, "rthead");
    if (out_nbr)
        *out_nbr = nullptr;
    if (!list)
        return 0;
    if ((item_flags & (RIB_ITEM_FLAG_RPF | RIB_ITEM_FLAG_RPF_KEEP)) == (RIB_ITEM_FLAG_RPF | RIB_ITEM_FLAG_RPF_KEEP)) {
        h->marks |= RIB_HEAD_MARK_RPF_KEEP;
        return 0;
    }
    // Reached by every non-null list that does not ask to be kept, so the mark also goes when the
    // item has no RPF bit or its bytes are refused below.
    h->marks &= (uint16_t)~RIB_HEAD_MARK_RPF_KEEP;
    if (!(item_flags & RIB_ITEM_FLAG_RPF))
        return 0;
    // Counted against the bytes received before any entry is read.
    if (avail < RIB_RPF_LIST_HEAD)
        return RIB_ERR_INVALID_ARG;
    uint16_t count = list[1];
    // The test above keeps the subtraction from wrapping. A count of 3 needs 72 bytes after the
    // 8-byte head, so avail must be at least 80.
    if (avail - RIB_RPF_LIST_HEAD < (uint64_t)count * sizeof(coprin_rpf_nbr_st))
        return RIB_ERR_INVALID_ARG;
    if (!count)
        return 0;
    // The count comes from a single byte, so 255 entries are enough for any list.
    coprin_rpf_nbr_st nbrs[255];
    bool ipv6 = false;
    for (uint16_t i = 0; i < count; i++) {
        // Entry 2 starts at byte 8 + 2 * 24 = 56. The fields are copied out because the buffer
        // need not be aligned for them.
        const uint8_t *e = list + RIB_RPF_LIST_HEAD + i * sizeof(coprin_rpf_nbr_st);
        memcpy(&nbrs[i].afi, e, 4);  // the list travels in the sender's order
        nbrs[i].pad = 0;
        memcpy(nbrs[i].addr, e + 8, 16);
        if (nbrs[i].afi != 1 && nbrs[i].afi != 2)
            return RIB_ERR_INVALID_ARG;
        rib_debug_line(RIB_DEBUG_ROUTING, "%s:RPF nbr afi = %d, address = 0x%x", fn, (int)nbrs[i].afi, be32(e + 8));
        // One IPv6 neighbour is enough to flag the whole list as IPv6.
        ipv6 |= nbrs[i].afi == 2;
    }
    // Points at the last entry within the caller's own buffer, so it is good for as long as that
    // buffer is. It is set for a duplicate list too.
    if (out_nbr)
        *out_nbr = reinterpret_cast<const coprin_rpf_nbr_st *>(list + RIB_RPF_LIST_HEAD) + (count - 1);
    char pfx[80];
    rib_prefix_text(h->prefix, h->prefix_length, pfx, sizeof pfx);
    if (label_rpf_head_t *old = rib_route_head_rpf_head_get(h)) {
        // An unchanged list takes no second reference and keeps its sent mark; otherwise repeated
        // items would raise the count without a matching release.
        if (label_rpf_nbr_list_compare(old->nbrs, old->nbr_count, nbrs, count) == AVL_EQUAL) {
            rib_debug_line(RIB_DEBUG_ROUTING, "%s: RPF exists for prefix %s,Duplicate list addition detected ", fn,
                           pfx);
            return 0;
        }
        rib_debug_line(RIB_DEBUG_ROUTING, "%s: RPF existed for prefix %s,Delete RPF and refcount before delete = %d",
                       fn, pfx, (int)old->ref_count);
        // Gives back the old reference and may free the rewrite-lists record as well, which is why
        // the record is asked for again when the new list is attached.
        rib_server_route_delete_rpf_list(db, h);
    }
    label_rpf_head_t *r = label_rpf_head_add(&db->label_rpf_db, client_id, nbrs, count, ipv6);
    if (!r)
        return RIB_ERR_NOMEM;
    RIB_ASSERT_MSG(r->nbr_count == count, "rpf_head->nbr_count == nbr_count");
    rib_route_head_create_rw_lists(db, h)->rpf = r;
    // Forwarding has not had this list yet; rib_route_head_rpf_mark_sent sets the mark again once
    // the route goes out.
    h->marks &= (uint16_t)~RIB_HEAD_MARK_RPF;
    rib_debug_line(RIB_DEBUG_ROUTING, "%s: RPF added for prefix %s,rpf nbr count = %d, rpf flags = %d, refcount = %d",
                   fn, pfx, (int)r->nbr_count, (int)r->flags, (int)r->ref_count);
    return 0;
}

void rib_server_route_delete_rpf_list(rib_db_t *db, rib_route_head_t *h)
{
    label_rpf_head_t *r = rib_route_head_rpf_head_get(h);
    if (!r)
        return;
    char pfx[80];
    // Logged before the unlink, which may free the list whose count is printed.
    rib_debug_line(RIB_DEBUG_ROUTING, "%s: RPF deleted for prefix %s,refcount before delete = %d",
                   "rib_server_route_delete_rpf_list", rib_prefix_text(h->prefix, h->prefix_length, pfx, sizeof pfx),
                   (int)r->ref_count);
    h->marks &= (uint16_t)~RIB_HEAD_MARK_RPF;
    label_rpf_head_unlink(&db->label_rpf_db, r);
    // The pointer is cleared first, as a record that still has an RPF list does not count as empty
    // and would not be freed.
    h->rw_lists->rpf = nullptr;
    rib_route_head_free_rw_lists(db, h);
}

// The record is one element of the table's rewrite-lists pool.
static_assert(sizeof(rib_rw_lists_t) <= 112, "rewrite-lists record fits its pool element");

// Returns the record the head already has, so callers may ask for it without checking. The pool
// and its counter are touched on first use alone.
rib_rw_lists_t *rib_route_head_create_rw_lists(rib_db_t *db, rib_route_head_t *h)
{
    if (h->rw_lists)
        return h->rw_lists;
    h->rw_lists = static_cast<rib_rw_lists_t *>(chunk_malloc(db->rib_rw_lists_chunk));
    RIB_ASSERT_MSG(h->rw_lists, "rthead->rw_lists");
    rib_rw_lists_t *rw = h->rw_lists;
    rw->head = h;
    rib_dtl_set_kind(&rw->rpf_link, RIB_DTL_RW_LISTS);
    rw->rpf_protoid = 0xFFFF;
    db->rw_lists_count++;
    return rw;
}

namespace {
// Any one of a label, an RPF list, a queued link or an IID entry keeps the record alive. A missing
// record counts as empty.
bool rw_record_empty(const rib_rw_lists_t *rw)
{
    return !rw || (!rw->labels && !rw->rpf && !rib_dtl_is_queued(&rw->rpf_link) && !rw->iid_first);
}
}  // namespace

// Asks for more than the free below does: SRv6 opcodes make the head non-empty here, yet do not
// keep the record.
bool rib_route_head_rw_lists_empty(const rib_db_t *db, const rib_route_head_t *h)
{
    if (!rw_record_empty(h ? h->rw_lists : nullptr))
        return false;
    // The SID manager keeps the head's SRv6 opcode entries, by table and prefix.
    return !h || !rib_db_hooks.srv6_head_has_opcodes || !rib_db_hooks.srv6_head_has_opcodes(db, h);
}

bool rib_route_head_has_rpf_head(const rib_route_head_t *h) { return rib_route_head_rpf_head_get(h) != nullptr; }

void rib_route_head_free_rw_lists(rib_db_t *db, rib_route_head_t *h)
{
    // The opcode entries are not in the record: it can go without them.
    if (!h->rw_lists || !rw_record_empty(h->rw_lists))
        return;
    // Callers must read h->rw_lists again after this function, since it is null once the record
    // has gone.
    int free_ok = chunk_free(db->rib_rw_lists_chunk, h->rw_lists);
    RIB_ASSERT_MSG(free_ok, "free_ok");
    h->rw_lists = nullptr;
    if (db->rw_lists_count)
        db->rw_lists_count--;
}

// A head without neighbours stays unmarked, as nothing of its list was sent.
void rib_route_head_rpf_mark_sent(rib_route_head_t *h)
{
    const label_rpf_head_t *r = h ? rib_route_head_rpf_head_get(h) : nullptr;
    if (r && r->nbr_count)
        h->marks |= RIB_HEAD_MARK_RPF;
}

bool rib_route_head_rpf_sent(const rib_route_head_t *h) { return h && (h->marks & RIB_HEAD_MARK_RPF); }
