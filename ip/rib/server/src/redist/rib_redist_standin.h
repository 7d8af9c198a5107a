/*
 * FIB download work that is not built yet (the consistency-check
 * producer, feedback-cookie evaluation over update groups), in the least
 * form that lets the server start and serve binds. Update groups and the
 * producer are in rib_server_update_group.h.
 */
#pragma once

#include <stdint.h>

#include "rib_server_update_group.h"
#include "zumet.h"

struct event_mgr;

zumet rib_ug_rcc_producer_init(event_mgr *evm);

/* Timer kind 14. */
void rib_server_redist_feedback_cookie_eval_ugs_timeout(uint64_t cookie);
