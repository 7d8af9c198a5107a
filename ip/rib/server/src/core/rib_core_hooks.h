/*
 * What the server core asks of the folders above it (next hops,
 * redistribution, configuration and the SID and IID managers) without
 * knowing them: one table of calls that the program fills before main
 * runs (rib_server_wiring.cc), and the records those calls answer in.
 * Each entry keeps the contract and lock rule of the call it stands for;
 * every entry is set in a running server.
 */
#pragma once

#include <stdint.h>

#include "rib_client.h"
#include "zumet.h"

struct rib_db_t;
struct rib_redist_auto_reg_list_t;
struct rib_server_ug_t;

/* The update stream's header: its bytes, and the record header writer
 * (redist_update_record_header_v1_put) for what the core packs itself. */
#define RIB_UPDATE_HDR_LEN 8u

/* Protocol name, a blank, the instance, and the zero. */
#define RIB_NH_PROTO_NAME_MAX 83u

/* How a registered next hop resolves now (command 20's answer). */
struct rib_nh_reg_result {
    uint8_t gateway[16];
    uint32_t distance;
    uint32_t metric;
    uint32_t route_flags;
    uint32_t protoid;
    uint8_t name_len; /* counts the zero; 0 when unresolved */
    char name[RIB_NH_PROTO_NAME_MAX];
    uint32_t tableid;
};

/* The consistency checker's reply fields in the family's layout, filled in
 * place. */
struct rib_check_range_reply {
    uint8_t *last;      /* the last prefix packed (family's bytes) */
    uint32_t last_len;
    uint32_t data_len;  /* the encoded data's length, its TLV head included */
    uint32_t not_ready;
    uint32_t done;
    uint8_t *data;      /* where the data goes */
};

struct rib_core_hooks_t {
    /* Next-hop ids in the table collector (table write-locked): entries of
     * queue 15 pending 120 s go to queue 13 for their readers (true while
     * queue 15 still holds any); an NHID link every reader passed is freed
     * when nothing holds it. */
    bool (*nh_nhid_gc_pending)(rib_db_t *db);
    void (*nh_nhid_gc_free)(rib_db_t *db, struct rib_dtl_link_s *l);
    /* An IID delete record every reader passed (table write-locked);
     * without it the collector frees the record itself. */
    void (*iid_del_record_free)(rib_db_t *db, struct rib_dtl_link_s *l);
    /* A static-endpoint delete of the SID manager every reader passed
     * (table write-locked): it leaves the queue and is freed. */
    void (*srv6_static_endpoint_del_free)(rib_db_t *db, struct rib_dtl_link_s *l);

    /* Redistribution. The fetch's update (client not held: looked up
     * inside); its length, 0 when nothing was packed. */
    uint32_t (*redist_notify)(uint16_t client_id, uint8_t *buf, uint32_t size, uint32_t hdr_size, zumet *err);
    void (*redist_client_read_forget)(uint16_t client_id);
    /* A closing client (held for writing) leaves every registration and
     * stops being the GRID receiver. */
    void (*redist_unregister_all)(rib_client_t *c);
    void (*redist_grid_client_gone)(rib_client_t *c);
    void (*redist_auto_reg_lists_free)(rib_redist_auto_reg_list_t *l);
    /* A protocol joined the table's protocol queue (table write-locked). */
    void (*redist_auto_reg_proto_added)(rib_db_t *db);
    /* The synchronous redistribution requests (client not held: looked up
     * inside). */
    uint16_t (*redist_sync_request)(rib_client_id_t id, uint32_t tableid, const char *name, const char *inst,
                                    uint16_t mode, rib_client_id_t parent, int from_parent, uint32_t flags,
                                    zumet *status);
    void (*redist_register_rcmd_enable)(rib_client_id_t id, uint32_t tableid, const char *proto, const char *inst,
                                        zumet *status);
    zumet (*redist_reset)(rib_client_id_t id, uint32_t tableid);
    /* The consistency checker's view of a range (takes the table). */
    zumet (*redist_check_range)(uint32_t tableid, const uint8_t *start, uint32_t start_len, const uint8_t *mask,
                                rib_check_range_reply *reply, uint32_t inclusive, uint32_t client_id,
                                uint32_t reply_size);
    void (*redist_update_record_header_v1_put)(uint8_t *dst, uint32_t tableid, uint16_t type, uint32_t subtype,
                                               uint32_t length);
    /* An update group's internal client has updates (client held). */
    void (*redist_ug_wake)(rib_server_ug_t *ug);
    /* A feedback cookie of the protocol (table write-locked, client held). */
    void (*redist_feedback_cookie_insert)(rib_db_t *db, rib_client_proto_t *cproto, uint32_t cookie);

