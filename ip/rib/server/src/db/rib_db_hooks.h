/*
 * What the route database asks of the folders above it (redistribution,
 * next hops, configuration and the SID manager) without knowing them: one
 * table of calls that the program fills before main runs
 * (rib_server_wiring.cc). Each entry keeps the contract and lock rule of
 * the call it stands for; every entry is set in a running server.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zumet.h"

struct rib_client_s;
typedef struct rib_client_s rib_client_t;
struct rib_db_t;
struct rib_proto_s;
struct rib_route_head_t;
struct rib_route_proto_t;
struct rib_route_advertisement_t;
struct rib_path_t;
struct rib_path_instance_t;
struct rib_opaque_head_t;
struct rib_lss_ctx_array;

struct rib_db_hooks_t {
    /* Redistribution: the change queues of the protocols' readers, with
     * the table write-locked. Before a route add: the current first route
     * of the prefix, when protocol readers exist; after it: the route and
     * the old and new first routes move to their queues' tails. */
    rib_route_proto_t *(*redist_proutes_before)(rib_db_t *db, const uint8_t *prefix, uint8_t len);
    void (*redist_proutes_after)(rib_db_t *db, rib_route_proto_t *r, rib_route_proto_t *old_first);
    /* A route that lost its last path, or a head that lost its last route:
     * true when it stays queued until its readers have passed it, false
     * when the caller frees it. */
    bool (*redist_proute_keep_deleted)(rib_db_t *db, rib_proto_s *proto, rib_route_head_t *h, rib_route_proto_t *r);
    bool (*redist_keep_deleted_head)(rib_db_t *db, rib_route_head_t *h);
    /* The first route r of h is about to go. */
    void (*redist_first_proute_leaving)(rib_db_t *db, rib_route_head_t *h, rib_route_proto_t *r);
    void (*redist_proto_added)(rib_db_t *db, rib_proto_s *proto);
    /* The table's members are about to be freed: its readers' markers
     * leave its queues (collection write-locked). */
    void (*redist_table_gone)(rib_db_t *db);
    /* A client protocol closes (table write-locked): its feedback cookies go. */
    void (*redist_cproto_close_cookies)(rib_db_t *db, rib_client_t *c, struct rib_client_proto_s *cp);
    /* The end of a table's start-up wakes each client that reads the whole
     * table (a client-collection walk callback: client held). */
    int (*redist_startup_wake_full_table)(rib_client_t *c, void *arg);
    void (*redist_proto_update_complete)(rib_proto_s *proto);
    /* Advertisements: set or withdrawn, about to be freed, and after a
     * best-route change of the head. */
    void (*redist_advert_changed)(rib_db_t *db, rib_route_advertisement_t *a);
    void (*redist_advert_unlink)(rib_db_t *db, rib_route_advertisement_t *a);
    void (*redist_update_advertisements)(rib_db_t *db, rib_route_head_t *h);
    /* The client route record of a lookup or listing reply: the head's
     * first route with all attribute arrays, its numbers big-endian; the
     * lookup flags choose backups, communities, the path cap and quarantine
     * paths (0 for none). *room: bytes available in, the record's size out.
     * 1 when written, 0 when it does not fit. Table held. */
    int (*redist_lookup_record_put)(uint8_t *rec, rib_db_t *db, rib_route_head_t *h, uint32_t *room,
                                    uint32_t lookup_flags);

    /* Next hops: a path's encapsulation id and the RIB's own registration
     * of its next hop go (table write-locked); the next-hop side's
     * convergence check of a table (table held). */
    int (*nh_feid_path_release)(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *inst);
    /* The head's active route lost its last path: the ids held for its
     * prefix go (table write-locked; nothing when it holds none). */
    zumet (*nh_feid_del_all_for_prefix)(rib_db_t *db, rib_route_head_t *h);
    /* Another route of the head lost its last path: holds kept through a
     * takeover for it go (table write-locked). */
    void (*nh_feid_route_gone)(rib_db_t *db, rib_route_head_t *h);
    /* Every path of the route gives its id back (first interface). */
    void (*nh_feid_proute_release_all)(rib_db_t *db, rib_route_proto_t *r);
    /* A path added to a route takes its NHID entries; a path that goes
     * gives them back (table write-locked). */
    void (*nh_path_nhid_attach)(rib_db_t *db, rib_path_instance_t *path, rib_route_head_t *h, uint32_t oper);
    void (*nh_path_nhid_detach)(rib_db_t *db, rib_path_instance_t *path, rib_route_head_t *h, uint32_t oper);
    /* A path added to route r takes its statistics NHID when the route is
     * accounted (the path's detach gives it back). */
    void (*nh_path_stat_nhid_attach)(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *path);
    /* After a path changed in place: its id when the route needs one. */
    int (*nh_feid_path_update)(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *inst);
    void (*nh_unregister_path_nexthop)(rib_db_t *db, rib_path_t *path);
    void (*nh_check_convergence)(rib_db_t *db);
    /* A route add, delete or change of the history's head reached the
     * tracked next hops (table write-locked; the table pointer may be
     * released and taken again). */
    void (*nh_event)(rib_db_t **db, struct rib_server_route_history *hist, const char *caller);
    /* A head left the route tree (still allocated): its tracked next hops
     * move to the covering route or become unresolved (table
     * write-locked). */
    void (*nh_head_removed)(rib_db_t *db, rib_route_head_t *h);
    /* The table reached its initial convergence: next-hop convergence
     * markers that are due go out (table held). */
    void (*nh_notify_converge)(rib_db_t *db);
    /* A producer's converge before the table's initial convergence: the
     * next-hop clients not yet told get a converge marker of the current
     * version (table write-locked; nothing without a database). */
    void (*nh_send_converge)(rib_db_t *db);
    /* The next-hop notification version of the table's next-hop database
     * (0 without one; table held). */
    uint32_t (*nh_notify_version)(const rib_db_t *db);
    /* The IID table reached its initial convergence: IIDs nobody claimed
     * again go (table held; may be null). */
    void (*iid_table_converged)(rib_db_t *db);
    /* Opaque data of the adjacency types (14, 15): its encapsulation ids
     * on install, on the standby mirror's install and before removal
     * (opaque database write-locked); 0 or the code that becomes the
     * operation's error. */
    int (*nh_feid_opaque_install)(struct rib_opaque_head_t *h, void *client_data);
    int (*nh_feid_opaque_mirror_install)(struct rib_opaque_head_t *h, void *client_data);
    int (*nh_feid_opaque_remove)(struct rib_opaque_head_t *h, void *client_data);
    /* The table's next-hop database, and what waits for the table, go
     * with it (the table may have no database). */
    void (*nh_db_destroy)(rib_db_t *db);
    /* The resolved and unresolved entries of the table's next-hop database
     * (table held; 0 without a database). */
    void (*nh_reg_table_counts)(rib_db_t *db, uint32_t *resolved, uint32_t *unresolved);
    /* The last stale data a closed client left in the table was purged
     * (table write-locked; may be null). */
    void (*client_stale_swept)(rib_db_t *db, uint16_t client);

    /* VRF and table registry: no lock. */
    void (*welk_default_tableid_init)();
    bool (*welk_is_default_tableid)(uint32_t tableid);
    zumet (*welk_tableid_afi_check)(uint32_t tableid);
    zumet (*welk_vrfid2name)(uint32_t vrf_id, char *buf, size_t len);

    /* Configuration: the recursion depth in force (a plain word). */
    uint32_t (*routing_depth)();
    /* The standby mirror: a table was created or confirmed (reg 1) or
     * deleted (reg 0); no lock held. */
    void (*slave_table_changed)(uint32_t tableid, int reg);
    /* The standby mirror: the route the mirror client mirrored for another
     * protocol goes before the client's add (negative: not deleted). */
    int (*slave_delete_rib_master_proute)(rib_route_proto_t *r, rib_client_s *client, rib_db_t *db,
                                          struct rib_server_route_history *hist);
    /* The consistency checker's background scan: the same two events. */
    void (*rcc_table_changed)(uint32_t tableid, int reg);

    /* SID manager: whether large SID stacks are split. */
    bool (*srv6_lss_is_enabled)();
    /* Large SID stacks, with the table write-locked: a new or updated
     * path's split (non-zero: it cannot be split), the contexts a path's
     * stack held before its update and their release after it, and a
     * path leaving its route. */
    int (*srv6_lss_handle_split)(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *inst);
    int (*srv6_lss_ctx_array_build)(rib_path_instance_t *inst, rib_route_proto_t *r, rib_lss_ctx_array **out);
    void (*srv6_lss_del_iid_from_ctx_array)(rib_db_t *db, int immediate, rib_lss_ctx_array *arr);
    void (*srv6_lss_ctx_array_free)(rib_lss_ctx_array *arr);
    zumet (*srv6_lss_path_delete)(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *inst);
    /* An internal carrier's shared value was freed (no lock held). */
    void (*srv6_lss_carrier_gone)(const uint8_t *sid);
    /* Around a batch's work in a table: before it is taken, after its
     * last item (table still held). */
    void (*srv6_lss_cache_proto)(uint32_t tableid);
    void (*srv6_lss_release_cached_proto)(rib_db_t *db);
    /* SID manager: the table's members are about to be freed; its records
     * leave the table's change queues (collection write-locked). */
    void (*srv6_table_gone)(rib_db_t *db);
    /* The default table reached its initial convergence: the SID manager's
     * opcode database is swept (table held; may be null). */
    void (*srv6_opcode_db_sweep_all)(rib_db_t *db);
    /* The standby's "rib_master" client closed its last protocol of the
     * table: the default IPv6 table marks the SID manager's non-reserved
     * opcodes, the IID table closes the IID manager's master state (table
     * held; either may be null). */
    void (*srv6_opcode_db_mark_all_non_rsvd)(rib_db_t *db);
    void (*iid_master_close)(rib_db_t *db);
    /* SID manager: table db holds SRv6 rewrite opcodes for the head's
     * prefix (table held). */
    bool (*srv6_head_has_opcodes)(const rib_db_t *db, const rib_route_head_t *h);
    /* SID manager: the collection sweep on this thread holds the default
     * IPv6 table (null: none) until the reset. */
    void (*srv6_set_locked)(rib_db_t *db);
    void (*srv6_reset_locked)();

    /* Show data: a table's prefix-threshold notices (table held). */
    void (*show_midthresh_exceed)(uint32_t tableid, uint32_t count, uint32_t threshold);
    void (*show_maxthresh)(uint32_t clear, uint32_t tableid, uint32_t count, uint32_t limit);
};

extern rib_db_hooks_t rib_db_hooks;
