/*
 * The SRv6 SID manager of the IPv6 RIB server: SRv6 on and off, locators
 * made and removed through its action root, their state under its
 * operational root, the uN route of every operational locator in the
 * default IPv6 table, and uA SIDs for the SID requests of routes. The IPv4
 * server reports SRv6 unsupported and serves none of it.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "fib_upd_msg_encode.h"
#include "rib_dtl.h"
#include "sidmgr_lss.h"
#include "sidmgr_types.h"
#include "zumet.h"

struct event_mgr;
struct rib_db_t;
struct rib_proto_s;
typedef struct rib_client_s rib_client_t;
struct rib_client_redist_table_t;

/* Start-up steps of the main thread and the management thread. */
zumet sidmgr_server_init(event_mgr *evm);
zumet sidmgr_debug_init(event_mgr *evm);
zumet sidmgr_edm_init(event_mgr *evm);
zumet sidmgr_edm_action_init(event_mgr *evm);

/* Roles. */
zumet sidmgr_server_go_active(event_mgr *evm);
zumet sidmgr_server_go_standby(event_mgr *evm);
/* True in the IPv6 server. */
bool sidmgr_srv6_is_supported();
/* The SRv6 function code to store for code: End with PSP (2) becomes End
 * with PSP and USD (29), End.X with PSP (6) End.X with PSP and USD (33),
 * when the platform fact "srv6_psp_with_usd" is 1 (default 0); other codes
 * stay. */
uint32_t rib_srv6_end_func_with_usd(uint32_t code);
/* The SID block IID SIDs are formed in and decoded from (large SID
 * stacks' IIDs sit in a micro-SID block): that of the first micro-SID
 * locator (lowest id), its 32-bit block; zero (length 0) without one. The
 * format to read it with is SIDMGR_FMT_USID. */
void rib_srv6_iid_sid_block_get(uint8_t block[16], uint8_t *len);
/* The SID manager reads no configuration of its own: always received. */
bool sidmgr_cfg_eoc_rcvd();

/* Deferred work of self-pulse codes 2 to 4; each frees its request. */
void rib_server_srv6_update_notify_async_cb(void *req);
void rib_server_gc_clear_srv6_opcodes_by_locator_async_cb(void *req);
void rib_server_gc_clear_srv6_routes_by_prefix_async_cb(void *req);

/* Timer kinds 17, 18, 21 and 22. */
void sidmgr_loc_retry_timer_handler(uint64_t locator);
void sidmgr_opcode_holdtime_timer_handler(uint64_t context);
void sidmgr_imc_sync_pending_max_timer_handler(uint64_t context);
void sidmgr_cfg_eoc_pending_max_timer_handler(uint64_t context);

/* The actions (also what the action root calls). Each answers 0 or a
 * code; a refusal changes nothing. Removing a locator that does not exist
 * answers 0. Not to be called with a table held. */
zumet sidmgr_locator_action_apply(const sidmgr_locator_action *a);
zumet sidmgr_srv6_cfg_set(bool configured);
bool sidmgr_srv6_cfg_get();
/* The next locator id starts again at 1 (above the ids still in use). */
zumet sidmgr_clear_locator_ids();
/* Frees the stale SIDs: their locator is gone or down, or every client
 * that asked for them has gone. The number freed. */
uint32_t sidmgr_clear_stale_sids();
/* The action root's dispatch: path below the root, item type and data. */
zumet sidmgr_action_set(const char *path, int32_t type, const void *data, uint32_t len);

/* A locator's state (false when there is none of that name). */
struct sidmgr_locator_state {
    uint32_t id;
    uint8_t prefix[16];
    uint32_t prefix_len;
    uint32_t format;
    uint32_t algorithm;
    bool operational;
    uint32_t sids;
};
bool sidmgr_locator_get(const char *name, sidmgr_locator_state *out);
uint32_t sidmgr_sid_count(uint32_t *stale);
/* The allocated SIDs in function order. */
struct sidmgr_sid_state {
    uint8_t sid[16];
    uint32_t sid_len, function, behavior, format, locator_id;
    std::string locator; /* empty when it is gone */
    std::string ifname;
    uint8_t adj[16];
    std::vector<uint16_t> owners;
    bool stale;
};
std::vector<sidmgr_sid_state> sidmgr_sids();
/* The SRv6 rewrite opcodes of table tableid's route of that prefix: one
 * per client protocol holding the SID the prefix names (SIDs are routes of
 * the default IPv6 table only; other tables have none). A mirrored hold
 * names no protocol (0xFFFF). */
