/*
 * Show forms of shared attribute values: the name of a value, the value a
 * show key names, the show record of a value; and the chain getter of each
 * attribute type.
 */
#pragma once

#include <stdint.h>

#include "rib_vpn_attr.h"
#include "zumet.h"

#define RIB_VPN_ATTR_SHOW_ERR_ARG ((zumet)0x40818800u)
#define RIB_VPN_ATTR_SHOW_ERR_NOMEM ((zumet)0xc0818200u)
#define RIB_VPN_ATTR_SHOW_ERR_UNINIT ((zumet)0x42d29600u)
#define RIB_VPN_ATTR_REC_MAX_FIELDS 12

/* A show record: named fields with their text values. */
struct rib_vpn_attr_edm_rec {
    uint32_t num;
    struct {
        const char *name;
        char text[80];
    } field[RIB_VPN_ATTR_REC_MAX_FIELDS];
};

/* Kind of a via-AFT-id value (type 17) and of a segment-list id (type 18). */
typedef uint32_t rib_via_aft_id_type;
typedef uint8_t rib_edm_sl_id_type;

/* Show-name size of a type (0: no show form). */
uint32_t rib_vpn_attribute_edm_name_size(uint32_t type);
/* *out: a new text (the caller frees it). */
zumet rib_vpn_attribute_build_edm_name(uint32_t type, const rib_vpn_attrib_t *value, char **out);
/* *out: a new value of the type's value size (the caller frees it). */
zumet rib_vpn_attribute_build_edm_key(uint32_t type, const void *args, const char *key, uint8_t **out);
zumet rib_vpn_attribute_edm_encode(uint32_t type, const rib_vpn_attrib_t *value, rib_vpn_attr_edm_rec *rec);

/* Chain getters: the embedded set for types 1, 8 and 10, else the shared
 * value, or null. */
rib_ext_comm_set_t *rib_vpn_attrib_chain_ext_comm_get(const rib_vpn_attrib_container_t *chain);
rib_nnh_set_t *rib_vpn_attrib_chain_nnh_get(const rib_vpn_attrib_container_t *chain);
rib_srv6_sid_list_t *rib_vpn_attrib_chain_srv6_sid_list_get(const rib_vpn_attrib_container_t *chain);
rib_vpn_attrib_t *rib_vpn_attrib_chain_mvpn_get(const rib_vpn_attrib_container_t *chain);
rib_vpn_attrib_t *rib_vpn_attrib_chain_path_rt_get(const rib_vpn_attrib_container_t *chain);
rib_vpn_attrib_t *rib_vpn_attrib_chain_vrf_import_rt_get(const rib_vpn_attrib_container_t *chain);
rib_vpn_attrib_t *rib_vpn_attrib_chain_source_as_rt_get(const rib_vpn_attrib_container_t *chain);
rib_vpn_attrib_t *rib_vpn_attrib_chain_source_rd_get(const rib_vpn_attrib_container_t *chain);
rib_vpn_attrib_t *rib_vpn_attrib_chain_seg_nh_get(const rib_vpn_attrib_container_t *chain);
rib_vpn_attrib_t *rib_vpn_attrib_chain_intf_index_get(const rib_vpn_attrib_container_t *chain);
rib_vpn_attrib_t *rib_vpn_attrib_chain_iid_get(const rib_vpn_attrib_container_t *chain);
rib_vpn_attrib_t *rib_vpn_attrib_chain_l2_info_get(const rib_vpn_attrib_container_t *chain);
rib_vpn_attrib_t *rib_vpn_attrib_chain_via_srv6_sid_get(const rib_vpn_attrib_container_t *chain);
rib_vpn_attrib_t *rib_vpn_attrib_chain_vpnpath_info_get(const rib_vpn_attrib_container_t *chain);
rib_vpn_attrib_t *rib_vpn_attrib_chain_grouping_id_get(const rib_vpn_attrib_container_t *chain);
rib_vpn_attrib_t *rib_vpn_attrib_chain_ip_tunnel_info_get(const rib_vpn_attrib_container_t *chain);
rib_vpn_attrib_t *rib_vpn_attrib_chain_via_aft_id_get(const rib_vpn_attrib_container_t *chain);
rib_vpn_attrib_t *rib_vpn_attrib_chain_sl_id_info_get(const rib_vpn_attrib_container_t *chain);
