/*
 * Prefix accounting: the settings the accounting library delivers, whether
 * a route is accounted, and the walk of the default table that makes
 * redistribution and forwarding resend the routes whose accounting
 * changed. Also the plain counters of tables and objects.
 */
#pragma once

#include <stdint.h>

struct rib_route_proto_t;

/* As the accounting library delivers it (76 bytes). */
struct rib_acct_cfg_t {
    uint32_t afi;
    uint32_t mode; /* 0 accounting off */
    uint32_t accounted_routes;
    char policy[64];
};
static_assert(sizeof(rib_acct_cfg_t) == 76, "accounting record");

/* Route flag of routes to be accounted. */
#define RIB_ROUTE_FLAG_ACCOUNT 0x4u

/* Accounting callbacks 3 and 4 (management thread). */
void rib_acct_nhid_feature_cb(int enabled);
bool rib_acct_nhid_feature_enabled();
void rib_acct_cfg_update(uint32_t type, int enabled, rib_acct_cfg_t cfg);
void rib_server_update_routes_for_acct_cfg(const rib_acct_cfg_t *cfg);

void rib_acct_cfg_get(rib_acct_cfg_t *out);
uint32_t rib_acct_cfg_enabled_get();
bool rib_acct_cfg_is_enabled();
bool rib_acct_proute_is_accounted(const rib_route_proto_t *r);
bool rib_acct_proute_changed(const rib_route_proto_t *r, bool enabled);

/* Counts of the last walk of the default table (tests and show). */
struct rib_acct_walk_counts {
    uint32_t tableid;
    uint32_t heads, changed, moved;
    uint32_t walks;
};
rib_acct_walk_counts rib_acct_last_walk();
void rib_acct_reset();

/* Counters: plain words under their owner's table lock. */
void rib_counter_reset(uint32_t *c);
void rib_counter_block_reset(uint32_t c[4]);
void rib_path_shared_counter_reset(uint32_t *c);
void rib_pathlist_shared_counter_reset(uint32_t c[4]);
void rib_counter_inc(uint32_t *c);
void rib_counter_dec(uint32_t *c);
