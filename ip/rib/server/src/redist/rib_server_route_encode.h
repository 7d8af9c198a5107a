/*
 * The protocol-buffer route message of route records: the paths, the
 * attribute arrays, the advertising protocols and the addresses, filled
 * from the route database.
 */
#pragma once

#include <stdint.h>

#include <vector>

#include "rib_path.h"
#include "rib_server_redist.h"
#include "tarnel/ondel_msgs.h"

struct rib_route_head_t;
struct rib_route_advertisement_t;

#define RIB_ROUTE_PATHS_FIXED 128u

/* An address record: family 1 the first 32-bit word, else 16 bytes. */
void rib_server_encode_rib_addr(const uint8_t *addr, uint32_t family, ondel_rib_address *a);

/* The set's 8-byte values (at most 8) and its word into arr, the values
 * copied to store; false when there are none. */
bool rib_server_route_encode_ext_comms(const uint8_t *vals, uint16_t n, uint32_t set_flags, uint64_t *store,
                                       ondel_rib_ecomm_array *arr);

/* One path record (m zeroed by the caller); the SID records go into sids
 * when given. path_kind is the route's flags: bit 0x1 a connected route;
 * the advertisement's extended communities stand for the path's only for
 * a route with bit 0x1 or 0x2. */
void rib_server_route_path_pack(ondel_rib_path *m, const rib_path_t *p, const rib_route_advertisement_t *adv,
                                uint32_t attr_flags, uint64_t *comm_store, ondel_rib_address *backups,
                                bool pack_backups, std::vector<ondel_rib_nnh> *nnh, uint32_t path_kind,
                                bool connected_nh, std::vector<ondel_rib_path_srv6_sid_info> *sids = nullptr);
/* Whether the advertisement's extended communities replace the path's for
 * a route of these flags (bit 0x1 or 0x2; the advertisement carries no word
 * that keeps the path's). */
bool rib_server_route_adv_comms_replace(const rib_route_advertisement_t *adv, uint32_t path_kind);
/* The path's SRv6 SID list as its headend behaviour, format and one record
 * per SID (address and length; a micro-SID that is not the last of its
 * carrier is marked so); *sid_counter grows by the SIDs packed. */
void rib_server_route_path_srv6_sid_list_pack(ondel_rib_path *m, const rib_path_t *p,
                                              std::vector<ondel_rib_path_srv6_sid_info> *store,
                                              uint32_t *sid_counter);

/* What the path records point into while the message is encoded. */
struct rib_route_paths_store_t {
    ondel_rib_path fixed_paths[RIB_ROUTE_PATHS_FIXED];
    ondel_rib_path *paths = fixed_paths;
    std::vector<ondel_rib_path> more_paths;
    std::vector<uint64_t> comm_store;
    std::vector<ondel_rib_address> backup_store;
    std::vector<std::vector<ondel_rib_nnh>> nnh_store;
    std::vector<std::vector<ondel_rib_path_srv6_sid_info>> sid_store;
    std::vector<rib_path_t> quarantine; /* quarantined paths, for readers that ask */
    std::vector<std::vector<uint8_t>> quarantine_attrs;
};
/* The route's paths taken for the record (and its quarantined paths with
 * pack flag 0x20); the number packed into st->paths. */
uint32_t rib_server_route_paths_gpb_pack(const rib_redist_route_args *args, rib_route_paths_store_t *st);

/* One kind's values of the eligible paths of the head's first path list:
 * array_size entries of attr_size value bytes and the 32-bit index of the
 * path among the eligible ones. */
struct rib_route_attr_array_t {
    uint16_t kind = 0;
    uint16_t array_size = 0;
    uint16_t attr_size = 0;
    std::vector<uint8_t> entries;
};
/* The value of a path's VPN attribute of kind (0 MVPN, 24 bytes; 1 to 5
 * the 8-byte kinds), or null when the path has none. */
const uint8_t *rib_path_vpn_attr_value(const rib_path_t *p, uint32_t kind);
uint32_t rib_count_mvpn_attr_in_route(const rib_route_head_t *h, bool pic);
uint32_t rib_count_path_rt_attr_in_route(const rib_route_head_t *h, bool pic);
uint32_t rib_count_vrf_import_rt_attr_in_route(const rib_route_head_t *h, bool pic);
uint32_t rib_count_source_as_rt_attr_in_route(const rib_route_head_t *h, bool pic);
uint32_t rib_count_source_rd_attr_in_route(const rib_route_head_t *h, bool pic);
uint32_t rib_count_seg_nh_attr_in_route(const rib_route_head_t *h, bool pic);
uint32_t rib_copy_mvpn_attr_from_route(const rib_route_head_t *h, bool pic, rib_route_attr_array_t *out);
uint32_t rib_copy_path_rt_attr_from_route(const rib_route_head_t *h, bool pic, rib_route_attr_array_t *out);
uint32_t rib_copy_vrf_import_rt_attr_from_route(const rib_route_head_t *h, bool pic, rib_route_attr_array_t *out);
uint32_t rib_copy_source_as_rt_attr_from_route(const rib_route_head_t *h, bool pic, rib_route_attr_array_t *out);
uint32_t rib_copy_source_rd_attr_from_route(const rib_route_head_t *h, bool pic, rib_route_attr_array_t *out);
uint32_t rib_copy_seg_nh_attr_from_route(const rib_route_head_t *h, bool pic, rib_route_attr_array_t *out);

struct rib_route_attr_store_t {
    rib_route_attr_array_t tmp;
    std::vector<ondel_rib_generic_attr_info> infos;
};
/* The message's array from a copied one (infos holds its entries). */
void rib_server_generic_attr_array_fill(const rib_route_attr_array_t *tmp, ondel_rib_generic_attr_array *arr,
                                        std::vector<ondel_rib_generic_attr_info> *infos);
/* Field 28 + kind of m when the route's eligible paths carry the kind;
 * false when none does (the field is left out). */
bool rib_server_route_attributes_pack(ondel_rib_route *m, ondel_rib_generic_attr_array *arr, uint32_t kind,
                                      const rib_route_head_t *h, bool pic, rib_route_attr_store_t *st);
