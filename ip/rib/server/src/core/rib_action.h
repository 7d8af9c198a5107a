/*
 * The server's data-store actions, under its action root and (while
 * standby) its standby action root: the clear action ("clear", a packed
 * clear order), NHID accounting ("test/accounting_intf/set" and "unset",
 * a 32-bit feature number) and the collection trigger ("test/gc/trigger",
 * a 32-bit table selector: 1 the IID table, else the default table).
 */
#pragma once

#include <stdint.h>

#include "dravo.h"
#include "zumet.h"

struct event_mgr;

/* The clear order as the action carries it: safi, flags (host order), the
 * two names terminated within their 33 bytes, family word, prefix, length. */
#define RIB_ACTION_CLEAR_ORDER_LEN 95u

zumet rib_action_init(event_mgr *evm, const char *root, const char *stdby_root);
zumet rib_server_action_register(event_mgr *evm, const char *root, const char *stdby_root);
/* Drops the standby root's registration (the server went active). */
void rib_server_action_unregister();
void rib_action_standby_shutdown();

/* One action: its path under the root and its value. */
zumet rib_action_set(const char *path, int32_t type, const void *data, uint32_t len);
/* NHID accounting features switched on (bit per feature). */
uint32_t rib_nhid_accounting_features();
