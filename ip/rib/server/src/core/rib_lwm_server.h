/*
 * The synchronous-request handler (message type 0x05A58000): reads one
 * request, dispatches it by command and answers it once.
 */
#pragma once

#include "event_mgr.h"

int rib_lwm_server_handler(event_context_t *ev, void *msg);
/* Handlers of the batch message types whose servers come with later
 * subsystems: each answers "unknown command". */
int rib_batch_handler_unserved(event_context_t *ev, void *msg);
