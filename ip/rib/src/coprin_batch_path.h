/*
 * Path add items written in steps (message 32883): open a path under the
 * open route, fill its fields, finish it as a primary or a backup path.
 * Everything a path add item carries beyond the complete writer of
 * coprin_batch.h: next-hop table, tunnel id, label stack, path id, load
 * metric, protected-path bitmap and remote backup addresses.
 *
 * Results as the other writers: 1 written, 2 written and the buffer is
 * past its limit, -1 refused (no open route, no open path, no room or a
 * value out of range).
 */
#ifndef COPRIN_BATCH_PATH_H
#define COPRIN_BATCH_PATH_H

#include <stdint.h>

#include "coprin_batch.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Path-parameters record (56 bytes). */
typedef struct coprin_batch_path_params {
    uint32_t ifh;
    const void *nexthop;     /* used when the init call names none */
    uint32_t nh_tableid;     /* 0: the route's table */
    uint32_t tunnel_id;
    uint32_t infosrc_afi;    /* 1 IPv4, 2 IPv6; 0 none */
    const void *infosrc;
    uint32_t num_ecomms;     /* space hints for the path's entries */
    uint16_t num_nnh;
    uint16_t num_sids;
    uint8_t entry_flags;
} coprin_batch_path_params;

#define COPRIN_BATCH_PATH_DECLARE(P)                                                                             \
    int P##_batch_buffer_add_path_init(rib_batch_buffer *b, const void *nexthop,                               \
                                       const coprin_batch_path_params *prm);                                   \
    int P##_batch_buffer_add_path_done(rib_batch_buffer *b);                                                   \
    int P##_batch_buffer_add_backup_path_done(rib_batch_buffer *b);                                            \
    /* 1..10 labels (count outside: -1). */                                                                    \
    int P##_batch_buffer_path_set_remote_label_stack(rib_batch_buffer *b, uint8_t count, const uint32_t *labels); \
    int P##_batch_buffer_path_set_binding_label(rib_batch_buffer *b, uint32_t label);                          \
    /* Metric, load metric and path id (1..64, 0 none) of the open path. */                                    \
    int P##_batch_buffer_path_set_metrics(rib_batch_buffer *b, uint32_t metric, uint32_t load_metric,          \
                                          uint16_t path_id);                                                   \
    /* Recursion length of the open path add item: 0 (none) to the host                                       \
     * length (32 or 128; above: -1). */                                                                       \
    int P##_batch_buffer_path_set_recursion_len(rib_batch_buffer *b, uint8_t len);                             \
    /* Flags word of the open path add item (as the whole-path writers take                                  \
     * it); -1 on a delete item or with no path open. */                                                       \
    int P##_batch_buffer_path_set_flags(rib_batch_buffer *b, uint64_t flags);                                  \
    /* A backup path: the primaries it protects (mask bit i: path id i + 1)                                    \
     * and up to 2 remote backup addresses (16-byte slots; IPv4 in the                                         \
     * first 4 bytes). */                                                                                      \
    int P##_batch_buffer_backup_add_protected_bitmap(rib_batch_buffer *b, uint64_t mask, uint8_t num_remote,   \
                                                     const uint8_t (*remote)[16]);

/* Path attribute entries and VPN attributes of the open path add item, and
 * path delete items written in steps. Results as above; the entry writers
 * also answer 4 (more than 8 communities), 5 (more than 512 next-next
 * hops), 6 (interface index 0), 25 (asymmetric tunnel ids) and 26 (a
 * segment-list id type other than 1 or 2). A second entry of a type, or an
 * entry once the path has VPN attributes, is -1. */
typedef struct coprin_batch_ecomm_array {
    uint16_t num;
    uint16_t flags;
    const uint64_t *values; /* host order */
} coprin_batch_ecomm_array;
typedef struct coprin_batch_nnh {
    uint16_t type; /* 1 address, 2 interface index */
    uint16_t pad;
    uint32_t value;
} coprin_batch_nnh;

