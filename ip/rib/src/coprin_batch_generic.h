/*
 * libcoprin batch calls beyond coprin.h: paths written whole or in steps,
 * backup paths, path deletes, route and path setters, fit checks, feedback
 * cookies, reply walks and the parameter records. Each call asks the
 * connection for its family and hands the rest to the same call of that
 * family's core; on a connection without a family the writers answer 3
 * (BATCH_BUFFER_BAD_AFI), the fit checks 0 and the walks none.
 *
 * A few writers are the same in both families' buffers and live here:
 * feedback cookies and the protected-path bitmaps of backup paths. The
 * rib_batch_buffer_* names are the same calls under their older names.
 */
#ifndef COPRIN_BATCH_GENERIC_H
#define COPRIN_BATCH_GENERIC_H

#include <stdint.h>

#include "coprin.h"
#include "coprin_batch.h"
#include "coprin_batch_aft.h"
#include "coprin_batch_path.h"
#include "coprin_batch_route.h"
#include "coprin_client.h"
#include "coprin_srv6.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An address with its family (1 IPv4: 4 bytes read, 2 IPv6: 16). */
typedef struct coprin_batch_qaddr {
    uint32_t afi;
    const void *addr;
} coprin_batch_qaddr;

/* Backup-info parameters: the primaries a backup path protects and up to
 * 2 remote backup addresses (pointers to 16-byte slots; IPv4 in the first
 * 4 bytes). */
typedef struct coprin_path_backup_info_param_td {
    const coprin_path_protected_bitmap_t *bitmap;
    uint8_t num_remote;
    const uint8_t *const *remote;
} coprin_path_backup_info_param_td;

/* Bytes of an algorithm label set of count entries. */
static inline uint32_t coprin_sizeof_algo_label_set_td(uint32_t count) { return 12u * count + 4u; }

/* Family forms added to each core (coprin6_, coprin4_). add_path2 takes an
 * information source of the core's own family (null: none); add_path3 a
 * qualified one. path_set_v6_nexthop gives the open path an IPv6 next hop
 * (an IPv4 route over IPv6): an add item's own next hop is cleared and it
 * must have no VPN attributes yet; a delete item's own next hop must be
 * zero. */
#define COPRIN_BATCH_PATH_FORMS_DECLARE(P)                                                                       \
    int P##_batch_buffer_add_path2(rib_batch_buffer *b, uint32_t ifh, uint64_t flags, const void *nexthop,     \
                                   uint32_t nh_tableid, const void *infosrc, uint32_t metric,                  \
                                   uint16_t route_type, uint32_t load_metric, uint32_t label,                  \
                                   const coprin_batch_ecomm_array *ecomms);                                    \
    int P##_batch_buffer_add_path3(rib_batch_buffer *b, uint32_t ifh, uint64_t flags, const void *nexthop,     \
                                   uint32_t nh_tableid, uint32_t metric, const coprin_batch_qaddr *infosrc,    \
                                   uint32_t tag, uint16_t route_type, uint32_t load_metric, uint32_t label,    \
                                   const coprin_batch_ecomm_array *ecomms);                                    \
    int P##_batch_buffer_path_set_v6_nexthop(rib_batch_buffer *b, const uint8_t *v6_nexthop);                  \
    /* A SID list (count 1..24 at 0, headend behaviour at 4, 48-byte SID                                      \
     * records from 16) for the open add or delete path: -1 none or empty, 7                                  \
     * more than 24 SIDs, 8 no headend behaviour; refusals are logged. */                                     \
    int P##_batch_buffer_path_set_srv6_sid_list(rib_batch_buffer *b, const void *list);                        \
    int P##_batch_buffer_path_del_srv6_sid_list(rib_batch_buffer *b, const void *list);
COPRIN_BATCH_PATH_FORMS_DECLARE(coprin6)
COPRIN_BATCH_PATH_FORMS_DECLARE(coprin4)

