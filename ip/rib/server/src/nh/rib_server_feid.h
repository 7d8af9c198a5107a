/*
 * FIB encapsulation ids: the process's encap-id service connection, its
 * roles and readiness, and the ids of labelled and SRv6 paths (obtained on
 * the active, queued to the GRID receiver, released with their path).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fib_encap_id.h"
#include "fib_upd_msg_encode.h"
#include "rib_server_info.h"
#include "zumet.h"

struct event_mgr;
struct rib_db_t;
struct rib_route_head_t;
struct rib_route_proto_t;
struct rib_path_instance_t;

/* Opens the service (version 2 asked) with the readiness report on evm.
 * When it reports readiness on an active server that has not gone active
 * yet, go_active runs; its failure ends the process. */
zumet rib_feid_mgr_init(event_mgr *evm, rib_server_info *info, zumet (*go_active)(rib_server_info *));
bool rib_feid_is_init_ready();
void rib_feid_set_ha_role(uint32_t role);
void rib_feid_set_issu_role(uint32_t role);
bool rib_feid_v2_api_support();
/* End of data of a table. */
zumet rib_feid_eod(rib_db_t *db);
/* The service handle (null before init). */
fib_encap_id_mgr_t *rib_feid_handle_get();

struct rib_server_nhid_entry_t;
/* The encapsulation id of an NHID entry: asked for once (get), stored
 * from the active (set, standby), released (del: the id becomes -2). 0 or
 * the service's error, logged; a get with the service not opened does
 * nothing. */
zumet rib_feid_nhid_get(rib_db_t *db, rib_server_nhid_entry_t *e);
zumet rib_feid_nhid_set(rib_db_t *db, rib_server_nhid_entry_t *e);
zumet rib_feid_nhid_del(rib_db_t *db, rib_server_nhid_entry_t *e);
/* After a takeover: an entry not yet asked whose key the standby set takes
 * that hold over as its id (the get does the same), so the id stays and
 * the entry's release gives back every reference. True when it did. */
bool rib_feid_nhid_keep(rib_db_t *db, rib_server_nhid_entry_t *e);
/* After a takeover from the mirror client given (none: no takeover), the
 * standby's NHID holds of a table are kept until that client's stale data
 * there is purged. */
void rib_feid_takeover_client_set(uint16_t client);
/* Second version, after a takeover: a head whose prefix the standby set a
 * list for (its first route's paths and its backup route's) takes it as its
 * own when a route of the mirror client holds paths there:
 * the head's flag is set and each such route keeps the prefix key, so the
 * route's release gives the list back. True when kept. */
bool rib_feid_head_keep(rib_db_t *db, rib_route_head_t *h, uint16_t client);
/* The table ids of the standby's NHID holds no entry took over yet. */
std::vector<uint32_t> rib_feid_nhid_given_tables();
/* The table's period for them ended: an entry of a held key takes its hold
 * over, every other hold goes (table write-locked; db null: the table is
 * not here, every hold of tableid goes). */
void rib_feid_nhid_release_unclaimed(rib_db_t *db, uint32_t tableid);
/* The closed client's last stale data in the table went. */
void rib_feid_stale_swept(rib_db_t *db, uint16_t client);
/* Keys set that way and not yet taken over or released. */
size_t rib_feid_nhid_given_count();
/* Its encapsulation-id type: 1, 3, 2 for features 0, 1, 2; else 0. */
uint32_t rib_nhid_feature_to_feid_type(uint32_t feature);

/* An id other than the three sentinels. */
bool rib_feid_is_valid(fib_encap_id_t id);

/* Key of a path of the head's active route; path null: the prefix key
 * (version 2 only). 0, or 0xa2d28000 for what a key cannot carry. */
zumet rib_feid_key_create(rib_db_t *db, const rib_route_head_t *rthead, const rib_path_instance_t *path,
                          fib_encap_id_path_key_t *key);
/* The head's part of a key as it reads now, and whether two such parts
 * name the same keys. */
struct rib_feid_taken_t;
rib_feid_taken_t rib_feid_taken_now(const rib_route_head_t *rthead);
bool rib_feid_taken_same(const rib_feid_taken_t &a, const rib_feid_taken_t &b);
/* The key with the head's part given: what a route kept when its ids were
 * taken. now: the part is the head's present one (the SID-block test then
 * marks the active route, as for rib_feid_key_create). */
zumet rib_feid_key_create_taken(rib_db_t *db, const rib_route_head_t *rthead, const rib_path_instance_t *path,
                                fib_encap_id_path_key_t *key, const rib_feid_taken_t &taken, bool now);
