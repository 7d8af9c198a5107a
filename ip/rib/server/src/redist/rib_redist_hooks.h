/*
 * What redistribution asks of the folders above it (configuration) without
 * knowing them, filled by the program before main runs
 * (rib_server_wiring.cc); every entry is set in a running server.
 */
#pragma once

#include <stdint.h>

struct rib_redist_hooks_t {
    /* VRF and table registry: no lock. */
    bool (*welk_is_default_tableid)(uint32_t tableid);
};

extern rib_redist_hooks_t rib_redist_hooks;
