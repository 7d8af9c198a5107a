// Interface addresses per table.
#include "rib_interface_db.h"

#include <stdlib.h>
#include <string.h>

#include "rib_msgcat.h"

namespace {
// The list link is the first member of rib_interface_addr_t, so a link pointer casts straight to
// its address record. Moving that member would break this cast and the ones below.
rib_interface_addr_t *find_addr(rib_interface_entry_t *e, const uint8_t addr[16])
{
    for (rib_dtl_link_t *l = e->addrs.head; l; l = l->next) {
        auto *a = reinterpret_cast<rib_interface_addr_t *>(l);
        if (memcmp(a->addr, addr, 16) == 0)
            return a;
    }
    return nullptr;
}

// Reads the bytes in network order, so the top bit of the result is the first bit of the address
// on hosts of either byte order.
uint32_t word(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
}  // namespace

// Makes the interface's entry on its first address. An address that is already present is not
// linked twice and still counts as success.
int rib_interface_db_add(rib_interface_tree_t *tree, uint32_t ifh, const uint8_t addr[16])
{
    auto it = tree->find(ifh);
    rib_interface_entry_t *e = it == tree->end() ? nullptr : it->second;
    bool fresh = false;
    if (!e) {
        e = static_cast<rib_interface_entry_t *>(calloc(1, sizeof(rib_interface_entry_t)));
        if (!e)
            RIB_NOMEM();
        e->ifh = ifh;
        rib_server_dtl_queue_init(&e->addrs);
        (*tree)[ifh] = e;
        fresh = true;
    }
    if (find_addr(e, addr))
        return 1;
    auto *a = static_cast<rib_interface_addr_t *>(calloc(1, sizeof(rib_interface_addr_t)));
    if (!a) {
        // An entry made by this call has no address yet, so it is taken out again: the lookups and
        // the delete expect an entry to go with its last address.
        if (fresh) {
            rib_interface_entry_t *deleted = tree->at(ifh);
            RIB_ASSERT_MSG(e == deleted, "first_addr == deleted");
            tree->erase(ifh);
            free(e);
        }
        RIB_NOMEM();
    }
    memcpy(a->addr, addr, 16);
    rib_server_dtl_insert_tail(&e->addrs, &a->link);
    return 1;
}

int rib_interface_db_delete(rib_interface_tree_t *tree, uint32_t ifh, const uint8_t addr[16])
{
    auto it = tree->find(ifh);
    if (it == tree->end())
        return 1;
    rib_interface_entry_t *e = it->second;
    if (e->addrs.count == 0)
        return 0;
    rib_interface_addr_t *a = find_addr(e, addr);
    if (!a)
        return 0;
    rib_server_dtl_remove_middle(&e->addrs, &a->link);
    free(a);
    // The entry goes with its last address, so a later delete for this interface takes the absent
    // path and returns 1.
    if (e->addrs.count == 0) {
        tree->erase(it);
        free(e);
    }
    return 1;
}

const uint8_t *rib_interface_db_get_first_addr(const rib_interface_tree_t *tree, uint32_t ifh)
{
    auto it = tree->find(ifh);
    if (it == tree->end() || !it->second->addrs.head)
        return nullptr;
    return reinterpret_cast<rib_interface_addr_t *>(it->second->addrs.head)->addr;
}

// Compares 32 bits at a time. If the first words are equal and the second ones differ first in
// 0x00010000, the result is 32 + 15 = 47.
int rib_cmp_addr_best_len(const uint8_t a[16], const uint8_t b[16])
{
    int bits = 0;
    for (int w = 0; w < 4; w++) {
        uint32_t x = word(a + 4 * w) ^ word(b + 4 * w);
        // Equal words are handled here because __builtin_clz is undefined for zero.
        if (x == 0) {
            bits += 32;
            continue;
        }
        return bits + __builtin_clz(x);
    }
    return bits;
}

// Longest common prefix wins. The returned pointer is into the tree's own record, so it is valid
// only while the table's lock keeps that address from being deleted.
const uint8_t *rib_interface_db_best_match_addr(const rib_interface_tree_t *tree, uint32_t ifh,
                                                const uint8_t addr[16])
{
    auto it = tree->find(ifh);
    if (it == tree->end() || !it->second->addrs.head)
        return nullptr;
    const uint8_t *best = nullptr;
    int best_len = 0;
    for (rib_dtl_link_t *l = it->second->addrs.head; l; l = l->next) {
        auto *a = reinterpret_cast<rib_interface_addr_t *>(l);
        int n = rib_cmp_addr_best_len(a->addr, addr);
        // Strictly greater, so on a tie the address added earlier stays. If no address shares even
        // the first bit, best remains null and the first address is returned.
        if (n > best_len) {
            best = a->addr;
            best_len = n;
        }
    }
    return best ? best : reinterpret_cast<rib_interface_addr_t *>(it->second->addrs.head)->addr;
}

void rib_interface_db_free(rib_interface_tree_t *tree)
{
    for (auto &kv : *tree) {
        rib_dtl_link_t *l = kv.second->addrs.head;
        while (l) {
            // The link is part of the block being freed, so next is read beforehand.
            rib_dtl_link_t *next = l->next;
            free(l);
            l = next;
        }
        free(kv.second);
    }
    tree->clear();
}
