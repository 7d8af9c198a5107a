// Least forms of the FIB download work not built yet (see
// rib_redist_standin.h). Replaced by:
// - the consistency-check producer (rib_ug_rcc_producer_init);
// - the evaluation of feedback cookies across update groups
//   (rib_server_redist_feedback_cookie_eval_ugs_timeout).
#include "rib_redist_standin.h"

#include "rib_trace.h"

zumet rib_ug_rcc_producer_init(event_mgr *) { return 0; }

void rib_server_redist_feedback_cookie_eval_ugs_timeout(uint64_t) {}
