// The bulk-download producer's start, its event hook, and the FIB
// encoder's start-up.
#include <mutex>

#include "event_mgr.h"
#include "fib_upd_msg_encode.h"
#include "rib_db.h"
#include "rib_redist_standin.h"
#include "rib_server_update_group.h"
#include "rib_trace.h"

namespace {
std::mutex fundle_g_producer;
std::atomic<bool> fundle_g_restart{false};
std::mutex fundle_g_event;  // the producer's callbacks, one at a time
// Keeps the last non-null manager passed to rib_fundle_producer_init, so a later call with null
// reuses it.
event_mgr *fundle_g_evm;

int rib_fundle2_hndlr(event_context_t *, void *)
{
    // Held across the whole drain, callbacks included; the mutex is not recursive, so a callback
    // must not re-enter this hook on its own thread.
    std::lock_guard<std::mutex> e(fundle_g_event);
    // One event empties the queue, so a later event may find nothing and still returns 0.
    while (fundle_ctrl_msg_t *m = fundle_dequeue_msg_to_producer())
        process_fundles_ctrl_msg(m);
    return 0;
}
}  // namespace

std::mutex &rib_fundle_producer_mutex() { return fundle_g_producer; }
std::atomic<bool> &rib_fundle_producer_restart() { return fundle_g_restart; }

uint32_t rib_fundle_service_index() { return rib_db_afi() == 1 ? 2u : 3u; }

zumet rib_fundle_producer_init(const char *service, event_mgr *evm)
{
    if (evm)
        fundle_g_evm = evm;
    // Zeroed first, so a callback slot not assigned below stays null.
    fundle_producer_cfg_t cfg{};
    cfg.service_index = rib_fundle_service_index();
    cfg.source = service;
    cfg.evm = fundle_g_evm;
    cfg.hook = rib_fundle2_hndlr;
    cfg.cbs[FUNDLE_CB_NEW_UG] = rib_fundle_process_new_ug_create;
    cfg.cbs[FUNDLE_CB_DELETE_UG] = rib_fundle_process_delete_ug;
    cfg.cbs[FUNDLE_CB_FLUSH_DONE] = rib_fundle_process_flush_done;
    cfg.cbs[FUNDLE_CB_RESET_UG] = rib_fundle_process_reset_ug;
    cfg.cbs[FUNDLE_CB_UNSUBSCRIBE] = rib_fundle_process_unsubscribe;
    cfg.cbs[FUNDLE_CB_RESUME] = rib_fundle_process_resume_ug_list;
    cfg.cbs[FUNDLE_CB_ACKED] = rib_fundle_process_acked;
    cfg.cbs[FUNDLE_CB_LEAVE] = rib_fundle_consumer_leave_notification;
    cfg.cbs[FUNDLE_CB_OBITUARY] = rib_fundle_process_obituary;
    // Names the call about to run: if init_fundle_transport_interfaces returns 5,
    // producer_init_fundles is skipped and the trace carries that name and 5.
    const char *step = "producer_bstate_init";
    int rc = producer_bstate_init(&cfg);
    if (rc == 0) {
        step = "init_fundle_transport_interfaces";
        rc = init_fundle_transport_interfaces();
    }
    if (rc == 0) {
        step = "producer_init_fundles";
        rc = producer_init_fundles();
    }
    if (rc != 0) {
        // Narrowing to 32 bits first stops sign extension: -1 is traced as 0xffffffff.
        rib_trace(RIB_TRACE_FUNDLE, RIB_TP_UG_REFUSED, (uint64_t)0, step, (uint64_t)(uint32_t)rc);
        return 0xa2d28200u;
    }
    return 0;
}

// The event manager is ignored, and every non-zero result becomes the one error code.
zumet rib_server_fib_encode_startup(event_mgr *) { return fib_upd_msg_encode_module_startup() == 0 ? 0 : 0xa2d28200u; }
