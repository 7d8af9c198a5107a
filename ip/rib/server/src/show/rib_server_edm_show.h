/*
 * The show handlers of tables, protocols and routes, and the record
 * fillers they share (this folder's own).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "backend.h"
#include "coprin6_edm_bag.h"
#include "dravo.h"
#include "rib_db.h"
#include "rib_dtl.h"
#include "rib_lock.h"
#include "rib_proto.h"
#include "rib_queue.h"
#include "rib_route.h"
#include "rib_server_nh_db.h"
#include "zumet.h"

/* Holds a looked-up table until the scope ends. */
struct rib_edm_db_hold {
    rib_db_t *db = nullptr;
    const char *caller;
    explicit rib_edm_db_hold(const char *c) : caller(c) {}
    ~rib_edm_db_hold()
    {
        if (db)
            rib_db_release(db, caller);
    }
    rib_edm_db_hold(const rib_edm_db_hold &) = delete;
    rib_edm_db_hold &operator=(const rib_edm_db_hold &) = delete;
};

/* A structure's read lock held for one walk; a structure whose lock is not
 * made yet has nothing to walk under it. */
struct rib_edm_read_lock {
    rib_rwlock_t *lock;
    const char *caller;
    rib_edm_read_lock(rib_rwlock_t *l, const char *c) : lock(l), caller(c)
    {
        if (lock)
            rib_pthread_rwlock_rdlock(lock, caller);
    }
    ~rib_edm_read_lock()
    {
        if (lock)
            rib_pthread_rwlock_unlock(lock, caller);
    }
    rib_edm_read_lock(const rib_edm_read_lock &) = delete;
    rib_edm_read_lock &operator=(const rib_edm_read_lock &) = delete;
};

/* The table's next-hop database mutex held while NHID entries are read; a
 * table without that database (or none given) has no entry to read. */
struct rib_edm_nh_lock {
    rib_server_nh_db_t *nh;
    const char *caller;
    rib_edm_nh_lock(rib_db_t *db, const char *c) : nh(db ? rib_server_nh_db_get(db, false) : nullptr), caller(c)
    {
        if (nh)
            rib_server_nh_db_lock(nh, caller);
    }
    ~rib_edm_nh_lock()
    {
        if (nh)
            rib_server_nh_db_unlock(nh, caller);
    }
    rib_edm_nh_lock(const rib_edm_nh_lock &) = delete;
    rib_edm_nh_lock &operator=(const rib_edm_nh_lock &) = delete;
};

/* In path keys the instance "________" stands for none. */
static inline const char *rib_edm_instance_key(const char *key)
{
    return strcmp(key, "________") == 0 ? "" : key;
}

/* Tables and protocols. */
zumet rib_edm_vrf_table_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_protos_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_protos_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_as_instance_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_proto_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_ipc_protos_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_summary_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_summary_datalist(dravo_edm_info_t *info, const backend_args_t *args);
/* *buf: a new encoded record (the caller frees it). The table encoder takes
 * the table itself; the protocol encoder needs it read-locked. */
zumet rib_edm_table_bag_encode(uint32_t tableid, void **buf, uint32_t *len);
zumet rib_edm_proto_bag_encode(const rib_proto_t *p, void **buf, uint32_t *len);

/* Clients: their ids, a client's directory and its record. */
zumet rib_edm_clients_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_ug_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_ug_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_ug_pruned_nodes_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_get(dravo_edm_info_t *info, const backend_args_t *args);
/* The tables in which a client has protocols. */
zumet rib_edm_client_proto_tables_list(dravo_edm_info_t *info, const backend_args_t *args);
/* What a client redistributes, with its route and opaque history (newest
 * first), and its protocols per table. */
zumet rib_edm_client_redist_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_redist_opaque_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_redist_tables_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_redist_table_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_redist_table_proto_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_redist_table_proto_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_redist_table_proto_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_proto_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_proto_table_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_proto_table_proto_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_proto_table_proto_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_proto_table_proto_get(dravo_edm_info_t *info, const backend_args_t *args);

