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
#define RIB_VPN_ATTR_VALUE_GETTERS(X)                                                                       \
    X(mvpn, 2) X(path_rt, 3) X(vrf_import_rt, 4) X(source_as_rt, 5) X(source_rd, 6) X(seg_nh, 7)            \
        X(intf_index, 9) X(iid, 11) X(l2_info, 12) X(via_srv6_sid, 13) X(vpnpath_info, 14)                  \
            X(grouping_id, 15) X(ip_tunnel_info, 16) X(via_aft_id, 17) X(sl_id_info, 18)
#define RIB_VPN_ATTR_DECLARE_GETTER(name, type) \
    rib_vpn_attrib_t *rib_vpn_attrib_chain_##name##_get(const rib_vpn_attrib_container_t *chain);
RIB_VPN_ATTR_VALUE_GETTERS(RIB_VPN_ATTR_DECLARE_GETTER)
#undef RIB_VPN_ATTR_DECLARE_GETTER
