// Shared path attribute values and their container chains.
#include "rib_vpn_attr.h"
#include "rib_db_hooks.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "chunk.h"
#include "rib_debug.h"
#include "rib_errors.h"
#include "rib_lock.h"
#include "rib_msgcat.h"

namespace {
// The state of one attribute type. Equal values are stored once, as reference-counted nodes in the
// tree; containers on path chains point at those nodes. The lock covers the tree, the pools, the
// two counts and the nodes' reference counts. It does not cover the chains, whose callers must
// keep others away while they change one.
struct vpn_attr_type_desc {
    avl_tree tree;
    rib_rwlock_t *lock;
    const char *name;
    uint32_t node_size;
    uint32_t value_size;
    // Set as the last step of creation, so a type that shows it has its lock, node pool and search
    // node.
    bool initialized;
    // Distinct values in the tree, not references: ten containers sharing one value count as 1
    // here and as 10 in num_conts.
    uint32_t num_values;
    uint32_t num_conts;
    chunk_t *node_pool;
    // Stays null until the first container of the type is allocated.
    chunk_t *cont_pool;
    // Lookups only test that this exists; they build their keys on their own stack, so readers
    // sharing the lock do not write to common storage.
    rib_vpn_attrib_t *search;
};

// Value sizes by type; slot 0 holds no type.
constexpr uint32_t k_vpn_attr_value_size[rib_vpn_attrib_max] = {0,  8, 24, 8, 8,  8,  8,  8, 8, 4,
                                                                 32, 40, 16, 17, 52, 4, 24, 16, 8};
// Indexed by type like the sizes above. The names serve the debug lines and name the chunk pools.
const char *const k_vpn_attr_name[rib_vpn_attrib_max] = {"",
                                                         "extended communities",
                                                         "mvpn attributes",
                                                         "Path Route Target attribute",
                                                         "VRF Import Route Target attribute",
                                                         "Source AS Route Target attribute",
                                                         "Source Route Distinguisher attribute",
                                                         "Segmented Nexthop attribute",
                                                         "Neighbor Nexthop attribute",
                                                         "Interface Index attribute",
                                                         "SRv6 SID List attribute",
                                                         "Internal ID attribute",
                                                         "L2 Info attribute",
                                                         "Via-SRv6-SID attribute",
                                                         "vpnpath-info",
                                                         "Path Grouping attribute",
                                                         "IP Tunnel Info attribute",
                                                         "VIA AFT ID attribute",
                                                         "SL ID Info attribute"};

// Indexed by type number; slot 0 stays unused, and the loops over the types start at 1.
vpn_attr_type_desc g_vpn_attr[rib_vpn_attrib_max];
// Type whose next creation is made to fail, 0 for none.
std::atomic<uint32_t> g_vpn_attr_fail_type{0};

// Guards the indexing of the per-type arrays: type 0 is refused as well as numbers past the end.
void vpn_attr_check_type(uint32_t type)
{
    RIB_ASSERT_MSG(type >= 1 && type < rib_vpn_attrib_max, "type < rib_vpn_attrib_max");
}

// The cast relies on the tree node being the first member of the value node.
const rib_vpn_attrib_t *vpn_attr_of(const avl_node_type *n) { return reinterpret_cast<const rib_vpn_attrib_t *>(n); }

// Values are plain bytes with no promised alignment, hence the copy instead of a pointer cast. The
// number is read in the host's byte order.
uint32_t vpn_attr_u32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Compares rather than subtracts, so distant numbers do not wrap: 1 against 0xFFFFFFFF gives -1.
int vpn_attr_cmp_u32(const uint8_t *a, const uint8_t *b, size_t off)
{
    uint32_t x = vpn_attr_u32(a + off), y = vpn_attr_u32(b + off);
    return x < y ? -1 : x > y;
}

// The tree order of one type's values.
int vpn_attr_value_cmp(uint32_t type, const uint8_t *a, const uint8_t *b)
{
    int c;
    switch (type) {
    case rib_vpn_attrib_extcomm:
    case rib_attrib_nnh:
        return memcmp(a, b, 8);
    // The flag in byte 24 comes first, so an internal and a non-internal carrier with the same
    // address are two separate values, and the internal ones sort last.
    case rib_attrib_srv6_sid:  // internal flag, carrier address, length, metadata
        if (a[24] != b[24])
            return a[24] < b[24] ? -1 : 1;
        // 17 bytes take in the 16-byte address and the length byte. Bytes 17 to 19 are not part of
        // the order; the metadata follows at byte 20.
        if ((c = memcmp(a, b, 17)) != 0)
            return c;
        return vpn_attr_cmp_u32(a, b, 20);
    // The fields are compared by weight, not by position: bytes 24, 0, 20, 4 to 19, then 21. Bytes
    // outside these fields do not tell two values apart.
    case rib_attrib_iid:  // context type, value, family, address, length
        if ((c = vpn_attr_cmp_u32(a, b, 24)) || (c = vpn_attr_cmp_u32(a, b, 0)))
            return c;
        if (a[20] != b[20])
            return a[20] < b[20] ? -1 : 1;
        if ((c = memcmp(a + 4, b + 4, 16)) != 0)
            return c;
        return a[21] < b[21] ? -1 : a[21] > b[21];
    case rib_attrib_vpnpath_info: {  // tunnel id, binding label, count, labels
        for (size_t off : {0, 4, 8})
            if ((c = vpn_attr_cmp_u32(a, b, off)) != 0)
                return c;
        // Both sides hold the same count here, since offset 8 has just compared equal.
        uint32_t n = vpn_attr_u32(a + 8);
        // Only labels within the count matter: with a count of 2, values that differ in the third
        // label are equal. The cap of 10 keeps the reads inside the value, as 12 + 4 * 10 is its
        // full size of 52.
        for (uint32_t i = 0; i < n && i < 10; i++)
            if ((c = vpn_attr_cmp_u32(a, b, 12 + 4 * i)) != 0)
                return c;
        return 0;
    }
    // The 64-bit id lies at byte 0 but ranks second, after the VRF id at byte 8, so the values of
    // one VRF are neighbours in the tree.
    case rib_attrib_via_aft_id: {  // VRF id, AFT id, type
        if ((c = vpn_attr_cmp_u32(a, b, 8)) != 0)
            return c;
        uint64_t x, y;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        if (x != y)
            return x < y ? -1 : 1;
        return vpn_attr_cmp_u32(a, b, 12);
    }
    // Bytes 1 to 3 are left out of the comparison.
    case rib_attrib_sl_id_info:  // segment-list id bytes, then the type
        if ((c = memcmp(a + 4, b + 4, 4)) != 0)
            return c;
        return a[0] < b[0] ? -1 : a[0] > b[0];
    default:
        // The whole value counts, padding included, so callers must fill padding the same way each
        // time. The order is by bytes, not numeric: on a little-endian host 256 (00 01 00 00)
        // sorts before 1 (01 00 00 00).
        return memcmp(a, b, k_vpn_attr_value_size[type]);
    }
}

// The tree's callback receives two nodes and no type, so each type gets its own instance with the
// type compiled in.
template <uint32_t T>
avl_compare_t vpn_attr_tree_cmp(const avl_node_type *x, const avl_node_type *y)
{
    int c = vpn_attr_value_cmp(T, vpn_attr_of(x)->value, vpn_attr_of(y)->value);
    return c < 0 ? AVL_LESS : c > 0 ? AVL_GREATER : AVL_EQUAL;
}
// The leading null stands for type 0, which makes the index equal to the type number.
template <uint32_t... T>
constexpr avl_compare_fn vpn_attr_cmps[] = {nullptr, vpn_attr_tree_cmp<T>...};
// Must list the types in order without gaps. A new type needs an entry here as well as in the size
// and name tables.
constexpr auto &k_vpn_attr_cmp = vpn_attr_cmps<1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18>;

// Tears down one type and clears its descriptor, so a second call finds nothing to do. It also
// copes with a half-built type, since each part is tested or may be null. It takes no lock and
// then destroys the lock itself: nobody else may be using the type.
void vpn_attr_type_destroy(vpn_attr_type_desc *d, bool *leaked)
{
    // A value leaves the tree when its last reference goes, so a node still found here means that
    // somebody kept one. The root test covers a descriptor whose tree was never initialized.
    while (avl_node_type *n = d->tree.root ? avl_first(&d->tree) : nullptr) {
        avl_delete(&d->tree, n);
        *leaked = true;
    }
    free(d->search);
    // The pools also show what the tree cannot: containers still on a chain, and nodes handed out
    // without being inserted.
    for (chunk_t **p : {&d->node_pool, &d->cont_pool})
        if (*p) {
            *leaked |= chunk_inuse(*p) != 0;
            chunk_destroy(*p);
            *p = nullptr;
        }
    if (d->lock)
        rib_rwlock_destroy(&d->lock);
    *d = vpn_attr_type_desc{};
}

// Bytes of the container's union that the type really uses; allocation, cloning and comparison
// must stay within them, because the container's memory ends there.
size_t vpn_attr_cont_value_size(uint32_t type)
{
    return type == rib_vpn_attrib_extcomm ? sizeof(rib_ext_comm_set_t)
           : type == rib_attrib_nnh        ? sizeof(rib_nnh_set_t)
           : type == rib_attrib_srv6_sid   ? sizeof(rib_srv6_sid_list_t)
                                           : sizeof(rib_vpn_attrib_t *);
}

// A container of a type holds only that type's member: the set of next-next
// hops alone is over 4 KiB, which every container was zeroed over.
uint32_t vpn_attr_cont_size(uint32_t type)
{
    const size_t n = offsetof(rib_vpn_attrib_container_t, u) + vpn_attr_cont_value_size(type);
    // Rounds up to a multiple of 8: 20 becomes 24, and 24 stays 24.
    return (uint32_t)((n + 7) & ~size_t{7});
}

// Gives an unlinked container marked with its type, or null when the type is not initialized or
// memory runs out.
rib_vpn_attrib_container_t *vpn_attr_cont_alloc(uint32_t type)
{
    vpn_attr_type_desc *d = &g_vpn_attr[type];
    if (!d->initialized)
        return nullptr;
    // The write lock is needed even when the pool exists, because the allocation and the count
    // change with it.
    rib_pthread_rwlock_wrlock(d->lock, "rib_alloc_vpn_attrib_cont");
    if (!d->cont_pool) {
        char name[64];
        snprintf(name, sizeof name, "%s cont", d->name);
        const uint32_t size = vpn_attr_cont_size(type);
        d->cont_pool = chunk_create(name, size, chunk_compute_max(8192, 0, size, 8209), 0, 0, nullptr);
        if (!d->cont_pool)
            rib_debug_line(RIB_DEBUG_ROUTING, "%s Could not create chunk for %s", "rib_alloc_vpn_attrib_cont", name);
    }
    auto *c = d->cont_pool ? static_cast<rib_vpn_attrib_container_t *>(chunk_malloc(d->cont_pool)) : nullptr;
    if (c) {
        c->vpn_attrib_type = (uint8_t)type;
        d->num_conts++;
    }
    rib_pthread_rwlock_unlock(d->lock, "rib_alloc_vpn_attrib_cont");
    return c;
}

// Returns only the container's memory. The caller must have dropped its references with
// vpn_attr_cont_reset and taken it off its chain.
void vpn_attr_cont_free(rib_vpn_attrib_container_t *c)
{
    vpn_attr_type_desc *d = &g_vpn_attr[c->vpn_attrib_type];
    rib_pthread_rwlock_wrlock(d->lock, "rib_delete_vpn_attrib");
    int ok = chunk_free(d->cont_pool, c);
    RIB_ASSERT_MSG(ok, "chunk_free of a container");
    d->num_conts--;
    rib_pthread_rwlock_unlock(d->lock, "rib_delete_vpn_attrib");
}

// Links c after every container of a lower or equal type.
void vpn_attr_link(rib_vpn_attrib_container_t **chain, rib_vpn_attrib_container_t *c)
{
    rib_vpn_attrib_container_t **pp = chain;
    // Passing equal types too keeps containers of one type in the order they were added: a new 3
    // in the chain 1, 3, 7 lands just before the 7.
    while (*pp && (*pp)->vpn_attrib_type <= c->vpn_attrib_type)
        pp = &(*pp)->next;
    c->next = *pp;
    *pp = c;
}

// Releases what the container points at.
void vpn_attr_cont_reset(rib_vpn_attrib_container_t *c)
{
    // Must run without the type's lock, because rib_vpn_attrib_delete takes it for each element.
    // Slots and counts are cleared along the way, so a second reset releases nothing twice.
    uint32_t type = c->vpn_attrib_type;
    if (type == rib_vpn_attrib_extcomm) {
        for (uint16_t i = 0; i < c->u.ext_comm.num; i++) {
            RIB_ASSERT_MSG(c->u.ext_comm.ecomm[i], "ecomm element");
            rib_vpn_attrib_delete(type, c->u.ext_comm.ecomm[i]);
            c->u.ext_comm.ecomm[i] = nullptr;
        }
        c->u.ext_comm.num = 0;
    } else if (type == rib_attrib_nnh) {
        for (uint16_t i = 0; i < c->u.nnh.num; i++) {
            RIB_ASSERT_MSG(c->u.nnh.nnh[i], "nnh element");
            rib_vpn_attrib_delete(type, c->u.nnh.nnh[i]);
            c->u.nnh.nnh[i] = nullptr;
        }
        c->u.nnh.num = 0;
    } else if (type == rib_attrib_srv6_sid) {
        for (uint8_t i = 0; i < c->u.sid_list.num_carriers && i < RIB_SRV6_MAX_CARRIERS; i++) {
            RIB_ASSERT_MSG(c->u.sid_list.carriers[i], "sid carrier element");
            rib_vpn_attrib_delete(type, c->u.sid_list.carriers[i]);
            c->u.sid_list.carriers[i] = nullptr;
        }
        c->u.sid_list.num_carriers = 0;
        c->u.sid_list.transit_type = 0;
    } else if (c->u.value) {
        // A container left with a null value, as after a failed creation, skips this branch.
        rib_vpn_attrib_delete(type, c->u.value);
        c->u.value = nullptr;
    }
}

// One reference per element of an input set into slots; false when one
// cannot be had (the count then says how many were taken).
bool vpn_attr_set_fill(uint32_t type, const rib_vpn_attrib_set_input *in, uint16_t max, rib_vpn_attrib_t **slots,
                       uint16_t *num)
{
    // A missing or empty set counts as failure; a set container is not meant to exist without
    // elements.
    if (!in || !in->num)
        return false;
    RIB_ASSERT_MSG(in->num <= max, "0 && \"ecomms_array->num is large!\"");
    for (uint16_t i = 0; i < in->num; i++) {
        // Elements are 8 bytes each and lie back to back: element 3 starts at byte 24.
        slots[i] = rib_vpn_attrib_create(type, in->values + 8u * i);
        // The count must match the references taken, since the later reset releases that many. If
        // the third element fails, the count becomes 2 and slots 0 and 1 are released.
        if (!slots[i]) {
            *num = i;
            return false;
        }
    }
    *num = in->num;
    return true;
}

// Sets a container's value from the input; false when a value cannot be had.
bool vpn_attr_cont_set(rib_vpn_attrib_container_t *c, const void *input)
{
    uint32_t type = c->vpn_attrib_type;
    RIB_ASSERT_MSG(type != rib_attrib_srv6_sid, "SID lists are not set from an input");
    if (type == rib_vpn_attrib_extcomm)
        return rib_set_ext_comm_set(c, static_cast<const rib_vpn_attrib_set_input *>(input));
    if (type == rib_attrib_nnh)
        return rib_set_nnh_set(c, static_cast<const rib_vpn_attrib_set_input *>(input));
    // The container owns the one reference that the creation returns.
    c->u.value = rib_vpn_attrib_create(type, input);
    return c->u.value != nullptr;
}

// Tells an update whether the input would change anything. The container must already have its
// value, as the stored nodes are read without a null check.
bool vpn_attr_cont_equal_input(const rib_vpn_attrib_container_t *c, const void *input)
{
    uint32_t type = c->vpn_attrib_type;
    if (type == rib_vpn_attrib_extcomm || type == rib_attrib_nnh) {
        auto *in = static_cast<const rib_vpn_attrib_set_input *>(input);
        uint16_t num = type == rib_vpn_attrib_extcomm ? c->u.ext_comm.num : c->u.nnh.num;
        rib_vpn_attrib_t *const *slots = type == rib_vpn_attrib_extcomm ? c->u.ext_comm.ecomm : c->u.nnh.nnh;
        // Flags belong to the extended community set only. Element order matters as well: the sets
        // A, B and B, A are different.
        if (num != in->num || (type == rib_vpn_attrib_extcomm && c->u.ext_comm.flags != in->flags))
            return false;
        for (uint16_t i = 0; i < num; i++)
            if (memcmp(slots[i]->value, in->values + 8u * i, 8) != 0)
                return false;
        return true;
    }
    if (type == rib_attrib_srv6_sid) {
        // A list compares by its carriers' contents, the internal flag aside.
        auto *in = static_cast<const rib_srv6_sid_list_t *>(input);
        if (c->u.sid_list.num_carriers != in->num_carriers)
            return false;
        for (uint8_t i = 0; i < in->num_carriers; i++)
            if (memcmp(c->u.sid_list.carriers[i]->value, in->carriers[i]->value, RIB_SRV6_CARRIER_INTERNAL_OFF) != 0)
                return false;
        return true;
    }
    return memcmp(c->u.value->value, input, k_vpn_attr_value_size[type]) == 0;
}
}  // namespace