struct sidmgr_rw_opcode {
    uint16_t client_id, protoid;
    uint32_t locator_id, opcode, behavior, format;
    bool stale, mirrored;
};
std::vector<sidmgr_rw_opcode> sidmgr_rw_opcodes(uint32_t tableid, const uint8_t prefix[16], uint32_t prefix_len);
struct rib_route_head_t;
/* True when the head of table db holds SRv6 rewrite opcodes. The table is
 * asked for too: a head does not know its table, and a VRF may hold the
 * same prefix. */
bool rib_route_head_has_srv6_rw_opcode(const rib_db_t *db, const rib_route_head_t *head);
std::vector<std::string> sidmgr_locator_names();

/* The SID request entry (route entry 14: the 240-byte request, the
 * caller's 64-bit value, free and immediate flags) of a route item, its
 * table held for writing. On success the prefix and length name the SID
 * the route goes under and *state is 11; the route result record gets the
 * allocation result. A non-zero answer keeps the route's paths out. */
zumet rib_server_route_srv6_sid_handle(rib_db_t *db, rib_client_t *c, rib_proto_s *proto, const uint8_t *entry,
                                       uint16_t npaths, uint8_t *prefix, uint8_t *plen, uint8_t *result,
                                       int *state);
bool rib_proto_is_local_srv6(const rib_proto_s *proto);

/* A client protocol's holds on SIDs (its SRv6 opcodes), its table held
 * for writing: a closing client's become stale (the protocol gets its
 * stale-opcodes mark when any did) until the client asks for them again
 * or the sweep removes them; the sweep takes the client's (client
 * RIB_GC_ALL_CLIENTS: every client's) holds of the protocol, all or the
 * stale ones, and frees each SID left without a hold. Both answer the
 * number of holds. */
uint32_t rib_proto_mark_stale_srv6_opcode(rib_db_t *db, rib_proto_s *proto, uint16_t client_id);
/* Synchronous command 30: the client protocol's holds on its SIDs go,
 * and with them each SID nothing else holds. 0, the table look-up's code,
 * 0x42d29400 for an unknown protocol, 0xa2d28400 in the IPv4 server. */
zumet rib_server_free_all_srv6_sid(uint16_t client_id, uint32_t tableid, uint16_t protoid, uint32_t v1, uint32_t v2);
uint32_t rib_server_gc_sweep_client_srv6_opcode(rib_db_t *db, rib_proto_s *proto, uint16_t client_id,
                                                int stale_only);

/* SRv6 update consumers (the standby, and forwarding's update groups):
 * registered on the default table, they read the locators and SIDs from
 * the table's change queue. 0, or
 * unknown command where SRv6 is not served, or the invalid-argument code
 * for another table or an unknown client. */
zumet rib_server_srv6_register(uint16_t client_id, uint32_t tableid, uint64_t flags);
zumet rib_server_srv6_unregister(uint16_t client_id, uint32_t tableid, uint64_t flags);
/* An update group's walk: the forwarding record of a locator or SID link
 * (kinds 24, 25, 19, 20) of the default table into b, for a group that
 * registered for SRv6 updates (else nothing). 0, 0x42D2B000 without room,
 * 0xA2D28000 for a link that is none of them. */
zumet rib_server_pack_srv6_updates(rib_db_t *db, rib_dtl_link_t *l, rib_client_redist_table_t *t, fib_upd_buf_t *b);

/* The collection sweep on this thread holds the default IPv6 table for
 * writing (null: it holds none): until the reset the manager's work on
 * this thread uses that table instead of taking it. */
void sidmgr_set_locked(rib_db_t *db);
void sidmgr_reset_locked();
/* The table set on this thread, or null. */
rib_db_t *sidmgr_locked_db();

/* The static endpoint record of a change link of kind 29 (add) or 30
 * (delete) for a reader registered for static endpoints (flag 0x4): 0
 * (nothing for other readers), 0x42D2B000 without room, 0xA2D28000 for a
 * reader without client. */
struct rib_client_redist_table_t;
zumet rib_server_pack_srv6_static_endpoint_update(rib_db_t *db, rib_dtl_link_t *l, rib_client_redist_table_t *t,
                                                  uint8_t **pos, int64_t *left);
/* A mirrored static endpoint's delete that every reader of the default
 * table passed leaves its change queue and is freed (the collection, the
 * table write-locked). */
void rib_server_srv6_static_endpoint_del_redist_delete(rib_db_t *db, rib_dtl_link_t *link);

/* Back to the start state (tests). */
void sidmgr_server_reset();
/* The table is about to be freed: the manager's records leave its change
 * queue, whoever still reads behind them (collection write-locked). */
void sidmgr_table_gone(rib_db_t *db);
