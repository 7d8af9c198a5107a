/*
 * Interface address database of a table: the local addresses of each
 * interface in insertion order, keyed by interface handle. Guarded by the
 * table's lock (write for changes, read for lookups).
 */
#pragma once

#include <stdint.h>

#include <map>

#include "rib_dtl.h"

struct rib_interface_addr_t {
    rib_dtl_link_t link; /* first: the queue link */
    uint8_t addr[16];
};

struct rib_interface_entry_t {
    uint32_t ifh;
    rib_dtl_queue_t addrs;
};

typedef std::map<uint32_t, rib_interface_entry_t *> rib_interface_tree_t;

/* 1 when the address is in the tree afterwards, 0 when it was not added. */
int rib_interface_db_add(rib_interface_tree_t *tree, uint32_t ifh, const uint8_t addr[16]);
/* 1 when the interface is absent or the address was removed; 0 otherwise. */
int rib_interface_db_delete(rib_interface_tree_t *tree, uint32_t ifh, const uint8_t addr[16]);
const uint8_t *rib_interface_db_get_first_addr(const rib_interface_tree_t *tree, uint32_t ifh);
const uint8_t *rib_interface_db_best_match_addr(const rib_interface_tree_t *tree, uint32_t ifh,
                                                const uint8_t addr[16]);
/* Equal leading bits of two IPv6 addresses (0..128). */
int rib_cmp_addr_best_len(const uint8_t a[16], const uint8_t b[16]);
/* Frees every entry of the tree. */
void rib_interface_db_free(rib_interface_tree_t *tree);
