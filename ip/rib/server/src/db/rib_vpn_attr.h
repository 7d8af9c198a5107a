/*
 * Path attribute values shared process-wide: per attribute type one
 * database of unique, reference-counted values, and the container chains
 * through which a path points at them (sorted by type).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "avl.h"
#include "zumet.h"

enum rib_vpn_attrib_type {
    rib_vpn_attrib_extcomm = 1,
    rib_vpn_attrib_mvpn = 2,
    rib_vpn_attrib_path_rt = 3,
    rib_vpn_attrib_vrf_import_rt = 4,
    rib_vpn_attrib_source_as_rt = 5,
    rib_vpn_attrib_source_rd = 6,
    rib_vpn_attrib_seg_nh = 7,
    rib_attrib_nnh = 8,
    rib_attrib_intf_index = 9,
    rib_attrib_srv6_sid = 10,
    rib_attrib_iid = 11,
    rib_attrib_l2_info = 12,
    rib_attrib_via_srv6_sid = 13,
    rib_attrib_vpnpath_info = 14,
    rib_attrib_grouping_id = 15,
    rib_attrib_ip_tunnel_info = 16,
    rib_attrib_via_aft_id = 17,
    rib_attrib_sl_id_info = 18,
    rib_vpn_attrib_max = 19
};

#define RIB_EXTCOMM_SET_MAX 8
#define RIB_NNH_SET_MAX 512

/* A shared value: its tree node and reference count, then the value. */
struct rib_vpn_attrib_t {
    avl_node_type avlnode;
    union {
        struct {
            uint32_t ref_count;
        } rib_ext;
        uint64_t align;
    } u;
    uint8_t value[];
};

/* Embedded sets of types 1 and 8. */
struct rib_ext_comm_set_t {
    uint16_t num;
    uint16_t flags;
    rib_vpn_attrib_t *ecomm[RIB_EXTCOMM_SET_MAX];
};
struct rib_nnh_set_t {
    uint16_t num;
    rib_vpn_attrib_t *nnh[RIB_NNH_SET_MAX];
};

/* Embedded SID list of type 10: carriers shared in the type's database.
 * A carrier value: 16-byte address, 8-bit length at 16, 32-bit metadata
 * at 20 (low 3 bits: SIDs packed in it), 8-bit internal flag at 24. */
#define RIB_SRV6_MAX_CARRIERS 12
#define RIB_SRV6_CARRIER_LEN_OFF 16
#define RIB_SRV6_CARRIER_META_OFF 20
#define RIB_SRV6_CARRIER_INTERNAL_OFF 24
struct rib_srv6_sid_list_t {
    uint8_t num_carriers;
    uint32_t format;
    uint32_t transit_type;
    rib_vpn_attrib_t *carriers[RIB_SRV6_MAX_CARRIERS];
};

struct rib_vpn_attrib_container_t {
    rib_vpn_attrib_container_t *next;
    uint8_t vpn_attrib_type;
    union {
        rib_vpn_attrib_t *value; /* pointer types */
        rib_ext_comm_set_t ext_comm;
        rib_nnh_set_t nnh;
        rib_srv6_sid_list_t sid_list;
    } u;
};

/* Input of a set type: a 16-bit count, 16-bit flags (type 1 only), then the
 * 8-byte values. */
struct rib_vpn_attrib_set_input {
    uint16_t num;
    uint16_t flags;
    const uint8_t *values;
};

/* All types, in turn: 0, or 0xa2d28200 when a type's lock, pool or search
 * node cannot be made (nothing stays created then). */
zumet rib_vpn_attrib_db_create();
/* 0, or all ones when a pool still held values. */
uint32_t rib_vpn_attrib_db_delete();
bool rib_vpn_attrib_db_initialized(uint32_t type);
uint32_t rib_vpn_attrib_value_size(uint32_t type);
/* Counts of a type: shared values and containers. */
uint32_t rib_vpn_attrib_value_count(uint32_t type);
uint32_t rib_vpn_attrib_cont_count(uint32_t type);

