/*
 * Registration of the server's debug kinds with the platform's debug
 * library, and the debug per-thread keys.
 */
#pragma once

#include "event_mgr.h"
#include "plat_debug.h"
#include "zumet.h"

/* 0 or the system error number. */
int rib_debug_keys_init();
/* Registers the 22 kinds under the debug root; the first failure's code. */
zumet rib_debug_init(event_mgr_t *evm, const char *debug_root);
/* Change callback of the debug items: kinds on and off, the access list of
 * the prefix-filter kinds and the client filter. Management thread only. */
void rib_debug_change_handler(int type, debug_handle_t h, const debug_item_t *item);
/* Prefix filter of kinds 0, 2, 10, 13 and 20: non-zero when no access list
 * is installed or the line's prefix and length match it. */
int rib_debug_prefix_filter_match(void *acl, const void *prefix, uintptr_t len);
