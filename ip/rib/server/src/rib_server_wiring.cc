// The program's wiring: the calls that a lower folder makes upward (core
// and db to next hops, redistribution, configuration and the SID and IID
// managers; redistribution to configuration) are filled in here, the one
// place that knows every folder. It runs before main, so every thread and
// every test program that links the server sees the tables set.
#include "rib_cfg_api.h"
#include "rib_core_api.h"
#include "rib_db_api.h"
#include "rib_nh_api.h"
#include "rib_server_iid_rw.h"
#include "rib_redist_api.h"
#include "rib_show_api.h"
#include "sidmgr_standin.h"

namespace {
// Fills the hook tables and timer handlers through which lower folders reach higher ones. Control
// starts at g_wired, whose initialiser runs the five wire functions once; from then on a call goes
// through a table entry to the function named here. Where a target needs a check, a lock or a
// different argument list first, a small lambda stands in between. Some targets sit in more than
// one table, such as rib_welk_is_default_tableid in three, so replacing one means changing each
// entry.
void wire_core()
{
    // h has to be a reference: the assignments must land in the shared table, and a copy would be
    // lost on return.
    rib_core_hooks_t &h = rib_core_hooks;
    h.redist_notify = rib_server_notify;
    h.redist_client_read_forget = rib_server_client_read_forget;
    h.redist_unregister_all = rib_redist_unregister_all;
    h.redist_grid_client_gone = rib_redist_grid_client_gone;
    h.redist_auto_reg_lists_free = rib_redist_auto_reg_lists_free;
    h.redist_auto_reg_proto_added = rib_redist_auto_reg_proto_added;
    h.redist_sync_request = rib_redist_sync_request;
    h.redist_register_rcmd_enable = rib_redist_register_rcmd_enable;
    h.redist_reset = rib_server_redist_reset;
    h.redist_check_range = rib_server_check_range;
    h.redist_update_record_header_v1_put = rib_update_record_header_v1_put;
    h.redist_ug_wake = rib_ug_wake;
    h.redist_feedback_cookie_insert = rib_feedback_cookie_alloc_and_insert;
    h.nh_register = rib_route_next_hop_register;
    h.nh_unregister = rib_route_next_hop_unregister;
    h.nh_unregister_all_dbs = rib_nh_notify_unregister_all_dbs;
    h.nh_reg_table_counts = rib_nh_reg_table_counts;
    // The target hands the table on to rib_server_db_check_convergence, so a call through this
    // hook ends in the table's own check. The db table carries the same entry.
    h.nh_check_convergence = rib_server_nh_notify_check_convergence;
    h.nh_nhid_gc_pending = rib_nhid_gc_pending;
    h.nh_nhid_gc_free = rib_nhid_gc_free;
    h.iid_del_record_free = iidmgr_iid_del_record_free;
    h.srv6_static_endpoint_del_free = rib_server_srv6_static_endpoint_del_redist_delete;
    h.config_keep_fundle_hist = rib_server_config_keep_fundle_hist;
    // The lambda returns nothing, so a result of the registration does not reach the core.
    h.slave_tables_unregister = [] { rib_slave_mark_register_table_all(); };
    h.slave_conn_destroy = rib_slave_conn_destroy;
    h.feid_init_ready = rib_feid_is_init_ready;
    h.imc_ifh_in_sync = rib_imc_ifh_in_sync;
    h.chkpt_all_tables_empty = rib_chkpt_all_tables_empty;
    h.slave_context_init = rib_slave_context_init;
    // One hook serves both directions: on selects enabling or disabling the feature bits in f, and
    // the result of the chosen call goes back to the caller.
    h.nhid_feature_switch = [](uint32_t f, bool on) { return on ? rib_nhid_enable_feature(f) : rib_nhid_disable_feature(f); };
    // These read the family at call time, not now, so wiring them before rib_welk_init has run
    // does no harm.
    h.welk_get_default_tableid = rib_welk_get_default_tableid;
    h.welk_is_default_tableid = rib_welk_is_default_tableid;
    h.welk_vrfname2id = rib_welk_vrfname2id;
    // This target and the three after it free the request they are given. The caller therefore
    // passes ownership, must have allocated the block with malloc or a relative, and must not
    // touch it after the call.
    h.srv6_update_notify_async = rib_server_srv6_update_notify_async_cb;
    h.srv6_clear_opcodes_by_locator_async = rib_server_gc_clear_srv6_opcodes_by_locator_async_cb;
    h.srv6_clear_routes_by_prefix_async = rib_server_gc_clear_srv6_routes_by_prefix_async_cb;
    h.iid_clear_routes_by_prefix_async = rib_server_gc_clear_iid_routes_by_prefix_async_cb;
    h.iid_prefix_to_iid = iid_prefix_to_iid;
    h.iid_batch_route = rib_batch_route_iid_handler;
    h.srv6_sid_batch_route = rib_server_route_srv6_sid_handle;
    h.srv6_free_all_sid = rib_server_free_all_srv6_sid;
    h.iid_mark_stale = rib_proto_mark_stale_iid;
    h.iid_sweep = rib_server_gc_sweep_client_iid;
    h.srv6_opcode_mark_stale = rib_proto_mark_stale_srv6_opcode;
    h.srv6_opcode_sweep = rib_server_gc_sweep_client_srv6_opcode;
}

void wire_db()
{
    rib_db_hooks_t &h = rib_db_hooks;
    h.redist_proutes_before = rib_redist_proutes_before;
    h.redist_proutes_after = rib_redist_proutes_after;
    h.redist_proute_keep_deleted = rib_redist_proute_keep_deleted;
    h.redist_keep_deleted_head = rib_redist_keep_deleted_head;
    h.redist_first_proute_leaving = rib_redist_first_proute_leaving;
    h.redist_proto_added = rib_redist_proto_added;
    h.redist_table_gone = rib_redist_table_gone;
    h.redist_cproto_close_cookies = rib_client_proto_close_feedback_cookie_cleanup_locked;
    h.redist_startup_wake_full_table = rib_redist_startup_wake_full_table;
    h.redist_proto_update_complete = rib_redist_proto_update_complete;
    h.redist_advert_changed = rib_redist_advert_changed;
    h.redist_advert_unlink = rib_redist_advert_unlink;
    h.redist_update_advertisements = rib_server_update_advertisements;
    h.redist_lookup_record_put = rib_route_lookup_record_put;
    // Clears the RIB_PATH_PRIV_FEID mark in the path instance's priv_flags and leaves the other
    // flags as they are.
    h.nh_feid_path_release = rib_feid_path_release;
    h.nh_feid_del_all_for_prefix = rib_feid_del_all_for_prefix;
    h.nh_feid_route_gone = rib_feid_route_gone;
    h.client_stale_swept = rib_feid_stale_swept;
    h.nh_feid_proute_release_all = rib_feid_proute_release_all;
    h.nh_feid_path_update = rib_feid_path_update;
    h.nh_path_nhid_attach = rib_path_inst_nhid_attach;
    h.nh_path_nhid_detach = rib_path_inst_nhid_detach;
    // Attaches a statistics NHID only when accounting is configured and this route is accounted;
    // otherwise the path is left untouched. The configuration test comes first, so routes are not
    // examined while accounting is off.
    h.nh_path_stat_nhid_attach = [](rib_db_t *db, rib_route_proto_t *r, rib_path_instance_t *path) {
        if (rib_acct_cfg_is_enabled() && rib_acct_proute_is_accounted(r))
            rib_path_inst_stat_nhid_attach(db, path, r->head, 0);
    };
    // Drops the RIB's own registration for the path's next hop. A path with nh_tableid 0 is looked
    // up in the table it belongs to, and the address length is given in bits, so 16 bytes become
    // 128.
    h.nh_unregister_path_nexthop = rib_server_nh_unregister_path_nexthop;
    h.nh_check_convergence = rib_server_nh_notify_check_convergence;
    h.nh_event = rib_server_nh_event;
    h.nh_head_removed = rib_server_nh_head_removed;
    h.nh_db_destroy = rib_server_nh_db_destroy;
    h.nh_reg_table_counts = rib_nh_reg_table_counts;
    h.nh_feid_opaque_install = rib_feid_opaque_install_hook;
    h.nh_feid_opaque_mirror_install = rib_feid_opaque_mirror_install_hook;
    h.nh_feid_opaque_remove = rib_feid_opaque_remove_hook;
    h.nh_notify_converge = rib_server_nh_notify_converge;
    h.nh_send_converge = [](rib_db_t *db) {
        // A table without a next-hop database has nobody to tell, so the hook does nothing for it.
        if (rib_server_nh_db_t *nh_db = db->nh_db) {
            // The lock is held across the send and is taken here, so a caller must not already
            // hold it unless the lock allows nesting. Lock and unlock carry the same label; keep
            // the two strings alike.
            rib_server_nh_db_lock(nh_db, "rib_server_client_proto_converge");
            rib_server_nh_notify_send_converge(nh_db);
            rib_server_nh_db_unlock(nh_db, "rib_server_client_proto_converge");
        }
    };
    // Reports 0 for a table that has no next-hop database, so a caller cannot tell that case from
    // a version that is still 0.
    h.nh_notify_version = [](const rib_db_t *db) -> uint32_t {
        // Read without the next-hop database lock. The relaxed load gives an untorn number but
        // orders nothing else, so it must not be used to conclude that other fields of nh_db are
        // up to date.
        return db->nh_db ? __atomic_load_n(&db->nh_db->version, __ATOMIC_RELAXED) : 0;
    };
    h.iid_table_converged = iidmgr_sweep_all_stale_iid_locked;
    h.welk_default_tableid_init = rib_welk_default_tableid_init;
    h.routing_depth = rib_server_config_routing_depth;
    h.welk_is_default_tableid = rib_welk_is_default_tableid;
    h.welk_tableid_afi_check = rib_welk_tableid_afi_check;
    h.welk_vrfid2name = rib_welk_vrfid2name;
    h.slave_table_changed = rib_slave_table_changed;
    h.slave_delete_rib_master_proute = rib_slave_delete_rib_master_proute;
    h.rcc_table_changed = rib_ug_bg_rcc_table_changed;
    h.srv6_lss_is_enabled = rib_server_lss_is_enabled;
    h.srv6_lss_handle_split = rib_server_lss_handle_split;
    h.srv6_lss_ctx_array_build = rib_server_lss_ctx_array_build;
    h.srv6_lss_del_iid_from_ctx_array = rib_server_srv6_del_iid_from_lss_ctx_array;
    h.srv6_lss_ctx_array_free = rib_server_lss_ctx_array_free;
    h.srv6_lss_path_delete = rib_server_lss_path_delete;
    h.srv6_lss_carrier_gone = rib_server_lss_carrier_gone;
    h.srv6_lss_cache_proto = rib_server_cache_lss_proto;
    h.srv6_lss_release_cached_proto = rib_server_release_cached_lss_proto;
    h.srv6_table_gone = sidmgr_table_gone;
    h.srv6_head_has_opcodes = rib_route_head_has_srv6_rw_opcode;
    h.srv6_opcode_db_sweep_all = rib_db_sidmgr_opcode_db_sweep_all_locked;
    h.srv6_opcode_db_mark_all_non_rsvd = rib_db_sidmgr_opcode_db_mark_all_non_rsvd_locked;
    h.iid_master_close = iidmgr_rib_master_close_locked;
    h.srv6_set_locked = sidmgr_set_locked;
    h.srv6_reset_locked = sidmgr_reset_locked;
    // The parameters here and in the next hook are all uint32_t, so a swapped pair would still
    // compile. Keep the order in step with the senders.
    h.show_midthresh_exceed = [](uint32_t t, uint32_t n, uint32_t th) { rib_edm_midthresh_exceed_send(t, n, th); };
    h.show_maxthresh = [](uint32_t c, uint32_t t, uint32_t n, uint32_t l) { rib_edm_maxthresh_send(c, t, n, l); };
}

void wire_redist()
{
    rib_redist_hooks.welk_is_default_tableid = rib_welk_is_default_tableid;
    rib_redist_hooks.iid_register = rib_server_redist_iid_register;
    rib_redist_hooks.iid_unregister = rib_server_redist_iid_unregister;
    rib_redist_hooks.srv6_register = rib_server_srv6_register;
    rib_redist_hooks.srv6_unregister = rib_server_srv6_unregister;
    // Folds two answers into one number: 0 when accounting is off or the route is not accounted,
    // otherwise the configured mode.
    rib_redist_hooks.acct_route_mode = [](const rib_route_proto_t *r) {
        return rib_acct_cfg_is_enabled() && rib_acct_proute_is_accounted(r) ? rib_acct_cfg_enabled_get() : 0u;
    };
}

// The checkpoint steps of the NHID go-active.
void wire_nh()
{
    rib_nhid_chkpt_hooks.goactive = rib_chkpt_goactive;
    // The same function is set as the unresolved-NHID retry in wire_timers, so go-active and the
    // retry run the same mapping step.
    rib_nhid_chkpt_hooks.map_nhid_to_prev_routes_or_nhs = rib_chkpt_map_nhid_to_prev_routes_or_nhs;
    rib_nhid_chkpt_hooks.all_tables_recovered = rib_chkpt_all_tables_recovered;
    rib_nhid_chkpt_hooks.tables_register = rib_chkpt_tables_register;
}

void wire_timers()
{
    // Handlers are stored by timer kind, so a new kind needs its own line here before a timer of
    // that kind can reach its code.
    rib_timer_kind_handler_set(RIB_TIMER_NH_UNDAMP, rib_nh_undamp_timer_expired);
    rib_timer_kind_handler_set(RIB_TIMER_WAKE_UG, rib_ug_wake_timer_expired);
    rib_timer_kind_handler_set(RIB_TIMER_FEEDBACK_COOKIE, rib_server_redist_feedback_cookie_eval_ugs_timeout);
    rib_timer_kind_handler_set(RIB_TIMER_NHID_UNRES, rib_nhid_unres_timer);
    // Not a timer kind but a separate callback, set beside the handler it belongs with.
    rib_nhid_unres_retry_set(rib_chkpt_map_nhid_to_prev_routes_or_nhs);
    rib_timer_kind_handler_set(RIB_TIMER_SELF_RESTART, rib_server_config_self_restart_send);
    rib_timer_kind_handler_set(RIB_TIMER_SIDMGR_LOC_RETRY, sidmgr_loc_retry_timer_handler);
    rib_timer_kind_handler_set(RIB_TIMER_SIDMGR_OPCODE_HOLD, sidmgr_opcode_holdtime_timer_handler);
    rib_timer_kind_handler_set(RIB_TIMER_IID_HOLD, iidmgr_holdtime_timer_handler);
    rib_timer_kind_handler_set(RIB_TIMER_IID_VRF_RETRY, iidmgr_welk_vrf_retry_timer_handler);
    rib_timer_kind_handler_set(RIB_TIMER_SIDMGR_IMC_RESYNC, sidmgr_imc_sync_pending_max_timer_handler);
    rib_timer_kind_handler_set(RIB_TIMER_SIDMGR_CFG_EOC, sidmgr_cfg_eoc_pending_max_timer_handler);
}

// Exists for its initialiser alone; the value is not read, hence maybe_unused. The hook tables
// must be constant-initialised: one with a dynamic initialiser in another source file could be set
// up after this runs and lose its pointers. Everything here has internal linkage, so a linker has
// no symbol to pull this object out of a static archive for; it must be linked directly or as part
// of a whole archive.
[[maybe_unused]] const bool g_wired = [] {
    wire_core();
    wire_db();
    wire_redist();
    wire_nh();
    wire_timers();
    return true;
}();
}  // namespace