/* Fit-parameters record of a route (and its table item). */
typedef struct coprin_batch_fit_params {
    uint32_t num_paths;
    uint32_t num_vpn_paths;   /* paths with VPN attributes */
    uint32_t num_sids;
    uint32_t num_8byte;       /* 8-byte entries (communities, next-next hops) */
    uint32_t num_algo_labels;
    uint32_t num_16byte;
    uint32_t num_4byte;
    uint32_t num_24byte[3];
    uint8_t iid_req;
    uint8_t srv6_sid_req;
    uint8_t header_flags;     /* either header flag set */
    uint8_t l2_byte;
    uint8_t aft_id;
} coprin_batch_fit_params;

#define COPRIN_BATCH_PATH_ATTR_DECLARE(P)                                                                        \
    int P##_batch_buffer_path_set_ecomms_array(rib_batch_buffer *b, const coprin_batch_ecomm_array *a);        \
    int P##_batch_buffer_path_set_nnh_set(rib_batch_buffer *b, uint16_t num, const coprin_batch_nnh *set);     \
    int P##_batch_buffer_path_set_intf_index(rib_batch_buffer *b, uint32_t ifindex);                           \
    int P##_batch_buffer_path_set_l2_info(rib_batch_buffer *b, const void *info16);                            \
    int P##_batch_buffer_path_set_ip_tunnel_info(rib_batch_buffer *b, const void *info24);                     \
    int P##_batch_buffer_path_set_grouping_id(rib_batch_buffer *b, uint32_t id);                               \
    int P##_batch_buffer_path_set_sl_id_info(rib_batch_buffer *b, const void *info8);                          \
    int P##_batch_buffer_path_set_via_srv6_sid(rib_batch_buffer *b, const uint8_t *sid, uint8_t sid_len);      \
    int P##_batch_buffer_path_set_reflect(rib_batch_buffer *b, uint32_t value);                                \
    int P##_batch_buffer_path_set_mvpn_attr(rib_batch_buffer *b, const void *attr24);                          \
    int P##_batch_buffer_path_set_path_rt_attr(rib_batch_buffer *b, const void *attr8);                        \
    int P##_batch_buffer_path_set_vrf_import_rt_attr(rib_batch_buffer *b, const void *attr8);                  \
    int P##_batch_buffer_path_set_source_as_rt_attr(rib_batch_buffer *b, const void *attr8);                   \
    int P##_batch_buffer_path_set_source_rd_attr(rib_batch_buffer *b, const void *attr8);                      \
    int P##_batch_buffer_path_set_seg_nh_attr(rib_batch_buffer *b, const void *attr8);                         \
    int P##_batch_buffer_del_path_init(rib_batch_buffer *b, const void *nexthop,                               \
                                       const coprin_batch_path_params *prm);                                   \
    int P##_batch_buffer_del_path_done(rib_batch_buffer *b);                                                   \
    int P##_batch_buffer_del_backup_path_done(rib_batch_buffer *b);                                            \
    int P##_batch_buffer_backup_delete_protected_bitmap(rib_batch_buffer *b, uint64_t mask);                   \
    int P##_batch_buffer_delete_path2(rib_batch_buffer *b, const void *nexthop, uint32_t nh_tableid,           \
                                      uint32_t ifh, uint32_t value);                                           \
    int P##_batch_buffer_delete_path3(rib_batch_buffer *b, const void *nexthop, uint32_t nh_tableid,           \
                                      uint32_t ifh, uint32_t value, uint8_t byte2);                            \
    int P##_batch_buffer_table_fits(const rib_batch_buffer *b, uint32_t paths, uint32_t routes);               \
    int P##_batch_buffer_route_fits2(const rib_batch_buffer *b, const coprin_batch_fit_params *f);             \
    int P##_batch_buffer_table_fits2(const rib_batch_buffer *b, const coprin_batch_fit_params *f);

COPRIN_BATCH_PATH_DECLARE(coprin6)
COPRIN_BATCH_PATH_DECLARE(coprin4)
COPRIN_BATCH_PATH_ATTR_DECLARE(coprin6)
COPRIN_BATCH_PATH_ATTR_DECLARE(coprin4)

#ifdef __cplusplus
}
#endif

#endif