/* Paths written whole. The information source must be of the connection's
 * family (else 3). */
int coprin_batch_buffer_add_path2(coprin_conn_p conn, rib_batch_buffer *b, uint32_t ifh, uint64_t flags,
                                  const void *nexthop, uint32_t nh_tableid, uint32_t infosrc_afi, const void *infosrc,
                                  uint32_t metric, uint16_t route_type, uint32_t load_metric, uint32_t label,
                                  const coprin_batch_ecomm_array *ecomms);
/* An IPv6 connection takes an IPv6 source only, an IPv4 one either. */
int coprin_batch_buffer_add_path3(coprin_conn_p conn, rib_batch_buffer *b, uint32_t ifh, uint64_t flags,
                                  const void *nexthop, uint32_t nh_tableid, uint32_t metric,
                                  const coprin_batch_qaddr *infosrc, uint32_t tag, uint16_t route_type,
                                  uint32_t load_metric, uint32_t label, const coprin_batch_ecomm_array *ecomms);
/* A path whose cookie rides in its first label (0x100001: none); source
 * the all-zero address of the connection's family. 0xa2d28400 on a
 * connection without a family. */
int coprin_batch_buffer_add_path_with_cookie(coprin_conn_p conn, rib_batch_buffer *b, uint32_t ifh, uint64_t flags,
                                             const void *nexthop, uint32_t nh_tableid, uint16_t route_type,
                                             uint32_t cookie);

/* Paths in steps: the init forms build the parameters record from their
 * arguments, the init2 forms take one (-1 when missing). The information
 * source family must be 1 or 2 (an IPv6 connection: 2), else 3. */
int coprin_batch_buffer_add_path_init(coprin_conn_p conn, rib_batch_buffer *b, uint32_t ifh, const void *nexthop,
                                      uint32_t nh_tableid, uint32_t tunnel_id, uint32_t infosrc_afi,
                                      const void *infosrc);
int coprin_batch_buffer_add_path_init2(coprin_conn_p conn, rib_batch_buffer *b, const void *nexthop,
                                       const coprin_batch_path_params *prm);
int coprin_batch_buffer_add_path_done(coprin_conn_p conn, rib_batch_buffer *b);
int coprin_batch_buffer_add_backup_init(coprin_conn_p conn, rib_batch_buffer *b, uint32_t ifh, const void *nexthop,
                                        uint32_t nh_tableid, uint32_t tunnel_id, uint32_t infosrc_afi,
                                        const void *infosrc);
int coprin_batch_buffer_add_backup_init2(coprin_conn_p conn, rib_batch_buffer *b, const void *nexthop,
                                         const coprin_batch_path_params *prm);
/* Finish a backup path (add or delete item): as the path done calls, but
 * the route's no-primary-path marks are left alone. The _backup_done
 * forms are the same calls. */
int coprin_batch_buffer_add_backup_path_done(coprin_conn_p conn, rib_batch_buffer *b);
int coprin_batch_buffer_add_backup_done(coprin_conn_p conn, rib_batch_buffer *b);
int coprin_batch_buffer_del_path_init(coprin_conn_p conn, rib_batch_buffer *b, uint32_t ifh, const void *nexthop,
                                      uint32_t nh_tableid, uint32_t tunnel_id);
int coprin_batch_buffer_del_path_init2(coprin_conn_p conn, rib_batch_buffer *b, const void *nexthop,
                                       const coprin_batch_path_params *prm);
int coprin_batch_buffer_del_path_done(coprin_conn_p conn, rib_batch_buffer *b);
int coprin_batch_buffer_delete_backup_init(coprin_conn_p conn, rib_batch_buffer *b, uint32_t ifh,
                                           const void *nexthop, uint32_t nh_tableid, uint32_t tunnel_id);
int coprin_batch_buffer_delete_backup_init2(coprin_conn_p conn, rib_batch_buffer *b, const void *nexthop,
                                            const coprin_batch_path_params *prm);