namespace {
// A zeroed value node; the type's lock is held. The pool is made on demand.
rib_vpn_attrib_t *vpn_attr_node_alloc_locked(uint32_t type)
{
    vpn_attr_type_desc *d = &g_vpn_attr[type];
    // The pool function takes no lock of its own, which is why it can be called with the type's
    // lock held.
    if (!d->node_pool && rib_alloc_attrib_db_node_chunk(type) != 0)
        return nullptr;
    auto *v = static_cast<rib_vpn_attrib_t *>(chunk_malloc(d->node_pool));
    // Clears the whole node, so a chunk used before does not bring along old tree links or an old
    // reference count.
    if (v)
        memset(v, 0, d->node_size);
    return v;
}
}  // namespace

// Does nothing when the pool exists. It does not lock: the caller holds the type's lock, or is
// still creating the database.
zumet rib_alloc_attrib_db_node_chunk(uint32_t type)
{
    vpn_attr_check_type(type);
    vpn_attr_type_desc *d = &g_vpn_attr[type];
    if (d->node_pool)
        return 0;
    d->node_pool = chunk_create(d->name, d->node_size, chunk_compute_max(8192, 0, d->node_size, 8209), 0, 0, nullptr);
    if (!d->node_pool) {
        rib_debug_line(RIB_DEBUG_ROUTING, "%s Could not create chunk for %s", "rib_alloc_attrib_db_node_chunk", d->name);
        return RIB_ERR_NOMEM;
    }
    return 0;
}

