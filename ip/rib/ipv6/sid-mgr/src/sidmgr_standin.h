/*
 * What the standby records of the active's SRv6 settings, opcodes and
 * static endpoints, beside the SID manager proper (sidmgr_server.h).
 */
#pragma once

#include <stdint.h>

#include "sidmgr_server.h"
#include "zumet.h"

struct event_mgr;
struct rib_db_t;
typedef struct rib_client_s rib_client_t;
struct coprin_srv6_config;
struct coprin_srv6_opcode_entry;
struct coprin_srv6_static_endpoint_entry;

/* What the standby is handed of the active's SRv6 settings, opcodes and
 * static endpoints. The encapsulation settings and static endpoints are
 * recorded only; the configured state, locators and opcodes go to the SID
 * manager as well (sidmgr_server.cc), which counts them here. Written on
 * the standby's thread, for show and tests. */
void srv6_sidmgr_set_glb_cfg_state(bool configured, int flag);
void srv6_sidmgr_set_glb_encap_sa(const uint8_t sa[16]);
void srv6_sidmgr_set_glb_encap_hoplimit(uint32_t mode, uint32_t value);
void srv6_sidmgr_clear_glb_encap_hoplimit();
void srv6_sidmgr_set_glb_encap_tc(uint32_t mode, uint32_t value);
void srv6_sidmgr_clear_glb_encap_tc();
void srv6_sidmgr_set_glb_evpn_nexthdr(uint32_t value);
void sidmgr_cfg_usid_oumerge_mode_set(uint32_t mode);
void srv6_sidmgr_set_glb_usid_lib_ranges(uint32_t start, uint32_t end, int flag);
void srv6_sidmgr_set_glb_usid_wlib_ranges(uint32_t start, int flag);
void sidmgr_locator_table_glb_update(uint32_t kind, uint32_t value);
zumet rib_db_sidmgr_slave_locator_update(rib_db_t *db, rib_client_t *client, const coprin_srv6_config *cfg);
void rib_db_sidmgr_slave_opcode_update(rib_db_t *db, rib_client_t *client, const coprin_srv6_opcode_entry *rec,
                                       uint32_t tableid, uint32_t flag, void *none);
zumet rib_db_sidmgr_stby_chkpt_static_endpoint_update(const coprin_srv6_static_endpoint_entry *rec, uint32_t flag,
                                                      rib_db_t *db, int none);
/* Called when the default table converges on the standby. */
void rib_db_sidmgr_opcode_db_sweep_all_locked(rib_db_t *db);
/* Called when the standby's master mirror client went away. */
void rib_db_sidmgr_opcode_db_mark_all_non_rsvd_locked(rib_db_t *db);
struct sidmgr_standin_srv6 {
    bool configured;
    uint8_t encap_sa[16];
    bool hoplimit_set, tc_set;
    uint32_t hoplimit_mode, hoplimit, tc_mode, tc;
    uint32_t evpn_nexthdr, oumerge_mode, lib_start, lib_end, wlib_start, locator_table;
    uint32_t locator_updates, opcode_updates, endpoint_updates, opcode_sweeps, opcode_marks;
    uint32_t last_opcode_table, last_opcode_flag, last_endpoint_flag;
};
const sidmgr_standin_srv6 *sidmgr_standin_srv6_get();
sidmgr_standin_srv6 *sidmgr_standin_srv6_rec();
void sidmgr_standin_srv6_reset();