int coprin_batch_buffer_del_backup_path_done(coprin_conn_p conn, rib_batch_buffer *b);
int coprin_batch_buffer_delete_backup_done(coprin_conn_p conn, rib_batch_buffer *b);
int coprin_batch_buffer_delete_path2(coprin_conn_p conn, rib_batch_buffer *b, const void *nexthop,
                                     uint32_t nh_tableid, uint32_t ifh, uint32_t value);
int coprin_batch_buffer_delete_path3(coprin_conn_p conn, rib_batch_buffer *b, const void *nexthop,
                                     uint32_t nh_tableid, uint32_t ifh, uint32_t value, uint8_t byte2);

/* Protected-path bitmaps of the open backup path add (or delete) item: 1,
 * or -1 for a missing buffer or record, more than 2 remote backups, a
 * missing address, or no open path of the kind. The _2 forms take the
 * primaries as a mask (bit i: path id i + 1). */
int coprin_batch_buffer_backup_add_protected_bitmap_3(coprin_conn_p conn, rib_batch_buffer *b,
                                                      const coprin_path_backup_info_param_td *info);
int coprin_batch_buffer_backup_add_protected_bitmap_2(coprin_conn_p conn, rib_batch_buffer *b, uint64_t mask,
                                                      uint8_t num_remote, const uint8_t *const *remote);
int coprin_batch_buffer_backup_delete_protected_bitmap_3(coprin_conn_p conn, rib_batch_buffer *b,
                                                         const coprin_path_backup_info_param_td *info);
int coprin_batch_buffer_backup_delete_protected_bitmap_2(coprin_conn_p conn, rib_batch_buffer *b, uint64_t mask,
                                                         uint8_t num_remote, const uint8_t *const *remote);
int coprin_batch_buffer_backup_delete_protected_bitmap(coprin_conn_p conn, rib_batch_buffer *b, uint64_t mask);

/* Route setters of the route opened with init_route. */
int coprin_batch_buffer_route_set_algo(coprin_conn_p conn, rib_batch_buffer *b, uint32_t algo);
/* IPv6 only (3 on an IPv4 connection). */
int coprin_batch_buffer_route_set_srv6_algo(coprin_conn_p conn, rib_batch_buffer *b, uint32_t algo);
int coprin_batch_buffer_route_set_algo_label_set(coprin_conn_p conn, rib_batch_buffer *b, uint16_t count,
                                                 const coprin_batch_algo_label *labels);
/* Sorts a set (a 16-bit word, the 16-bit count, then the entries) in place
 * by algorithm, then label, as the route setter does: 0, or 0xa2d28000 for
 * no set. */
zumet rib_sort_algo_label_set(void *set);
int coprin_batch_buffer_route_set_l2_info(coprin_conn_p conn, rib_batch_buffer *b, const uint8_t *l2);
int coprin_batch_buffer_route_set_fields(coprin_conn_p conn, rib_batch_buffer *b, uint16_t distance,
                                         uint32_t flags, uint32_t tag, uint32_t attr_id, int del);

/* Path setters of the open path. */
int coprin_batch_buffer_path_set_binding_label(coprin_conn_p conn, rib_batch_buffer *b, uint32_t label);
int coprin_batch_buffer_path_set_remote_label_stack(coprin_conn_p conn, rib_batch_buffer *b, uint8_t count,
                                                    const uint32_t *labels);
int coprin_batch_buffer_path_set_metrics(coprin_conn_p conn, rib_batch_buffer *b, uint32_t metric,
                                         uint32_t load_metric, uint16_t path_id);
/* 0 to the connection's host length (32 or 128); above it, or on a path
 * delete item: -1. */
int coprin_batch_buffer_path_set_recursion_len(coprin_conn_p conn, rib_batch_buffer *b, uint8_t len);
/* The flags word of the open path add item; -1 on a delete item. */
int coprin_batch_buffer_path_set_flags(coprin_conn_p conn, rib_batch_buffer *b, uint64_t flags);
int coprin_batch_buffer_path_set_ecomms_array(coprin_conn_p conn, rib_batch_buffer *b,
                                              const coprin_batch_ecomm_array *a);