    /* Next hops. Commands 20 and 21 (client and table taken inside). */
    uint32_t (*nh_register)(uint32_t tableid, uint16_t client_id, const uint8_t *addr, uint32_t plen, uint32_t exact,
                            uint32_t allow_default, uint32_t ifh, rib_nh_reg_result *res, zumet *err);
    void (*nh_unregister)(uint32_t tableid, const uint8_t *addr, uint32_t plen, uint32_t exact,
                          uint32_t allow_default, uint16_t client_id, zumet *err);
    /* Every registration of a closing client (held for writing). */
    void (*nh_unregister_all_dbs)(rib_client_t *c);
    /* Registered keys that resolve and that do not (table held). */
    void (*nh_reg_table_counts)(rib_db_t *db, uint32_t *resolved, uint32_t *unresolved);
    /* The next-hop side's convergence check of a table (table held). */
    void (*nh_check_convergence)(rib_db_t *db);

    /* Configuration: a closing bulk-download client keeps its state. */
    bool (*config_keep_fundle_hist)();

    /* The standby's "rib_master" client went: every table is registered
     * with the active again by the next connection. */
    void (*slave_tables_unregister)();
    /* The mirror's connection to the other RIB goes (an upgrade's
     * secondary taking over from its primary): 0 or the error. */
    zumet (*slave_conn_destroy)();
    /* An upgrade's secondary, when it takes its role, reports the
     * milestones reached already: the encap-id service ready, interface
     * handles in sync, both checkpoint tables complete (1); then starts
     * the standby connection context (0 or the error). */
    bool (*feid_init_ready)();
    bool (*imc_ifh_in_sync)();
    int (*chkpt_all_tables_empty)();
    zumet (*slave_context_init)();
    /* NHID accounting features 1 and 2 switched on or off in every table
     * (the test actions): 0 or the next-hop side's refusal. */
    zumet (*nhid_feature_switch)(uint32_t feature, bool enable);

    /* VRF and table registry: no lock. */
    uint32_t (*welk_get_default_tableid)();
    bool (*welk_is_default_tableid)(uint32_t tableid);
    zumet (*welk_vrfname2id)(const char *vrf_name, uint32_t afi, uint32_t safi, const char *table_name,
                             uint32_t *tableid);

    /* Deferred work of self-pulse codes 2 to 5 on the main thread; each
     * owns and frees its request. */
    void (*srv6_update_notify_async)(void *req);
    void (*srv6_clear_opcodes_by_locator_async)(void *req);
    void (*srv6_clear_routes_by_prefix_async)(void *req);
    void (*iid_clear_routes_by_prefix_async)(void *req);
    /* IID requests of a route item (its table held for writing): the
     * request entry (168 bytes, or null) of a route of the item's
     * protocol; on success the prefix and length name the IID prefix.
     * The route result gets the IID's state (*state, 0 when none was
     * written); a non-zero answer keeps the route from being changed. */
    zumet (*iid_batch_route)(rib_db_t *db, rib_client_t *c, struct rib_proto_s *proto, const uint8_t *entry,
                             uint32_t route_flags, uint16_t npaths, uint8_t *prefix, uint8_t *plen, uint8_t *result,
                             int *state);
    /* SID requests of a route item (entry 14, 256 bytes, or null for a
     * route of the local SRv6 protocol without one), the same way. */
    zumet (*srv6_sid_batch_route)(rib_db_t *db, rib_client_t *c, struct rib_proto_s *proto, const uint8_t *entry,
                                  uint16_t npaths, uint8_t *prefix, uint8_t *plen, uint8_t *result, int *state);
    /* Synchronous command 30: the client protocol gives back every SRv6
     * SID it holds in the table (no lock held). */
    zumet (*srv6_free_all_sid)(uint16_t client_id, uint32_t tableid, uint16_t protoid, uint32_t v1, uint32_t v2);
    /* A closing client's IID rewrites of the protocol become stale; its
     * protocol data swept (client 0xFFFF: every client; the low half of
     * the selector: stale ones only, the high half: AFT next-hop groups
     * of the VRF). Table write-locked. */
    uint32_t (*iid_mark_stale)(rib_db_t *db, struct rib_proto_s *proto, uint16_t client_id);
    void (*iid_sweep)(rib_db_t *db, struct rib_proto_s *proto, uint16_t client_id, uint64_t selector,
                      uint32_t vrf_id);
    /* A closing client's SRv6 opcodes of the protocol become stale; the
     * sweep of a client's (0xFFFF: every client's) opcodes, all or the
     * stale ones. Table write-locked; both answer the number. */
    uint32_t (*srv6_opcode_mark_stale)(rib_db_t *db, struct rib_proto_s *proto, uint16_t client_id);
    uint32_t (*srv6_opcode_sweep)(rib_db_t *db, struct rib_proto_s *proto, uint16_t client_id, int stale_only);
    /* The IID of a 16-byte address, or an error code. */
    zumet (*iid_prefix_to_iid)(const uint8_t *addr, uint32_t format, uint32_t len, uint32_t *out);
};

extern rib_core_hooks_t rib_core_hooks;