// The node comes zeroed and unattached: it is not in the tree, has no references and is not in
// num_values. Null means that the type has no lock yet or that memory ran out.
rib_vpn_attrib_t *rib_alloc_vpn_attrib_node(uint32_t type)
{
    vpn_attr_check_type(type);
    vpn_attr_type_desc *d = &g_vpn_attr[type];
    if (!d->lock)
        return nullptr;
    rib_pthread_rwlock_wrlock(d->lock, "rib_alloc_vpn_attrib_node");
    rib_vpn_attrib_t *v = vpn_attr_node_alloc_locked(type);
    rib_pthread_rwlock_unlock(d->lock, "rib_alloc_vpn_attrib_node");
    return v;
}

// On false, the elements taken so far stay in the container with their count, and the caller must
// delete the container to release them. The flags are stored only on success.
bool rib_set_ext_comm_set(rib_vpn_attrib_container_t *c, const rib_vpn_attrib_set_input *in)
{
    if (!vpn_attr_set_fill(rib_vpn_attrib_extcomm, in, RIB_EXTCOMM_SET_MAX, c->u.ext_comm.ecomm, &c->u.ext_comm.num))
        return false;
    c->u.ext_comm.flags = in->flags;
    return true;
}

bool rib_set_nnh_set(rib_vpn_attrib_container_t *c, const rib_vpn_attrib_set_input *in)
{
    return vpn_attr_set_fill(rib_attrib_nnh, in, RIB_NNH_SET_MAX, c->u.nnh.nnh, &c->u.nnh.num);
}

