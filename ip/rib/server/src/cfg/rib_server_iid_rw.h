/*
 * IID rewrite elements: a client protocol's hold on an IID, kept on the
 * route head of the IID prefix and on the protocol's rewrite queue. The
 * batch side allocates and frees IIDs for routes of protocols named
 * "local-iid"; closing clients mark their elements stale and the sweeps
 * remove them; clients that asked for IID updates get them from the IID
 * change queue.
 *
 * Locks: the caller holds the element's table for writing; IID references
 * change under the IID manager's lock (iidmgr_db_lock), taken after the
 * table locks. The default IPv6 table comes before the IID table.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "coprin_iid.h"
#include "iidmgr_db.h"
#include "rib_client.h"
#include "rib_dtl.h"
#include "zumet.h"

struct rib_db_t;
struct rib_route_head_t;
struct rib_proto_s;
struct event_mgr;

#define RIB_IID_RW_FLAG_STALE 0x1u
#define RIB_IID_RW_FLAG_MIRRORED 0x2u
#define RIB_DTL_IID_RW 21u
/* The protocol has stale IID rewrite elements. */
#define RIB_PROTO_FLAG_STALE_IID 0x10000u

struct rib_server_iid_rw_t {
    rib_server_iid_rw_t *next; /* in the route head's list */
    rib_dtl_link_t link;       /* kind 21 on the protocol's rewrite queue */
    rib_route_head_t *rthead;
    uint16_t protoid;
    uint16_t client_id;
    uint32_t iid;
    uint8_t flags;
    uint32_t ref_cnt; /* internal users' count, 1 at creation */
    uint32_t ctx_type;
};

/* Route result states of IID requests. */
#define RIB_IID_STATE_NO_ATTR 5
#define RIB_IID_STATE_ALLOC_FAILED 13
#define RIB_IID_STATE_TRY_AGAIN 14
#define RIB_IID_STATE_FREE_FAILED 15
#define RIB_IID_STATE_OK 16
#define RIB_IID_STATE_NOT_LOCAL 18
#define RIB_IID_STATE_BAD_CTX 19
#define RIB_IID_STATE_FREE_LOOKUP 20
#define RIB_IID_STATE_OOR 22

#define RIB_IID_ERR_NOT_LOCAL ((zumet)0x42d2cc00u)
#define RIB_IID_ERR_NO_ATTR ((zumet)0x42d2ce00u)
#define RIB_IID_ERR_HELD ((zumet)0x42d28e00u)
#define RIB_IID_ERR_NO_RECORD ((zumet)0x42d29a00u)

/* The request entry of a route item (168 bytes). */
struct rib_iid_attr_t {
    coprin_iid_req_t ctx;
    uint32_t free_flag;
    uint32_t immediate;
    uint64_t caller_value;
};
static_assert(sizeof(rib_iid_attr_t) == 168, "IID request entry");

/* A thread without tables takes the default IPv6 and the IID table for
 * writing (those that exist) before IID changes; the pair nests. */
void rib_server_iid_tables_get();
void rib_server_iid_tables_release();
/* The same with the access (0 read, 1 write) and the lock owner's name;
 * the IID table held, or null when it does not exist. */
rib_db_t *iidmgr_db_lock_cmn_get(int access, const char *caller);
void iidmgr_db_lock_cmn_release(const char *caller);
/* This thread's held IID table or default IPv6 table (by id; any other
 * id, or a table not held, is fatal); recording a held one in its slot
 * (another table, or a slot holding another, is fatal); clearing the IID
 * slot and the default slot. */
rib_db_t *iidmgr_get_locked_db(uint32_t tableid);
void iidmgr_set_locked_db(rib_db_t *db);
void iidmgr_reset_locked_db();
void iidmgr_reset_cached_default_db();
/* Frees an IID delete record every reader passed, unlinking it when it
 * is still queued (db: its table, write-locked). */