/* A table's shared paths and shared path lists, by position. */
zumet rib_edm_psdb_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_psdb_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_psdb_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_plsdb_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_plsdb_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_plsdb_datalist(dravo_edm_info_t *info, const backend_args_t *args);
/* For tests: a call between the walk of those databases and the encoding
 * of what it found (the table still held). */
void rib_edm_test_before_shared_encode(void (*fn)());

/* Tracked next hops of a table: one entry, pages by state, client and
 * interface, the entries of a prefix, counts, and the entries of a
 * client. */
zumet rib_edm_nh_notify_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_nh_notify_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_nh_notify_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_nh_notify_prefix_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_nh_notify_summary_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_nh_notify_perclient_list(dravo_edm_info_t *info, const backend_args_t *args);
/* Whether a tracked next hop has a registration of the client (a null
 * client: any registration but the RIB's own). */
bool rib_edm_nh_notify_client_match(const rib_server_nh_entry_t *e, const char *client);

/* Label-RPF lists of a table's routes and of its database; NHIDs by
 * position and their history. */
zumet rib_edm_rpflist_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_rpflist_summary_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_rpflist_summary_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_nhid_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_nhid_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_nhid_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_nhid_hist_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_nhid_hist_get(dravo_edm_info_t *info, const backend_args_t *args);

/* AFT next-hop groups and next hops of a VRF, by AFT id. */
zumet rib_edm_aft_nhg_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_aft_nhg_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_aft_nhg_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_aft_nh_opaque_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_aft_nh_opaque_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_aft_nh_opaque_datalist(dravo_edm_info_t *info, const backend_args_t *args);

/* The recursion depth in force and the configured one. */
zumet rib_edm_maxdepth_get(dravo_edm_info_t *info, const backend_args_t *args);

/* The table-infrastructure objects (information sources) of a protocol
 * instance, kept with the default table (22 for another table). */
zumet rib_edm_ti_obj_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_ti_obj_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_ti_obj_datalist(dravo_edm_info_t *info, const backend_args_t *args);
/* 0 when the table keys name the default table (its id out), else 22. */
zumet rib_edm_ti_obj_table_check(const backend_args_t *args, uint32_t *tableid);

/* Opaque data: one opaque, a table's names (at most 64), per-client
 * summaries and data in the live and the deleted views. */
zumet rib_edm_table_opaque_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_opaque_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_opaque_summary_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_opaque_deleted_summary_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_opaque_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_opaque_deleted_datalist(dravo_edm_info_t *info, const backend_args_t *args);
struct rib_route_local_label_t;
struct rib_opaque_head_t;
struct rib_opaque_client_data_t;
/* The opaque show record of a head and one client data item (none: the
 * head alone); *buf new. */
zumet rib_edm_opaque_bag_encode(void **buf, uint32_t *len, const rib_opaque_head_t *h,
                                const rib_opaque_client_data_t *d);
/* Text forms of an opaque's key and data (hexadecimal bytes); 0 or -1 when
 * the text does not fit. */
int show_rib_opaque_key_string(uint32_t type, uint32_t key_len, const uint8_t *key, char *out, size_t size);
int show_rib_opaque_data_string(uint32_t type, uint32_t key_len, const uint8_t *key, uint32_t data_len,
                                const uint8_t *data, char *out, size_t size);
/* The key's text in a cleared buffer of the show records' text size; true
 * when it could be decoded. */
#define RIB_EDM_OPAQUE_TEXT_MAX 5121u
bool rib_edm_opaque_key_string(uint32_t type, uint32_t key_len, const uint8_t *key, char out[RIB_EDM_OPAQUE_TEXT_MAX]);

/* Route keys and filters. A hexadecimal address text into IPv6 form
 * (family out or null: 2 IPv6, 1 IPv4): the parser's code, or 0x40818600
 * when the text's printable form does not read back as an IPv6 address. */
zumet rib_edm_hex_addr_parse(const char *text, uint8_t addr[16], uint32_t *family);
/* The key of a route's own address by the path's tag (6 for tags 1, 2 and
 * 23, 5 for 21, else 4): 0x40818800 when the request has no such key. */
zumet rib_edm_route_keys_get(const backend_args_t *args, uint32_t *addr_key);
/* Address and length of a route from keys ka and ka + 1; an empty address
 * is the zero address with no length (*given false). */