int coprin_batch_buffer_path_set_nnh_set(coprin_conn_p conn, rib_batch_buffer *b, uint16_t num,
                                         const coprin_batch_nnh *set);
int coprin_batch_buffer_path_set_intf_index(coprin_conn_p conn, rib_batch_buffer *b, uint32_t ifindex);
int coprin_batch_buffer_path_set_l2_info(coprin_conn_p conn, rib_batch_buffer *b, const void *info16);
int coprin_batch_buffer_path_set_ip_tunnel_info(coprin_conn_p conn, rib_batch_buffer *b, const void *info24);
int coprin_batch_buffer_path_set_grouping_id(coprin_conn_p conn, rib_batch_buffer *b, uint32_t id);
int coprin_batch_buffer_path_set_sl_id_info(coprin_conn_p conn, rib_batch_buffer *b, const void *info8);
int coprin_batch_buffer_path_set_via_srv6_sid(coprin_conn_p conn, rib_batch_buffer *b, const uint8_t *sid,
                                              uint8_t sid_len);
int coprin_batch_buffer_path_set_reflect(coprin_conn_p conn, rib_batch_buffer *b, uint32_t value);
int coprin_batch_buffer_path_set_mvpn_attr(coprin_conn_p conn, rib_batch_buffer *b, const void *attr24);
int coprin_batch_buffer_path_set_path_rt_attr(coprin_conn_p conn, rib_batch_buffer *b, const void *attr8);
int coprin_batch_buffer_path_set_vrf_import_rt_attr(coprin_conn_p conn, rib_batch_buffer *b, const void *attr8);
int coprin_batch_buffer_path_set_source_as_rt_attr(coprin_conn_p conn, rib_batch_buffer *b, const void *attr8);
int coprin_batch_buffer_path_set_source_rd_attr(coprin_conn_p conn, rib_batch_buffer *b, const void *attr8);
int coprin_batch_buffer_path_set_seg_nh_attr(coprin_conn_p conn, rib_batch_buffer *b, const void *attr8);
int coprin_batch_buffer_path_set_srv6_sid_list(coprin_conn_p conn, rib_batch_buffer *b, const void *list);
int coprin_batch_buffer_path_del_srv6_sid_list(coprin_conn_p conn, rib_batch_buffer *b, const void *list);
/* IPv4 only (3 on an IPv6 connection). */
int coprin_batch_buffer_path_set_v6_nexthop(coprin_conn_p conn, rib_batch_buffer *b, const uint8_t *v6_nexthop);

/* Fit checks: 1 fits, 0 not (also for a missing record or family). */
int coprin_batch_buffer_route_fits2(coprin_conn_p conn, const rib_batch_buffer *b, const coprin_batch_fit_params *f);
int coprin_batch_buffer_table_fits(coprin_conn_p conn, const rib_batch_buffer *b, uint16_t paths, uint16_t routes);
int coprin_batch_buffer_table_fits2(coprin_conn_p conn, const rib_batch_buffer *b, const coprin_batch_fit_params *f);

/* Feedback cookie item (host order, 8 bytes). */
int coprin_batch_buffer_feedback_cookie(coprin_conn_p conn, rib_batch_buffer *b, uint32_t cookie);
/* Stores an item's operation byte through the family's core (3: no family). */
int rib_batch_set_argument_type(coprin_conn_p conn, void *item, uint8_t op);
/* IPv6 only: the IID table item (3 on an IPv4 connection). */
int coprin_batch_buffer_iid_table_init(coprin_conn_p conn, rib_batch_buffer *b, uint16_t protoid);

