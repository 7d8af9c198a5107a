// The open handler of the configuration event connection, with the calls it
// makes given as a table, so that each failure's path can be driven.
#pragma once

#include "dravo.h"
#include "mdt_cfg.h"
#include "tessald_infra.h"

namespace tessald {

struct CfgOpenCalls {
    uint32_t (*overlay_init)(void *evm);
    zumet (*bind)(dravo_conn_t *conn, void *cfg_ctx);
    zumet (*unbind)(dravo_conn_t conn);
    zumet (*fns_init)(dravo_vrfn_fns_t **fns, dravo_verify_fn v, dravo_apply_fn a, dravo_abort_fn ab);
    zumet (*register_verification)(dravo_conn_t conn, const char *const *paths, uint32_t npaths, uint32_t evmask,
                                   const dravo_vrfn_fns_t *fns, void *evm, void *ctx, uint32_t w1, uint32_t w2,
                                   dravo_reg_t *handle);
    // What is configured already, handed over as the first batch.
    zumet (*replay)(dravo_conn_t conn, const char *path, void *ctx);
    zumet (*conn_to_coid)(dravo_conn_t conn, int *coid);
    int32_t (*aaa_bind)(void *evm, void *ctx);
};

// The calls of the platform.
const CfgOpenCalls &cfg_open_platform_calls();

// Runs the open steps with these calls; returns the channel id, or -1.
int cfg_open_with(const CfgOpenCalls &calls, tessal_infra_context_t *ctx);

// The configuration connection kept by the last open (null when none).
dravo_conn_t cfg_conn();

}  // namespace tessald
