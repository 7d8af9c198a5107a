// Inside the daemon's platform library: the process globals and the calls
// its files make of each other. Everything here runs on the event thread
// "evt_mgr" unless its comment says otherwise.
#pragma once

#include <cstdint>

#include "tessal_aaa.h"
#include "vesk_trace.h"

// Configuration and role items the library itself sends through slot 1.
enum : uint32_t {
    TESSALD_ITEM_BAND_READY = 16,
    TESSALD_ITEM_ROLE_ACTIVE = 17,
    TESSALD_ITEM_ROLE_STANDBY_TO_ACTIVE = 18,
    TESSALD_ITEM_ROLE_STANDBY = 19,
    TESSALD_ITEM_ROLE_ACTIVE_TO_STANDBY = 20,
    TESSALD_ITEM_CFG_DONE = 21,
    TESSALD_ITEM_PROC_EXIT_CHECK = 22,
    TESSALD_ITEM_CFG_ROOT_VERIFY = 23,
    TESSALD_ITEM_PROC_KEEP_RUNNING = 56,
    TESSALD_ITEM_TUNNEL_SRC_INTF_UPDATE = 109,
    TESSALD_ITEM_NODE_DOWN = 117,
};

// Calls slot 1 of the context; nullptr when the slot is missing.
void *tessald_slot1(tessal_infra_context_t *ctx, uint32_t code, uint32_t value, const void *text,
                    const char *text2);

// Node identity, written once by tessald_init.
extern uint32_t tessald_my_nodeid;
extern char tessald_my_node_name[32];

// Guard of the configuration-root delete (type 2: restart after 5 s).
extern "C" void start_guard(int type);
extern "C" void stop_guard(void);
extern "C" void tessald_proc_restart(void);
extern "C" int tessald_is_active_role(void);

// Configuration (tessald_cfg.cc).
extern "C" int tessald_cfg_init(tessal_infra_context_t *ctx);
extern "C" int tessald_cfg_notify_fn(int type, void *ctx);
extern "C" void close_dravolib(void);

// Checkpoint and roles (tessald_chkpt.cc).
extern "C" int tessald_chkpt_init(void);
extern "C" int tessald_init_sysmgr_reg_role_change(tessal_infra_context_t *ctx);
extern "C" int tessald_chkpt_table_init(uint32_t tbl, uint64_t *tbl_id, const char *path,
                                        int (*handler)(int op, uint32_t tbl, uint64_t tbl_id, const char *path));

// Platform, node and VRF helpers (tessald_platform.cc).
extern "C" int tessald_vrf_welk_register(void *evm);
extern "C" int tessald_register_smiap(void *evm, tessal_infra_context_t *ctx);

// Operational records (tessald_edm.cc): 0 or a status.
extern "C" uint32_t grpc_edm_init(tessal_infra_context_t *ctx);
// The context grpc_edm_init kept (null before).
extern "C" tessal_infra_context_t *tessal_infra_ctx(void);
// The OpenConfig overlay of the server (tessald_oc_edm.cc): 0 or a status.
extern "C" uint32_t tessald_oc_edm_init(void *evm);
extern "C" void tessald_oc_edm_deinit(void);

// The gNMI and gNOI statistics records (tessald_gnmi_gnoi_edm.cc): 0 or a
// status.
extern "C" uint32_t gnmi_edm_oper_init(tessal_infra_context_t *ctx);
extern "C" void gnmi_edm_oper_cleanup(void);
extern "C" uint32_t gnoi_edm_oper_init(tessal_infra_context_t *ctx);
extern "C" void gnoi_edm_oper_cleanup(void);

// Statistics-service tree and the gNMI health callback
// (tessald_stats_edm.cc): 0 or a status.
extern "C" uint32_t stats_edm_oper_init(void *evm);
extern "C" void stats_edm_oper_cleanup(void);
extern "C" uint32_t gnmi_stats_init(tessal_infra_context_t *ctx);

// Actions (tessald_actions.cc): 0 or the data store's status.
extern "C" uint32_t tessal_action_edm_init(tessal_infra_context_t *ctx);
extern "C" void tessal_action_edm_deinit(void);
extern "C" uint32_t gnmi_action_edm_init(tessal_infra_context_t *ctx);
extern "C" void gnmi_action_edm_deinit(void);
extern "C" uint32_t gnoi_action_edm_init(tessal_infra_context_t *ctx);
extern "C" void gnoi_action_edm_deinit(void);

// Message catalogue emitters used inside the library (tessald_syslog.cc).
void tessald_kelvomsg_port_range(uint32_t port);
void tessald_kelvomsg_list_undefined(const char *list);
