/*
 * Registration of the server's debug kinds with the platform's debug
 * library, and the debug per-thread keys.
 */
#pragma once

#include "event_mgr.h"
#include "zumet.h"

/* 0 or the system error number. */
int rib_debug_keys_init();
/* Registers the 22 kinds under the debug root; the first failure's code. */
zumet rib_debug_init(event_mgr_t *evm, const char *debug_root);
