/*
 * Redistribution and FIB download work that is not built yet (update
 * groups, the bulk-download producer and FIB encoder, the consistency-check
 * producer, feedback-cookie evaluation over update groups), in the least
 * form that lets the server start and serve binds.
 */
#pragma once

#include <stdint.h>

#include "zumet.h"

struct event_mgr;
struct rib_server_ug_t;

/* Start-up steps and roles. */
zumet rib_ug_collection_init();
zumet rib_server_fib_encode_startup(event_mgr *evm);
zumet rib_fundle_producer_init(const char *service, event_mgr *evm);
zumet rib_ug_rcc_producer_init(event_mgr *evm);

/* Channel traffic: an update group's internal client has updates. */
void rib_ug_wake(rib_server_ug_t *ug);

/* Timer kinds 13 and 14. */
void rib_ug_send_data(uint64_t ug_id);
void rib_server_redist_feedback_cookie_eval_ugs_timeout(uint64_t cookie);
