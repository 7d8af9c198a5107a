// Least forms of the next-hop work not built yet (see rib_nh_standin.h).
// Replaced by:
// - next-hop ids: resolving missing checkpoint records (rib_nhid_*).
#include "rib_nh_standin.h"

#include "rib_path.h"


void rib_nhid_resolve_missing_chkpt_all_table() {}