void iidmgr_iid_del_record_free(rib_db_t *db, rib_dtl_link_t *l);
struct rib_iid_update_rec;
/* The update of an entry's set link (link type 22, else invalid
 * argument); the name it points to is this thread's until the next call. */
zumet iidmgr_get_iid_update_from_link(rib_db_t *db, rib_dtl_link_t *l, rib_iid_update_rec *out);

/* The held table an entry's routes and links are in (context type 2:
 * the default IPv6 table, else the IID table), or null. */
rib_db_t *rib_server_iid_entry_table(const coprin_iid_req_t *ctx);

/* The main thread's manager, for the deferred clears (start-up). */
void rib_server_iid_evm_set(event_mgr *evm);

bool rib_proto_is_local_iid(const rib_proto_s *proto);
/* "NO_CTX" without one. */
void rib_server_iid_ctx_to_string(const coprin_iid_req_t *ctx, char *buf, size_t size);

/* The batch side (rib_core_hooks.iid_batch_route). */
zumet rib_batch_route_iid_handler(rib_db_t *db, rib_client_t *c, rib_proto_s *proto, const uint8_t *entry,
                                  uint32_t route_flags, uint16_t npaths, uint8_t *prefix, uint8_t *plen,
                                  uint8_t *result, int *state);

/* The client protocol's element of the IID (protoid 0xFFFF: any of the
 * client's), or on an active process the last mirrored one. */
rib_server_iid_rw_t *rib_server_iid_rw_find(rib_db_t *db, const rib_client_t *c, uint16_t protoid, uint32_t iid,
                                            const coprin_iid_prefix *prefix);
zumet rib_server_iid_rw_proto_add(rib_db_t *db, rib_proto_s *proto, rib_client_t *c, uint32_t iid,
                                  const coprin_iid_prefix *prefix, uint32_t ctx_type);
zumet rib_server_iid_rw_del(rib_db_t *db, rib_proto_s *proto, rib_client_t *c, uint32_t iid,
                            const coprin_iid_prefix *prefix, int immediate);
/* Removes the element (and clears *ref); proto may be null. */
void rib_server_iid_rw_elem_delete(rib_db_t *db, rib_proto_s *proto, rib_server_iid_rw_t **ref, int immediate);
zumet rib_server_iid_rw_modify_internal_ref_cnt(rib_db_t *db, rib_client_t *c, const coprin_iid_info_t *info,
                                                uint32_t *count, bool raise);
zumet rib_server_iid_rw_internal_ref_inc(rib_db_t *db, rib_client_t *c, const coprin_iid_info_t *info,
                                         uint32_t *count);
zumet rib_server_iid_rw_internal_ref_dec(rib_db_t *db, rib_client_t *c, const coprin_iid_info_t *info,
                                         uint32_t *count);

/* Closing clients and sweeps (rib_core_hooks.iid_mark_stale, iid_sweep). */
uint32_t rib_proto_mark_stale_iid(rib_db_t *db, rib_proto_s *proto, uint16_t client_id);
void rib_server_gc_sweep_client_iid(rib_db_t *db, rib_proto_s *proto, uint16_t client_id, uint64_t selector,
                                    uint32_t vrf_id);
/* Deletes the client protocol's route of the prefix. */
zumet rib_server_iid_rw_route_del(rib_db_t *db, uint16_t client_id, rib_proto_s *proto,
                                  const coprin_iid_prefix *prefix);

/* Internal users (large SID stacks; the caller holds the tables the
 * context's entry lives in). get_or_alloc: 0 for a new IID or a new
 * element, 0x42d28e00 when the client held the IID already (its element's
 * internal count raised). */
zumet rib_server_iid_get_or_alloc(rib_db_t *db, rib_client_t *c, rib_proto_s *proto, const coprin_iid_req_t *ctx,
                                  coprin_iid_info_t *out);
zumet rib_server_iid_free_by_ctx(const coprin_iid_req_t *ctx, rib_client_t *c, rib_db_t *db, rib_proto_s *proto);
/* A large-SID-stack entry went: its internal route in the default table
 * goes too (0 for any other table, 0x42d2cc00 without the protocol). */