zumet rib_edm_route_keys_parse(const backend_args_t *args, uint32_t ka, uint8_t addr[16], uint32_t *len, bool *given);
/* The next-hop, interface and longer-prefix filter of a route path. */
struct rib_edm_route_filter_t {
    bool nh = false, ifh = false, longer = false;
    uint8_t nh_addr[16] = {};
    uint32_t ifh_val = 0;
    uint8_t pfx[16] = {};
    uint32_t pfx_len = 0;
};
/* Filled by tag (0, 1, 2, 21, 23; any other tag has none): 0x40818800 for
 * too few keys, a filter address's own code. */
zumet rib_edm_table_get_filter_info(const backend_args_t *args, rib_edm_route_filter_t *f);
/* The hexadecimal text of an address of the server's family. */
zumet rib_edm_addr_hex_string(const uint8_t *addr, char *out, size_t size);

/* The keys of a shared-path or shared path-list request: the table, the start position (the entry key, else the
 * position after the start name when after is set) and the filter. */
struct rib_edm_shared_keys_t {
    uint32_t tableid = 0;
    bool start_given = false;
    uint32_t start = 0;
    rib_edm_route_filter_t filter;
};
zumet rib_edm_shared_db_keys_read(const backend_args_t *args, bool after, rib_edm_shared_keys_t *k);
struct rib_pathlist_t;
/* The protocol routes that use a shared path list. */
uint32_t rib_pathlist_shr_proute_users_count(const rib_pathlist_t *pl);

/* Routes of a table and of one protocol. */
zumet rib_edm_table_proto_route_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_proto_route_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_proto_route_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_route_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_route_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_route_datalist(dravo_edm_info_t *info, const backend_args_t *args);

/* Backup, deleted and quarantined routes, destinations and the local
 * addresses of a table's interfaces. */
zumet rib_edm_table_backup_route_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_backup_route_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_show_backup_route_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_show_backup_route_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_deleted_route_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_deleted_route_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_show_deleted_route_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_show_deleted_route_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_route_backup_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_route_backup_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_route_quarantine_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_quarantine_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_destination_bestlocal_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_destination_nexthop_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_interface_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_interface_addr_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_interface_addr_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_interface_addr_get(dravo_edm_info_t *info, const backend_args_t *args);

/* Routes by printable address and decimal length in prefix order, and
 * the protocols that advertise a route. */