// Each type is read under its own lock, so the bag is not a picture of one instant. At the first
// uninitialized type it stops with an error, and the types before it are already filled in.
zumet rib_vpn_attrib_fill_summ_bag(rib_vpn_attrib_summ_bag *bag)
{
    *bag = rib_vpn_attrib_summ_bag{};
    for (uint32_t t = 1; t < rib_vpn_attrib_max; t++) {
        vpn_attr_type_desc *d = &g_vpn_attr[t];
        if (!d->initialized)
            return (zumet)0x40818600u;
        rib_pthread_rwlock_rdlock(d->lock, "rib_vpn_attrib_fill_summ_bag");
        bag->VPNAttributeCount[t].NumberOfObjectsPresent = d->num_values;
        // Widened before multiplying, because 100 million nodes of 64 bytes are 6.4 billion bytes,
        // more than 32 bits hold. Pool overhead is not included.
        bag->VPNAttributeCount[t].TotalMemoryInBytes = (uint64_t)d->num_values * d->node_size;
        bag->VPNAttributeContainerCount[t].NumberOfObjectsPresent = d->num_conts;
        bag->VPNAttributeContainerCount[t].TotalMemoryInBytes =
            (uint64_t)d->num_conts * vpn_attr_cont_size(t);
        rib_pthread_rwlock_unlock(d->lock, "rib_vpn_attrib_fill_summ_bag");
    }
    return 0;
}