zumet rib_server_iid_late_lss_rw_del(rib_db_t *db, const coprin_iid_prefix *prefix);

/* The server's IID requests (the caller holds the table). Allocation: a
 * standby hands out only IIDs the active has sent it
 * (IIDMGR_ERR_STANDBY_NOT_POPULATED otherwise); lookup by the request's
 * context; delete by context or value, immediate or after the hold time. */
zumet iidmgr_server_alloc_iid(rib_db_t *db, const iidmgr_add_req_t *req, coprin_iid_info_t *out);
zumet iidmgr_server_lookup_iid(rib_db_t *db, const iidmgr_add_req_t *req, coprin_iid_info_t *out);
zumet iidmgr_server_delete_iid(rib_db_t *db, const iidmgr_del_req_t *req, int immediate);

/* One IID update the standby fetched from the active (the caller holds the
 * table): set gives the mirror client's element the active's IID, delete
 * takes the IID's elements away. 0, or the step's code after a trace. */
zumet iidmgr_server_slave_iid_update(rib_db_t *db, rib_client_t *mirror, const coprin_iid_update_t *u,
                                     uint32_t tableid, int del);

/* The RIB's own "local-iid" protocol in the IID table (active only). */
zumet rib_server_iid_rw_create_internal_protoid();
uint16_t rib_server_iid_internal_protoid_get();

/* IID updates for a client (redistribution items 8 and 9). */
zumet rib_server_redist_iid_register(uint16_t client_id, uint32_t tableid, uint16_t flags);
zumet rib_server_redist_iid_unregister(uint16_t client_id, uint32_t tableid, uint16_t flags);

/* The deferred clear of a prefix's IID routes (self-pulse code 5, main
 * thread): owns and frees its request. */
void rib_server_gc_clear_iid_routes_by_prefix_async_cb(void *req);

/* Show data: a head's elements, in list order (the caller frees the
 * names and the array). */
struct rib_iid_rw_attr_t {
    char *proto_name;
    uint16_t client_id;
    uint32_t protoid;
    uint32_t iid;
    uint32_t ref_cnt;
    uint32_t stale;
    uint32_t mirrored;
};
zumet rib_edm_route_iid_attrs_get(rib_db_t *db, const rib_route_head_t *h, uint32_t *count,
                                  rib_iid_rw_attr_t **out);
struct rib_iid_owner_t {
    char *owner;
    uint32_t protoid;
    uint32_t client_id;
    uint32_t node_id;
    uint32_t stale;
    uint32_t ref_cnt;
};
zumet rib_server_iid_owner_list_get(rib_db_t *db, const coprin_iid_info_t *info, uint32_t *count,
                                    rib_iid_owner_t **out, bool *has_fwd);
/* Frees a list of rib_server_iid_owner_list_get with its names. */
void rib_server_iid_owner_list_free(rib_iid_owner_t *list, uint32_t count);

/* Standby: the active's path IID attribute (40 bytes) appended to a
 * path's attribute entries (set_len bytes used of room) as entry 5. 0
 * (nothing added for an unset attribute), 0x42d2a000 when one is there,
 * the invalid-argument code when it does not fit. */
zumet rib_slave_fill_path_iid(const uint8_t attr[40], uint8_t *set, uint16_t *set_len, size_t room);

/* The update of an IID context (the name copied into name, 133 bytes). */
/* Frees an IID delete record every reader passed, unlinking it when it
 * is still queued (db: its table, write-locked). */
void iidmgr_iid_del_record_free(rib_db_t *db, rib_dtl_link_t *l);
struct rib_iid_update_rec;
void rib_server_iid_update_from_req(const coprin_iid_req_t *q, uint32_t iid, char *name, rib_iid_update_rec *u);

/* The IID database's change hooks (queueing set links and delete records
 * on the IID change queue) and the set-link reader of the update walk. */
void rib_server_iid_db_hooks_install();
