// Least forms of the redistribution and FIB download work not built yet
// (see rib_redist_standin.h).
#include "rib_redist_standin.h"

zumet rib_ug_collection_init() { return 0; }
zumet rib_server_fib_encode_startup(event_mgr *) { return 0; }
zumet rib_fundle_producer_init(const char *, event_mgr *) { return 0; }
zumet rib_ug_rcc_producer_init(event_mgr *) { return 0; }

void rib_ug_wake(rib_server_ug_t *) {}

void rib_ug_send_data(uint64_t) {}
void rib_server_redist_feedback_cookie_eval_ugs_timeout(uint64_t) {}
