/*
 * The platform's accounting library: it delivers the prefix-accounting and
 * NHID-accounting settings to the processes that registered callbacks for
 * them.
 *
 * This stand-in reads the settings from the data store, below "/cfg/gl/acct/":
 * - "nhid-feature" (any type; non-zero value or a flag means enabled):
 *   callback 3 with enabled 1 while present and non-zero, 0 otherwise;
 * - "prefix/<afi>" (a tuple "%u%u%s": mode, accounted-routes switch, policy
 *   name): callback 4 with enabled 1 and the record while present, enabled 0
 *   and an all-zero record (but its family) when removed. A malformed value
 *   is dropped with a line on standard error.
 * Current settings are delivered at registration, later changes as they
 * are committed, on the event manager given to acct_lib_init.
 */
#ifndef ACCT_LIB_H
#define ACCT_LIB_H

#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ACCT_CB_NHID_FEATURE 3
#define ACCT_CB_PREFIX_CFG 4
#define ACCT_POLICY_NAME_LEN 64
#define ACCT_ERR_ARG ((zumet)0xa2d2c000u)

/* The prefix-accounting record (76 bytes). */
typedef struct acct_prefix_cfg {
    uint32_t afi;
    uint32_t mode;
    uint32_t accounted_routes;
    char policy[ACCT_POLICY_NAME_LEN];
} acct_prefix_cfg_t;

/* type: ACCT_CB_; cfg: the record (type 4), null for type 3. */
typedef void (*acct_lib_cb_fn)(uint32_t type, int enabled, const acct_prefix_cfg_t *cfg);

/* Binds the settings' root; callbacks run on evm's dispatcher. 0 or a data
 * store code. */
zumet acct_lib_init(void *evm);
/* Registers the callback of one type (3 or 4) and delivers its current
 * setting at once. 0, ACCT_ERR_ARG or a data store code. */
zumet acct_lib_register_cb(uint32_t type, acct_lib_cb_fn fn);
/* Drops the binding and every callback (tests). */
void acct_lib_reset(void);

#ifdef __cplusplus
}
#endif

#endif
