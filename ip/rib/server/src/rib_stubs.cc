// Least forms of the neighbouring subsystems' calls (see rib_stubs.h).
#include "rib_stubs.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "rib_db.h"
#include "rib_db_converge.h"
#include "rib_errors.h"
#include "rib_client.h"
#include "rib_nh_reg.h"
#include "rib_path.h"
#include "rib_timer_handlers.h"
#include "welk_c.h"

zumet mpls_timestamp_init() { return 0; }
zumet rib_ug_collection_init() { return 0; }
zumet rib_nhid_ovra_pool_init(rib_server_info *) { return 0; }
zumet rib_chkpt_init(rib_server_info *) { return 0; }
zumet sidmgr_server_init(event_mgr *) { return 0; }
zumet rib_nhid_hist_init() { return 0; }
zumet iidmgr_init(rib_server_info *, event_mgr *, int) { return 0; }
zumet rib_server_lss_register_internal_route_proto() { return 0; }
zumet rib_nhid_imc_connect(event_mgr *, rib_server_info *) { return 0; }
zumet ip_addr_c_init(event_mgr *) { return 0; }

zumet rib_feid_mgr_init(event_mgr *, rib_server_info *) { return 0; }
void rcmd_lib_init(int, const char *) {}
zumet sidmgr_debug_init(event_mgr *) { return 0; }
zumet iidmgr_edm_server_init(event_mgr *) { return 0; }
zumet sidmgr_edm_init(event_mgr *) { return 0; }
zumet sidmgr_edm_action_init(event_mgr *) { return 0; }

zumet rib_server_config_get_dravo_paths_for_afi(event_mgr *, sem_t *sem)
{
    // No configuration item is kept yet: the paths are "read" at once.
    return sem_post(sem) == 0 ? 0 : RIB_ERR_NOMEM;
}

zumet rib_server_procmgr_register(event_mgr *) { return 0; }

// The encapsulation-id service of this machine is ready from the start.
bool rib_feid_is_init_ready() { return true; }
void rib_feid_set_ha_role(uint32_t) {}
zumet sidmgr_server_go_active(event_mgr *) { return 0; }
zumet sidmgr_server_go_standby(event_mgr *) { return 0; }
zumet iidmgr_go_active(event_mgr *) { return 0; }
zumet iidmgr_go_standby(event_mgr *) { return 0; }
zumet rib_slave_context_init() { return 0; }
zumet rib_slave_conn_destroy() { return 0; }

void rib_nhid_resolve_missing_chkpt_all_table() {}
zumet rib_chkpt_map_nhid_to_prev_routes_or_nhs() { return 0; }
void rib_db_send_default_proto_notifications() {}
zumet rib_server_fib_encode_startup(event_mgr *) { return 0; }
zumet rib_fundle_producer_init(const char *, event_mgr *) { return 0; }
zumet rib_ug_rcc_producer_init(event_mgr *) { return 0; }
bool rib_server_lss_is_enabled() { return false; }
void rib_server_srv6_lss_eod() {}
// SRv6 is reported as unsupported until the SID manager is built.
bool sidmgr_srv6_is_supported() { return false; }
bool rib_server_is_issu_role_primary() { return false; }
void rib_server_issu_chan_save(const void *) {}
void rib_server_issu_chan_update() {}

// No SRv6 or IID routes exist yet: the deferred work has nothing to clear.
void rib_server_srv6_update_notify_async_cb(void *req) { free(req); }
void rib_server_gc_clear_srv6_opcodes_by_locator_async_cb(void *req) { free(req); }
void rib_server_gc_clear_srv6_routes_by_prefix_async_cb(void *req) { free(req); }
void rib_server_gc_clear_iid_routes_by_prefix_async_cb(void *req) { free(req); }
// The IID manager is not built yet: no address carries a known IID.
zumet iid_prefix_to_iid(const uint8_t *, uint32_t, uint32_t, uint32_t *) { return RIB_ERR_NOT_FOUND; }

// No access-list library on this machine: no list resolves, so a named
// filter lets every line through.
int ipv6_acl_get_list(event_mgr *, const char *, void **list)
{
    *list = nullptr;
    return ENOENT;
}
int ipv6_acl_match_prefix(void *, const uint8_t *, unsigned) { return 0; }
void ipv6_acl_release(void *) {}

void rib_ug_wake(rib_server_ug_t *) {}

void rib_server_nh_notify_check_convergence(rib_db_t *db) { rib_server_db_check_convergence(db); }

int rib_fib_opaque_gribi_key_prefix(const uint8_t *key, uint32_t len, uint8_t *prefix, uint32_t *plen)
{
    if (!key || len < 1 || key[0] == 0 || key[0] > 16 || 1u + key[0] > len)
        return -1;
    memcpy(prefix, key + 1, key[0]);
    *plen = key[0];
    return 0;
}

// Timer kinds whose owners come with later subsystems.
void rib_nh_undamp_timer_expired(uint64_t) {}
void rib_ug_send_data(uint64_t) {}
void rib_server_redist_feedback_cookie_eval_ugs_timeout(uint64_t) {}
void rib_nhid_unres_timer(uint64_t) {}
void rib_server_config_self_restart_send(uint64_t) {}
void sidmgr_loc_retry_timer_handler(uint64_t) {}
void sidmgr_opcode_holdtime_timer_handler(uint64_t) {}
void iidmgr_holdtime_timer_handler(uint64_t) {}
void iidmgr_welk_vrf_retry_timer_handler(uint64_t) {}
void sidmgr_imc_sync_pending_max_timer_handler(uint64_t) {}
void sidmgr_cfg_eoc_pending_max_timer_handler(uint64_t) {}

int rib_feid_path_release(rib_db_t *, rib_route_proto_t *, rib_path_instance_t *inst)
{
    inst->priv_flags &= (uint16_t)~RIB_PATH_PRIV_FEID;
    return 0;
}

void rib_server_nh_unregister_path_nexthop(rib_db_t *db, rib_path_t *path)
{
    zumet err = 0;
    uint32_t len = rib_db_addr_len();
    // The registry has its own mutex: no second table lock is taken here.
    rib_nh_reg_unregister_held(path->nh_tableid ? path->nh_tableid : db->tableid, path->nh, len * 8, 1, 0,
                               RIB_CLIENT_ID_RIB, &err);
}