// Builds the types one after another, each with tree, lock, node pool and search node. It
// overwrites the descriptors without releasing what they held, so it may run only at start or
// after rib_vpn_attrib_db_delete.
zumet rib_vpn_attrib_db_create()
{
    const char *fn = "rib_vpn_attrib_db_create";
    for (uint32_t t = 1; t < rib_vpn_attrib_max; t++) {
        vpn_attr_type_desc *d = &g_vpn_attr[t];
        *d = vpn_attr_type_desc{};
        avl_tree_init(&d->tree, k_vpn_attr_cmp[t]);
        d->name = k_vpn_attr_name[t];
        d->value_size = k_vpn_attr_value_size[t];
        // The value bytes lie directly behind the node header in the same chunk.
        d->node_size = (uint32_t)(sizeof(rib_vpn_attrib_t) + d->value_size);
        d->lock = rib_rwlock_create(fn);
        zumet rc = 0;
        if (!d->lock) {
            rib_debug_line(RIB_DEBUG_ROUTING, "%s Could not create database lock", fn);
            rc = RIB_ERR_NOMEM;
        }
        if (rc == 0) {
            // The request is used up when its type is reached, so the next creation goes through.
            bool fail = g_vpn_attr_fail_type.load() == t;
            if (fail)
                g_vpn_attr_fail_type.store(0);
            rc = fail ? RIB_ERR_NOMEM : rib_alloc_attrib_db_node_chunk(t);
            if (fail)
                rib_debug_line(RIB_DEBUG_ROUTING, "%s Could not create chunk for %s", fn, d->name);
        }
        // Reached with rc still 0 only; after an earlier failure the allocation is not tried.
        if (rc == 0 && !(d->search = static_cast<rib_vpn_attrib_t *>(calloc(1, d->node_size)))) {
            rib_debug_line(RIB_DEBUG_ROUTING, "%s No more memory to allocate temp node ", fn);
            rc = RIB_ERR_NOMEM;
        }
        if (rc != 0) {
            // A server without one of its attribute types cannot take paths
            // that carry it: start-up fails instead of running without it.
            rib_vpn_attrib_db_delete();
            return rc;
        }
        // Comes last, since functions that see the flag use the lock without checking it.
        d->initialized = true;
    }
    return 0;
}

// Tears down the types whether or not something is still held. UINT32_MAX reports that at least
// one had a value, node or container left; 0 means none did.
uint32_t rib_vpn_attrib_db_delete()
{
    bool leaked = false;
    for (uint32_t t = 1; t < rib_vpn_attrib_max; t++)
        vpn_attr_type_destroy(&g_vpn_attr[t], &leaked);
    return leaked ? UINT32_MAX : 0;
}

bool rib_vpn_attrib_db_initialized(uint32_t type)
{
    vpn_attr_check_type(type);
    return g_vpn_attr[type].initialized;
}
uint32_t rib_vpn_attrib_value_size(uint32_t type)
{
    vpn_attr_check_type(type);
    return k_vpn_attr_value_size[type];
}
// Read without the lock, so the number may be out of date as soon as it is returned.
uint32_t rib_vpn_attrib_value_count(uint32_t type)
{
    vpn_attr_check_type(type);
    return g_vpn_attr[type].num_values;
}
uint32_t rib_vpn_attrib_cont_count(uint32_t type)
{
    vpn_attr_check_type(type);
    return g_vpn_attr[type].num_conts;
}