zumet rib_edm_table_route_get_lexi(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_route_get_lexi_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_route_advert_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_table_route_advert_datalist(dravo_edm_info_t *info, const backend_args_t *args);

/* The VPN attribute database kind by kind (the path's tag names the
 * kind), and its memory summary. */
zumet rib_edm_vpnattrs_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_vpnattrs_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_vpnattrs_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_vpnattrs_summ_get(dravo_edm_info_t *info, const backend_args_t *args);

/* A protocol's route on its change queue, or null for another link. */
static inline rib_route_proto_t *rib_edm_proute_of_link(rib_dtl_link_t *l)
{
    return rib_dtl_kind(l) == RIB_DTL_PROUTE ? rib_proto_route_of_link(l) : nullptr;
}
/* The database keeps no state word of its own per route: every route on
 * a protocol's queue counts as live (state 0). */
static inline uint32_t rib_edm_proute_state(const rib_route_proto_t *) { return 0; }
/* Primary and backup paths of a protocol route. */
uint32_t rib_edm_proute_path_count(const rib_route_proto_t *r);
/* Adds a protocol route to a route-summary counter group. */
void rib_edm_proto_route_count(const rib_route_proto_t *r, rib_edm_route_count_t *c);

/* Route and path records (table read-locked for the whole fill). The
 * filled records own their chains and texts: rib_edm_route_bag_free. */
zumet rib_edm_path_bag_fill(rib_db_t *db, const rib_route_proto_t *r, const rib_path_t *p, coprin6_edm_path_t *rec);
void rib_edm_path_bag_free(coprin6_edm_path_t *rec);
/* The SID-list value the table holds for the path (its carriers, built
 * under the route's endpoint function) into rec->SRv6Info, left zero
 * without one: 0,
 * the format lookup's code, or 22 for a format whose carriers hold no SID;
 * on failure nothing is left allocated in it. */
zumet rib_edm_path_srv6_info_fill(coprin6_edm_path_t *rec, const rib_path_t *p);
/* A route record of head h with the paths of route r (primary first in
 * list order, then backups); per_proto: the protocol form, chain in
 * reverse order. */
/* A head kept only for its rewrites: prefix, versions, the protocol id
 * given and the head's local-label, SRv6-opcode and IID lists, nothing
 * else. 0 or the code of a list (the record then freed). */
zumet rib_edm_route_rewrites_fill(rib_db_t *db, const rib_route_head_t *h, uint16_t protoid, coprin6_edm_route_t *rec);
/* Of the table form, unless backup_mode: a head marked for diversion
 * shows its diversion routes' paths (Diversion cleared when it has none),
 * and the head's first route, when two routes are active, the paths of
 * both, the second's backups only. */
zumet rib_edm_route_fill(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *r, bool per_proto,
                         coprin6_edm_route_t *rec, bool backup_mode = false);
/* The same with the n paths given in place of the route's own; compose:
 * the diversion and active-route forms above. */
zumet rib_edm_route_fill_paths(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *r, bool per_proto,
                               const rib_path_t *paths, uint32_t n, coprin6_edm_route_t *rec, bool compose = false);
void rib_edm_route_bag_free(coprin6_edm_route_t *rec);
/* The head's first local label when the head shows it: null without one,
 * or when the first route is another protocol's and keeps its own label
 * (route flag bit 29 or extended flag 0x8). */
const rib_route_local_label_t *rib_edm_head_label(const rib_route_head_t *h);
/* An algorithm-label set as the database keeps it (count at 0, 12-byte
 * entries from 4: algorithm at byte 3, label, metric) as show entries in
 * set order: the count, *out new (the caller frees it); 0 and null for a
 * missing, empty or oversized set. */
uint16_t rib_edm_algo_label_set_fill(const uint8_t *set, rib_edm_algo_label_set_t **out);
/* The route's prefix encapsulation id, -2 without one. */
void rib_edm_route_prefix_feid_fill(coprin6_edm_route_t *rec, rib_db_t *db, const rib_route_proto_t *r);
/* The head's local labels into rec->local_label_list, in list order. */
zumet rib_edm_route_local_labels_fill(rib_db_t *db, const rib_route_head_t *h, coprin6_edm_route_t *rec);
/* The head's SRv6 rewrite opcodes into rec->srv6_opcode_list: 0 or the
 * code that ends the encoding. */
zumet rib_edm_route_srv6_info_fill(rib_db_t *db, const rib_route_head_t *h, coprin6_edm_route_t *rec);
/* SRv6Info's endpoint part when the route has an endpoint behaviour. */
void rib_edm_route_srv6_endpoint_fill(coprin6_edm_route_t *rec, const rib_route_proto_t *r);
/* Appends a record per path of the list at *tail (moved on) and raises
 * *counter (when given) for each; a path with public flag 0x100 under
 * skip_flagged, or one without 0x10 under backup_only, is passed over and
 * lowers rec->PathsCount. 0, or 0xa2d28200 when a path cannot be filled. */
zumet rib_edm_pathlist_paths_fill(const rib_path_t *paths, uint32_t n, const rib_route_proto_t *r,
                                  coprin6_edm_route_t *rec, uint32_t *counter, rib_db_t *db,
                                  coprin6_edm_path_t ***tail, bool skip_flagged, bool backup_only);
/* The per-protocol record of route r of head h: *buf new. */
zumet rib_edm_proto_route_bag_encode(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *r, void **buf,
                                     uint32_t *len);
/* Encodes a filled route record: *buf new (the caller frees it). */
zumet rib_edm_route_bag_encode(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *r, bool per_proto,
                               void **buf, uint32_t *len, bool backup_mode = false);
/* A quarantined route's record: its paths are those held in quarantine. */
zumet rib_edm_route_quarantine_bag_encode(rib_db_t *db, const rib_route_head_t *h, const rib_route_proto_t *r,
                                          void **buf, uint32_t *len);