rib_vpn_attrib_t *rib_vpn_attrib_create(uint32_t type, const void *value);
void rib_vpn_attrib_delete(uint32_t type, rib_vpn_attrib_t *v);
rib_vpn_attrib_t *rib_vpn_attrib_find(uint32_t type, const void *value);
rib_vpn_attrib_t *rib_vpn_attrib_get_greater_equal(uint32_t type, const void *value, int *next);
rib_vpn_attrib_t *rib_vpn_attrib_db_get_first(uint32_t type);
rib_vpn_attrib_t *rib_vpn_attrib_db_get_next(uint32_t type, rib_vpn_attrib_t *v);
void rib_vpn_attrib_db_walk_begin(uint32_t type);
void rib_vpn_attrib_db_walk_done(uint32_t type);

/* Chains. Input: the value bytes, or a rib_vpn_attrib_set_input for types
 * 1 and 8. */
int rib_add_vpn_attrib(rib_vpn_attrib_container_t **chain, uint32_t type, const void *input);
int rib_update_vpn_attrib(rib_vpn_attrib_container_t **chain, uint32_t type, const void *input);
int rib_delete_vpn_attrib(rib_vpn_attrib_container_t **chain, uint32_t type);
void rib_vpn_attrib_chain_release(rib_vpn_attrib_container_t **chain);
int rib_clone_vpn_attrib_list(const rib_vpn_attrib_container_t *src, rib_vpn_attrib_container_t **dst);
int rib_vpn_attrib_cont_chain_cmp(const rib_vpn_attrib_container_t *a, const rib_vpn_attrib_container_t *b);
/* The first container of the type, or null. */
rib_vpn_attrib_container_t *rib_vpn_attrib_chain_get(const rib_vpn_attrib_container_t *chain, uint32_t type);

/* Start-up step: creates the databases. */
zumet rib_vpn_attr_db_init();
/* A linked container of the type with no value yet (1), or 0. */
int rib_vpn_attrib_cont_add_empty(rib_vpn_attrib_container_t **chain, uint32_t type,
                                  rib_vpn_attrib_container_t **out);
/* Unlinks that container, releases its value and frees it. */
void rib_vpn_attrib_cont_remove(rib_vpn_attrib_container_t **chain, rib_vpn_attrib_container_t *c);
/* Tests: the next creation fails at this type's value pool. */
void rib_vpn_attrib_db_fail_type_once(uint32_t type);

/* The value-node pool of a type (made at start-up, or on demand): 0 or
 * 0xa2d28200. */
zumet rib_alloc_attrib_db_node_chunk(uint32_t type);
/* A zeroed value node of the type, not yet in its tree; null when none. */
rib_vpn_attrib_t *rib_alloc_vpn_attrib_node(uint32_t type);
/* Set functions of types 1 and 8: one reference per element; false when a
 * set is empty or a value cannot be had (the count keeps what was taken). */
bool rib_set_ext_comm_set(rib_vpn_attrib_container_t *c, const rib_vpn_attrib_set_input *in);
bool rib_set_nnh_set(rib_vpn_attrib_container_t *c, const rib_vpn_attrib_set_input *in);

/* Memory summary per type (slot 0 unused). */
struct rib_vpn_attrib_count_pair {
    uint64_t NumberOfObjectsPresent;
    uint64_t TotalMemoryInBytes;
};
struct rib_vpn_attrib_summ_bag {
    rib_vpn_attrib_count_pair VPNAttributeCount[rib_vpn_attrib_max];
    rib_vpn_attrib_count_pair VPNAttributeContainerCount[rib_vpn_attrib_max];
};
/* 0, or 0x40818600 when a type is not initialised. */
zumet rib_vpn_attrib_fill_summ_bag(rib_vpn_attrib_summ_bag *bag);