/* Parameter records zeroed: 1, or -1 for a missing record. */
int coprin_batch_buffer_path_params_init(coprin_batch_path_params *prm);
int coprin_batch_buffer_route_fit_params_init(coprin_batch_fit_params *f);
int coprin_batch_buffer_table_fit_params_init(coprin_batch_fit_params *f);
int coprin_batch_buffer_backup_info_params_init(coprin_path_backup_info_param_td *info);
/* Zeroes a SID list of count entries (16 + 48 x count bytes): 1, or -1
 * for a missing list or a count of 0. */
int coprin_batch_buffer_srv6_sid_info_list_init(void *list, uint8_t count);

/* The event-manager connection of a family (1 or 2); another family sets
 * the status to 0xa2d28400 and returns none. */
coprin_conn_p coprin_connect_client(uint32_t afi, event_mgr_t *evm, event_handler_t handler,
                                    coprin_state_cb state_cb, zumet *status);
zumet coprin_destroy_client(uint32_t afi, zumet *status);

/* Reply walks. The table walks read the family from the reply. */
uint8_t *coprin_batch_args_out_next_table(rib_batch_args_out *out, uint8_t *table);
/* The next route of a table after *route (none: from the table record),
 * also stored through route. */
uint8_t *coprin_batch_tbl_out_next_route(rib_batch_args_out *out, uint8_t *table, uint8_t **route);
uint8_t *coprin_batch_args_out_first_route(coprin_conn_p conn, rib_batch_args_out *out);
uint8_t *coprin_batch_args_out_next_route(coprin_conn_p conn, rib_batch_args_out *out, uint8_t *rec);
uint8_t *coprin_batch_route_out_first_path(coprin_conn_p conn, uint8_t *route);
uint8_t *coprin_batch_route_out_next_path(coprin_conn_p conn, uint8_t *route, uint8_t *path);
/* The first (*path none) or next path result of *route, also stored
 * through path. */
uint8_t *coprin_batch_route_out_next_path2(rib_batch_args_out *out, uint8_t **route, uint8_t **path);
/* The SID allocation result (296 bytes) and context of a route record: 0. */
int coprin_batch_route_out_get_srv6_sid_alloc(uint8_t **route, void *result, uint64_t *ctx);
/* The IID allocation result (192 bytes) and context: 0 (IPv4: nothing
 * copied), 0xa2d28400 without a family, 0xa2d28000 for a missing route or
 * result. */
zumet coprin_batch_route_out_get_iid_alloc(coprin_conn_p conn, uint8_t **route, void *result, uint64_t *ctx);

/* The same writers under their older names. */
int rib_batch_buffer_add_attribute(coprin_conn_p conn, rib_batch_buffer *b, uint32_t len, uint32_t attr_id,
                                   const void *data);
int rib_batch_buffer_delete_attribute(rib_batch_buffer *b, uint32_t attr_id);
int rib_batch_buffer_attribute_fit(const rib_batch_buffer *b, uint32_t len);
/* (the marker forms are in coprin_batch_marker.h) */
int rib_batch_buffer_feedback_cookie(coprin_conn_p conn, rib_batch_buffer *b, uint32_t cookie);
int rib_batch_buffer_opaque_add_init(coprin_conn_p conn, rib_batch_buffer *b, uint32_t type, uint32_t key_len,
                                     uint32_t data_len);
int rib_batch_buffer_opaque_del_init(coprin_conn_p conn, rib_batch_buffer *b, uint32_t type, uint32_t key_len);
int rib_batch_buffer_opaque_del_w_data_init(coprin_conn_p conn, rib_batch_buffer *b, uint32_t type,
                                            uint32_t key_len, uint32_t data_len);
int rib_batch_buffer_opaque_set_key(rib_batch_buffer *b, uint32_t len, const void *key);
int rib_batch_buffer_opaque_set_data(rib_batch_buffer *b, uint32_t len, const void *data);
int rib_batch_buffer_opaque_set_done(rib_batch_buffer *b);

#ifdef __cplusplus
}
#endif

#endif
