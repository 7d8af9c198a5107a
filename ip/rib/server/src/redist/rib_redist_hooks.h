/*
 * What redistribution asks of the folders above it (configuration) without
 * knowing them, filled by the program before main runs
 * (rib_server_wiring.cc); every entry is set in a running server.
 */
#pragma once

#include <stdint.h>

#include "zumet.h"

struct rib_route_proto_t;

struct rib_redist_hooks_t {
    /* VRF and table registry: no lock. */
    bool (*welk_is_default_tableid)(uint32_t tableid);
    /* IID updates for a client (no lock held; the client is looked up
     * inside). */
    zumet (*iid_register)(uint16_t client_id, uint32_t tableid, uint16_t flags);
    zumet (*iid_unregister)(uint16_t client_id, uint32_t tableid, uint16_t flags);
    /* SRv6 updates for a client (same form); null: not served. */
    zumet (*srv6_register)(uint16_t client_id, uint32_t tableid, uint64_t flags);
    zumet (*srv6_unregister)(uint16_t client_id, uint32_t tableid, uint64_t flags);
    /* Prefix accounting: the configured mode when the route is accounted,
     * else 0. */
    uint32_t (*acct_route_mode)(const rib_route_proto_t *r);
};

extern rib_redist_hooks_t rib_redist_hooks;