/* True when the keys of rthead's paths are those of the same paths for any
 * other head of the table whose part reads the same but for the prefix:
 * not in the default IPv6 table while a SID block is configured or the
 * head's first route is marked as in one, where the prefix decides a
 * path's key kind and the SID-block test marks the route. */
bool rib_feid_path_key_by_path(const rib_db_t *db, const rib_route_head_t *rthead);
/* A key made for another head of the table whose part read the same (for
 * a path's key, rib_feid_path_key_by_path holding) made rthead's: the
 * head's prefix is written, the rest stays. */
void rib_feid_key_prefix_to(const rib_route_head_t *rthead, fib_encap_id_path_key_t *key);

bool rib_path_feid_is_set(const rib_route_proto_t *r, const rib_path_instance_t *path);
void rib_mark_path_feid_set(rib_route_proto_t *r, rib_path_instance_t *path);
void rib_mark_path_feid_unset(rib_route_proto_t *r, rib_path_instance_t *path);

zumet rib_feid_path_get(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *path, fib_encap_id_t *feid,
                        int lookup_only);
int rib_feid_path_release(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *path);
/* After a takeover (first interface version): a mirrored path whose key
 * the standby set for the old active takes its own reference, and the
 * standby's hold is kept beside it until the route's producer takes it
 * over with its path's get or the route goes. 0 with the id. */
zumet rib_feid_path_keep(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *path, fib_encap_id_t *feid);
/* Holds kept that way and not yet taken over or given back. */
size_t rib_feid_kept_count();
/* Releases the id of every path of the route. */
void rib_feid_proute_release_all(rib_db_t *db, rib_route_proto_t *r);
/* 1 and the head's active local label when it has one (a record holding
 * 0x100000 counts as none), else 0; the label keys its routes' ids. */
int rib_feid_route_local_label_get(const rib_route_head_t *rthead, uint32_t *label);
bool rib_feid_route_has_local_label(const rib_route_head_t *rthead);
/* Second version: the head holds ids; first version: the path does. */
bool rib_feid_route_or_path_has_encap_id(const rib_route_head_t *h, const rib_route_proto_t *r,
                                         const rib_path_instance_t *path);
/* Opaque data of the adjacency types (14, 15) installed, mirrored or
 * about to be removed: forwarding takes no id for them here; 0. */
struct rib_opaque_head_t;
int rib_feid_opaque_install_hook(rib_opaque_head_t *h, void *client_data);
int rib_feid_opaque_mirror_install_hook(rib_opaque_head_t *h, void *client_data);
int rib_feid_opaque_remove_hook(rib_opaque_head_t *h, void *client_data);
/* The id the service holds for the key of (route, path; null: the prefix
 * key), looked up only: no id is taken and nothing is queued. -2 and the
 * service's code when it holds none. */
zumet rib_feid_lookup_single(rib_db_t *db, const rib_route_proto_t *r, const rib_path_instance_t *path,
                             fib_encap_id_t *feid);
/* After a path changed in place (first interface version): the id of a
 * labelled path of the head's active route. 0 or the service's error. */
int rib_feid_path_update(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *path);
/* Deletes the key's id; *gone when the service holds it no more. */
zumet rib_feid_mpls_del(const fib_encap_id_path_key_t *key, bool *gone);
/* Standby: stores ids received from the active. */
zumet rib_feid_mpls_set(const fib_encap_id_path_key_t *keys, const fib_encap_id_t *ids, uint32_t n);

/* Version 2 key lists: a route's prefix key, one key per path and its
 * path-list key, asked of the service at once. The route head's flag says
 * that the route holds ids. */
#define RIB_HEAD_FLAG_FEID 0x0400u
#define RIB_FEID_ERR_LIST_EMPTY 0x42d2d400u
#define RIB_FEID_ERR_NOT_PROGRAMMED 0x42d2d200u
#define RIB_FEID_ERR_NONE 0x42d2d800u
#define RIB_FEID_ERR_INVALID 0x42d2c000u
/* 0 when an id is valid; with none, the code of the last sentinel (-3, -2,
 * -1 above); RIB_FEID_ERR_LIST_EMPTY for no ids. */
zumet rib_feid_list_is_valid(const fib_encap_id_t *feids, uint32_t n);
/* Looks the keys up; *code gets the reason of a failure (90 lookup, 91 all
 * invalid, 105 none programmed). */
zumet rib_feid_list_lookup(const fib_encap_id_path_key_t *keys, fib_encap_id_t *feids, uint32_t n, uint32_t *code);
/* Redistribution: looks the route's keys up and, while the head's change
 * priority is left to the bulk pass, queues them to the GRID receiver. */
