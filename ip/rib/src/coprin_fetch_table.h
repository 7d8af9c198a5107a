/*
 * libcoprin's handler table of one generic fetch (internal): the core gets
 * it as the fetch's user data and the forwarders find the caller's
 * handlers and data in it.
 */
#pragma once

#include <stdint.h>

#include "coprin_fetch.h"

/* The first three fields are what the core's protocol-buffer route parser
 * reads (rib_fetch_ctx): the caller's data, and the kind-8 handler third. */
struct coprin_fetch_table {
    void *user;
    void *route1;
    void *route2;
    void *h[COPRIN_FETCH_KINDS];
    uint32_t limit;
    bool has_limit;
};
