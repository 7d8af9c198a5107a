// Least forms of the next-hop work not built yet (see rib_nh_standin.h).
// Replaced by:
// - next-hop ids: their history, checkpoint recovery and the
//   unresolved-NHID timer (rib_nhid_*);
// - FIB encapsulation ids and their service (rib_feid_*).
#include "rib_nh_standin.h"

#include "rib_path.h"

zumet rib_nhid_hist_init() { return 0; }
zumet rib_nhid_imc_connect(event_mgr *, rib_server_info *) { return 0; }
zumet rib_feid_mgr_init(event_mgr *, rib_server_info *) { return 0; }

// The encapsulation-id service of this machine is ready from the start.
bool rib_feid_is_init_ready() { return true; }
void rib_feid_set_ha_role(uint32_t) {}
void rib_nhid_resolve_missing_chkpt_all_table() {}

void rib_nhid_unres_timer(uint64_t) {}

int rib_feid_path_release(rib_db_t *, rib_route_proto_t *, rib_path_instance_t *inst)
{
    inst->priv_flags &= (uint16_t)~RIB_PATH_PRIV_FEID;
    return 0;
}