zumet rib_feid_list_redist(rib_db_t *db, rib_route_proto_t *r, const fib_encap_id_path_key_t *keys,
                           fib_encap_id_t *feids, uint32_t n);
/* A path of a key list and its FIB update path record, at the index of
 * its key. */
struct rib_feid_pair_t {
    const rib_path_instance_t *path;
    fib_upd_path_t *fue_path;
};
/* The kind of a route-level key: FIB_ENCAP_ID_KEY_PREFIX or _PATH_LIST. */
struct rib_feid_key_args_t {
    uint32_t key_type;
};
/* Appends the key of path of route r (path null: a route-level key of the
 * kind in args) to keys; with pair_it the path and its FIB update record go
 * to pairs at the same index. The list must have room. 0, or the key's
 * refusal (nothing appended). taken: what the head's keys take now
 * (rib_feid_taken_now), read once for every key of one list; null: read
 * here. */
zumet rib_feid_add_key_to_list(rib_db_t *db, rib_route_proto_t *r, const rib_path_instance_t *path, uint32_t max_keys,
                               fib_encap_id_path_key_t *keys, fib_upd_path_t *fue_path, rib_feid_pair_t *pairs,
                               uint32_t *num_keys, bool pair_it, const rib_feid_key_args_t *args,
                               const rib_feid_taken_t *taken = nullptr);
/* The walk is about to pack h: where the service holds the list of h's
 * prefix is brought towards the cache (a hint; changes nothing). */
void rib_feid_list_prefetch(const rib_db_t *db, const rib_route_head_t *h);
/* Before a walk's pass takes its table: room for the lists of n more
 * prefixes is made in the service, so that the pass's gets do not grow
 * it while batches wait for the table. */
void rib_feid_lists_reserve(uint32_t n);
/* The ids of a route's list (prefix key, path keys, path-list key) into the
 * FIB update route: taken with lock (the head's flag then says whether the
 * route holds a valid one, and a head sent to the standby one by one queues
 * the list to the GRID receiver), else looked up. A failure writes -2 for
 * every id. seq (taken with lock only): the service's mark of the list
 * before, as fib_encap_id_mpls_get_and_lock_next takes it. 0 or the
 * failure. */
zumet rib_feid_list_get_and_encode(rib_db_t *db, rib_route_proto_t *r, const fib_encap_id_path_key_t *keys,
                                   fib_encap_id_t *feids, fib_upd_route_t *fue_route, const rib_feid_pair_t *pairs,
                                   uint32_t n, bool lock, uint64_t *seq = nullptr);
/* The route goes: the prefix key's id is deleted and, while the head's
 * change priority is sent one by one, the delete queued to the GRID
 * receiver. Nothing without the head's flag. */
zumet rib_feid_del_all_for_prefix(rib_db_t *db, rib_route_head_t *h);
/* A route of h that is not its first lost its last path: the holds kept
 * through a takeover for routes of h without paths go (first version). */
void rib_feid_route_gone(rib_db_t *db, rib_route_head_t *h);
/* A route sent to a reader of encapsulation-id keys, when the route (second
 * version) or the path (first) holds ids: the second version appends the
 * path's key (path null: a route-level key of the kind in args) to keys;
 * the first looks the path's id up, which queues it to the GRID receiver,
 * so one bound after the id was taken gets it. 0, or the key's refusal or
 * the service's error. */
zumet rib_feid_path_add_to_update(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *path, uint32_t max_keys,
                                  fib_encap_id_path_key_t *keys, uint32_t *num_keys, const rib_feid_key_args_t *args);
/* The SID block of an SRv6 operating mode (0 to 2), version 2 only. */
struct rib_feid_sid_block_t {
    uint8_t prefix[16];
    uint8_t len;
};
void rib_feid_sid_block_set(uint32_t mode, const rib_feid_sid_block_t *block);
/* In the default IPv6 table, for a path with an interface and no VPN
 * labels whose active route asks for it: whether the route's prefix lies in
 * a configured SID block (a default route in any). Sets or clears the
 * route's private mark RIB_PROUTE_PRIV_SID_BLOCK. */
bool rib_feid_key_sid_block_match(rib_db_t *db, const rib_route_head_t *rthead, const rib_path_instance_t *path);
bool rib_feid_sid_block_get(uint32_t mode, rib_feid_sid_block_t *out);

/* Tests: closes the service and forgets readiness. */
void rib_feid_mgr_close_for_test();
