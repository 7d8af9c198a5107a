// Least forms of the next-hop work not built yet (see rib_nh_standin.h).
// Replaced by:
// - next-hop ids: resolving missing checkpoint records and the
//   interface manager's connection (rib_nhid_*).
#include "rib_nh_standin.h"

#include "rib_path.h"

zumet rib_nhid_imc_connect(event_mgr *, rib_server_info *) { return 0; }

void rib_nhid_resolve_missing_chkpt_all_table() {}

