// Least forms of the redistribution and FIB download work not built yet
// (see rib_redist_standin.h). Replaced by:
// - update groups: their collection, wake-up and send walk
//   (rib_ug_collection_init, rib_ug_wake, rib_ug_send_data);
// - the bulk-download producer and the FIB encoder
//   (rib_fundle_producer_init, rib_server_fib_encode_startup);
// - the consistency-check producer (rib_ug_rcc_producer_init);
// - the evaluation of feedback cookies across update groups
//   (rib_server_redist_feedback_cookie_eval_ugs_timeout).
#include "rib_redist_standin.h"

#include "rib_trace.h"

zumet rib_ug_collection_init() { return 0; }
// Start-up goes on without forwarding; the trace says nothing was set up.
zumet rib_server_fib_encode_startup(event_mgr *)
{
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_STANDIN, "FIB encoder");
    return 0;
}
zumet rib_fundle_producer_init(const char *, event_mgr *)
{
    rib_trace(RIB_TRACE_STARTUP, RIB_TP_STANDIN, "bulk-download producer");
    return 0;
}
zumet rib_ug_rcc_producer_init(event_mgr *) { return 0; }

void rib_ug_wake(rib_server_ug_t *) {}

void rib_ug_send_data(uint64_t) {}
void rib_server_redist_feedback_cookie_eval_ugs_timeout(uint64_t) {}