// Returns the shared node for a value with one reference added, which the caller gives back
// through rib_vpn_attrib_delete. Creating the same value twice yields the same pointer with a
// count of 2, and the second delete frees it. Null means an uninitialized type or no memory.
rib_vpn_attrib_t *rib_vpn_attrib_create(uint32_t type, const void *value)
{
    const char *fn = "rib_vpn_attrib_create";
    vpn_attr_check_type(type);
    vpn_attr_type_desc *d = &g_vpn_attr[type];
    if (!d->initialized) {
        rib_debug_line(RIB_DEBUG_ROUTING, "%s NULL %s database in %s", fn, k_vpn_attr_name[type], fn);
        return nullptr;
    }
    // The key in storage of this call's own.
    alignas(16) uint8_t keybuf[sizeof(rib_vpn_attrib_t) + 64] = {};
    // The 64 spare bytes hold the largest value, now 52. A type with a value over 64 bytes would
    // need larger buffers here and in the two lookups.
    auto *key = reinterpret_cast<rib_vpn_attrib_t *>(keybuf);
    memcpy(key->value, value, d->value_size);
    // Searching and inserting under one write lock keeps two callers from both adding the same
    // value. A hit needs it too, because it raises the count.
    rib_pthread_rwlock_wrlock(d->lock, fn);
    auto *v = reinterpret_cast<rib_vpn_attrib_t *>(avl_search(&d->tree, &key->avlnode));
    if (v) {
        // The node keeps the bytes of its first creator; bytes that the tree order ignores are not
        // updated.
        v->u.rib_ext.ref_count++;
    } else if ((v = vpn_attr_node_alloc_locked(type)) != nullptr) {
        d->num_values++;
        // The value must be in place before the insertion, which compares it to find its position.
        memcpy(v->value, value, d->value_size);
        int ins = avl_insert(&d->tree, &v->avlnode);
        RIB_ASSERT_MSG(ins == 1, "avl_insert of a new attribute value");
        v->u.rib_ext.ref_count = 1;
    } else {
        rib_debug_line(RIB_DEBUG_ROUTING, "%s No more memory to allocate %s in %s", fn, d->name, fn);
    }
    rib_pthread_rwlock_unlock(d->lock, fn);
    return v;
}

// Gives back one reference; the node goes only with the last one. The caller must not use the
// pointer afterwards, since it cannot tell whether others still hold the value.
void rib_vpn_attrib_delete(uint32_t type, rib_vpn_attrib_t *v)
{
    const char *fn = "rib_vpn_attrib_delete";
    vpn_attr_check_type(type);
    vpn_attr_type_desc *d = &g_vpn_attr[type];
    if (!d->initialized) {
        rib_debug_line(RIB_DEBUG_ROUTING, "%s NULL %s %s in %s", fn, d->name ? d->name : "", "database", fn);
        return;
    }
    rib_pthread_rwlock_wrlock(d->lock, fn);
    RIB_ASSERT_MSG(v->u.rib_ext.ref_count >= 1, "ref_count >= 1");
    // A large SID stack's IID lives as long as its internal carrier.
    uint8_t gone_sid[16];
    bool carrier_gone = false;
    if (--v->u.rib_ext.ref_count == 0) {
        if (type == rib_attrib_srv6_sid && v->value[RIB_SRV6_CARRIER_INTERNAL_OFF]) {
            // Copied now because the node is freed before the hook runs.
            memcpy(gone_sid, v->value, sizeof gone_sid);
            carrier_gone = true;
        }
        // The node must leave the tree before its chunk is freed, or the tree would link to
        // released memory.
        avl_delete(&d->tree, &v->avlnode);
        int ok = chunk_free(d->node_pool, v);
        RIB_ASSERT_MSG(ok, "chunk_free of an attribute value");
        d->num_values--;
    }
    rib_pthread_rwlock_unlock(d->lock, fn);
    // Called after unlocking, so the hook does not run under the type's lock. It may be unset.
    if (carrier_gone && rib_db_hooks.srv6_lss_carrier_gone)
        rib_db_hooks.srv6_lss_carrier_gone(gone_sid);
}

namespace {
// Whether a lookup of the type can run; the debug line tells which part
// is missing.
bool vpn_attr_lookup_ready(const vpn_attr_type_desc *d, uint32_t type, const char *fn)
{
    if (!d->initialized) {
        rib_debug_line(RIB_DEBUG_ROUTING, "%s %s database is not still initialized in %s", fn, k_vpn_attr_name[type],
                       fn);
        return false;
    }
    if (!d->search) {
        rib_debug_line(RIB_DEBUG_ROUTING, "%s %s database is not fully initialized in %s", fn, k_vpn_attr_name[type],
                       fn);
        return false;
    }
    return true;
}
}  // namespace

// With a nonzero *next the result is strictly greater, otherwise greater or equal. With 10, 20 and
// 30 stored, key 20 finds 20, or 30 when next is set; key 30 with next set finds nothing. No
// reference is added, so the result lasts only while somebody holds one.
rib_vpn_attrib_t *rib_vpn_attrib_get_greater_equal(uint32_t type, const void *value, int *next)
{
    const char *fn = "rib_vpn_attrib_get_greater_equal";
    vpn_attr_check_type(type);
    vpn_attr_type_desc *d = &g_vpn_attr[type];
    if (!vpn_attr_lookup_ready(d, type, fn))
        return nullptr;
    alignas(16) uint8_t keybuf[sizeof(rib_vpn_attrib_t) + 64] = {};
    auto *key = reinterpret_cast<rib_vpn_attrib_t *>(keybuf);
    memcpy(key->value, value, d->value_size);
    rib_pthread_rwlock_rdlock(d->lock, fn);
    avl_node_type *n = next && *next ? avl_search_next(&d->tree, &key->avlnode) : avl_search_ge(&d->tree, &key->avlnode);
    rib_pthread_rwlock_unlock(d->lock, fn);
    return reinterpret_cast<rib_vpn_attrib_t *>(n);
}

