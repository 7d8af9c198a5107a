/*
 * What the server core calls of its neighbouring subsystems (next hops,
 * redistribution and FIB download, configuration and VRF tables, show data
 * and statistics, the SID manager) in the least form that lets the server
 * start and serve binds. Each subsystem replaces its part when it is built.
 */
#pragma once

#include <semaphore.h>
#include <stdint.h>

#include "rib_server_info.h"
#include "rib_server_welk.h"
#include "zumet.h"

struct event_mgr;
struct rib_server_ug_t;

/* Start-up steps of the main thread ("RIB tables"). */
zumet mpls_timestamp_init();
zumet rib_ug_collection_init();
/* rib_vpn_attr_db_init: rib_vpn_attr.h */
zumet rib_nhid_ovra_pool_init(rib_server_info *info);
zumet rib_chkpt_init(rib_server_info *info);
zumet sidmgr_server_init(event_mgr *evm);
zumet rib_nhid_hist_init();
zumet iidmgr_init(rib_server_info *info, event_mgr *evm, int flag);
zumet rib_server_lss_register_internal_route_proto();
zumet rib_nhid_imc_connect(event_mgr *evm, rib_server_info *info);
zumet ip_addr_c_init(event_mgr *evm);

/* Management thread. */
zumet rib_feid_mgr_init(event_mgr *evm, rib_server_info *info);
void rcmd_lib_init(int family, const char *name);
zumet sidmgr_debug_init(event_mgr *evm);
zumet iidmgr_edm_server_init(event_mgr *evm);
zumet sidmgr_edm_init(event_mgr *evm);
zumet sidmgr_edm_action_init(event_mgr *evm);
/* Registers the configuration handlers and posts sem once it is read. */
zumet rib_server_config_get_dravo_paths_for_afi(event_mgr *evm, sem_t *sem);
zumet rib_server_procmgr_register(event_mgr *evm);

/* Roles. */
bool rib_feid_is_init_ready();
void rib_feid_set_ha_role(uint32_t role);
zumet sidmgr_server_go_active(event_mgr *evm);
zumet sidmgr_server_go_standby(event_mgr *evm);
zumet iidmgr_go_active(event_mgr *evm);
zumet iidmgr_go_standby(event_mgr *evm);
zumet rib_slave_context_init();
zumet rib_slave_conn_destroy();
void rib_nhid_resolve_missing_chkpt_all_table();
zumet rib_chkpt_map_nhid_to_prev_routes_or_nhs();
void rib_db_send_default_proto_notifications();
zumet rib_server_fib_encode_startup(event_mgr *evm);
zumet rib_fundle_producer_init(const char *service, event_mgr *evm);
zumet rib_ug_rcc_producer_init(event_mgr *evm);
bool rib_server_lss_is_enabled();
void rib_server_srv6_lss_eod();
bool sidmgr_srv6_is_supported();
bool rib_server_is_issu_role_primary();
void rib_server_issu_chan_save(const void *attrs);
void rib_server_issu_chan_update();

/* Deferred work of self-pulse codes 2..5; each frees its request. */
void rib_server_srv6_update_notify_async_cb(void *req);
void rib_server_gc_clear_srv6_opcodes_by_locator_async_cb(void *req);
void rib_server_gc_clear_srv6_routes_by_prefix_async_cb(void *req);
void rib_server_gc_clear_iid_routes_by_prefix_async_cb(void *req);
/* The IID library's prefix-to-IID decoding of a 16-byte address. */
zumet iid_prefix_to_iid(const uint8_t *addr, uint32_t format, uint32_t len, uint32_t *out);

/* The IPv6 access-list library: resolve a list by name (0 or an errno
 * value), match a 16-byte prefix and length (1 when it matches), release. */
int ipv6_acl_get_list(event_mgr *evm, const char *name, void **list);
int ipv6_acl_match_prefix(void *list, const uint8_t *prefix, unsigned len);
void ipv6_acl_release(void *list);

/* The FIB opaque-data codec's reading of a gRIBI key: the prefix it
 * carries (stand-in: byte 0 the prefix length, then the prefix). 0, or -1
 * when the key carries none. */
int rib_fib_opaque_gribi_key_prefix(const uint8_t *key, uint32_t len, uint8_t *prefix, uint32_t *plen);

/* The next-hop side's convergence check of a table: without a next-hop
 * database nothing holds it back, so the table's own check runs. */
struct rib_db_t;
void rib_server_nh_notify_check_convergence(rib_db_t *db);

/* Channel traffic. */
void rib_ug_wake(rib_server_ug_t *ug);

/* Next-hop side of paths: the encapsulation id a path holds goes (stand-in:
 * no encapsulation-id service, so only the path's mark goes); the RIB's own
 * registration for a path's next hop goes. */
struct rib_route_proto_t;
struct rib_path_instance_t;
struct rib_path_t;
int rib_feid_path_release(rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *inst);
void rib_server_nh_unregister_path_nexthop(rib_db_t *db, rib_path_t *path);
