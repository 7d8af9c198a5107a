// What the standby records of the active's SRv6 settings (see
// sidmgr_standin.h).
#include "sidmgr_standin.h"

#include <stdlib.h>
#include <string.h>


namespace {
sidmgr_standin_srv6 g_srv6;
}  // namespace

void srv6_sidmgr_set_glb_encap_sa(const uint8_t sa[16]) { memcpy(g_srv6.encap_sa, sa, 16); }
void srv6_sidmgr_set_glb_encap_hoplimit(uint32_t mode, uint32_t value)
{
    g_srv6.hoplimit_set = true;
    g_srv6.hoplimit_mode = mode;
    g_srv6.hoplimit = value;
}
void srv6_sidmgr_clear_glb_encap_hoplimit() { g_srv6.hoplimit_set = false; }
void srv6_sidmgr_set_glb_encap_tc(uint32_t mode, uint32_t value)
{
    g_srv6.tc_set = true;
    g_srv6.tc_mode = mode;
    g_srv6.tc = value;
}
void srv6_sidmgr_clear_glb_encap_tc() { g_srv6.tc_set = false; }
void srv6_sidmgr_set_glb_evpn_nexthdr(uint32_t value) { g_srv6.evpn_nexthdr = value; }
void sidmgr_cfg_usid_oumerge_mode_set(uint32_t mode) { g_srv6.oumerge_mode = mode; }
void srv6_sidmgr_set_glb_usid_lib_ranges(uint32_t start, uint32_t end, int)
{
    g_srv6.lib_start = start;
    g_srv6.lib_end = end;
}
void srv6_sidmgr_set_glb_usid_wlib_ranges(uint32_t start, int) { g_srv6.wlib_start = start; }
void sidmgr_locator_table_glb_update(uint32_t, uint32_t value) { g_srv6.locator_table = value; }
// Mirrored opcodes are set or dropped as each update comes, so none is
// left stale for a sweep to find: it is counted only.
void rib_db_sidmgr_opcode_db_sweep_all_locked(rib_db_t *) { g_srv6.opcode_sweeps++; }
void rib_db_sidmgr_opcode_db_mark_all_non_rsvd_locked(rib_db_t *) { g_srv6.opcode_marks++; }
const sidmgr_standin_srv6 *sidmgr_standin_srv6_get() { return &g_srv6; }
sidmgr_standin_srv6 *sidmgr_standin_srv6_rec() { return &g_srv6; }
void sidmgr_standin_srv6_reset() { g_srv6 = sidmgr_standin_srv6{}; }