// Exact match under the type's tree order, or null. It adds no reference, unlike
// rib_vpn_attrib_create.
rib_vpn_attrib_t *rib_vpn_attrib_find(uint32_t type, const void *value)
{
    vpn_attr_check_type(type);
    vpn_attr_type_desc *d = &g_vpn_attr[type];
    if (!vpn_attr_lookup_ready(d, type, "rib_vpn_attrib_find"))
        return nullptr;
    alignas(16) uint8_t keybuf[sizeof(rib_vpn_attrib_t) + 64] = {};
    auto *key = reinterpret_cast<rib_vpn_attrib_t *>(keybuf);
    memcpy(key->value, value, d->value_size);
    rib_pthread_rwlock_rdlock(d->lock, "rib_vpn_attrib_find");
    avl_node_type *n = avl_search(&d->tree, &key->avlnode);
    rib_pthread_rwlock_unlock(d->lock, "rib_vpn_attrib_find");
    return reinterpret_cast<rib_vpn_attrib_t *>(n);
}

// Does not lock: call it and rib_vpn_attrib_db_get_next between walk_begin and walk_done.
rib_vpn_attrib_t *rib_vpn_attrib_db_get_first(uint32_t type)
{
    vpn_attr_check_type(type);
    avl_tree *t = &g_vpn_attr[type].tree;
    // The root test gives null for an empty tree and for one never initialized.
    return t->root ? reinterpret_cast<rib_vpn_attrib_t *>(avl_first(t)) : nullptr;
}
rib_vpn_attrib_t *rib_vpn_attrib_db_get_next(uint32_t, rib_vpn_attrib_t *v)
{
    return reinterpret_cast<rib_vpn_attrib_t *>(avl_next(&v->avlnode));
}
// Holds the read lock until walk_done. Until then the walking thread must not create or delete
// values or containers of this type, as those wait for the write lock.
void rib_vpn_attrib_db_walk_begin(uint32_t type)
{
    vpn_attr_check_type(type);
    if (g_vpn_attr[type].lock)
        rib_pthread_rwlock_rdlock(g_vpn_attr[type].lock, "rib_vpn_attrib_db_walk_begin");
}
void rib_vpn_attrib_db_walk_done(uint32_t type)
{
    vpn_attr_check_type(type);
    // A type without a lock is skipped here just as at the start of the walk, so the two calls
    // stay paired.
    if (g_vpn_attr[type].lock)
        rib_pthread_rwlock_unlock(g_vpn_attr[type].lock, "rib_vpn_attrib_db_walk_done");
}

// Returns 0 when no container or value can be had, otherwise 1. A null input adds nothing and
// still gives 1.
int rib_add_vpn_attrib(rib_vpn_attrib_container_t **chain, uint32_t type, const void *input)
{
    vpn_attr_check_type(type);
    if (!input)
        return 1;
    rib_vpn_attrib_container_t *c = vpn_attr_cont_alloc(type);
    if (!c)
        return 0;
    vpn_attr_link(chain, c);
    if (!vpn_attr_cont_set(c, input)) {
        rib_delete_vpn_attrib(chain, type);
        return 0;
    }
    return 1;
}

rib_vpn_attrib_container_t *rib_vpn_attrib_chain_get(const rib_vpn_attrib_container_t *chain, uint32_t type)
{
    // The chain is sorted by type, so the search ends at the first higher one: looking for 5 in 1,
    // 4, 9 stops at 9. Among several of one type the first is returned.
    for (const rib_vpn_attrib_container_t *c = chain; c && c->vpn_attrib_type <= type; c = c->next)
        if (c->vpn_attrib_type == type)
            return const_cast<rib_vpn_attrib_container_t *>(c);
    return nullptr;
}

// Brings the chain in line with the input, where null means that the type should be absent. It
// returns 0 when there was nothing to change: absent with no input, or present with an equal
// value.
int rib_update_vpn_attrib(rib_vpn_attrib_container_t **chain, uint32_t type, const void *input)
{
    vpn_attr_check_type(type);
    rib_vpn_attrib_container_t *c = rib_vpn_attrib_chain_get(*chain, type);
    if (!c) {
        if (!input)
            return 0;
        rib_add_vpn_attrib(chain, type, input);
        return 1;
    }
    if (!input) {
        rib_delete_vpn_attrib(chain, type);
        return 1;
    }
    // Tested first, so an unchanged value is neither released nor looked up again.
    if (vpn_attr_cont_equal_input(c, input))
        return 0;
    rib_delete_vpn_attrib(chain, type);
    rib_add_vpn_attrib(chain, type, input);
    return 1;
}

// Removes the first container of the type only. The result is 1 on each path, also when there was
// none, so it does not tell whether something was removed.
int rib_delete_vpn_attrib(rib_vpn_attrib_container_t **chain, uint32_t type)
{
    vpn_attr_check_type(type);
    rib_vpn_attrib_container_t **pp = chain;
    while (*pp && (*pp)->vpn_attrib_type != type) {
        if ((*pp)->vpn_attrib_type > type)
            return 1;
        pp = &(*pp)->next;
    }
    rib_vpn_attrib_container_t *c = *pp;
    if (!c)
        return 1;
    vpn_attr_cont_reset(c);
    *pp = c->next;
    vpn_attr_cont_free(c);
    return 1;
}

