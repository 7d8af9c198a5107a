/*
 * The IID manager's hold time and its configuration item
 * ("/cfg/gl/iidmgr/ord_0/iid/holdtime", minutes, 0 to 60), the operator
 * actions below "/action/iidmgr/gl/", and the lock that every change of
 * the IID database runs under.
 */
#pragma once

#include <stdint.h>

#include "zumet.h"

/* The database lock: the configuration, the actions, the hold-time timer
 * and the route side take it around every change. */
void iidmgr_db_lock();
void iidmgr_db_unlock();
/* What the configuration and the actions take before the lock (the
 * server's tables that IID changes touch); null: nothing. */
extern void (*iidmgr_tables_get)();
extern void (*iidmgr_tables_release)();

/* Hold time in minutes, -1 while not configured (180 s then). */
int32_t iidmgr_holdtime_get();
void iidmgr_holdtime_set(int32_t minutes);
bool iidmgr_holdtime_is_configured();
uint32_t iidmgr_holdtime_secs_get();
/* Called after every change of the hold time (the server re-arms its
 * timer); under the database lock. */
extern void (*iidmgr_holdtime_changed)();

/* Registers the configuration item on evm; 22 without one. */
zumet iidmgr_cfg_init(void *evm);
void iidmgr_cfg_shutdown();
/* The configuration manager's end-of-configuration callbacks: the
 * registration's result per partition (a refused partition is traced as
 * an error) and its end; both trace and write "iid" debug lines. */
void iidmgr_cfg_eoc_reg_cb(void *ctx, const zumet *codes, uint32_t count);
void iidmgr_cfg_eoc_notify_cb(void *ctx, uint32_t count);
/* The item's verifier and applier (flags: DRAVO_EVENT_ bits). */
int iidmgr_cfg_holdtime_verify(uint32_t flags, int32_t type, const void *value, uint32_t len, char **msg,
                               int *accept);
int iidmgr_cfg_holdtime_apply(uint32_t flags, int32_t type, const void *value, uint32_t len, const void *old,
                              uint32_t old_len);

/* The action root; a second binding is refused with 0x40824200. */
zumet iidmgr_edm_action_init(void *evm);
void iidmgr_edm_action_shutdown();
/* One action: "clear/iid/zombie", "clear/iid/all", "test/maxiids" (u32,
 * 0 restores the pool's size). 0, or 22 for anything else or a value
 * that does not fit. */
zumet iidmgr_edm_action_test_max_iids(const char *path, int32_t type, const void *value, uint32_t len);
