// Least forms of the FIB download work not built yet (see
// rib_redist_standin.h). Replaced by:
// - the consistency-check producer (rib_ug_rcc_producer_init).
#include "rib_redist_standin.h"

#include "rib_trace.h"

zumet rib_ug_rcc_producer_init(event_mgr *) { return 0; }
