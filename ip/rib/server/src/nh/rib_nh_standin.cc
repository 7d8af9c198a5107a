// Least forms of the next-hop work not built yet (see rib_nh_standin.h).
// Replaced by:
// - the next-hop tracking database, its events on route changes and its
//   convergence check of a table (rib_server_nh_notify_check_convergence);
// - next-hop damping and its undamp timer (rib_nh_undamp_timer_expired);
// - next-hop ids: their pools, history, checkpoint recovery and the
//   unresolved-NHID timer (rib_nhid_*);
// - FIB encapsulation ids and their service (rib_feid_*);
// - the RIB's own registrations of path next hops in the tracking database
//   (rib_server_nh_unregister_path_nexthop, which drops them from the
//   registration list meanwhile).
#include "rib_nh_standin.h"

#include "rib_client.h"
#include "rib_db.h"
#include "rib_db_converge.h"
#include "rib_nh_reg.h"
#include "rib_path.h"

zumet rib_nhid_ovra_pool_init(rib_server_info *) { return 0; }
zumet rib_nhid_hist_init() { return 0; }
zumet rib_nhid_imc_connect(event_mgr *, rib_server_info *) { return 0; }
zumet rib_feid_mgr_init(event_mgr *, rib_server_info *) { return 0; }

// The encapsulation-id service of this machine is ready from the start.
bool rib_feid_is_init_ready() { return true; }
void rib_feid_set_ha_role(uint32_t) {}
void rib_nhid_resolve_missing_chkpt_all_table() {}

void rib_server_nh_notify_check_convergence(rib_db_t *db) { rib_server_db_check_convergence(db); }

void rib_nh_undamp_timer_expired(uint64_t) {}
void rib_nhid_unres_timer(uint64_t) {}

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
