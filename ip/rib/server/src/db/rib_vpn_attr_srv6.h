/*
 * SRv6 SID lists of paths (attribute type 10): building a path's embedded
 * list from shared carriers, the SID-list caches filled from a client's
 * attribute, heap copies, and the internal carriers a large SID stack adds.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rib_vpn_attr.h"
#include "zumet.h"

#define RIB_SRV6_CARRIER_VALUE_LEN 32
#define RIB_SRV6_FORMAT_USID 2
#define RIB_SRV6_FUNC_NO_PACKING 81
#define RIB_SRV6_MAX_CLIENT_SIDS 24

/* One SID of a client's list as it travels in a path item (32 bytes). */
struct rib_client_srv6_sid_t {
    uint32_t behavior;
    uint32_t format;
    uint8_t sid[16];
    uint8_t sid_len;
    uint8_t block_len;
    uint8_t node_len;
    uint8_t func_len;
    uint8_t unused;
    uint8_t arg_len;
    uint8_t pad[2];
};
static_assert(sizeof(rib_client_srv6_sid_t) == 32, "SID entry layout");

/* A client's SID-list attribute (path attribute entry 4). */
struct rib_client_srv6_sid_list_t {
    uint8_t count;
    uint8_t pad[3];
    uint32_t headend;
    uint8_t unused[8];
    rib_client_srv6_sid_t sids[];
};

/* A carrier node shaped as a shared value (tree node, count, 32 bytes). */
struct rib_srv6_carrier_node_t {
    avl_node_type avlnode;
    union {
        struct {
            uint32_t ref_count;
        } rib_ext;
        uint64_t align;
    } u;
    uint8_t value[RIB_SRV6_CARRIER_VALUE_LEN];
};
static_assert(offsetof(rib_srv6_carrier_node_t, value) == offsetof(rib_vpn_attrib_t, value), "carrier node layout");
inline rib_vpn_attrib_t *rib_srv6_carrier_attr(rib_srv6_carrier_node_t *n)
{
    return reinterpret_cast<rib_vpn_attrib_t *>(n);
}

/* A cache: a type-10 container value followed by its own carriers. */
struct rib_allocated_sid_list_t {
    rib_srv6_sid_list_t list;
    rib_srv6_carrier_node_t entries[RIB_SRV6_MAX_CARRIERS];
};
typedef rib_allocated_sid_list_t rib_cached_srv6_sid_list_t;

/* Carrier values. */
void rib_srv6_carrier_fill(uint8_t *value, const uint8_t *addr, uint8_t len, uint32_t metadata, uint8_t internal);

int rib_vpn_attrib_srv6_sid_list_set(rib_vpn_attrib_container_t **chain, const rib_srv6_sid_list_t *list);
/* result: 0, or -10 when micro-SIDs cannot be packed. */
void rib_server_attr_get_sid_list(const rib_client_srv6_sid_list_t *attr, rib_allocated_sid_list_t *cache,
                                  int *result, uint32_t endpoint_function);
void rib_server_allocated_sid_list_init(rib_allocated_sid_list_t *cache, uint32_t num_sids);
int rib_server_sid_list_clone(rib_srv6_sid_list_t **dst, const rib_srv6_sid_list_t *src);
void rib_server_sid_list_free(rib_srv6_sid_list_t **list);
void rib_server_sid_list_to_cache(const rib_srv6_sid_list_t *list, rib_allocated_sid_list_t *cache);
/* Same carrier pointers without the internal ones (no references taken;
 * the caller frees the list with free()). */
rib_srv6_sid_list_t *rib_server_sid_list_without_internal(const rib_srv6_sid_list_t *list);
/* Large SID stacks: on the chain of a path. */
zumet rib_server_lss_add_internal_sid_to_sidlist(rib_vpn_attrib_container_t **chain, const uint8_t *sid,
                                                 uint8_t sid_len);
void rib_server_lss_remove_internal_sids_from_sidlist(rib_vpn_attrib_container_t **chain);

/* Packs micro-SIDs into carriers (stand-in for the platform's SID utility:
 * one shared block, byte-aligned micro-SIDs). 0 or a non-zero failure. */
int rib_srv6_usid_pack(const rib_client_srv6_sid_t *sids, uint32_t count, rib_allocated_sid_list_t *cache);