void rib_vpn_attrib_chain_release(rib_vpn_attrib_container_t **chain)
{
    // The head is the first container of its own type, so each pass removes exactly the head until
    // the chain is empty.
    while (*chain)
        rib_delete_vpn_attrib(chain, (*chain)->vpn_attrib_type);
}

// Makes new containers that share the source's values. On 0, the clones made so far remain on dst
// for the caller to release. A dst that already has containers is merged by type order.
int rib_clone_vpn_attrib_list(const rib_vpn_attrib_container_t *src, rib_vpn_attrib_container_t **dst)
{
    for (const rib_vpn_attrib_container_t *s = src; s; s = s->next) {
        uint32_t type = s->vpn_attrib_type;
        rib_vpn_attrib_container_t *c = vpn_attr_cont_alloc(type);
        if (!c)
            return 0;
        // Copies pointers, not values, so each one needs a reference of its own, added below. The
        // source must keep its references meanwhile.
        memcpy(&c->u, &s->u, vpn_attr_cont_value_size(type));
        vpn_attr_link(dst, c);
        vpn_attr_type_desc *d = &g_vpn_attr[type];
        // Reference counts belong to the type's lock. Raising them directly spares the tree search
        // that rib_vpn_attrib_create would make.
        rib_pthread_rwlock_wrlock(d->lock, "rib_clone_vpn_attrib_list");
        if (type == rib_vpn_attrib_extcomm)
            for (uint16_t i = 0; i < c->u.ext_comm.num; i++)
                c->u.ext_comm.ecomm[i]->u.rib_ext.ref_count++;
        else if (type == rib_attrib_nnh)
            for (uint16_t i = 0; i < c->u.nnh.num; i++)
                c->u.nnh.nnh[i]->u.rib_ext.ref_count++;
        else if (type == rib_attrib_srv6_sid)
            for (uint8_t i = 0; i < c->u.sid_list.num_carriers; i++)
                c->u.sid_list.carriers[i]->u.rib_ext.ref_count++;
        else {
            RIB_ASSERT_MSG(c->u.value && c->u.value->u.rib_ext.ref_count > 0, "cloned value referenced");
            c->u.value->u.rib_ext.ref_count++;
        }
        rib_pthread_rwlock_unlock(d->lock, "rib_clone_vpn_attrib_list");
    }
    return 1;
}

// Orders two chains: the first difference in type or content decides, and a chain that is the
// beginning of the other is lower, so 1, 3 comes before 1, 3, 9.
int rib_vpn_attrib_cont_chain_cmp(const rib_vpn_attrib_container_t *a, const rib_vpn_attrib_container_t *b)
{
    for (; a && b; a = a->next, b = b->next) {
        RIB_ASSERT_MSG(a->vpn_attrib_type >= 1 && a->vpn_attrib_type < rib_vpn_attrib_max &&
                           b->vpn_attrib_type >= 1 && b->vpn_attrib_type < rib_vpn_attrib_max,
                       "vpn_attrib_type < rib_vpn_attrib_max");
        if (a->vpn_attrib_type != b->vpn_attrib_type)
            return a->vpn_attrib_type < b->vpn_attrib_type ? -1 : 1;
        // Compares the stored pointers, which works for equality because equal values share one
        // node. The sign follows memory addresses, so the order holds within one run and says
        // nothing about the values.
        if (int c = memcmp(&a->u, &b->u, vpn_attr_cont_value_size(a->vpn_attrib_type)))
            return c < 0 ? -1 : 1;
    }
    return a ? 1 : b ? -1 : 0;
}

zumet rib_vpn_attr_db_init() { return rib_vpn_attrib_db_create(); }

// Arms a single failure for rib_vpn_attrib_db_create; 0 disarms it.
void rib_vpn_attrib_db_fail_type_once(uint32_t type) { g_vpn_attr_fail_type.store(type); }

// Links a container that has no value yet and hands it out for filling. The references put into it
// become the container's own and are released with it. It must be filled before the chain is
// cloned or compared with an input.
int rib_vpn_attrib_cont_add_empty(rib_vpn_attrib_container_t **chain, uint32_t type,
                                  rib_vpn_attrib_container_t **out)
{
    vpn_attr_check_type(type);
    rib_vpn_attrib_container_t *c = vpn_attr_cont_alloc(type);
    if (!c)
        return 0;
    vpn_attr_link(chain, c);
    *out = c;
    return 1;
}

void rib_vpn_attrib_cont_remove(rib_vpn_attrib_container_t **chain, rib_vpn_attrib_container_t *c)
{
    rib_vpn_attrib_container_t **pp = chain;
    // Finds the container by address, not by type, so the right one goes when several of a type
    // are on the chain.
    while (*pp && *pp != c)
        pp = &(*pp)->next;
    RIB_ASSERT_MSG(*pp == c, "container on its chain");
    vpn_attr_cont_reset(c);
    *pp = c->next;
    vpn_attr_cont_free(c);
}
